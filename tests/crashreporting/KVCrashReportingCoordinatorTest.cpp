/*
 * Checks two jobs of the coordinator: switching the crash client on and off by the connection
 * string in the bundle, and borrowing the support object for a crash message. Presenting changes
 * that object's metadata and delegate, and a send or an ordinary opening puts them back. A send
 * with a running client and a valid event id also leaves a feedback file in the client's outbox.
 * Presenting stamps a date in the standard defaults that limits it to one window a day, so tests
 * that present twice move the clock or remove the stamp. The last tests run this program again as
 * a crashing child.
 */
#include "CrashReportingTestSupport.h"

#include "crashreporting/KVCrashReportingConsent.h"
#include "crashreporting/KVCrashReportingCoordinator.h"
#include "frameworks/tellwick/TellwickIO.h"
#include "frameworks/tellwick/TellwickIODelegate.h"
#include "frameworks/tellwick/TellwickIOMessage.h"
#include "platform/log/SystemLog.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QProcess>
#include <QUuid>

#include <chrono>
#include <csignal>

using namespace std::chrono_literals;

namespace {
// Has the form of a UUID, which the coordinator requires before it sends feedback for an event.
const QString EventId = QStringLiteral("5f0c3a52-9d1e-4b7a-8c2f-0d6e1a2b3c4d");
// Compared with the complete captured log, so an extra line or a second copy of this one fails the
// test.
const QString MissingDSNLine = QStringLiteral("KVCrashReporting: no KVReporterDSN in Info.plist; crash reporting stays off");

// The support object's own delegate, which the crash window borrows and gives back.
class EarlierDelegate : public QObject, public TellwickIODelegate
{
};

// Gives each test a visible main window and a support object of its own, set to known values, so
// that both the borrowing and the giving back can be seen.
class KVCrashReportingCoordinatorTest : public CrashReportingTest
{
protected:
    void SetUp() override
    {
        CrashReportingTest::SetUp();
        window.setWindowTitle(QStringLiteral("Keylooms"));
        // Has to be visible: without a window to appear on, the coordinator refuses to present.
        window.show();
        tellwick.setOutboxPath(home->filePath(QStringLiteral("TellwickOutbox")));
        tellwick.setCustomWindowTitle(std::nullopt);
        tellwick.setUseUserSubject(false);
        // Version stands for metadata that must survive a crash message. The stale CrashReport
        // entry must be overwritten while the message is open and be gone afterwards, not
        // restored.
        tellwick.setMetaData(QMap<QString, QString> { { QStringLiteral("Version"), QStringLiteral("1.0") },
            { QStringLiteral("CrashReport"), QStringLiteral("stale") } });
        tellwick.setDelegate(&earlier);
    }

    void TearDown() override
    {
        // Closed before the base fixture is taken down, so that no support window stays open while
        // the surroundings it was made in go away.
        if (tellwick.window())
            tellwick.window()->close();
        CrashReportingTest::TearDown();
    }

    // Looks at the files the client leaves in its outbox on disk, so feedback can be checked
    // without any network.
    QStringList feedbackFiles() const
    {
        return QDir(CrashClient::reportsFolder() + QStringLiteral("/Outbox"))
            .entryList({ QStringLiteral("feedback-*.json") }, QDir::Files);
    }

