#pragma once

#include "platform/runtime/Scheduler.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

// Delayed performs addressed by target and key, so that a caller can cancel every
// pending request of a target, or of one key of it, before asking again. Requests of a
// destroyed target are dropped.
class DelayedPerformer
{
public:
    // Requests run on the given scheduler (none: the main one when the performer is made).
    explicit DelayedPerformer(Scheduler *scheduler = nullptr);
    ~DelayedPerformer();
    DelayedPerformer(const DelayedPerformer &) = delete;
    DelayedPerformer &operator=(const DelayedPerformer &) = delete;

    // Adds a request; earlier requests with the same target and key stay pending.
    void perform(QObject *target, const QString &key, std::chrono::milliseconds delay, std::function<void()> action);
    // Cancels the pending requests of target under key, or under every key.
    void cancelPreviousPerformRequests(QObject *target, const QString &key);
    void cancelPreviousPerformRequests(QObject *target);

    qsizetype pendingCount(QObject *target) const;
    qsizetype pendingCount(QObject *target, const QString &key) const;

private:
    struct Request
    {
        const QObject *target;
        QString key;
    };
    void forget(Scheduler::TaskId id);
    void forgetTarget(const QObject *target);

    Scheduler &m_scheduler;
    QObject m_guard; // receiver of the targets' destroyed signals
    QHash<Scheduler::TaskId, Request> m_requests;
    QHash<const QObject *, QMetaObject::Connection> m_watched;
};
