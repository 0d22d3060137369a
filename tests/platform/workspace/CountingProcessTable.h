#pragma once

#include "TestBundle.h"

#include "platform/workspace/ProcessTable.h"
#include "support/TemporaryHome.h"

#include <atomic>
#include <memory>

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

// One application running from a bundle in home's Applications folder: process 4242 of
// "com.example.Running".
inline std::shared_ptr<CountingProcessTable> tableWithOneRunningApplication(const TemporaryHome &home)
{
    const QString bundle = writeTestBundle(home, QStringLiteral("Applications/Running.app"),
        "<key>CFBundleIdentifier</key><string>com.example.Running</string>");
    return std::make_shared<CountingProcessTable>(
        QList<ProcessTable::Entry> { { 4242, bundle + QStringLiteral("/Contents/MacOS/Running"), 7 } });
}
