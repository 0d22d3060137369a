/*
 * Owns the updater and acts as its delegate. loadUpdater must run first; until then the check
 * methods do nothing and their menu items are disabled. Before a request the updater asks for feed
 * parameters, and the callbacks answer by setting HTTP headers on it and returning an empty map.
 * Feed responses come back through processResponseHeaders, which stores the newsletter flags,
 * while failed checks go to the log and, if the user asked for the check, to an alert. The
 * installation identifier and last seen system version live in the user defaults.
 */
#include "KLXSoftwareUpdateController.h"

#include "frameworks/velmira/VLKorvaneReleaseNotesHelper.h"
#include "frameworks/velmira/VLUpdater.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/log/SystemLog.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Dispatch.h"
#include "platform/ui/Alert.h"
#include "shared/KVAdditions.h"

#include <QDir>
#include <QMessageAuthenticationCode>
#include <QSysInfo>
#include <QUuid>

namespace {
// The bundle's localizations in the user's order: its .lproj folders (Base aside) as
// the preference list ranks them.
QStringList preferredLocalizations(const Bundle &bundle)
{
    const QStringList folders = QDir(bundle.resourcePath()).entryList({ QStringLiteral("*.lproj") }, QDir::Dirs);
    QStringList available;
    // Six characters is the length of ".lproj", so "de.lproj" gives "de".
    for (const QString &folder : folders)
        if (folder != QLatin1String("Base.lproj"))
            available.append(folder.chopped(6));
    const QString region
        = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleDevelopmentRegion")).asString().value_or(QString());
    // A bundle without language folders is in its development language alone.
    if (available.isEmpty())
        return region.isEmpty() ? QStringList() : QStringList { region };
    // Walking the preferences rather than the folders gives the user's order; languages the bundle
    // lacks and repeats are dropped. The result can be empty.
    QStringList result;
    for (const QString &language : Bundle::preferredLocalizations(region))
        if (available.contains(language) && !result.contains(language))
            result.append(language);
    return result;
}

// The message is a localization key, looked up when the alert is built; the informative text is
// shown as given. Both are captured by value because the caller has returned by then.
void showFailureAlert(const QString &message, const QString &informative)
{
    // Always queued: the updater may report from inside its own call stack.
    dispatchMain([message, informative] {
        Alert alert;
        alert.setAlertStyle(Alert::Style::Warning);
        alert.setMessageText(KLLocalized(message));
        alert.setInformativeText(informative);
        alert.addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
        alert.runModal();
    });
}
} // namespace

QString KLXRfc3339DateFormatter::stringFromDate(const QDateTime &date) const
{
    // The quoted Z is plain text, so the conversion to UTC has to come first: 10:05 at +01:00 is
    // written as 09:05:00Z.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

KLXSoftwareUpdateController::KLXSoftwareUpdateController(
    Scheduler *scheduler, KLXServiceSettings settings, std::function<QString()> applicationName)
    : m_scheduler(Scheduler::given(scheduler))
    , m_settings(std::move(settings))
    , m_applicationName(std::move(applicationName))
{ }

KLXSoftwareUpdateController::~KLXSoftwareUpdateController()
{
    // The updater's delegate is this object, so it is detached before the members are destroyed
    // and cannot call back into a half-destroyed controller.
    if (m_updater)
        m_updater->setDelegate(nullptr);
}

void KLXSoftwareUpdateController::loadUpdater()
{
    // A second call must not replace an updater that is already running.
    if (m_updater)
        return;
    m_updater = std::make_unique<VLUpdater>(&m_scheduler, nullptr);
    // A key the updater already has takes precedence over the one from the build settings.
    if (!m_updater->publicEDKey())
        m_updater->setPublicEDKey(m_settings.updatePublicKey);
    m_updater->setFeedURL(m_settings.makerURL(FeedPath));
    m_updater->setVersionHistoryURL(m_settings.makerURL(VersionHistoryPath));
    m_updater->setNewsFeedURL(m_settings.makerURL(NewsFeedPath));
    m_updater->setDisableInPlaceDowngrades(true);
    m_updater->setReleaseNotesHelper(std::make_shared<VLKorvaneReleaseNotesHelper>());
    m_updater->setDelegate(this);
    // Comes last, so that the updater starts with its addresses, key and delegate in place.
    m_updater->startUpdater();
}

void KLXSoftwareUpdateController::checkForUpdates(QObject *sender)
{
    if (m_updater)
        m_updater->checkForUpdates(sender);
}

void KLXSoftwareUpdateController::checkForNews()
{
    if (m_updater)
        m_updater->checkForNews();
}

bool KLXSoftwareUpdateController::validateMenuItem(const QString &action, const QAction *item) const
{
    if (action == QLatin1String("checkForUpdates:"))
        return m_updater && m_updater->validateUserInterfaceItem(item);
    if (action == QLatin1String("checkForNews:"))
        return m_updater && m_updater->newsFeedURL().isValid();
    return true;
}

QString KLXSoftwareUpdateController::updateUUID()
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // An empty stored string counts as missing and is replaced. Once written, the identifier stays
    // the same for later requests.
    if (const auto stored = defaults.stringForKey(UpdateUUIDKey); stored && !stored->isEmpty())
        return *stored;
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    defaults.setString(uuid, UpdateUUIDKey);
    return uuid;
}

