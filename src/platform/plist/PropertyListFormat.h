#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QtGlobal>

#include <cmath>

#include "platform/plist/PropertyList.h"

// What the reader's checks, the libplist conversion and the writers share.
namespace PropertyListFormat {

// Milliseconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.
constexpr qint64 ReferenceDateOffsetMSecs = 978307200000LL;
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the dates a four-digit year spells, and
// so the dates the XML form holds.
constexpr qint64 FirstXmlDateMSecs = -62135596800000LL;
constexpr qint64 LastXmlDateMSecs = 253402300799000LL;

inline quint64 readBigEndian(const uchar *p, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

inline QString invalidText(const QString &reason)
{
    return QStringLiteral("The data is not a valid property list (%1).").arg(reason);
}

inline QString depthText()
{
    return QStringLiteral("The property list is nested deeper than %1 levels.").arg(PropertyList::MaximumDepth);
}

// The date for seconds since 2001-01-01; null when out of range (QDateTime spans far
// more, but a sane document stays within a few millennia).
inline PropertyList dateFromSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13)
        return {};
    const qint64 msecs = qint64(std::llround(seconds * 1000.0)) + ReferenceDateOffsetMSecs;
    return PropertyList::date(QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc()));
}

} // namespace PropertyListFormat
