/*
 * Drives the crash-reporting consent with a manual scheduler and scripted alert answers, and
 * checks when it asks, what it stores and when the client runs. A test puts dates or answers into
 * the defaults, activates a consent and advances time. The first tick comes 60 s after activation
 * and later ones every 30 s; one suitable tick opens a calm moment and the next one asks. An
 * answer is queued before the advance that shows the alert. CrashClient is shared by the whole
 * process, so the loops that may start it close it before their next case.
 */
#include "CrashReportingTestSupport.h"

#include "crashreporting/KVApplicationWindows.h"
#include "crashreporting/KVCrashReportingConsent.h"
#include "platform/log/SystemLog.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/ApplicationNotifications.h"
#include "platform/ui/Panels.h"

#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>

#include <chrono>

using namespace std::chrono_literals;

namespace {
// The scripted presenter is told which button to press by its title, and the first test compares
// the full list, so both wording and order matter here.
const QString Yes = QStringLiteral("Yes");
const QString Later = QStringLiteral("Maybe Later");
const QString No = QStringLiteral("No");

// Puts a plain flag in place of the consent's own judgement of a calm moment, so most timing tests
// need no real window. Scheduler, defaults and alerts come from the base fixture.
class KVCrashReportingConsentTest : public CrashReportingTest
{
protected:
    std::unique_ptr<KVCrashReportingConsent> makeConsent()
    {
        auto consent = std::make_unique<KVCrashReportingConsent>(defaults(), &scheduler);
        // The lambda reads the flag at each call, so a test can change calm after activation and
        // the next tick sees it. It captures the fixture, which outlives the consents the tests
        // hold as locals.
        consent->setCanPresentAlert([this] { return calm; });
        return consent;
    }

    // Gets the first-day rule out of the way: with a first launch one day back, only the calm
    // moment and the other conditions decide when the question comes.
    void markFirstLaunchYesterday()
    {
        defaults().setDate(now().addDays(-1), KVCrashReportingConsent::firstLaunchDateKey());
    }

    // Has three results: true, false, and nullopt when nothing usable as a boolean is stored.
    // EXPECT_EQ with false therefore demands a stored No, while EXPECT_FALSE on the optional
    // itself demands that there is no answer at all.
    std::optional<bool> storedAnswer() { return defaults().objectForKey(KVCrashReportingConsent::sendCrashReportsKey()).asBoolean(); }

    // Starts as true, so a test that says nothing about it gets the question at the earliest tick.
    bool calm = true;
};

TEST_F(KVCrashReportingConsentTest, FirstActivationRecordsTheDayAndAsksOnALaterDayAtACalmMoment)
{
    auto consent = makeConsent();
    consent->activate();
    EXPECT_EQ(defaults().dateForKey(KVCrashReportingConsent::firstLaunchDateKey()), now());
    EXPECT_FALSE(consent->coordinator().isRunning());

    // Well over a thousand ticks pass with the flag calm, so only the first-launch day can be
    // holding the question back.
    scheduler.advance(std::chrono::hours(10));
    EXPECT_TRUE(alerts.presented().empty()) << "never on the first day, however calm";

    // The next morning: one tick opens the calm moment, the next one asks.
    scheduler.manualClock().setNow(now().addSecs(12 * 3600));
    // The alert is shown and answered inside advance(), so the answer has to be waiting before the
    // clock moves.
    alerts.answerNextWithButton(No);
    scheduler.advance(30s);
    EXPECT_TRUE(alerts.presented().empty());
    scheduler.advance(30s);
    ASSERT_EQ(alerts.presented().size(), 1u);
    const auto &alert = alerts.last();
    EXPECT_EQ(alert.messageText, QStringLiteral("Help us improve Keylooms."));
    EXPECT_EQ(alert.informativeText,
        QStringLiteral("Allow Keylooms to automatically upload crash reports should Keylooms ever crash. Reports contain "
                       "technical details about the crash, your Mac and Keylooms, but not your name or email address.\n\n"
                       "You can change this at any time in Keylooms Settings."));
    EXPECT_EQ(alert.buttons, (QStringList { Yes, Later, No }));
    EXPECT_EQ(storedAnswer(), false);
    EXPECT_FALSE(consent->isChecking());
    // A No ends the checking for good: two more days of scheduler time bring no second alert.
    scheduler.advance(std::chrono::hours(48));
    EXPECT_EQ(alerts.presented().size(), 1u);
}

TEST_F(KVCrashReportingConsentTest, AnOpenFilePanelOnTheMainWindowHoldsTheQuestionBack)
{
    // The application's own idea of a calm moment, with a real window and a real panel.
    QMainWindow window;
    // The window must be shown and active first. In an inactive application the question would
    // stay away for that reason, and the test would pass without the panel playing a part.
    window.resize(400, 300);
    window.show();
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
    ASSERT_TRUE(KVApplicationWindows::isApplicationActive());
    markFirstLaunchYesterday();
    // Built without makeConsent(), because that would replace the very check of windows and panels
    // that is tested here.
    auto consent = std::make_unique<KVCrashReportingConsent>(defaults(), &scheduler);
    consent->activate();

    bool panelEnded = false;
    OpenPanelOptions options;
    options.directory = home->path();
    PanelPresenter::shared().beginOpenPanel(options, &window, [&](std::optional<QStringList>) { panelEnded = true; });
    // The panel is created as a child of the window it was opened on, which is how the test gets
    // hold of it.
    QFileDialog *panel = window.findChild<QFileDialog *>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    // Activating the panel keeps one of the application's windows active, so the open panel is
    // what holds the question back, not an inactive application.
    QApplication::setActiveWindow(panel);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), panel);
    // Ticks at 60, 90 and 120 s all meet the open panel; without it the question would have come
    // at 90 s.
    scheduler.advance(60s);
    scheduler.advance(30s);
    scheduler.advance(30s);
    EXPECT_TRUE(alerts.presented().empty()) << "no question over an open panel";

    panel->reject();
    QCoreApplication::processEvents();
    EXPECT_TRUE(panelEnded);
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), &window);
    alerts.answerNextWithButton(Later);
    // No calm moment was opened under the panel, so two ticks are needed again: the first opens
    // it, the second asks.
    scheduler.advance(30s);
    scheduler.advance(30s);
    EXPECT_EQ(alerts.presented().size(), 1u) << "the panel closed, the question comes";
}

