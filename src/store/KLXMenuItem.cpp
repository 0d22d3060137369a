#include "store/KLXMenuItem.h"

#include "platform/accessibility/AXAttributes.h"
#include "platform/bundle/Localized.h"
#include "platform/runtime/LargeArrayAllocator.h"
#include "store/KLXKeyloom.h"
#include "store/KLXMenuKeyEquivalent.h"
#include "store/KLXTitleCollator.h"

#include <QLocale>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {
std::optional<qint64> integralNumber(std::optional<double> number)
{
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number
        || std::fabs(*number) > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return static_cast<qint64>(*number);
}

const QString CheckMark = QString(QChar(0x2713));
} // namespace

KLXMenuItem::ReadContext::ReadContext(AccessibilitySource &source, const ReadLimits &limits)
    : m_source(source)
    , m_limits(limits)
    , m_deadline(source.now() + limits.timeLimit)
{ }

bool KLXMenuItem::ReadContext::prepareCall()
{
    if (m_timedOut)
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - m_source.now());
    if (left.count() <= 0) {
        m_timedOut = true;
        return false;
    }
    m_source.setMessagingTimeout(left);
    return true;
}

KLXMenuItem::KLXMenuItem() = default;
KLXMenuItem::~KLXMenuItem() = default;

const QStringList &KLXMenuItem::fullTitleWords()
{
    static const QStringList words { KLLocalized(QStringLiteral("By ")), KLLocalized(QStringLiteral("As ")) };
    return words;
}

KLXMenuItem::Pointer KLXMenuItem::initWithElement(const AXElement &element, bool loadChildren)
{
    const std::shared_ptr<AccessibilitySource> source = AccessibilitySource::shared();
    ReadContext context(*source);
    return initWithElement(context, element, loadChildren);
}

KLXMenuItem::Pointer KLXMenuItem::initWithElement(ReadContext &context, const AXElement &element, bool loadChildren)
{
    return create(context, element, loadChildren, 0, std::nullopt);
}

KLXMenuItem::Pointer KLXMenuItem::create(ReadContext &context, const AXElement &element, bool loadChildren, int depth,
    const std::optional<QString> &knownTitle)
{
    auto item = std::make_shared<KLXMenuItem>();
    if (element.isNull())
        return item;
    item->loadAttributes(context, element, knownTitle);
    item->loadChildren(context, element, loadChildren, depth);
    return item;
}

void KLXMenuItem::setTitle(const QString &title)
{
    m_title = title;
    // Sort keys are made once here, so that sorting large trees compares bytes only.
    m_sortKey = title.isNull() ? QByteArray() : KLXTitleCollator::sortKey(title);
    // Room past the prefix, so the title's last character may spill over.
    constexpr size_t PrefixBytes = sizeof(m_orderPrefix);
    alignas(8) uchar bytes[PrefixBytes + 8] = {};
    size_t length = 0;
    if (!title.isNull()) {
        const auto keyLength = size_t(m_sortKey.size());
        const auto titleLength = size_t(title.size());
        length = keyLength + 1 + 2 * titleLength;
        std::memcpy(bytes, m_sortKey.constData(), qMin(keyLength, PrefixBytes));
        // The zero after the key is there already; then as much of the title as fits.
        if (keyLength + 1 < PrefixBytes) {
            const size_t start = keyLength + 1;
            const size_t characters = qMin(titleLength, (PrefixBytes - start + 1) / 2);
            const char16_t *units = reinterpret_cast<const char16_t *>(title.constData());
            for (size_t c = 0; c < characters; ++c)
                qToBigEndian<quint16>(quint16(units[c]), bytes + start + 2 * c);
        }
    }
    // Titles are far shorter than 4 GB; a longer one would only sort among its equals.
    m_orderLength = quint32(qMin<size_t>(length, std::numeric_limits<quint32>::max()));
    for (size_t word = 0; word < OrderPrefixWords; ++word)
        m_orderPrefix[word] = qFromBigEndian<quint64>(bytes + 8 * word);
    m_derived.store(nullptr);
}

