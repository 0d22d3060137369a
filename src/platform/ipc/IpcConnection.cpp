/*
 * Carries messages both ways over a connected Unix stream socket. resume() starts a thread in
 * readLoop(), which waits on the socket and on an eventfd, cuts the bytes into messages through
 * IpcFrameReader and posts each one to the dispatch queue; send() writes in the caller's own
 * thread. The owner's invalidate() and transport failures alike go through
 * invalidateByTransport(), which clears m_valid, shuts the socket down, wakes the reader and posts
 * the notice. m_mutex guards the flags, the handlers and the writes. Posted tasks hold a weak
 * pointer, so a connection has to be owned by a shared_ptr.
 */
#include "IpcConnection.h"

#include "IpcFrameReader.h"
#include "IpcQueue.h"
#include "IpcServicePath.h"

#include <QFile>
#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

const QString IpcConnection::ErrorDomain = QStringLiteral("KeyloomsIPC");

namespace {
// A peer that stops reading must not stall a sender for ever.
constexpr int SendTimeoutSeconds = 5;

#ifndef SO_PEERPIDFD
// For system headers that lack the name. Where the kernel does not know the option, getsockopt()
// fails and peerIdentity() goes by the start time alone.
#define SO_PEERPIDFD 77
#endif

QString systemErrorText(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}
void setError(Error *error, int code, const QString &description)
{
    if (error)
        *error = Error::make(IpcConnection::ErrorDomain, code, description);
}
} // namespace

