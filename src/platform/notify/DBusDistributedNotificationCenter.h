#pragma once

#include "platform/notify/DistributedNotificationCenter.h"

#include <QDBusConnection>

// Sends each notification as a D-Bus signal: path ObjectPath, interface InterfaceName,
// member SignalName, arguments (name, user info as an XML property list).
class DBusDistributedNotificationCenter : public DistributedNotificationCenter
{
public:
    static inline const QString ObjectPath = QStringLiteral("/com/korvane/Keylooms");
    static inline const QString InterfaceName = QStringLiteral("com.korvane.Keylooms.DistributedNotification");
    static inline const QString SignalName = QStringLiteral("Notification");

    explicit DBusDistributedNotificationCenter(const QDBusConnection &connection);

    bool postNotificationName(const QString &name, const PropertyList::Dictionary &userInfo) override;

private:
    QDBusConnection m_connection;
};
