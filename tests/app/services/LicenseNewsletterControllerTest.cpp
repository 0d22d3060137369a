// The licence-agreement rule and the newsletter prompt's gates, on a hand-driven clock.

#include "app/services/KLXLicenseNewsletterController.h"

#include "platform/bundle/Bundle.h"
#include "platform/plist/PropertyList.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/runtime/SharedService.h"

#include "support/TemporaryHome.h"
#include "support/runtime/ManualScheduler.h"
#include "support/ui/ScriptedAlertPresenter.h"
#include "support/workspace/FakeWorkspace.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace {
// Noon local time, so that a few hours either way stay on the same calendar day.
const QDateTime Noon = QDateTime(QDate(2026, 11, 14), QTime(12, 0), Qt::LocalTime).toUTC();

// Starts each test from a state in which the newsletter prompt is allowed, so that a test changes
// just the condition it is about. The application bundle, the alerts and the clock are replaced by
// ones the test controls, and time moves only when a test advances it.
class LicenseNewsletterControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const PropertyList::Dictionary info {
            { QStringLiteral("CFBundleIdentifier"), PropertyList(QStringLiteral("com.korvane.Keylooms")) },
            { QStringLiteral("CFBundleName"), PropertyList(QStringLiteral("Keylooms & Co")) },
        };
        // The property list has to be on disk before the Bundle for that directory is made. Its
        // name holds spaces and an ampersand on purpose: the alert must show them as they are, the
        // sign-up URL must escape them.
        ASSERT_TRUE(home.writeFile(QStringLiteral("Applications/Keylooms.app/Contents/Info.plist"),
            PropertyList::dictionary(info).serialize(PropertyList::Format::Xml)));
        mainBundle.emplace(std::make_shared<Bundle>(home.filePath(QStringLiteral("Applications/Keylooms.app"))));
        scheduler.manualClock().setNow(Noon);
        // Six is the lowest count that passes, since the tests expect five days of use to be
        // refused.
        defaults().setInteger(6, QStringLiteral("KVDaysUsed"));
    }
    static UserDefaults &defaults() { return UserDefaults::standardUserDefaults(); }
    QDateTime now() const { return scheduler.clock().now(); }
    // Launched 301 s ago; the previous day of use was yesterday.
    void quit(KLXLicenseNewsletterController &controller)
    {
        // The dates are read from the members at each call, so a test that advances the clock sets
        // them anew before it quits again. The callback only counts, which shows whether an answer
        // led to signing up.
        controller.promptNewsletterIfAppropriate(launchDate, previousDateUsed, [this] { ++signUps; });
    }

    TemporaryHome home;
    // Optional because the override can be made only after SetUp has written the bundle's files.
    // Declared after home, it is destroyed first, while the directory still exists.
    std::optional<ScopedOverride<Bundle>> mainBundle;
    ManualScheduler scheduler;
    ScriptedAlertPresenter alerts;
    ScopedOverride<AlertPresenter> alertGuard { alerts };
    // One second past the limit: a run of exactly 300 s is still refused.
    QDateTime launchDate = Noon.addSecs(-301);
    QDateTime previousDateUsed = Noon.addDays(-1);
    int signUps = 0;
};
} // namespace

TEST_F(LicenseNewsletterControllerTest, TheAgreementShowsUntilTheCurrentVersionHasBeenSeen)
{
    KLXLicenseNewsletterController controller(&scheduler, KLXServiceSettings::build());
    // The rows sit on both sides of the current version, 20261102. A stored real number is
    // compared as a number, so 20261102.5 counts as seen, whereas a string with the very same
    // digits does not.
    const struct
    {
        const char *name;
        PropertyList stored;
        bool shows;
    } cases[] = {
        { "nothing stored", PropertyList(), true },
        { "an older version", PropertyList::integer(20250101), true },
        { "one below", PropertyList::integer(20261101), true },
        { "the current one", PropertyList::integer(20261102), false },
        { "a newer one", PropertyList::integer(20270101), false },
        { "a real number", PropertyList::real(20261102.5), false },
        { "a string", PropertyList(QStringLiteral("20261102")), true },
    };
    for (const auto &c : cases) {
        defaults().setObject(c.stored, QStringLiteral("licenseAgreementVersion"));
        EXPECT_EQ(controller.needsLicenseAgreement(), c.shows) << c.name;
    }

    // The loop's last row left a string under this key, so it is removed to show that noting the
    // display writes the version where nothing is stored.
    defaults().removeObjectForKey(QStringLiteral("licenseAgreementVersion"));
    controller.noteLicenseAgreementDisplay();
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("licenseAgreementVersion")), 20261102);
    EXPECT_FALSE(controller.needsLicenseAgreement());
    defaults().setInteger(20270101, QStringLiteral("licenseAgreementVersion"));
    controller.noteLicenseAgreementDisplay();
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("licenseAgreementVersion")), 20270101) << "never lowered";
}

