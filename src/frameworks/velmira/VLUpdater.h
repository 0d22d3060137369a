#pragma once

#include "VLAppcast.h"
#include "VLUpdaterDelegate.h"
#include "VLUserDriver.h"

#include "platform/runtime/Scheduler.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QNetworkAccessManager;
class QTemporaryDir;
class UserDefaults;
class VLInstallerHost;
class VLKorvaneReleaseNotesHelper;
class VLTransfer;

// The software updater: reads the update feed and the news feed, offers a newer version
// in its window, downloads it, checks its Ed25519 signature with the public key and hands
// it to the installer service, then quits so that the service can swap it in and start
// it again. Checks by itself once a day after startUpdater(). Main thread.
class VLUpdater : public QObject
{
    Q_OBJECT
public:
    // A feed larger than this is refused; so is a download larger than its declared
    // length or than MaximumDownloadBytes.
    static constexpr qint64 MaximumFeedBytes = 4 * 1024 * 1024;
    static constexpr qint64 MaximumDownloadBytes = qint64(1) << 30;
    static constexpr std::chrono::milliseconds FeedTimeout { 30'000 };
    static constexpr std::chrono::milliseconds DownloadTimeout { 30 * 60'000 };
    static constexpr std::chrono::milliseconds CheckInterval { 24 * 3600'000 };

    // User-defaults keys of the updater (the host's standard user defaults).
    static inline const QString SkippedVersionKey = QStringLiteral("VLSkippedVersion");
    static inline const QString LastCheckTimeKey = QStringLiteral("VLLastCheckTime");
    static inline const QString LastNewsItemKey = QStringLiteral("VLLastNewsItem");
    static inline const QString EnableAutomaticChecksKey = QStringLiteral("VLEnableAutomaticChecks");

    // The scheduler times the daily checks and the transfers; the user driver is the
    // standard window and alerts when none is given.
    explicit VLUpdater(QObject *parent = nullptr);
    VLUpdater(Scheduler *scheduler, std::shared_ptr<VLUserDriver> userDriver, QObject *parent = nullptr);
    ~VLUpdater() override;

    // The host's own key ("VLPublicEDKey" of its Info.plist) when it has one.
    std::optional<QString> publicEDKey() const { return m_publicEDKey; }
    void setPublicEDKey(const QString &key) { m_publicEDKey = key; }
    QUrl feedURL() const { return m_feedURL; }
    void setFeedURL(const QUrl &url) { m_feedURL = url; }
    QUrl versionHistoryURL() const { return m_versionHistoryURL; }
    void setVersionHistoryURL(const QUrl &url) { m_versionHistoryURL = url; }
    QUrl newsFeedURL() const { return m_newsFeedURL; }
    void setNewsFeedURL(const QUrl &url) { m_newsFeedURL = url; }
    bool disableInPlaceDowngrades() const { return m_disableInPlaceDowngrades; }
    void setDisableInPlaceDowngrades(bool disable) { m_disableInPlaceDowngrades = disable; }
    std::shared_ptr<VLKorvaneReleaseNotesHelper> releaseNotesHelper() const { return m_releaseNotesHelper; }
    void setReleaseNotesHelper(std::shared_ptr<VLKorvaneReleaseNotesHelper> helper);
    // Not owned; it must outlive the updater or be cleared first.
    VLUpdaterDelegate *delegate() const { return m_delegate; }
    void setDelegate(VLUpdaterDelegate *delegate) { m_delegate = delegate; }

    // The installer program; by default VLInstaller beside the host's executable.
    QString installerPath() const;
    void setInstallerPath(const QString &path) { m_installerPath = path; }
    // What happens when the installer asks the host to quit; by default the event loop
    // ends (QCoreApplication::quit) on the next turn.
    void setTerminationHandler(std::function<void()> handler) { m_terminate = std::move(handler); }

    // Starts the daily checks; the first one falls due a day after the last check.
    void startUpdater();
    bool isStarted() const { return m_started; }

    // A check the user asked for: its outcome is always shown.
    void checkForUpdates(QObject *sender = nullptr);
    void checkForUpdatesInBackground();
    void checkForNews();
    void checkForNewsInBackground();

    // Whether the check-for-updates item can be used now.
    bool validateUserInterfaceItem(const QAction *item) const;

    std::optional<QString> skippedVersion() const;
    void clearSkippedVersion();

    // Headers for the request the updater is about to make; the delegate calls it from
    // its feed callbacks.
    void setHttpHeaders(const QMap<QString, QString> &headers) { m_httpHeaders = headers; }

    bool isCheckingForUpdates() const;
    bool isInstalling() const { return m_installing; }

private:
    void performUpdateCheck(bool userInitiated);
    void performNewsCheck(bool userInitiated);
    void scheduleNextCheck();
    void runScheduledCheck();
    void handleFeed(const QByteArray &data, bool userInitiated);
    std::optional<VLAppcastItem> bestItem(const QList<VLAppcastItem> &items, bool userInitiated) const;
    void offer(const VLAppcastItem &item);
    void download(const VLAppcastItem &item);
    void verifyAndInstall(const VLAppcastItem &item, const QString &archivePath);
    void downloadFailed(const QString &message);
    void installationFailed(const QString &message);
    void failCheck(const Error &error, bool userInitiated);
    void failNews(const Error &error, bool userInitiated);
    QUrl withParameters(const QUrl &url, const QMap<QString, QString> &parameters) const;
    Scheduler &scheduler() const;
    UserDefaults &defaults() const;

    Scheduler *m_scheduler = nullptr;
    std::shared_ptr<VLUserDriver> m_userDriver;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<VLTransfer> m_feedTransfer;
    std::unique_ptr<VLTransfer> m_newsTransfer;
    std::unique_ptr<VLTransfer> m_downloadTransfer;
    std::unique_ptr<QTemporaryDir> m_downloadFolder;
    std::unique_ptr<VLInstallerHost> m_installerHost;
    std::optional<Scheduler::TaskId> m_nextCheck;

    std::optional<QString> m_publicEDKey;
    QUrl m_feedURL;
    QUrl m_versionHistoryURL;
    QUrl m_newsFeedURL;
    bool m_disableInPlaceDowngrades = false;
    std::shared_ptr<VLKorvaneReleaseNotesHelper> m_releaseNotesHelper;
    VLUpdaterDelegate *m_delegate = nullptr;
    QMap<QString, QString> m_httpHeaders;
    QString m_installerPath;
    std::function<void()> m_terminate;
    bool m_started = false;
    bool m_installing = false;
};
