#pragma once

#include "platform/runtime/UniqueFd.h"

#include "IpcConnection.h"
#include "platform/runtime/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Listens on the socket of a named service. Each new connection is handed to the
// delegate on the dispatch queue; a connection the delegate refuses is closed without
// anything of it having been read, an accepted one is kept alive by the listener until
// it is invalidated. The socket file is removed when the listener ends.
class IpcListener
{
public:
    // Answers whether to keep the connection; when it does, it sets the handlers and
    // calls resume().
    using Delegate = std::function<bool(const std::shared_ptr<IpcConnection> &connection)>;

    // Open connections beyond this many are closed at once.
    static constexpr int MaximumConnections = 16;

    IpcListener(const QString &serviceName, QObject *dispatchQueue);
    ~IpcListener();
    IpcListener(const IpcListener &) = delete;
    IpcListener &operator=(const IpcListener &) = delete;

    void setDelegate(Delegate delegate) { m_delegate = std::move(delegate); }
    // Users other than the owner may connect (a service run by root serves the
    // console user's application; callers are checked by the delegate).
    void setAllowsOtherUsers(bool allows) { m_allowsOtherUsers = allows; }

    bool resume(Error *error = nullptr);
    QString socketPath() const { return m_socketPath; }

private:
    void acceptLoop();

    QString m_serviceName;
    QPointer<QObject> m_dispatchQueue;
    Delegate m_delegate;
    bool m_allowsOtherUsers = false;
    QString m_socketPath;
    UniqueFd m_fd;
    UniqueFd m_wakeFd;
    std::thread m_acceptor;
    // Accepted connections stay alive here until they are invalidated, whoever else
    // holds them; shared with the work queued on the dispatch queue.
    struct LiveConnections
    {
        std::mutex mutex;
        std::vector<std::shared_ptr<IpcConnection>> connections;
        qsizetype pending = 0;
    };
    std::shared_ptr<LiveConnections> m_live = std::make_shared<LiveConnections>();
};
