#pragma once

#include "platform/runtime/Scheduler.h"

#include <QStringList>

#include <deque>
#include <functional>

// The documents of the command line and of second starts, opened one at a time: the next
// one only once nothing of the previous one is still under way (its delayed notice, its
// alerts and sheets). A message repeating a path opens it once, and a message or the
// queue as a whole holds a bounded number of paths, so that no message can stack up
// alerts or sheets without end.
class KLXDocumentQueue
{
public:
    using Opener = std::function<void(const QString &path)>;
    using Busy = std::function<bool()>;

    // Distinct paths taken from one message or command line; the rest is dropped with a
    // log line.
    static constexpr qsizetype MaximumPathsPerMessage = 100;
    // Paths waiting at once, whatever the number of messages.
    static constexpr qsizetype MaximumWaiting = 200;
    // How often a busy shell is asked again.
    static constexpr std::chrono::milliseconds RetryInterval { 100 };

    KLXDocumentQueue(Scheduler *scheduler, Opener opener, Busy busy);
    ~KLXDocumentQueue();
    KLXDocumentQueue(const KLXDocumentQueue &) = delete;
    KLXDocumentQueue &operator=(const KLXDocumentQueue &) = delete;

    // Queues the paths of one message. The first one opens within this call when the
    // shell is idle and nothing waits; the others on later turns.
    void enqueue(const QStringList &paths);
    qsizetype waiting() const { return qsizetype(m_waiting.size()); }

private:
    void openNext();
    void scheduleNext(std::chrono::milliseconds delay);

    Scheduler &m_scheduler;
    Opener m_opener;
    Busy m_busy;
    std::deque<QString> m_waiting;
    Scheduler::TaskId m_next = 0;
    bool m_opening = false;
};
