#pragma once

#include "VLHTTPResponse.h"

#include "platform/runtime/Error.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

class VLUpdater;

// What the updater asks of and tells its delegate. Every callback is optional: the
// defaults do nothing and add no feed parameters. Called on the main thread.
class VLUpdaterDelegate
{
public:
    virtual ~VLUpdaterDelegate() = default;

    // Just before the update-feed request: extra query items for the feed URL (none by
    // default). The delegate may call setHttpHeaders() on the updater now; those headers
    // go out with this request.
    virtual QMap<QString, QString> feedParametersForUpdater(VLUpdater &updater);
    // The same for the news-feed request.
    virtual QMap<QString, QString> newsFeedParametersForUpdater(VLUpdater &updater);

    // A feed request ended; the response is given when an HTTP answer came, whatever its
    // status, the error when the request failed.
    virtual void updaterDidLoadFeedDataWithResponseError(VLUpdater &updater, const QByteArray &data,
        const std::optional<VLHTTPResponse> &response, const std::optional<Error> &error);

    virtual void updaterDidFinishCheckingForUpdates(VLUpdater &updater);
    virtual void updaterDidFailWithErrorUserInitiated(VLUpdater &updater, const Error &error, bool userInitiated);
    virtual void updaterDidFinishCheckingForNews(VLUpdater &updater);
    virtual void updaterDidFailNewsCheckWithErrorUserInitiated(
        VLUpdater &updater, const Error &error, bool userInitiated);
};
