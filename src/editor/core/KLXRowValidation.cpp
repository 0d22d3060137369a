/*
 * Finds at most one warning per shortcut row in a single forward pass over copied row data. Two
 * hash tables come first: last path component to the first row that has it, and menu title to item
 * positions. The pass keeps a third, from title to the latest row seen. The first test that
 * matches a row ends its turn, so the order of the tests is the priority of the messages. The keys
 * are views, not copies, so the strings behind them must stay alive and unchanged until warnings()
 * returns.
 */
#include "editor/core/KLXRowValidation.h"

#include "platform/bundle/Localized.h"
#include "store/KLXKeyloom.h"

#include <QHash>

namespace {
const QChar Separator = KLXMenuPathSeparatorCharacter;
const QChar Arrow(0x2192);

// QString's own == takes null and empty as equal, but a null key equivalent means none. So null
// matches only null here, and null against "" counts as different.
bool sameKeyEquivalent(const QString &a, const QString &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    return a == b;
}

// The menu items of one title, in the order of the flattened list; a title that only
// one item carries needs no list.
struct TitleEntry
{
    qsizetype first = -1;
    std::vector<qsizetype> more;
};
} // namespace

KLXRowValidation::Messages KLXRowValidation::Messages::english()
{
    // Filled by position, so the order must be that of the struct's fields. localized() looks
    // these texts up, so editing one also changes what it asks for.
    return Messages {
        QStringLiteral("You have configured two different shortcuts for the same menu item. Only one can be saved."),
        QStringLiteral("This menu item title is ambiguous. It may refer to the same menu item as '%@'"),
        QStringLiteral("This menu item title is ambiguous. Do you mean '%@' or '%@' ?"),
        QStringLiteral("This menu item title is ambiguous. Do you mean '%@' ?"),
        QStringLiteral("This menu item title is ambiguous. There is more than one menu item named '%@'"),
    };
}

KLXRowValidation::Messages KLXRowValidation::Messages::localized()
{
    const Messages english = Messages::english();
    return Messages { KLLocalized(english.conflict), KLLocalized(english.pathClash),
        KLLocalized(english.twoCandidates), KLLocalized(english.oneCandidate), KLLocalized(english.noLeaf) };
}

KLXRowValidation::RowSnapshot KLXRowValidation::snapshotOf(const KLXKeyloom &keyloom)
{
    return RowSnapshot { keyloom.title(), keyloom.keyEquivalent(), keyloom.beautifiedTitle() };
}

std::vector<KLXRowValidation::RowSnapshot> KLXRowValidation::snapshotsOf(
    const QList<std::shared_ptr<KLXKeyloom>> &keylooms)
{
    std::vector<RowSnapshot> rows;
    rows.reserve(size_t(keylooms.size()));
    // Every pointer is dereferenced unchecked, so the list must hold no null entry.
    for (const auto &keyloom : keylooms)
        rows.push_back(snapshotOf(*keyloom));
    return rows;
}

QString KLXRowValidation::displayPath(const KLXMenuItem &item)
{
    QString path = item.fullDisplayTitle();
    path.replace(Separator, Arrow);
    return path;
}

QList<QString> KLXRowValidation::warnings(const std::vector<RowSnapshot> &rows,
    const std::optional<KLXMenuItem::Items> &allMenuItems, const Messages &messages)
{
    const qsizetype count = qsizetype(rows.size());
    // All entries start as null strings, so each bare continue in the main pass leaves its row
    // without a warning.
    QList<QString> result(count);

    // The first row whose path ends in a given last component, for the path-clash test:
    // a bare title t clashes with a path that ends in separator + t, and since t holds no
    // separator that is a path whose last component is t.
    QHash<QStringView, qsizetype> firstPathByLastComponent;
    bool anyBare = false;
    for (qsizetype i = 0; i < count; ++i) {
        const QString &title = rows[size_t(i)].title;
        const qsizetype separator = title.lastIndexOf(Separator);
        if (separator < 0) {
            anyBare = anyBare || !title.isEmpty();
            continue;
        }
        // The last component of "File", separator, "Save" is "Save". A path that ends in a
        // separator yields an empty view, which no tested title equals.
        const QStringView last = QStringView(title).mid(separator + 1);
        // Only the topmost row is kept, so the message quotes the first of several clashing paths.
        if (!firstPathByLastComponent.contains(last))
            firstPathByLastComponent.insert(last, i);
    }

    // Menu items by title, built only when some bare title can ask.
    QHash<QStringView, TitleEntry> itemsByTitle;
    const KLXMenuItem::Items *items = allMenuItems && !allMenuItems->isEmpty() ? &*allMenuItems : nullptr;
    if (items && anyBare) {
        itemsByTitle.reserve(items->size());
        for (qsizetype i = 0; i < items->size(); ++i) {
            const QString &title = items->at(i)->title();
            if (title.isNull())
                continue;
            // A new entry starts with first at -1. Items 4, 9 and 12 of one title end as first 4
            // and more {9, 12}.
            TitleEntry &entry = itemsByTitle[QStringView(title)];
            if (entry.first < 0)
                entry.first = i;
            else
                entry.more.push_back(i);
        }
    }

    QHash<QStringView, qsizetype> lastRowByTitle;
    lastRowByTitle.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const RowSnapshot &row = rows[size_t(i)];
        const QString &title = row.title;
        if (title.isNull())
            continue;
        qsizetype previous = -1;
        {
            // Each row is compared with the nearest earlier row of its title only. With keys A, B,
            // B, the second row conflicts with the first, but the third agrees with the second and
            // gets no conflict.
            auto found = lastRowByTitle.find(QStringView(title));
            if (found != lastRowByTitle.end()) {
                previous = *found;
                *found = i;
            } else {
                lastRowByTitle.insert(QStringView(title), i);
            }
        }
        if (title.isEmpty())
            continue;
        // This comes before the separator check because equal full paths can conflict as well as
        // bare titles.
        if (previous >= 0 && !sameKeyEquivalent(rows[size_t(previous)].keyEquivalent, row.keyEquivalent)) {
            result[i] = messages.conflict;
            continue;
        }
        if (title.contains(Separator))
            continue;
        if (const auto clash = firstPathByLastComponent.constFind(QStringView(title));
            clash != firstPathByLastComponent.cend()) {
            result[i] = KLFormat(messages.pathClash, rows[size_t(*clash)].beautifiedTitle);
            continue;
        }
        if (!items)
            continue;
        const auto entry = itemsByTitle.constFind(QStringView(title));
        // One item with this title is no ambiguity.
        if (entry == itemsByTitle.cend() || entry->more.empty())
            continue;
        // Leaves among the candidates, in the flattened list's order.
        const KLXMenuItem *leaves[2] = { nullptr, nullptr };
        // The message names two items, so the search stops at the second leaf. Candidates leaf,
        // non-leaf, leaf give two; a single leaf among several items gets the one-candidate text.
        int leafCount = 0;
        auto consider = [&](qsizetype position) {
            const KLXMenuItem *item = items->at(position).get();
            if (item->isLeaf() && leafCount < 2)
                leaves[leafCount++] = item;
        };
        consider(entry->first);
        for (qsizetype position : entry->more) {
            if (leafCount == 2)
                break;
            consider(position);
        }
        if (leafCount == 2)
            result[i] = KLFormat(messages.twoCandidates, displayPath(*leaves[0]), displayPath(*leaves[1]));
        else if (leafCount == 1)
            result[i] = KLFormat(messages.oneCandidate, displayPath(*leaves[0]));
        else
            result[i] = KLFormat(messages.noLeaf, title);
    }
    return result;
}