TEST_F(KVCrashReportingConsentTest, YesAndNoAreStoredAndFollowed)
{
    for (const QString &button : { Yes, No }) {
        SCOPED_TRACE(button.toStdString());
        // The answer stored by the previous pass has to go, or activation would follow it and
        // never start checking.
        defaults().removeObjectForKey(KVCrashReportingConsent::sendCrashReportsKey());
        // A deferral thirty days old is past its week and no longer delays anything. It is planted
        // to show that a final answer also removes the stored deferral date.
        defaults().setDate(now().addDays(-30), KVCrashReportingConsent::deferredDateKey());
        markFirstLaunchYesterday();
        auto consent = makeConsent();
        consent->activate();
        alerts.answerNextWithButton(button);
        // One second short of the tick at 90 s; the further second below reaches it, which pins
        // the moment exactly.
        scheduler.advance(89s);
        EXPECT_EQ(alerts.presented().size(), 0u);
        scheduler.advance(1s);
        ASSERT_EQ(alerts.presented().size(), 1u) << "about 90 seconds after activation";
        alerts.clear();
        EXPECT_EQ(storedAnswer(), button == Yes);
        EXPECT_FALSE(defaults().dateForKey(KVCrashReportingConsent::deferredDateKey()));
        EXPECT_EQ(consent->coordinator().isRunning(), button == Yes);
        EXPECT_FALSE(consent->isChecking());
        // The Yes pass leaves the process-wide client running, and the No pass must begin with it
        // stopped.
        CrashClient::close();
    }
}

TEST_F(KVCrashReportingConsentTest, MaybeLaterHoldsTheQuestionBackForAWeekInBothDirections)
{
    markFirstLaunchYesterday();
    auto consent = makeConsent();
    consent->activate();
    alerts.answerNextWithButton(Later);
    scheduler.advance(90s);
    ASSERT_EQ(alerts.presented().size(), 1u);
    const QDateTime deferred = now();
    EXPECT_EQ(defaults().dateForKey(KVCrashReportingConsent::deferredDateKey()), deferred);
    // The optional is empty: putting the question off stores a date but no answer, so checking
    // goes on and the client stays off.
    EXPECT_FALSE(storedAnswer());
    EXPECT_TRUE(consent->isChecking());
    EXPECT_FALSE(consent->coordinator().isRunning());

    // 167 hours after the deferral, one hour short of the week.
    scheduler.advance(std::chrono::hours(24 * 7 - 1));
    EXPECT_EQ(alerts.presented().size(), 1u);
    // Six days before the deferral is still less than a week away from it. The distance counts in
    // either direction, so a clock set back neither ends the wait nor brings the question early.
    scheduler.manualClock().setNow(deferred.addDays(-6)); // the user sets the clock back
    scheduler.advance(std::chrono::hours(2));
    EXPECT_EQ(alerts.presented().size(), 1u);

    // A minute past the full week. The 60 s that follow hold two ticks, one to open the calm
    // moment and one to ask.
    scheduler.manualClock().setNow(deferred.addDays(7).addSecs(60));
    alerts.answerNextWithButton(Yes);
    scheduler.advance(60s);
    EXPECT_EQ(alerts.presented().size(), 2u);
    EXPECT_EQ(storedAnswer(), true);
}

