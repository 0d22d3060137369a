#include "app/KLXDocumentReceiver.h"

#include "platform/bundle/Localized.h"
#include "platform/log/SystemLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString SocketName = QStringLiteral("com.korvane.Keylooms.socket");

bool peerIsThisUser(qintptr descriptor)
{
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    return getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
        && length == sizeof(credentials) && credentials.uid == geteuid();
}

// A folder only this user can enter: a real folder (no link), ours, closed to others.
bool isPrivateFolder(const QString &folder)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(folder).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == geteuid() && (status.st_mode & 077) == 0;
}

enum class SocketFile { Absent, Ours, Foreign };

SocketFile socketFile(const QString &path, struct stat *status = nullptr)
{
    struct stat found {};
    if (::lstat(QFile::encodeName(path).constData(), &found) != 0)
        return errno == ENOENT ? SocketFile::Absent : SocketFile::Foreign;
    if (status)
        *status = found;
    return found.st_uid == geteuid() ? SocketFile::Ours : SocketFile::Foreign;
}

void logForeignSocket(const QString &path)
{
    SystemLog::write(KLFormat(QStringLiteral("Hand-off refused: %@ belongs to another user"), path));
}

} // namespace

struct KLXDocumentReceiver::Connection
{
    QLocalSocket *socket = nullptr; // owned: deleted with deleteLater when closed
    QByteArray data;
    Scheduler::TaskId idle = 0;
    Scheduler::TaskId overall = 0;
};

KLXDocumentReceiver::KLXDocumentReceiver(Scheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_scheduler(Scheduler::given(scheduler))
{ }

KLXDocumentReceiver::~KLXDocumentReceiver()
{
    if (m_resume)
        m_scheduler.cancel(m_resume);
    delete m_notifier;
    for (const std::unique_ptr<Connection> &connection : m_connections) {
        if (connection->idle)
            m_scheduler.cancel(connection->idle);
        if (connection->overall)
            m_scheduler.cancel(connection->overall);
        connection->socket->disconnect(this);
        connection->socket->abort();
    }
    // The socket file goes with the listener, unless another has taken the name since.
    struct stat status {};
    if (m_listener.valid() && socketFile(m_socketPath, &status) == SocketFile::Ours && status.st_dev == m_socketDevice
        && status.st_ino == m_socketInode)
        ::unlink(QFile::encodeName(m_socketPath).constData());
}

QString KLXDocumentReceiver::socketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return QDir(runtime).filePath(SocketName);
    // The shared temporary folder is anybody's: our socket lives in a folder of our own
    // there, which must be ours and closed to others before it is used.
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("com.korvane.Keylooms-%1").arg(geteuid()));
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!isPrivateFolder(folder)) {
        SystemLog::write(KLFormat(QStringLiteral("Hand-off refused: %@ is not a private folder of this user"), folder));
        return {};
    }
    return QDir(folder).filePath(SocketName);
}

