#pragma once

#include "app/KLXHandOffMessage.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/UniqueFd.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

#include <sys/types.h>

class QLocalSocket;
class QSocketNotifier;

// One running instance per user: a second start hands the paths of its command line to
// the first over a local socket of this user and ends, the way a running application
// is asked to open a file. Both ends check that the other side runs as the same user.
//
// The listener outlasts what callers do to it: when the process runs out of descriptors
// it pauses for a moment and goes on; it keeps at most MaximumConnections open (later
// callers wait in the socket's queue), and a connection that sends nothing for
// IdleDeadline, or has not ended its message within MessageDeadline, is closed unread.
class KLXDocumentReceiver : public QObject
{
    Q_OBJECT
public:
    explicit KLXDocumentReceiver(Scheduler *scheduler = nullptr, QObject *parent = nullptr);
    ~KLXDocumentReceiver() override;

    // The socket's path: in XDG_RUNTIME_DIR when that is a private folder of this user,
    // else in a folder of ours in the temporary folder, made private to this user and
    // checked before each use. Empty (hand-off off for this start) when no such folder
    // can be had.
    static QString socketPath();
    // Hands the paths (possibly none: the first instance then comes forward) to a running
    // instance; false when none answers, or the socket is not this user's.
    static bool handOff(const QStringList &paths, int timeoutMs = 2000);

    // Starts receiving; false when the socket cannot be made, another instance listens,
    // or the socket file found at the path belongs to someone else.
    bool listen();
    bool isListening() const { return m_listener.valid(); }
    int openConnections() const { return int(m_connections.size()); }

    static constexpr qint64 MaximumMessageSize = KLXHandOffMessage::MaximumSize;
    static constexpr int MaximumConnections = 16;
    static constexpr std::chrono::milliseconds IdleDeadline { 5000 };
    static constexpr std::chrono::milliseconds MessageDeadline { 30000 };
    static constexpr std::chrono::milliseconds DescriptorBackOff { 100 };

signals:
    void filesReceived(const QStringList &paths);
    void activationRequested();

private:
    struct Connection;
    void acceptPending();
    void pauseAccepting(std::chrono::milliseconds delay);
    void resumeAccepting();
    void admit(int descriptor);
    void close(Connection *connection);

    Scheduler &m_scheduler;
    UniqueFd m_listener;
    QString m_socketPath;
    dev_t m_socketDevice = 0;
    ino_t m_socketInode = 0;
    QSocketNotifier *m_notifier = nullptr;
    Scheduler::TaskId m_resume = 0;
    bool m_paused = false;
    std::vector<std::unique_ptr<Connection>> m_connections;
};