    QMainWindow window;
    TellwickIO tellwick;
    EarlierDelegate earlier;
};

TEST_F(KVCrashReportingCoordinatorTest, WithoutAUsableConnectionStringTheClientStaysOffAndItIsLoggedOnce)
{
    // A missing value, an empty string and a number are all unusable. Each pass has a new
    // coordinator and a new capture, and each logs the line, so the once in the test's name counts
    // per coordinator and not per process.
    for (const PropertyList &dsn : { PropertyList(), PropertyList(QString()), PropertyList::integer(7) }) {
        writeBundle({ { QStringLiteral("KVReporterDSN"), dsn } });
        SystemLogCapture log;
        KVCrashReportingCoordinator coordinator;
        coordinator.start();
        coordinator.start();
        EXPECT_FALSE(coordinator.isRunning());
        EXPECT_FALSE(CrashClient::isEnabled());
        EXPECT_EQ(log.lines(), QStringList { MissingDSNLine });
    }
}

TEST_F(KVCrashReportingCoordinatorTest, StartsAndStopsTheClientOnceEach)
{
    KVCrashReportingCoordinator coordinator;
    coordinator.start();
    coordinator.start();
    EXPECT_TRUE(coordinator.isRunning());
    EXPECT_TRUE(CrashClient::isEnabled());
    coordinator.stop();
    // Starts and stops are not counted: after two of each, a single start() turns the client on
    // again.
    coordinator.stop();
    EXPECT_FALSE(CrashClient::isEnabled());
    coordinator.start();
    EXPECT_TRUE(CrashClient::isEnabled());

    // A connection string the client refuses leaves the coordinator stopped.
    coordinator.stop();
    // The string is read from the bundle at start(), so the replaced bundle counts for the next
    // start.
    writeBundle({ { QStringLiteral("KVReporterDSN"), PropertyList(QStringLiteral("not a url")) } });
    coordinator.start();
    EXPECT_FALSE(coordinator.isRunning());
}

TEST_F(KVCrashReportingCoordinatorTest, TheFeedbackWindowIsPreparedForTheCrashAndPutBackWhenOpenedOrdinarily)
{
    KVCrashReportingCoordinator coordinator;
    // With nullptr the coordinator falls back to the application's main window. It was never
    // started, which shows that presenting does not need a running client.
    ASSERT_TRUE(coordinator.presentFeedbackForEventIdWindowTellwick(EventId, nullptr, tellwick));
    ASSERT_TRUE(tellwick.window());
    EXPECT_EQ(tellwick.window()->windowTitle(), QStringLiteral("Crash Report"));
    EXPECT_EQ(tellwick.body(), QStringLiteral("Keylooms crashed when I tried the following:\n"));
    EXPECT_EQ(tellwick.metaData(),
        (QMap<QString, QString> { { QStringLiteral("Version"), QStringLiteral("1.0") },
            { QStringLiteral("reporterEventId"), EventId }, { QStringLiteral("CrashReport"), IssuesURL + EventId } }));
    // The open window carries the crash title although the support object's own title setting is
    // empty, so later windows do not inherit it.
    EXPECT_EQ(tellwick.customWindowTitle(), std::nullopt);
    EXPECT_FALSE(tellwick.useUserSubject());
    // The coordinator stays the delegate while the message is open, because that is how it learns
    // of the send.
    EXPECT_EQ(tellwick.delegateObject(), &coordinator);
    EXPECT_EQ(UserDefaults::standardUserDefaults().dateForKey(KVCrashReportingCoordinator::LastInteractiveCrashReportKey),
        now());

    // The user opens the support window from the menu: the crash's traces are gone first.
    tellwick.window()->close();
    // An ordinary opening makes the object its old self again before the window shows. The
    // metadata is back to Version alone, with neither the event id nor the stale report entry.
    tellwick.presentWindow(&window);
    EXPECT_EQ(tellwick.metaData(), (QMap<QString, QString> { { QStringLiteral("Version"), QStringLiteral("1.0") } }));
    EXPECT_EQ(tellwick.delegateObject(), &earlier);
}

TEST_F(KVCrashReportingCoordinatorTest, ASentCrashMessageBecomesFeedbackTiedToTheEvent)
{
    KVCrashReportingCoordinator coordinator;
    // The client must be running by the time of the send, or no feedback is written.
    coordinator.start();
    ASSERT_TRUE(coordinator.presentFeedbackForEventIdWindowTellwick(EventId, &window, tellwick));
    ASSERT_TRUE(tellwick.sendMessage(QStringLiteral("Crash Report"), QStringLiteral("It crashed when I saved."),
        QStringLiteral("Ada"), QStringLiteral("ada@example.com")));
    // The send gives the delegate back and removes the event id from the support object, so a
    // later ordinary message is not tied to this crash.
    EXPECT_EQ(tellwick.delegateObject(), &earlier);
    EXPECT_FALSE(tellwick.metaData()->contains(QStringLiteral("reporterEventId")));

    const QStringList files = feedbackFiles();
    ASSERT_EQ(files.size(), 1);
    QFile file(CrashClient::reportsFolder() + QStringLiteral("/Outbox/") + files.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray json = file.readAll();
    EXPECT_TRUE(json.contains(EventId.toUtf8())) << json.constData();
    EXPECT_TRUE(json.contains("It crashed when I saved.")) << json.constData();
}

TEST_F(KVCrashReportingCoordinatorTest, NoFeedbackForAMessageWithoutAnEventOrAStoppedClient)
{
    KVCrashReportingCoordinator coordinator;
    // The identifier is not examined when the window is presented; a bad one shows up at the send,
    // where it costs the feedback but not the user's message.
    ASSERT_TRUE(coordinator.presentFeedbackForEventIdWindowTellwick(QStringLiteral("not-a-uuid"), &window, tellwick));
    coordinator.start();
    SystemLogCapture log;
    ASSERT_TRUE(tellwick.sendMessage(QStringLiteral("s"), QStringLiteral("b"), QString(), QString()));
    EXPECT_TRUE(feedbackFiles().isEmpty());
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("KVCrashReporting: reporterEventId \"not-a-uuid\" is no event identifier; no feedback sent")));
    EXPECT_EQ(tellwick.delegateObject(), &earlier);

