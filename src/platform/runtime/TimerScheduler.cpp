#include "platform/runtime/TimerScheduler.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/SharedService.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

TimerScheduler::TimerScheduler(const Clock &clock, QThread *thread)
    : m_clock(clock)
{
    if (thread)
        m_owner.moveToThread(thread);
}

TimerScheduler::~TimerScheduler() = default;

Scheduler::TaskId TimerScheduler::schedule(std::chrono::milliseconds delay, Task task, QObject *context)
{
    const TaskId id = m_nextId++;
    auto *timer = new QTimer(&m_owner);
    timer->setSingleShot(true);
    // Short delays (0.1 s, 0.5 s) are user-visible; keep them precise.
    timer->setTimerType(Qt::PreciseTimer);
    m_timers.insert(id, timer);

    const bool hasContext = context != nullptr;
    QPointer<QObject> guard(context);
    QObject::connect(timer, &QTimer::timeout, &m_owner, [this, id, hasContext, guard, task = std::move(task)]() {
        cancel(id);
        if (hasContext && !guard)
            return;
        task();
    });
    if (context)
        QObject::connect(context, &QObject::destroyed, timer, [this, id]() { cancel(id); });
    timer->start(std::max(delay, std::chrono::milliseconds(0)));
    return id;
}

bool TimerScheduler::cancel(TaskId id)
{
    QTimer *timer = m_timers.take(id);
    if (!timer)
        return false;
    timer->stop();
    // The timer may be the sender of the signal being handled right now.
    timer->deleteLater();
    return true;
}

Scheduler &Scheduler::main()
{
    return SharedService<Scheduler>::get();
}

std::shared_ptr<Scheduler> Scheduler::makeDefaultService()
{
    // Never destroyed: tasks may still be pending when static destructors run, after the
    // event loop that would stop their timers is gone.
    auto *scheduler = new TimerScheduler(
        Clock::system(), QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr);
    return std::shared_ptr<Scheduler>(scheduler, [](Scheduler *) {});
}
