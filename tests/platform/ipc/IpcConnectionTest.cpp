#include "platform/ipc/IpcConnection.h"
#include "platform/ipc/IpcListener.h"
#include "platform/ipc/IpcServicePath.h"
#include "platform/runtime/SharedService.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const QString ServiceName = QStringLiteral("com.example.Host.velmira-installer");

// A service listening in a private temporary folder, recording what reaches it.
class IpcConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_directory.isValid());
        chmod(QFile::encodeName(m_directory.path()).constData(), 0700);
        m_socketFolder.emplace(std::make_shared<IpcServicePath>(m_directory.path()));
    }
    void TearDown() override
    {
        m_listener.reset();
        m_accepted.clear();
        m_socketFolder.reset();
    }

    void startListening(bool accept = true)
    {
        m_listener = std::make_unique<IpcListener>(ServiceName, &m_queue);
        m_listener->setDelegate([this, accept](const std::shared_ptr<IpcConnection> &connection) {
            ++m_offered;
            if (!accept)
                return false;
            std::weak_ptr<IpcConnection> weak = connection;
            connection->setMessageHandler([this, weak](const IpcMessage &message) {
                m_received.append(message);
                if (auto self = weak.lock())
                    self->send(IpcMessage { QStringLiteral("echo"), message.arguments });
            });
            connection->setInvalidationHandler([this] { ++m_serverInvalidations; });
            connection->resume();
            m_accepted.append(connection);
            return true;
        });
        Error error;
        ASSERT_TRUE(m_listener->resume(&error)) << error.description.toStdString();
    }

    // A raw client socket, for bytes no well-behaved connection would send.
    int rawClient()
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_listener->socketPath());
        std::memcpy(address.sun_path, path.constData(), path.size());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        return fd;
    }

    QTemporaryDir m_directory;
    std::optional<ScopedOverride<IpcServicePath>> m_socketFolder;
    QObject m_queue;
    std::unique_ptr<IpcListener> m_listener;
    QList<std::shared_ptr<IpcConnection>> m_accepted;
    QList<IpcMessage> m_received;
    int m_offered = 0;
    int m_serverInvalidations = 0;
};
} // namespace

TEST_F(IpcConnectionTest, CarriesMessagesBothWaysAndKnowsThePeerFromTheKernel)
{
    startListening();
    Error error;
    auto client = IpcConnection::connectToService(ServiceName, &m_queue, &error);
    ASSERT_TRUE(client) << error.description.toStdString();
    QList<IpcMessage> replies;
    client->setMessageHandler([&](const IpcMessage &message) { replies.append(message); });
    client->resume();

    ASSERT_TRUE(client->send(IpcMessage { QStringLiteral("startInstallationFromHostProcess"), QCborArray { 4242 } }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 1; }, 5000));
    EXPECT_EQ(m_received.at(0).method, QStringLiteral("startInstallationFromHostProcess"));
    EXPECT_EQ(replies.at(0).arguments.at(0).toInteger(), 4242);
    ASSERT_EQ(m_accepted.size(), 1);
    // The pid the message claims plays no part; the kernel's does.
    EXPECT_EQ(m_accepted.at(0)->peerCredentials().pid, getpid());
    EXPECT_EQ(m_accepted.at(0)->peerCredentials().uid, geteuid());
    EXPECT_EQ(client->peerCredentials().pid, getpid());
}

TEST_F(IpcConnectionTest, RefusedConnectionIsClosedUnread)
{
    startListening(false);
    auto client = IpcConnection::connectToService(ServiceName, &m_queue);
    ASSERT_TRUE(client);
    bool invalidated = false;
    client->setInvalidationHandler([&] { invalidated = true; });
    client->resume();
    client->send(IpcMessage { QStringLiteral("startInstallationFromHostProcess"), QCborArray { 1 } });
    ASSERT_TRUE(QTest::qWaitFor([&] { return invalidated; }, 5000));
    EXPECT_EQ(m_offered, 1);
    EXPECT_TRUE(m_received.isEmpty());
    EXPECT_FALSE(client->isValid());
    EXPECT_FALSE(client->send(IpcMessage { QStringLiteral("again"), {} }));
}

