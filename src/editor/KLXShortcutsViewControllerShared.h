#pragma once

#include "editor/KLXShortcutsViewController.h"

#include <atomic>

// What a validation pass on the pool may look at: its generation, written on the main
// thread. The controller pointer itself is only read on the main thread, in the task
// that the pass queues there; it is null once the controller is gone.
struct KLXShortcutsViewController::Shared
{
    std::atomic<quint64> validationRequest { 0 };
    std::atomic<bool> alive { true };
    KLXShortcutsViewController *controller = nullptr; // main thread only
};
