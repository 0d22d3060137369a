// Menu-tree loading: the cached tree at once, else one read half a second after the last
// request; flattening off the main thread; publication only for the application that is
// still edited; reading again after the application was activated or launched.
#include "editor/KLXShortcutsViewController.h"

#include "editor/KLXShortcutsViewControllerShared.h"
#include "frameworks/permora/PermoraRequestStatusCenter.h"
#include "platform/runtime/Dispatch.h"
#include "platform/workspace/WorkspaceNotifications.h"
#include "store/KLXMenuReader.h"

namespace {
// Cancelling and scheduling must use the same key, otherwise an earlier request would stay
// pending.
const QString LoadMenuItemsKey = QStringLiteral("_loadApplicationMenuItems");
} // namespace

// Keeps the flag in the shared state in step with the tree. The background stage reads that flag
// instead of the controller, so the member should be changed through this setter alone.
void KLXShortcutsViewController::setTopLevelMenuItems(const std::optional<MenuItems> &items)
{
    m_topLevelMenuItems = items;
    m_shared->hasTopLevelMenuItems = items.has_value();
}

// Without a cache the four lists become unset rather than empty, which marks the tree as not
// loaded.
void KLXShortcutsViewController::setMenuItemsFromCache(const std::optional<KLXAplication::MenuCache> &cache)
{
    if (cache) {
        setTopLevelMenuItems(cache->topLevelMenuItems);
        setAllMenuItems(cache->allMenuItems);
        setNodeMenuItems(cache->nodeMenuItems);
        setLeafMenuItems(cache->leafMenuItems);
    } else {
        setTopLevelMenuItems(std::nullopt);
        setAllMenuItems(std::nullopt);
        setNodeMenuItems(std::nullopt);
        setLeafMenuItems(std::nullopt);
    }
}

// Clears the old tree first, so that menus of the previously edited application do not stay
// visible, then shows the cached one or schedules a read.
void KLXShortcutsViewController::loadApplicationMenuItems()
{
    setMenuItemsFromCache(std::nullopt);
    if (!m_application) {
        emit menuItemsChanged();
        return;
    }
    setMenuItemsFromCache(m_application->menuCache());
    emit menuItemsChanged();
    if (!m_topLevelMenuItems || m_topLevelMenuItems->isEmpty()) {
        // Each request replaces the pending one. With the delay of half a second, calls at 0, 0.2
        // and 0.4 s lead to a single read at 0.9 s.
        m_performer.cancelPreviousPerformRequests(this, LoadMenuItemsKey);
        m_performer.perform(this, LoadMenuItemsKey, MenuLoadDelay, [this] { _loadApplicationMenuItems(); });
    }
}

// Does nothing if a tree has arrived meanwhile, if assistive access is not granted or if no
// application is edited. With synchronous set, flattening and publishing are finished on return.
void KLXShortcutsViewController::_loadApplicationMenuItems(bool synchronous)
{
    if (m_topLevelMenuItems)
        return;
    if (PermoraRequestStatusCenter::sharedRequestStatusCenter()->privacyAuthorizationStatusForIdentifier(
            PermoraPrivacyAssistive)
        != PermoraStatusGranted)
        return;
    // This copy keeps the application alive through the background work, so its address cannot be
    // reused and comparing pointers stays meaningful.
    const ApplicationPointer application = m_application;
    if (!application)
        return;
    // Read on the main thread, bounded by the element source's limits.
    std::optional<MenuItems> top = KLXMenuReader::menuItemsForApplication(*application);
    if (synchronous) {
        backgroundMenuStage(m_shared, application, std::move(top), true);
        return;
    }
    // The job captures the shared state and not the controller, which may be destroyed before the
    // job ends.
    std::shared_ptr<Shared> shared = m_shared;
    dispatchBackground([shared, application, top = std::move(top)]() mutable {
        backgroundMenuStage(shared, application, std::move(top), false);
    });
}

