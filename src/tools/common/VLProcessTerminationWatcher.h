#pragma once

#include "platform/runtime/UniqueFd.h"

#include <sys/types.h>
#include <time.h>

// Blocks until a process has exited, optionally with a time limit. The exit is seen
// through a process descriptor (pidfd) that becomes readable when the process ends: no
// polling loop and no signal handler. One thread at a time; no descriptor is held
// between waits. Failures answer false with one line on standard error.
class VLProcessTerminationWatcher
{
public:
    explicit VLProcessTerminationWatcher(pid_t processID);
    ~VLProcessTerminationWatcher();
    VLProcessTerminationWatcher(const VLProcessTerminationWatcher &) = delete;
    VLProcessTerminationWatcher &operator=(const VLProcessTerminationWatcher &) = delete;

    // True once the exit was seen, or when no process with the identifier exists.
    // A process that exists but may not be signalled (another user's) still runs.
    bool hasTerminated() const;

    bool waitForTerminationWithTimeout(double seconds);
    bool waitForTerminationIndefinitely();
    // nullptr waits without a limit.
    bool waitForTerminationWithTimeoutSpec(const struct timespec *timeout);

    // Whole seconds truncated toward zero; the fraction as nanoseconds, truncated.
    static struct timespec timeoutSpecFromSeconds(double seconds);

private:
    void closeDescriptor();

    const pid_t m_processID;
    UniqueFd m_pidFD;
    bool m_terminated = false;
};
