/*
 * Gives crash reporting tests a replaceable environment: SetUp() installs the overrides, a test
 * moves time through the scheduler and scripts the alerts, and TearDown() removes it all again.
 * The home comes first and goes last, because the bundle's files are written inside it.
 */
#pragma once

#include "ManualScheduler.h"
#include "ScriptedAlertPresenter.h"

#include "frameworks/crashclient/CrashClient.h"
#include "platform/bundle/Bundle.h"
#include "platform/plist/PropertyList.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/runtime/SharedService.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <optional>

// A temporary home, a main bundle whose Info.plist names the crash service, scripted
// alerts and a hand-driven main scheduler whose wall clock starts on a fixed local morning.
class CrashReportingTest : public ::testing::Test
{
protected:
    static inline const QString Dsn = QStringLiteral("https://public@crash.invalid/1");
    static inline const QString IssuesURL = QStringLiteral("https://crash.invalid/issues/");

    void SetUp() override
    {
        home.emplace();
        writeBundle({ { QStringLiteral("CFBundleName"), PropertyList(QStringLiteral("Keylooms")) },
            { QStringLiteral("KVReporterDSN"), PropertyList(Dsn) },
            { QStringLiteral("KVReporterIssuesURL"), PropertyList(IssuesURL) } });
        schedulerGuard.emplace(scheduler);
        alertGuard.emplace(alerts);
        // Ten in the morning local time leaves room on both sides of midnight: ten simulated hours
        // later it is 20:00 on the same calendar day, whatever the machine's time zone.
        scheduler.manualClock().setNow(QDateTime(QDate(2026, 3, 10), QTime(10, 0), Qt::LocalTime).toUTC());
    }

    void TearDown() override
    {
        // The client is closed while the bundle, alerts and scheduler it was started under are
        // still installed.
        CrashClient::close();
        bundleGuard.reset();
        alertGuard.reset();
        schedulerGuard.reset();
        home.reset();
    }

    // Replaces the main bundle by one with this Info.plist.
    void writeBundle(const PropertyList::Dictionary &info)
    {
        bundleGuard.reset();
        const QString relative = QStringLiteral("Bundles/Keylooms.app/Contents/Info.plist");
        // The plist must be on disk before the Bundle is built on its folder. A failed assertion
        // leaves only this function, so SetUp() would carry on without a bundle override.
        ASSERT_TRUE(home->writeFile(relative, PropertyList(info).serialize(PropertyList::Format::Xml)));
        bundleGuard.emplace(std::make_shared<Bundle>(home->filePath(QStringLiteral("Bundles/Keylooms.app"))));
    }

    UserDefaults &defaults() { return UserDefaults::standardUserDefaults(); }
    QDateTime now() const { return scheduler.clock().now(); }

    std::optional<TemporaryHome> home;
    ManualScheduler scheduler;
    ScriptedAlertPresenter alerts;
    std::optional<ScopedOverride<Bundle>> bundleGuard;
    std::optional<ScopedOverride<Scheduler>> schedulerGuard;
    std::optional<ScopedOverride<AlertPresenter>> alertGuard;
};
