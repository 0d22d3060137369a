#pragma once

#include <QObject>

#include <chrono>
#include <functional>

class Clock;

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

    // The QTimer scheduler of the main thread, timed by Clock::system().
    static Scheduler &main();
};