    coordinator.stop();
    // The window presented above stamped the current time, and the clock has not moved, so the
    // daily limit would refuse the next one.
    UserDefaults::standardUserDefaults().removeObjectForKey(KVCrashReportingCoordinator::LastInteractiveCrashReportKey);
    ASSERT_TRUE(coordinator.presentFeedbackForEventIdWindowTellwick(EventId, &window, tellwick));
    // With the client stopped, the message itself still goes out and the delegate is still given
    // back; the feedback alone is left out.
    ASSERT_TRUE(tellwick.sendMessage(QStringLiteral("s"), QStringLiteral("b"), QString(), QString()));
    EXPECT_TRUE(feedbackFiles().isEmpty());
    EXPECT_EQ(tellwick.delegateObject(), &earlier);
}

TEST_F(KVCrashReportingCoordinatorTest, OneFeedbackWindowADayAndOnlyWithAWindow)
{
    struct Case
    {
        const char *name;
        std::optional<PropertyList> last;
        bool offered;
    };
    // The limit is a distance of a day in either direction: a stamp 23 hours ahead refuses as one
    // an hour old does, while 25 hours is enough. A value that is no date does not limit anything.
    const std::vector<Case> cases = {
        { "never", std::nullopt, true },
        { "an hour ago", PropertyList::date(now().addSecs(-3600)), false },
        { "23 hours ahead", PropertyList::date(now().addSecs(23 * 3600)), false },
        { "25 hours ago", PropertyList::date(now().addSecs(-25 * 3600)), true },
        { "no date", PropertyList(QStringLiteral("yesterday")), true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults &defaults = UserDefaults::standardUserDefaults();
        defaults.setObject(c.last.value_or(PropertyList()), KVCrashReportingCoordinator::LastInteractiveCrashReportKey);
        KVCrashReportingCoordinator coordinator;
        EXPECT_EQ(coordinator.presentFeedbackForEventIdWindowTellwick(EventId, &window, tellwick), c.offered);
        const PropertyList stored = defaults.objectForKey(KVCrashReportingCoordinator::LastInteractiveCrashReportKey);
        // An offer replaces the stamp with the current time, even one that was no date; a refusal
        // leaves it as it was. The optional is read only for refused cases, and both of those hold
        // a value.
        EXPECT_EQ(stored, c.offered ? PropertyList::date(now()) : *c.last);
        // Without this the next case would begin with the coordinator of this pass still in place
        // as the delegate.
        tellwick.presentWindow(&window); // restores
    }

    // No window at all: refused, nothing touched.
    window.hide();
    // With the stamp gone, the daily limit cannot be the reason for the refusal; what is left is
    // the missing window.
    UserDefaults::standardUserDefaults().removeObjectForKey(KVCrashReportingCoordinator::LastInteractiveCrashReportKey);
    KVCrashReportingCoordinator coordinator;
    EXPECT_FALSE(coordinator.presentFeedbackForEventIdWindowTellwick(EventId, nullptr, tellwick));
    EXPECT_EQ(tellwick.delegateObject(), &earlier);
    EXPECT_TRUE(UserDefaults::standardUserDefaults()
                    .objectForKey(KVCrashReportingCoordinator::LastInteractiveCrashReportKey)
                    .isNull());
}

TEST_F(KVCrashReportingCoordinatorTest, TwoCrashWindowsWithoutASendGiveBackTheFirstDelegate)
{
    KVCrashReportingCoordinator coordinator;
    ASSERT_TRUE(coordinator.presentFeedbackForEventIdWindowTellwick(EventId, &window, tellwick));
    // Two days on, the daily limit allows a second window while the first one's changes are still
    // in place.
    scheduler.manualClock().setNow(now().addDays(2));
    // The coordinator is already the delegate here. If it remembered the current delegate again,
    // it would later give back itself instead of the earlier one.
    ASSERT_TRUE(coordinator.presentFeedbackForEventIdWindowTellwick(EventId, &window, tellwick));
    ASSERT_TRUE(tellwick.sendMessage(QStringLiteral("s"), QStringLiteral("b"), QString(), QString()));
    EXPECT_EQ(tellwick.delegateObject(), &earlier);
}

TEST_F(KVCrashReportingCoordinatorTest, TheApplicationNameComesFromTheInfoPlistLocalizedFirst)
{
    writeBundle({ { QStringLiteral("CFBundleDisplayName"), PropertyList(QStringLiteral("Plain Display")) },
        { QStringLiteral("CFBundleName"), PropertyList(QStringLiteral("Plain Name")) } });
    EXPECT_EQ(KVCrashReportingCoordinator::applicationName(), QStringLiteral("Plain Display"));

    bundleGuard.reset();
    // The localized display name is empty and is passed over. The localized CFBundleName then wins
    // over the plain CFBundleDisplayName, so both localized names come before the plain ones.
    ASSERT_TRUE(home->writeFile(QStringLiteral("Bundles/Keylooms.app/Contents/Resources/en.lproj/InfoPlist.strings"),
        "\"CFBundleDisplayName\" = \"\";\n\"CFBundleName\" = \"Localized Name\";\n"));
    // A new Bundle is made after the strings file is on disk, so it cannot have looked at the
    // folder without it.
    bundleGuard.emplace(std::make_shared<Bundle>(home->filePath(QStringLiteral("Bundles/Keylooms.app"))));
    EXPECT_EQ(KVCrashReportingCoordinator::applicationName(), QStringLiteral("Localized Name"));
}

namespace {
// Runs this test program again as the child below, which starts the client and crashes,
// and checks that it did crash; the next start of the client then finds that run.
void runCrashingChild()
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child gets the parent's environment plus this variable, without which its test skips
    // itself and the program ends normally.
    environment.insert(QStringLiteral("KL_CRASH_REPORTING_CHILD"), QStringLiteral("crash"));
    child.setProcessEnvironment(environment);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    // The filter limits the child to the crashing test. Running everything would bring it back to
    // the tests that start children.
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=CrashReportingChild.*") });
    ASSERT_TRUE(child.waitForFinished(30000));
    // A child that skipped or failed its test would end with a normal exit, so this shows that it
    // was ended by the signal. The ASSERT macros return only from this function, so callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
}
} // namespace

