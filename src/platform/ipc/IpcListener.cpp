/*
 * Listens on a service's socket file and lets a delegate decide which connections to keep.
 * resume() claims the path and starts acceptLoop() in a thread, which accepts sockets, passes them
 * to admit() and ends checks that outlast their deadline. admit() runs the delegate on the
 * connection's own queue, so a slow check does not hold up accepting. The open connections and the
 * pending checks sit in a shared State under one mutex; a running check holds on to it, even after
 * the listener is gone.
 */
#include "IpcListener.h"

#include "IpcQueue.h"
#include "IpcServicePath.h"

#include <QFile>

#include <algorithm>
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
    // Zeroed, so that the copied path is followed by its closing null; the path has to be shorter
    // than sun_path.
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
    // lstat() looks at a symbolic link itself, which then fails the socket test below and is left
    // alone. A missing file is the plain good case.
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
    // The file alone does not tell whether anyone listens; a connection that succeeds does.
    const bool live = ::connect(probe.get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    if (live) {
        setError(error, QStringLiteral("Another listener already serves %1").arg(QFile::decodeName(path)));
        return false;
    }
    // bind() refuses a path that exists, even when nobody listens there any more.
    unlink(path.constData());
    return true;
}
} // namespace

IpcListener::IpcListener(const QString &serviceName)
    : m_serviceName(serviceName)
{ }

IpcListener::~IpcListener()
{
    if (m_wakeFd.valid()) {
        const quint64 one = 1;
        [[maybe_unused]] ssize_t written = write(m_wakeFd.get(), &one, sizeof(one));
    }
    // The acceptor goes first: after this no connection is admitted, and nothing polls m_fd when
    // it is closed below.
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::shared_ptr<IpcConnection>> connections;
    std::vector<State::Check> checks;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        // Moved out under the lock and released after it, since destroying a connection can wait
        // for its reader thread. The checks are only copied, because each running check removes
        // its own entry.
        connections.swap(m_state->connections);
        checks = m_state->checks;
    }
    // Connections still being checked are closed; their checks find the listener gone.
    for (const State::Check &check : checks)
        check.connection->invalidate();
    // Accepted connections are let go but not invalidated; one that is held elsewhere stays open.
    connections.clear();
    // Valid only after a successful resume(), so a listener that never got the path does not
    // remove the file of another.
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
    // Every accepted socket passes the credentials of whoever writes to it, from its first
    // byte on (set here, it holds for connections made before they are accepted).
    const int on = 1;
    if (setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        setError(error, QStringLiteral("SO_PASSCRED: %1").arg(systemErrorText(errno)));
        unlink(encoded.constData());
        return false;
    }
    // Connecting takes write permission on the socket file.
    chmod(encoded.constData(), m_allowsOtherUsers ? 0666 : 0600);
    // Connecting is refused until this call, so the file has its final permissions before the
    // first connection.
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
    // Set once everything that can fail has succeeded: after an earlier failure m_fd is still
    // invalid and resume() can be called again. The thread starts last, since it uses both
    // descriptors without a lock.
    m_fd = std::move(fd);
    m_socketPath = *path;
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

void IpcListener::acceptLoop()
{
    // When the process runs out of descriptors, accept() fails while the connection stays
    // queued, so the socket stays readable: listening then pauses for a moment instead of
    // spinning, and the connection is taken once descriptors are free again.
    constexpr auto DescriptorBackOff = std::chrono::milliseconds(100);
    std::chrono::steady_clock::time_point acceptingAgainAt {};
    for (;;) {
        // Wakes for the next deadline of a check still running.
        int timeout = -1;
        const bool pausing = std::chrono::steady_clock::now() < acceptingAgainAt;
        if (pausing)
            timeout = int(std::chrono::ceil<std::chrono::milliseconds>(
                acceptingAgainAt - std::chrono::steady_clock::now())
                    .count());
        {
            std::lock_guard lock(m_state->mutex);
            const auto now = std::chrono::steady_clock::now();
            for (const State::Check &check : m_state->checks) {
                if (check.expired)
                    continue;
                // Rounded up: with 0.4 ms left the wait is 1 ms, where 0 would make the loop spin
                // until the deadline. The shortest wait wins, so a pause of 100 ms and a check
                // with 30 ms left give 30.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(check.deadline - now).count();
                timeout
                    = timeout < 0 ? int(std::max<qint64>(left, 0)) : std::min(timeout, int(std::max<qint64>(left, 0)));
            }
        }
        // With no events asked for, a waiting connection does not end the poll during a pause.
        pollfd fds[2] = { { m_fd.get(), short(pausing ? 0 : POLLIN), 0 }, { m_wakeFd.get(), POLLIN, 0 } };
        const int ready = poll(fds, 2, timeout);
        // After EINTR the round goes on: revents are still 0, nothing is accepted, and overdue
        // checks are handled as usual.
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;

        std::vector<std::shared_ptr<IpcConnection>> overdue;
        {
            std::lock_guard lock(m_state->mutex);
            const auto now = std::chrono::steady_clock::now();
            for (State::Check &check : m_state->checks) {
                if (!check.expired && check.deadline <= now) {
                    // Marks the check so that it is invalidated once and no longer shortens the
                    // wait. The entry stays until its delegate returns and counts towards
                    // MaximumPendingChecks until then.
                    check.expired = true;
                    overdue.push_back(check.connection);
                }
            }
        }
        for (const auto &connection : overdue)
            connection->invalidate();

        if (ready > 0 && (fds[0].revents & POLLIN)) {
            UniqueFd client(accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.valid())
                admit(std::move(client));
            else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptingAgainAt = std::chrono::steady_clock::now() + DescriptorBackOff;
        }
    }
}

void IpcListener::admit(UniqueFd client)
{
    const int on = 1;
    if (setsockopt(client.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0)
        return;
    auto state = m_state;
    std::shared_ptr<IpcConnection> connection;
    {
        std::lock_guard lock(state->mutex);
        // Dead connections are dropped first, so that they do not use up places. A client over
        // either limit is let go without asking the delegate.
        std::erase_if(state->connections, [](const auto &open) { return !open->isValid(); });
        if (qsizetype(state->connections.size()) >= MaximumConnections
            || qsizetype(state->checks.size()) >= MaximumPendingChecks)
            return;
        connection = IpcConnection::adopt(client.release(), IpcQueue::create());
        state->checks.push_back(State::Check { connection, std::chrono::steady_clock::now() + m_checkDeadline });
    }
    // Copied, as is the pointer to the state, so that the task does not touch the listener, which
    // may be gone when it runs.
    const Delegate delegate = m_delegate;
    connection->queue()->async([connection, delegate, state] {
        const bool accepted = delegate && delegate(connection);
        bool keep = false;
        {
            std::lock_guard lock(state->mutex);
            const auto check = std::find_if(state->checks.begin(), state->checks.end(),
                [&](const State::Check &pending) { return pending.connection == connection; });
            // A late yes does not count: the deadline has already invalidated the connection.
            const bool expired = check == state->checks.end() || check->expired;
            if (check != state->checks.end())
                state->checks.erase(check);
            std::erase_if(state->connections, [](const auto &open) { return !open->isValid(); });
            // The limit is tested again because other checks may have ended meanwhile: with one
            // place left and two checks running, the first to be accepted takes it and the other
            // is turned away.
            keep = accepted && !expired && !state->closed && connection->isValid()
                && qsizetype(state->connections.size()) < MaximumConnections;
            if (keep)
                state->connections.push_back(connection);
        }
        if (!keep)
            connection->invalidate();
    });
}