// The calm moment opens at the tick of 60 s; an interruption just before the tick of 90 s
// starts it over, so the question comes a tick or two later.
TEST_F(KVCrashReportingConsentTest, InterruptionsStartTheCalmMomentOver)
{
    struct Case
    {
        const char *name;
        // The first two cases post a notification and ignore the flag; the third lowers the flag,
        // which has no effect until a tick reads it.
        std::function<void(bool &calm)> interrupt;
        // Seconds after activation. An interruption at 85 s lets the tick at 90 s open a new
        // moment, so the question comes at 120 s. An unsuitable tick at 90 s opens nothing, so the
        // moment opens at 120 s and the question comes at 150 s.
        std::chrono::seconds askedAt;
    };
    const std::vector<Case> cases = {
        { "resign active",
            [](bool &) { NotificationCenter::defaultCenter().post(ApplicationNotifications::WillResignActiveNotification); },
            120s },
        { "sheet",
            [](bool &) { NotificationCenter::defaultCenter().post(ApplicationNotifications::WindowWillBeginSheetNotification); },
            120s },
        { "unsuitable tick", [](bool &calm) { calm = false; }, 150s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        defaults().removeObjectForKey(KVCrashReportingConsent::sendCrashReportsKey());
        markFirstLaunchYesterday();
        calm = true;
        auto consent = makeConsent();
        consent->activate();
        scheduler.advance(85s);
        c.interrupt(calm);
        scheduler.advance(5s);
        // Raised again only after the tick at 90 s has read it; any earlier and the third case
        // would interrupt nothing.
        calm = true;
        EXPECT_TRUE(alerts.presented().empty());
        alerts.answerNextWithButton(No);
        // 90 s have passed, so this stops one second before the expected tick: for 120 s it
        // advances 29 s, to 119 s.
        scheduler.advance(c.askedAt - 91s);
        EXPECT_TRUE(alerts.presented().empty());
        scheduler.advance(1s);
        EXPECT_EQ(alerts.presented().size(), 1u);
        alerts.clear();
    }
}

TEST_F(KVCrashReportingConsentTest, NeitherTheGateNorAClockSetBackLetsTheAlertThrough)
{
    markFirstLaunchYesterday();
    auto consent = makeConsent();
    bool gate = false;
    consent->setPromptGate([&] { return gate; });
    consent->activate();
    // The closed gate keeps the calm moment from opening as well as the alert from showing, since
    // after it opens the question still needs its full run of ticks.
    scheduler.advance(std::chrono::hours(1));
    EXPECT_TRUE(alerts.presented().empty());

    // The clock jumps back an hour inside the calm moment: the moment starts over.
    gate = true;
    // This tick opens the moment. At the next one the clock reads earlier than the opening, so the
    // moment is opened anew there, and the third tick asks.
    scheduler.advance(30s);
    scheduler.manualClock().setNow(now().addSecs(-3600));
    scheduler.advance(30s);
    EXPECT_TRUE(alerts.presented().empty());
    alerts.answerNextWithButton(No);
    scheduler.advance(30s);
    EXPECT_EQ(alerts.presented().size(), 1u);
}

TEST_F(KVCrashReportingConsentTest, ActivationFollowsTheStoredAnswer)
{
    struct Case
    {
        const char *name;
        PropertyList stored;
        bool running;
        bool checking;
    };
    // Numbers count as answers, so the integer 1 means yes. A string such as YES does not, and is
    // treated like no answer: the client stays off and checking starts.
    const std::vector<Case> cases = {
        { "yes", PropertyList::boolean(true), true, false },
        { "no", PropertyList::boolean(false), false, false },
        { "number one", PropertyList::integer(1), true, false },
        { "a string", PropertyList(QStringLiteral("YES")), false, true },
        { "nothing", PropertyList(), false, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        defaults().setObject(c.stored, KVCrashReportingConsent::sendCrashReportsKey());
        // A first-launch value that is no date is kept as it is.
        defaults().setString(QStringLiteral("yesterday"), KVCrashReportingConsent::firstLaunchDateKey());
        auto consent = makeConsent();
        consent->activate();
        // A second activation must change nothing; the expectations below hold for one call or
        // two.
        consent->activate();
        EXPECT_EQ(consent->coordinator().isRunning(), c.running);
        EXPECT_EQ(consent->isChecking(), c.checking);
        EXPECT_EQ(defaults().objectForKey(KVCrashReportingConsent::firstLaunchDateKey()),
            PropertyList(QStringLiteral("yesterday")));
        consent.reset();
        CrashClient::close();
    }
}

TEST_F(KVCrashReportingConsentTest, AFirstLaunchValueThatIsNoDateStaysAndDoesNotHoldTheQuestionBack)
{
    defaults().setString(QStringLiteral("yesterday"), KVCrashReportingConsent::firstLaunchDateKey());
    auto consent = makeConsent();
    consent->activate();
    EXPECT_EQ(defaults().objectForKey(KVCrashReportingConsent::firstLaunchDateKey()),
        PropertyList(QStringLiteral("yesterday")));
    // No first-launch day is known, so today is not it: the question comes at the
    // second tick.
    alerts.answerNextWithButton(Later);
    scheduler.advance(60s);
    EXPECT_TRUE(alerts.presented().empty());
    scheduler.advance(30s);
    EXPECT_EQ(alerts.presented().size(), 1u);
}

TEST_F(KVCrashReportingConsentTest, AnswersWrittenByOthersAreFollowed)
{
    markFirstLaunchYesterday();
    auto consent = makeConsent();
    consent->activate();
    ASSERT_TRUE(consent->isChecking());

    // The consent watches the defaults: a written answer takes effect during the write, with no
    // tick in between.
    defaults().setBool(true, KVCrashReportingConsent::sendCrashReportsKey());
    EXPECT_TRUE(consent->coordinator().isRunning());
    EXPECT_FALSE(consent->isChecking());

    defaults().removeObjectForKey(KVCrashReportingConsent::sendCrashReportsKey());
    EXPECT_FALSE(consent->coordinator().isRunning());
    EXPECT_FALSE(consent->isChecking()) << "not re-armed before the next activation";
    scheduler.advance(std::chrono::hours(1));
    EXPECT_TRUE(alerts.presented().empty());

    consent->invalidate();
    defaults().setBool(true, KVCrashReportingConsent::sendCrashReportsKey());
    EXPECT_FALSE(consent->coordinator().isRunning()) << "an inactive consent follows nothing";
}

TEST_F(KVCrashReportingConsentTest, LegacyAnswersAreMigratedOnlyWhenTheyAreNumbers)
{
    // The old keys are handed over before activate(), which is where they are looked at.
    const QStringList legacy { QStringLiteral("OldSendReports"), QStringLiteral("OlderSendReports") };
    markFirstLaunchYesterday();
    defaults().setString(QStringLiteral("no"), legacy[0]);
    defaults().setString(QStringLiteral("yes"), legacy[1]);
    {
        // The inner scope destroys this consent before the defaults change again, so the second
        // one alone handles the new value.
        auto consent = makeConsent();
        consent->setLegacyKeys(legacy);
        consent->activate();
        EXPECT_FALSE(storedAnswer());
        EXPECT_TRUE(defaults().stringForKey(legacy[0]));
        EXPECT_TRUE(consent->isChecking());
    }
    // The first key still holds its string. Migration passes over it, takes the No from the second
    // key and then removes both, including the one it could not use.
    defaults().setBool(false, legacy[1]);
    auto consent = makeConsent();
    consent->setLegacyKeys(legacy);
    consent->activate();
    EXPECT_EQ(storedAnswer(), false);
    EXPECT_TRUE(defaults().objectForKey(legacy[0]).isNull());
    EXPECT_TRUE(defaults().objectForKey(legacy[1]).isNull());
    EXPECT_FALSE(consent->coordinator().isRunning());
    EXPECT_FALSE(consent->isChecking());
}

TEST_F(KVCrashReportingConsentTest, AHelperFollowsTheAnswerButNeverAsks)
{
    auto consent = makeConsent();
    consent->setIsHelper(true);
    consent->activate();
    // A helper does not record a first-launch day either, so it leaves the date that the asking
    // depends on alone.
    EXPECT_TRUE(defaults().objectForKey(KVCrashReportingConsent::firstLaunchDateKey()).isNull());
    EXPECT_FALSE(consent->isChecking());
    defaults().setBool(true, KVCrashReportingConsent::sendCrashReportsKey());
    EXPECT_TRUE(consent->coordinator().isRunning());
    scheduler.advance(std::chrono::hours(24 * 3));
    EXPECT_TRUE(alerts.presented().empty());
}

TEST_F(KVCrashReportingConsentTest, IneligibleOrDestroyedConsentNeverAsks)
{
    markFirstLaunchYesterday();
    auto consent = makeConsent();
    consent->setEligibility([] { return false; });
    consent->activate();
    scheduler.advance(std::chrono::hours(2));
    EXPECT_TRUE(alerts.presented().empty());

    // The condition is lifted just before the consent is destroyed, so from here on the
    // destruction alone keeps the alert away. The pending count of zero shows that its timer went
    // with it.
    consent->setEligibility({});
    consent.reset();
    scheduler.advance(std::chrono::hours(2));
    EXPECT_TRUE(alerts.presented().empty());
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

} // namespace
