#pragma once

#include <QString>
#include <QVariantMap>

class NotificationCenter;

// The shared workspace's notices as notifications on a centre of their own: an
// application launched, terminated or was activated. The user info holds the
// RunningApplication under ApplicationKey and its identifier under BundleIdentifierKey.
class WorkspaceNotifications
{
public:
    static inline const QString DidLaunchApplicationNotification
        = QStringLiteral("NSWorkspaceDidLaunchApplicationNotification");
    static inline const QString DidTerminateApplicationNotification
        = QStringLiteral("NSWorkspaceDidTerminateApplicationNotification");
    static inline const QString DidActivateApplicationNotification
        = QStringLiteral("NSWorkspaceDidActivateApplicationNotification");
    static inline const QString ApplicationKey = QStringLiteral("NSWorkspaceApplicationKey");
    static inline const QString BundleIdentifierKey = QStringLiteral("bundleIdentifier");

    // The workspace's centre, following the shared workspace of the moment: its notices
    // reach the centre while anything observes it.
    static NotificationCenter &notificationCenter();
    // The bundle identifier a workspace notification is about, or a null string.
    static QString bundleIdentifierOfNotification(const QVariantMap &userInfo);
};
