#pragma once

#include "platform/runtime/Scheduler.h"

#include <QHash>
#include <QObject>

class QThread;
class QTimer;

// Scheduler over single-shot QTimers of the thread the object lives in.
class TimerScheduler : public Scheduler
{
public:
    // The timers live in thread (the current thread when none is given).
    explicit TimerScheduler(const Clock &clock, QThread *thread = nullptr);
    ~TimerScheduler() override;

    TaskId schedule(std::chrono::milliseconds delay, Task task, QObject *context = nullptr) override;
    bool cancel(TaskId id) override;
    const Clock &clock() const override { return m_clock; }

private:
    const Clock &m_clock;
    QObject m_owner; // parent of the timers, so they die with the scheduler
    QHash<TaskId, QTimer *> m_timers;
    TaskId m_nextId = 1;
};
