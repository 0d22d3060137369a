/*
 * Steps a wall time and a steady time forward together without any real waiting.
 */
#include "ManualClock.h"

ManualClock::ManualClock()
    : m_now(QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC))
{ }

ManualClock::ManualClock(const QDateTime &start)
    : m_now(start)
{ }

void ManualClock::advance(std::chrono::milliseconds by)
{
    // Zero and negative steps are ignored, so steady time never runs backwards.
    if (by.count() <= 0)
        return;
    m_now = m_now.addMSecs(by.count());
    m_steady += by;
}

void ManualClock::sleepFor(std::chrono::milliseconds duration) const
{
    if (duration.count() <= 0)
        return;
    m_slept += duration;
    m_now = m_now.addMSecs(duration.count());
    m_steady += duration;
}
