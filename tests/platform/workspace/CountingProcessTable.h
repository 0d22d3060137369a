#pragma once

#include "platform/workspace/ProcessTable.h"

#include <atomic>

// A process table of fixed entries that counts how often it was listed, from any thread.
class CountingProcessTable : public ProcessTable
{
public:
    explicit CountingProcessTable(QList<Entry> entries)
        : m_entries(std::move(entries))
    { }
    QList<Entry> processes() const override
    {
        ++m_listings;
        return m_entries;
    }
    int listings() const { return m_listings; }

private:
    QList<Entry> m_entries;
    mutable std::atomic<int> m_listings = 0;
};
