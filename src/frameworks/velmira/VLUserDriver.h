#pragma once

#include <QString>

#include <functional>

struct VLAppcastItem;
struct VLNewsItem;

// How the updater talks to the user. The standard driver shows the update window and
// alerts; tests and the end-to-end host answer in code.
class VLUserDriver
{
public:
    enum class Choice { Install, Skip, Later };
    using Reply = std::function<void(Choice choice)>;

    virtual ~VLUserDriver() = default;

    // An update is offered; reply exactly once.
    virtual void showUpdateFound(const VLAppcastItem &item, const QString &releaseNotes, Reply reply) = 0;
    // A check the user started found nothing newer.
    virtual void showUpToDate(const QString &applicationName, const QString &version) = 0;
    // The chosen update is being downloaded (expected is -1 when unknown).
    virtual void showDownloadProgress(qint64 received, qint64 expected) = 0;
    // The download was verified and handed to the installer.
    virtual void showInstalling() = 0;
    // Installing the chosen update failed; nothing was changed.
    virtual void showInstallationFailed(const QString &message) = 0;
    // A news entry to show; the user may open its link.
    virtual void showNews(const VLNewsItem &item, const QString &text) = 0;
    // A news check the user started found nothing.
    virtual void showNoNews() = 0;
};
