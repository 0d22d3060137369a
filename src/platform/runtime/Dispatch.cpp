#include "platform/runtime/Dispatch.h"

#include "platform/log/SystemLog.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

void dispatchMain(std::function<void()> task)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        SystemLog::write(QStringLiteral("dispatchMain: no application object, task dropped"));
        return;
    }
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

void dispatchBackground(std::function<void()> task)
{
    QThreadPool::globalInstance()->start(std::move(task));
}

void runConcurrently(std::size_t count, std::size_t sharedFrom, int maximumThreads,
    const std::function<void(std::size_t)> &each)
{
    std::atomic<std::size_t> next { 0 };
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;)
            each(i);
    };
    QThreadPool *pool = QThreadPool::globalInstance();
    const int helpers = count < sharedFrom ? 0 : std::min(pool->maxThreadCount(), maximumThreads) - 1;
    QSemaphore finished;
    int started = 0;
    for (int i = 0; i < helpers; ++i) {
        if (!pool->tryStart([&] {
                work();
                finished.release();
            }))
            break;
        ++started;
    }
    work();
    finished.acquire(started);
}
