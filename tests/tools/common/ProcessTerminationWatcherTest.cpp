/*
 * Runs the watcher against real processes: /bin/sleep children that end soon, late or before the
 * watcher exists, process 1, and numbers that cannot name a single process. The tests that wait
 * also capture stderr around the wait, because the exact text printed, or its absence, belongs to
 * the checked behaviour. Elapsed time comes from the steady clock, with generous upper bounds so
 * that a loaded machine does not fail a run. The signal test adds a second thread that interrupts
 * the wait and shares atomics with the waiting one. The last test converts seconds to a timespec
 * without any process.
 */
#include "tools/common/VLProcessTerminationWatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A real child process running /bin/sleep; killed and reaped at the end of the test.
class SleepingChild
{
public:
    explicit SleepingChild(const char *seconds)
    {
        // posix_spawn() takes non-const strings for historical C reasons but does not write to
        // them, hence the casts. The null entry ends the list.
        char *argv[] = { const_cast<char *>("sleep"), const_cast<char *>(seconds), nullptr };
        // The error comes back as the return value, and the pid is unspecified then, so it is set
        // to -1 for the tests' ASSERT_GT and for the destructor.
        if (::posix_spawn(&m_pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
    }
    ~SleepingChild()
    {
        // kill() with -1 would signal every process the user may signal, so a failed spawn or an
        // already reaped child must be skipped.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }
    // Blocks until the child has exited. Forgetting the pid keeps the destructor from killing an
    // unrelated process that was given the same number.
    void reap()
    {
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

TEST(ProcessTerminationWatcher, WaitsForAChildThatExitsSoon)
{
    for (bool limited : { true, false }) {
        SCOPED_TRACE(limited ? "with a limit" : "without a limit");
        SleepingChild child("0.2");
        ASSERT_GT(child.pid(), 0);
        VLProcessTerminationWatcher watcher(child.pid());
        EXPECT_FALSE(watcher.hasTerminated());
        const auto start = Clock::now();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(limited ? watcher.waitForTerminationWithTimeout(10.0) : watcher.waitForTerminationIndefinitely());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The child's 200 ms began before the clock was read, so the wait itself may be somewhat
        // shorter than 200.
        EXPECT_GE(millisecondsSince(start), 150);
        EXPECT_LT(millisecondsSince(start), 5000);
        // The child is a zombie until reaped, and the exit has been seen all the same.
        EXPECT_TRUE(watcher.hasTerminated());
        // From here on the number names no process at all, and the answer must stay the same as it
        // was for the zombie.
        child.reap();
        EXPECT_TRUE(watcher.hasTerminated());
        EXPECT_TRUE(watcher.waitForTerminationWithTimeout(0.0));
    }
}

TEST(ProcessTerminationWatcher, TimesOutOnAChildThatOutlivesTheLimit)
{
    SleepingChild child("30");
    ASSERT_GT(child.pid(), 0);
    VLProcessTerminationWatcher watcher(child.pid());
    const auto start = Clock::now();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(watcher.waitForTerminationWithTimeout(0.25));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "VLProcessTerminationWatcher: Timeout waiting for process termination\n");
    // The clock was read before the wait began, so the full 250 ms must have passed. An early
    // return would show up here.
    EXPECT_GE(millisecondsSince(start), 250);
    EXPECT_FALSE(watcher.hasTerminated());
}

TEST(ProcessTerminationWatcher, ProcessThatIsGoneAnswersAtOnce)
{
    SleepingChild child("0");
    ASSERT_GT(child.pid(), 0);
    // The number is copied first because reap() resets the child's own copy to -1.
    const pid_t pid = child.pid();
    child.reap();
    VLProcessTerminationWatcher watcher(pid);
    EXPECT_TRUE(watcher.hasTerminated());
    const auto start = Clock::now();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(watcher.waitForTerminationWithTimeout(30.0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Waiting out the limit would take 30 s; no load makes an answer at once take 10.
    EXPECT_LT(millisecondsSince(start), 10000);
}

// Process 1 always exists; to an unprivileged caller the null signal is refused with
// EPERM, which must not count as an exit.
TEST(ProcessTerminationWatcher, ProcessOfAnotherUserStillRuns)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser may signal process 1, so the refusal is never seen";
    VLProcessTerminationWatcher watcher(1);
    EXPECT_FALSE(watcher.hasTerminated());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(watcher.waitForTerminationWithTimeout(0.05));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "VLProcessTerminationWatcher: Timeout waiting for process termination\n");
}

TEST(ProcessTerminationWatcher, IdentifiersThatNameProcessGroupsAreRefused)
{
    // kill() takes 0 as the caller's own group, -1 as everything it may signal and -12345 as group
    // 12345, so none of these can stand for one process to watch.
    for (pid_t pid : { 0, -1, -12345 }) {
        VLProcessTerminationWatcher watcher(pid);
        EXPECT_FALSE(watcher.hasTerminated()) << pid;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(watcher.waitForTerminationWithTimeout(1.0)) << pid;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "VLProcessTerminationWatcher: Invalid process identifier: " + std::to_string(pid) + "\n");
    }
}

// Written from a signal handler and read by another thread, hence the atomic.
std::atomic<int> signalsHandled { 0 };
void countSignal(int)
{
    signalsHandled.fetch_add(1);
}

// Whether a thread of this process is blocked in ppoll() right now.
bool isBlockedInPoll(pid_t thread)
{
    char path[64];
    // For a blocked thread the kernel puts the system call number first in this file; for a
    // running one it writes the word "running", which %ld does not match, so the answer is false.
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", int(thread));
    FILE *file = std::fopen(path, "r");
    if (!file)
        return false;
    long number = -1;
    const bool read = std::fscanf(file, "%ld", &number) == 1;
    std::fclose(file);
    return read && number == SYS_ppoll;
}

// Five signals reach the waiting thread, each sent only once it is blocked in the wait
// again and at least 100 ms after the one before. They never end the wait, and each one
// restarts it with the whole limit: a child that outlives everything times out only a
// full limit after the last signal.
TEST(ProcessTerminationWatcher, SignalDoesNotEndTheWait)
{
    // Zeroed flags leave out SA_RESTART, though ppoll() returns EINTR after a handler in either
    // case.
    struct sigaction action = {};
    action.sa_handler = countSignal;
    struct sigaction previous = {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    const struct
    {
        const char *name;
        const char *childSeconds;
        double limit;
        bool answer;
        std::string stderrText;
    } rows[] = {
        { "child exits after the signals", "2", 30.0, true, "" },
        { "child outlives the signals", "30", 0.3, false,
            "VLProcessTerminationWatcher: Timeout waiting for process termination\n" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SleepingChild child(row.childSeconds);
        ASSERT_GT(child.pid(), 0);
        VLProcessTerminationWatcher watcher(child.pid());
        // Two names for the same thread: pthread_kill() needs the pthread_t, the /proc path needs
        // the kernel's thread id. Both must be taken here, outside the lambda.
        const pthread_t waiter = ::pthread_self();
        const pid_t waiterThread = ::gettid();
        std::atomic<bool> waitEnded { false };
        std::atomic<int> sentWhileWaiting { 0 };
        std::atomic<long long> lastSignalAt { 0 };
        // Without the reset the second row would start at 5 and the interrupter would take each
        // signal as handled at once.
        signalsHandled = 0;
        const auto start = Clock::now();
        std::thread interrupter([&] {
            auto earliest = Clock::now();
            for (int i = 0; i < 5 && !waitEnded; ++i) {
                // Checking waitEnded here too lets the thread leave when the wait returns early;
                // otherwise it would look for a blocked ppoll() forever and join() would hang.
                while (!waitEnded && (Clock::now() < earliest || !isBlockedInPoll(waiterThread)))
                    std::this_thread::sleep_for(milliseconds(1));
                if (waitEnded)
                    return;
                // Noted before the signal is sent, so the gap measured from it cannot come out
                // shorter than the real one.
                lastSignalAt = millisecondsSince(start);
                ::pthread_kill(waiter, SIGUSR1);
                // For i = 0 this waits for a count of 1. Sending the next signal while one is
                // still pending would merge the two, since ordinary signals do not queue.
                while (signalsHandled.load() <= i)
                    std::this_thread::sleep_for(milliseconds(1));
                ++sentWhileWaiting;
                earliest = Clock::now() + milliseconds(100);
            }
        });
        testing::internal::CaptureStderr();
        const bool answer = watcher.waitForTerminationWithTimeout(row.limit);
        const long long endedAt = millisecondsSince(start);
        // Must be set before join(), as the interrupter's loops end on it.
        waitEnded = true;
        interrupter.join();
        EXPECT_EQ(answer, row.answer);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.stderrText);
        // Five signals at least 100 ms apart put the last one at 400 ms or later. In the second
        // row a limit of 300 ms that did not restart would run out before that, and the count
        // would stay below 5.
        EXPECT_EQ(sentWhileWaiting.load(), 5) << "the wait ended at " << endedAt << " ms";
        if (!row.answer) {
            EXPECT_GE(endedAt - lastSignalAt.load(), 300) << "the limit did not start again after the last signal";
        }
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(ProcessTerminationWatcher, LimitConversion)
{
    const struct
    {
        double seconds;
        time_t wholeSeconds;
        long nanoseconds;
    } rows[] = { { 30.0, 30, 0 }, { 0.25, 0, 250000000 }, { 1.5, 1, 500000000 }, { 0.0, 0, 0 } };
    // The inputs are exact in binary, so the results can be compared for equality: 0.25 gives 0 s
    // and 250000000 ns, 1.5 gives 1 s and 500000000 ns.
    for (const auto &row : rows) {
        const struct timespec timeout = VLProcessTerminationWatcher::timeoutSpecFromSeconds(row.seconds);
        EXPECT_EQ(timeout.tv_sec, row.wholeSeconds) << row.seconds;
        EXPECT_EQ(timeout.tv_nsec, row.nanoseconds) << row.seconds;
    }
}

} // namespace
