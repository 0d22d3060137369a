#include "store/KLXMenuIndex.h"

#include "store/KLXKeyloom.h"

KLXMenuIndex::KLXMenuIndex(const Items &topLevelMenuItems, const Items &leafMenuItems)
    : m_topLevel(topLevelMenuItems)
    , m_leafItems(leafMenuItems)
{
    m_leaves.reserve(leafMenuItems.size());
    for (const KLXMenuItem::ConstPointer &leaf : leafMenuItems) {
        // An item without title equals no title given.
        if (leaf->title().isNull())
            continue;
        auto found = m_leaves.find(leaf->title());
        if (found == m_leaves.end())
            m_leaves.insert(leaf->title(), leaf.get());
        else
            *found = nullptr;
    }

    // One table entry per level and title, the first item in menu order, which is what a
    // walk that takes the first match at every level finds. Later items of the same title
    // and their subtrees can never be reached and are left out.
    QList<const KLXMenuItem *> pending;
    const auto enter = [this, &pending](const KLXMenuItem *parent, const Items &level) {
        for (const KLXMenuItem::ConstPointer &item : level) {
            if (item->title().isNull())
                continue;
            LevelKey key { parent, item->title() };
            if (m_levels.contains(key))
                continue;
            m_levels.insert(std::move(key), item.get());
            pending.append(item.get());
        }
    };
    enter(nullptr, topLevelMenuItems);
    while (!pending.isEmpty()) {
        const KLXMenuItem *item = pending.takeLast();
        enter(item, item->children());
    }
}

KLXMenuItem::ConstPointer KLXMenuIndex::leafMenuItemMatchingTitle(const QString &title) const
{
    const KLXMenuItem *leaf = m_leaves.value(title);
    return leaf ? leaf->shared_from_this() : nullptr;
}

KLXMenuItem::ConstPointer KLXMenuIndex::menuItemMatchingFullDisplayTitle(const QString &path) const
{
    QList<QStringView> components = QStringView(path).split(KLXMenuPathSeparator);
    // While a path is typed it ends with a separator; a stored path starts with one.
    if (components.last().isEmpty())
        components.removeLast();
    if (!components.isEmpty() && components.first().isEmpty())
        components.removeFirst();
    if (components.isEmpty())
        return nullptr;
    const KLXMenuItem *match = nullptr;
    for (const QStringView component : std::as_const(components)) {
        match = m_levels.value(LevelKey { match, component.toString() });
        if (!match)
            return nullptr;
    }
    return match->shared_from_this();
}