// May run off the main thread, so it works on the shared state and its own data. It checks between
// the costly steps whether the application is still edited and drops outdated work early.
void KLXShortcutsViewController::backgroundMenuStage(const std::shared_ptr<Shared> &shared,
    const ApplicationPointer &application, std::optional<MenuItems> top, bool synchronous)
{
    const auto stillEdited = [&] { return shared->alive && shared->application.load() == application.get(); };
    if (!stillEdited() || shared->hasTopLevelMenuItems)
        return;
    // A menu bar that reads as empty is no tree: nothing empty is cached, and the next
    // request reads again.
    if (top && top->isEmpty())
        top.reset();
    std::optional<MenuItems> all = KLXMenuReader::allMenuItemsForTopLevelMenuItems(top);
    if (!stillEdited())
        return;
    MenuItems nodes;
    MenuItems leaves;
    if (all)
        KLXMenuReader::splitNodesAndLeaves(*all, &nodes, &leaves);
    if (!stillEdited())
        return;
    auto publish = [shared, application, top = std::move(top), all = std::move(all), nodes = std::move(nodes),
                       leaves = std::move(leaves)] {
        // The controller is looked up when the closure runs, not when it is made, since it may
        // have gone in between.
        if (shared->controller)
            shared->controller->publishMenuItems(application, top, all, nodes, leaves);
    };
    if (synchronous)
        publish();
    else
        dispatchMain(std::move(publish));
}

// Installs the whole tree or none of it: without top-level items the four lists and the
// application's cache are all cleared, so a later request reads again.
void KLXShortcutsViewController::publishMenuItems(const ApplicationPointer &application,
    const std::optional<MenuItems> &top, const std::optional<MenuItems> &all, const MenuItems &nodes,
    const MenuItems &leaves)
{
    // The edited application can change between the last background check and this call.
    if (m_application != application)
        return;
    std::optional<KLXAplication::MenuCache> cache;
    if (top)
        cache = KLXAplication::MenuCache { *top, all.value_or(MenuItems()), nodes, leaves };
    setTopLevelMenuItems(top);
    setAllMenuItems(top ? all : std::nullopt);
    setLeafMenuItems(top ? std::optional(leaves) : std::nullopt);
    setNodeMenuItems(top ? std::optional(nodes) : std::nullopt);
    application->setMenuCache(cache);
    emit menuItemsChanged();
    validateShortcuts();
}

// A just launched application may not have its menu bar yet, so the first load is followed by
// retries.
void KLXShortcutsViewController::workspaceDidLaunchApplicationNotification(const Notification &notification)
{
    loadApplications();
    const QString bundleIdentifier = WorkspaceNotifications::bundleIdentifierOfNotification(notification.userInfo);
    if (bundleIdentifier.isEmpty())
        return;
    if (m_application && m_application->bundleIdentifier() == bundleIdentifier) {
        loadApplicationMenuItems();
        scheduleMenuRetry(bundleIdentifier, std::make_shared<int>(0));
    }
}

// Schedules one retry, which schedules the next. The chain ends when a tree has arrived, another
// application is edited or the limit is passed.
void KLXShortcutsViewController::scheduleMenuRetry(const QString &bundleIdentifier, std::shared_ptr<int> counter)
{
    m_scheduler.schedule(
        MenuRetryInterval,
        [this, bundleIdentifier, counter] {
            if (m_topLevelMenuItems)
                return;
            // The old value is compared, so a limit of 3 lets steps 0 to 3 load, four times in
            // all, and step 4 stops.
            const int step = (*counter)++;
            if (step > MenuRetryLimit)
                return;
            if (!m_application || m_application->bundleIdentifier() != bundleIdentifier)
                return;
            loadApplicationMenuItems();
            scheduleMenuRetry(bundleIdentifier, counter);
        },
        this);
}

// Menus can change while an application is in use, so activation discards its cached tree. The
// edited application is read again now, another one when it is next loaded.
void KLXShortcutsViewController::workspaceDidActivateApplicationNotification(const Notification &notification)
{
    const QString bundleIdentifier = WorkspaceNotifications::bundleIdentifierOfNotification(notification.userInfo);
    if (bundleIdentifier.isEmpty())
        return;
    if (m_application && m_application->bundleIdentifier() == bundleIdentifier) {
        m_application->setMenuCache(std::nullopt);
        loadApplicationMenuItems();
        return;
    }
    for (const ApplicationPointer &application : std::as_const(m_applications)) {
        if (application->bundleIdentifier() == bundleIdentifier) {
            application->setMenuCache(std::nullopt);
            break;
        }
    }
}
