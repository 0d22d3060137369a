#pragma once

#include "platform/accessibility/AccessibilitySource.h"
#include "platform/runtime/LargeArrayAllocator.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// Bounds of one menu read, so that a cyclic, enormous or stalled tree cannot hang the
// caller or overflow its stack.
struct KLXMenuReadLimits
{
    int maximumDepth = 24;
    qint64 maximumItems = 50000;
    std::chrono::milliseconds timeLimit { 3000 };
};

// One item of another application's menu, read through the element source together with
// its whole subtree when it is created. Items are complete when their initialiser
// returns; the menu reader may still prune and cut titles before it hands a tree out,
// after that nobody changes them, so background threads may read published trees. The
// derived titles are computed while the tree is built and again on first use after a
// change of title or parent (thread-safe either way).
class KLXMenuItem : public std::enable_shared_from_this<KLXMenuItem>
{
    static constexpr size_t OrderPrefixWords = 5;

public:
    using Pointer = std::shared_ptr<KLXMenuItem>;
    using ConstPointer = std::shared_ptr<const KLXMenuItem>;
    using Items = QList<ConstPointer>;

    using ReadLimits = KLXMenuReadLimits;

    // The state of one bounded read: the source, the deadline and what was cut short.
    class ReadContext
    {
    public:
        explicit ReadContext(AccessibilitySource &source, const ReadLimits &limits = ReadLimits());
        AccessibilitySource &source() const { return m_source; }
        const ReadLimits &limits() const { return m_limits; }
        // False once the time limit has passed; otherwise bounds the next call by what
        // is left of it.
        bool prepareCall();
        bool timedOut() const { return m_timedOut; }
        bool itemLimitReached() const { return m_itemLimitReached; }
        bool depthLimitReached() const { return m_depthLimitReached; }
        bool cycleSkipped() const { return m_cycleSkipped; }
        qint64 itemCount() const { return m_items; }

    private:
        friend class KLXMenuItem;
        AccessibilitySource &m_source;
        ReadLimits m_limits;
        std::chrono::steady_clock::time_point m_deadline;
        qint64 m_items = 0;
        bool m_timedOut = false;
        bool m_itemLimitReached = false;
        bool m_depthLimitReached = false;
        bool m_cycleSkipped = false;
        QList<AXElement> m_path;
    };

    // With a null element: an empty item (no title, no children). The flag is handed on
    // to every child unchanged and changes nothing else: the whole subtree is read.
    static Pointer initWithElement(const AXElement &element, bool loadChildren);
    static Pointer initWithElement(ReadContext &context, const AXElement &element, bool loadChildren);

    KLXMenuItem();
    ~KLXMenuItem();
    KLXMenuItem(const KLXMenuItem &) = delete;
    KLXMenuItem &operator=(const KLXMenuItem &) = delete;

    // Null when the item has no title.
    const QString &title() const { return m_title; }
    void setTitle(const QString &title);
    ConstPointer parent() const { return m_parent.lock(); }
    void setParent(const std::weak_ptr<const KLXMenuItem> &parent);
    const Items &children() const { return m_children; }
    void setChildren(const Items &children) { m_children = children; }
    bool hasCheckmark() const { return m_hasCheckmark; }
    void setHasCheckmark(bool hasCheckmark) { m_hasCheckmark = hasCheckmark; }
    // A key-equivalent string, or null.
    QString keyEquivalent() const { return m_keyEquivalent; }
    void setKeyEquivalent(const QString &keyEquivalent) { m_keyEquivalent = keyEquivalent; }
    bool prefersFullTitle() const { return m_prefersFullTitle; }
    void setPrefersFullTitle(bool prefersFullTitle) { m_prefersFullTitle = prefersFullTitle; }

    bool isLeaf() const { return m_children.isEmpty(); }

    // Ancestors' titles, top-level first (empty for a top-level item); a missing title
    // counts as the empty string.
    QStringList parentTitles() const;
    QStringList hierarchyTitles() const;
    // hierarchyTitles joined with the menu path separator, without a leading one.
    QString fullDisplayTitle() const;

    // Children without the given items (compared by identity).
    void removeChildren(const Items &items);

    // Asks for the item's title and children fields to be brought into the cache: large
    // trees lie scattered over memory, and fetching a few items ahead of the one at hand
    // lets the misses overlap.
    void prefetch() const
    {
        __builtin_prefetch(&m_title);
        __builtin_prefetch(&m_children);
    }
    // The same for what sharing the item and making its sort record read: its reference
    // count, which an item made by make_shared has just before it and which every copy of
    // a pointer to it writes, its children and its order prefix.
    void prefetchForSorting() const
    {
        __builtin_prefetch(reinterpret_cast<const char *>(this) - 8);
        __builtin_prefetch(&m_children);
        __builtin_prefetch(&m_orderLength);
    }

