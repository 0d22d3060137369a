#pragma once

#include "KLXServiceSettings.h"

#include "frameworks/velmira/VLUpdaterDelegate.h"
#include "platform/runtime/Scheduler.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>

class QAction;
class VLUpdater;

// Formats dates as RFC 3339 internet date-times in UTC without fractional seconds
// (2026-11-14T09:05:00Z).
class KLXRfc3339DateFormatter
{
public:
    QString stringFromDate(const QDateTime &date) const;
};

// The shell's software-update wiring: creates and starts the updater once, answers its
// delegate callbacks with the request headers of the update feed (signed for the maker's
// host) and of the news feed, keeps the installation identifier and the operating-system
// version step, reads the newsletter flag from feed responses and reports failed checks.
// Main thread.
class KLXSoftwareUpdateController : public VLUpdaterDelegate
{
public:
    // User-defaults keys.
    static inline const QString UpdateUUIDKey = QStringLiteral("VLUpdateUUID");
    static inline const QString MajorVersionStringKey = QStringLiteral("VLMajorVersionString");
    static inline const QString NewsletterSubscribedKey = QStringLiteral("newsletterSubscribed2");
    static inline const QString NewsletterSuppressedKey = QStringLiteral("newsletterSupressed2");
    static inline const QString NewsletterHeader = QStringLiteral("korvane-newsletter");

    static inline const QString FeedPath = QStringLiteral("/keylooms/updates/cast2.php");
    static inline const QString VersionHistoryPath = QStringLiteral("/keylooms/releases/archives2.html");
    static inline const QString NewsFeedPath = QStringLiteral("/keylooms/updates/news2.xml");

    using VersionSource = std::function<std::pair<int, int>()>;

    // applicationName answers the x-app-name value.
    KLXSoftwareUpdateController(
        Scheduler *scheduler, KLXServiceSettings settings, std::function<QString()> applicationName);
    ~KLXSoftwareUpdateController() override;

    // Creates, configures and starts the updater once; its delegate is the given one
    // (the application delegate, which forwards here), else this object.
    void loadUpdater();
    VLUpdater *updater() const { return m_updater.get(); }

    void checkForUpdates(QObject *sender);
    void checkForNews();
    // For the two items of this class; every other action is enabled.
    bool validateMenuItem(const QString &action, const QAction *item = nullptr) const;

    QString updateUUID();
    static KLXRfc3339DateFormatter createRfc3339DateFormatter() { return {}; }
    QMap<QString, QString> httpHeadersForUpdaterRequests() const;
    void processResponseHeaders(const QMap<QString, QString> &headers);

    // The operating system's major and minor version; this system's release by default.
    void setOperatingSystemVersionSource(VersionSource source) { m_versionSource = std::move(source); }
    // "%ld" of the major version above 10, else "%ld.%ld".
    static QString operatingSystemVersionString(int major, int minor);
    // Whether requests to this feed carry the signature: https, on the maker's domain or
    // below it.
    static bool isSignedFeedURL(const QUrl &url, const QString &makerDomain);
    // The signing text "GET\n<path>\n<timestamp>\n<nonce>" and its HMAC-SHA256 in hex.
    static QString signingText(const QString &path, const QString &timestamp, const QString &nonce);
    static QString signature(const QString &signingText, const QString &key);
    // NSBoolValue rules: leading blanks, a sign and zeros skipped, then Y, y, T, t or 1-9.
    static bool boolValue(const QString &text);
    // An error as the log line shows it.
    static QString errorDescription(const Error &error);

    // VLUpdaterDelegate
    QMap<QString, QString> feedParametersForUpdater(VLUpdater &updater) override;
    QMap<QString, QString> newsFeedParametersForUpdater(VLUpdater &updater) override;
    void updaterDidLoadFeedDataWithResponseError(VLUpdater &updater, const QByteArray &data,
        const std::optional<VLHTTPResponse> &response, const std::optional<Error> &error) override;
    void updaterDidFinishCheckingForUpdates(VLUpdater &updater) override;
    void updaterDidFailWithErrorUserInitiated(VLUpdater &updater, const Error &error, bool userInitiated) override;
    void updaterDidFinishCheckingForNews(VLUpdater &updater) override;
    void updaterDidFailNewsCheckWithErrorUserInitiated(
        VLUpdater &updater, const Error &error, bool userInitiated) override;

private:
    void operatingSystemVersionStep(VLUpdater &updater);
    static std::pair<int, int> systemVersion();

    Scheduler &m_scheduler;
    KLXServiceSettings m_settings;
    std::function<QString()> m_applicationName;
    VersionSource m_versionSource;
    std::unique_ptr<VLUpdater> m_updater;
};
