#pragma once

#include "platform/runtime/Clock.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

// Runs tasks after a delay on the scheduler's thread (the main thread for the real one).
// Code that waits takes a Scheduler so that tests can drive time by hand.
class Scheduler
{
public:
    using Task = std::function<void()>;
    using TaskId = quint64;

    virtual ~Scheduler() = default;

    // Schedules task to run once after delay (0 means on a later turn, never inside this
    // call). When context is given, the task is dropped if context is destroyed before
    // it runs. Call on the scheduler's thread; from elsewhere use dispatchMain first.
    virtual TaskId schedule(std::chrono::milliseconds delay, Task task, QObject *context = nullptr) = 0;
    // Drops a task that has not run yet; false when it already ran or is unknown.
    virtual bool cancel(TaskId id) = 0;
    virtual const Clock &clock() const = 0;

    // The scheduler and clock of the main thread: every timed class takes its time and
    // its delays from it unless it is handed another. Tests install a ManualScheduler
    // with ScopedOverride<Scheduler>; an object made under such an override keeps using
    // that scheduler, so it must not outlive the override.
    static Scheduler &main();
    // QTimers of the main thread, timed by Clock::system().
    static std::shared_ptr<Scheduler> makeDefaultService();

    // The scheduler a timed object was given, else the main one as it is at this call.
    // Long-lived objects (the shared services) are given none, so they follow a test's
    // ScopedOverride<Scheduler> and never keep one that has ended.
    static Scheduler &given(Scheduler *scheduler) { return scheduler ? *scheduler : main(); }
};
