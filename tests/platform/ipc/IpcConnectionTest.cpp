/*
 * Tests the connection layer over real Unix sockets, with the service and its clients living in
 * one process. The fixture starts a listener in a private folder; its delegate asks the test's
 * check, wires up an echoing handler and records what arrives. Those callbacks run on other
 * queues, so a test learns of them by polling locked copies until an expected count is reached.
 * Well-behaved clients go through IpcConnection, while raw sockets supply broken bytes, silent
 * connections and writes from a forked child. The remaining tests cover process identity and the
 * rules for service names and folders, without the fixture.
 */
#include "platform/ipc/IpcConnection.h"
#include "platform/ipc/IpcListener.h"
#include "platform/ipc/IpcQueue.h"
#include "platform/ipc/IpcServicePath.h"
#include "platform/runtime/SharedService.h"

#include "support/RawSocket.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {
const QString ServiceName = QStringLiteral("com.example.Host.velmira-installer");

// Holds checks until it is opened.
class Gate
{
public:
    // The predicate is checked again after each wakeup and before the first sleep, so a spurious
    // wakeup does not let a check through, and a check that arrives after open() passes at once.
    // There is no way to close the gate again.
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

// True once the peer of a raw socket has closed it.
bool closedByPeer(int fd, int timeoutMs = 5000)
{
    // An orderly close makes the socket readable and recv() return 0. A waiting byte makes recv()
    // return 1 and a timeout makes poll() return 0, so both answer false. MSG_DONTWAIT keeps
    // recv() from blocking.
    pollfd readable { fd, POLLIN, 0 };
    char byte;
    return poll(&readable, 1, timeoutMs) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// A service listening in a private temporary folder, recording what reaches it. The
// listener calls its delegate and handlers on the connections' queues: what they record
// is guarded by a mutex.
class IpcConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_directory.isValid());
        // QFile::encodeName gives the path in the bytes the system calls expect. Mode 0700 keeps
        // the folder to its owner, which IpcServicePath::isSafeDirectory asks for: with group
        // write added it would answer false.
        chmod(QFile::encodeName(m_directory.path()).constData(), 0700);
        // Points the service path at the temporary folder for as long as the optional holds a
        // value, so that listener and clients find each other there by ServiceName.
        m_socketFolder.emplace(std::make_shared<IpcServicePath>(m_directory.path()));
    }
    void TearDown() override
    {
        // Opened before the listener goes, because a check may still be blocked in the gate, also
        // when a failed ASSERT left the test before its own open(). The folder override ends after
        // the listener that was started under it.
        m_gate.open();
        m_listener.reset();
        {
            std::lock_guard lock(m_mutex);
            m_accepted.clear();
        }
        m_socketFolder.reset();
        for (int fd : m_rawClients)
            ::close(fd);
    }

    // `check` answers for the delegate (on the connection's queue) whether to accept the
    // offered connection, given how many were offered before it.
    void startListening(
        std::function<bool(int index)> check, std::chrono::milliseconds deadline = IpcListener::DefaultCheckDeadline)
    {
        // A second call replaces the previous listener but keeps the counters and lists, so
        // offered() and accepted() go on counting from the earlier run.
        m_listener = std::make_unique<IpcListener>(ServiceName);
        m_listener->setCheckDeadline(deadline);
        m_listener->setDelegate([this, check](const std::shared_ptr<IpcConnection> &connection) {
            int index;
            {
                // The lock covers the counter and is released before the check runs. A check may
                // block on the gate, and holding the mutex meanwhile would block offered() and the
                // delegates of other connections.
                std::lock_guard lock(m_mutex);
                index = m_offered++;
            }
            if (!check(index))
                return false;
            // The connection stores this handler, so capturing a shared_ptr to it would make the
            // connection keep itself alive. The weak pointer is locked for the length of one
            // reply.
            std::weak_ptr<IpcConnection> weak = connection;
            connection->setMessageHandler([this, weak](const IpcMessage &message) {
                {
                    // The message is recorded before the echo is sent, so a client that has seen
                    // the echo can rely on received() holding its request.
                    std::lock_guard lock(m_mutex);
                    m_received.append(message);
                }
                if (auto self = weak.lock())
                    self->send(IpcMessage { QStringLiteral("echo"), message.arguments });
            });
            connection->setInvalidationHandler([this] {
                std::lock_guard lock(m_mutex);
                ++m_serverInvalidations;
            });
            // Handlers are in place before the connection is resumed, and it is listed in
            // m_accepted after that. A test that waits for accepted() to grow therefore knows the
            // connection is ready to record and to echo.
            connection->resume();
            std::lock_guard lock(m_mutex);
            m_accepted.append(connection);
            return true;
        });
        // The fatal assertion needs a void function and leaves just this one: after a failed start
        // the calling test carries on with its next line.
        Error error;
        ASSERT_TRUE(m_listener->resume(&error)) << error.description.toStdString();
    }
    void startListening(bool accept = true)
    {
        // The capture also settles the overload. A lambda without one converts to a function
        // pointer and from there to bool, which would leave the compiler with two equally good
        // candidates.
        startListening([accept](int) { return accept; });
    }

    int offered()
    {
        std::lock_guard lock(m_mutex);
        return m_offered;
    }
    // Returns a copy made under the lock, so a test can index and iterate over it while handlers
    // go on appending to the original. accepted() does the same, and its copy shares ownership of
    // the connections.
    QList<IpcMessage> received()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    QList<std::shared_ptr<IpcConnection>> accepted()
    {
        std::lock_guard lock(m_mutex);
        return m_accepted;
    }
    int serverInvalidations()
    {
        std::lock_guard lock(m_mutex);
        return m_serverInvalidations;
    }
    // A client that answers whether the service echoes a ping.
    bool pingIsEchoed()
    {
        auto client = IpcConnection::connectToService(ServiceName, &m_queue);
        if (!client)
            return false;
        // A plain bool with no lock: the client is given m_queue, an object of the test's own
        // thread, unlike the service side with its mutex.
        bool echoed = false;
        client->setMessageHandler([&](const IpcMessage &message) { echoed = message.method == QLatin1String("echo"); });
        client->resume();
        client->send(IpcMessage { QStringLiteral("ping"), {} });
        return waitUntil([&] { return echoed; }, std::chrono::milliseconds(5000));
    }

    // A raw client socket, for bytes no well-behaved connection would send.
    int rawClient()
    {
        const int fd = connectRawUnixSocket(m_listener->socketPath());
        // A fatal assertion cannot be used in a function that returns a value, so a failed connect
        // is reported here and the negative descriptor handed back. It is kept out of the list
        // that TearDown closes.
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            m_rawClients.append(fd);
        return fd;
    }

    QTemporaryDir m_directory;
    std::optional<ScopedOverride<IpcServicePath>> m_socketFolder;
    QObject m_queue;
    std::unique_ptr<IpcListener> m_listener;
    // Closed at the start of each test, since gtest builds a new fixture for each one; the checks
    // of some tests block on it until the test or TearDown opens it.
    Gate m_gate;
    QList<int> m_rawClients;

