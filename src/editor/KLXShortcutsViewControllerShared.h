#pragma once

#include "editor/KLXShortcutsViewController.h"

#include <atomic>

// What background work of the controller may look at: the identity of the edited
// application, whether a tree is loaded and the validation generation, all written on the
// main thread. The controller pointer itself is only read on the main thread, in the
// tasks that background work queues there; it is null once the controller is gone.
struct KLXShortcutsViewController::Shared
{
    std::atomic<const KLXAplication *> application { nullptr };
    std::atomic<bool> hasTopLevelMenuItems { false };
    std::atomic<quint64> validationRequest { 0 };
    std::atomic<bool> alive { true };
    KLXShortcutsViewController *controller = nullptr; // main thread only
};
