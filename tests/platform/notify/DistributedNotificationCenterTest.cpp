/*
 * Checks both ways a posted notification can go: into the log when there is no session bus, and
 * over D-Bus as a signal that a listener receives. Both tests post the same name and nested
 * property list. The D-Bus test starts its own daemon and is skipped if it gets no address from
 * it. Its order matters: connect both ends, subscribe, wait for an answered call, and only then
 * post.
 */
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/DBusDistributedNotificationCenter.h"

#include "platform/log/SystemLog.h"

#include "SignalReceiver.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

namespace {

const QString Name = QStringLiteral("com.apple.userkeyequivalentsdidchange");

PropertyList::Dictionary userInfo()
{
    // The literal is split because a hex escape takes in every hex digit that follows: "\x1bFile"
    // would read F as part of the number, and C in Close likewise. XML 1.0 does not allow the
    // escape character, so the D-Bus test also shows that the XML form can carry it.
    return { { QStringLiteral("com.example.Editor"),
        PropertyList::dictionary({ { QStringLiteral("\x1b"
                                                    "File\x1b"
                                                    "Close"),
            PropertyList(QStringLiteral("@w")) } }) } };
}

// The test program runs with an unreachable session bus (see CMakeLists.txt).
TEST(DistributedNotificationCenter, WithoutABusThePostIsLogged)
{
    // With a reachable bus this test would not exercise the log path, so that condition is checked
    // first.
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());
    SystemLogCapture log;
    EXPECT_TRUE(DistributedNotificationCenter::defaultCenter().postNotificationName(Name, userInfo()));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("Distributed notification ") + Name))
        << log.lines()[0].toStdString();
    EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("@w")));
}

// A private bus daemon for the duration of a test.
class PrivateBus
{
public:
    // Each early return leaves the address empty, and that is the one sign of failure a caller has
    // to check.
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        // Without forking, the daemon stays this QProcess's own child, so the destructor's kill
        // reaches it. The address is printed to standard output, where it can be read below.
        m_process.start(
            daemon, { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
        if (!m_process.waitForStarted(5000))
            return;
        QDeadlineTimer deadline(5000);
        // Output may arrive in pieces, so this waits in steps of 100 ms for a whole line, five
        // seconds at most.
        while (!m_process.canReadLine() && !deadline.hasExpired())
            m_process.waitForReadyRead(100);
        m_address = QString::fromUtf8(m_process.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // The wait after the kill lets the daemon end before its QProcess is destroyed.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString address() const { return m_address; }

private:
    QProcess m_process;
    QString m_address;
};

TEST(DBusDistributedNotificationCenter, SendsTheNameAndAnXmlPropertyList)
{
    PrivateBus bus;
    if (bus.address().isEmpty())
        GTEST_SKIP() << "no dbus-daemon";
    // Two separate connections make the signal travel through the daemon. Each is registered in
    // the process under its name until disconnectFromBus releases it at the end.
    QDBusConnection listener = QDBusConnection::connectToBus(bus.address(), QStringLiteral("listener"));
    QDBusConnection sender = QDBusConnection::connectToBus(bus.address(), QStringLiteral("sender"));
    ASSERT_TRUE(listener.isConnected());
    ASSERT_TRUE(sender.isConnected());

    SignalReceiver receiver;
    // QtDBus 6.4 subscribes by slot signature only.
    ASSERT_TRUE(listener.connect(QString(), DBusDistributedNotificationCenter::ObjectPath,
        DBusDistributedNotificationCenter::InterfaceName, DBusDistributedNotificationCenter::SignalName, &receiver,
        SLOT(notification(QString, QString))));
    // The subscription travels to the bus without an answer; a call answered on the same
    // connection comes back only after the bus has handled it, so the signal cannot
    // overtake it.
    const QDBusMessage roundTrip = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    ASSERT_EQ(listener.call(roundTrip, QDBus::Block, 10000).type(), QDBusMessage::ReplyMessage);

    DBusDistributedNotificationCenter center(sender);
    ASSERT_TRUE(center.postNotificationName(Name, userInfo()));

    ASSERT_TRUE(waitUntil([&] { return !receiver.received.isEmpty(); }));
    ASSERT_EQ(receiver.received.size(), 1);
    EXPECT_EQ(receiver.received[0][0], Name);
    // Starts as the format that is not expected, so the check for Xml passes only if parse really
    // reports it.
    PropertyList::Format format = PropertyList::Format::Binary;
    EXPECT_EQ(PropertyList::parse(receiver.received[0][1].toUtf8(), nullptr, &format), PropertyList(userInfo()));
    EXPECT_EQ(format, PropertyList::Format::Xml);

    QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
    QDBusConnection::disconnectFromBus(QStringLiteral("sender"));
}

} // namespace
