#pragma once

#include "ManualClock.h"
#include "platform/runtime/Scheduler.h"

#include <QPointer>

#include <vector>

// A scheduler that runs nothing until the test advances time. Due tasks run in order of
// due time, then in order of scheduling; tasks scheduled while advancing run within the
// same advance when they fall due before its end. Installed as the main scheduler with
// ScopedOverride<Scheduler>, it times every class that defaults to Scheduler::main().
class ManualScheduler : public Scheduler
{
public:
    ManualScheduler();
    explicit ManualScheduler(ManualClock &clock);

    TaskId schedule(std::chrono::milliseconds delay, Task task, QObject *context = nullptr) override;
    bool cancel(TaskId id) override;
    const Clock &clock() const override { return *m_clock; }
    ManualClock &manualClock() { return *m_clock; }

    // Moves the clock forward by `by`, running every task that falls due; answers how
    // many ran.
    int advance(std::chrono::milliseconds by);
    // Runs the tasks due now (delay 0) without moving the clock.
    int runDue() { return advance(std::chrono::milliseconds(0)); }

    int pendingCount() const { return int(m_tasks.size()); }
    // Time until the next task falls due, or -1 ms when none is pending.
    std::chrono::milliseconds nextDueIn() const;

private:
    struct Entry
    {
        TaskId id;
        Clock::SteadyTime due;
        Task task;
        bool hasContext;
        QPointer<QObject> context;
    };

    ManualClock m_ownClock;
    ManualClock *m_clock;
    std::vector<Entry> m_tasks;
    TaskId m_nextId = 1;
};