private:
    // Guards the four members below. Being declared last, they are destroyed first, which is why
    // TearDown ends the listener explicitly while the callbacks can still lock the mutex.
    std::mutex m_mutex;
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

    // The argument 4242 stands for a pid claimed by the sender. It has to come back unchanged in
    // the echo, while the credentials checked further down have to show the real one.
    ASSERT_TRUE(client->send(IpcMessage { QStringLiteral("startInstallationFromHostProcess"), QCborArray { 4242 } }));
    ASSERT_TRUE(waitUntil([&] { return replies.size() == 1; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(received().at(0).method, QStringLiteral("startInstallationFromHostProcess"));
    EXPECT_EQ(replies.at(0).arguments.at(0).toInteger(), 4242);
    ASSERT_EQ(accepted().size(), 1);
    // The pid the message claims plays no part; the kernel's does.
    EXPECT_EQ(accepted().at(0)->peerCredentials().pid, getpid());
    EXPECT_EQ(accepted().at(0)->peerCredentials().uid, geteuid());
    EXPECT_EQ(received().at(0).sender, (IpcPeerCredentials { getpid(), geteuid(), getegid() }));
    EXPECT_EQ(client->peerCredentials().pid, getpid());
    // The identity of the peer has to equal one read directly for this process, which ties the
    // connection to a particular running program and not just to a pid number.
    const auto identity = accepted().at(0)->peerIdentity();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity, IpcProcessIdentity::read(getpid()));
}

TEST_F(IpcConnectionTest, RefusedConnectionIsClosedUnread)
{
    startListening(false);
    auto client = IpcConnection::connectToService(ServiceName, &m_queue);
    ASSERT_TRUE(client);
    bool invalidated = false;
    client->setInvalidationHandler([&] { invalidated = true; });
    client->resume();
    // The result is not checked, because the refusal may close the connection before or after this
    // call. The send after the invalidation is the one that has to fail.
    client->send(IpcMessage { QStringLiteral("startInstallationFromHostProcess"), QCborArray { 1 } });
    ASSERT_TRUE(waitUntil([&] { return invalidated; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(offered(), 1);
    EXPECT_TRUE(received().isEmpty());
    EXPECT_FALSE(client->isValid());
    EXPECT_FALSE(client->send(IpcMessage { QStringLiteral("again"), {} }));
}

TEST_F(IpcConnectionTest, HostileBytesInvalidateOnlyTheirOwnConnection)
{
    startListening();
    auto good = IpcConnection::connectToService(ServiceName, &m_queue);
    ASSERT_TRUE(good);
    good->resume();
    ASSERT_TRUE(waitUntil([&] { return accepted().size() == 1; }, std::chrono::milliseconds(5000)));

    // Four bytes of 0x7f announce a payload of 2139062143 bytes. None follow, so the header by
    // itself has to end the connection.
    QByteArray oversized(4, '\x7f');
    // Seven bytes are the four of the length header and three of the payload, so the close comes
    // in the middle of a message. The garbage row gives its size as 9 because its bytes begin with
    // zeros, where a plain C string would end.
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
        // Rows run one after the other and the count has to reach exactly 1, then 2, then 3, so a
        // timeout points at the row that caused it.
        ASSERT_TRUE(waitUntil([&] { return serverInvalidations() == expectedInvalidations; }, std::chrono::milliseconds(5000))) << row.name;
    }
    EXPECT_TRUE(received().isEmpty());

    // The well-behaved connection made before them still works.
    QList<IpcMessage> replies;
    good->setMessageHandler([&](const IpcMessage &message) { replies.append(message); });
    ASSERT_TRUE(good->send(IpcMessage { QStringLiteral("ping"), {} }));
    ASSERT_TRUE(waitUntil([&] { return replies.size() == 1; }, std::chrono::milliseconds(5000)));
    EXPECT_TRUE(good->isValid());
}

TEST_F(IpcConnectionTest, MessagesSentJustBeforeClosingStillArrive)
{
    startListening();
    auto client = IpcConnection::connectToService(ServiceName, &m_queue);
    ASSERT_TRUE(client);
    // The client is not resumed and is destroyed straight after sending, so its destruction must
    // not drop what was queued.
    client->send(IpcMessage { QStringLiteral("last words"), {} });
    client.reset();
    // Waiting for the invalidation and then looking at the messages checks the order as well:
    // bytes that arrived before the close have to be delivered by the time the handler reports the
    // end.
    ASSERT_TRUE(waitUntil([&] { return serverInvalidations() == 1; }, std::chrono::milliseconds(5000)));
    ASSERT_EQ(received().size(), 1);
    EXPECT_EQ(received().at(0).method, QStringLiteral("last words"));
}

// The writer of each message is named by the kernel, also when the connection is shared
// with another process, and also for bytes written before the connection was accepted.
TEST_F(IpcConnectionTest, EachMessageCarriesTheCredentialsOfItsWriter)
{
    startListening();
    const int fd = rawClient();
    ASSERT_TRUE(waitUntil([&] { return accepted().size() == 1; }, std::chrono::milliseconds(5000)));
    const auto sendAll = [](int to, const QByteArray &bytes) {
        return ::send(to, bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
    };
    // Runs `bytes` through a child process sharing the socket.
    const auto fromChild = [&](const QByteArray &bytes) {
        // The frame is built by the caller before the fork. Other threads may hold locks at that
        // moment, and the child has just the forking thread, so it limits itself to send() and
        // _exit(), which also skips the destructors and test reporting of the parent.
        const pid_t child = fork();
        if (child == 0)
            _exit(sendAll(fd, bytes) ? 0 : 1);
        int status = 0;
        // Reaps the child and makes sure its write has succeeded before the test goes on. The pid
        // returned is used as a number to compare with, not to reach the process.
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return child;
    };
    const QByteArray split = IpcMessage { QStringLiteral("split"), {} }.toFrame();
    ASSERT_TRUE(sendAll(fd, IpcMessage { QStringLiteral("parent"), {} }.toFrame()));
    ASSERT_TRUE(waitUntil([&] { return received().size() == 1; }, std::chrono::milliseconds(5000)));
    const pid_t child = fromChild(IpcMessage { QStringLiteral("child"), {} }.toFrame());
    ASSERT_TRUE(waitUntil([&] { return received().size() == 2; }, std::chrono::milliseconds(5000)));
    // Six bytes are the whole length header and two bytes of the payload. The child writes the
    // rest, so one message has bytes of two processes.
    ASSERT_TRUE(sendAll(fd, split.left(6)));
    fromChild(split.mid(6));
    ASSERT_TRUE(waitUntil([&] { return received().size() == 3; }, std::chrono::milliseconds(5000)));

    const QList<IpcMessage> messages = received();
    EXPECT_EQ(messages[0].sender.pid, getpid());
    EXPECT_EQ(messages[0].sender.uid, geteuid());
    EXPECT_EQ(messages[1].sender.pid, child);
    EXPECT_EQ(messages[2].method, QStringLiteral("split"));
    EXPECT_FALSE(messages[2].sender.isKnown()) << "a message of two writers has none";

    // Written while the connection still waits in the backlog of a passing socket.
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("s")));
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The braces zero the structure, which supplies the terminator: memcpy copies the path without
    // one. The one-letter file name helps the path fit the small fixed array sun_path.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int on = 1;
    // SO_PASSCRED asks the kernel to attach the writer's credentials to received data. It is set
    // on the listening socket because the message is written before there is an accepted socket to
    // set it on.
    ASSERT_EQ(setsockopt(listening, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)), 0);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listening, 1), 0);
    const int early = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_rawClients.append(early);
    // For a Unix stream socket, connect() returns once the connection is in the backlog, so the
    // message can be written before accept4() is called.
    ASSERT_EQ(::connect(early, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_TRUE(sendAll(early, IpcMessage { QStringLiteral("early"), {} }.toFrame()));
    auto server = IpcConnection::adopt(accept4(listening, nullptr, nullptr, SOCK_CLOEXEC), IpcQueue::create());
    ::close(listening);
    // This connection runs on a queue of its own instead of m_queue, so its handler and the
    // polling test need a lock between them.
    std::mutex mutex;
    std::optional<IpcMessage> earlyMessage;
    server->setMessageHandler([&](const IpcMessage &message) {
        std::lock_guard lock(mutex);
        earlyMessage = message;
    });
    server->resume();
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return earlyMessage.has_value();
        }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(earlyMessage->sender.pid, getpid());
    // The handler captures locals by reference, and server is declared before them and would
    // outlive them. The connection is therefore ended here, while they still exist.
    server->invalidate();
}

