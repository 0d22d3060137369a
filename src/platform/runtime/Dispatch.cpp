#include "platform/runtime/Dispatch.h"

#include "platform/log/SystemLog.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

void dispatchMain(std::function<void()> task)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no receiver to queue the task on.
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
    // A helper that has not begun when the calling thread runs out of work is not waited
    // for (on a busy machine it may wait long for a processor): it finds the loop closed
    // and returns without calling each. What the helpers share outlives the call.
    struct Loop
    {
        const std::function<void(std::size_t)> *each = nullptr;
        std::size_t count = 0;
        std::atomic<std::size_t> next { 0 };
        std::mutex lock;
        std::condition_variable idle;
        int working = 0;
        bool closed = false;

        void work()
        {
            for (std::size_t i; (i = next.fetch_add(1)) < count;)
                (*each)(i);
        }
    };
    const auto loop = std::make_shared<Loop>();
    loop->each = &each;
    loop->count = count;
    QThreadPool *pool = QThreadPool::globalInstance();
    const int helpers = count < sharedFrom ? 0 : std::min(pool->maxThreadCount(), maximumThreads) - 1;
    for (int i = 0; i < helpers; ++i) {
        if (!pool->tryStart([loop] {
                {
                    const std::lock_guard guard(loop->lock);
                    if (loop->closed)
                        return;
                    ++loop->working;
                }
                loop->work();
                const std::lock_guard guard(loop->lock);
                if (--loop->working == 0)
                    loop->idle.notify_all();
            }))
            break;
    }
    loop->work();
    std::unique_lock guard(loop->lock);
    loop->closed = true;
    loop->idle.wait(guard, [&loop] { return loop->working == 0; });
}
