// The update and news feed requests as the maker's server sees them, over loopback
// servers (https for the signed feed), and what the shell does with their answers.

#include "app/services/KLXSoftwareUpdateController.h"

#include "frameworks/velmira/VLUpdater.h"
#include "platform/bundle/Bundle.h"
#include "platform/log/SystemLog.h"
#include "platform/plist/PropertyList.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/runtime/SharedService.h"
#include "shared/KVAdditions.h"

#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"
#include "support/network/LoopbackHttpServer.h"
#include "support/runtime/ManualScheduler.h"
#include "support/ui/ScriptedAlertPresenter.h"

#include <gtest/gtest.h>

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTimeZone>

namespace {
// The header expectations in the tests below derive from this moment: the date gives "Nov 14 2026"
// and the time gives "2026-11-14T09:05:00Z". The 250 ms must not appear in the timestamp, so a
// formatter that printed fractions would fail.
const QDateTime RequestTime(QDate(2026, 11, 14), QTime(9, 5, 0, 250), Qt::UTC);

// Gives each test a temporary home with a small application bundle, a clock set by hand and
// freshly built settings. Tests take their controller from makeController, start checks through
// its updater, and compare what the loopback server received or what the scripted alerts were
// asked to show.
class SoftwareUpdateControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The bundle version (100) and the short version (1.0) differ, so the x-app-version and
        // User-Agent checks, which expect 1.0, would notice if the wrong one were sent.
        const PropertyList::Dictionary info {
            { QStringLiteral("CFBundleIdentifier"), PropertyList(QStringLiteral("com.korvane.Keylooms")) },
            { QStringLiteral("CFBundleName"), PropertyList(QStringLiteral("Keylooms")) },
            { QStringLiteral("CFBundleVersion"), PropertyList(QStringLiteral("100")) },
            { QStringLiteral("CFBundleShortVersionString"), PropertyList(QStringLiteral("1.0")) },
            { QStringLiteral("CFBundleDevelopmentRegion"), PropertyList(QStringLiteral("en")) },
        };
        // A failed assertion in SetUp keeps googletest from running the test body, so no test goes
        // on with a half-written bundle.
        ASSERT_TRUE(home.writeFile(QStringLiteral("Applications/Keylooms.app/Contents/Info.plist"),
            PropertyList::dictionary(info).serialize(PropertyList::Format::Xml)));
        ASSERT_TRUE(home.writeFile(
            QStringLiteral("Applications/Keylooms.app/Contents/Resources/en.lproj/Localizable.strings"), ""));
        // The override sits in an optional because it can only begin once the bundle's files are
        // on disk, which is later than the construction of the fixture's members.
        mainBundle.emplace(std::make_shared<Bundle>(home.filePath(QStringLiteral("Applications/Keylooms.app"))));
        // Set before any controller exists, since the controllers are handed this scheduler and
        // the expected dates come from its clock.
        scheduler.manualClock().setNow(RequestTime);
        settings = KLXServiceSettings::build();
    }

    // A controller whose maker's site is the given origin.
    std::unique_ptr<KLXSoftwareUpdateController> makeController(const QString &site, const QString &domain)
    {
        // Works on a copy, so the fixture's settings stay as built. The signing key is the same in
        // both, which lets a test compute the expected signature from the fixture's own settings.
        KLXServiceSettings custom = settings;
        custom.makerSite = site;
        custom.makerDomain = domain;
        auto controller = std::make_unique<KLXSoftwareUpdateController>(
            &scheduler, custom, [] { return QStringLiteral("Keylooms"); });
        // The lambda reads the fixture's version at each call, so a test can change the system
        // version after the controller was made. It captures the fixture, so the controller must
        // not outlive it; the tests keep the controller in a local variable.
        controller->setOperatingSystemVersionSource([this] { return version; });
        controller->loadUpdater();
        return controller;
    }

    // Compares one whole header line, name and value, with case counting. "x-app-version: 1.0"
    // would not match a line reading "x-app-version: 1.0.1". Splitting at the line feed leaves the
    // carriage return on each line, which is why it is added to the expected text.
    static void expectHeaderLine(const LoopbackHttpServer::Request &request, const QByteArray &line)
    {
        EXPECT_TRUE(request.head.split('\n').contains(line + '\r')) << "missing \"" << line.toStdString() << "\" in\n"
                                                                    << request.head.toStdString();
    }

    // Members are destroyed in reverse order, so the bundle override ends before the directory it
    // points into goes away. Keep the home first.
    TemporaryHome home;
    std::optional<ScopedOverride<Bundle>> mainBundle;
    ManualScheduler scheduler;
    KLXServiceSettings settings;
    // Major and minor number, read through the lambda set in makeController.
    std::pair<int, int> version { 14, 2 };
    ScriptedAlertPresenter alerts;
    // Refers to the presenter declared just above, so it has to stay after it: the guard is then
    // built later and destroyed earlier.
    ScopedOverride<AlertPresenter> alertGuard { alerts };
};
} // namespace

