#pragma once

#include "platform/ui/MemoryPasteboard.h"

// In-memory pasteboard for tests, with a way to play another program copying something
// and to make writes fail.
class FakePasteboard : public MemoryPasteboard
{
public:
    // Another program took the pasteboard: its contents replace ours.
    void simulateExternalCopy(const QString &type, const QByteArray &data)
    {
        m_items.clear();
        m_items.insert(type, data);
        ++m_changeCount;
    }
    void setFailWrites(bool fail) { m_failWrites = fail; }

    bool setData(const QByteArray &data, const QString &type) override
    {
        return !m_failWrites && MemoryPasteboard::setData(data, type);
    }

private:
    bool m_failWrites = false;
};