TEST_F(LicenseNewsletterControllerTest, ThePromptNeedsEveryCondition)
{
    KLXLicenseNewsletterController controller(&scheduler, KLXServiceSettings::build());
    // The unchanged state must be accepted first; otherwise the refusals below could all come from
    // one condition that was never met.
    EXPECT_TRUE(controller.shouldPromptNewsletter(launchDate, previousDateUsed));

    const struct
    {
        const char *name;
        // Breaks one condition, either by writing a default or by changing the dates it is handed,
        // which are copies made for that row.
        std::function<void(QDateTime &launch, QDateTime &previous)> change;
    } refused[] = {
        { "suppressed",
            [](QDateTime &, QDateTime &) { defaults().setBool(true, QStringLiteral("newsletterSupressed2")); } },
        { "prompt switched off",
            [](QDateTime &, QDateTime &) { defaults().setBool(true, QStringLiteral("suppressNewsletterPrompt")); } },
        { "subscribed",
            [](QDateTime &, QDateTime &) { defaults().setBool(true, QStringLiteral("newsletterSubscribed2")); } },
        { "answered today",
            [this](QDateTime &, QDateTime &) {
                // An hour before noon is still the same calendar day, so the prompt was already
                // answered today.
                defaults().setDate(now().addSecs(-3600), QStringLiteral("dateLastPrompted2"));
            } },
        { "ran 299 s", [this](QDateTime &launch, QDateTime &) { launch = now().addSecs(-299); } },
        { "ran exactly 300 s", [this](QDateTime &launch, QDateTime &) { launch = now().addSecs(-300); } },
        { "no launch date", [](QDateTime &launch, QDateTime &) { launch = QDateTime(); } },
        { "first launch", [](QDateTime &, QDateTime &previous) { previous = QDateTime(); } },
        { "5 days used", [](QDateTime &, QDateTime &) { defaults().setInteger(5, QStringLiteral("KVDaysUsed")); } },
        { "previous use 3 days ago", [this](QDateTime &, QDateTime &previous) { previous = now().addDays(-3); } },
    };
    for (const auto &c : refused) {
        QDateTime launch = launchDate;
        QDateTime previous = previousDateUsed;
        c.change(launch, previous);
        EXPECT_FALSE(controller.shouldPromptNewsletter(launch, previous)) << c.name;
        // Undoes whatever the row stored. Without this, the "suppressed" row would make every
        // later row pass for the wrong reason.
        for (const char *key :
            { "newsletterSupressed2", "suppressNewsletterPrompt", "newsletterSubscribed2", "dateLastPrompted2" })
            defaults().removeObjectForKey(QString::fromLatin1(key));
        defaults().setInteger(6, QStringLiteral("KVDaysUsed"));
    }
    // The near side of both limits: 301 s of running, and a previous use two calendar days back
    // where three were refused.
    EXPECT_TRUE(controller.shouldPromptNewsletter(now().addSecs(-301), now().addDays(-2)))
        << "two days ago is near enough";
    // The last prompt is now one calendar day back, which lifts the refusal seen in the "answered
    // today" row. mayPrompt takes no dates, so launch and previous use play no part here.
    defaults().setDate(now().addDays(-1), QStringLiteral("dateLastPrompted2"));
    EXPECT_TRUE(controller.mayPrompt()) << "answered yesterday";
}

