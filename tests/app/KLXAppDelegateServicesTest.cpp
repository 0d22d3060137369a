// The shell's services as the launch sequence and the menus reach them.

#include "app/KLXAppDelegate.h"
#include "app/services/KLXSoftwareUpdateController.h"
#include "app/windows/KVAboutWindowController.h"

#include "AppTestSupport.h"
#include "ManualScheduler.h"
#include "ScriptedAlertPresenter.h"
#include "frameworks/tellwick/TellwickIO.h"
#include "frameworks/velmira/VLUpdater.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/ui/ResponderChain.h"
#include "support/TemporaryHome.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Local time, so the calendar day is 14 November in whatever zone the tests run; the newsletter
// test counts back from it.
const QDateTime Noon(QDate(2026, 11, 14), QTime(12, 0), Qt::LocalTime);

// Adds a support object of its own to the shell fixture. The base class is built first and
// destroyed last, so the temporary home and the manual scheduler outlive everything declared here.
class KLXAppDelegateServicesTest : public ShellTest
{
protected:
    KLXAppDelegateServicesTest()
        : ShellTest(Noon)
    { }

    // Declared before its guard, which is initialised from it and destroyed first. Keeping the
    // pointer lets a test check that the delegate uses this very instance.
    std::shared_ptr<TellwickIO> tellwick = std::make_shared<TellwickIO>();
    ScopedOverride<TellwickIO> tellwickGuard { tellwick };

    void launch(KLXAppDelegate &delegate)
    {
        delegate.applicationWillFinishLaunching();
        delegate.applicationDidFinishLaunching();
        // The deferred stages, not the updater's daily check a day later.
        scheduler.runDue();
        // A second pass at the same clock time, for work that became due during the first one.
        scheduler.runDue();
    }
};

TEST_F(KLXAppDelegateServicesTest, TheLicenceShowsAtTheFirstLaunchAndIsRecordedOnceSeen)
{
    {
        // The inner scope destroys this delegate before the next one launches, so the second
        // launch starts with a fresh delegate but the same stored defaults.
        KLXAppDelegate delegate(&scheduler);
        launch(delegate);
        KVAboutWindowController *about = delegate.aboutWindowController();
        ASSERT_TRUE(about->isWindowLoaded());
        EXPECT_TRUE(about->isVisible());
        EXPECT_EQ(defaults().integerForKey(QStringLiteral("licenseAgreementVersion")), 20261102);
    }
    KLXAppDelegate later(&scheduler);
    launch(later);
    EXPECT_FALSE(later.aboutWindowController()->isWindowLoaded()) << "seen: not shown again";
}

TEST_F(KLXAppDelegateServicesTest, ALicencePaneWithoutTextRecordsNothing)
{
    const QString info = QString::fromUtf8(KL_APP_BUNDLE_DIR) + QStringLiteral("/Contents/Info.plist");
    QFile plist(info);
    ASSERT_TRUE(plist.open(QIODevice::ReadOnly));
    // Only the Info.plist is copied, so the bundle keeps its declared properties but has no
    // licence text to show. It is written before the Bundle is constructed on that folder.
    ASSERT_TRUE(home.writeFile(QStringLiteral("Applications/Keylooms.app/Contents/Info.plist"), plist.readAll()));
    ScopedOverride<Bundle> withoutLicence(
        std::make_shared<Bundle>(home.filePath(QStringLiteral("Applications/Keylooms.app"))));
    KLXAppDelegate delegate(&scheduler);
    launch(delegate);
    EXPECT_TRUE(delegate.aboutWindowController()->isVisible());
    // The window being visible is not enough to count as seen: the key must be absent, not merely
    // hold another number.
    EXPECT_TRUE(defaults().objectForKey(QStringLiteral("licenseAgreementVersion")).isNull());
}

