#pragma once

#include "store/KLXMenuItem.h"

#include <QHash>

// Look-ups in one published menu tree, answered from hash tables built once instead of
// a scan per question. Immutable once built; safe to share between threads.
class KLXMenuIndex
{
public:
    using Items = KLXMenuItem::Items;

    KLXMenuIndex() = default;
    KLXMenuIndex(const Items &topLevelMenuItems, const Items &leafMenuItems);

    // The one leaf with exactly this title; none when no leaf or several leaves have it.
    KLXMenuItem::ConstPointer leafMenuItemMatchingTitle(const QString &title) const;
    // The item at a menu path in display or stored form (a trailing separator is
    // ignored): at each level the first item whose title matches the component exactly.
    KLXMenuItem::ConstPointer menuItemMatchingFullDisplayTitle(const QString &path) const;

    // An item of a level: its parent (null for the top level) and its title.
    struct LevelKey
    {
        const KLXMenuItem *parent;
        QString title;
        bool operator==(const LevelKey &other) const { return parent == other.parent && title == other.title; }
    };

private:
    Items m_topLevel; // keeps the whole tree alive for the raw pointers below
    Items m_leafItems;
    QHash<QString, const KLXMenuItem *> m_leaves; // null marks a title shared by several leaves
    QHash<LevelKey, const KLXMenuItem *> m_levels; // first item of each title per level
};

inline size_t qHash(const KLXMenuIndex::LevelKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.parent, key.title);
}
