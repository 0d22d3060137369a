#include "store/KLXMenuIndex.h"

#include "store/KLXKeyloom.h"

#include <QHashFunctions>
#include <QVarLengthArray>

#include <algorithm>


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
        for (const KLXMenuItem::ConstPointer &item : level) {
            if (item->children().isEmpty())
                ++leaves;
            else
                pending.push_back(&item->children());
        }
    }
    return { items, leaves };
}

quint32 tagOf(size_t hash)
{
    return quint32(quint64(hash) >> 32);
}
} // namespace

void KLXMenuIndex::Table::reserve(size_t count)
{
    size_t size = 64;
    while (size * 7 < count * 10)
        size *= 2;
    if (size > m_slots.size())
        grow(size);
}

template<typename Matches>
qint32 KLXMenuIndex::Table::find(size_t hash, const Matches &matches) const
{
    if (m_slots.empty())
        return -1;
    const size_t mask = m_slots.size() - 1;
    const quint32 tag = tagOf(hash);
    for (size_t index = tag & mask;; index = (index + 1) & mask) {
        const Slot &slot = m_slots[index];
        if (slot.entry < 0)
            return -1;
        if (slot.tag == tag && matches(slot.entry))
            return slot.entry;
    }
}

void KLXMenuIndex::Table::insert(size_t hash, qint32 entry)
{
    // At most 70 % full, so probe runs stay short and a free slot always ends them.
    if ((m_used + 1) * 10 > m_slots.size() * 7)
        grow(qMax<size_t>(64, 2 * m_slots.size()));
    place(tagOf(hash), entry);
    ++m_used;
}

void KLXMenuIndex::Table::place(quint32 tag, qint32 entry)
{
    const size_t mask = m_slots.size() - 1;
    size_t index = tag & mask;
    while (m_slots[index].entry >= 0)
        index = (index + 1) & mask;
    m_slots[index] = Slot { tag, entry };
}

void KLXMenuIndex::Table::grow(size_t size)
{
    // The slot comes from the tag's bits, so growing needs nothing but the slots.
    std::vector<Slot> old(size, Slot { 0, -1 });
    old.swap(m_slots);
    for (const Slot &slot : old) {
        if (slot.entry >= 0)
            place(slot.tag, slot.entry);
    }
}

size_t KLXMenuIndex::titleHash(QStringView title) const
{
    return qHash(title, m_seed);
}

size_t KLXMenuIndex::pathHash(size_t parentHash, size_t titleHash) const
{
    // Order matters (A/B is not B/A), and the result is mixed well in both halves: the
    // low bits pick the slot, the high ones make the tag.
    quint64 x = quint64(parentHash) * 0x9E3779B97F4A7C15ull ^ quint64(titleHash);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return size_t(x);
}

void KLXMenuIndex::addLeaf(const KLXMenuItem *item, size_t hash)
{
    const QString &title = item->title();
    const qint32 known = m_leafTable.find(hash, [this, &title](qint32 entry) {
        const Entry &leaf = m_leaves[size_t(entry)];
        return QStringView(leaf.title, leaf.length) == QStringView(title);
    });
    if (known >= 0) {
        m_leaves[size_t(known)].item = nullptr;
        return;
    }
    m_leafTable.insert(hash, qint32(m_leaves.size()));
    m_leaves.push_back(Entry { title.constData(), quint32(title.size()), -1, item });
}

KLXMenuIndex::KLXMenuIndex(const Items &topLevelMenuItems)
    : m_topLevel(topLevelMenuItems)
    , m_seed(QHashSeed::globalSeed())
{
    const auto [items, leaves] = countItems(m_topLevel);
    m_paths.reserve(items);
    m_pathTable.reserve(items);
    m_leaves.reserve(leaves);
    m_leafTable.reserve(leaves);
    build(true);
}

