#pragma once

#include "platform/runtime/Clock.h"

#include <chrono>

// A clock that moves only when told to. Starts at 2024-01-01 00:00:00 UTC. advance() and
// sleepFor() move wall and monotonic time together; setNow() sets the wall clock alone,
// as a user changing the system time would.
class ManualClock : public Clock
{
public:
    ManualClock();
    explicit ManualClock(const QDateTime &start);

    QDateTime now() const override { return m_now; }
    SteadyTime steadyNow() const override { return m_steady; }
    void sleepFor(std::chrono::milliseconds duration) const override;

    void setNow(const QDateTime &now) { m_now = now; }
    void advance(std::chrono::milliseconds by);
    // Everything sleepFor() was asked to wait, in total.
    std::chrono::milliseconds slept() const { return m_slept; }

private:
    // sleepFor() is const like every Clock call; the manual time is the test's state.
    mutable QDateTime m_now;
    mutable SteadyTime m_steady {};
    mutable std::chrono::milliseconds m_slept { 0 };
};
