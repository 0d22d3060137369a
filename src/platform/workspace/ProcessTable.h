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
    // Every process that runs an executable inside a bundle (<bundle>/Contents/MacOS/),
    // in process-identifier order. Other processes are of no interest to anyone here.
    virtual QList<Entry> processes() const = 0;
    // A descriptor that becomes readable when that process has ended (a pidfd for the
    // system table), or an invalid one when the table cannot watch it.
    virtual UniqueFd terminationDescriptor(const Entry &process) const;
    // The list processes() gives, except that processes ended since the last read may
    // still be in it: for a caller who learns of ends through the descriptors above. A
    // table that can tell which process identifiers were given since its last read looks
    // at those only instead of listing every process. By default, processes().
    virtual QList<Entry> processesKeepingEnded() const;

    // The machine's table. Reading it again costs one listing of /proc and, for processes
    // not seen before, their start time and executable; reading it without looking for
    // ends costs a look at each identifier given since the last read instead of the
    // listing.
    static std::shared_ptr<const ProcessTable> system();
    // The same over another folder laid out like /proc (loadavg, <pid>/stat, <pid>/exe,
    // <pid>/status), for benchmarks.
    static std::shared_ptr<const ProcessTable> forProcFolder(const QString &folder);
};