QMap<QString, QString> KLXSoftwareUpdateController::httpHeadersForUpdaterRequests() const
{
    QMap<QString, QString> headers;
    const Bundle bundle = Bundle::mainBundle();
    const QStringList localizations = preferredLocalizations(bundle);
    // Only the first two letters of the best language are sent, in upper case: "pt-BR" becomes
    // "PT". With no localization the header is left out.
    if (!localizations.isEmpty())
        headers.insert(QStringLiteral("accept-language"), localizations.first().left(2).toUpper());
    // Without a name callback the header is still present, with an empty value.
    headers.insert(QStringLiteral("x-app-name"), m_applicationName ? m_applicationName() : QString());
    headers.insert(QStringLiteral("x-app-version"),
        bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).asString().value_or(QString()));
    headers.insert(QStringLiteral("x-app-date"), m_settings.buildDateText);
    return headers;
}

bool KLXSoftwareUpdateController::boolValue(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    while (i < text.size() && text.at(i) == QLatin1Char('0'))
        ++i;
    // Text that ends here was empty or only blanks, a sign and zeros, and is false.
    if (i >= text.size())
        return false;
    // This one character decides and the rest is ignored: " +007" is true by its 7, "0.5" is false
    // by its point, and "no" is false.
    const QChar c = text.at(i);
    return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t')
        || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
}

void KLXSoftwareUpdateController::processResponseHeaders(const QMap<QString, QString> &headers)
{
    // Header names are case-insensitive; the first one of that name counts.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(NewsletterHeader, Qt::CaseInsensitive) != 0)
            continue;
        const bool subscribed = boolValue(it.value());
        UserDefaults &defaults = UserDefaults::standardUserDefaults();
        // A false value clears the subscribed flag but leaves the suppressed flag alone, so after
        // one true answer the newsletter prompt stays off even if a later response says otherwise.
        defaults.setBool(subscribed, NewsletterSubscribedKey);
        if (subscribed)
            defaults.setBool(true, NewsletterSuppressedKey);
        return;
    }
}

QString KLXSoftwareUpdateController::operatingSystemVersionString(int major, int minor)
{
    // Version 10.4 gives "10.4", but 12.5 gives "12", so from 11 on a minor update does not count
    // as a new system in operatingSystemVersionStep.
    return major > 10 ? QString::number(major) : QStringLiteral("%1.%2").arg(major).arg(minor);
}

std::pair<int, int> KLXSoftwareUpdateController::systemVersion()
{
    // The release of this system (Debian 12 answers "12"); the kernel's when it has none.
    QString version = QSysInfo::productVersion();
    if (version.isEmpty() || version == QLatin1String("unknown"))
        version = QSysInfo::kernelVersion();
    // Missing or non-numeric parts become 0: "12" gives {12, 0}, and a kernel release such as
    // "6.1.0-18-amd64" gives {6, 1}.
    const QStringList parts = version.split(QLatin1Char('.'));
    return { parts.value(0).toInt(), parts.value(1).toInt() };
}

void KLXSoftwareUpdateController::operatingSystemVersionStep(VLUpdater &updater)
{
    const auto [major, minor] = m_versionSource ? m_versionSource() : systemVersion();
    const QString version = operatingSystemVersionString(major, minor);
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    const std::optional<QString> stored = defaults.stringForKey(MajorVersionStringKey);
    // On the first run there is nothing to compare with, so the version is only recorded and a
    // skipped update stays skipped.
    if (!stored) {
        defaults.setString(version, MajorVersionStringKey);
    } else if (*stored != version) {
        defaults.setString(version, MajorVersionStringKey);
        // An update skipped under the previous system is offered again.
        updater.clearSkippedVersion();
    }
}

