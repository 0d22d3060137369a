#pragma once

#include <cstddef>
#include <functional>

// Queues task on the main thread's event loop. Always asynchronous, also when called
// from the main thread, so a caller never re-enters itself.
void dispatchMain(std::function<void()> task);

// Runs task on the global thread pool (QThreadPool::globalInstance()).
void dispatchBackground(std::function<void()> task);

// Calls each(i) for every i below count, on the calling thread and, when count reaches
// sharedFrom, on up to maximumThreads - 1 helpers of the global pool (as many as are free);
// returns once every call has returned. each must be safe to call from several threads.
void runConcurrently(std::size_t count, std::size_t sharedFrom, int maximumThreads,
    const std::function<void(std::size_t)> &each);
