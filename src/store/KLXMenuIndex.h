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
    KLXMenuIndex(const Items &topLevelMenuItems, const Items &leafMenuItems);

    // The one leaf with exactly this title; none when no leaf or several leaves have it.
    KLXMenuItem::ConstPointer leafMenuItemMatchingTitle(const QString &title) const;
    // The item at a menu path in display or stored form (a trailing separator is
    // ignored): at each level the first item whose title matches the component exactly.
    KLXMenuItem::ConstPointer menuItemMatchingFullDisplayTitle(const QString &path) const;

private:
    // A reachable path (the first item of each title per level, as a walk finds it) or a
    // leaf title (item null when several leaves share it), its text kept in m_text.
    struct Entry
    {
        quint32 offset;
        quint32 length;
        const KLXMenuItem *item;
    };

    // Open addressing with linear probing over a flat array of small slots: no allocation
    // per key, and a probe compares a 32-bit tag of the hash before it looks at any text.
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
        void place(size_t hash, qint32 entry);
        std::vector<Slot> m_slots;
        std::vector<size_t> m_hashes; // by entry, for growing

    };

    QStringView text(const Entry &entry) const { return QStringView(m_text.data() + entry.offset, entry.length); }
    qint32 findEntry(const Table &table, const std::vector<Entry> &entries, QStringView key) const;

    Items m_topLevel; // keeps the whole tree alive for the raw pointers below
    Items m_leafItems;
    size_t m_seed = 0;
    // Full display paths and leaf titles back to back, so that confirming a hash match is
    // one comparison of contiguous text.
    std::vector<char16_t> m_text;
    std::vector<Entry> m_paths;
    std::vector<Entry> m_leaves;
    Table m_pathTable;
    Table m_leafTable;
};
