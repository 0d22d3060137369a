/*
 * Tests delayed work and work handed between threads. The first three tests drive a scheduler
 * whose clock moves only when told to, directly or beneath a DelayedPerformer, so due times are
 * exact and no real time passes. The timer test and the hand-over to the main thread depend on the
 * event loop and wait for a condition. The concurrent loop needs no waiting, because it must be
 * finished when it returns.
 */
#include "platform/runtime/DelayedPerformer.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/TimerScheduler.h"

#include "platform/runtime/Clock.h"
#include "support/WaitUntil.h"
#include "support/runtime/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(ManualScheduler, RunsDueTasksInOrderAtTheirDueTime)
{
    ManualScheduler scheduler;
    const QDateTime start = scheduler.clock().now();
    QStringList ran;
    QList<qint64> at;
    // Builds a task that notes its name and the clock's time since the start. The name is captured
    // by copy because the argument is gone by the time the task runs.
    const auto task = [&](const QString &name) {
        return [&, name]() {
            ran << name;
            at << start.msecsTo(scheduler.clock().now());
        };
    };
    // A and B share a due time, so the order of scheduling has to decide between them.
    scheduler.schedule(100ms, task(QStringLiteral("A")));
    scheduler.schedule(100ms, task(QStringLiteral("B")));
    scheduler.schedule(50ms, task(QStringLiteral("C")));
    const Scheduler::TaskId cancelled = scheduler.schedule(60ms, task(QStringLiteral("X")));
    scheduler.schedule(30ms, [&]() {
        // Falls due within the same advance, after C.
        scheduler.schedule(40ms, task(QStringLiteral("D")));
    });
    scheduler.schedule(500ms, task(QStringLiteral("late")));
    EXPECT_TRUE(scheduler.cancel(cancelled));
    // A second cancel reports false, since the task is no longer pending.
    EXPECT_FALSE(scheduler.cancel(cancelled));

    EXPECT_EQ(scheduler.runDue(), 0);
    EXPECT_EQ(scheduler.nextDueIn(), 30ms);
    // The five are the unnamed task at 30 ms, C at 50, D at 30 + 40 = 70, and A and B at 100. The
    // unnamed one is counted but adds nothing to ran.
    EXPECT_EQ(scheduler.advance(200ms), 5);
    EXPECT_EQ(ran, (QStringList { "C", "D", "A", "B" }));
    // While a task runs, the clock shows that task's own due time, not the end of the advance; D's
    // delay is counted from there.
    EXPECT_EQ(at, (QList<qint64> { 50, 70, 100, 100 }));
    EXPECT_EQ(start.msecsTo(scheduler.clock().now()), 200);
    EXPECT_EQ(scheduler.pendingCount(), 1);
    // The late task was due at 500 ms, and 200 of them have passed.
    EXPECT_EQ(scheduler.nextDueIn(), 300ms);
}