void KLXMenuItem::setParent(const std::weak_ptr<const KLXMenuItem> &parent)
{
    m_parent = parent;
    m_derived.store(nullptr);
}

std::shared_ptr<const KLXMenuItem::Derived> KLXMenuItem::derived() const
{
    std::shared_ptr<const Derived> known = m_derived.load();
    if (known)
        return known;
    // Two threads may compute the same values at once; either result is right.
    auto made = std::make_shared<Derived>();
    if (const ConstPointer parentItem = parent())
        made->parentTitles = parentItem->hierarchyTitles();
    made->hierarchyTitles = made->parentTitles;
    made->hierarchyTitles.append(m_title.isNull() ? QString(QLatin1String("")) : m_title);
    made->fullDisplayTitle = made->hierarchyTitles.join(KLXMenuPathSeparator);
    m_derived.store(made);
    return made;
}

QStringList KLXMenuItem::parentTitles() const
{
    return derived()->parentTitles;
}

QStringList KLXMenuItem::hierarchyTitles() const
{
    return derived()->hierarchyTitles;
}

QString KLXMenuItem::fullDisplayTitle() const
{
    return derived()->fullDisplayTitle;
}

void KLXMenuItem::prepareDerivedTitles() const
{
    // Iterative, so depth never costs stack.
    QList<const KLXMenuItem *> pending { this };
    while (!pending.isEmpty()) {
        const KLXMenuItem *item = pending.takeLast();
        item->derived();
        for (const ConstPointer &child : item->m_children)
            pending.append(child.get());
    }
}

void KLXMenuItem::removeChildren(const Items &items)
{
    m_children.removeIf([&items](const ConstPointer &child) {
        return std::any_of(items.begin(), items.end(), [&child](const ConstPointer &item) { return item == child; });
    });
}

int KLXMenuItem::compareLongTies(const KLXMenuItem &a, const KLXMenuItem &b)
{
    const qsizetype common = qMin(a.m_sortKey.size(), b.m_sortKey.size());
    if (const int order = std::memcmp(a.m_sortKey.constData(), b.m_sortKey.constData(), size_t(common)))
        return order;
    if (a.m_sortKey.size() != b.m_sortKey.size())
        return a.m_sortKey.size() < b.m_sortKey.size() ? -1 : 1;
    if (a.m_title != b.m_title)
        return a.m_title < b.m_title ? -1 : 1;
    return 0;
}

namespace {
// The order of two order prefixes and lengths, or zero when only the items can tell
// (the prefixes are equal and both strings go on past them) or they are equal.
template<size_t Words>
int comparePrefixes(const quint64 (&a)[Words], quint32 aLength, const quint64 (&b)[Words], quint32 bLength)
{
    for (size_t word = 0; word < Words; ++word) {
        if (a[word] != b[word])
            return a[word] < b[word] ? -1 : 1;
    }
    // Equal padded prefixes: the shorter string is a prefix of the longer one, unless
    // both go on.
    if ((aLength <= Words * 8 || bLength <= Words * 8) && aLength != bLength)
        return aLength < bLength ? -1 : 1;
    return 0;
}
} // namespace

bool KLXMenuItem::titleLessThan(const KLXMenuItem &a, const KLXMenuItem &b)
{
    if (const int order = comparePrefixes(a.m_orderPrefix, a.m_orderLength, b.m_orderPrefix, b.m_orderLength))
        return order < 0;
    return a.m_orderLength > sizeof(a.m_orderPrefix) && compareLongTies(a, b) < 0;
}