TEST_F(LicenseNewsletterControllerTest, TheThreeAnswers)
{
    FakeWorkspace workspace;
    ScopedOverride<Workspace> guard(workspace);
    KLXLicenseNewsletterController controller(&scheduler, KLXServiceSettings::build());

    // The answer has to be queued before the quit that presents the alert.
    alerts.answerNextWithButton(QStringLiteral("Later"));
    quit(controller);
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(alerts.last().messageText, QStringLiteral("Sign up for News from Korvane Software"));
    EXPECT_EQ(alerts.last().informativeText,
        QStringLiteral("We hope you enjoy using Keylooms & Co. Don't forget to sign up for our low traffic newsletter "
                       "to receive news about applications, updates, and special offers."));
    EXPECT_EQ(alerts.last().buttons,
        (QStringList { QStringLiteral("OK"), QStringLiteral("Later"), QStringLiteral("No, Thanks") }));
    EXPECT_EQ(alerts.last().style, Alert::Style::Informational);
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("newsletterPrompted2")));
    // The stored date can be compared for equality because the manual clock stands still during
    // the prompt.
    EXPECT_EQ(defaults().dateForKey(QStringLiteral("dateLastPrompted2")), now());
    quit(controller);
    EXPECT_EQ(alerts.presented().size(), 1u) << "not again on the same day";

    // Moves to noon of the next day, so the date stored by the first prompt no longer blocks a
    // second one.
    scheduler.manualClock().advance(std::chrono::hours(24));
    launchDate = now().addSecs(-400);
    previousDateUsed = now().addDays(-1);
    alerts.answerNextWithButton(QStringLiteral("OK"));
    quit(controller);
    ASSERT_EQ(alerts.presented().size(), 2u) << "Later asks again on a later day";
    // One call after two prompts: OK ran the callback, Later did not.
    EXPECT_EQ(signUps, 1);
    EXPECT_FALSE(defaults().boolForKey(QStringLiteral("newsletterSupressed2")));

    scheduler.manualClock().advance(std::chrono::hours(24));
    launchDate = now().addSecs(-400);
    previousDateUsed = now().addDays(-1);
    alerts.answerNextWithButton(QStringLiteral("No, Thanks"));
    quit(controller);
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("newsletterSupressed2")));
    scheduler.manualClock().advance(std::chrono::hours(24 * 7));
    // With a recent use, a long enough run and the last prompt a week old, the suppression stored
    // by "No, Thanks" is what keeps the count at three.
    launchDate = now().addSecs(-400);
    previousDateUsed = now().addDays(-1);
    quit(controller);
    EXPECT_EQ(alerts.presented().size(), 3u) << "No, Thanks: never again";

    controller.signUpForNews();
    ASSERT_EQ(workspace.openedURLs().size(), 1);
    // Compared fully encoded, since the ampersand in the name must arrive as %26; a bare one would
    // end the referrer value and begin another query item.
    EXPECT_EQ(workspace.openedURLs().first().toString(QUrl::FullyEncoded),
        KLXServiceSettings::build().makerSite + QStringLiteral("/newsletter/?referrer=Keylooms%20%26%20Co"));
}

// Uses no fixture, as the function is static and works on its arguments alone. The suite needs a
// name of its own because GoogleTest does not allow TEST and TEST_F to share one.
TEST(LicenseNewsletterController, CalendarDaysCountDayStarts)
{
    const QDateTime late = QDateTime(QDate(2026, 11, 14), QTime(23, 59), Qt::LocalTime);
    const QDateTime early = QDateTime(QDate(2026, 11, 15), QTime(0, 1), Qt::LocalTime);
    // The two times are two minutes apart but lie on different days, so the result is 1, where
    // whole periods of 24 hours would give 0. Swapping the arguments flips the sign.
    EXPECT_EQ(KLXLicenseNewsletterController::calendarDaysFromTo(late, early), 1);
    EXPECT_EQ(KLXLicenseNewsletterController::calendarDaysFromTo(early, late), -1);
    // Twenty hours before 23:59 is 03:59 on the same day, hence 0 despite the long gap.
    EXPECT_EQ(KLXLicenseNewsletterController::calendarDaysFromTo(late, late.addSecs(-3600 * 20)), 0);
    EXPECT_EQ(KLXLicenseNewsletterController::calendarDaysFromTo(late, late.addDays(30)), 30);
}
