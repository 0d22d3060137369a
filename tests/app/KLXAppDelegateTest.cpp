/*
 * Drives a KLXAppDelegate through its launch on a manual clock and checks what each stage leaves
 * behind: the day count and dates in the defaults, the menu bar, the windows and the crash report
 * consent. The clock, permissions and move offer belong to the fixture, so a test changes them as
 * plain values and asks the delegate again. The order is applicationWillFinishLaunching(),
 * applicationDidFinishLaunching(), then a turn of the scheduler. Several tests stop between two
 * stages, because some answers differ there.
 */
#include "app/KLXAppDelegate.h"
#include "app/KLXMainWindowController.h"
#include "app/windows/KLXHelpWindowController.h"
#include "app/windows/KLXPreferencesWindowController.h"
#include "app/windows/KLXWelcomeViewController.h"
#include "app/windows/KLXWelcomeWindowController.h"
#include "app/windows/KVAboutWindowController.h"

#include "AppTestSupport.h"
#include "ManualScheduler.h"
#include "Screenshot.h"
#include "ScriptedAlertPresenter.h"
#include "crashreporting/KVCrashReportingConsent.h"
#include "platform/log/SystemLog.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/prefs/UserDefaults.h"
#include "shared/KLXShellNotifications.h"
#include "support/TemporaryHome.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {

// Launch dates are compared for equality, which works because the clock stands still at this
// moment until a test moves it.
const QDateTime Noon(QDate(2026, 3, 10), QTime(12, 0), Qt::LocalTime);

class KLXAppDelegateTest : public ShellTest
{
protected:
    KLXAppDelegateTest()
        : ShellTest(Noon)
    { }

    // Runs the three launch stages as main() does.
    void launch(KLXAppDelegate &delegate)
    {
        delegate.applicationWillFinishLaunching();
        delegate.applicationDidFinishLaunching();
        // The second stage only queues the third on the scheduler. Without this turn
        // canImportPendingShortcutBackup() would still answer false.
        scheduler.runDue();
    }
};

TEST_F(KLXAppDelegateTest, FirstLaunchCountsOneDayAndStoresTheLaunchDate)
{
    // Planted so that the test can see the first stage remove it: the key must read as null
    // afterwards.
    defaults().setBool(true, QStringLiteral("VLSendProfileInfo"));
    KLXAppDelegate delegate(&scheduler);
    delegate.applicationWillFinishLaunching();

    // The defaults held no earlier date, so the previous one is invalid, while the new date is
    // already stored for the next launch.
    EXPECT_FALSE(delegate.previousDateUsed().isValid());
    EXPECT_EQ(delegate.launchDate(), Noon);
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("KVDaysUsed")), 1);
    EXPECT_EQ(defaults().dateForKey(QStringLiteral("KVDateLastUsed")), Noon);
    EXPECT_TRUE(defaults().objectForKey(QStringLiteral("VLSendProfileInfo")).isNull());
    // The offer to move the application belongs to the first stage; the later stages have not run
    // here.
    EXPECT_EQ(move.offers, 1);
}

TEST_F(KLXAppDelegateTest, DaysUsedGrowsOncePerCalendarDay)
{
    struct Case
    {
        const char *name;
        PropertyList stored;
        QDateTime launch;
        qint64 expectedDays;
        QDateTime expectedStored;
    };
    const QDateTime morning(QDate(2026, 3, 10), QTime(8, 0), Qt::LocalTime);
    const QDateTime weekBefore = morning.addDays(-7);
    // Each case starts from a count of 4. A date of 08:00 on the same day leaves 4 and keeps
    // 08:00, not Noon. A date a week back gives 5, not 11, since a launch adds one day however
    // long the gap. A string in place of a date counts as an earlier day: 5, and it is overwritten
    // with Noon.
    const Case cases[] = {
        { "same day later", PropertyList::date(morning), Noon, 4, morning },
        { "days later", PropertyList::date(weekBefore), Noon, 5, Noon },
        { "not a date", PropertyList(QStringLiteral("yesterday")), Noon, 5, Noon },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys are written again in each round because the launch of the round before may
        // have changed them.
        defaults().setInteger(4, QStringLiteral("KVDaysUsed"));
        defaults().setObject(c.stored, QStringLiteral("KVDateLastUsed"));
        scheduler.manualClock().setNow(c.launch);
        KLXAppDelegate delegate(&scheduler);
        delegate.applicationWillFinishLaunching();
        EXPECT_EQ(defaults().integerForKey(QStringLiteral("KVDaysUsed")), c.expectedDays);
        EXPECT_EQ(defaults().dateForKey(QStringLiteral("KVDateLastUsed")), c.expectedStored);
        // asDate() yields nothing for the string case, so the delegate must report an invalid date
        // there and the stored one otherwise.
        EXPECT_EQ(delegate.previousDateUsed(), c.stored.asDate().value_or(QDateTime()));
    }
}

