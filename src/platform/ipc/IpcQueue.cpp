#include "IpcQueue.h"

#include <QThreadPool>

namespace {
// Never destroyed: a queue may still be draining when the process ends, and a pool
// cannot be torn down from one of its own threads.
QThreadPool &connectionPool()
{
    static QThreadPool *const pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(IpcQueue::MaximumThreads);
        return created;
    }();
    return *pool;
}
} // namespace

std::shared_ptr<IpcQueue> IpcQueue::create()
{
    return std::shared_ptr<IpcQueue>(new IpcQueue);
}

void IpcQueue::async(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        if (m_draining)
            return;
        m_draining = true;
    }
    connectionPool().start([self = shared_from_this()] { self->drain(); });
}

void IpcQueue::drain()
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty()) {
                m_draining = false;
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}
