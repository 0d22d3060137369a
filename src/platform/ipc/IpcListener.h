#pragma once

#include "platform/runtime/UniqueFd.h"

#include "IpcConnection.h"
#include "platform/runtime/Error.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Listens on the socket of a named service. Each new connection gets a serial queue of its
// own, on which the delegate checks it and, once accepted, its messages are handled: a
// slow check or a long request holds up no other connection. A connection the delegate
// refuses is closed without anything of it having been read; an accepted one is kept
// alive by the listener until it is invalidated. The socket file is removed when the
// listener ends.
//
// Only connections that passed the check count towards MaximumConnections. Checks still
// running have their own bound, and a connection still being checked after the deadline
// is closed (its check ends in its own time and is then ignored).
class IpcListener
{
public:
    // Runs on the connection's queue. Answers whether to keep the connection; when it
    // does, it sets the handlers and calls resume().
    using Delegate = std::function<bool(const std::shared_ptr<IpcConnection> &connection)>;

    // Open accepted connections; a new connection beyond them is closed at once.
    static constexpr int MaximumConnections = 16;
    // Checks running at once; a new connection beyond them is closed at once, so that a
    // flood of callers cannot take every thread.
    static constexpr int MaximumPendingChecks = 32;
    static constexpr std::chrono::milliseconds DefaultCheckDeadline { 5000 };

    explicit IpcListener(const QString &serviceName);
    ~IpcListener();
    IpcListener(const IpcListener &) = delete;
    IpcListener &operator=(const IpcListener &) = delete;

    void setDelegate(Delegate delegate) { m_delegate = std::move(delegate); }
    // Users other than the owner may connect (a service run by root serves the
    // console user's application; callers are checked by the delegate).
    void setAllowsOtherUsers(bool allows) { m_allowsOtherUsers = allows; }
    // Set before resume().
    void setCheckDeadline(std::chrono::milliseconds deadline) { m_checkDeadline = deadline; }

    bool resume(Error *error = nullptr);
    QString socketPath() const { return m_socketPath; }

private:
    void acceptLoop();
    void admit(UniqueFd client);

    QString m_serviceName;
    Delegate m_delegate;
    bool m_allowsOtherUsers = false;
    std::chrono::milliseconds m_checkDeadline = DefaultCheckDeadline;
    QString m_socketPath;
    UniqueFd m_fd;
    UniqueFd m_wakeFd;
    std::thread m_acceptor;

    // Shared with the checks running on the connections' queues, which may outlive the
    // listener.
    struct State
    {
        struct Check
        {
            std::shared_ptr<IpcConnection> connection;
            std::chrono::steady_clock::time_point deadline;
            bool expired = false;
        };
        std::mutex mutex;
        // Accepted connections stay alive here until they are invalidated, whoever else
        // holds them.
        std::vector<std::shared_ptr<IpcConnection>> connections;
        // Checks whose delegate has not answered yet, expired ones included: their threads
        // are still busy.
        std::vector<Check> checks;
        bool closed = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
