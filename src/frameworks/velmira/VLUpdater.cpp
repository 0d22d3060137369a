/*
 * Drives an application's updates from a timed or requested check to the hand-over to the
 * installer. A check loads the feed through VLTransfer, bestItem() picks at most one version,
 * offer() asks the user through m_userDriver, and Install leads to download(), verifyAndInstall()
 * and VLInstallerHost. News take a shorter path with a transfer of their own. m_installing is set
 * from download() until installationFailed() and holds off update checks meanwhile; a success ends
 * with the program quitting. startUpdater() belongs at the start, since it empties the downloads
 * folder and begins the schedule, whose last check time is kept in the user defaults.
 */
#include "VLUpdater.h"

#include "VLErrors.h"
#include "VLInstallerHost.h"
#include "VLKorvaneReleaseNotesHelper.h"
#include "VLStandardUserDriver.h"
#include "VLTransfer.h"

#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/crypto/Ed25519.h"
#include "platform/log/SystemLog.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Dispatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>

namespace {
// The running application as the updater sees it: version is compared with the feed, shortVersion
// is what the user is shown.
struct HostInfo
{
    QString bundlePath;
    QString bundleIdentifier;
    QString name;
    QString version;
    QString shortVersion;
};

HostInfo hostInfo()
{
    const Bundle bundle = Bundle::mainBundle();
    HostInfo info;
    info.bundlePath = bundle.bundlePath();
    info.bundleIdentifier = bundle.bundleIdentifier();
    info.name = Bundle::mainApplicationName();
    info.version = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).asString().value_or(QString());
    info.shortVersion = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString"))
                            .asString()
                            .value_or(QString());
    if (info.shortVersion.isEmpty())
        info.shortVersion = info.version;
    return info;
}

// Downloads live in the host's cache folder until the next start of the updater.
QString downloadsFolder(const QString &bundleIdentifier)
{
    // The identifier becomes one path component, and startUpdater() deletes the resulting folder
    // with all it holds. A slash or a leading dot, as in "..", could lead elsewhere, so such
    // names, and an empty one, give way to a fixed name.
    const QString identifier = bundleIdentifier.isEmpty() || bundleIdentifier.contains(QLatin1Char('/'))
            || bundleIdentifier.startsWith(QLatin1Char('.'))
        ? QStringLiteral("velmira")
        : bundleIdentifier;
    return QDir::homePath() + QStringLiteral("/Library/Caches/") + identifier + QStringLiteral("/Velmira/Downloads");
}

// A safe file name for the archive: the URL's last segment when it is a plain name.
QString archiveFileName(const QUrl &url)
{
    const QString name = url.fileName();
    static const QString allowed = QStringLiteral("-_.+ ");
    // "App-1.2.zip" is kept; ".zip", "App(1).zip" and an address ending in a slash all become
    // "Update.zip". Letters of any script pass.
    bool plain = !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && name.size() <= 200;
    for (const QChar c : name)
        plain = plain && (c.isLetterOrNumber() || allowed.contains(c));
    return plain ? name : QStringLiteral("Update.zip");
}

// Strict on purpose: a stray character fails instead of being skipped. The exact size matters
// because verifyEd25519() gets bare pointers without lengths for the key and the signature, and
// would read past a shorter one.
std::optional<QByteArray> decodeBase64(const QString &text, qsizetype expectedSize)
{
    const auto result
        = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.size() != expectedSize)
        return std::nullopt;
    return result.decoded;
}

// The file is mapped rather than read, so a large archive is not copied into memory. An empty file
// cannot be mapped and is checked as a message of length zero behind a valid pointer. A file that
// cannot be opened or mapped counts as not signed.
bool signatureHolds(const QString &path, const QByteArray &publicKey, const QByteArray &signature)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const uchar *data = size > 0 ? file.map(0, size) : nullptr;
    static const std::uint8_t empty = 0;
    if (size > 0 && !data)
        return false;
    const int valid = verifyEd25519(reinterpret_cast<const std::uint8_t *>(signature.constData()), data ? data : &empty,
        std::uint64_t(size), reinterpret_cast<const std::uint8_t *>(publicKey.constData()));
    return valid == 1;
}
} // namespace

