#pragma once

#include "platform/runtime/Clock.h"

#include <chrono>

// A clock that moves only when told to. Starts at 2024-01-01 00:00:00 UTC.
class ManualClock : public Clock
{
public:
    ManualClock();
    explicit ManualClock(const QDateTime &start);

    QDateTime now() const override { return m_now; }
    void setNow(const QDateTime &now) { m_now = now; }
    void advance(std::chrono::milliseconds by) { m_now = m_now.addMSecs(by.count()); }

private:
    QDateTime m_now;
};
