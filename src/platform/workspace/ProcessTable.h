#pragma once

#include "platform/runtime/UniqueFd.h"

#include <QList>
#include <QString>

#include <memory>

// The processes of the machine as the workspace sees them: each process identifier with
// the executable it runs and when it started. The system table reads /proc; tests hand a
// workspace a table of their own, so what it reports does not depend on whatever else
// runs on the machine.
class ProcessTable
{
public:
    struct Entry
    {
        qint64 processIdentifier = 0;
        QString executablePath;
        // In the system's clock ticks since boot; with the identifier it names one process
        // (an identifier is reused, the pair is not). 0 when unknown.
        quint64 startTime = 0;
    };

    virtual ~ProcessTable() = default;
    // Every process whose executable can be read, in process-identifier order.
    virtual QList<Entry> processes() const = 0;
    // A descriptor that becomes readable when that process has ended (a pidfd for the
    // system table), or an invalid one when the table cannot watch it.
    virtual UniqueFd terminationDescriptor(const Entry &process) const;
    // True when no process can have started since the last processes() and none awaits a
    // second look, so that a caller who learns of ends through the descriptors above may
    // keep the list it has. Ends are not covered. False when the table cannot tell.
    virtual bool unchangedSinceLastRead() const;

    // The machine's table. Reading it again costs one listing of /proc and, for processes
    // not seen before, their start time and executable.
    static std::shared_ptr<const ProcessTable> system();
    // The same over another folder laid out like /proc (<pid>/stat, <pid>/exe), for
    // benchmarks.
    static std::shared_ptr<const ProcessTable> forProcFolder(const QString &folder);
};