TEST_F(KLXAppDelegateTest, FileMenuStartsWithExportImportAndASeparator)
{
    KLXAppDelegate delegate(&scheduler);
    delegate.applicationWillFinishLaunching();
    const QList<QAction *> top = delegate.mainMenu()->actions();
    // The size checks are assertions because at() needs a valid index; a shorter menu must end the
    // test here.
    ASSERT_GE(top.size(), 2);
    EXPECT_EQ(top.at(0)->text(), QStringLiteral("Keylooms"));
    QMenu *file = top.at(1)->menu();
    ASSERT_NE(file, nullptr);
    const QList<QAction *> items = file->actions();
    ASSERT_GE(items.size(), 4);
    EXPECT_EQ(items.at(0)->text(), QStringLiteral("Export Shortcuts…"));
    EXPECT_EQ(ResponderChain::actionOf(items.at(0)), QStringLiteral("exportAll:"));
    EXPECT_TRUE(items.at(0)->shortcut().isEmpty());
    EXPECT_EQ(items.at(1)->text(), QStringLiteral("Import Shortcuts…"));
    EXPECT_EQ(ResponderChain::actionOf(items.at(1)), QStringLiteral("import:"));
    EXPECT_TRUE(items.at(2)->isSeparator());
    EXPECT_EQ(ResponderChain::actionOf(items.at(3)), QStringLiteral("exportSelected:"));
    // Nobody handles the editor's actions yet, so they are disabled, not misrouted.
    EXPECT_FALSE(ResponderChain::validate(QStringLiteral("exportAll:")));
    // The counterpart to the check above: this action has a handler as soon as the first stage is
    // over, so it validates.
    EXPECT_TRUE(ResponderChain::validate(QStringLiteral("showPreferencesWindow:")));
}

TEST_F(KLXAppDelegateTest, MainWindowIsShownAndStageThreeRunsOnALaterTurn)
{
    KLXAppDelegate delegate(&scheduler);
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    // Stops before the scheduler turn on purpose. The window must be up after the second stage,
    // while pending backups stay blocked until the third has run.
    ASSERT_NE(delegate.mainWindowController(), nullptr);
    EXPECT_TRUE(delegate.mainWindowController()->isVisible());
    EXPECT_EQ(delegate.mainWindowController()->menuBar(), delegate.mainMenu());
    EXPECT_FALSE(delegate.canImportPendingShortcutBackup());
    scheduler.runDue();
    EXPECT_TRUE(delegate.canImportPendingShortcutBackup());
    // The fixture's starting permissions call for no welcome window; the next test sets another
    // pair before launching to get one.
    EXPECT_EQ(delegate.welcomeWindowController(), nullptr);
}

