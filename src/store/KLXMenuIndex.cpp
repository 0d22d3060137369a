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

// Items and leaves below the top level, to size the tables once: counting reads only the
// children lists, which the walk touches anyway.
std::pair<size_t, size_t> countItems(const KLXMenuItem::Items &topLevel)
{
    size_t items = size_t(topLevel.size());
    size_t leaves = 0;
    std::vector<const KLXMenuItem::Items *> pending;
    for (const KLXMenuItem::ConstPointer &item : topLevel) {
        if (!item->children().isEmpty())
            pending.push_back(&item->children());
    }
    while (!pending.empty()) {
        const KLXMenuItem::Items &level = *pending.back();
        pending.pop_back();
        items += size_t(level.size());
        for (const KLXMenuItem::ConstPointer &item : level)
            item->prefetch();
        for (const KLXMenuItem::ConstPointer &item : level) {
            if (item->children().isEmpty())
                ++leaves;
            else
                pending.push_back(&item->children());
        }
    }
    return { items, leaves };
}

// How far ahead of the item at hand the slots of later ones are fetched: far enough that
// the fetches overlap, near enough that they are still cached when needed.
constexpr size_t FetchAhead = 8;
} // namespace

void KLXMenuIndex::Table::reserve(size_t count)
{
    // At most 70 % full, so probe runs stay short and a free slot always ends them.
    Q_ASSERT(m_used == 0);
    Slot free {};
    free.length = Free;
    m_slots.assign(qMax<size_t>(16, count * 10 / 7 + 1), free);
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
        if (slot.length == Free)
            return -1;
        if (slot.hash == hash && matches(qint32(index)))
            return qint32(index);
        if (++index == m_slots.size())
            index = 0;
    }
}

qint32 KLXMenuIndex::Table::insert(quint64 hash, const KLXMenuItem *item, qint32 parent, QStringView title)
{
    // The tree was counted before: a full table is a fault of ours, not of the input.
    Q_ASSERT(m_used < m_slots.size() * 7 / 10 + 1);
    size_t index = start(hash);
    while (m_slots[index].length != Free) {
        if (++index == m_slots.size())
            index = 0;
    }
    Slot &slot = m_slots[index];
    slot.hash = hash;
    slot.item = item;
    slot.parent = parent;
    slot.length = quint32(title.size());
    const auto *characters = reinterpret_cast<const char16_t *>(title.data());
    if (size_t(title.size()) <= InlineCharacters) {
        std::copy_n(characters, title.size(), slot.text);
    } else {
        slot.overflow = quint32(m_longTitles.size());
        m_longTitles.insert(m_longTitles.end(), characters, characters + title.size());
    }
    ++m_used;
    return qint32(index);
}

bool KLXMenuIndex::Table::titleEquals(qint32 at, QStringView title) const
{
    const Slot &slot = m_slots[size_t(at)];
    if (slot.length != quint32(title.size()))
        return false;
    const char16_t *text
        = slot.length <= InlineCharacters ? slot.text : m_longTitles.data() + slot.overflow;
    return std::equal(text, text + slot.length, reinterpret_cast<const char16_t *>(title.data()));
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
    const qint32 known = m_leafTable.find(hash, [this, title](qint32 slot) { return m_leafTable.titleEquals(slot, title); });
    if (known >= 0)
        m_leafTable.at(known).item = nullptr;
    else
        m_leafTable.insert(hash, item, -1, title);
}

KLXMenuIndex::KLXMenuIndex(const Items &topLevelMenuItems)
    : m_topLevel(topLevelMenuItems)
    , m_seed(QHashSeed::globalSeed())
{
    const auto [items, leaves] = countItems(m_topLevel);
    m_pathTable.reserve(items);
    m_leafTable.reserve(leaves);
    build(true);
}

KLXMenuIndex::KLXMenuIndex(const Items &topLevelMenuItems, const Items &leafMenuItems)
    : m_topLevel(topLevelMenuItems)
    , m_leafItems(leafMenuItems)
    , m_seed(QHashSeed::globalSeed())
{
    // Every item at most, as a path; the leaves' own walk counts no more.
    m_pathTable.reserve(countItems(m_topLevel).first);
    build(false);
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
}