    // Computes the derived titles of this item and its whole subtree now.
    void prepareDerivedTitles() const;

    // Orders titles as the platform's localized standard comparison does (case-blind,
    // numbers by value); ties are broken by exact comparison so the order is total.
    static bool titleLessThan(const KLXMenuItem &a, const KLXMenuItem &b);
    // Stable: items of equal titles keep their order.
    static void sortByTitle(Items &items);
    // The positions of items in the order sortByTitle gives them.
    static std::vector<quint32> sortedPositions(const Items &items);

    // The order of sortByTitle for items taken one at a time, so that a caller that goes
    // through the items anyway makes each one's sort record while the item is at hand;
    // sorting then reads no item but in the rarest ties.
    class TitleOrder
    {
    public:
        TitleOrder();
        ~TitleOrder();
        TitleOrder(const TitleOrder &) = delete;
        TitleOrder &operator=(const TitleOrder &) = delete;

        void reserve(size_t count) { m_records.reserve(count); }
        // The item at the next position; reads only the item's own fields.
        void append(const KLXMenuItem &item);
        // The positions in title order; items are the ones appended, in the same order.
        std::vector<quint32> sortedPositions(const Items &items);

        // An item's order prefix and length (see m_orderPrefix), and its position.
        struct Record
        {
            quint64 prefix[OrderPrefixWords];
            quint32 length;
            quint32 position;
        };

    private:
        std::vector<Record, LargeArrayAllocator<Record>> m_records;
    };

    // Attribute reads; none when there is no element, the read fails or the value has
    // another type.
    static std::optional<QString> stringForAttribute(const QString &attribute, const AXElement &element);
    static std::optional<double> numberForAttribute(const QString &attribute, const AXElement &element);
    static std::optional<AXValue::Array> arrayForAttribute(const QString &attribute, const AXElement &element);
    static std::optional<QString> titleForElement(const AXElement &element);

    static std::optional<QString> stringForAttribute(
        ReadContext &context, const QString &attribute, const AXElement &element);
    static std::optional<double> numberForAttribute(
        ReadContext &context, const QString &attribute, const AXElement &element);
    static std::optional<AXValue::Array> arrayForAttribute(
        ReadContext &context, const QString &attribute, const AXElement &element);

    // The localized words whose presence at the end of a menu title, or at the start of
    // an item title, makes its items prefer their full paths ("By ", "As ").
    static const QStringList &fullTitleWords();

private:
    struct Derived
    {
        QStringList parentTitles;
        QStringList hierarchyTitles;
        QString fullDisplayTitle;
    };
    std::shared_ptr<const Derived> derived() const;

    void loadAttributes(ReadContext &context, const AXElement &element, const std::optional<QString> &knownTitle);
    void loadChildren(ReadContext &context, const AXElement &element, bool loadChildren, int depth);
    static Pointer create(ReadContext &context, const AXElement &element, bool loadChildren, int depth,
        const std::optional<QString> &knownTitle);

    // The order of two items whose order prefixes and lengths are equal and longer than
    // the prefix: their whole keys, then their titles.
    static int compareLongTies(const KLXMenuItem &a, const KLXMenuItem &b);

    // The fields walks and sorts read come first, beside the reference count.
    QString m_title;
    Items m_children;
    // The whole order of the item as one byte string: its title's collation key, a zero
    // byte (keys hold none, so a key that is a prefix of another still sorts first), then
    // the title's UTF-16 code units big-endian, which order as the exact comparison does.
    // Kept are its first 40 bytes, as big-endian numbers zero-padded, and its length (zero
    // without a title, which sorts first): that is all of it for titles up to a dozen
    // characters or so, so sorting compares integers, and reads nothing but the item,
    // in all but the rarest ties.
    quint64 m_orderPrefix[OrderPrefixWords] = {};
    quint32 m_orderLength = 0;
    bool m_hasCheckmark = false;
    bool m_prefersFullTitle = false;
    QByteArray m_sortKey; // the title's collation key, null without a title
    std::weak_ptr<const KLXMenuItem> m_parent;
    QString m_keyEquivalent;
    mutable std::atomic<std::shared_ptr<const Derived>> m_derived;
};
