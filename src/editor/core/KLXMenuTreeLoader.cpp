#include "editor/core/KLXMenuTreeLoader.h"

#include "platform/runtime/Dispatch.h"
#include "store/KLXMenuReader.h"

#include <atomic>

namespace {
const QString LoadMenuItemsKey = QStringLiteral("_loadApplicationMenuItems");
} // namespace

// What the flattening on the pool may look at: the identity of the edited application
// and whether a tree is loaded, both written on the main thread. The loader pointer is
// only read on the main thread, in the task that the pool queues there; it is null once
// the loader is gone.
struct KLXMenuTreeLoader::Shared
{
    std::atomic<const KLXAplication *> application { nullptr };
    std::atomic<bool> hasTopLevelMenuItems { false };
    std::atomic<bool> alive { true };
    KLXMenuTreeLoader *loader = nullptr; // main thread only
};

KLXMenuTreeLoader::KLXMenuTreeLoader(ReadPermission mayRead, Scheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_mayRead(std::move(mayRead))
    , m_scheduler(Scheduler::given(scheduler))
    , m_performer(&m_scheduler)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->loader = this;
}

KLXMenuTreeLoader::~KLXMenuTreeLoader()
{
    m_performer.cancelPreviousPerformRequests(this, LoadMenuItemsKey);
    m_shared->alive = false;
    m_shared->loader = nullptr;
}

void KLXMenuTreeLoader::setApplication(const ApplicationPointer &application)
{
    m_application = application;
    m_shared->application = application.get();
    showCache(application ? application->menuCache() : std::nullopt);
    emit menuItemsChanged();
}

void KLXMenuTreeLoader::setTopLevelMenuItems(const std::optional<MenuItems> &items)
{
    m_topLevelMenuItems = items;
    m_shared->hasTopLevelMenuItems = items.has_value();
}

void KLXMenuTreeLoader::showCache(const std::optional<KLXAplication::MenuCache> &cache)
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

void KLXMenuTreeLoader::loadApplicationMenuItems()
{
    showCache(std::nullopt);
    if (!m_application) {
        emit menuItemsChanged();
        return;
    }
    showCache(m_application->menuCache());
    emit menuItemsChanged();
    if (!m_topLevelMenuItems || m_topLevelMenuItems->isEmpty()) {
        m_performer.cancelPreviousPerformRequests(this, LoadMenuItemsKey);
        m_performer.perform(this, LoadMenuItemsKey, LoadDelay, [this] { loadMenuItems(false); });
    }
}

void KLXMenuTreeLoader::loadMenuItems(bool synchronous)
{
    if (m_topLevelMenuItems)
        return;
    if (m_mayRead && !m_mayRead())
        return;
    const ApplicationPointer application = m_application;
    if (!application)
        return;
    // Read on the main thread, bounded by the element source's limits.
    std::optional<MenuItems> top = KLXMenuReader::menuItemsForApplication(*application);
    if (synchronous) {
        backgroundStage(m_shared, application, std::move(top), true);
        return;
    }
    std::shared_ptr<Shared> shared = m_shared;
    dispatchBackground([shared, application, top = std::move(top)]() mutable {
        backgroundStage(shared, application, std::move(top), false);
    });
}

void KLXMenuTreeLoader::backgroundStage(const std::shared_ptr<Shared> &shared, const ApplicationPointer &application,
    std::optional<MenuItems> top, bool synchronous)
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
        if (shared->loader)
            shared->loader->publish(application, top, all, nodes, leaves);
    };
    if (synchronous)
        publish();
    else
        dispatchMain(std::move(publish));
}

void KLXMenuTreeLoader::publish(const ApplicationPointer &application, const std::optional<MenuItems> &top,
    const std::optional<MenuItems> &all, const MenuItems &nodes, const MenuItems &leaves)
{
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
    emit menuItemsPublished();
}

void KLXMenuTreeLoader::applicationDidLaunch(const QString &bundleIdentifier)
{
    if (bundleIdentifier.isEmpty() || !m_application || m_application->bundleIdentifier() != bundleIdentifier)
        return;
    loadApplicationMenuItems();
    scheduleRetry(bundleIdentifier, std::make_shared<int>(0));
}

void KLXMenuTreeLoader::scheduleRetry(const QString &bundleIdentifier, std::shared_ptr<int> counter)
{
    m_scheduler.schedule(
        RetryInterval,
        [this, bundleIdentifier, counter] {
            if (m_topLevelMenuItems)
                return;
            const int step = (*counter)++;
            if (step > RetryLimit)
                return;
            if (!m_application || m_application->bundleIdentifier() != bundleIdentifier)
                return;
            loadApplicationMenuItems();
            scheduleRetry(bundleIdentifier, counter);
        },
        this);
}

void KLXMenuTreeLoader::applicationDidActivate(const QString &bundleIdentifier, const Applications &applications)
{
    if (bundleIdentifier.isEmpty())
        return;
    if (m_application && m_application->bundleIdentifier() == bundleIdentifier) {
        reloadApplicationMenuItems();
        return;
    }
    for (const ApplicationPointer &application : applications) {
        if (application->bundleIdentifier() == bundleIdentifier) {
            application->setMenuCache(std::nullopt);
            break;
        }
    }
}

void KLXMenuTreeLoader::reloadApplicationMenuItems()
{
    if (m_application)
        m_application->setMenuCache(std::nullopt);
    loadApplicationMenuItems();
}
