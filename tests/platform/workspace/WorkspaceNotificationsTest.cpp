/*
 * Puts a fake workspace in the shared place, emits its signals by hand and checks the
 * notifications that come out of the notification center. Observers are registered by name once
 * and stay registered while a second workspace replaces the first. Asking for the center is also
 * what attaches it to the workspace shared at that moment, so the call has to follow the override.
 */
#include "platform/notify/NotificationCenter.h"
#include "platform/runtime/SharedService.h"
#include "platform/workspace/WorkspaceNotifications.h"
#include "support/workspace/FakeWorkspace.h"

#include <gtest/gtest.h>

// The shared workspace's signals arrive as notifications with the application and its
// identifier in the user info, from whichever workspace is shared at the time.
TEST(WorkspaceNotificationsTest, LaunchesAndActivationsArriveWithTheBundleIdentifier)
{
    FakeWorkspace workspace;
    // The guard refers to the fake without owning it, so the fake is declared first and destroyed
    // last.
    ScopedOverride<Workspace> guard(workspace);
    QStringList seen;
    QObject context;
    NotificationCenter &center = WorkspaceNotifications::notificationCenter();
    for (const QString &name : { WorkspaceNotifications::DidLaunchApplicationNotification,
             WorkspaceNotifications::DidActivateApplicationNotification }) {
        center.addObserver(&context, name, nullptr, [&seen](const Notification &notification) {
            seen.append(notification.name + QLatin1Char(' ')
                + WorkspaceNotifications::bundleIdentifierOfNotification(notification.userInfo));
        });
    }
    RunningApplication application;
    application.bundleIdentifier = QStringLiteral("com.example.Editor");
    emit workspace.didLaunchApplication(application);
    emit workspace.didActivateApplication(application);
    // Compares the whole list, so each signal must give exactly one notification, in the order of
    // emission.
    EXPECT_EQ(seen,
        (QStringList { "NSWorkspaceDidLaunchApplicationNotification com.example.Editor",
            "NSWorkspaceDidActivateApplicationNotification com.example.Editor" }));

    // Another workspace installed later is followed as well.
    FakeWorkspace second;
    ScopedOverride<Workspace> secondGuard(second);
    // Called for its effect only, with the result dropped: the observers added earlier then hear
    // from the second workspace too.
    WorkspaceNotifications::notificationCenter();
    application.bundleIdentifier = QStringLiteral("com.example.Viewer");
    emit second.didLaunchApplication(application);
    EXPECT_EQ(seen.last(), QStringLiteral("NSWorkspaceDidLaunchApplicationNotification com.example.Viewer"));

    // User info without an application gives a null string, not merely an empty one.
    EXPECT_TRUE(WorkspaceNotifications::bundleIdentifierOfNotification({}).isNull());
}
