#pragma once

#include <QDateTime>

// The current time, behind a seam so that timed behaviour can be tested without waiting.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // The wall clock (QDateTime::currentDateTimeUtc()).
    static const Clock &system();
};