// Makes one check as the user and one in the background, then holds both requests to the same
// expectations. Only the nonce, and the signature computed from it, may differ between them.
TEST_F(SoftwareUpdateControllerTest, TheUpdateFeedRequestCarriesEveryHeaderAndASignatureTheServerCanCheck)
{
    // Only https feeds are signed, so the test cannot fall back to the plain server. Where no
    // certificate can be made it is skipped, not failed.
    const std::optional<QSslConfiguration> tls = LoopbackHttpServer::makeTlsIdentity();
    if (!tls)
        GTEST_SKIP() << "no openssl command to make a certificate";
    LoopbackHttpServer server(*tls);
    // A feed with an empty channel offers no update, so the user's check ends in the alert
    // answered below.
    server.serve("<rss version=\"2.0\"><channel/></rss>");
    alerts.setDefaultAnswer(Alert::FirstButtonReturn); // "You're up-to-date!"
    // The domain is the server's own host. Together with the https origin this makes the feed one
    // that gets signed.
    auto controller = makeController(server.origin(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(controller->updater()->feedURL().toString(), server.url(QStringLiteral("/keylooms/updates/cast2.php")));

    controller->updater()->checkForUpdates(nullptr);
    // The request count rises before the answer has been dealt with, so the wait also covers the
    // end of the check. Otherwise the background check could start while the first was still
    // running.
    ASSERT_TRUE(
        waitUntil([&] { return server.requestCount() == 1 && !controller->updater()->isCheckingForUpdates(); }));
    controller->updater()->checkForUpdatesInBackground();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 2; }));

    const QString uuid = controller->updateUUID();
    // Five groups of 8, 4, 4, 4 and 12 upper-case hexadecimal digits; lower-case digits would
    // fail.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(uuid)
                    .hasMatch())
        << uuid.toStdString();
    // Collects the nonces of both requests. A repeated one would leave a single entry and fail the
    // size check at the end.
    QSet<QByteArray> nonces;
    for (const LoopbackHttpServer::Request &request : server.requests()) {
        // The protocol version follows the path directly, so this also shows that no query string
        // was added.
        EXPECT_TRUE(request.head.startsWith("GET /keylooms/updates/cast2.php HTTP/1.1\r\n"));
        expectHeaderLine(request, "accept-language: EN");
        expectHeaderLine(request, "x-app-name: Keylooms");
        expectHeaderLine(request, "x-app-version: 1.0");
        expectHeaderLine(request, "x-app-date: Nov 14 2026");
        expectHeaderLine(request, "korvane-uuid: " + uuid.toLatin1());
        // Both requests are expected to carry the same second, because the time comes from the
        // hand-set clock and not from the machine.
        expectHeaderLine(request, "x-app-timestamp: 2026-11-14T09:05:00Z");
        const QByteArray nonce = request.header("x-app-nonce");
        // The length is asserted before the loop, since an absent header would give an empty nonce
        // and the character check would then pass without looking at anything.
        ASSERT_EQ(nonce.size(), 16);
        for (const char c : nonce)
            EXPECT_TRUE(KVAdditions::NonceAlphabet.contains(QLatin1Char(c))) << c;
        nonces.insert(nonce);
        // The server's way: HMAC-SHA256 of GET, path, timestamp and nonce on four lines.
        const QByteArray text = "GET\n/keylooms/updates/cast2.php\n" + request.header("x-app-timestamp") + "\n" + nonce;
        // Recomputed from the timestamp and nonce as they arrived, so the headers and the
        // signature have to agree with each other. Qt takes the message first and the key second,
        // and toHex gives lower-case digits, 64 of them for SHA-256.
        const QByteArray expected
            = QMessageAuthenticationCode::hash(text, settings.requestSigningKey.toUtf8(), QCryptographicHash::Sha256)
                  .toHex();
        expectHeaderLine(request, "x-app-signature: " + expected);
        // Some User-Agent may be present, but not the "Keylooms/" form, which belongs to the news
        // feed request.
        EXPECT_FALSE(request.hasHeader("User-Agent") && request.header("User-Agent").startsWith("Keylooms/"));
    }
    EXPECT_EQ(nonces.size(), 2) << "each request has its own nonce";
}

