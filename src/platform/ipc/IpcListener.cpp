#include "IpcListener.h"

#include "IpcServicePath.h"

#include <QFile>
#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
QString systemErrorText(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}
void setError(Error *error, const QString &description)
{
    if (error)
        *error = Error::make(IpcConnection::ErrorDomain, IpcConnection::SocketFailure, description);
}
sockaddr_un addressFor(const QByteArray &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), path.size());
    return address;
}
// A socket file left by an earlier run may be removed; a live service or anything
// that is not our socket is left alone.
bool clearStaleSocket(const QByteArray &path, Error *error)
{
    struct stat status;
    if (lstat(path.constData(), &status) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(status.st_mode) || status.st_uid != geteuid()) {
        setError(error, QStringLiteral("%1 exists and is not a socket of this user").arg(QFile::decodeName(path)));
        return false;
    }
    const UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) {
        setError(error, QStringLiteral("socket: %1").arg(systemErrorText(errno)));
        return false;
    }
    const sockaddr_un address = addressFor(path);
    const bool live = ::connect(probe.get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    if (live) {
        setError(error, QStringLiteral("Another listener already serves %1").arg(QFile::decodeName(path)));
        return false;
    }
    unlink(path.constData());
    return true;
}
} // namespace

IpcListener::IpcListener(const QString &serviceName, QObject *dispatchQueue)
    : m_serviceName(serviceName)
    , m_dispatchQueue(dispatchQueue)
{ }

IpcListener::~IpcListener()
{
    if (m_wakeFd.valid()) {
        const quint64 one = 1;
        [[maybe_unused]] ssize_t written = write(m_wakeFd.get(), &one, sizeof(one));
    }
    if (m_acceptor.joinable())
        m_acceptor.join();
    {
        std::lock_guard lock(m_live->mutex);
        m_live->connections.clear();
    }
    if (m_fd.valid()) {
        m_fd.reset();
        unlink(QFile::encodeName(m_socketPath).constData());
    }
}

bool IpcListener::resume(Error *error)
{
    if (m_fd.valid())
        return true;
    const auto directory = IpcServicePath::listeningDirectory(error);
    if (!directory)
        return false;
    const auto path = IpcServicePath::socketPath(*directory, m_serviceName, error);
    if (!path)
        return false;
    const QByteArray encoded = QFile::encodeName(*path);
    if (!clearStaleSocket(encoded, error))
        return false;

    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        setError(error, QStringLiteral("socket: %1").arg(systemErrorText(errno)));
        return false;
    }
    const sockaddr_un address = addressFor(encoded);
    if (bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        setError(error, QStringLiteral("Could not listen at %1: %2").arg(*path, systemErrorText(errno)));
        return false;
    }
    // Connecting takes write permission on the socket file.
    chmod(encoded.constData(), m_allowsOtherUsers ? 0666 : 0600);
    if (listen(fd.get(), 8) != 0) {
        setError(error, QStringLiteral("Could not listen at %1: %2").arg(*path, systemErrorText(errno)));
        unlink(encoded.constData());
        return false;
    }
    m_wakeFd.reset(eventfd(0, EFD_CLOEXEC));
    if (!m_wakeFd.valid()) {
        setError(error, QStringLiteral("eventfd: %1").arg(systemErrorText(errno)));
        unlink(encoded.constData());
        return false;
    }
    m_fd = std::move(fd);
    m_socketPath = *path;
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

void IpcListener::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = { { m_fd.get(), POLLIN, 0 }, { m_wakeFd.get(), POLLIN, 0 } };
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        UniqueFd client(accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid())
            continue;
        {
            std::lock_guard lock(m_live->mutex);
            std::erase_if(m_live->connections, [](const auto &connection) { return !connection->isValid(); });
            if (qsizetype(m_live->connections.size()) + m_live->pending >= MaximumConnections) {
                continue;
            }
            ++m_live->pending;
        }
        QObject *queue = m_dispatchQueue.data();
        auto connection = IpcConnection::adopt(client.release(), queue);
        auto live = m_live;
        const Delegate delegate = m_delegate;
        const bool posted = queue
            && QMetaObject::invokeMethod(
                queue,
                [connection, delegate, live] {
                    const bool accepted = delegate && delegate(connection);
                    std::lock_guard lock(live->mutex);
                    --live->pending;
                    if (accepted)
                        live->connections.push_back(connection);
                    else
                        connection->invalidate();
                },
                Qt::QueuedConnection);
        if (!posted) {
            std::lock_guard lock(m_live->mutex);
            --m_live->pending;
        }
    }
}