// Checks run each on their connection's own queue: any number of them still running
// (within their bound) holds up no other connection, nor counts towards the limit of open
// connections.
TEST_F(IpcConnectionTest, SlowChecksHoldUpNoOtherConnection)
{
    // Four more than the limit of open connections: if pending checks counted towards it, the ping
    // below would find no room.
    constexpr int Slow = IpcListener::MaximumConnections + 4;
    startListening([this](int index) {
        if (index >= Slow)
            return true;
        m_gate.wait();
        return false;
    });
    QList<int> slow;
    for (int i = 0; i < Slow; ++i)
        slow.append(rawClient());
    // All slow checks must have taken their index first. The ping is then offered with index Slow,
    // the first one that is accepted at once; any earlier and it would wait at the gate itself.
    ASSERT_TRUE(waitUntil([&] { return offered() == Slow; }, std::chrono::milliseconds(5000))) << offered() << " checks started";

    EXPECT_TRUE(pingIsEchoed()) << "a quick check goes through while the slow ones still run";
    EXPECT_EQ(accepted().size(), 1);

    m_gate.open();
    // Once released, the checks return false, so the raw clients see their connections closed as
    // refused.
    for (int fd : slow)
        EXPECT_TRUE(closedByPeer(fd));
}

// Out of descriptors, the listener cannot take a waiting connection; it must not spin
// on the socket meanwhile, and takes the connection once descriptors are free.
TEST_F(IpcConnectionTest, RunningOutOfDescriptorsPausesListeningWithoutSpinning)
{
    startListening();
    const int client = rawClient();

    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup() returns the lowest free descriptor number, and the soft limit is one above the highest
    // number that may be handed out. If it returns 17, a limit of 17 allows 0 to 16, which are all
    // taken, so no new descriptor can be opened.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit lowered = saved;
    // Lowers the soft limit alone. With the hard limit untouched, the process may raise it again
    // without privileges.
    lowered.rlim_cur = rlim_t(lowestFree);
    auto cpuSeconds = [] {
        rusage usage {};
        // RUSAGE_SELF adds up the threads of the whole process, user and system time both, so work
        // on the listener's thread is counted while this one sleeps.
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const double before = cpuSeconds();
    // A thread spinning for these 600 ms would use about 0.6 s of processor time, well over the
    // 0.2 s allowed below. No assertion stands between here and the restored limit, so the lowered
    // one does not leak into later tests.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const double used = cpuSeconds() - before;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_LT(used, 0.2) << "the listener spun while it could not accept";
    EXPECT_TRUE(waitUntil([&] { return offered() == 1; }, std::chrono::milliseconds(5000))) << "the waiting connection is taken later";
    (void)client;
}

// A check past its deadline has its connection closed; the checks still running are
// bounded, and a connection beyond the bound is closed unchecked. An answer that comes
// after the deadline is ignored.
TEST_F(IpcConnectionTest, PendingChecksHaveADeadlineAndABound)
{
    startListening(
        [this](int index) {
            // The first MaximumPendingChecks checks block, with indices from 0 up to one below the
            // bound. The ping at the end gets the index equal to the bound and is not held.
            if (index < IpcListener::MaximumPendingChecks)
                m_gate.wait();
            return true;
        },
        std::chrono::milliseconds(300));
    QList<int> pending;
    for (int i = 0; i < IpcListener::MaximumPendingChecks; ++i)
        pending.append(rawClient());
    ASSERT_TRUE(waitUntil([&] { return offered() == IpcListener::MaximumPendingChecks; }, std::chrono::milliseconds(5000)));

    const int beyond = rawClient();
    EXPECT_TRUE(closedByPeer(beyond));
    for (int fd : pending)
        EXPECT_TRUE(closedByPeer(fd)) << "closed at the deadline, while its check still runs";
    // Passing the deadline closes the connection but does not stop its check, which still waits at
    // the gate and occupies its place.
    EXPECT_TRUE(closedByPeer(rawClient())) << "the checks past their deadline still take their places";
    // The count has not moved, so the delegate was not asked about either of the two extra
    // connections.
    EXPECT_EQ(offered(), IpcListener::MaximumPendingChecks);

    m_gate.open();
    // The delegate lists a connection whenever its check says true, even after the deadline, so
    // the late answers can be counted here although each connection is already invalid.
    ASSERT_TRUE(waitUntil([&] { return accepted().size() == IpcListener::MaximumPendingChecks; }, std::chrono::milliseconds(5000)));
    for (const auto &late : accepted())
        EXPECT_FALSE(late->isValid()) << "accepted after its deadline, and closed all the same";
    EXPECT_TRUE(pingIsEchoed());
}

TEST_F(IpcConnectionTest, SocketFileIsReclaimedOnlyFromADeadListener)
{
    startListening();
    // A second listener of the same name while the first lives is refused.
    IpcListener second(ServiceName);
    Error error;
    EXPECT_FALSE(second.resume(&error));

    // A socket left by a crashed run is replaced.
    const QString path = m_listener->socketPath();
    m_listener.reset();
    EXPECT_FALSE(QFile::exists(path));
    // bind() creates the socket file and close() does not remove it, which leaves a file with
    // nobody behind it, as after a crash.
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
    // A regular file at the path is not a leftover socket, so the listener must fail to start and
    // must leave the file in place.
    QFile plain(path);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    IpcListener third(ServiceName);
    EXPECT_FALSE(third.resume(&error));
    EXPECT_TRUE(QFile::exists(path));
}

// The identity stays while a process only renames itself, and changes when it execs
// another program; a command name holding ") " does not shift the fields read after it.
TEST(IpcProcessIdentity, FollowsTheProgramNotTheName)
{
    // Two pipes keep the processes in step: the child reports "r" once it has renamed itself, then
    // waits for the parent's byte before the exec. This lets the parent read the identity between
    // the two. O_CLOEXEC closes the pipe ends in the new program.
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        char step;
        // Linux puts the command name in parentheses in the process's stat file under /proc.
        // Parsing up to the first closing one would take "1 2 3 Z 9" for the fields after the
        // name. The 12 characters fit the kernel's limit of 15.
        prctl(PR_SET_NAME, "x) 1 2 3 Z 9", 0, 0, 0);
        [[maybe_unused]] ssize_t written = write(fromChild[1], "r", 1);
        if (read(toChild[0], &step, 1) != 1)
            _exit(1);
        // Returns just on failure. The 30 seconds outlast the 5 seconds the parent waits for the
        // change.
        execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
        _exit(1);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    const auto beforeRename = IpcProcessIdentity::read(child);
    char step;
    ASSERT_EQ(read(fromChild[0], &step, 1), 1);
    const auto renamed = IpcProcessIdentity::read(child);
    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    std::optional<IpcProcessIdentity> execd;
    EXPECT_TRUE(waitUntil(
        [&] {
            // The exec happens some time after the byte is sent, so the identity is read again
            // until its inode differs, the executable now being another file.
            execd = IpcProcessIdentity::read(child);
            return execd && execd->inode != beforeRename->inode;
        }, std::chrono::milliseconds(5000)));
    // The child is killed and reaped before the assertion below, whose failure would otherwise
    // leave it running.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    ASSERT_TRUE(beforeRename && renamed && execd);
    EXPECT_EQ(renamed, beforeRename);
    // An exec replaces the program but not the process, so the start time stays while the inode
    // changes.
    EXPECT_EQ(execd->startTime, beforeRename->startTime);
    EXPECT_LE(beforeRename->startTime, IpcProcessIdentity::ticksSinceBoot());
    EXPECT_FALSE(IpcProcessIdentity::read(child)) << "reaped";
    EXPECT_FALSE(IpcProcessIdentity::read(0));
}

TEST(IpcServicePath, NamesAndDirectories)
{
    // Dots are fine inside a name but not at its start, and a slash is refused wherever it stands.
    // The last row is valid UTF-8 with a letter outside ASCII.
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
    // The letter itself is allowed, so the length of 201 is what refuses this name.
    EXPECT_FALSE(IpcServicePath::isValidServiceName(QString(201, QLatin1Char('a'))));

    QTemporaryDir base;
    const QByteArray path = QFile::encodeName(base.path());
    chmod(path.constData(), 0700);
    EXPECT_TRUE(IpcServicePath::isSafeDirectory(base.path()));
    chmod(path.constData(), 0770);
    EXPECT_FALSE(IpcServicePath::isSafeDirectory(base.path()));
    // The sticky bit stops users from removing each other's files but still lets anyone create new
    // ones, so such a folder does not pass either.
    chmod(path.constData(), 01777);
    EXPECT_FALSE(IpcServicePath::isSafeDirectory(base.path()));
    // Back to a mode that passes, so that the link is refused for being a link and not for the
    // folder it leads to.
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
    // The code tells an unsafe folder apart from a service that is simply not there.
    EXPECT_EQ(error.code, IpcServicePath::UnsafeServiceDirectory);
    IpcListener listener(QStringLiteral("x.y"));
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
    // The mode is one that passes for an own folder, which leaves the foreign owner as the reason
    // for the refusal.
    chmod(QFile::encodeName(foreign).constData(), 0700);
    ASSERT_EQ(chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    EXPECT_FALSE(IpcServicePath::isSafeDirectory(foreign));
}