// The socket is connected before m_madeAt is taken, so the process that made the connection cannot
// show a later start time. peerIdentity() rests on this order.
IpcConnection::IpcConnection(int fd, QObject *dispatchQueue, std::shared_ptr<IpcQueue> queue)
    : m_fd(fd)
    , m_wakeFd(eventfd(0, EFD_CLOEXEC))
    , m_madeAt(IpcProcessIdentity::ticksSinceBoot())
    , m_dispatchQueue(dispatchQueue)
    , m_queue(std::move(queue))
{
    struct ucred credentials
    {
    };
    socklen_t length = sizeof(credentials);
    if (getsockopt(m_fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof(credentials))
        m_peer = IpcPeerCredentials { credentials.pid, credentials.uid, credentials.gid };
    struct timeval timeout
    {
    };
    // The limit holds for each blocking send() call. When it runs out the call fails, and send()
    // then gives the connection up.
    timeout.tv_sec = SendTimeoutSeconds;
    setsockopt(m_fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    // Without the eventfd a waiting reader could not be woken, so resume() and send() refuse from
    // the start.
    if (!m_wakeFd.valid())
        m_valid = false;
}

std::shared_ptr<IpcConnection> IpcConnection::adopt(int fd, QObject *dispatchQueue)
{
    return std::shared_ptr<IpcConnection>(new IpcConnection(fd, dispatchQueue, nullptr));
}

std::shared_ptr<IpcConnection> IpcConnection::adopt(int fd, std::shared_ptr<IpcQueue> queue)
{
    // One of the two dispatch targets is always null here; post() looks at the queue first.
    return std::shared_ptr<IpcConnection>(new IpcConnection(fd, nullptr, std::move(queue)));
}

std::optional<IpcProcessIdentity> IpcConnection::peerIdentity() const
{
    const auto identity = IpcProcessIdentity::read(m_peer.pid);
    // The identifier may have been freed and given to another process since the connection
    // was made; one that started later cannot have made it.
    if (!identity || identity->startTime > m_madeAt)
        return std::nullopt;
    // Where the kernel hands out a descriptor of the very process that connected, it must
    // still be alive after the read: then the identifier was still its own.
    int pidfd = -1;
    socklen_t length = sizeof(pidfd);
    if (getsockopt(m_fd.get(), SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0) {
        const UniqueFd process(pidfd);
        // Signal 0 delivers nothing and only asks whether the process exists. EPERM means it does
        // but belongs to another user, which is enough here.
        if (syscall(SYS_pidfd_send_signal, process.get(), 0, nullptr, 0) != 0 && errno != EPERM)
            return std::nullopt;
    }
    return identity;
}

std::shared_ptr<IpcConnection> IpcConnection::connectToService(
    const QString &serviceName, QObject *dispatchQueue, Error *error)
{
    // Stands when there is no directory to try; otherwise the caller gets the reason of the last
    // one tried.
    Error lastError
        = Error::make(ErrorDomain, ServiceUnavailable, QStringLiteral("Service %1 is not running").arg(serviceName));
    // The directories are tried in order and the first that accepts a connection wins. An
    // unsuitable directory is skipped, while a name that gives no path ends the search.
    for (const QString &directory : IpcServicePath::clientDirectories()) {
        Error pathError;
        if (!IpcServicePath::isSafeDirectory(directory, &pathError)) {
            lastError = pathError;
            continue;
        }
        const auto path = IpcServicePath::socketPath(directory, serviceName, &pathError);
        if (!path) {
            lastError = pathError;
            break;
        }
        UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.valid()) {
            setError(error, SocketFailure, QStringLiteral("socket: %1").arg(systemErrorText(errno)));
            return nullptr;
        }
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(*path);
        std::memcpy(address.sun_path, encoded.constData(), encoded.size());
        if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0)
            return adopt(fd.release(), dispatchQueue);
        lastError = Error::make(ErrorDomain, ServiceUnavailable,
            QStringLiteral("Could not connect to %1: %2").arg(*path, systemErrorText(errno)));
    }
    if (error)
        *error = lastError;
    return nullptr;
}

// The invalidation handler does not run from here: the weak pointer that post() takes has expired
// by now.
IpcConnection::~IpcConnection()
{
    {
        std::lock_guard lock(m_mutex);
        m_valid = false;
        if (m_fd.valid())
            shutdown(m_fd.get(), SHUT_RDWR);
    }
    // The reader waits in poll() without a time limit, so it has to be woken before the join below
    // can return.
    if (m_wakeFd.valid()) {
        const quint64 one = 1;
        [[maybe_unused]] ssize_t written = write(m_wakeFd.get(), &one, sizeof(one));
    }
    if (m_reader.joinable()) {
        if (m_reader.get_id() == std::this_thread::get_id())
            m_reader.detach();
        else
            m_reader.join();
    }
}

void IpcConnection::setMessageHandler(MessageHandler handler)
{
    // Posted tasks fetch the handler when they run, so a new one also gets the messages already
    // waiting in the queue.
    std::lock_guard lock(m_mutex);
    m_messageHandler = std::move(handler);
}

void IpcConnection::setInvalidationHandler(InvalidationHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_invalidationHandler = std::move(handler);
}

void IpcConnection::resume()
{
    std::lock_guard lock(m_mutex);
    // A thread that has ended stays joinable until it is joined, so a connection starts one reader
    // at most, however often this is called.
    if (m_reader.joinable() || !m_valid)
        return;
    m_reader = std::thread([this] { readLoop(); });
}

bool IpcConnection::isValid() const
{
    std::lock_guard lock(m_mutex);
    return m_valid;
}

bool IpcConnection::send(const IpcMessage &message, Error *error)
{
    const QByteArray frame = message.toFrame();
    // The 4-byte length in front does not count: a payload of exactly MaximumFrameSize is sent,
    // and IpcFrameReader accepts the same size.
    if (frame.size() - 4 > qsizetype(IpcMessage::MaximumFrameSize)) {
        setError(error, FrameTooLarge, QStringLiteral("Message %1 is too large to send").arg(message.method));
        return false;
    }
    // Filled in under the lock and acted on after it, because invalidateByTransport() locks the
    // same mutex, which is not recursive. Empty means that the whole frame went out.
    QString failure;
    int failureCode = ConnectionInvalid;
    {
        // Held for the whole frame, so that frames from two threads cannot mix in the stream. A
        // slow peer therefore also holds up isValid() and the other callers that need the mutex.
        std::lock_guard lock(m_mutex);
        if (!m_valid) {
            setError(error, ConnectionInvalid, QStringLiteral("Connection invalid"));
            return false;
        }
        qsizetype offset = 0;
        while (offset < frame.size()) {
            // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would end the
            // process. One call may take only part: if 60 of 100 bytes go, the next starts at 60
            // with 40 left.
            const ssize_t sent = ::send(m_fd.get(), frame.constData() + offset, frame.size() - offset, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0) {
                const int number = sent < 0 ? errno : EPIPE;
                failure = sent < 0 ? systemErrorText(number) : QStringLiteral("connection closed");
                // Other failures, a time-out among them, keep the code ConnectionInvalid.
                if (number == EPIPE || number == ECONNRESET)
                    failureCode = PeerClosed;
                break;
            }
            offset += sent;
        }
    }
    if (failure.isEmpty())
        return true;
    setError(error, failureCode, QStringLiteral("Sending %1 failed: %2").arg(message.method, failure));
    // Part of the frame may already be out, and anything sent after it would be read as its
    // remainder, so the connection cannot go on.
    invalidateByTransport(failure);
    return false;
}

void IpcConnection::invalidate()
{
    {
        std::lock_guard lock(m_mutex);
        // Set even when the transport has already failed, so that messages still waiting in the
        // queue are dropped.
        m_closedByOwner = true;
    }
    invalidateByTransport(QString());
}

void IpcConnection::invalidateByTransport(const QString &)
{
    {
        std::lock_guard lock(m_mutex);
        // The first caller does the work and later ones stop here, so the notice is posted once.
        if (!m_valid)
            return;
        m_valid = false;
        // Shut down but not closed: the reader may still be using the descriptor number, which
        // must not pass to another file meanwhile.
        shutdown(m_fd.get(), SHUT_RDWR);
    }
    // Nothing reads the eventfd, so it stays readable, and a reader that has not reached poll()
    // yet still sees the wake-up.
    if (m_wakeFd.valid()) {
        const quint64 one = 1;
        [[maybe_unused]] ssize_t written = write(m_wakeFd.get(), &one, sizeof(one));
    }
    // Queued behind the messages posted so far, which therefore reach their handler first.
    post([](IpcConnection &connection) {
        InvalidationHandler handler;
        {
            std::lock_guard lock(connection.m_mutex);
            if (connection.m_invalidationQueued)
                return;
            connection.m_invalidationQueued = true;
            handler = connection.m_invalidationHandler;
        }
        // Called without the lock, so that the handler may use this connection, for instance to
        // call isValid().
        if (handler)
            handler();
    });
}

void IpcConnection::post(std::function<void(IpcConnection &)> work)
{
    // A waiting task does not keep the connection alive; once the last owner lets go, its work is
    // skipped.
    std::weak_ptr<IpcConnection> weak = weak_from_this();
    auto task = [weak, work = std::move(work)] {
        if (auto self = weak.lock())
            work(*self);
    };
    if (m_queue) {
        m_queue->async(std::move(task));
        return;
    }
    QObject *queue = m_dispatchQueue.data();
    // The QPointer turns null when the target object is destroyed, and the work is then dropped.
    if (!queue)
        return;
    // Queued even when the caller is on the target's thread, so a handler does not run inside the
    // send() or invalidate() that caused it.
    QMetaObject::invokeMethod(queue, std::move(task), Qt::QueuedConnection);
}

namespace {
// What came with the received bytes: the writer's credentials, when the socket passes
// them. Descriptors nobody asked for are closed at once.
IpcPeerCredentials takeControlMessages(msghdr &message)
{
    IpcPeerCredentials sender;
    for (cmsghdr *control = CMSG_FIRSTHDR(&message); control; control = CMSG_NXTHDR(&message, control)) {
        if (control->cmsg_level != SOL_SOCKET)
            continue;
        if (control->cmsg_type == SCM_CREDENTIALS && control->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred credentials {};
            std::memcpy(&credentials, CMSG_DATA(control), sizeof(credentials));
            // Bytes written before the socket passed credentials come with a pid of 0.
            if (credentials.pid > 0)
                sender = IpcPeerCredentials { credentials.pid, credentials.uid, credentials.gid };
        } else if (control->cmsg_type == SCM_RIGHTS) {
            // cmsg_len includes the header: for three descriptors 12 bytes remain after the
            // subtraction, which gives a count of 3.
            const std::size_t count = (control->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int descriptor = -1;
                std::memcpy(&descriptor, CMSG_DATA(control) + i * sizeof(int), sizeof(int));
                if (descriptor >= 0)
                    ::close(descriptor);
            }
        }
    }
    return sender;
}
} // namespace

void IpcConnection::readLoop()
{
    // Used by this thread alone, so it needs no lock.
    IpcFrameReader reader;
    char buffer[16 * 1024];
    for (;;) {
        pollfd fds[2] = { { m_fd.get(), POLLIN, 0 }, { m_wakeFd.get(), POLLIN, 0 } };
        const int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            invalidateByTransport(QStringLiteral("poll: %1").arg(systemErrorText(errno)));
            return;
        }
        // A wake-up goes before data: bytes still in the socket are left unread.
        if (fds[1].revents)
            return;
        // The kernel never joins the bytes of two writers in one read, so each read has one
        // sender.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 8)];
        iovec vector { buffer, sizeof(buffer) };
        // Built anew each round, because recvmsg() overwrites the control length with what it
        // delivered.
        msghdr header {};
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        const ssize_t received = recvmsg(m_fd.get(), &header, MSG_CMSG_CLOEXEC);
        if (received < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Done before the end of the stream is handled, so that descriptors are closed even when
        // no bytes came with them.
        const IpcPeerCredentials sender = received >= 0 ? takeControlMessages(header) : IpcPeerCredentials {};
        if (received <= 0) {
            invalidateByTransport(QStringLiteral("peer closed"));
            return;
        }
        const QList<IpcMessage> messages = reader.append(QByteArray(buffer, received), sender);
        for (const IpcMessage &message : messages) {
            post([message](IpcConnection &connection) {
                MessageHandler handler;
                {
                    std::lock_guard lock(connection.m_mutex);
                    // What arrived before the peer went away is still delivered; nothing
                    // is after the owner itself gave the connection up.
                    if (connection.m_closedByOwner)
                        return;
                    handler = connection.m_messageHandler;
                }
                if (handler)
                    handler(message);
            });
        }
        // Tested after the posting, so good messages that came ahead of a bad frame are still
        // delivered.
        if (reader.hasFailed()) {
            invalidateByTransport(reader.failure());
            return;
        }
    }
}
