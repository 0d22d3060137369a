/*
 * Republishes the shared workspace's signals as named notifications. notificationCenter() first
 * makes the one bridge follow whichever workspace is shared at that moment, then returns the
 * bridge's centre; a replaced workspace is left behind only on such a call.
 * bundleIdentifierOfNotification() reads back what the bridge wrote into the user info.
 */
#include "platform/workspace/WorkspaceNotifications.h"

#include "platform/notify/NotificationCenter.h"
#include "platform/workspace/Workspace.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
// Forwards the signals of whichever workspace is shared when the centre is asked for.
class WorkspaceBridge : public QObject
{
public:
    NotificationCenter center;

    void follow(Workspace *workspace)
    {
        // Connecting again to the same workspace would post each notice twice.
        if (workspace == m_workspace)
            return;
        for (const QMetaObject::Connection &connection : std::as_const(m_connections))
            disconnect(connection);
        m_connections.clear();
        m_workspace = workspace;
        if (!workspace)
            return;
        auto forward = [this](const QString &name) {
            return [this, name](const RunningApplication &application) {
                QVariantMap userInfo;
                userInfo.insert(WorkspaceNotifications::ApplicationKey, QVariant::fromValue(application));
                userInfo.insert(WorkspaceNotifications::BundleIdentifierKey, application.bundleIdentifier);
                center.post(name, m_workspace.data(), userInfo);
            };
        };
        // Connecting to this signal makes the workspace start polling, so the first request for
        // the centre has that effect.
        m_connections.append(connect(workspace, &Workspace::didLaunchApplication, this,
            forward(WorkspaceNotifications::DidLaunchApplicationNotification)));
        m_connections.append(connect(workspace, &Workspace::didTerminateApplication, this,
            forward(WorkspaceNotifications::DidTerminateApplicationNotification)));
        m_connections.append(connect(workspace, &Workspace::didActivateApplication, this,
            forward(WorkspaceNotifications::DidActivateApplicationNotification)));
    }

private:
    // Becomes null when the workspace is destroyed, so a new one created at the same address is
    // still seen as different.
    QPointer<Workspace> m_workspace;
    QList<QMetaObject::Connection> m_connections;
};

WorkspaceBridge &bridge()
{
    // Never deleted, so the centre stays usable while static objects are destroyed at exit.
    static WorkspaceBridge *instance = new WorkspaceBridge;
    return *instance;
}
} // namespace

NotificationCenter &WorkspaceNotifications::notificationCenter()
{
    WorkspaceBridge &b = bridge();
    b.follow(Workspace::sharedWorkspace());
    return b.center;
}

QString WorkspaceNotifications::bundleIdentifierOfNotification(const QVariantMap &userInfo)
{
    const QVariant application = userInfo.value(ApplicationKey);
    if (application.canConvert<RunningApplication>()) {
        const QString identifier = application.value<RunningApplication>().bundleIdentifier;
        if (!identifier.isEmpty())
            return identifier;
    }
    // User info that has only the plain identifier is accepted too.
    const QString identifier = userInfo.value(BundleIdentifierKey).toString();
    return identifier.isEmpty() ? QString() : identifier;
}