TEST_F(KLXAppDelegateTest, WelcomeWindowShowsForAMissingPermissionWithTitlesByStatus)
{
    // The first value drives fdaButton() and the second accessibilityButton(). A 2 reads as
    // granted, with the button disabled, and a 0 leaves the button open for a click. The pair is
    // set before launch() because the launch decides whether the window is shown.
    permissions.set(2, 0);
    KLXAppDelegate delegate(&scheduler);
    launch(delegate);
    KLXWelcomeWindowController *welcome = delegate.welcomeWindowController();
    ASSERT_NE(welcome, nullptr);
    EXPECT_TRUE(welcome->isVisible());
    KLXWelcomeViewController *view = welcome->welcomeViewController();
    EXPECT_EQ(view->fdaButton()->text(), QStringLiteral("Permission Granted"));
    EXPECT_FALSE(view->fdaButton()->isEnabled());
    EXPECT_EQ(view->accessibilityButton()->text(), QStringLiteral("Grant Permission"));
    EXPECT_TRUE(view->accessibilityButton()->isEnabled());

    // The gate stays shut while the welcome window is up, even once both are granted.
    permissions.set(2, 2);
    EXPECT_FALSE(delegate.canPromptForCrashReportConsent());
    // The permissions are already 2 and 2 here, so closing the window is the one change that opens
    // the gate.
    welcome->close();
    EXPECT_TRUE(delegate.canPromptForCrashReportConsent());
}

TEST_F(KLXAppDelegateTest, PromptGateFollowsPermissionsAndMoves)
{
    KLXAppDelegate delegate(&scheduler);
    launch(delegate);
    EXPECT_TRUE(delegate.canPromptForCrashReportConsent());
    // In each pair at least one value is not 2. The first two pairs show that either side alone
    // shuts the gate, and (2, 3) shows that a higher number does not count as granted.
    for (const auto &[fda, ax] : { std::pair { 1, 2 }, std::pair { 2, 1 }, std::pair { 0, 0 }, std::pair { 2, 3 } }) {
        permissions.set(fda, ax);
        EXPECT_FALSE(delegate.canPromptForCrashReportConsent()) << fda << " " << ax;
    }
    // The permissions are put back first, so that the running move is the sole reason for the shut
    // gate below.
    permissions.set(2, 2);
    move.moving = true;
    EXPECT_FALSE(delegate.canPromptForCrashReportConsent());
    // The same flag also keeps the application alive when its last window closes during a move.
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    move.moving = false;
    EXPECT_TRUE(delegate.applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(KLXAppDelegateTest, LaunchMakesTheCrashReportConsentWithTheShellsGateAndSupportObject)
{
    KLXAppDelegate delegate(&scheduler);
    launch(delegate);
    KVCrashReportingConsent *consent = delegate.crashReportingConsent();
    ASSERT_NE(consent, nullptr);
    // Compares addresses, not contents: the consent must work on the very defaults object that the
    // test writes to below.
    EXPECT_EQ(&consent->userDefaults(), &defaults());
    EXPECT_EQ(defaults().dateForKey(KVCrashReportingConsent::firstLaunchDateKey()), Noon);
    EXPECT_TRUE(consent->isChecking());
    ASSERT_TRUE(consent->promptGate());
    EXPECT_TRUE(consent->promptGate()());
    // The stored gate has to ask for the permissions on each call. A value remembered from launch
    // would still be true here.
    permissions.set(2, 0);
    EXPECT_FALSE(consent->promptGate()());
    ASSERT_TRUE(consent->tellwickProvider());
    EXPECT_EQ(consent->tellwickProvider()(), delegate.sharedTellwick());

    // The application's Info.plist names no crash service: a Yes leaves the client off.
    SystemLogCapture log;
    // Writing the answer into the defaults is enough: the consent reacts to the change and stops
    // checking without being called.
    defaults().setBool(true, KVCrashReportingConsent::sendCrashReportsKey());
    EXPECT_FALSE(consent->isChecking());
    EXPECT_FALSE(consent->coordinator().isRunning());
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("KVCrashReporting: no KVReporterDSN in Info.plist; crash reporting stays off")));
}

TEST_F(KLXAppDelegateTest, WindowControllersAreMadeOnceAndKept)
{
    // The licence agreement has been seen, so launching opens no About window.
    defaults().setInteger(20261102, QStringLiteral("licenseAgreementVersion"));
    KLXAppDelegate delegate(&scheduler);
    launch(delegate);
    delegate.showPreferencesWindow(nullptr);
    KLXPreferencesWindowController *preferences = delegate.preferencesWindowController();
    ASSERT_NE(preferences, nullptr);
    delegate.showPreferencesWindow(nullptr);
    EXPECT_EQ(delegate.preferencesWindowController(), preferences);

    // Asking for the controller makes it but does not load its window; showAboutWindow() does
    // that. Had the launch opened the About window, isWindowLoaded() would already be true, hence
    // the stored licence version above.
    KVAboutWindowController *about = delegate.aboutWindowController();
    EXPECT_EQ(delegate.aboutWindowController(), about);
    EXPECT_EQ(about->delegate(), &delegate);
    EXPECT_EQ(about->appName(), QStringLiteral("Keylooms"));
    EXPECT_FALSE(about->isWindowLoaded());
    delegate.showAboutWindow(nullptr);
    EXPECT_TRUE(about->isVisible());
}