void KLXMenuIndex::build(bool withLeaves)
{
    // One record per level and title, the first item in menu order, which is what a walk
    // that takes the first match at every level finds. Later items of the same title and
    // their subtrees can never be reached and get no path records, and neither do titles
    // holding a separator, which no component of a split path can equal. The walk is
    // depth first in menu order, which is the order the reader allocates items in, so it
    // goes through memory mostly forwards. Each item is hashed when the walk meets it and
    // entered a few items later, its slots fetched meanwhile, so that the cache misses of
    // a large tree's tables overlap instead of coming one after the other.
    constexpr qint32 Unreachable = -2;
    enum : quint8 { Leaf = 1, OnPath = 2 };
    struct Visit
    {
        const KLXMenuItem *item;
        quint64 titleHash;
        quint64 pathHash;
        qint32 parent; // visit of the parent item, -1 at the top level
        quint32 index; // of this visit
        quint8 flags;
    };
    struct Frame
    {
        const KLXMenuItem::ConstPointer *next;
        const KLXMenuItem::ConstPointer *end;
        qint32 parent; // visit of the items' parent: -1 at the top level, or Unreachable
        quint64 hash;
        bool topLevel;
    };
    // The path slot of each visit that may be on a path, or Unreachable for a later twin
    // (and so for its subtree).
    std::vector<qint32> recordOf;
    const auto enter = [this, &recordOf](const Visit &visit) {
        const QStringView own(visit.item->title());
        if (visit.flags & Leaf)
            addLeaf(visit.item, own, visit.titleHash);
        if (!(visit.flags & OnPath))
            return;
        const qint32 parent = visit.parent < 0 ? -1 : recordOf[size_t(visit.parent)];
        if (parent == Unreachable)
            return;
        const qint32 known = m_pathTable.find(visit.pathHash, [this, parent, own](qint32 slot) {
            return m_pathTable.at(slot).parent == parent && m_pathTable.titleEquals(slot, own);
        });
        if (known < 0)
            recordOf[visit.index] = m_pathTable.insert(visit.pathHash, visit.item, parent, own);
    };
    Visit pending[FetchAhead];
    size_t noted = 0;
    size_t entered = 0;

    std::vector<Frame> stack;
    stack.reserve(32);
    stack.push_back(Frame { m_topLevel.constData(), m_topLevel.constData() + m_topLevel.size(), -1, rootHash(), true });
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next == frame.end) {
            stack.pop_back();
            continue;
        }
        if (frame.end - frame.next > 4)
            frame.next[4]->prefetch();
        if (frame.end - frame.next > 1)
            __builtin_prefetch(frame.next[1]->title().constData());
        const KLXMenuItem *item = (frame.next++)->get();
        const qint32 parent = frame.parent;
        const quint64 parentHash = frame.hash;
        const bool topLevel = frame.topLevel;
        const QString &title = item->title();
        const Items &children = item->children();
        qint32 visit = Unreachable;
        quint64 hash = 0;
        // An item without title matches no component and no title.
        if (!title.isNull()) {
            const QStringView own(title);
            Visit noting { item, titleHash(own), 0, parent, 0, 0 };
            if (withLeaves && !topLevel && children.isEmpty()) {
                noting.flags |= Leaf;
                m_leafTable.prefetch(noting.titleHash);
            }
            if (parent != Unreachable && !holdsSeparator(own)) {
                hash = noting.pathHash = pathHash(parentHash, noting.titleHash);
                noting.flags |= OnPath;
                noting.index = quint32(recordOf.size());
                visit = qint32(noting.index);
                recordOf.push_back(Unreachable);
                m_pathTable.prefetch(hash);
            }
            if (noting.flags) {
                if (noted - entered == FetchAhead)
                    enter(pending[entered++ % FetchAhead]);
                pending[noted++ % FetchAhead] = noting;
            }
        }
        if (!children.isEmpty() && (withLeaves || visit != Unreachable))
            stack.push_back(Frame { children.constData(), children.constData() + children.size(), visit, hash, false });
    }
    while (entered < noted)
        enter(pending[entered++ % FetchAhead]);
}

quint64 KLXMenuIndex::rootHash() const
{
    return quint64(m_seed) ^ 0x2545F4914F6CDD1Dull;
}

KLXMenuItem::ConstPointer KLXMenuIndex::leafMenuItemMatchingTitle(const QString &title) const
{
    const QStringView key(title);
    const qint32 slot
        = m_leafTable.find(titleHash(key), [this, key](qint32 slot) { return m_leafTable.titleEquals(slot, key); });
    const KLXMenuItem *leaf = slot >= 0 ? m_leafTable.at(slot).item : nullptr;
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
    const qint32 slot = m_pathTable.find(hash, [this, &components](qint32 slot) {
        // The components from the last one up, against the entry and its ancestors.
        qint32 at = slot;
        for (qsizetype i = components.size() - 1; i >= 0; --i) {
            if (at < 0 || !m_pathTable.titleEquals(at, components[i]))
                return false;
            at = m_pathTable.at(at).parent;
        }
        return at < 0;
    });
    return slot >= 0 ? m_pathTable.at(slot).item->shared_from_this() : nullptr;
}