namespace {
using SortRecord = KLXMenuItem::TitleOrder::Record;
constexpr size_t PrefixBytes = sizeof(SortRecord::prefix);
// Runs this short are sorted by comparison; longer ones are first split by their bytes.
// Lists up to the longer length are sorted by comparison as a whole: they are cached
// anyway, and splitting would cost more than it saves.
constexpr size_t ShortRun = 64;
constexpr size_t ShortList = 4096;

// Menus are flattened and sorted again and again, and fresh memory costs a page fault
// per page: each thread keeps the arrays of its last sort for the next one.
using SortRecords = std::vector<SortRecord, LargeArrayAllocator<SortRecord>>;
thread_local SortRecords keptRecords;
thread_local SortRecords keptSpare;

unsigned recordByte(const SortRecord &record, size_t byte)
{
    return unsigned(record.prefix[byte / 8] >> (56 - 8 * (byte % 8))) & 0xFFu;
}

// Most significant byte first: each pass splits a run by one byte of the prefixes into
// runs that are then taken apart on their own, each smaller and so cached as it is
// sorted, until a run is short or its prefixes are all equal; a comparison sort finishes
// it. The order is the comparison's, since that begins with the prefixes' bytes. Each
// pass moves the records from one array to the other, and the next pass back, so no pass
// copies; the sorted run ends in spare when intoSpare is set, else in records.
template<typename Less>
void sortRecords(SortRecord *records, SortRecord *spare, size_t count, size_t byte, const Less &less, bool intoSpare)
{
    quint32 counts[256];
    if (count > ShortRun) {
        // Beginnings shared by the whole run, frequent among menu titles, are skipped: the
        // first byte at which any prefix differs from the first one's is found in the pass
        // that counts the values of this byte, which is usually the one.
        std::fill_n(counts, 256, 0);
        size_t differs = PrefixBytes;
        for (size_t i = 0; i < count; ++i) {
            ++counts[recordByte(records[i], byte)];
            for (size_t word = byte / 8; word * 8 < differs; ++word) {
                if (const quint64 bits = records[i].prefix[word] ^ records[0].prefix[word]) {
                    differs = qMin(differs, word * 8 + size_t(__builtin_clzll(bits)) / 8);
                    break;
                }
            }
        }
        if (differs != byte && differs < PrefixBytes) {
            byte = differs;
            std::fill_n(counts, 256, 0);
            for (size_t i = 0; i < count; ++i)
                ++counts[recordByte(records[i], byte)];
        }
        byte = differs;
    }
    if (count <= ShortRun || byte >= PrefixBytes) {
        std::sort(records, records + count, less);
        if (intoSpare)
            std::copy_n(records, count, spare);
        return;
    }
    quint32 next[256];
    quint32 total = 0;
    for (size_t value = 0; value < 256; ++value) {
        next[value] = total;
        total += counts[value];
    }
    for (size_t i = 0; i < count; ++i)
        spare[next[recordByte(records[i], byte)]++] = records[i];
    size_t begin = 0;
    for (size_t value = 0; value < 256; ++value) {
        if (counts[value] > 1)
            sortRecords(spare + begin, records + begin, counts[value], byte + 1, less, !intoSpare);
        else if (counts[value] == 1 && !intoSpare)
            records[begin] = spare[begin];
        begin += counts[value];
    }
}
} // namespace

KLXMenuItem::TitleOrder::TitleOrder()
{
    m_records.swap(keptRecords);
    m_records.clear();
}

KLXMenuItem::TitleOrder::~TitleOrder()
{
    if (m_records.capacity() > keptRecords.capacity())
        m_records.swap(keptRecords);
}

void KLXMenuItem::TitleOrder::append(const KLXMenuItem &item)
{
    // The position breaks the last ties, which keeps the sort stable.
    SortRecord &record = m_records.emplace_back();
    for (size_t word = 0; word < OrderPrefixWords; ++word)
        record.prefix[word] = item.m_orderPrefix[word];
    record.length = item.m_orderLength;
    record.position = quint32(m_records.size() - 1);
}

