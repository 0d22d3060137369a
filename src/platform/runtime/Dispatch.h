#pragma once

#include <functional>

// Queues task on the main thread's event loop. Always asynchronous, also when called
// from the main thread, so a caller never re-enters itself.
void dispatchMain(std::function<void()> task);

// Runs task on the global thread pool (QThreadPool::globalInstance()).
void dispatchBackground(std::function<void()> task);
