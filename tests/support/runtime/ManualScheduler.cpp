/*
 * Holds tasks with due times on a manual clock's steady time and runs them inside advance(), on
 * the caller's thread. Each round takes the earliest task due by the end time, brings the clock up
 * to that due time and runs it.
 */
#include "ManualScheduler.h"

#include <algorithm>

ManualScheduler::ManualScheduler()
    : m_clock(&m_ownClock)
{ }

ManualScheduler::ManualScheduler(ManualClock &clock)
    : m_clock(&clock)
{ }

Scheduler::TaskId ManualScheduler::schedule(std::chrono::milliseconds delay, Task task, QObject *context)
{
    const TaskId id = m_nextId++;
    const auto ms = std::max<qint64>(delay.count(), 0);
    // hasContext is kept apart because the QPointer turns null when the object dies and would then
    // look like no context at all.
    m_tasks.push_back(Entry {
        id, m_clock->steadyNow() + std::chrono::milliseconds(ms), std::move(task), context != nullptr, context });
    return id;
}

bool ManualScheduler::cancel(TaskId id)
{
    const auto it = std::find_if(m_tasks.begin(), m_tasks.end(), [id](const Entry &e) { return e.id == id; });
    if (it == m_tasks.end())
        return false;
    m_tasks.erase(it);
    return true;
}

int ManualScheduler::advance(std::chrono::milliseconds by)
{
    const Clock::SteadyTime end = m_clock->steadyNow() + std::max(by, std::chrono::milliseconds(0));
    int ran = 0;
    for (;;) {
        // Ids grow with scheduling order, so (due, id) is the order to run in.
        auto next = m_tasks.end();
        for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
            // The strict comparison keeps the first of equal due times, and the list stays in id
            // order.
            if (it->due <= end && (next == m_tasks.end() || it->due < next->due))
                next = it;
        }
        if (next == m_tasks.end())
            break;
        // The entry leaves the list before it runs, since the task may call schedule() or cancel()
        // and invalidate the iterator.
        Entry entry = std::move(*next);
        m_tasks.erase(next);
        if (entry.due > m_clock->steadyNow())
            m_clock->advance(std::chrono::duration_cast<std::chrono::milliseconds>(entry.due - m_clock->steadyNow()));
        if (entry.hasContext && !entry.context)
            continue;
        entry.task();
        ++ran;
    }
    // A task may itself have moved the clock past the end.
    if (end > m_clock->steadyNow())
        m_clock->advance(std::chrono::duration_cast<std::chrono::milliseconds>(end - m_clock->steadyNow()));
    return ran;
}

std::chrono::milliseconds ManualScheduler::nextDueIn() const
{
    if (m_tasks.empty())
        return std::chrono::milliseconds(-1);
    Clock::SteadyTime first = m_tasks.front().due;
    for (const Entry &e : m_tasks)
        first = std::min(first, e.due);
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(first - m_clock->steadyNow()),
        std::chrono::milliseconds(0));
}
