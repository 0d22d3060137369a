#pragma once

#include <QDateTime>

#include <chrono>

// The current time, behind a seam so that timed behaviour can be tested without waiting.
// The program's clock is Scheduler::main().clock(); tests drive a ManualClock instead.
class Clock
{
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    // Wall-clock time (UTC): for what is shown, stored or compared with file times.
    virtual QDateTime now() const = 0;
    // Monotonic time: for deadlines, time limits and the age of cached answers, which a
    // change of the wall clock must not stretch or cut short.
    virtual SteadyTime steadyNow() const = 0;
    // Blocks the calling thread while duration passes, for code that must stay
    // synchronous (a pause between attempts, a stalled call); a manual clock just moves
    // forward. Code on an event loop schedules instead of sleeping.
    virtual void sleepFor(std::chrono::milliseconds duration) const = 0;

    // The real clock.
    static const Clock &system();
};
