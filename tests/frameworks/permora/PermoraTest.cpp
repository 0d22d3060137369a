#include "frameworks/permora/Permora.h"
#include "frameworks/permora/PermoraPrivacySettingsWindow.h"
#include "frameworks/permora/PermoraRequestStatusCenter.h"
#include "frameworks/permora/PermoraViewController.h"
#include "support/TemporaryHome.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
class PermoraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        center->setProbe({});
        center->invalidate();
    }
    void TearDown() override
    {
        center->setStatusOverride(PermoraPrivacyFullDiskAccess, std::nullopt);
        center->setStatusOverride(PermoraPrivacyAssistive, std::nullopt);
        center->setProbe({});
        Permora::privacySettingsWindow()->close();
        center->invalidate();
    }

    TemporaryHome home;
    PermoraRequestStatusCenter *center = PermoraRequestStatusCenter::sharedRequestStatusCenter();
};
} // namespace

TEST_F(PermoraTest, StatusFollowsTheRealProbesAndTheUsersChoice)
{
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyFullDiskAccess), 2);
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyAssistive), 2);
    EXPECT_NE(center->privacyAuthorizationStatusForIdentifier(QStringLiteral("Privacy_Camera")), 2);

    // Turned off in the settings: not granted, and remembered in the user's support folder.
    ASSERT_TRUE(center->setUserDecision(PermoraPrivacyAssistive, PermoraRequestStatusCenter::Decision::Denied));
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyAssistive), 0);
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
        probes += identifier == PermoraPrivacyFullDiskAccess;
        return false;
    });
    probes = 0;
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyFullDiskAccess), 0);
    EXPECT_LE(probes, 1); // cheap: probed once, not per call

    center->setStatusOverride(PermoraPrivacyFullDiskAccess, 1);
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyFullDiskAccess), 1);
    center->setStatusOverride(PermoraPrivacyFullDiskAccess, 2);
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyFullDiskAccess), 2);
}

TEST_F(PermoraTest, SettingsWindowSwitchStoresTheChoiceAndGuidanceEndsWithIt)
{
    Permora *kit = Permora::sharedKit();
    kit->setStopOnQuitOfSystemPreferences(true);
    QSignalSpy overlay(kit, &Permora::isOverlayShownChanged);
    kit->askAccessForPanelIdentifier(PermoraPrivacyAssistive);
    PermoraPrivacySettingsWindow *window = Permora::privacySettingsWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(kit->isOverlayShown());
    EXPECT_TRUE(window->isGuidanceShown());

    QCheckBox *toggle = window->switchForIdentifier(PermoraPrivacyAssistive);
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isChecked());
    toggle->click();
    EXPECT_EQ(center->privacyAuthorizationStatusForIdentifier(PermoraPrivacyAssistive), 0);
    EXPECT_EQ(center->userDecision(PermoraPrivacyAssistive), PermoraRequestStatusCenter::Decision::Denied);

    window->close();
    EXPECT_FALSE(kit->isOverlayShown());
    EXPECT_EQ(overlay.size(), 2);
}

TEST_F(PermoraTest, ViewControllerListsPermissionsWithStatusAndReason)
{
    center->setStatusOverride(PermoraPrivacyFullDiskAccess, 2);
    center->setStatusOverride(PermoraPrivacyAssistive, 0);
    PermoraViewController controller;
    controller.setRequestedPrivacyCategoryIdentifiers({ PermoraPrivacyFullDiskAccess, PermoraPrivacyAssistive });
    controller.setReasonStrings({ { PermoraPrivacyAssistive, QStringLiteral("Read menus") } });
    controller.view()->show();

    auto *fda = controller.findChild<QWidget *>(PermoraPrivacyFullDiskAccess);
    auto *ax = controller.findChild<QWidget *>(PermoraPrivacyAssistive);
    ASSERT_TRUE(fda && ax);
    EXPECT_FALSE(fda->findChild<QPushButton *>(QStringLiteral("grant"))->isEnabled());
    EXPECT_TRUE(ax->findChild<QPushButton *>(QStringLiteral("grant"))->isEnabled());
    bool reasonShown = false;
    for (QLabel *label : ax->findChildren<QLabel *>())
        reasonShown = reasonShown || label->text() == QStringLiteral("Read menus");
    EXPECT_TRUE(reasonShown);

    center->setStatusOverride(PermoraPrivacyAssistive, 2);
    EXPECT_FALSE(ax->findChild<QPushButton *>(QStringLiteral("grant"))->isEnabled());
}
