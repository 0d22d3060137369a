#pragma once

#include "platform/runtime/LargeArrayAllocator.h"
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
    // Open addressing with linear probing, where each slot is one cache line holding a
    // whole entry: the key's full 64-bit hash, the item, and the title's characters (the
    // rest of a long title lies in one buffer in walk order). A look-up thus reads one
    // line of the table and the item it answers, never other items, which lie scattered
    // over memory. Entries are either reachable paths (the first item of each title per
    // level, as a walk finds it) or leaf titles (item null when several leaves share it).
    // A path entry names its parent's slot (-1 at the top level) instead of holding the
    // whole path, and its hash chains the parent's, so no path text is ever built. The
    // table is sized once from the tree and never grows, so slots stay where they are.
    class Table
    {
    public:
        static constexpr quint32 Free = 0xFFFFFFFFu;
        static constexpr size_t InlineCharacters = 18;
        struct alignas(64) Slot
        {
            quint64 hash;
            const KLXMenuItem *item; // kept alive by m_topLevel or m_leafItems
            qint32 parent;
            quint32 length; // Free: no entry
            quint32 overflow; // offset of a long title in m_longTitles
            char16_t text[InlineCharacters];
        };
        static_assert(sizeof(Slot) == 64);

        // Room for count entries; only on an empty table.
        void reserve(size_t count);
        // Asks for the line a hash starts at to be brought into the cache.
        void prefetch(quint64 hash) const;
        template<typename Matches>
        qint32 find(quint64 hash, const Matches &matches) const;
        qint32 insert(quint64 hash, const KLXMenuItem *item, qint32 parent, QStringView title);
        bool titleEquals(qint32 slot, QStringView title) const;
        Slot &at(qint32 slot) { return m_slots[size_t(slot)]; }
        const Slot &at(qint32 slot) const { return m_slots[size_t(slot)]; }

    private:
        // The slot a hash starts at: the high half of hash times size, which spreads
        // hashes over a table of any size without a division.
        size_t start(quint64 hash) const;
        std::vector<Slot, LargeArrayAllocator<Slot>> m_slots;
        std::vector<char16_t> m_longTitles;
        size_t m_used = 0;
    };

    void build(bool withLeaves);
    void addLeaf(const KLXMenuItem *item, QStringView title, quint64 hash);
    quint64 titleHash(QStringView title) const;
    quint64 rootHash() const;
    static quint64 pathHash(quint64 parentHash, quint64 titleHash);

    Items m_topLevel; // keeps the whole tree alive for the raw pointers below
    Items m_leafItems;
    size_t m_seed = 0;
    Table m_pathTable;
    Table m_leafTable;
};
