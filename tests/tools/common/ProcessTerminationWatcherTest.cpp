#include "tools/common/VLProcessTerminationWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <spawn.h>
#include <string>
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
        char *argv[] = { const_cast<char *>("sleep"), const_cast<char *>(seconds), nullptr };
        if (::posix_spawn(&m_pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
    }
    ~SleepingChild()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }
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
        EXPECT_GE(millisecondsSince(start), 150);
        EXPECT_LT(millisecondsSince(start), 5000);
        // The child is a zombie until reaped, and the exit has been seen all the same.
        EXPECT_TRUE(watcher.hasTerminated());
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
    EXPECT_GE(millisecondsSince(start), 250);
    EXPECT_FALSE(watcher.hasTerminated());
}

TEST(ProcessTerminationWatcher, ProcessThatIsGoneAnswersAtOnce)
{
    SleepingChild child("0");
    ASSERT_GT(child.pid(), 0);
    const pid_t pid = child.pid();
    child.reap();
    VLProcessTerminationWatcher watcher(pid);
    EXPECT_TRUE(watcher.hasTerminated());
    const auto start = Clock::now();
    EXPECT_TRUE(watcher.waitForTerminationWithTimeout(30.0));
    EXPECT_LT(millisecondsSince(start), 1000);
}

// Process 1 always exists; to an unprivileged caller the null signal is refused with
// EPERM, which must not count as an exit.
TEST(ProcessTerminationWatcher, ProcessOfAnotherUserStillRuns)
{
    VLProcessTerminationWatcher watcher(1);
    EXPECT_FALSE(watcher.hasTerminated());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(watcher.waitForTerminationWithTimeout(0.05));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "VLProcessTerminationWatcher: Timeout waiting for process termination\n");
}

TEST(ProcessTerminationWatcher, IdentifiersThatNameProcessGroupsAreRefused)
{
    for (pid_t pid : { 0, -1, -12345 }) {
        VLProcessTerminationWatcher watcher(pid);
        EXPECT_FALSE(watcher.hasTerminated()) << pid;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(watcher.waitForTerminationWithTimeout(1.0)) << pid;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "VLProcessTerminationWatcher: Invalid process identifier: " + std::to_string(pid) + "\n");
    }
}

void ignoreSignal(int) { }

// Signals reach the waiting thread every 100 ms for half a second. They never end the
// wait, and each one restarts it with the whole limit: a child that outlives everything
// times out only a full limit after the last signal.
TEST(ProcessTerminationWatcher, SignalDoesNotEndTheWait)
{
    struct sigaction action = {};
    action.sa_handler = ignoreSignal;
    struct sigaction previous = {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    const struct
    {
        const char *name;
        const char *childSeconds;
        double limit;
        bool answer;
        long long atLeastMilliseconds;
        std::string stderrText;
    } rows[] = {
        { "child exits after the signals", "0.7", 10.0, true, 650, "" },
        { "child outlives the signals", "30", 0.3, false, 750,
            "VLProcessTerminationWatcher: Timeout waiting for process termination\n" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SleepingChild child(row.childSeconds);
        ASSERT_GT(child.pid(), 0);
        VLProcessTerminationWatcher watcher(child.pid());
        const pthread_t waiter = ::pthread_self();
        std::thread interrupter([waiter] {
            for (int i = 0; i < 5; ++i) {
                std::this_thread::sleep_for(milliseconds(100));
                ::pthread_kill(waiter, SIGUSR1);
            }
        });
        const auto start = Clock::now();
        testing::internal::CaptureStderr();
        EXPECT_EQ(watcher.waitForTerminationWithTimeout(row.limit), row.answer);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.stderrText);
        EXPECT_GE(millisecondsSince(start), row.atLeastMilliseconds);
        interrupter.join();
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
    for (const auto &row : rows) {
        const struct timespec timeout = VLProcessTerminationWatcher::timeoutSpecFromSeconds(row.seconds);
        EXPECT_EQ(timeout.tv_sec, row.wholeSeconds) << row.seconds;
        EXPECT_EQ(timeout.tv_nsec, row.nanoseconds) << row.seconds;
    }
}

} // namespace