bool KLXDocumentReceiver::handOff(const QStringList &paths, int timeoutMs)
{
    const QString path = socketPath();
    if (path.isEmpty())
        return false;
    switch (socketFile(path)) {
    case SocketFile::Absent:
        return false;
    case SocketFile::Foreign:
        logForeignSocket(path);
        return false;
    case SocketFile::Ours:
        break;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Whoever listens must run as this user, whatever owns the file.
    if (!peerIsThisUser(socket.socketDescriptor()))
        return false;
    socket.write(KLXHandOffMessage::encode(paths));
    // All of it, however slowly the running instance reads: a message cut short loses its
    // last paths.
    QDeadlineTimer deadline(timeoutMs);
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool KLXDocumentReceiver::listen()
{
    if (m_listener.valid())
        return true;
    const QString path = socketPath();
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address {};
    if (native.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    switch (socketFile(path)) {
    case SocketFile::Foreign:
        logForeignSocket(path);
        return false;
    case SocketFile::Ours: {
        // Binding needs the name free, so a live instance is asked first; a file without
        // a listener is left from an instance that ended abruptly.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(200))
            return false;
        ::unlink(native.constData());
        break;
    }
    case SocketFile::Absent:
        break;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
        return false;
    struct stat bound {};
    if (::chmod(native.constData(), 0600) != 0 || ::lstat(native.constData(), &bound) != 0
        || ::listen(fd.get(), 64) != 0) {
        ::unlink(native.constData());
        return false;
    }
    m_listener = std::move(fd);
    m_socketPath = path;
    m_socketDevice = bound.st_dev;
    m_socketInode = bound.st_ino;
    m_notifier = new QSocketNotifier(m_listener.get(), QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &KLXDocumentReceiver::acceptPending);
    return true;
}

void KLXDocumentReceiver::acceptPending()
{
    while (!m_paused) {
        if (int(m_connections.size()) >= MaximumConnections) {
            // Later callers wait in the socket's queue until a connection ends.
            m_paused = true;
            m_notifier->setEnabled(false);
            return;
        }
        const int client = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors, the connection stays queued and the socket readable:
            // pause instead of spinning, and take it once descriptors are free again.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                pauseAccepting(DescriptorBackOff);
            return;
        }
        admit(client);
    }
}

void KLXDocumentReceiver::pauseAccepting(std::chrono::milliseconds delay)
{
    m_paused = true;
    m_notifier->setEnabled(false);
    if (!m_resume)
        m_resume = m_scheduler.schedule(
            delay,
            [this] {
                m_resume = 0;
                resumeAccepting();
            },
            this);
}

void KLXDocumentReceiver::resumeAccepting()
{
    if (!m_listener.valid() || int(m_connections.size()) >= MaximumConnections)
        return;
    m_paused = false;
    m_notifier->setEnabled(true);
    acceptPending();
}

void KLXDocumentReceiver::admit(int descriptor)
{
    if (!peerIsThisUser(descriptor)) {
        ::close(descriptor);
        return;
    }
    auto owned = std::make_unique<Connection>();
    Connection *connection = owned.get();
    connection->socket = new QLocalSocket(this);
    if (!connection->socket->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(descriptor);
        delete connection->socket;
        return;
    }
    m_connections.push_back(std::move(owned));

    const auto armIdle = [this, connection] {
        if (connection->idle)
            m_scheduler.cancel(connection->idle);
        connection->idle = m_scheduler.schedule(
            IdleDeadline,
            [this, connection] {
                connection->idle = 0;
                close(connection);
            },
            this);
    };
    armIdle();
    connection->overall = m_scheduler.schedule(
        MessageDeadline,
        [this, connection] {
            connection->overall = 0;
            close(connection);
        },
        this);

    QLocalSocket *socket = connection->socket;
    connect(socket, &QLocalSocket::readyRead, this, [this, connection, armIdle] {
        connection->data.append(connection->socket->readAll());
        if (connection->data.size() > MaximumMessageSize) {
            close(connection);
            return;
        }
        armIdle();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, connection] {
        connection->data.append(connection->socket->readAll());
        const std::optional<QStringList> paths = KLXHandOffMessage::decode(connection->data);
        close(connection);
        if (!paths)
            return;
        if (paths->isEmpty())
            emit activationRequested();
        else
            emit filesReceived(*paths);
    });
    // Bytes and the end that came before the socket was watched.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(socket, &QLocalSocket::readyRead, Qt::QueuedConnection);
}

void KLXDocumentReceiver::close(Connection *connection)
{
    const auto found = std::find_if(m_connections.begin(), m_connections.end(),
        [connection](const std::unique_ptr<Connection> &open) { return open.get() == connection; });
    if (found == m_connections.end())
        return;
    std::unique_ptr<Connection> owned = std::move(*found);
    m_connections.erase(found);
    if (owned->idle)
        m_scheduler.cancel(owned->idle);
    if (owned->overall)
        m_scheduler.cancel(owned->overall);
    QLocalSocket *socket = owned->socket;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    // A place is free again for a caller waiting in the queue.
    if (m_paused && !m_resume)
        resumeAccepting();
}