// The server speaks plain http and its host is not under korvane.com, so neither condition for
// signing is met. The ordinary identifying headers must still be sent.
TEST_F(SoftwareUpdateControllerTest, FeedsOffTheMakersHostGoUnsignedAndTheNewsFeedCarriesItsUserAgent)
{
    LoopbackHttpServer server;
    server.serve("<rss version=\"2.0\"><channel/></rss>");
    alerts.setDefaultAnswer(Alert::FirstButtonReturn); // "You're up-to-date!", "No News"
    auto controller = makeController(server.origin(), QStringLiteral("korvane.com"));
    controller->updater()->checkForUpdates(nullptr);
    // The news check starts only after the feed request has arrived. That fixes the order, so
    // request 0 is the update feed and request 1 the news feed below.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }));
    controller->updater()->checkForNews();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 2; }));

    const LoopbackHttpServer::Request &feed = server.requests().at(0);
    expectHeaderLine(feed, "accept-language: EN");
    expectHeaderLine(feed, "x-app-name: Keylooms");
    expectHeaderLine(feed, "x-app-version: 1.0");
    expectHeaderLine(feed, "x-app-date: Nov 14 2026");
    expectHeaderLine(feed, "korvane-uuid: " + controller->updateUUID().toLatin1());
    for (const char *name : { "x-app-timestamp", "x-app-nonce", "x-app-signature" })
        EXPECT_FALSE(feed.hasHeader(name)) << name;

    const LoopbackHttpServer::Request &news = server.requests().at(1);
    EXPECT_TRUE(news.head.startsWith("GET /keylooms/updates/news2.xml HTTP/1.1\r\n"));
    expectHeaderLine(news, "accept-language: EN");
    expectHeaderLine(news, "x-app-name: Keylooms");
    expectHeaderLine(news, "x-app-version: 1.0");
    expectHeaderLine(news, "x-app-date: Nov 14 2026");
    expectHeaderLine(news, "User-Agent: Keylooms/1.0");
    // The news request leaves out the identifier as well as the three signing headers, while the
    // update feed above still carries the identifier.
    for (const char *name : { "korvane-uuid", "x-app-timestamp", "x-app-nonce", "x-app-signature" })
        EXPECT_FALSE(news.hasHeader(name)) << name;
}

// Calls a static function, so it needs neither the fixture nor a server.
TEST(SoftwareUpdateController, OnlyHttpsFeedsOnTheMakersDomainAreSigned)
{
    // The scheme must be https, and the host must equal the domain or end in a dot followed by it,
    // whatever the case. "updates.eu.korvane.com" passes, port and all; "evilkorvane.com" ends in
    // the same letters but lacks the dot. Where the domain's text stands only in a path or query,
    // the host is still evil.example and the answer is false.
    const struct
    {
        const char *url;
        // The trailing underscore is needed because "signed" is a C++ keyword.
        bool signed_;
    } cases[] = {
        { "https://www.korvane.com/keylooms/updates/cast2.php", true },
        { "https://korvane.com/cast.php", true },
        { "https://WWW.KORVANE.COM/cast.php", true },
        { "https://updates.eu.korvane.com:8443/cast.php", true },
        { "http://www.korvane.com/cast.php", false },
        { "https://evil.example/?.korvane.com", false },
        { "https://evil.example/x.korvane.com/cast.php", false },
        { "https://korvane.com.evil.example/cast.php", false },
        { "https://evilkorvane.com/cast.php", false },
        { "https://user@evil.example/.korvane.com", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(KLXSoftwareUpdateController::isSignedFeedURL(
                      QUrl(QString::fromLatin1(c.url)), QStringLiteral("korvane.com")),
            c.signed_)
            << c.url;
}

TEST_F(SoftwareUpdateControllerTest, TheOperatingSystemVersionClearsASkippedUpdateOnceWhenItChanges)
{
    // For major version 10 the minor number is part of the string; from 11 on only the major
    // number counts. A step from 14.1 to 14.2 therefore leaves the string at "14".
    EXPECT_EQ(KLXSoftwareUpdateController::operatingSystemVersionString(10, 15), QStringLiteral("10.15"));
    EXPECT_EQ(KLXSoftwareUpdateController::operatingSystemVersionString(14, 2), QStringLiteral("14"));
    EXPECT_EQ(KLXSoftwareUpdateController::operatingSystemVersionString(11, 0), QStringLiteral("11"));

    auto controller = makeController(QStringLiteral("https://www.korvane.com"), QStringLiteral("korvane.com"));
    VLUpdater &updater = *controller->updater();
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // Set before the first request, so that the test can tell whether that request clears it.
    defaults.setString(QStringLiteral("120"), VLUpdater::SkippedVersionKey);

    // No earlier version is stored yet. The call records "13" but has nothing to compare it with,
    // so the skipped update stays.
    version = { 13, 6 };
    controller->feedParametersForUpdater(updater);
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("VLMajorVersionString")), QStringLiteral("13"));
    EXPECT_EQ(updater.skippedVersion(), QStringLiteral("120")) << "the first request clears nothing";

    // The stored "13" now differs from "14", which clears the skipped version and stores the new
    // string.
    version = { 14, 1 };
    controller->feedParametersForUpdater(updater);
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("VLMajorVersionString")), QStringLiteral("14"));
    EXPECT_FALSE(updater.skippedVersion());

    // Skips another update and moves only the minor number. Both versions give "14", so nothing
    // counts as changed and the skip survives.
    defaults.setString(QStringLiteral("130"), VLUpdater::SkippedVersionKey);
    version = { 14, 2 };
    controller->feedParametersForUpdater(updater);
    EXPECT_EQ(updater.skippedVersion(), QStringLiteral("130"));
}

