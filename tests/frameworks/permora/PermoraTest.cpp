/*
 * Checks how a permission's status is worked out and shown. A status comes from a fixed override,
 * the user's stored decision or a probe whose answer is cached for two seconds, and the tests look
 * at these sources in turn, then at the settings window and the list view built on them. In the
 * numbers used here 2 means granted and 0 not granted. Time moves only when a test advances the
 * manual scheduler, so the ends of the cache period can be hit to the millisecond.
 */
#include "frameworks/permora/Permora.h"
#include "frameworks/permora/PermoraPrivacySettingsWindow.h"
#include "frameworks/permora/PermoraRequestStatusCenter.h"
#include "frameworks/permora/PermoraViewController.h"
#include "platform/runtime/SharedService.h"
#include "support/TemporaryHome.h"
#include "support/runtime/ManualScheduler.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
using namespace std::chrono_literals;

// Each test has a kit and a status centre of its own, timed by a manual clock, so no
// option or cached probe carries over from one test to the next.
class PermoraTest : public ::testing::Test
{
protected:
    ManualScheduler scheduler;
    TemporaryHome home;
    std::shared_ptr<PermoraRequestStatusCenter> centerInstance
        = std::make_shared<PermoraRequestStatusCenter>(&scheduler);
    // Installed before center below is set, since sharedRequestStatusCenter() has to find this
    // instance and not a lasting one. Reverse destruction takes the override away again before the
    // centre and the scheduler it uses are gone.
    ScopedOverride<PermoraRequestStatusCenter> centerInstalled { centerInstance };
    ScopedOverride<Permora> kitInstalled { std::make_shared<Permora>() };
    PermoraRequestStatusCenter *center = PermoraRequestStatusCenter::sharedRequestStatusCenter();
};
} // namespace

TEST_F(PermoraTest, StatusFollowsTheRealProbesAndTheUsersChoice)
{
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyFullDiskAccess), 2);
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyAssistive), 2);
    // An identifier other than the two above must not count as granted by default.
    EXPECT_NE(center->privacyAuthorizationStatusForIdentifier(QStringLiteral("Privacy_Camera")), 2);

    // Turned off in the settings: not granted, and remembered in the user's support folder.
    ASSERT_TRUE(center->setUserDecision(PermoraPrivacyAssistive, PermoraRequestStatusCenter::Decision::Denied));
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyAssistive), 0);
    // Drops cached probes only; the decision has to survive it and keep the status at 0.
    center->invalidate();
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyAssistive), 0);
    EXPECT_TRUE(QFile::exists(PermoraRequestStatusCenter::settingsFilePath()));
    ASSERT_TRUE(center->setUserDecision(PermoraPrivacyAssistive, PermoraRequestStatusCenter::Decision::Granted));
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyAssistive), 2);
}

TEST_F(PermoraTest, FullDiskAccessNeedsWritableLibraryFolders)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    const QString preferences = home.preferencesPath();
    ::chmod(QFile::encodeName(preferences).constData(), 0500);
    // Makes sure that a probe taken while the folder was still writable does not answer for the
    // new mode.
    center->invalidate();
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyFullDiskAccess), 0);
    ::chmod(QFile::encodeName(preferences).constData(), 0700);
    // Cached for a moment; the next look after invalidation sees the change.
    center->invalidate();
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyFullDiskAccess), 2);
}

TEST_F(PermoraTest, SeamsOverrideStatusAndProbe)
{
    int probes = 0;
    center->setProbe([&probes](const QString &identifier) {
        // Adds 1 for full disk access and 0 for other identifiers, so unrelated probes do not
        // disturb the count.
        probes += identifier == PermoraPrivacyFullDiskAccess;
        return false;
    });
    // Counts from here on, whatever setProbe() itself may have asked.
    probes = 0;
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyFullDiskAccess), 0);
    EXPECT_EQ(probes, 1); // cheap: probed once, not per call

    // The probe still says false, so the 1 and then the 2 can only come from the override.
    center->setStatusOverride(PermoraPrivacyFullDiskAccess, 1);
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyFullDiskAccess), 1);
    center->setStatusOverride(PermoraPrivacyFullDiskAccess, 2);
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyFullDiskAccess), 2);
}

