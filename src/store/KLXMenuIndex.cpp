#include "store/KLXMenuIndex.h"

#include "store/KLXKeyloom.h"

#include <QHashFunctions>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>


namespace {
const QChar Separator = KLXMenuPathSeparatorCharacter;

// Titles are short: a plain loop beats the general search's call.
bool holdsSeparator(QStringView title)
{
    for (const QChar character : title) {
        if (character == Separator)
            return true;
    }
    return false;
}

// How far ahead of the item at hand the slots of later ones are fetched: far enough that
// the fetches overlap, near enough that they are still cached when needed.
constexpr size_t FetchAhead = 8;
} // namespace

void KLXMenuIndex::Table::beginAppending(Data &buffer)
{
    Q_ASSERT(m_data.empty());
    m_data.swap(buffer);
    m_data.clear();
}

void KLXMenuIndex::Table::endAppending(Data &buffer)
{
    Data exact(m_data.begin(), m_data.end());
    buffer.swap(m_data);
    m_data.swap(exact);
}

size_t KLXMenuIndex::Table::start(quint64 hash) const
{
    __extension__ using Wide = unsigned __int128;
    return size_t(Wide(hash) * Wide(m_slots.size()) >> 64);
}

template<typename Matches>
const KLXMenuIndex::Table::Slot *KLXMenuIndex::Table::find(quint64 hash, const Matches &matches) const
{
    if (m_slots.empty())
        return nullptr;
    for (size_t index = start(hash);;) {
        const Slot &slot = m_slots[index];
        if (!slot.entry)
            return nullptr;
        if (slot.hash == hash && matches(slot))
            return &slot;
        if (++index == m_slots.size())
            index = 0;
    }
}

qint32 KLXMenuIndex::Table::append(const KLXMenuItem *item, qint32 parent, QStringView title)
{
    // Tables are rarely tiny: the first steps of growing are skipped.
    if (m_data.capacity() == 0)
        m_data.reserve(16384);
    const size_t at = m_data.size();
    const size_t bytes = size_t(title.size()) * sizeof(char16_t);
    m_data.resize(at + sizeof(Entry) + (bytes + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry));
    new (m_data.data() + at) Entry { item, parent, quint32(title.size()) };
    std::memcpy(m_data.data() + at + sizeof(Entry), title.data(), bytes);
    return qint32(at / alignof(Entry));
}

template<typename Same>
void KLXMenuIndex::Table::index(const std::vector<Pending> &entries, const Same &same, quint32 merged)
{
    // At most 70 % full, so probe runs stay short and a free slot always ends them.
    m_slots.assign(qMax<size_t>(16, entries.size() * 10 / 7 + 1), Slot {});
    // The hashes are all known: the slots of later ones are fetched while earlier ones
    // are placed.
    constexpr size_t Ahead = 2 * FetchAhead;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i + Ahead < entries.size())
            __builtin_prefetch(&m_slots[start(entries[i + Ahead].hash)], 1);
        const Pending &entry = entries[i];
        size_t index = start(entry.hash);
        for (;;) {
            Slot &slot = m_slots[index];
            if (!slot.entry) {
                slot = Slot { entry.hash, quint32(entry.entry) + 1, entry.flags };
                break;
            }
            if (slot.hash == entry.hash && same(slot, entry)) {
                slot.flags |= merged;
                break;
            }
            if (++index == m_slots.size())
                index = 0;
        }
    }
}

QStringView KLXMenuIndex::Table::title(qint32 entry) const
{
    const Entry &header = at(entry);
    return QStringView(reinterpret_cast<const char16_t *>(&header + 1), qsizetype(header.length));
}

quint64 KLXMenuIndex::titleHash(QStringView title) const
{
    return quint64(qHash(title, m_seed));
}