TEST_F(SoftwareUpdateControllerTest, TheNewsletterHeaderOfAFeedResponseSetsTheFlags)
{
    LoopbackHttpServer server;
    auto controller = makeController(server.origin(), QStringLiteral("korvane.com"));
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // Serves one feed answer with the given headers and runs a background check to its end. The
    // count is taken before the check starts, and the wait includes the end of the check, so the
    // flags are read only after the response was handled.
    const auto answer = [&](const QList<QPair<QByteArray, QByteArray>> &headers) {
        server.serve("<rss version=\"2.0\"><channel/></rss>", headers);
        const qsizetype before = server.requestCount();
        controller->updater()->checkForUpdatesInBackground();
        EXPECT_TRUE(waitUntil(
            [&] { return server.requestCount() > before && !controller->updater()->isCheckingForUpdates(); }));
    };
    answer({ { "Korvane-Newsletter", "YES" } });
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("newsletterSubscribed2")));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("newsletterSupressed2")));
    // The header name is in lower case here, so the lookup must ignore case. A false value clears
    // the subscription but not the second flag.
    answer({ { "korvane-newsletter", "0" } });
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("newsletterSubscribed2")));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("newsletterSupressed2"))) << "a NO leaves the suppression";
    // Turned on again by hand: the previous answer left it false, and a missing header wrongly
    // read as NO could not be seen otherwise.
    defaults.setBool(true, QStringLiteral("newsletterSubscribed2"));
    answer({});
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("newsletterSubscribed2"))) << "no header changes nothing";

    // The cases fit this reading: skip leading spaces, a sign and zeros, then look at the next
    // character. " +007" comes down to 7 and is true, "  t" is true for its letter, and "-0" has
    // nothing left and is false, as is the empty text.
    const struct
    {
        const char *text;
        bool value;
    } values[] = { { "YES", true }, { "true", true }, { " +007", true }, { "1", true }, { "no", false }, { "0", false },
        { "", false }, { "-0", false }, { "false", false }, { "  t", true } };
    for (const auto &v : values)
        EXPECT_EQ(KLXSoftwareUpdateController::boolValue(QString::fromLatin1(v.text)), v.value) << v.text;
}

