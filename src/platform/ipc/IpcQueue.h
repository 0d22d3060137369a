#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// A serial queue: tasks run one after another, in the order given, each on some thread
// of a pool kept for service connections. A queue holds a thread only while it has work,
// so many idle queues cost nothing, and a long task holds up its own queue alone.
class IpcQueue : public std::enable_shared_from_this<IpcQueue>
{
public:
    static std::shared_ptr<IpcQueue> create();

    void async(std::function<void()> task);

    // Threads the pool may run at once; queues beyond that wait for a free thread.
    static constexpr int MaximumThreads = 64;

private:
    IpcQueue() = default;
    void drain();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    bool m_draining = false;
};