TEST_F(PermoraTest, AProbeAnswersForTwoSecondsThenIsTakenAgain)
{
    // Counted by identifier, so that probes for other permissions do not show up in the checks.
    QHash<QString, int> probes;
    bool writable = true;
    // Reads writable by reference, which lets the test change the answer without setting a new
    // probe and so perhaps emptying the cache.
    center->setProbe([&](const QString &identifier) {
        ++probes[identifier];
        return writable;
    });
    const auto status = [&] { return center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyFullDiskAccess); };

    EXPECT_EQ(status(), 2);
    writable = false;
    scheduler.advance(2000ms);
    EXPECT_EQ(status(), 2); // two seconds old: still the cached answer
    EXPECT_EQ(probes.value(PermoraPrivacyFullDiskAccess), 1);
    // The first probe was taken at 0 ms. At 2000 ms its answer still holds, and at 2001 ms it is
    // too old, so the changed value appears only now.
    scheduler.advance(1ms);
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(probes.value(PermoraPrivacyFullDiskAccess), 2);

    // The age is measured on the monotonic clock: setting the wall clock ahead a day
    // expires nothing.
    scheduler.manualClock().setNow(scheduler.clock().now().addDays(1));
    writable = true;
    // The false answer from 2001 ms still stands although writable is true again, because no
    // monotonic time has passed.
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(probes.value(PermoraPrivacyFullDiskAccess), 2);
    // Brings the clock to 4002 ms, again 2001 ms after the latest probe.
    scheduler.advance(2001ms);
    EXPECT_EQ(status(), 2);
}

TEST_F(PermoraTest, SettingsWindowSwitchStoresTheChoiceAndGuidanceEndsWithIt)
{
    Permora *kit = Permora::sharedKit();
    kit->setStopOnQuitOfSystemPreferences(true);
    // Attached before the request so that it also counts the change to shown.
    QSignalSpy overlay(kit, &Permora::isOverlayShownChanged);
    kit->askAccessForPanelIdentifier(PermoraPrivacyAssistive);
    PermoraPrivacySettingsWindow *window = Permora::privacySettingsWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(kit->isOverlayShown());
    EXPECT_TRUE(window->isGuidanceShown());

    QCheckBox *toggle = window->switchForIdentifier(PermoraPrivacyAssistive);
    ASSERT_TRUE(toggle);
    // Starts out checked because the permission is granted while the user has made no choice.
    EXPECT_TRUE(toggle->isChecked());
    // The click acts at once, so both the status and the stored decision can be read straight
    // after it.
    toggle->click();
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyAssistive), 0);
    EXPECT_EQ(center->userDecision(PermoraPrivacyAssistive), PermoraRequestStatusCenter::Decision::Denied);

    window->close();
    EXPECT_FALSE(kit->isOverlayShown());
    // One change when the guidance appears and one when closing the window ends it; the click in
    // between adds none.
    EXPECT_EQ(overlay.size(), 2);
}

TEST_F(PermoraTest, ViewControllerListsPermissionsWithStatusAndReason)
{
    // Fixed statuses make the buttons independent of the temporary home and of stored decisions.
    center->setStatusOverride(PermoraPrivacyFullDiskAccess, 2);
    center->setStatusOverride(PermoraPrivacyAssistive, 0);
    PermoraViewController controller;
    controller.setRequestedPrivacyCategoryIdentifiers({ PermoraPrivacyFullDiskAccess, PermoraPrivacyAssistive });
    controller.setReasonStrings({ { PermoraPrivacyAssistive, QStringLiteral("Read menus") } });
    controller.view()->show();

    // Rows are found by object name, which is the permission's identifier, and their button by the
    // name "grant". The view has to keep setting these names for the lookups to work.
    auto *fda = controller.findChild<QWidget *>(PermoraPrivacyFullDiskAccess);
    auto *ax = controller.findChild<QWidget *>(PermoraPrivacyAssistive);
    ASSERT_TRUE(fda && ax);
    // A permission already granted leaves nothing to ask for, so its button is off.
    EXPECT_FALSE(fda->findChild<QPushButton *>(QStringLiteral("grant"))->isEnabled());
    EXPECT_TRUE(ax->findChild<QPushButton *>(QStringLiteral("grant"))->isEnabled());
    // Searches every label in the row, so the test does not depend on where the reason is placed.
    bool reasonShown = false;
    for (QLabel *label : ax->findChildren<QLabel *>())
        reasonShown = reasonShown || label->text() == QStringLiteral("Read menus");
    EXPECT_TRUE(reasonShown);

    // The view is not refreshed by hand: it has to follow the centre's change on its own and turn
    // the button off.
    center->setStatusOverride(PermoraPrivacyAssistive, 2);
    EXPECT_FALSE(ax->findChild<QPushButton *>(QStringLiteral("grant"))->isEnabled());
}
