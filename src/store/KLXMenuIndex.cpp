#include "store/KLXMenuIndex.h"

#include "store/KLXKeyloom.h"

#include <QHashFunctions>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>


namespace {
const QChar Separator = KLXMenuPathSeparator.at(0);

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

void KLXMenuIndex::Table::reserve(size_t count)
{
    resize(count);
}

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

void KLXMenuIndex::Table::resize(size_t entries)
{
    // At most 70 % full, so probe runs stay short and a free slot always ends them. The
    // slots hold the full hashes, so they are rebuilt without reading any entry.
    std::vector<Slot, LargeArrayAllocator<Slot>> old;
    old.swap(m_slots);
    m_slots.assign(qMax<size_t>(16, entries * 10 / 7 + 1), Slot {});
    for (const Slot &slot : old) {
        if (slot.entry)
            place(slot.hash, slot.entry);
    }
}

size_t KLXMenuIndex::Table::start(quint64 hash) const
{
    __extension__ using Wide = unsigned __int128;
    return size_t(Wide(hash) * Wide(m_slots.size()) >> 64);
}

void KLXMenuIndex::Table::prefetch(quint64 hash) const
{
    if (!m_slots.empty())
        __builtin_prefetch(&m_slots[start(hash)]);
}

template<typename Matches>
qint32 KLXMenuIndex::Table::find(quint64 hash, const Matches &matches) const
{
    if (m_slots.empty())
        return -1;
    for (size_t index = start(hash);;) {
        const Slot &slot = m_slots[index];
        if (!slot.entry)
            return -1;
        if (slot.hash == hash && matches(qint32(slot.entry - 1)))
            return qint32(slot.entry - 1);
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

void KLXMenuIndex::Table::place(quint64 hash, quint32 entry)
{
    size_t index = start(hash);
    while (m_slots[index].entry) {
        if (++index == m_slots.size())
            index = 0;
    }
    m_slots[index] = Slot { hash, entry, 0 };
}

void KLXMenuIndex::Table::insert(quint64 hash, qint32 entry)
{
    if (m_placed + 1 > m_slots.size() * 7 / 10)
        resize(qMax<size_t>(256, 2 * (m_placed + 1)));
    place(hash, quint32(entry) + 1);
    ++m_placed;
}

void KLXMenuIndex::Table::index(const std::vector<std::pair<quint64, qint32>> &entries)
{
    Q_ASSERT(m_placed == 0);
    resize(entries.size());
    // The hashes are all known: the slots of later ones are fetched while earlier ones
    // are placed.
    constexpr size_t Ahead = 2 * FetchAhead;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i + Ahead < entries.size())
            prefetch(entries[i + Ahead].first);
        place(entries[i].first, quint32(entries[i].second) + 1);
    }
    m_placed = entries.size();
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

void KLXMenuIndex::addLeaf(const KLXMenuItem *item, QStringView title, quint64 hash)
{
    const qint32 known = m_leafTable.find(hash, [this, title](qint32 entry) { return m_leafTable.titleEquals(entry, title); });
    if (known >= 0)
        m_leafTable.at(known).item = nullptr;
    else
        m_leafTable.insert(hash, m_leafTable.append(item, -1, title));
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
    m_leafTable.beginAppending(buffer);
    // Which leaf is unique does not depend on the order the leaves come in, so they are
    // taken in address order: the list is in title order, scattered over memory, and
    // going through it as it is waits on a cache miss per item.
    std::vector<std::pair<const KLXMenuItem *, quint64>> leaves;
    leaves.reserve(size_t(leafMenuItems.size()));
    for (const KLXMenuItem::ConstPointer &leaf : leafMenuItems) {
        // An item without title equals no title given.
        if (leaf && !leaf->title().isNull())
            leaves.emplace_back(leaf.get(), 0);
    }
    std::sort(leaves.begin(), leaves.end());
    m_leafTable.reserve(leaves.size());
    // Hashed a few leaves ahead of their insertion, so the slots are fetched meanwhile.
    for (size_t i = 0; i < leaves.size() + FetchAhead; ++i) {
        if (i < leaves.size()) {
            auto &[leaf, hash] = leaves[i];
            hash = titleHash(leaf->title());
            m_leafTable.prefetch(hash);
        }
        if (i >= FetchAhead) {
            const auto &[leaf, hash] = leaves[i - FetchAhead];
            addLeaf(leaf, leaf->title(), hash);
        }
    }
    m_leafTable.endAppending(buffer);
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
    // mostly forwards. Leaves are entered a few items after they are hashed, their slots
    // fetched meanwhile.
    constexpr qint32 Unreachable = -2;
    struct List
    {
        const KLXMenuItem::ConstPointer *begin;
        const KLXMenuItem::ConstPointer *end;
        qint32 parent; // entry of the items' parent: -1 at the top level, or Unreachable
        quint64 hash;
        bool topLevel;
    };
    struct Leaf
    {
        const KLXMenuItem *item;
        quint64 hash;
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
    thread_local std::vector<std::pair<quint64, qint32>> pathEntries;
    thread_local std::vector<List> stack;
    thread_local std::vector<List> found;
    thread_local Table::Data pathBuffer;
    thread_local Table::Data leafBuffer;
    m_pathTable.beginAppending(pathBuffer);
    if (withLeaves)
        m_leafTable.beginAppending(leafBuffer);
    quint32 listNumber = 0;
    pathEntries.clear();
    stack.clear();
    // Slots of an earlier tree carry list numbers that this one uses again.
    std::fill(siblings.begin(), siblings.end(), Sibling {});
    Leaf pendingLeaves[FetchAhead];
    size_t notedLeaves = 0;
    size_t enteredLeaves = 0;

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
        for (qsizetype i = 0; i < count; ++i) {
            if (i + 4 < count)
                list.begin[i + 4]->prefetch();
            if (i + 1 < count)
                __builtin_prefetch(list.begin[i + 1]->title().constData());
            const KLXMenuItem *item = list.begin[i].get();
            const QString &title = item->title();
            const Items &children = item->children();
            qint32 entry = Unreachable;
            quint64 hash = 0;
            // An item without title matches no component and no title.
            if (!title.isNull()) {
                const QStringView own(title);
                const quint64 ownHash = titleHash(own);
                if (withLeaves && !list.topLevel && children.isEmpty()) {
                    m_leafTable.prefetch(ownHash);
                    if (notedLeaves - enteredLeaves == FetchAhead) {
                        const Leaf &leaf = pendingLeaves[enteredLeaves++ % FetchAhead];
                        addLeaf(leaf.item, leaf.item->title(), leaf.hash);
                    }
                    pendingLeaves[notedLeaves++ % FetchAhead] = Leaf { item, ownHash };
                }
                if (reachable && !holdsSeparator(own)) {
                    size_t at = size_t(ownHash) & mask;
                    for (;; at = (at + 1) & mask) {
                        Sibling &sibling = siblings[at];
                        if (sibling.list != listNumber) {
                            hash = pathHash(list.hash, ownHash);
                            entry = m_pathTable.append(item, list.parent, own);
                            pathEntries.emplace_back(hash, entry);
                            sibling = Sibling { ownHash, entry, listNumber };
                            break;
                        }
                        if (sibling.hash == ownHash && m_pathTable.titleEquals(sibling.entry, own))
                            break; // a twin
                    }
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
    while (enteredLeaves < notedLeaves) {
        const Leaf &leaf = pendingLeaves[enteredLeaves++ % FetchAhead];
        addLeaf(leaf.item, leaf.item->title(), leaf.hash);
    }
    m_pathTable.endAppending(pathBuffer);
    if (withLeaves)
        m_leafTable.endAppending(leafBuffer);
    m_pathTable.index(pathEntries);
}

quint64 KLXMenuIndex::rootHash() const
{
    return quint64(m_seed) ^ 0x2545F4914F6CDD1Dull;
}

KLXMenuItem::ConstPointer KLXMenuIndex::leafMenuItemMatchingTitle(const QString &title) const
{
    const QStringView key(title);
    const qint32 entry
        = m_leafTable.find(titleHash(key), [this, key](qint32 entry) { return m_leafTable.titleEquals(entry, key); });
    const KLXMenuItem *leaf = entry >= 0 ? m_leafTable.at(entry).item : nullptr;
    return leaf ? leaf->shared_from_this() : nullptr;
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
    const qint32 entry = m_pathTable.find(hash, [this, &components](qint32 entry) {
        // The components from the last one up, against the entry and its ancestors.
        qint32 at = entry;
        for (qsizetype i = components.size() - 1; i >= 0; --i) {
            if (at < 0 || !m_pathTable.titleEquals(at, components[i]))
                return false;
            at = m_pathTable.at(at).parent;
        }
        return at < 0;
    });
    return entry >= 0 ? m_pathTable.at(entry).item->shared_from_this() : nullptr;
}
