#pragma once

#include <QtGlobal>

#include <sys/types.h>

#include <optional>

// Which process runs which executable: the process identifier, the device and inode of the
// executable it runs (/proc/<pid>/exe) and its start time (/proc/<pid>/stat). Two reads
// that agree name the same process running the same image: a reused identifier comes with
// another start time, an exec of another program with another executable.
struct IpcProcessIdentity
{
    pid_t pid = 0;
    quint64 device = 0;
    quint64 inode = 0;
    // Clock ticks since boot.
    quint64 startTime = 0;

    // None when there is no such process, it is a zombie, or its executable cannot be
    // looked at. The start time is read before and after the executable, so the two
    // belong to one process.
    static std::optional<IpcProcessIdentity> read(pid_t pid);
    // Now, in the unit of startTime.
    static quint64 ticksSinceBoot();

    bool operator==(const IpcProcessIdentity &) const = default;
};