TEST_F(IpcConnectionTest, HostileBytesInvalidateOnlyTheirOwnConnection)
{
    startListening();
    auto good = IpcConnection::connectToService(ServiceName, &m_queue);
    ASSERT_TRUE(good);
    good->resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_accepted.size() == 1; }, 5000));

    QByteArray oversized(4, '\x7f');
    const QByteArray partial = IpcMessage { QStringLiteral("cut"), QCborArray { 1 } }.toFrame().left(7);
    const struct
    {
        const char *name;
        QByteArray bytes;
    } rows[] = {
        { "garbage", QByteArray("\x00\x00\x00\x05hello", 9) },
        { "huge frame header", oversized },
        { "closes mid-message", partial },
    };
    int expectedInvalidations = 0;
    for (const auto &row : rows) {
        const int fd = rawClient();
        ASSERT_EQ(::send(fd, row.bytes.constData(), row.bytes.size(), MSG_NOSIGNAL), row.bytes.size());
        ::close(fd);
        ++expectedInvalidations;
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_serverInvalidations == expectedInvalidations; }, 5000)) << row.name;
    }
    EXPECT_TRUE(m_received.isEmpty());

    // The well-behaved connection made before them still works.
    QList<IpcMessage> replies;
    good->setMessageHandler([&](const IpcMessage &message) { replies.append(message); });
    ASSERT_TRUE(good->send(IpcMessage { QStringLiteral("ping"), {} }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 1; }, 5000));
    EXPECT_TRUE(good->isValid());
}

TEST_F(IpcConnectionTest, MessagesSentJustBeforeClosingStillArrive)
{
    startListening();
    auto client = IpcConnection::connectToService(ServiceName, &m_queue);
    ASSERT_TRUE(client);
    client->send(IpcMessage { QStringLiteral("last words"), {} });
    client.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_serverInvalidations == 1; }, 5000));
    ASSERT_EQ(m_received.size(), 1);
    EXPECT_EQ(m_received.at(0).method, QStringLiteral("last words"));
}

TEST_F(IpcConnectionTest, SocketFileIsReclaimedOnlyFromADeadListener)
{
    startListening();
    // A second listener of the same name while the first lives is refused.
    IpcListener second(ServiceName, &m_queue);
    Error error;
    EXPECT_FALSE(second.resume(&error));

    // A socket left by a crashed run is replaced.
    const QString path = m_listener->socketPath();
    m_listener.reset();
    EXPECT_FALSE(QFile::exists(path));
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, QFile::encodeName(path).constData(), QFile::encodeName(path).size());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(stale);
    startListening();
    EXPECT_TRUE(IpcConnection::connectToService(ServiceName, &m_queue));

    // Anything else of that name is left alone.
    m_listener.reset();
    QFile plain(path);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    IpcListener third(ServiceName, &m_queue);
    EXPECT_FALSE(third.resume(&error));
    EXPECT_TRUE(QFile::exists(path));
}

TEST(IpcServicePath, NamesAndDirectories)
{
    const struct
    {
        const char *name;
        bool valid;
    } names[] = {
        { "com.korvane.Keylooms.velmira-installer", true },
        { "a_b-c.9", true },
        { "", false },
        { ".hidden", false },
        { "../etc/passwd", false },
        { "a/b", false },
        { "space name", false },
        { "caf\xc3\xa9", false },
    };
    for (const auto &row : names)
        EXPECT_EQ(IpcServicePath::isValidServiceName(QString::fromUtf8(row.name)), row.valid) << row.name;
    EXPECT_FALSE(IpcServicePath::isValidServiceName(QString(201, QLatin1Char('a'))));

    QTemporaryDir base;
    const QByteArray path = QFile::encodeName(base.path());
    chmod(path.constData(), 0700);
    EXPECT_TRUE(IpcServicePath::isSafeDirectory(base.path()));
    chmod(path.constData(), 0770);
    EXPECT_FALSE(IpcServicePath::isSafeDirectory(base.path()));
    chmod(path.constData(), 01777);
    EXPECT_FALSE(IpcServicePath::isSafeDirectory(base.path()));
    chmod(path.constData(), 0700);
    const QString link = base.filePath(QStringLiteral("link"));
    QFile::link(base.path(), link);
    EXPECT_FALSE(IpcServicePath::isSafeDirectory(link));
    EXPECT_FALSE(IpcServicePath::isSafeDirectory(base.filePath(QStringLiteral("missing"))));

    // A client finds no service in an unsafe folder, even when a socket lies there.
    ScopedOverride<IpcServicePath> unsafeFolder(std::make_shared<IpcServicePath>(base.path()));
    chmod(path.constData(), 0777);
    Error error;
    QObject queue;
    EXPECT_FALSE(IpcConnection::connectToService(QStringLiteral("x.y"), &queue, &error));
    EXPECT_EQ(error.code, IpcServicePath::UnsafeServiceDirectory);
    IpcListener listener(QStringLiteral("x.y"), &queue);
    EXPECT_FALSE(listener.resume(&error));
    chmod(path.constData(), 0700);
}

TEST(IpcServicePath, AFolderOfAnotherUserIsUnsafe)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs the superuser";
    QTemporaryDir base;
    const QString foreign = base.filePath(QStringLiteral("foreign"));
    QDir().mkdir(foreign);
    chmod(QFile::encodeName(foreign).constData(), 0700);
    ASSERT_EQ(chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    EXPECT_FALSE(IpcServicePath::isSafeDirectory(foreign));
}