TEST_F(SoftwareUpdateControllerTest, FailedChecksAreLoggedAndAlertedOnlyWhenTheUserAsked)
{
    LoopbackHttpServer server;
    // Every path gets status 500, so the update feed and the news feed both fail with the same
    // error.
    server.setHandler([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.status = 500;
        return response;
    });
    auto controller = makeController(server.origin(), QStringLiteral("korvane.com"));
    SystemLogCapture log;
    controller->updater()->checkForUpdatesInBackground();
    ASSERT_TRUE(waitUntil([&] { return !log.lines().isEmpty(); }));
    EXPECT_EQ(log.lines(),
        QStringList { QStringLiteral("Keylooms: Update check failed (userInitiated=0): Error Domain=Velmira Code=1006 "
                                     "\"The server answered with an error.\" "
                                     "UserInfo={NSLocalizedRecoverySuggestion=HTTP status 500.}") });
    // The condition is never met, so this lets the full 50 ms pass and gives a late alert time to
    // appear. The result is ignored because running out of time is expected.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(alerts.presented().empty());

    log.clear();
    // The answer is queued before the check, so it is ready when the alert comes up.
    alerts.answerNext(Alert::FirstButtonReturn);
    controller->checkForUpdates(nullptr);
    ASSERT_TRUE(waitUntil([&] { return !alerts.presented().empty(); }));
    // The expected prefix is 49 characters long; the error text after it was already compared in
    // full above. If nothing was logged, value(0) gives an empty string and the comparison fails
    // without reading past the list.
    EXPECT_EQ(log.lines().value(0).left(49), QStringLiteral("Keylooms: Update check failed (userInitiated=1): "));
    EXPECT_EQ(alerts.last().messageText, QStringLiteral("Update Check Failed"));
    // The update alert joins the description and the recovery suggestion with a blank line. The
    // news alert further down shows the description alone.
    EXPECT_EQ(alerts.last().informativeText, QStringLiteral("The server answered with an error.\n\nHTTP status 500."));
    EXPECT_EQ(alerts.last().buttons, QStringList { QStringLiteral("OK") });
    EXPECT_EQ(alerts.last().style, Alert::Style::Warning);
    EXPECT_FALSE(alerts.last().sheet);

    log.clear();
    alerts.answerNext(Alert::FirstButtonReturn);
    controller->checkForNews();
    // The presenter keeps the earlier alert, so a count of two means the news alert has arrived
    // and is the one last() returns.
    ASSERT_TRUE(waitUntil([&] { return alerts.presented().size() == 2; }));
    EXPECT_EQ(log.lines(),
        QStringList { QStringLiteral("Keylooms: News check failed (userInitiated=1): Error Domain=Velmira Code=1006 "
                                     "\"The server answered with an error.\" "
                                     "UserInfo={NSLocalizedRecoverySuggestion=HTTP status 500.}") });
    EXPECT_EQ(alerts.last().messageText, QStringLiteral("News Check Failed"));
    EXPECT_EQ(alerts.last().informativeText, QStringLiteral("The server answered with an error."));
}

TEST_F(SoftwareUpdateControllerTest, MenuItemsWaitForTheUpdaterAndTheIdentifierIsKept)
{
    // Built directly, because makeController already loads the updater and this test needs the
    // state before that.
    KLXSoftwareUpdateController controller(&scheduler, settings, [] { return QStringLiteral("Keylooms"); });
    EXPECT_FALSE(controller.validateMenuItem(QStringLiteral("checkForUpdates:")));
    EXPECT_FALSE(controller.validateMenuItem(QStringLiteral("checkForNews:")));
    // An action unrelated to the updater is enabled even while there is none.
    EXPECT_TRUE(controller.validateMenuItem(QStringLiteral("showHelpWindow:")));
    controller.loadUpdater();
    VLUpdater *first = controller.updater();
    controller.loadUpdater();
    EXPECT_EQ(controller.updater(), first) << "made once";
    EXPECT_TRUE(controller.validateMenuItem(QStringLiteral("checkForUpdates:")));
    EXPECT_TRUE(controller.validateMenuItem(QStringLiteral("checkForNews:")));
    // The settings are unchanged here, so each address is the configured site plus a fixed path.
    EXPECT_EQ(first->feedURL(), QUrl(settings.makerSite + QStringLiteral("/keylooms/updates/cast2.php")));
    EXPECT_EQ(
        first->versionHistoryURL(), QUrl(settings.makerSite + QStringLiteral("/keylooms/releases/archives2.html")));
    EXPECT_EQ(first->newsFeedURL(), QUrl(settings.makerSite + QStringLiteral("/keylooms/updates/news2.xml")));
    EXPECT_EQ(first->publicEDKey(), settings.updatePublicKey);
    EXPECT_TRUE(first->disableInPlaceDowngrades());
    EXPECT_TRUE(first->releaseNotesHelper());
    EXPECT_TRUE(first->isStarted());

    const QString uuid = controller.updateUUID();
    // 32 digits and four hyphens. The second call must return the same text, and the defaults must
    // hold it, so that the identifier stays the same from one call to the next.
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_EQ(controller.updateUUID(), uuid);
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("VLUpdateUUID")), uuid);

    const KLXRfc3339DateFormatter formatter = KLXSoftwareUpdateController::createRfc3339DateFormatter();
    // 10:05 at one hour (3600 s) east of UTC is 09:05 in UTC. The 999 ms are cut off; rounding
    // would have given 09:05:01.
    EXPECT_EQ(formatter.stringFromDate(QDateTime(QDate(2026, 11, 14), QTime(10, 5, 0, 999), QTimeZone(3600))),
        QStringLiteral("2026-11-14T09:05:00Z"));
}
