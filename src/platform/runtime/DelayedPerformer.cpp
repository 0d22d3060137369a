/*
 * Keeps a table of delayed actions on top of a Scheduler so that they can be counted and cancelled
 * by target and key. A request enters the table once scheduled and leaves it by running, by
 * cancellation or with its target's destruction. A second table holds one destroyed connection per
 * target, kept while that target has requests.
 */
#include "platform/runtime/DelayedPerformer.h"

DelayedPerformer::DelayedPerformer(Scheduler *scheduler)
    : m_scheduler(Scheduler::given(scheduler))
{ }

DelayedPerformer::~DelayedPerformer()
{
    // The tasks capture this, so none may stay scheduled past this point. Cancelling leaves
    // m_requests untouched, which keeps the iteration valid.
    for (auto it = m_requests.cbegin(); it != m_requests.cend(); ++it)
        m_scheduler.cancel(it.key());
}

void DelayedPerformer::perform(
    QObject *target, const QString &key, std::chrono::milliseconds delay, std::function<void()> action)
{
    if (!target)
        return;
    // One connection serves all requests of a target, however many are added.
    if (!m_watched.contains(target)) {
        m_watched.insert(target,
            QObject::connect(target, &QObject::destroyed, &m_guard, [this, target]() { forgetTarget(target); }));
    }
    // The scheduler's id is only known after schedule() returns; the task looks it up
    // through this shared slot.
    auto id = std::make_shared<Scheduler::TaskId>(0);
    *id = m_scheduler.schedule(
        delay,
        [this, id, action = std::move(action)]() {
            // Forgetting first means the action no longer counts itself as pending and can ask
            // again under the same key.
            forget(*id);
            action();
        },
        target);
    // Recording after schedule() is in time because a task never runs inside that call, even with
    // delay 0.
    m_requests.insert(*id, Request { target, key });
}

void DelayedPerformer::cancelPreviousPerformRequests(QObject *target, const QString &key)
{
    QList<Scheduler::TaskId> ids;
    for (auto it = m_requests.cbegin(); it != m_requests.cend(); ++it) {
        if (it->target == target && it->key == key)
            ids.append(it.key());
    }
    for (Scheduler::TaskId id : std::as_const(ids)) {
        m_scheduler.cancel(id);
        forget(id);
    }
}

void DelayedPerformer::cancelPreviousPerformRequests(QObject *target)
{
    // Ids are collected first because forget() erases from the table being walked.
    QList<Scheduler::TaskId> ids;
    for (auto it = m_requests.cbegin(); it != m_requests.cend(); ++it) {
        if (it->target == target)
            ids.append(it.key());
    }
    for (Scheduler::TaskId id : std::as_const(ids)) {
        m_scheduler.cancel(id);
        forget(id);
    }
}

qsizetype DelayedPerformer::pendingCount(QObject *target) const
{
    return std::count_if(
        m_requests.cbegin(), m_requests.cend(), [target](const Request &request) { return request.target == target; });
}

qsizetype DelayedPerformer::pendingCount(QObject *target, const QString &key) const
{
    return std::count_if(m_requests.cbegin(), m_requests.cend(),
        [target, &key](const Request &request) { return request.target == target && request.key == key; });
}

void DelayedPerformer::forget(Scheduler::TaskId id)
{
    const auto it = m_requests.find(id);
    if (it == m_requests.end())
        return;
    const QObject *target = it->target;
    m_requests.erase(it);
    // With two requests pending for a target, forgetting the first keeps the connection and
    // forgetting the second ends it.
    const bool stillUsed = std::any_of(
        m_requests.cbegin(), m_requests.cend(), [target](const Request &request) { return request.target == target; });
    if (!stillUsed)
        QObject::disconnect(m_watched.take(target));
}

void DelayedPerformer::forgetTarget(const QObject *target)
{
    // The scheduler drops the tasks of a destroyed context itself.
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if (it->target == target)
            it = m_requests.erase(it);
        else
            ++it;
    }
    QObject::disconnect(m_watched.take(target));
}
