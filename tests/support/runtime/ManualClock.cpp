#include "ManualClock.h"

ManualClock::ManualClock()
    : m_now(QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC))
{ }

ManualClock::ManualClock(const QDateTime &start)
    : m_now(start)
{ }
