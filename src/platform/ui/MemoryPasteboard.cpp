/*
 * Keeps each type's bytes in a map, where a second write of a type replaces the first; clearing
 * raises the change count even when the map is empty.
 */
#include "platform/ui/MemoryPasteboard.h"

qint64 MemoryPasteboard::clearContents()
{
    m_items.clear();
    return ++m_changeCount;
}

bool MemoryPasteboard::setData(const QByteArray &data, const QString &type)
{
    if (type.isEmpty())
        return false;
    m_items.insert(type, data);
    ++m_changeCount;
    return true;
}

std::optional<QByteArray> MemoryPasteboard::dataForType(const QString &type) const
{
    const auto it = m_items.constFind(type);
    if (it == m_items.cend())
        return std::nullopt;
    return *it;
}
