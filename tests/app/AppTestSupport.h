#pragma once

#include "ManualScheduler.h"
#include "ScriptedAlertPresenter.h"
#include "frameworks/movetoapps/MoveToApplications.h"
#include "frameworks/permora/PermoraRequestStatusCenter.h"
#include "platform/bundle/Bundle.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "support/TemporaryHome.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <optional>

// The program's bundle as built (its Info.plist declares the document type).
struct UseAppBundle
{
    ScopedOverride<Bundle> guard { std::make_shared<Bundle>(QStringLiteral(KL_APP_BUNDLE_DIR)) };
};

// Fixed permission statuses for the life of the guard, on a status centre of its own.
struct PinnedPermissions
{
    ScopedOverride<PermoraRequestStatusCenter> guard { PermoraRequestStatusCenter::makeDefaultService() };
    PinnedPermissions(int fullDiskAccess, int accessibility) { set(fullDiskAccess, accessibility); }
    void set(int fullDiskAccess, int accessibility)
    {
        auto *center = PermoraRequestStatusCenter::sharedRequestStatusCenter();
        center->setStatusOverride(PermoraPrivacyFullDiskAccess, fullDiskAccess);
        center->setStatusOverride(PermoraPrivacyAssistive, accessibility);
    }
};

// A move into the Applications folder that the test starts and ends.
class FakeMoveToApplications : public MoveToApplications
{
public:
    void moveToApplicationsFolderIfNecessary() override { ++offers; }
    bool isMoveInProgress() const override { return moving; }
    int offers = 0;
    bool moving = false;
};

// Where every delegate test starts: a temporary account, the built bundle, a manual
// clock at the fixture's noon, a move into Applications that the test controls, scripted
// alerts and both permissions granted.
class ShellTest : public ::testing::Test
{
protected:
    explicit ShellTest(const QDateTime &noon)
        : clock(noon)
    { }

    UserDefaults &defaults() { return UserDefaults::standardUserDefaults(); }

    TemporaryHome home;
    UseAppBundle bundle;
    ManualClock clock;
    ManualScheduler scheduler { clock };
    FakeMoveToApplications move;
    ScopedOverride<MoveToApplications> moveGuard { move };
    ScriptedAlertPresenter alerts;
    ScopedOverride<AlertPresenter> alertGuard { alerts };
    PinnedPermissions permissions { 2, 2 };
};
