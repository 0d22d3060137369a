#include "store/KLXMenuIndex.h"

#include "store/KLXKeyloom.h"

#include <QHashFunctions>

#include <cstring>

namespace {
const QChar Separator = KLXMenuPathSeparator.at(0);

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
    m_hashes.reserve(count);
}

template<typename Matches>
qint32 KLXMenuIndex::Table::find(size_t hash, const Matches &matches) const
{
    if (m_slots.empty())
        return -1;
    const size_t mask = m_slots.size() - 1;
    const quint32 tag = tagOf(hash);
    for (size_t index = hash & mask;; index = (index + 1) & mask) {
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
    if ((m_hashes.size() + 1) * 10 > m_slots.size() * 7)
        grow(qMax<size_t>(64, 2 * m_slots.size()));
    if (m_hashes.size() <= size_t(entry))
        m_hashes.resize(size_t(entry) + 1);
    m_hashes[size_t(entry)] = hash;
    place(hash, entry);
}

void KLXMenuIndex::Table::place(size_t hash, qint32 entry)
{
    const size_t mask = m_slots.size() - 1;
    size_t index = hash & mask;
    while (m_slots[index].entry >= 0)
        index = (index + 1) & mask;
    m_slots[index] = Slot { tagOf(hash), entry };
}

void KLXMenuIndex::Table::grow(size_t size)
{
    m_slots.assign(size, Slot { 0, -1 });
    for (size_t entry = 0; entry < m_hashes.size(); ++entry)
        place(m_hashes[entry], qint32(entry));
}

qint32 KLXMenuIndex::findEntry(const Table &table, const std::vector<Entry> &entries, QStringView key) const
{
    return table.find(qHash(key, m_seed), [&](qint32 entry) { return text(entries[size_t(entry)]) == key; });
}

KLXMenuIndex::KLXMenuIndex(const Items &topLevelMenuItems, const Items &leafMenuItems)
    : m_topLevel(topLevelMenuItems)
    , m_leafItems(leafMenuItems)
    , m_seed(QHashSeed::globalSeed())
{
    // Most items of a menu tree are leaves: a good first guess, the tables grow past it.
    const auto expected = size_t(leafMenuItems.size() + topLevelMenuItems.size());
    m_text.reserve(expected * 24);
    const auto append = [this](QStringView part) {
        const size_t at = m_text.size();
        m_text.resize(at + size_t(part.size()));
        std::memcpy(m_text.data() + at, part.utf16(), size_t(part.size()) * sizeof(char16_t));
    };

    m_leaves.reserve(size_t(leafMenuItems.size()));
    m_leafTable.reserve(size_t(leafMenuItems.size()));
    const qsizetype leafCount = leafMenuItems.size();
    for (qsizetype i = 0; i < leafCount; ++i) {
        // Leaves come in title order, scattered in memory: fetch items and then their
        // titles a few steps ahead, so that the misses overlap instead of adding up.
        if (i + 16 < leafCount)
            __builtin_prefetch(leafMenuItems.at(i + 16).get());
        if (i + 8 < leafCount)
            __builtin_prefetch(leafMenuItems.at(i + 8)->title().constData());
        const KLXMenuItem::ConstPointer &leaf = leafMenuItems.at(i);
        const QString &title = leaf->title();
        // An item without title equals no title given.
        if (title.isNull())
            continue;
        const size_t hash = qHash(QStringView(title), m_seed);
        const qint32 known = m_leafTable.find(
            hash, [this, &title](qint32 entry) { return text(m_leaves[size_t(entry)]) == QStringView(title); });
        if (known >= 0) {
            m_leaves[size_t(known)].item = nullptr;
            continue;
        }
        m_leafTable.insert(hash, qint32(m_leaves.size()));
        m_leaves.push_back(Entry { quint32(m_text.size()), quint32(title.size()), leaf.get() });
        append(title);
    }

    // One entry per level and title, the first item in menu order, which is what a walk
    // that takes the first match at every level finds. Later items of the same title and
    // their subtrees can never be reached and are left out, and so are titles holding a
    // separator, which no component of a split path can equal; so equal paths mean equal
    // titles at every level.
    struct Pending
    {
        const KLXMenuItem *item;
        qint32 entry;
    };
    std::vector<Pending> pending;
    m_paths.reserve(expected);
    m_pathTable.reserve(expected);
    const auto enter = [&](qint32 parent, const Items &level) {
        for (const KLXMenuItem::ConstPointer &item : level) {
            const QString &title = item->title();
            if (title.isNull() || title.contains(Separator))
                continue;
            const size_t start = m_text.size();
            if (parent >= 0) {
                const Entry &parentEntry = m_paths[size_t(parent)];
                m_text.resize(start + parentEntry.length + 1);
                std::memcpy(m_text.data() + start, m_text.data() + parentEntry.offset,
                    parentEntry.length * sizeof(char16_t));
                m_text[start + parentEntry.length] = Separator.unicode();
            }
            append(title);
            const Entry entry { quint32(start), quint32(m_text.size() - start), item.get() };
            const size_t hash = qHash(text(entry), m_seed);
            if (findEntry(m_pathTable, m_paths, text(entry)) >= 0) {
                m_text.resize(start);
                continue;
            }
            m_pathTable.insert(hash, qint32(m_paths.size()));
            m_paths.push_back(entry);
            pending.push_back(Pending { item.get(), qint32(m_paths.size() - 1) });
        }
    };
    enter(-1, topLevelMenuItems);
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        enter(next.entry, next.item->children());
    }
}

KLXMenuItem::ConstPointer KLXMenuIndex::leafMenuItemMatchingTitle(const QString &title) const
{
    const qint32 entry = findEntry(m_leafTable, m_leaves, title);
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
    const qint32 entry = findEntry(m_pathTable, m_paths, rest);
    return entry >= 0 ? m_paths[size_t(entry)].item->shared_from_this() : nullptr;
}
