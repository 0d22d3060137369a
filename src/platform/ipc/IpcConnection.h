#pragma once

#include "platform/runtime/UniqueFd.h"

#include "IpcMessage.h"
#include "IpcPeerCredentials.h"
#include "IpcProcessIdentity.h"
#include "platform/runtime/Error.h"

#include <QObject>
#include <QPointer>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class IpcQueue;

// One end of a service connection over a Unix-domain stream socket.
//
// A reader thread receives frames; messages and the one invalidation notice are handed
// to the dispatch queue (a QObject whose thread runs an event loop, or a serial queue of
// the connection's own) in the order they arrived. Each received message carries the
// credentials of the process that wrote it, where the socket passes them (a listener's
// sockets do). Sending is allowed from any thread. Garbage, an oversized frame, the peer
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
    static std::shared_ptr<IpcConnection> adopt(int fd, std::shared_ptr<IpcQueue> queue);
    // Connects to a named service (see IpcServicePath).
    static std::shared_ptr<IpcConnection> connectToService(
        const QString &serviceName, QObject *dispatchQueue, Error *error = nullptr);

    ~IpcConnection();
    IpcConnection(const IpcConnection &) = delete;
    IpcConnection &operator=(const IpcConnection &) = delete;

    IpcPeerCredentials peerCredentials() const { return m_peer; }
    // The process that made the connection, looked at now: none once it has gone, or when
    // its identifier names a process that started after the connection was made.
    std::optional<IpcProcessIdentity> peerIdentity() const;
    // The serial queue the connection dispatches on, when it has one of its own.
    std::shared_ptr<IpcQueue> queue() const { return m_queue; }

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
    IpcConnection(int fd, QObject *dispatchQueue, std::shared_ptr<IpcQueue> queue);
    void readLoop();
    // Invalidation caused by the transport (peer gone, bad frame, failed send).
    void invalidateByTransport(const QString &reason);
    void post(std::function<void(IpcConnection &)> work);

    UniqueFd m_fd;
    UniqueFd m_wakeFd;
    IpcPeerCredentials m_peer;
    // When the connection was made, in the unit of process start times.
    quint64 m_madeAt = 0;
    QPointer<QObject> m_dispatchQueue;
    std::shared_ptr<IpcQueue> m_queue;
    MessageHandler m_messageHandler;
    InvalidationHandler m_invalidationHandler;
    mutable std::mutex m_mutex;
    bool m_valid = true;
    bool m_closedByOwner = false;
    bool m_invalidationQueued = false;
    std::thread m_reader;
};