std::vector<quint32> KLXMenuItem::TitleOrder::sortedPositions(const Items &items)
{
    Q_ASSERT(size_t(items.size()) == m_records.size());
    const auto less = [&items](const SortRecord &a, const SortRecord &b) {
        if (const int order = comparePrefixes(a.prefix, a.length, b.prefix, b.length))
            return order < 0;
        // Only two longer strings that agree on the whole prefix are compared at the items.
        if (a.length > PrefixBytes) {
            if (const int order = compareLongTies(*items.at(a.position), *items.at(b.position)))
                return order < 0;
        }
        return a.position < b.position;
    };
    if (m_records.size() > ShortList) {
        SortRecords spare;
        spare.swap(keptSpare);
        if (spare.size() < m_records.size())
            spare.resize(m_records.size());
        sortRecords(m_records.data(), spare.data(), m_records.size(), 0, less, false);
        spare.swap(keptSpare);
    } else {
        std::sort(m_records.begin(), m_records.end(), less);
    }
    std::vector<quint32> positions;
    positions.reserve(m_records.size());
    for (const SortRecord &record : m_records)
        positions.push_back(record.position);
    return positions;
}

std::vector<quint32> KLXMenuItem::sortedPositions(const Items &items)
{
    TitleOrder order;
    const auto count = size_t(items.size());
    order.reserve(count);
    constexpr size_t FetchAhead = 8;
    for (size_t i = 0; i < count; ++i) {
        if (i + FetchAhead < count)
            items.at(qsizetype(i + FetchAhead))->prefetchForSorting();
        order.append(*items.at(qsizetype(i)));
    }
    return order.sortedPositions(items);
}

void KLXMenuItem::sortByTitle(Items &items)
{
    const std::vector<quint32> positions = sortedPositions(items);
    Items sorted;
    sorted.reserve(items.size());
    ConstPointer *source = items.data();
    for (const quint32 position : positions)
        sorted.append(std::move(source[position]));
    items = std::move(sorted);
}

namespace {
// One bounded attribute read; a failed read is a missing value.
std::optional<AXValue> readAttribute(
    KLXMenuItem::ReadContext &context, const QString &attribute, const AXElement &element)
{
    if (element.isNull() || !context.prepareCall())
        return std::nullopt;
    AXValue value;
    if (context.source().copyAttributeValue(element, attribute, &value) != AXError::Success)
        return std::nullopt;
    return value;
}
} // namespace

std::optional<QString> KLXMenuItem::stringForAttribute(
    ReadContext &context, const QString &attribute, const AXElement &element)
{
    const std::optional<AXValue> value = readAttribute(context, attribute, element);
    if (const QString *string = value ? value->asString() : nullptr)
        return *string;
    return std::nullopt;
}

std::optional<double> KLXMenuItem::numberForAttribute(
    ReadContext &context, const QString &attribute, const AXElement &element)
{
    const std::optional<AXValue> value = readAttribute(context, attribute, element);
    return value ? value->asNumber() : std::nullopt;
}

std::optional<AXValue::Array> KLXMenuItem::arrayForAttribute(
    ReadContext &context, const QString &attribute, const AXElement &element)
{
    if (element.isNull() || !context.prepareCall())
        return std::nullopt;
    AXValue value;
    if (context.source().copyAttributeValue(element, attribute, &value) != AXError::Success)
        return std::nullopt;
    if (const AXValue::Array *array = value.asArray())
        return *array;
    return std::nullopt;
}

std::optional<QString> KLXMenuItem::stringForAttribute(const QString &attribute, const AXElement &element)
{
    const std::shared_ptr<AccessibilitySource> source = AccessibilitySource::shared();
    ReadContext context(*source);
    return stringForAttribute(context, attribute, element);
}

std::optional<double> KLXMenuItem::numberForAttribute(const QString &attribute, const AXElement &element)
{
    const std::shared_ptr<AccessibilitySource> source = AccessibilitySource::shared();
    ReadContext context(*source);
    return numberForAttribute(context, attribute, element);
}

