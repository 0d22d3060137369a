/*
 * Tests how a second start of the application passes its document paths to the running one over a
 * local socket. The running instance listens and emits filesReceived, or activationRequested when
 * the list is empty; handOff() is the sending side. Deadlines and pauses follow a ManualScheduler,
 * while the socket traffic needs real time, so the tests alternate between advance() and
 * waitUntil(). The last tests cover where the socket may live and when both sides must refuse to
 * use it.
 */
#include "app/KLXDocumentReceiver.h"

#include "ManualScheduler.h"
#include "platform/log/SystemLog.h"
#include "support/RawSocket.h"
#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(KLXDocumentReceiverTest, ASecondStartHandsItsPathsToTheFirst)
{
    TemporaryHome home;
    // Nobody listens yet, so the hand-off fails. That answer tells a starting instance that it is
    // the first.
    EXPECT_FALSE(KLXDocumentReceiver::handOff({ QStringLiteral("/tmp/a.keylooms") }, 200));

    KLXDocumentReceiver receiver;
    ASSERT_TRUE(receiver.listen());
    EXPECT_TRUE(KLXDocumentReceiver::socketPath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    QSignalSpy files(&receiver, &KLXDocumentReceiver::filesReceived);
    QSignalSpy activations(&receiver, &KLXDocumentReceiver::activationRequested);

    // Spaces, a non-ASCII letter and a line break are all legal in a file name, so the paths must
    // arrive unsplit and unchanged.
    const QStringList paths { QStringLiteral("/tmp/a b.keylooms"), QStringLiteral("/tmp/ü\nnew line.keylooms") };
    ASSERT_TRUE(KLXDocumentReceiver::handOff(paths));
    ASSERT_TRUE(waitUntil([&] { return files.size() == 1; }));
    EXPECT_EQ(files.first().first().toStringList(), paths);

    ASSERT_TRUE(KLXDocumentReceiver::handOff({}));
    ASSERT_TRUE(waitUntil([&] { return activations.size() == 1; }));

    // An oversized message is dropped whole.
    QLocalSocket socket;
    socket.connectToServer(KLXDocumentReceiver::socketPath());
    ASSERT_TRUE(socket.waitForConnected(2000));
    // Ten bytes over the limit, and without a zero byte in it.
    socket.write(QByteArray(KLXDocumentReceiver::MaximumMessageSize + 10, 'x'));
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    // The condition is never true, so this just lets 300 ms pass; a signal sent by mistake would
    // arrive in that time and change the counts below.
    waitUntil([&] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(files.size(), 1);
    EXPECT_EQ(activations.size(), 1);

    // A message cut short keeps its whole paths only.
    const int cut = connectRawUnixSocket(KLXDocumentReceiver::socketPath());
    ASSERT_GE(cut, 0);
    // The length is given because the text holds a zero byte: 19 bytes of the first path, its
    // terminator and 8 bytes of the second make 28. The second path has no terminator, which is
    // how the receiver can tell that it was cut.
    const QByteArray partial("/tmp/whole.keylooms\0/tmp/cut", 28);
    ASSERT_EQ(::write(cut, partial.constData(), size_t(partial.size())), partial.size());
    ::close(cut);
    ASSERT_TRUE(waitUntil([&] { return files.size() == 2; }));
    EXPECT_EQ(files.last().first().toStringList(), QStringList { QStringLiteral("/tmp/whole.keylooms") });
}

TEST(KLXDocumentReceiverTest, AStaleSocketFileIsReplaced)
{
    TemporaryHome home;
    // A socket file whose listener is gone, as after a crash.
    QFile stale(KLXDocumentReceiver::socketPath());
    // An ordinary file does for this: nothing answers at the path, so listen() must clear it away
    // and take its place.
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    KLXDocumentReceiver receiver;
    EXPECT_TRUE(receiver.listen());
    KLXDocumentReceiver second;
    EXPECT_FALSE(second.listen()); // the first instance is alive
}

// True when the other end of a client socket has closed it.
bool closedByPeer(int fd)
{
    // With a timeout of 0 poll() returns at once, and no event means that the connection is still
    // open.
    pollfd poller { fd, POLLIN, 0 };
    if (::poll(&poller, 1, 0) <= 0)
        return false;
    char byte;
    // A readable socket that yields 0 bytes is at its end, so the peer has closed it. Had data
    // been waiting, recv() would return 1 and take that byte out of the stream.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(KLXDocumentReceiverTest, RunningOutOfDescriptorsPausesTheListenerWhichThenGoesOn)
{
    TemporaryHome home;
    ManualScheduler scheduler;
    KLXDocumentReceiver receiver(&scheduler);
    ASSERT_TRUE(receiver.listen());
    QSignalSpy files(&receiver, &KLXDocumentReceiver::filesReceived);
    const QString socket = KLXDocumentReceiver::socketPath();

    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // A limit of at most 512 keeps the filling loop below short. The soft limit is lowered alone,
    // so the old value can be put back without special rights.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // A caller's message waits in the queue while the process has no descriptor left.
    const int client = connectRawUnixSocket(socket);
    // The caller connects, writes and closes before the descriptors run out, since it needs one
    // itself. The event loop has not run in between, so the receiver has not accepted the
    // connection yet.
    ASSERT_GE(client, 0);
    // 15 characters and the terminating zero, which marks the path as whole.
    const QByteArray message("/tmp/a.keylooms\0", 16);
    ASSERT_EQ(::write(client, message.constData(), size_t(message.size())), message.size());
    ::close(client);
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filler.push_back(fd);
    // Read straight after the failed open(), before another call can overwrite errno.
    const int exhaustedBy = errno;
    // Lets the listener run into the shortage while there is no descriptor for accept().
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    // The state is only noted here and checked after the descriptors are back, so that a failing
    // check does not leave the process without them.
    const bool socketKept = QFileInfo::exists(socket);
    const bool listening = receiver.isListening();
    for (const int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(exhaustedBy, EMFILE);
    EXPECT_TRUE(socketKept);
    EXPECT_TRUE(listening);
    EXPECT_EQ(files.size(), 0);

    // Descriptors are free again: after its pause the listener takes the waiting caller,
    // and later ones.
    scheduler.advance(KLXDocumentReceiver::DescriptorBackOff);
    ASSERT_TRUE(waitUntil([&] { return files.size() == 1; }));
    EXPECT_EQ(files.first().first().toStringList(), QStringList { QStringLiteral("/tmp/a.keylooms") });
    // A fresh hand-off shows that the listener accepts normally again and did not just work off
    // the one waiting caller.
    ASSERT_TRUE(KLXDocumentReceiver::handOff({ QStringLiteral("/tmp/b.keylooms") }));
    ASSERT_TRUE(waitUntil([&] { return files.size() == 2; }));
}

TEST(KLXDocumentReceiverTest, IdleConnectionsAreBoundedAndClosedAfterTheirDeadline)
{
    TemporaryHome home;
    ManualScheduler scheduler;
    KLXDocumentReceiver receiver(&scheduler);
    ASSERT_TRUE(receiver.listen());
    QSignalSpy files(&receiver, &KLXDocumentReceiver::filesReceived);
    // Four callers more than the receiver takes at a time. Their connect() succeeds all the same,
    // because the system queues them until they are accepted.
    const int callers = KLXDocumentReceiver::MaximumConnections + 4;
    std::vector<int> idle;
    for (int i = 0; i < callers; ++i) {
        const int fd = connectRawUnixSocket(KLXDocumentReceiver::socketPath());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    ASSERT_TRUE(waitUntil([&] { return receiver.openConnections() == KLXDocumentReceiver::MaximumConnections; }));
    // Another 50 ms in which the count could climb past the bound if the four extra callers were
    // accepted.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(receiver.openConnections(), KLXDocumentReceiver::MaximumConnections);
    // A second start meanwhile waits in the queue; its message is not lost.
    ASSERT_TRUE(KLXDocumentReceiver::handOff({ QStringLiteral("/tmp/late.keylooms") }));

    // Closing the idle connections makes room for the queue: the four remaining callers and the
    // late hand-off come in.
    scheduler.advance(KLXDocumentReceiver::IdleDeadline);
    // The first ones are closed unread; the rest, and the second start, are taken.
    ASSERT_TRUE(waitUntil([&] { return files.size() == 1; }));
    EXPECT_EQ(files.first().first().toStringList(), QStringList { QStringLiteral("/tmp/late.keylooms") });
    // Callers are accepted in the order they connected, so the first MaximumConnections
    // descriptors are the ones that timed out.
    for (int i = 0; i < KLXDocumentReceiver::MaximumConnections; ++i)
        EXPECT_TRUE(closedByPeer(idle[size_t(i)])) << i;
    // The four callers accepted last have an idle deadline of their own, which starts later and
    // needs a second advance.
    scheduler.advance(KLXDocumentReceiver::IdleDeadline);
    ASSERT_TRUE(waitUntil([&] { return receiver.openConnections() == 0; }));
    // One that sends a byte now and then is closed at the message's deadline.
    const int slow = connectRawUnixSocket(KLXDocumentReceiver::socketPath());
    ASSERT_TRUE(waitUntil([&] { return receiver.openConnections() == 1; }));
    // Each round sends one byte and moves the clock by one second. The bytes keep the connection
    // from counting as idle, so it must stay open in every round until the time for the whole
    // message is used up.
    for (auto passed = std::chrono::milliseconds(0); passed < KLXDocumentReceiver::MessageDeadline;
         passed += std::chrono::seconds(1)) {
        // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion here;
        // otherwise SIGPIPE would end the test program.
        ASSERT_EQ(::send(slow, "x", 1, MSG_NOSIGNAL), 1) << passed.count();
        // Gives the receiver real time to read the byte before the clock moves on; otherwise the
        // idle deadline might strike first.
        waitUntil([] { return false; }, std::chrono::milliseconds(20));
        ASSERT_EQ(receiver.openConnections(), 1) << passed.count();
        scheduler.advance(std::chrono::seconds(1));
    }
    EXPECT_TRUE(waitUntil([&] { return receiver.openConnections() == 0; }));
    // The unterminated bytes of the slow caller gave no path, so the late hand-off is still the
    // only message.
    EXPECT_EQ(files.size(), 1);
    for (const int fd : idle)
        ::close(fd);
    ::close(slow);
}

// Points TMPDIR at a folder of the test and clears XDG_RUNTIME_DIR.
struct NoRuntimeFolder
{
    // Declared first, so it is created while TMPDIR still has its old value, and removed after the
    // destructor has put that back.
    QTemporaryDir temporary;
    // Member initializers run before the constructor body, so both old values are read before they
    // are replaced.
    QByteArray savedTemp = qgetenv("TMPDIR");
    QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    NoRuntimeFolder()
    {
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        qunsetenv("XDG_RUNTIME_DIR");
    }
    ~NoRuntimeFolder()
    {
        qputenv("TMPDIR", savedTemp);
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    }
    // Only builds the name, which ends in the effective user id, such as -1000 for user 1000. The
    // folder itself is made by socketPath() or by a test.
    QString privateFolder() const
    {
        return temporary.filePath(QStringLiteral("com.korvane.Keylooms-%1").arg(geteuid()));
    }
};

TEST(KLXDocumentReceiverTest, WithoutARuntimeFolderTheSocketLivesInAPrivateFolderOfOurs)
{
    TemporaryHome home;
    // Declared after home, so its settings win while the test runs and are undone first.
    NoRuntimeFolder none;
    const QString expected = none.privateFolder() + QStringLiteral("/com.korvane.Keylooms.socket");
    // Asking for the path also makes the folder, which the lstat() below relies on.
    EXPECT_EQ(KLXDocumentReceiver::socketPath(), expected);
    struct stat status {};
    // lstat() does not follow links, so a link to a folder would fail the S_ISDIR check.
    ASSERT_EQ(::lstat(QFile::encodeName(none.privateFolder()).constData(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(status.st_uid, geteuid());

    KLXDocumentReceiver receiver;
    ASSERT_TRUE(receiver.listen());
    QSignalSpy files(&receiver, &KLXDocumentReceiver::filesReceived);
    ASSERT_TRUE(KLXDocumentReceiver::handOff({ QStringLiteral("/tmp/a.keylooms") }));
    ASSERT_TRUE(waitUntil([&] { return files.size() == 1; }));

    // A runtime folder others may enter is not used either.
    QTemporaryDir open;
    ::chmod(QFile::encodeName(open.path()).constData(), 0755);
    // Mode 0755 lets other users enter the folder, so the receiver must fall back to its private
    // one.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(open.path()));
    EXPECT_EQ(KLXDocumentReceiver::socketPath(), expected);
}

TEST(KLXDocumentReceiverTest, AFolderOrSocketThatIsNotPrivatelyOursIsNeverUsed)
{
    struct Case
    {
        const char *name;
        std::function<bool(const NoRuntimeFolder &)> prepare; // false: cannot be made here
        // True where the folder itself is refused, which leaves no path at all. With a wrong
        // socket file the path is still given, and listen() and handOff() do the refusing.
        bool socketPathEmpty;
        const char *logged;
    };
    // chmod() sets the exact mode, because the umask may take bits away from a folder as mkpath()
    // makes it.
    const auto makeFolder = [](const NoRuntimeFolder &none, mode_t mode) {
        return QDir().mkpath(none.privateFolder()) && ::chmod(QFile::encodeName(none.privateFolder()).constData(), mode) == 0;
    };
    // Giving a file away takes root. For other users this answers false and the case is skipped.
    const auto giveAway = [](const QString &path) {
        return ::geteuid() == 0 && ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
    };
    const Case cases[] = {
        { "folder open to others", [&](const NoRuntimeFolder &none) { return makeFolder(none, 0777); }, true,
            "is not a private folder of this user" },
        { "folder is a link", [](const NoRuntimeFolder &none) {
             // The folder behind the link is private and ours, so the link itself must be the
             // reason for the refusal.
             return QDir().mkpath(none.temporary.filePath(QStringLiteral("elsewhere")))
                 && ::chmod(QFile::encodeName(none.temporary.filePath(QStringLiteral("elsewhere"))).constData(), 0700) == 0
                 && QFile::link(none.temporary.filePath(QStringLiteral("elsewhere")), none.privateFolder());
         }, true, "is not a private folder of this user" },
        { "folder of another user", [&](const NoRuntimeFolder &none) {
             return makeFolder(none, 0700) && giveAway(none.privateFolder());
         }, true, "is not a private folder of this user" },
        { "socket of another user", [&](const NoRuntimeFolder &none) {
             const QString socket = none.privateFolder() + QStringLiteral("/com.korvane.Keylooms.socket");
             return makeFolder(none, 0700) && QFile(socket).open(QIODevice::WriteOnly) && giveAway(socket);
         }, false, "belongs to another user" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryHome home;
        NoRuntimeFolder none;
        if (!c.prepare(none)) {
            std::cout << "skipping \"" << c.name << "\": needs root to give a file to another user\n";
            continue;
        }
        // Made after the preparation and anew for each case, so its first line comes from the
        // calls below.
        SystemLogCapture log;
        EXPECT_EQ(KLXDocumentReceiver::socketPath().isEmpty(), c.socketPathEmpty);
        KLXDocumentReceiver receiver;
        EXPECT_FALSE(receiver.listen());
        // The sending side checks as well: paths must not go to a socket that another user could
        // own.
        EXPECT_FALSE(KLXDocumentReceiver::handOff({ QStringLiteral("/tmp/a.keylooms") }, 200));
        ASSERT_FALSE(log.lines().isEmpty());
        EXPECT_TRUE(log.lines().first().endsWith(QLatin1String(c.logged))) << log.lines().first().toStdString();
        // Nothing of it was removed or replaced.
        const QString socket = none.privateFolder() + QStringLiteral("/com.korvane.Keylooms.socket");
        if (!c.socketPathEmpty) {
            struct stat status {};
            ASSERT_EQ(::lstat(QFile::encodeName(socket).constData(), &status), 0);
            // Still the ordinary file from the preparation; a receiver that had replaced it would
            // have left a socket here.
            EXPECT_TRUE(S_ISREG(status.st_mode));
        }
    }
}

} // namespace
