/*
 * Exercises running a child process with real programs: its output is collected up to a limit, its
 * input is fed in, and its end is reported. The tests call run() and read the Result, where
 * started, normalExit and exitStatus tell apart a program that could not be started, one that was
 * stopped and one that exited by itself.
 */
#include "tools/installer/VLChildProcess.h"

#include "platform/runtime/ProcessSignals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString shell = QStringLiteral("/bin/sh");

TEST(ChildProcessTest, LargeOutputIsDrainedAndCapped)
{
    // Far more than a pipe holds: a child that is not drained would block forever.
    const VLChildProcess::Result result = VLChildProcess::run(
        shell, { QStringLiteral("-c"), QStringLiteral("head -c 8000000 /dev/zero; echo done >&2; exit 3") });
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.normalExit);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.output.size(), VLChildProcess::OutputLimit);
    EXPECT_TRUE(result.outputTruncated);

    // A caller's own limit, and output that fits it exactly.
    const VLChildProcess::Result cut
        = VLChildProcess::run(shell, { QStringLiteral("-c"), QStringLiteral("printf hello") }, {}, {}, 100, 4);
    EXPECT_EQ(cut.output, QByteArray("hell"));
    EXPECT_TRUE(cut.outputTruncated);
    const VLChildProcess::Result whole
        = VLChildProcess::run(shell, { QStringLiteral("-c"), QStringLiteral("printf hello") }, {}, {}, 100, 5);
    EXPECT_EQ(whole.output, QByteArray("hello"));
    EXPECT_FALSE(whole.outputTruncated);
}

TEST(ChildProcessTest, InputToAChildThatAlreadyExitedIsHarmless)
{
    // The child is gone before the input is written; the write must not end this process.
    const VLChildProcess::Result result
        = VLChildProcess::run(QStringLiteral("/bin/true"), {}, QByteArray(4 * 1024 * 1024, 'y'));
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, 0);
}

TEST(ChildProcessTest, TheChildGetsTheSignalsWeIgnoreAtTheirDefault)
{
    // Ignored signals are inherited through exec, so run() has to reset them for the child. The
    // exec in the command makes sed report on the process that was started, not on a child of the
    // shell. Signal n is bit n - 1 of the mask: SIGPIPE, 13, is 0x1000.
    ignoreFileSizeLimitSignal();
    const VLChildProcess::Result result = VLChildProcess::run(
        shell, { QStringLiteral("-c"), QStringLiteral("exec sed -n 's/^SigIgn:\\s*//p' /proc/self/status") });
    // Restored before the checks, so a failed assertion does not leave the signal ignored for
    // later tests.
    restoreFileSizeLimitSignal();
    bool parsed = false;
    const qulonglong ignored = result.output.trimmed().toULongLong(&parsed, 16);
    ASSERT_TRUE(parsed) << result.output.toStdString();
    EXPECT_EQ((ignored >> (SIGPIPE - 1)) & 1, 0u);
    EXPECT_EQ((ignored >> (SIGXFSZ - 1)) & 1, 0u);
}

TEST(ChildProcessTest, StandardInputReachesTheChildWithItsNulByte)
{
    // The explicit length 5 keeps the leading NUL; without it the array would end before its first
    // byte.
    const VLChildProcess::Result result
        = VLChildProcess::run(shell, { QStringLiteral("-c"), QStringLiteral("od -An -c") }, QByteArray("\0yes\n", 5));
    EXPECT_EQ(QString::fromLatin1(result.output).simplified(), QStringLiteral("\\0 y e s \\n"));
}

TEST(ChildProcessTest, WatchStopsARunawayChildAndMissingProgramsAreReported)
{
    // The first check gives 1 < 2 and lets the child go on, the second 2 < 2 and stops it, long
    // before its 30 seconds are over.
    int checks = 0;
    const VLChildProcess::Result stopped = VLChildProcess::run(
        shell, { QStringLiteral("-c"), QStringLiteral("exec sleep 30") }, {}, [&] { return ++checks < 2; }, 10);
    EXPECT_TRUE(stopped.started);
    EXPECT_FALSE(stopped.normalExit);
    EXPECT_EQ(stopped.exitStatus, -1);

    const VLChildProcess::Result missing = VLChildProcess::run(QStringLiteral("/nonexistent/kl-tool"), {});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.startError.isEmpty());
}

} // namespace