VLUpdater::VLUpdater(QObject *parent)
    : VLUpdater(nullptr, nullptr, parent)
{
}

VLUpdater::VLUpdater(Scheduler *scheduler, std::shared_ptr<VLUserDriver> userDriver, QObject *parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_userDriver(std::move(userDriver))
    , m_network(std::make_unique<QNetworkAccessManager>())
{
    if (!m_userDriver)
        m_userDriver = std::make_shared<VLStandardUserDriver>();
    m_network->setStrictTransportSecurityEnabled(true);
    const QString ownKey = Bundle::mainBundle()
                               .objectForInfoDictionaryKey(QStringLiteral("VLPublicEDKey"))
                               .asString()
                               .value_or(QString())
                               .trimmed();
    // A key in the application's own bundle replaces what m_publicEDKey held; a missing or blank
    // entry leaves it as it was.
    if (!ownKey.isEmpty())
        m_publicEDKey = ownKey;
}

VLUpdater::~VLUpdater()
{
    // The pending task captures this and must not outlive it.
    if (m_nextCheck)
        scheduler().cancel(*m_nextCheck);
}

Scheduler &VLUpdater::scheduler() const
{
    return Scheduler::given(m_scheduler);
}

UserDefaults &VLUpdater::defaults() const
{
    return UserDefaults::standardUserDefaults();
}

// Null is allowed: offer() then uses VLKorvaneReleaseNotesHelper::plainText() directly.
void VLUpdater::setReleaseNotesHelper(std::shared_ptr<VLKorvaneReleaseNotesHelper> helper)
{
    m_releaseNotesHelper = std::move(helper);
}

QString VLUpdater::installerPath() const
{
    if (!m_installerPath.isEmpty())
        return m_installerPath;
    return Bundle::mainBundle().bundlePath() + QStringLiteral("/Contents/MacOS/VLInstaller");
}

void VLUpdater::startUpdater()
{
    // A second call must not repeat the cleanup, which could delete an archive being downloaded or
    // installed.
    if (m_started)
        return;
    m_started = true;
    // Archives of earlier runs were handed to the installer long ago.
    QDir(downloadsFolder(hostInfo().bundleIdentifier)).removeRecursively();
    scheduleNextCheck();
}

// Keeps at most one automatic check pending, however often it is called. The old task goes first,
// so a call after automatic checks were turned off also stops the one already planned.
void VLUpdater::scheduleNextCheck()
{
    if (m_nextCheck) {
        scheduler().cancel(*m_nextCheck);
        m_nextCheck.reset();
    }
    // An absent setting counts as on; only a stored false stops the schedule.
    if (!defaults().objectForKey(EnableAutomaticChecksKey).isNull() && !defaults().boolForKey(EnableAutomaticChecksKey))
        return;
    const QDateTime now = scheduler().clock().now();
    std::optional<QDateTime> last = defaults().dateForKey(LastCheckTimeKey);
    if (!last) {
        // The first start counts as the day's check: the first automatic one comes a day
        // later, never in the first minutes of a new installation.
        defaults().setDate(now, LastCheckTimeKey);
        last = now;
    }
    const qint64 elapsed = last->msecsTo(now);
    // With an interval of a day, a check 20 hours ago leaves 4 hours; one 30 hours ago gives -6,
    // raised to 0, so it runs at once. A last check in the future, after the clock was set back,
    // waits one full interval and no longer.
    const qint64 due = elapsed < 0 ? CheckInterval.count() : CheckInterval.count() - elapsed;
    const std::chrono::milliseconds delay(std::clamp<qint64>(due, 0, CheckInterval.count()));
    m_nextCheck = scheduler().schedule(
        delay, [this] { runScheduledCheck(); }, this);
}

void VLUpdater::runScheduledCheck()
{
    m_nextCheck.reset();
    // Stored before scheduleNextCheck() reads it; with the old time the delay would come out as 0
    // and the check would repeat at once. A check that fails is also counted, so the next try
    // comes an interval later.
    defaults().setDate(scheduler().clock().now(), LastCheckTimeKey);
    // An installation in progress holds back the update check only; news and the schedule go on.
    if (!m_installing)
        checkForUpdatesInBackground();
    checkForNewsInBackground();
    scheduleNextCheck();
}

// The check a user asks for: it also offers a version skipped earlier and says so when there is
// nothing newer. It does not move the automatic schedule.
void VLUpdater::checkForUpdates(QObject *)
{
    performUpdateCheck(true);
}

// The quiet check: skipped versions stay hidden, and finding nothing shows nothing.
void VLUpdater::checkForUpdatesInBackground()
{
    performUpdateCheck(false);
}

void VLUpdater::checkForNews()
{
    performNewsCheck(true);
}

void VLUpdater::checkForNewsInBackground()
{
    performNewsCheck(false);
}

// Covers the loading of the feed only; an offer waiting for its answer no longer counts.
bool VLUpdater::isCheckingForUpdates() const
{
    return m_feedTransfer && m_feedTransfer->isRunning();
}

// The same answer for any action: the commands are usable once the updater has started and while
// it is neither loading the update feed nor installing.
bool VLUpdater::validateUserInterfaceItem(const QAction *) const
{
    return m_started && !isCheckingForUpdates() && !m_installing;
}

std::optional<QString> VLUpdater::skippedVersion() const
{
    return defaults().stringForKey(SkippedVersionKey);
}

void VLUpdater::clearSkippedVersion()
{
    defaults().removeObjectForKey(SkippedVersionKey);
}

// Appends to the query the address already has: "feed?a=1" with b=2 becomes "feed?a=1&b=2". A name
// already present is added again, not replaced.
QUrl VLUpdater::withParameters(const QUrl &url, const QMap<QString, QString> &parameters) const
{
    if (parameters.isEmpty())
        return url;
    QUrl result(url);
    QUrlQuery query(url);
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        query.addQueryItem(it.key(), it.value());
    result.setQuery(query);
    return result;
}

void VLUpdater::performUpdateCheck(bool userInitiated)
{
    if (isCheckingForUpdates() || m_installing)
        return;
    // Reported inside this call, unlike the failures of the transfer, which come later from the
    // main loop.
    if (!m_feedURL.isValid()) {
        failCheck(Error::make(VelmiraErrorDomain, VLNoFeedURL, KLLocalized(QStringLiteral("No update feed is configured."))),
            userInitiated);
        return;
    }
    // The delegate gets the updater while it is asked for parameters, and the headers in
    // m_httpHeaders after that call go with this one request. Clearing before and taking them out
    // after keeps them from reaching the other feed.
    m_httpHeaders.clear();
    const QMap<QString, QString> parameters
        = m_delegate ? m_delegate->feedParametersForUpdater(*this) : QMap<QString, QString>();
    const QMap<QString, QString> headers = std::exchange(m_httpHeaders, {});
    if (!m_feedTransfer)
        m_feedTransfer = std::make_unique<VLTransfer>(*m_network, m_scheduler);
    m_feedTransfer->start(withParameters(m_feedURL, parameters), headers, MaximumFeedBytes, FeedTimeout,
        [this, userInitiated](const VLTransfer::Result &result) {
            // The delegate sees the raw answer first, for failed loads as well, before the updater
            // acts on it.
            if (m_delegate)
                m_delegate->updaterDidLoadFeedDataWithResponseError(*this, result.data, result.response, result.error);
            if (result.error) {
                failCheck(*result.error, userInitiated);
                return;
            }
            handleFeed(result.data, userInitiated);
        });
}

void VLUpdater::handleFeed(const QByteArray &data, bool userInitiated)
{
    Error error;
    const auto items = VLAppcast::parseUpdateFeed(data, &error);
    if (!items) {
        // Replaces only the description; whatever else the parser put into the error reaches the
        // delegate unchanged.
        error.description = KLLocalized(QStringLiteral("The update information could not be read."));
        failCheck(error, userInitiated);
        return;
    }
    // Chosen before the delegate hears that the check is over, and offered after, so the delegate
    // is told before the user sees a window.
    const std::optional<VLAppcastItem> item = bestItem(*items, userInitiated);
    if (m_delegate)
        m_delegate->updaterDidFinishCheckingForUpdates(*this);
    if (item) {
        offer(*item);
    } else if (userInitiated) {
        const HostInfo host = hostInfo();
        m_userDriver->showUpToDate(host.name, host.shortVersion);
    }
}

// Picks the highest version that is newer than the installed one, signed and, for a quiet check,
// above the skipped one. Empty when none is left.
std::optional<VLAppcastItem> VLUpdater::bestItem(const QList<VLAppcastItem> &items, bool userInitiated) const
{
    // The bundle version, not the short one shown to users, is what a feed's versionString is
    // measured against.
    const QString current = hostInfo().version;
    const std::optional<QString> skipped = skippedVersion();
    std::optional<VLAppcastItem> best;
    for (const VLAppcastItem &item : items) {
        // Only newer versions are offered: a feed that lists an older one never takes
        // the installed version back.
        if (!current.isEmpty() && VLAppcast::compareVersions(item.versionString, current) <= 0)
            continue;
        // Skipping 2.1 silences 2.1 and anything below it in background checks; 2.2 is offered
        // again.
        if (!userInitiated && skipped && VLAppcast::compareVersions(item.versionString, *skipped) <= 0)
            continue;
        // verifyAndInstall() would refuse it after the whole download, so it is left out here
        // already.
        if (item.edSignature.isEmpty()) {
            SystemLog::write(
                QStringLiteral("Velmira: version %1 has no signature and is not offered").arg(item.versionString));
            continue;
        }
        // Strictly greater, so of two entries with the same version the first in the feed stays.
        if (!best || VLAppcast::compareVersions(item.versionString, best->versionString) > 0)
            best = item;
    }
    return best;
}

void VLUpdater::offer(const VLAppcastItem &item)
{
    const HostInfo host = hostInfo();
    // Only the standard driver takes the names this way, and it needs them before
    // showUpdateFound().
    if (auto *standard = dynamic_cast<VLStandardUserDriver *>(m_userDriver.get()))
        standard->setApplication(host.name, host.shortVersion);
    const QString notes = m_releaseNotesHelper ? m_releaseNotesHelper->plainTextReleaseNotes(item)
                                               : VLKorvaneReleaseNotesHelper::plainText(item.itemDescription);
    // The answer may come long after, when the updater is gone; the item is copied into the reply
    // for the same reason.
    QPointer<VLUpdater> self(this);
    m_userDriver->showUpdateFound(item, notes, [self, item](VLUserDriver::Choice choice) {
        if (!self)
            return;
        switch (choice) {
        case VLUserDriver::Choice::Install:
            self->download(item);
            break;
        case VLUserDriver::Choice::Skip:
            self->defaults().setString(item.versionString, SkippedVersionKey);
            break;
        // Nothing is stored, so the next check offers the same version again.
        case VLUserDriver::Choice::Later:
            break;
        }
    });
}

void VLUpdater::download(const VLAppcastItem &item)
{
    if (m_installing)
        return;
    // Set before anything can fail, since each failure path ends in installationFailed(), which
    // clears it.
    m_installing = true;
    const QString folder = downloadsFolder(hostInfo().bundleIdentifier);
    QDir().mkpath(folder);
    // A fresh folder for each download, so that an archive left by an earlier attempt is not
    // overwritten.
    m_downloadFolder = std::make_unique<QTemporaryDir>(folder + QStringLiteral("/XXXXXX"));
    if (!m_downloadFolder->isValid()) {
        downloadFailed(KLLocalized(QStringLiteral("The update could not be downloaded: there is no room for it.")));
        return;
    }
    // The installer reads the archive after we have quit; a failed download goes at once.
    m_downloadFolder->setAutoRemove(false);
    const QString archivePath = m_downloadFolder->filePath(archiveFileName(item.fileURL));
    // The transfer holds only a bare pointer to the file; the copy in its completion keeps the
    // file alive until the transfer is over.
    auto file = std::make_shared<QFile>(archivePath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        downloadFailed(KLLocalized(QStringLiteral("The update could not be downloaded: there is no room for it.")));
        return;
    }
    // With a stated size of 5 MB the transfer fails as soon as more arrives; a shorter file is
    // caught by the size check at the end. Without a size only the general maximum applies.
    const qint64 limit
        = item.contentLength > 0 ? std::min(item.contentLength, MaximumDownloadBytes) : MaximumDownloadBytes;
    m_userDriver->showDownloadProgress(0, item.contentLength);
    m_downloadTransfer = std::make_unique<VLTransfer>(*m_network, m_scheduler);
    // Sent without extra headers: those set by the delegate are for the feeds.
    m_downloadTransfer->start(
        item.fileURL, {}, limit, DownloadTimeout,
        [this, item, file, archivePath](const VLTransfer::Result &result) {
            // Writes out what is still buffered; the size and the signature are then read back
            // through the path.
            file->close();
            if (result.error) {
                SystemLog::write(
                    QStringLiteral("Velmira: download of %1 failed: %2 %3")
                        .arg(item.fileURL.toString(), result.error->description, result.error->recoverySuggestion));
                // The recovery suggestion holds the specific cause, such as the HTTP status, while
                // the description is general.
                downloadFailed(KLFormat(KLLocalized(QStringLiteral("The update could not be downloaded: %@")),
                    result.error->recoverySuggestion.isEmpty() ? result.error->description
                                                               : result.error->recoverySuggestion));
                return;
            }
            if (item.contentLength > 0 && QFileInfo(archivePath).size() != item.contentLength) {
                downloadFailed(
                    KLLocalized(QStringLiteral("The update could not be downloaded: it arrived incomplete.")));
                return;
            }
            verifyAndInstall(item, archivePath);
        },
        file.get(),
        [this](qint64 received, qint64 expected) { m_userDriver->showDownloadProgress(received, expected); });
}

// The last gate before the installer: the archive on disk must carry a valid Ed25519 signature by
// the configured key. A missing key, undecodable text and a wrong signature end the same way, with
// the archive deleted.
void VLUpdater::verifyAndInstall(const VLAppcastItem &item, const QString &archivePath)
{
    const auto key = m_publicEDKey ? decodeBase64(*m_publicEDKey, 32) : std::nullopt;
    const auto signature = decodeBase64(item.edSignature, 64);
    if (!key || !signature || !signatureHolds(archivePath, *key, *signature)) {
        SystemLog::write(QStringLiteral("Velmira: the signature of version %1 does not match; it is not installed")
                             .arg(item.versionString));
        downloadFailed(
            KLLocalized(QStringLiteral("The update\u2019s signature could not be verified, so it was not installed.")));
        return;
    }
    m_userDriver->showInstalling();
    const HostInfo host = hostInfo();
    VLInstallerHost::Launch launch;
    launch.installerPath = installerPath();
    launch.hostBundleIdentifier = host.bundleIdentifier;
    launch.archivePath = archivePath;
    launch.targetBundlePath = host.bundlePath;
    // Passed on as the Base64 text, not as the decoded bytes.
    launch.publicKey = *m_publicEDKey;
    launch.signature = item.edSignature;
    m_installerHost = std::make_unique<VLInstallerHost>(m_scheduler);
    // Both callbacks come later, so they check that the updater still exists.
    QPointer<VLUpdater> self(this);
    m_installerHost->start(
        launch,
        [self] {
            if (!self)
                return;
            // m_terminate replaces the plain quit when it is set. The quit is posted, so that the
            // installer host's callback returns first.
            if (self->m_terminate)
                self->m_terminate();
            else
                dispatchMain([] { QCoreApplication::quit(); });
        },
        [self](const QString &message) {
            // Not downloadFailed(): the archive stays on disk here and is cleared by the next
            // start of the updater.
            if (self)
                self->installationFailed(message);
        });
}

// For failures before the installer takes over. The folder is removed by hand because its
// automatic removal is switched off once it is in use.
void VLUpdater::downloadFailed(const QString &message)
{
    if (m_downloadFolder) {
        m_downloadFolder->remove();
        m_downloadFolder.reset();
    }
    installationFailed(message);
}

void VLUpdater::installationFailed(const QString &message)
{
    // Cleared before the message is shown, so that a new check or download is possible by the time
    // the user reads it.
    m_installing = false;
    m_userDriver->showInstallationFailed(message);
}

// Failed checks go to the delegate alone; without one they pass silently, even when the user
// asked.
void VLUpdater::failCheck(const Error &error, bool userInitiated)
{
    if (m_delegate)
        m_delegate->updaterDidFailWithErrorUserInitiated(*this, error, userInitiated);
}

void VLUpdater::performNewsCheck(bool userInitiated)
{
    // News are independent of m_installing. Without a valid news address nothing happens and no
    // failure is reported.
    if (!m_newsFeedURL.isValid() || (m_newsTransfer && m_newsTransfer->isRunning()))
        return;
    m_httpHeaders.clear();
    const QMap<QString, QString> parameters
        = m_delegate ? m_delegate->newsFeedParametersForUpdater(*this) : QMap<QString, QString>();
    const QMap<QString, QString> headers = std::exchange(m_httpHeaders, {});
    if (!m_newsTransfer)
        m_newsTransfer = std::make_unique<VLTransfer>(*m_network, m_scheduler);
    m_newsTransfer->start(withParameters(m_newsFeedURL, parameters), headers, MaximumFeedBytes, FeedTimeout,
        [this, userInitiated](const VLTransfer::Result &result) {
            if (m_delegate)
                m_delegate->updaterDidLoadFeedDataWithResponseError(*this, result.data, result.response, result.error);
            if (result.error) {
                failNews(*result.error, userInitiated);
                return;
            }
            Error error;
            const auto items = VLAppcast::parseNewsFeed(result.data, &error);
            if (!items) {
                error.description = KLLocalized(QStringLiteral("The news could not be read."));
                failNews(error, userInitiated);
                return;
            }
            if (m_delegate)
                m_delegate->updaterDidFinishCheckingForNews(*this);
            // Dates decide only where both entries have one; otherwise the earlier entry in the
            // feed stays, so an undated first entry is kept whatever follows.
            std::optional<VLNewsItem> newest;
            for (const VLNewsItem &item : *items)
                if (!newest || (item.date.isValid() && newest->date.isValid() && item.date > newest->date))
                    newest = item;
            // A background check shows an entry once, known by its guid; a check the user asked
            // for shows it again.
            const bool seen = newest && defaults().stringForKey(LastNewsItemKey) == newest->guid;
            if (newest && (userInitiated || !seen)) {
                defaults().setString(newest->guid, LastNewsItemKey);
                m_userDriver->showNews(*newest, VLKorvaneReleaseNotesHelper::plainText(newest->itemDescription));
            } else if (userInitiated) {
                // Reached only when the feed has no entries, since a requested check shows the
                // newest one even if it was seen.
                m_userDriver->showNoNews();
            }
        });
}

void VLUpdater::failNews(const Error &error, bool userInitiated)
{
    if (m_delegate)
        m_delegate->updaterDidFailNewsCheckWithErrorUserInitiated(*this, error, userInitiated);
}
