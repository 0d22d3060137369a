/*
 * Waits for the end of a process that need not be a child, by polling a pidfd for readability. The
 * timed and unlimited entry points all funnel into waitForTerminationWithTimeoutSpec, which tests
 * for the process, opens the descriptor, tests again and then blocks in ppoll. Once an exit has
 * been seen, m_terminated keeps that answer, so a later process that is given the same number
 * cannot turn it back.
 */
#include "tools/common/VLProcessTerminationWatcher.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Answers -1 with the reason in errno on failure, like any system call made through syscall().
int openProcessDescriptor(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void report(const char *what, int code)
{
    std::fprintf(stderr, "VLProcessTerminationWatcher: %s: %d (%s)\n", what, code, std::strerror(code));
}

} // namespace

VLProcessTerminationWatcher::VLProcessTerminationWatcher(pid_t processID)
    : m_processID(processID)
{ }

VLProcessTerminationWatcher::~VLProcessTerminationWatcher()
{
    closeDescriptor();
}

void VLProcessTerminationWatcher::closeDescriptor()
{
    m_pidFD.reset();
}

// Signal 0 delivers nothing and only tests that the number is in use. A child that has exited but
// has not been reaped still counts as existing here, while its pidfd is already readable.
bool VLProcessTerminationWatcher::hasTerminated() const
{
    if (m_terminated)
        return true;
    // 0 and negative identifiers would address process groups.
    if (m_processID <= 0)
        return false;
    // EPERM means the process lives under another user.
    return ::kill(m_processID, 0) != 0 && errno == ESRCH;
}

struct timespec VLProcessTerminationWatcher::timeoutSpecFromSeconds(double seconds)
{
    struct timespec result = {};
    if (std::isnan(seconds))
        return result;
    const double whole = std::trunc(seconds);
    // Beyond what time_t holds the limit is, in effect, none.
    if (std::fabs(whole) >= 9.2e18) {
        result.tv_sec = whole > 0 ? std::numeric_limits<time_t>::max() : std::numeric_limits<time_t>::min();
        return result;
    }
    result.tv_sec = static_cast<time_t>(whole);
    // For 2.75 seconds, whole is 2 and the remaining 0.75 becomes 750000000 nanoseconds.
    result.tv_nsec = static_cast<long>((seconds - whole) * 1000000000.0);
    return result;
}

bool VLProcessTerminationWatcher::waitForTerminationWithTimeout(double seconds)
{
    const struct timespec limit = timeoutSpecFromSeconds(seconds);
    return waitForTerminationWithTimeoutSpec(&limit);
}

bool VLProcessTerminationWatcher::waitForTerminationIndefinitely()
{
    return waitForTerminationWithTimeoutSpec(nullptr);
}

bool VLProcessTerminationWatcher::waitForTerminationWithTimeoutSpec(const struct timespec *timeout)
{
    if (m_processID <= 0) {
        std::fprintf(stderr, "VLProcessTerminationWatcher: Invalid process identifier: %d\n", int(m_processID));
        return false;
    }
    if (hasTerminated()) {
        m_terminated = true;
        return true;
    }

    m_pidFD.reset(openProcessDescriptor(m_processID));
    if (!m_pidFD.valid()) {
        const int code = errno;
        // Gone between the liveness test and here: the second test below catches it.
        if (code != ESRCH) {
            report("Failed to create kqueue", code);
            return false;
        }
        if (hasTerminated()) {
            m_terminated = true;
            return true;
        }
        report("Failed to register kevent", code);
        return false;
    }
    if (hasTerminated()) {
        closeDescriptor();
        m_terminated = true;
        return true;
    }

    struct pollfd watch = { m_pidFD.get(), POLLIN, 0 };
    for (;;) {
        // A signal restarts the wait with the whole limit.
        struct timespec limit = {};
        if (timeout)
            limit = *timeout;
        const int result = ::ppoll(&watch, 1, timeout ? &limit : nullptr, nullptr);
        // Saved at once, because closing the descriptor below may overwrite errno.
        const int code = errno;
        if (result < 0 && code == EINTR)
            continue;
        closeDescriptor();
        if (result < 0) {
            report("kevent wait failed", code);
            return false;
        }
        if (result == 0) {
            std::fprintf(stderr, "VLProcessTerminationWatcher: Timeout waiting for process termination\n");
            return false;
        }
        m_terminated = true;
        return true;
    }
}