std::optional<AXValue::Array> KLXMenuItem::arrayForAttribute(const QString &attribute, const AXElement &element)
{
    const std::shared_ptr<AccessibilitySource> source = AccessibilitySource::shared();
    ReadContext context(*source);
    return arrayForAttribute(context, attribute, element);
}

std::optional<QString> KLXMenuItem::titleForElement(const AXElement &element)
{
    return stringForAttribute(AXAttributes::Title, element);
}

void KLXMenuItem::loadAttributes(
    ReadContext &context, const AXElement &element, const std::optional<QString> &knownTitle)
{
    if (const std::optional<QString> title
        = knownTitle ? knownTitle : stringForAttribute(context, AXAttributes::Title, element))
        setTitle(*title);
    m_hasCheckmark = stringForAttribute(context, AXAttributes::MenuItemMarkChar, element) == CheckMark;
    const std::optional<QString> character = stringForAttribute(context, AXAttributes::MenuItemCmdChar, element);
    const std::optional<qint64> modifiers
        = integralNumber(numberForAttribute(context, AXAttributes::MenuItemCmdModifiers, element));
    const std::optional<qint64> glyph
        = integralNumber(numberForAttribute(context, AXAttributes::MenuItemCmdGlyph, element));
    m_keyEquivalent = KLXMenuKeyEquivalent::keyEquivalent(character, modifiers, glyph);
}

void KLXMenuItem::loadChildren(ReadContext &context, const AXElement &element, bool loadChildrenFlag, int depth)
{
    const QStringList &words = fullTitleWords();
    bool allFull = std::any_of(words.begin(), words.end(),
        [this](const QString &word) { return m_title.endsWith(word, Qt::CaseInsensitive); });

    std::optional<AXValue::Array> elements = arrayForAttribute(context, AXAttributes::Children, element);
    if (!elements || elements->isEmpty())
        return;
    if (elements->size() == 1) {
        // A menu bar item or a submenu item holds one menu, whose children are the items.
        if (const AXElement *menu = elements->first().asElement();
            menu && stringForAttribute(context, AXAttributes::Role, *menu) == AXRoles::Menu) {
            elements = arrayForAttribute(context, AXAttributes::Children, *menu);
            if (!elements)
                return;
        }
    }
    if (depth >= context.m_limits.maximumDepth) {
        context.m_depthLimitReached = true;
        return;
    }

    context.m_path.append(element);
    QList<Pointer> collected;
    const Pointer self = shared_from_this();
    for (const AXValue &value : std::as_const(*elements)) {
        if (context.m_items >= context.m_limits.maximumItems) {
            context.m_itemLimitReached = true;
            break;
        }
        if (context.m_timedOut)
            break;
        const AXElement *childElement = value.asElement();
        if (!childElement || stringForAttribute(context, AXAttributes::Role, *childElement) != AXRoles::MenuItem)
            continue;
        if (context.m_path.contains(*childElement)) {
            context.m_cycleSkipped = true;
            continue;
        }
        // Untitled items (separators among them) never appear; their subtrees need not
        // be read.
        const std::optional<QString> childTitle = stringForAttribute(context, AXAttributes::Title, *childElement);
        if (!childTitle || childTitle->isEmpty())
            continue;
        ++context.m_items;
        Pointer child = create(context, *childElement, loadChildrenFlag, depth + 1, childTitle);
        child->setParent(self);
        if (allFull) {
            child->m_prefersFullTitle = true;
        } else if (child->m_hasCheckmark) {
            child->m_prefersFullTitle = true;
            for (const Pointer &earlier : std::as_const(collected))
                earlier->m_prefersFullTitle = true;
            allFull = true;
        } else if (std::any_of(words.begin(), words.end(), [&child](const QString &word) {
                       return child->m_title.startsWith(word, Qt::CaseInsensitive);
                   })) {
            child->m_prefersFullTitle = true;
        }
        collected.append(child);
    }
    context.m_path.removeLast();
    m_children = Items(collected.begin(), collected.end());
}
