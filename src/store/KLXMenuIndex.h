#pragma once

#include "platform/runtime/LargeArrayAllocator.h"
#include "store/KLXMenuItem.h"

#include <cstddef>
#include <cstring>
#include <new>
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
    // Entries lie one after the other in one buffer in walk order, each with its title; a
    // table of small slots (the key's full 64-bit hash and where the entry lies) leads to
    // them by open addressing with linear probing. A look-up thus reads a slot and then
    // one entry per level, never other items, which lie scattered over memory; building
    // writes the entries front to back and the slots at the end, when their number is
    // known, in one pass that fetches the slots of later entries while it places earlier
    // ones. Path entries are the reachable paths (the first item of each title per level,
    // as a walk finds it); a path entry names its parent's entry (-1 at the top level)
    // instead of holding the whole path, and its hash chains the parent's, so no path text
    // is ever built. The leaf table's slots lead to the path entry of a leaf that has one,
    // and to an entry of its own for the others (leaves below twins, titles holding a
    // separator), so a title is stored once; a leaf slot is marked when several leaves
    // share its title. Entries never move once appended.
    class Table
    {
    public:
        // An entry is named by where it starts, in units of its alignment; its title's
        // characters follow it.
        struct alignas(8) Entry
        {
            const KLXMenuItem *item; // kept alive by m_topLevel or m_leafItems
            qint32 parent;
            quint32 length;
        };
        struct Slot
        {
            quint64 hash;
            quint32 entry; // plus one; zero: free
            quint32 flags; // the owner's (see LeafFlags)
        };
        static_assert(sizeof(Entry) == 16 && sizeof(Slot) == 16);
        // An entry to be given a slot.
        struct Pending
        {
            quint64 hash;
            qint32 entry;
            quint32 flags;
        };

        using Data = std::vector<std::byte, LargeArrayAllocator<std::byte>>;

        // Entries are appended to a buffer kept for the purpose, and copied into one of
        // their exact size when all are there: the buffer has grown once for all the
        // trees, and the table takes no more memory than it keeps.
        void beginAppending(Data &buffer);
        void endAppending(Data &buffer);
        // The slot of an entry with this hash that matches (given the slot); null if none.
        template<typename Matches>
        const Slot *find(quint64 hash, const Matches &matches) const;
        // A new entry, not yet in the slots.
        qint32 append(const KLXMenuItem *item, qint32 parent, QStringView title);
        // Slots for all the pending entries at once. An entry that is the same as one
        // already placed (same(slot, pending)) gets no slot of its own; that slot's flags
        // gain merged instead.
        template<typename Same>
        void index(const std::vector<Pending> &entries, const Same &same, quint32 merged);
        QStringView title(qint32 entry) const;
        // Titles are short: comparing the bytes in place beats the general comparison's call.
        bool titleEquals(qint32 entry, QStringView title) const
        {
            const Entry &header = at(entry);
            return header.length == quint32(title.size())
                && std::memcmp(&header + 1, title.data(), size_t(title.size()) * sizeof(char16_t)) == 0;
        }
        const Entry &at(qint32 entry) const
        {
            return *std::launder(reinterpret_cast<const Entry *>(m_data.data() + size_t(entry) * alignof(Entry)));
        }

    private:
        // The slot a hash starts at: the high half of hash times size, which spreads
        // hashes over a table of any size without a division.
        size_t start(quint64 hash) const;
        std::vector<Slot, LargeArrayAllocator<Slot>> m_slots;
        Data m_data;
    };

    // Flags of leaf slots.
    enum LeafFlags : quint32 {
        InPathTable = 1, // the entry is a path entry
        Shared = 2, // several leaves have the title: none is the answer
    };

    void build(bool withLeaves);
    void indexLeaves(const std::vector<Table::Pending> &leaves);
    QStringView leafTitle(const Table::Slot &slot) const;
    quint64 titleHash(QStringView title) const;
    quint64 rootHash() const;
    static quint64 pathHash(quint64 parentHash, quint64 titleHash);

    Items m_topLevel; // keeps the whole tree alive for the raw pointers below
    Items m_leafItems;
    size_t m_seed = 0;
    Table m_pathTable;
    Table m_leafTable;
};
