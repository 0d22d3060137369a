/*
 * Turns a notification into an XML property list and broadcasts it as a signal on the given
 * connection. Both ways to fail are logged and return false.
 */
#include "platform/notify/DBusDistributedNotificationCenter.h"

#include "platform/log/SystemLog.h"

#include <QDBusMessage>

DBusDistributedNotificationCenter::DBusDistributedNotificationCenter(const QDBusConnection &connection)
    : m_connection(connection)
{ }

bool DBusDistributedNotificationCenter::postNotificationName(
    const QString &name, const PropertyList::Dictionary &userInfo)
{
    const QByteArray xml = PropertyList(userInfo).serialize(PropertyList::Format::Xml);
    if (xml.isEmpty()) {
        SystemLog::write(
            QStringLiteral("Distributed notification %1 not sent: the user info cannot be serialized").arg(name));
        return false;
    }
    QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, InterfaceName, SignalName);
    signal << name << QString::fromUtf8(xml);
    // send() only queues the message and waits for no receiver, so true doesn't mean that anyone
    // was listening.
    if (!m_connection.send(signal)) {
        SystemLog::write(
            QStringLiteral("Distributed notification %1 not sent: %2").arg(name, m_connection.lastError().message()));
        return false;
    }
    return true;
}
