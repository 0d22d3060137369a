#pragma once

#include "platform/runtime/UniqueFd.h"

#include "IpcMessage.h"
#include "platform/runtime/Error.h"

#include <QObject>
#include <QPointer>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Credentials of the process at the other end, as the kernel recorded them when the
// connection was made (SO_PEERCRED). Never taken from anything the peer sends.
struct IpcPeerCredentials
{
    pid_t pid = 0;
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
};

// One end of a service connection over a Unix-domain stream socket.
//
// A reader thread receives frames; messages and the one invalidation notice are handed
// to the dispatch queue (a QObject whose thread runs an event loop) in the order they
// arrived. Sending is allowed from any thread. Garbage, an oversized frame, the peer
// closing (also mid-frame) or a failed send invalidate this connection only.
class IpcConnection : public std::enable_shared_from_this<IpcConnection>
{
public:
    static const QString ErrorDomain;
    // ConnectionInvalid: the connection was already given up when the message was to be
    // sent; PeerClosed: the peer closed its end while it was being sent.
    enum ErrorCode {
        SocketFailure = 10,
        ServiceUnavailable = 11,
        ConnectionInvalid = 12,
        FrameTooLarge = 13,
        PeerClosed = 14
    };

    using MessageHandler = std::function<void(const IpcMessage &message)>;
    using InvalidationHandler = std::function<void()>;

    // Takes ownership of a connected socket.
    static std::shared_ptr<IpcConnection> adopt(int fd, QObject *dispatchQueue);
    // Connects to a named service (see IpcServicePath).
    static std::shared_ptr<IpcConnection> connectToService(
        const QString &serviceName, QObject *dispatchQueue, Error *error = nullptr);

    ~IpcConnection();
    IpcConnection(const IpcConnection &) = delete;
    IpcConnection &operator=(const IpcConnection &) = delete;

    IpcPeerCredentials peerCredentials() const { return m_peer; }

    // Set both before resume(); they run on the dispatch queue.
    void setMessageHandler(MessageHandler handler);
    void setInvalidationHandler(InvalidationHandler handler);
    // Starts receiving. Without it nothing is read (a refused connection is never resumed).
    void resume();

    bool send(const IpcMessage &message, Error *error = nullptr);
    // Gives the connection up; messages not yet dispatched are dropped. The invalidation
    // handler still runs once.
    void invalidate();
    bool isValid() const;

private:
    IpcConnection(int fd, QObject *dispatchQueue);
    void readLoop();
    // Invalidation caused by the transport (peer gone, bad frame, failed send).
    void invalidateByTransport(const QString &reason);
    void post(std::function<void(IpcConnection &)> work);

    UniqueFd m_fd;
    UniqueFd m_wakeFd;
    IpcPeerCredentials m_peer;
    QPointer<QObject> m_dispatchQueue;
    MessageHandler m_messageHandler;
    InvalidationHandler m_invalidationHandler;
    mutable std::mutex m_mutex;
    bool m_valid = true;
    bool m_closedByOwner = false;
    bool m_invalidationQueued = false;
    std::thread m_reader;
};