bool KLXSoftwareUpdateController::isSignedFeedURL(const QUrl &url, const QString &makerDomain)
{
    // Without a maker domain no feed is signed.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || makerDomain.isEmpty())
        return false;
    const QString host = url.host().toLower();
    const QString domain = makerDomain.toLower();
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

QString KLXSoftwareUpdateController::signingText(const QString &path, const QString &timestamp, const QString &nonce)
{
    // The order and the line breaks are part of what is signed; changing either changes every
    // signature.
    return KLFormat(QStringLiteral("%@\n%@\n%@\n%@"), QStringLiteral("GET"), path, timestamp, nonce);
}

QString KLXSoftwareUpdateController::signature(const QString &signingText, const QString &key)
{
    // The key is used as its UTF-8 bytes, without decoding. The result is 64 lower-case hex
    // digits.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(signingText.toUtf8(), key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QMap<QString, QString> KLXSoftwareUpdateController::feedParametersForUpdater(VLUpdater &updater)
{
    // Runs on each feed request, so a system upgrade is noticed at the next check and not only at
    // launch.
    operatingSystemVersionStep(updater);
    QMap<QString, QString> headers = httpHeadersForUpdaterRequests();
    const QString uuid = updateUUID();
    if (!uuid.isEmpty())
        headers.insert(QStringLiteral("korvane-uuid"), uuid);
    const QUrl feed(updater.feedURL().toString(QUrl::FullyEncoded));
    if (isSignedFeedURL(feed, m_settings.makerDomain)) {
        // Timestamp and nonce are each made once and used twice, in the signed text and in the
        // headers. Making them again for the headers would send values that the signature does not
        // cover.
        const QString timestamp = createRfc3339DateFormatter().stringFromDate(m_scheduler.clock().now());
        const QString nonce = KVAdditions::kv_randomNonceStringWithLength(16);
        // The path is percent-decoded and has no query: a feed at /a%20b?x=1 is signed as "/a b".
        const QString path = feed.path(QUrl::FullyDecoded);
        headers.insert(QStringLiteral("x-app-timestamp"), timestamp);
        headers.insert(QStringLiteral("x-app-signature"),
            signature(signingText(path, timestamp, nonce), m_settings.requestSigningKey));
        headers.insert(QStringLiteral("x-app-nonce"), nonce);
    }
    // The headers travel through the updater itself; the empty return value adds no parameters.
    updater.setHttpHeaders(headers);
    return {};
}

QMap<QString, QString> KLXSoftwareUpdateController::newsFeedParametersForUpdater(VLUpdater &updater)
{
    // Built from the common headers alone, so the news request's map holds neither the
    // installation identifier nor a signature.
    QMap<QString, QString> headers = httpHeadersForUpdaterRequests();
    // Takes name and version from the headers just built, for example "Name/1.2".
    headers.insert(QStringLiteral("User-Agent"),
        KLFormat(QStringLiteral("%@/%@"), headers.value(QStringLiteral("x-app-name")),
            headers.value(QStringLiteral("x-app-version"))));
    updater.setHttpHeaders(headers);
    return {};
}

void KLXSoftwareUpdateController::updaterDidLoadFeedDataWithResponseError(
    VLUpdater &, const QByteArray &, const std::optional<VLHTTPResponse> &response, const std::optional<Error> &)
{
    // The headers are read whenever there is a response, even if an error came with it; without a
    // response the stored flags stay unchanged.
    if (response)
        processResponseHeaders(response->allHeaderFields());
}

void KLXSoftwareUpdateController::updaterDidFinishCheckingForUpdates(VLUpdater &) { }

void KLXSoftwareUpdateController::updaterDidFinishCheckingForNews(VLUpdater &) { }

QString KLXSoftwareUpdateController::errorDescription(const Error &error)
{
    // Domain "Net", code 5 and description "Timed out" give: Error Domain=Net Code=5 "Timed out".
    // The UserInfo part follows only when there is a suggestion.
    QString text
        = QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(error.domain).arg(error.code).arg(error.description);
    if (!error.recoverySuggestion.isEmpty())
        text += QStringLiteral(" UserInfo={NSLocalizedRecoverySuggestion=%1}").arg(error.recoverySuggestion);
    return text;
}

void KLXSoftwareUpdateController::updaterDidFailWithErrorUserInitiated(
    VLUpdater &, const Error &error, bool userInitiated)
{
    // Logged before the test below, so failures of automatic checks leave a trace although no
    // alert appears.
    SystemLog::write(KLFormat(QStringLiteral("Keylooms: Update check failed (userInitiated=%d): %@"),
        userInitiated ? 1 : 0, errorDescription(error)));
    if (!userInitiated)
        return;
    // A recovery suggestion is set off from the description by a blank line; without one the
    // description stands alone.
    const QString informative = error.localizedRecoverySuggestion().isEmpty()
        ? error.localizedDescription()
        : KLFormat(QStringLiteral("%@\n\n%@"), error.localizedDescription(), error.localizedRecoverySuggestion());
    showFailureAlert(QStringLiteral("Update Check Failed"), informative);
}

void KLXSoftwareUpdateController::updaterDidFailNewsCheckWithErrorUserInitiated(
    VLUpdater &, const Error &error, bool userInitiated)
{
    SystemLog::write(KLFormat(QStringLiteral("Keylooms: News check failed (userInitiated=%d): %@"),
        userInitiated ? 1 : 0, errorDescription(error)));
    // Unlike the update alert, this one shows the description only; a recovery suggestion appears
    // just in the log.
    if (userInitiated)
        showFailureAlert(QStringLiteral("News Check Failed"), error.localizedDescription());
}