TEST(DelayedPerformer, CancelsPerTargetAndKeyAndForgetsDestroyedTargets)
{
    ManualScheduler scheduler;
    DelayedPerformer performer(&scheduler);
    QObject a;
    auto b = std::make_unique<QObject>();
    QStringList ran;
    const auto note = [&ran](const char *what) { return [&ran, what]() { ran << QString::fromLatin1(what); }; };

    performer.perform(&a, QStringLiteral("load"), 500ms, note("a.load 1"));
    // Asking again under the same key does not replace the earlier request; both stay pending
    // until they run or are cancelled.
    performer.perform(&a, QStringLiteral("load"), 600ms, note("a.load 2"));
    performer.perform(&a, QStringLiteral("retry"), 2000ms, note("a.retry"));
    performer.perform(b.get(), QStringLiteral("load"), 500ms, note("b.load"));
    EXPECT_EQ(performer.pendingCount(&a), 3);
    EXPECT_EQ(performer.pendingCount(&a, QStringLiteral("load")), 2);

    // Cancelling one key of one target leaves its other keys and other targets alone.
    performer.cancelPreviousPerformRequests(&a, QStringLiteral("load"));
    performer.perform(&a, QStringLiteral("load"), 700ms, note("a.load 3"));
    // Destroying the target drops its request, so b.load never runs although its time comes within
    // the next second.
    b.reset();
    EXPECT_EQ(performer.pendingCount(&a), 2);

    // Of the two requests left for a, only the one at 700 ms falls due; the retry waits for 2000
    // ms.
    scheduler.advance(1s);
    EXPECT_EQ(ran, QStringList { "a.load 3" });
    EXPECT_EQ(performer.pendingCount(&a), 1);

    performer.cancelPreviousPerformRequests(&a);
    scheduler.advance(5s);
    EXPECT_EQ(ran, QStringList { "a.load 3" });
    EXPECT_EQ(performer.pendingCount(&a), 0);
    // Nothing stays behind in the scheduler either, so cancelled requests do not linger there as
    // empty tasks.
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

TEST(DelayedPerformer, AnActionMayAskAgainForItself)
{
    ManualScheduler scheduler;
    DelayedPerformer performer(&scheduler);
    QObject target;
    int attempts = 0;
    // A named std::function captured by reference, so that the action can pass itself on. Each run
    // asks for the next until the eleventh, at 22 s, asks no more; the single advance of 60 s
    // covers the whole chain.
    std::function<void()> retry = [&]() {
        if (++attempts < 11)
            performer.perform(&target, QStringLiteral("retry"), 2s, retry);
    };
    performer.perform(&target, QStringLiteral("retry"), 2s, retry);
    scheduler.advance(60s);
    EXPECT_EQ(attempts, 11);
    EXPECT_EQ(performer.pendingCount(&target), 0);
}

TEST(TimerScheduler, FiresOnTheEventLoopAndHonoursCancelAndContext)
{
    TimerScheduler scheduler(Clock::system());
    QStringList ran;
    scheduler.schedule(20ms, [&]() { ran << QStringLiteral("later"); });
    scheduler.schedule(0ms, [&]() { ran << QStringLiteral("soon"); });
    // Cancelled, or robbed of its context, before the event loop gets a chance to run it.
    const auto cancelled = scheduler.schedule(0ms, [&]() { ran << QStringLiteral("cancelled"); });
    auto context = std::make_unique<QObject>();
    scheduler.schedule(
        0ms, [&]() { ran << QStringLiteral("orphan"); }, context.get());
    EXPECT_TRUE(ran.isEmpty()) << "never inside schedule()";
    EXPECT_TRUE(scheduler.cancel(cancelled));
    context.reset();

    // The two dropped tasks were due at once, ahead of the 20 ms one. Had either run, it would
    // have taken the place of "later" in the list.
    ASSERT_TRUE(waitUntil([&]() { return ran.size() == 2; }));
    EXPECT_EQ(ran, (QStringList { "soon", "later" }));
}

TEST(Dispatch, BackgroundWorkHandsItsResultToTheMainThread)
{
    QThread *const mainThread = QThread::currentThread();
    // Atomic because the worker thread writes it. The two plain variables below are written in the
    // block handed to the main thread, where they are also read.
    std::atomic<QThread *> workerThread { nullptr };
    QThread *deliveredOn = nullptr;
    bool delivered = false;
    dispatchBackground([&]() {
        workerThread = QThread::currentThread();
        dispatchMain([&]() {
            deliveredOn = QThread::currentThread();
            delivered = true;
        });
    });
    ASSERT_TRUE(waitUntil([&]() { return delivered; }));
    EXPECT_NE(workerThread.load(), mainThread);
    EXPECT_EQ(deliveredOn, mainThread);

    bool ranInline = false;
    bool ran = false;
    dispatchMain([&]() { ran = true; });
    // Copied right after the call: even from the main thread, dispatchMain() queues the work and
    // does not run it on the spot.
    ranInline = ran;
    EXPECT_FALSE(ranInline);
    ASSERT_TRUE(waitUntil([&]() { return ran; }));
}

// Every index is called once, and all calls have returned when the loop returns; a loop
// too short to share runs on the calling thread alone.
TEST(Dispatch, ConcurrentLoopCallsEachIndexOnceBeforeItReturns)
{
    // 31 is one short of the 32 passed to the loop. For 5000, false only permits other threads to
    // take part; the test does not demand that they do.
    const struct
    {
        std::size_t count;
        bool callerOnly;
    } cases[] = { { 0, true }, { 31, true }, { 5000, false } };
    for (const auto &c : cases) {
        // Calls may run on several threads at once, so each index has an atomic counter of its own
        // and a doubled call shows as 2.
        std::vector<std::atomic<int>> calls(c.count);
        std::atomic<int> returned { 0 };
        std::atomic<bool> otherThread { false };
        QThread *const caller = QThread::currentThread();
        runConcurrently(c.count, 32, 4, [&](std::size_t i) {
            if (QThread::currentThread() != caller)
                otherThread = true;
            ++calls[i];
            ++returned;
        });
        // Read without any waiting, so a call still running after the return would make the count
        // fall short.
        EXPECT_EQ(returned.load(), int(c.count)) << c.count;
        for (std::size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(calls[i].load(), 1) << c.count << " at " << i;
        if (c.callerOnly) {
            EXPECT_FALSE(otherThread.load()) << c.count;
        }
    }
}

} // namespace
