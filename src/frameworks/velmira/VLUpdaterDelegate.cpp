/*
 * Default bodies for the delegate's callbacks: an empty parameter map leaves the feed URL as it
 * is, and the notifications ignore their arguments. No body touches the updater, so the forward
 * declaration of VLUpdater is enough.
 */
#include "VLUpdaterDelegate.h"

QMap<QString, QString> VLUpdaterDelegate::feedParametersForUpdater(VLUpdater &)
{
    return {};
}
QMap<QString, QString> VLUpdaterDelegate::newsFeedParametersForUpdater(VLUpdater &)
{
    return {};
}
void VLUpdaterDelegate::updaterDidLoadFeedDataWithResponseError(
    VLUpdater &, const QByteArray &, const std::optional<VLHTTPResponse> &, const std::optional<Error> &)
{ }
void VLUpdaterDelegate::updaterDidFinishCheckingForUpdates(VLUpdater &) { }
void VLUpdaterDelegate::updaterDidFailWithErrorUserInitiated(VLUpdater &, const Error &, bool) { }
void VLUpdaterDelegate::updaterDidFinishCheckingForNews(VLUpdater &) { }
void VLUpdaterDelegate::updaterDidFailNewsCheckWithErrorUserInitiated(VLUpdater &, const Error &, bool) { }
