#include "app/KLXDocumentQueue.h"

#include "platform/bundle/Localized.h"
#include "platform/log/SystemLog.h"

#include <QSet>

#include <algorithm>

KLXDocumentQueue::KLXDocumentQueue(Scheduler *scheduler, Opener opener, Busy busy)
    : m_scheduler(Scheduler::given(scheduler))
    , m_opener(std::move(opener))
    , m_busy(std::move(busy))
{ }

KLXDocumentQueue::~KLXDocumentQueue()
{
    if (m_next)
        m_scheduler.cancel(m_next);
}

void KLXDocumentQueue::enqueue(const QStringList &paths)
{
    QSet<QString> seen(m_waiting.cbegin(), m_waiting.cend());
    qsizetype taken = 0;
    qsizetype dropped = 0;
    for (const QString &path : paths) {
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        if (taken >= MaximumPathsPerMessage || waiting() >= MaximumWaiting) {
            ++dropped;
            continue;
        }
        m_waiting.push_back(path);
        ++taken;
    }
    if (dropped > 0)
        SystemLog::write(KLFormat(QStringLiteral("Open error: %ld documents at once; %ld were not opened"),
            qint64(taken + dropped), qint64(dropped)));
    if (m_waiting.empty() || m_next || m_opening)
        return;
    openNext();
}

void KLXDocumentQueue::openNext()
{
    m_next = 0;
    if (m_waiting.empty())
        return;
    if (m_busy && m_busy()) {
        scheduleNext(RetryInterval);
        return;
    }
    const QString path = m_waiting.front();
    m_waiting.pop_front();
    // Opening may run a modal alert, whose loop may come back here; it only queues.
    m_opening = true;
    m_opener(path);
    m_opening = false;
    if (!m_waiting.empty() && !m_next)
        scheduleNext(std::chrono::milliseconds(0));
}

void KLXDocumentQueue::scheduleNext(std::chrono::milliseconds delay)
{
    m_next = m_scheduler.schedule(delay, [this] { openNext(); });
}