TEST_F(KLXAppDelegateTest, TheHelpTextReadsAsWrittenAndNamesTheKeysOnce)
{
    KLXAppDelegate delegate(&scheduler);
    // No launch stage has run: the help window does not depend on them.
    delegate.showHelpWindow(nullptr);
    ASSERT_NE(delegate.helpWindowController(), nullptr);
    const QString text = delegate.helpWindowController()->textView()->toPlainText();
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(text.count(QStringLiteral("Ctrl is ⌘ (Command), Meta or Super is ⌃ (Control), Alt is ⌥ (Option) and "
                                        "Shift is ⇧.")),
        1);
    // Each phrase holds an arrow, an ellipsis or a curly apostrophe, the places where a damaged
    // character would show. The literals are char strings, so they go through fromUtf8().
    for (const char *phrase : { "File → Export Shortcuts… saves", "File → Import Shortcuts… reads",
             "File → Export → PDF…,", "application’s menus" })
        EXPECT_TRUE(text.contains(QString::fromUtf8(phrase))) << phrase;
    // Every arrow stands between two words; no character of the text is lost beside
    // one, nor beside an ellipsis.
    for (qsizetype at = text.indexOf(QChar(0x2192)); at >= 0; at = text.indexOf(QChar(0x2192), at + 1)) {
        // Both bounds come first because the checks below read one character before the arrow and
        // two after it.
        ASSERT_GT(at, 0);
        ASSERT_LT(at + 2, text.size());
        EXPECT_EQ(text.mid(at - 1, 3), QStringLiteral(" → ")) << text.mid(at - 10, 20).toStdString();
        EXPECT_TRUE(text.at(at + 2).isLetter()) << text.mid(at - 10, 20).toStdString();
    }
    for (qsizetype at = text.indexOf(QChar(0x2026)); at >= 0; at = text.indexOf(QChar(0x2026), at + 1)) {
        ASSERT_LT(at + 1, text.size());
        // The comma is allowed for the phrase "PDF…," that is looked for above.
        EXPECT_TRUE(text.at(at + 1) == u' ' || text.at(at + 1) == u',') << text.mid(at - 10, 20).toStdString();
    }
    // The only warnings there are.
    EXPECT_FALSE(text.contains(QStringLiteral("used twice")));
    saveScreenshot(delegate.helpWindowController(), QStringLiteral("help-window.png"));
}

TEST_F(KLXAppDelegateTest, ParkedBackupIsAnnouncedAgainWhenLaunchFinishes)
{
    KLXAppDelegate delegate(&scheduler);
    // The observer is in place before the first stage, so the count covers the whole launch.
    int announced = 0;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(
        &context, KeyloomBackupImportNotificationName, nullptr, [&](const Notification &) { ++announced; });
    delegate.applicationWillFinishLaunching();
    delegate.setPendingShortcutBackupImportURL(QUrl::fromLocalFile(home.filePath(QStringLiteral("b.keylooms"))));
    delegate.applicationDidFinishLaunching();
    // Too early: the answer is empty, but the URL must stay parked, as the same call returns it
    // after the third stage.
    EXPECT_TRUE(delegate.takePendingShortcutBackupImportURL().isEmpty());
    scheduler.runDue();
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(delegate.takePendingShortcutBackupImportURL(), QUrl::fromLocalFile(home.filePath(QStringLiteral("b.keylooms"))));
    // Taking the URL clears it, so one backup cannot be imported twice.
    EXPECT_TRUE(delegate.takePendingShortcutBackupImportURL().isEmpty());
}

} // namespace