TEST_F(KLXAppDelegateServicesTest, TheUpdaterComesAfterLaunchWithTheDelegateAsItsDelegate)
{
    // The value the first test finds recorded, so the licence counts as seen and does not open the
    // About window during this launch.
    defaults().setInteger(20261102, QStringLiteral("licenseAgreementVersion"));
    KLXAppDelegate delegate(&scheduler);
    // The steps of launch() are spelled out here because the state between the end of launching
    // and the deferred stages is what the next checks look at.
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(delegate.updater(), nullptr);
    EXPECT_FALSE(delegate.validateAction(QStringLiteral("checkForUpdates:")));
    EXPECT_FALSE(delegate.validateAction(QStringLiteral("checkForNews:")));
    // An action that needs no updater is already valid, which shows that the two refusals above
    // are not a general one.
    EXPECT_TRUE(delegate.validateAction(QStringLiteral("showHelpWindow:")));
    scheduler.runDue();
    scheduler.runDue();
    ASSERT_NE(delegate.updater(), nullptr);
    EXPECT_EQ(delegate.updater()->delegate(), &delegate.softwareUpdateController());
    EXPECT_TRUE(delegate.updater()->isStarted());
    EXPECT_TRUE(delegate.updater()->feedURL().toString().endsWith(QStringLiteral("/keylooms/updates/cast2.php")));
    EXPECT_TRUE(delegate.validateAction(QStringLiteral("checkForUpdates:")));
    EXPECT_TRUE(delegate.validateAction(QStringLiteral("checkForNews:")));
    const QMap<QString, QString> headers = delegate.httpHeadersForUpdaterRequests();
    EXPECT_EQ(headers.value(QStringLiteral("x-app-name")), KLXAppDelegate::applicationName());
    EXPECT_EQ(headers.value(QStringLiteral("x-app-date")), QStringLiteral("Nov 14 2026"));
    EXPECT_EQ(headers.value(QStringLiteral("x-app-version")), QStringLiteral("1.0.0"));
    EXPECT_EQ(headers.value(QStringLiteral("accept-language")), QStringLiteral("EN")) << "the development language";
}

TEST_F(KLXAppDelegateServicesTest, TheSupportMenuReachesTheDelegateAlongTheResponderChain)
{
    defaults().setInteger(20261102, QStringLiteral("licenseAgreementVersion"));
    KLXAppDelegate delegate(&scheduler);
    launch(delegate);
    TellwickIO *shared = delegate.sharedTellwick();
    EXPECT_EQ(shared, tellwick.get());
    const QList<QAction *> items = shared->menu()->actions();
    ASSERT_EQ(items.size(), 2);
    // The order of the triggers matters: the checks below expect the preferences file as
    // attachment 0 and the log as attachment 1.
    items.at(0)->trigger();
    items.at(1)->trigger();
    ASSERT_EQ(shared->attachments().size(), 2);
    EXPECT_EQ(
        shared->attachments().at(0).fileName(), Bundle::mainBundle().bundleIdentifier() + QStringLiteral(".plist"));
    EXPECT_EQ(shared->attachments().at(1).kind(), TellwickIOAttachment::Kind::ApplicationLog);
    // The action is sent by name and not called on the delegate, so the window appears only if the
    // responder chain leads to a handler.
    ResponderChain::sendAction(QStringLiteral("contactSupport:"), nullptr);
    ASSERT_TRUE(shared->window());
    EXPECT_TRUE(shared->window()->isVisible());
}

TEST_F(KLXAppDelegateServicesTest, QuittingAfterFiveMinutesOfAnActiveUserOffersTheNewsletter)
{
    defaults().setInteger(20261102, QStringLiteral("licenseAgreementVersion"));
    // Stored before the launch: six days of use, the last on 13 November, one day before the
    // fixture's clock.
    defaults().setInteger(6, QStringLiteral("KVDaysUsed"));
    defaults().setDate(Noon.addDays(-1), QStringLiteral("KVDateLastUsed"));
    KLXAppDelegate delegate(&scheduler);
    launch(delegate);
    // One second short of the five minutes (300 seconds), so the prompt must stay away.
    scheduler.manualClock().advance(std::chrono::seconds(299));
    delegate.promptNewsletterIfAppropriate();
    EXPECT_TRUE(alerts.presented().empty());
    // Now 299 + 2 = 301 seconds since the launch, just past the limit.
    scheduler.manualClock().advance(std::chrono::seconds(2));
    // The answer is queued before the call that presents the alert, so it is ready when the alert
    // asks for it.
    alerts.answerNextWithButton(QStringLiteral("No, Thanks"));
    delegate.promptNewsletterIfAppropriate();
    // Exactly one alert in total, so the early call added none.
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(alerts.last().messageText, QStringLiteral("Sign up for News from Korvane Software"));
    // The key has to match the stored one letter for letter; a different spelling here would read
    // another entry.
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("newsletterSupressed2")));
    EXPECT_FALSE(delegate.mayPrompt());
}

} // namespace