quint64 KLXMenuIndex::pathHash(quint64 parentHash, quint64 titleHash)
{
    // Order matters (A/B is not B/A), and every bit of the result depends on both: the
    // low bits pick the slot, all of them are compared.
    quint64 x = parentHash * 0x9E3779B97F4A7C15ull ^ titleHash;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

QStringView KLXMenuIndex::leafTitle(const Table::Slot &slot) const
{
    return (slot.flags & InPathTable ? m_pathTable : m_leafTable).title(qint32(slot.entry - 1));
}

void KLXMenuIndex::indexLeaves(const std::vector<Table::Pending> &leaves)
{
    // A leaf whose title an earlier one has makes that title shared.
    m_leafTable.index(
        leaves,
        [this](const Table::Slot &slot, const Table::Pending &leaf) {
            const Table &table = leaf.flags & InPathTable ? m_pathTable : m_leafTable;
            return table.titleEquals(leaf.entry, leafTitle(slot));
        },
        Shared);
}

KLXMenuIndex::KLXMenuIndex(const Items &topLevelMenuItems)
    : m_topLevel(topLevelMenuItems)
    , m_seed(QHashSeed::globalSeed())
{
    build(true);
}

KLXMenuIndex::KLXMenuIndex(const Items &topLevelMenuItems, const Items &leafMenuItems)
    : m_topLevel(topLevelMenuItems)
    , m_leafItems(leafMenuItems)
    , m_seed(QHashSeed::globalSeed())
{
    build(false);
    thread_local Table::Data buffer;
    thread_local std::vector<Table::Pending> pending;
    m_leafTable.beginAppending(buffer);
    // Which leaf is unique does not depend on the order the leaves come in, so they are
    // taken in address order: the list is in title order, scattered over memory, and
    // going through it as it is waits on a cache miss per item.
    std::vector<const KLXMenuItem *> leaves;
    leaves.reserve(size_t(leafMenuItems.size()));
    for (const KLXMenuItem::ConstPointer &leaf : leafMenuItems) {
        // An item without title equals no title given.
        if (leaf && !leaf->title().isNull())
            leaves.push_back(leaf.get());
    }
    std::sort(leaves.begin(), leaves.end());
    pending.clear();
    pending.reserve(leaves.size());
    for (size_t i = 0; i < leaves.size(); ++i) {
        if (i + FetchAhead < leaves.size())
            __builtin_prefetch(leaves[i + FetchAhead]->title().constData());
        const QStringView title(leaves[i]->title());
        pending.push_back(Table::Pending { titleHash(title), m_leafTable.append(leaves[i], -1, title), 0 });
    }
    m_leafTable.endAppending(buffer);
    indexLeaves(pending);
}

void KLXMenuIndex::build(bool withLeaves)
{
    // One path entry per level and title, the first item in menu order, which is what a
    // walk that takes the first match at every level finds. Later items of the same title
    // (twins, which are always siblings) and their subtrees can never be reached and get
    // no entries, and neither do titles holding a separator, which no component of a
    // split path can equal. Twins are thus found within each list of children, which is
    // cached as it is read, and the path entries need no look-up while they are made:
    // they are appended in walk order and their slots made once at the end, when their
    // number is known. Each list is read as a whole, the items a few places ahead and
    // their titles fetched meanwhile; the lists are taken depth first in menu order,
    // which is the order the reader allocates items in, so the walk goes through memory
    // mostly forwards. A leaf that has a path entry shares it; the leaves' slots are
    // made at the end too.
    constexpr qint32 Unreachable = -2;
    struct List
    {
        const KLXMenuItem::ConstPointer *begin;
        const KLXMenuItem::ConstPointer *end;
        qint32 parent; // entry of the items' parent: -1 at the top level, or Unreachable
        quint64 hash;
        bool topLevel;
    };
    // Titles seen in the list at hand: its entries by title hash, open addressing over
    // a power of two; a slot counts as used only when it carries the list's number, so
    // nothing is cleared between lists.
    struct Sibling
    {
        quint64 hash;
        qint32 entry;
        quint32 list;
    };
    // Kept per thread for the next tree, as fresh memory costs a page fault per page.
    thread_local std::vector<Sibling> siblings;
    thread_local std::vector<Table::Pending> pathEntries;
    thread_local std::vector<Table::Pending> leaves;
    thread_local std::vector<List> stack;
    thread_local std::vector<List> found;
    thread_local Table::Data pathBuffer;
    thread_local Table::Data leafBuffer;
    m_pathTable.beginAppending(pathBuffer);
    if (withLeaves)
        m_leafTable.beginAppending(leafBuffer);
    quint32 listNumber = 0;
    pathEntries.clear();
    leaves.clear();
    stack.clear();
    // Slots of an earlier tree carry list numbers that this one uses again.
    std::fill(siblings.begin(), siblings.end(), Sibling {});

    stack.push_back(List { m_topLevel.constData(), m_topLevel.constData() + m_topLevel.size(), -1, rootHash(), true });
    while (!stack.empty()) {
        const List list = stack.back();
        stack.pop_back();
        const qsizetype count = list.end - list.begin;
        const bool reachable = list.parent != Unreachable;
        if (reachable) {
            size_t wanted = 16;
            while (wanted < 2 * size_t(count))
                wanted *= 2;
            if (siblings.size() < wanted) {
                siblings.assign(wanted, Sibling {});
                listNumber = 0;
            }
            ++listNumber;
        }
        const size_t mask = siblings.size() - 1;
        found.clear();
        // Near the end of a list the fetches go on into the list taken next when this one
        // has no children to take first, as in the lists of leaves, most of all.
        const List *following = stack.empty() ? nullptr : &stack.back();
        const auto ahead = [&list, count, following](qsizetype at) -> const KLXMenuItem * {
            if (at < count)
                return list.begin[at].get();
            if (following && at - count < following->end - following->begin)
                return following->begin[at - count].get();
            return nullptr;
        };
        for (qsizetype i = 0; i < count; ++i) {
            if (const KLXMenuItem *later = ahead(i + 8))
                later->prefetch();
            if (const KLXMenuItem *later = ahead(i + 4))
                __builtin_prefetch(later->title().constData());
            const KLXMenuItem *item = list.begin[i].get();
            const QString &title = item->title();
            const Items &children = item->children();
            qint32 entry = Unreachable;
            quint64 hash = 0;
            // An item without title matches no component and no title.
            if (!title.isNull()) {
                const QStringView own(title);
                const quint64 ownHash = titleHash(own);
                if (reachable && !holdsSeparator(own)) {
                    size_t at = size_t(ownHash) & mask;
                    for (;; at = (at + 1) & mask) {
                        Sibling &sibling = siblings[at];
                        if (sibling.list != listNumber) {
                            hash = pathHash(list.hash, ownHash);
                            entry = m_pathTable.append(item, list.parent, own);
                            pathEntries.push_back(Table::Pending { hash, entry, 0 });
                            sibling = Sibling { ownHash, entry, listNumber };
                            break;
                        }
                        if (sibling.hash == ownHash && m_pathTable.titleEquals(sibling.entry, own))
                            break; // a twin
                    }
                }
                if (withLeaves && !list.topLevel && children.isEmpty()) {
                    leaves.push_back(entry >= 0 ? Table::Pending { ownHash, entry, InPathTable }
                                                : Table::Pending { ownHash, m_leafTable.append(item, -1, own), 0 });
                }
            }
            if (!children.isEmpty() && (withLeaves || entry != Unreachable)) {
                __builtin_prefetch(children.constData());
                found.push_back(
                    List { children.constData(), children.constData() + children.size(), entry, hash, false });
            }
        }
        // The first child's list is taken next.
        stack.insert(stack.end(), found.rbegin(), found.rend());
    }
    m_pathTable.endAppending(pathBuffer);
    // Path entries are distinct by construction.
    m_pathTable.index(
        pathEntries, [](const Table::Slot &, const Table::Pending &) { return false; }, 0);
    if (withLeaves) {
        m_leafTable.endAppending(leafBuffer);
        indexLeaves(leaves);
    }
}

quint64 KLXMenuIndex::rootHash() const
{
    return quint64(m_seed) ^ 0x2545F4914F6CDD1Dull;
}

KLXMenuItem::ConstPointer KLXMenuIndex::leafMenuItemMatchingTitle(const QString &title) const
{
    const QStringView key(title);
    const Table::Slot *slot
        = m_leafTable.find(titleHash(key), [this, key](const Table::Slot &slot) { return leafTitle(slot) == key; });
    if (!slot || slot->flags & Shared)
        return nullptr;
    const Table &table = slot->flags & InPathTable ? m_pathTable : m_leafTable;
    return table.at(qint32(slot->entry - 1)).item->shared_from_this();
}

KLXMenuItem::ConstPointer KLXMenuIndex::menuItemMatchingFullDisplayTitle(const QString &path) const
{
    // While a path is typed it ends with a separator; a stored path starts with one.
    QStringView rest(path);
    if (rest.isEmpty())
        return nullptr;
    if (rest.back() == Separator)
        rest.chop(1);
    if (rest.isEmpty())
        return nullptr;
    if (rest.front() == Separator)
        rest = rest.sliced(1);

    QVarLengthArray<QStringView, 16> components;
    quint64 hash = rootHash();
    for (qsizetype start = 0;;) {
        const qsizetype end = rest.indexOf(Separator, start);
        const QStringView component = rest.sliced(start, (end < 0 ? rest.size() : end) - start);
        components.append(component);
        hash = pathHash(hash, titleHash(component));
        if (end < 0)
            break;
        start = end + 1;
    }
    const Table::Slot *slot = m_pathTable.find(hash, [this, &components](const Table::Slot &slot) {
        // The components from the last one up, against the entry and its ancestors.
        qint32 at = qint32(slot.entry - 1);
        for (qsizetype i = components.size() - 1; i >= 0; --i) {
            if (at < 0 || !m_pathTable.titleEquals(at, components[i]))
                return false;
            at = m_pathTable.at(at).parent;
        }
        return at < 0;
    });
    return slot ? m_pathTable.at(qint32(slot->entry - 1)).item->shared_from_this() : nullptr;
}