KLXMenuIndex::KLXMenuIndex(const Items &topLevelMenuItems, const Items &leafMenuItems)
    : m_topLevel(topLevelMenuItems)
    , m_leafItems(leafMenuItems)
    , m_seed(QHashSeed::globalSeed())
{
    // Every item at most, as a path; the leaves' own walk counts no more.
    const size_t items = size_t(countItems(m_topLevel).first);
    m_paths.reserve(items);
    m_pathTable.reserve(items);
    build(false);
    // Which leaf is unique does not depend on the order the leaves come in, so they are
    // taken in address order: the list is in title order, scattered over memory, and
    // going through it as it is waits on a cache miss per item.
    std::vector<const KLXMenuItem *> leaves;
    leaves.reserve(size_t(leafMenuItems.size()));
    for (const KLXMenuItem::ConstPointer &leaf : leafMenuItems) {
        if (leaf)
            leaves.push_back(leaf.get());
    }
    std::sort(leaves.begin(), leaves.end());
    m_leaves.reserve(leaves.size());
    m_leafTable.reserve(leaves.size());
    for (const KLXMenuItem *leaf : leaves) {
        // An item without title equals no title given.
        if (!leaf->title().isNull())
            addLeaf(leaf, titleHash(leaf->title()));
    }
}

void KLXMenuIndex::build(bool withLeaves)
{
    // One entry per level and title, the first item in menu order, which is what a walk
    // that takes the first match at every level finds. Later items of the same title and
    // their subtrees can never be reached and get no path entries, and neither do titles
    // holding a separator, which no component of a split path can equal. The walk is
    // depth first in menu order, which is the order the reader allocates items in, so it
    // goes through memory mostly forwards.
    constexpr qint32 Unreachable = -2;
    struct Frame
    {
        const KLXMenuItem::ConstPointer *next;
        const KLXMenuItem::ConstPointer *end;
        qint32 entry; // of the items' parent: -1 at the top level, or Unreachable
        size_t hash;
        bool topLevel;
    };
    std::vector<Frame> stack;
    stack.reserve(32);
    const size_t rootHash = size_t(m_seed) ^ size_t(0x2545F4914F6CDD1Dull);
    stack.push_back(Frame { m_topLevel.constData(), m_topLevel.constData() + m_topLevel.size(), -1, rootHash, true });
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next == frame.end) {
            stack.pop_back();
            continue;
        }
        const KLXMenuItem *item = (frame.next++)->get();
        const qint32 parent = frame.entry;
        const size_t parentHash = frame.hash;
        const bool topLevel = frame.topLevel;
        const QString &title = item->title();
        const Items &children = item->children();
        qint32 reached = Unreachable;
        size_t hash = 0;
        // An item without title matches no component and no title.
        if (!title.isNull()) {
            const QStringView own(title);
            const size_t ownHash = titleHash(own);
            if (withLeaves && !topLevel && children.isEmpty())
                addLeaf(item, ownHash);
            if (parent != Unreachable && !holdsSeparator(own)) {
                hash = pathHash(parentHash, ownHash);
                const qint32 known = m_pathTable.find(hash, [this, parent, own](qint32 entry) {
                    const Entry &path = m_paths[size_t(entry)];
                    return path.parent == parent && QStringView(path.title, path.length) == own;
                });
                if (known < 0) {
                    reached = qint32(m_paths.size());
                    m_pathTable.insert(hash, reached);
                    m_paths.push_back(Entry { title.constData(), quint32(title.size()), parent, item });
                }
            }
        }
        if (!children.isEmpty() && (withLeaves || reached != Unreachable))
            stack.push_back(Frame { children.constData(), children.constData() + children.size(), reached, hash, false });
    }
}

KLXMenuItem::ConstPointer KLXMenuIndex::leafMenuItemMatchingTitle(const QString &title) const
{
    const QStringView key(title);
    const qint32 entry = m_leafTable.find(titleHash(key), [this, key](qint32 entry) {
        const Entry &leaf = m_leaves[size_t(entry)];
        return QStringView(leaf.title, leaf.length) == key;
    });
    const KLXMenuItem *leaf = entry >= 0 ? m_leaves[size_t(entry)].item : nullptr;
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
    size_t hash = size_t(m_seed) ^ size_t(0x2545F4914F6CDD1Dull);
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
            if (at < 0)
                return false;
            const Entry &level = m_paths[size_t(at)];
            if (QStringView(level.title, level.length) != components[i])
                return false;
            at = level.parent;
        }
        return at < 0;
    });
    return entry >= 0 ? m_paths[size_t(entry)].item->shared_from_this() : nullptr;
}
