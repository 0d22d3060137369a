#pragma once

#include "store/KLXMenuItem.h"

#include <vector>

// Look-ups in one published menu tree, answered from hash tables built once instead of
// a scan per question. Immutable once built; safe to share between threads.
class KLXMenuIndex
{
public:
    using Items = KLXMenuItem::Items;

    KLXMenuIndex() = default;
    // The leaves are those of a menu cache: every item below the top level without
    // children. One walk of the tree in menu order builds both tables.
    explicit KLXMenuIndex(const Items &topLevelMenuItems);
    KLXMenuIndex(const Items &topLevelMenuItems, const Items &leafMenuItems);

    // The one leaf with exactly this title; none when no leaf or several leaves have it.
    KLXMenuItem::ConstPointer leafMenuItemMatchingTitle(const QString &title) const;
    // The item at a menu path in display or stored form (a trailing separator is
    // ignored): at each level the first item whose title matches the component exactly.
    KLXMenuItem::ConstPointer menuItemMatchingFullDisplayTitle(const QString &path) const;

private:
    // A reachable path (the first item of each title per level, as a walk finds it) or a
    // leaf title (item null when several leaves share it). The title's characters are
    // the item's own: the tree is immutable and kept alive by m_topLevel. A path entry
    // names its parent's entry (-1 at the top level) instead of holding the whole path,
    // and its hash chains the parent's, so no path text is ever built.
    struct Entry
    {
        const QChar *title;
        quint32 length;
        qint32 parent;
        const KLXMenuItem *item;
    };

    // Open addressing with linear probing over a flat array of small slots: no allocation
    // per key, and a probe compares a 32-bit tag of the hash before it looks at any text.
    // The tag also picks the slot, so the table can grow from its own slots.
    class Table
    {
    public:
        void reserve(size_t count);
        template<typename Matches>
        qint32 find(size_t hash, const Matches &matches) const;
        void insert(size_t hash, qint32 entry);

    private:
        struct Slot
        {
            quint32 tag;
            qint32 entry; // -1: free
        };
        void grow(size_t size);
        void place(quint32 tag, qint32 entry);
        std::vector<Slot> m_slots;
        size_t m_used = 0;
    };

    void build(bool withLeaves);
    void addLeaf(const KLXMenuItem *item, size_t hash);
    size_t titleHash(QStringView title) const;
    size_t pathHash(size_t parentHash, size_t titleHash) const;

    Items m_topLevel; // keeps the whole tree alive for the raw pointers below
    Items m_leafItems;
    size_t m_seed = 0;
    std::vector<Entry> m_paths;
    std::vector<Entry> m_leaves;
    Table m_pathTable;
    Table m_leafTable;
};
