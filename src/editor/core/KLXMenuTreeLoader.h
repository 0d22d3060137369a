#pragma once

#include "platform/runtime/DelayedPerformer.h"
#include "platform/runtime/Scheduler.h"
#include "store/KLXAplication.h"
#include "store/KLXMenuItem.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Keeps the menu tree of the application being edited: shows the tree cached on its
// record at once, else reads it once, half a second after the last request; flattens it
// on the thread pool; publishes it only while that application is still the edited one;
// drops a record's cache when the application is activated; and retries for a while
// after the edited application launched, while its menu bar cannot be read yet.
//
// Main thread. The tree is four arrays: the top-level items (none: not loaded; an empty
// menu bar counts as none), every item below them sorted by title, and those split into
// nodes and leaves.
class KLXMenuTreeLoader : public QObject
{
    Q_OBJECT
public:
    using ApplicationPointer = std::shared_ptr<KLXAplication>;
    using Applications = QList<ApplicationPointer>;
    using MenuItems = KLXMenuItem::Items;
    // Whether menu bars may be read now (the Accessibility permission).
    using ReadPermission = std::function<bool()>;

    // The delay of a read after the last request, the retry interval after the edited
    // application launched, and the number of retry steps.
    static constexpr std::chrono::milliseconds LoadDelay { 500 };
    static constexpr std::chrono::milliseconds RetryInterval { 2000 };
    static constexpr int RetryLimit = 10; // a step whose count is above this stops

    // The scheduler (none: the main one when the loader is made) times the delayed reads
    // and the retries.
    explicit KLXMenuTreeLoader(ReadPermission mayRead, Scheduler *scheduler = nullptr, QObject *parent = nullptr);
    ~KLXMenuTreeLoader() override;

    ApplicationPointer application() const { return m_application; }
    // Makes a record (or none) the edited one and shows its cached tree; reads nothing.
    void setApplication(const ApplicationPointer &application);

    const std::optional<MenuItems> &topLevelMenuItems() const { return m_topLevelMenuItems; }
    const std::optional<MenuItems> &allMenuItems() const { return m_allMenuItems; }
    const std::optional<MenuItems> &nodeMenuItems() const { return m_nodeMenuItems; }
    const std::optional<MenuItems> &leafMenuItems() const { return m_leafMenuItems; }
    void setTopLevelMenuItems(const std::optional<MenuItems> &items);
    void setAllMenuItems(const std::optional<MenuItems> &items) { m_allMenuItems = items; }
    void setNodeMenuItems(const std::optional<MenuItems> &items) { m_nodeMenuItems = items; }
    void setLeafMenuItems(const std::optional<MenuItems> &items) { m_leafMenuItems = items; }

    // Shows the edited application's cached tree, or schedules a read LoadDelay later
    // (a pending one is pushed back).
    void loadApplicationMenuItems();
    // Reads, flattens and publishes the edited application's tree unless one is loaded;
    // synchronous: all of it before returning, else the flattening runs on the pool.
    void loadMenuItems(bool synchronous);

    // An application launched: when it is the edited one, its tree is requested now and
    // again every RetryInterval until one arrives (RetryLimit + 1 steps at most).
    void applicationDidLaunch(const QString &bundleIdentifier);
    // An application was activated: its record's cache (the first listed record with that
    // identifier, or the edited one) is dropped; the edited one is read again.
    void applicationDidActivate(const QString &bundleIdentifier, const Applications &applications);
    // The edited application's cache is dropped and its tree read again.
    void reloadApplicationMenuItems();

signals:
    // The four arrays were replaced (shown from a cache, cleared or published).
    void menuItemsChanged();
    // A read for the edited application was published: its rows need checking again.
    void menuItemsPublished();

private:
    struct Shared;

    void showCache(const std::optional<KLXAplication::MenuCache> &cache);
    static void backgroundStage(const std::shared_ptr<Shared> &shared, const ApplicationPointer &application,
        std::optional<MenuItems> top, bool synchronous);
    void publish(const ApplicationPointer &application, const std::optional<MenuItems> &top,
        const std::optional<MenuItems> &all, const MenuItems &nodes, const MenuItems &leaves);
    void scheduleRetry(const QString &bundleIdentifier, std::shared_ptr<int> counter);

    ReadPermission m_mayRead;
    Scheduler &m_scheduler;
    DelayedPerformer m_performer;
    std::shared_ptr<Shared> m_shared;
    ApplicationPointer m_application;
    std::optional<MenuItems> m_topLevelMenuItems;
    std::optional<MenuItems> m_allMenuItems;
    std::optional<MenuItems> m_nodeMenuItems;
    std::optional<MenuItems> m_leafMenuItems;
};