// The child side of the crash round trip: starts the client and crashes.
TEST(CrashReportingChild, CrashesWhenAskedByTheParent)
{
    if (qEnvironmentVariable("KL_CRASH_REPORTING_CHILD") != QLatin1String("crash"))
        GTEST_SKIP() << "only run as a child of the crash round trip";
    ASSERT_TRUE(CrashClient::start([](CrashClientOptions &options) {
        // Names under .invalid are reserved and never resolve, so the child's report cannot reach
        // a server.
        options.dsn = QStringLiteral("https://public@crash.invalid/1");
        options.environment = QStringLiteral("production");
    }));
    std::raise(SIGSEGV);
}

// A run that crashed is followed by a start that offers the crash feedback window, once,
// and after a modal window has closed; the support object is put back after the send.
TEST_F(KVCrashReportingCoordinatorTest, TheStartAfterACrashOffersTheFeedbackWindow)
{
    ASSERT_NO_FATAL_FAILURE(runCrashingChild());

    // With a Yes already stored, activate() starts the client at once and no consent ticks are
    // scheduled, so the pending count below shows the feedback retries alone.
    UserDefaults::standardUserDefaults().setBool(true, KVCrashReportingConsent::sendCrashReportsKey());
    KVCrashReportingConsent consent(UserDefaults::standardUserDefaults(), &scheduler);
    // Set before activate(), since the crash may be reported as soon as the client starts.
    consent.setTellwickProvider([this] { return &tellwick; });
    alerts.setPresenting(true); // a modal alert is up when the crash is reported
    consent.activate();
    ASSERT_TRUE(consent.coordinator().isRunning());

    // The first attempt finds the modal alert; so does the retry two seconds later.
    ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() > 0; }));
    // Reaches the first retry, which still finds the alert. The one two seconds later finds none
    // and opens the window.
    scheduler.advance(2s);
    EXPECT_FALSE(tellwick.window());
    alerts.setPresenting(false);
    scheduler.advance(2s);
    ASSERT_TRUE(tellwick.window());
    EXPECT_EQ(tellwick.window()->windowTitle(), QStringLiteral("Crash Report"));
    EXPECT_EQ(tellwick.body(), QStringLiteral("Keylooms crashed when I tried the following:\n"));
    // This id comes from the crashed run itself, so the test can check only its form and that the
    // report link ends in the same id.
    const QString eventId = tellwick.metaData()->value(QStringLiteral("reporterEventId"));
    EXPECT_FALSE(QUuid::fromString(eventId).isNull());
    EXPECT_EQ(tellwick.metaData()->value(QStringLiteral("CrashReport")), IssuesURL + eventId);
    // Once the window is up, no further retry stays scheduled.
    EXPECT_EQ(scheduler.pendingCount(), 0);

    ASSERT_TRUE(tellwick.sendMessage(QStringLiteral("Crash Report"), QStringLiteral("It crashed."), QString(), QString()));
    EXPECT_EQ(tellwick.delegateObject(), &earlier);
    EXPECT_EQ(tellwick.metaData(), (QMap<QString, QString> { { QStringLiteral("Version"), QStringLiteral("1.0") } }));
    ASSERT_EQ(feedbackFiles().size(), 1);
}

// A modal window that stays up for longer than the retries: no feedback window.
TEST_F(KVCrashReportingCoordinatorTest, AModalWindowThatStaysUpOutlastsTheRetries)
{
    ASSERT_NO_FATAL_FAILURE(runCrashingChild());

    UserDefaults::standardUserDefaults().setBool(true, KVCrashReportingConsent::sendCrashReportsKey());
    KVCrashReportingConsent consent(UserDefaults::standardUserDefaults(), &scheduler);
    consent.setTellwickProvider([this] { return &tellwick; });
    alerts.setPresenting(true);
    consent.activate();
    // The report of the crash does not come from the manual scheduler, so the test waits in real
    // time until the first attempt has failed and a retry is pending.
    ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() > 0; }));
    // One attempt at the report and retries at 2, 4, 6, 8 and 10 s make the six.
    scheduler.advance(10s);
    EXPECT_EQ(scheduler.pendingCount(), 0) << "six attempts within ten seconds, then none";
    alerts.setPresenting(false);
    // The way is free now, but the attempts are used up, and another ten seconds bring no window.
    scheduler.advance(10s);
    EXPECT_FALSE(tellwick.window());
}

} // namespace
