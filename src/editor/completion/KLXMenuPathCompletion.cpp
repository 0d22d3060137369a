#include "editor/completion/KLXMenuPathCompletion.h"

#include "store/KLXKeyloom.h"

namespace KLXMenuPathCompletion {

namespace {

constexpr QChar Separator = KLXMenuPathSeparatorCharacter;

enum class Match { Prefix, Substring };

struct Matcher
{
    // A view into the caller's text, so a matcher must not outlive that string.
    QStringView partial;
    Match mode;

    bool operator()(const QString &title) const
    {
        // With nothing typed yet, every title matches, so an empty component lists all its
        // choices.
        if (partial.isEmpty())
            return true;
        return mode == Match::Prefix ? QStringView(title).startsWith(partial, Qt::CaseInsensitive)
                                     : QStringView(title).contains(partial, Qt::CaseInsensitive);
    }
};

void childrenPass(const Items &children, const Matcher &matches, QStringList &candidates)
{
    for (const auto &child : children) {
        const QString &title = child->title();
        if (title.isNull() || !matches(title))
            continue;
        // Compares with the last candidate only: equal titles with another candidate between them
        // both stay.
        if (!candidates.isEmpty() && candidates.constLast() == title)
            continue;
        candidates.append(title);
    }
}

void topLevelPass(const Items &topLevel, qsizetype first, const Matcher &matches, QStringList &candidates)
{
    for (qsizetype i = first; i < topLevel.size(); ++i) {
        const QString &title = topLevel.at(i)->title();
        if (!title.isNull() && matches(title))
            candidates.append(title);
    }
}

// A title that several leaves share is offered as each one's path, once each.
void leafPass(const Items &leaves, const Matcher &matches, QStringList &candidates)
{
    // The last leaf that matched, not the last one visited. A shared title is noticed only when
    // its leaves follow each other among the matches, so the list must keep equal titles together.
    const KLXMenuItem *previous = nullptr;
    for (const auto &item : leaves) {
        const QString &title = item->title();
        if (title.isNull() || !matches(title))
            continue;
        if (item->prefersFullTitle()) {
            candidates.append(item->fullDisplayTitle());
        } else if (previous && previous->title() == title) {
            // The second leaf of a shared title also corrects the first. For Close in both File
            // and Window, the bare Close is taken back and replaced by the File path, then the
            // Window path is added. A third Close finds a path in last place and adds just its
            // own.
            if (!candidates.isEmpty() && candidates.constLast() == title) {
                candidates.removeLast();
                candidates.append(previous->fullDisplayTitle());
            }
            const QString path = item->fullDisplayTitle();
            if (candidates.isEmpty() || candidates.constLast() != path)
                candidates.append(path);
        } else {
            candidates.append(title);
        }
        previous = item.get();
    }
}

} // namespace

std::optional<QStringList> completionsForString(const QString &text, KLXTextRange range, const Items &topLevelMenuItems,
    const Items &leafMenuItems, const PathLookup &lookup)
{
    // No list at all differs from an empty list, which means that the range was usable but nothing
    // matched.
    if (!range.hasLocation() || range.location < 0 || range.end() > text.size())
        return std::nullopt;
    const QStringView partial = QStringView(text).mid(range.location, range.length);
    QStringList candidates;

    if (range.location > 0) {
        // The text passed to the look-up still ends with the separator before the component.
        const auto menu = lookup ? lookup(text.left(range.location)) : nullptr;
        if (!menu || menu->children().isEmpty())
            return std::nullopt;
        childrenPass(menu->children(), Matcher { partial, Match::Prefix }, candidates);
        if (candidates.isEmpty())
            childrenPass(menu->children(), Matcher { partial, Match::Substring }, candidates);
        return candidates;
    }

    const Matcher prefix { partial, Match::Prefix };
    const Matcher substring { partial, Match::Substring };
    // Both prefix passes contribute to one list. The substring passes are fallbacks, and the leaf
    // one runs only if no top-level title contained the text either.
    topLevelPass(topLevelMenuItems, 1, prefix, candidates);
    leafPass(leafMenuItems, prefix, candidates);
    if (candidates.isEmpty())
        topLevelPass(topLevelMenuItems, 0, substring, candidates);
    if (candidates.isEmpty())
        leafPass(leafMenuItems, substring, candidates);
    return candidates;
}

int indexOfSelectedItem(const QStringList &candidates, QStringView partial)
{
    // An empty partial text selects the first candidate. Typing "fi" selects nothing when the
    // first one is "File", although the matching above ignores case.
    if (!candidates.isEmpty() && QStringView(candidates.constFirst()).startsWith(partial, Qt::CaseSensitive))
        return 0;
    return -1;
}

KLXTextRange rangeForUserCompletion(const QString &text, KLXTextRange baseRange)
{
    const qsizetype n = text.size();
    qsizetype e = baseRange.hasLocation() ? baseRange.end() : n;
    e = std::clamp<qsizetype>(e, 0, n);
    qsizetype start = 0;
    // Looks left from the character before the end of the base range. For "File", ESC, "Open" with
    // the caret at 6, the ESC at 4 gives start 5, and with no later ESC the result is location 5,
    // length 4.
    for (qsizetype i = std::min(e, n) - 1; i >= 0; --i) {
        if (text.at(i) == Separator) {
            start = i + 1;
            break;
        }
    }
    qsizetype end = text.indexOf(Separator, e);
    if (end < 0)
        end = n;
    return KLXTextRange { start, end - start };
}

QString finalCompletion(const QString &text, const QString &completion, KLXTextRange range, const PathLookup &lookup)
{
    if (!range.hasLocation() || completion.endsWith(Separator))
        return completion;
    const QString before = text.left(range.location);
    // A range that starts inside a component does not complete a whole one, so no separator is
    // added.
    if (!before.isEmpty() && !before.endsWith(Separator))
        return completion;
    // The separator is already there; adding one would leave an empty component between the two.
    if (range.end() < text.size() && text.at(range.end()) == Separator)
        return completion;
    const auto item = lookup ? lookup(before + completion) : nullptr;
    if (item && !item->children().isEmpty())
        return completion + Separator;
    return completion;
}

TabAction tabActionForText(const QString &text, qsizetype selectionLocation, const PathLookup &lookup)
{
    if (selectionLocation <= 0)
        return TabAction::Default;
    const QString before = text.left(selectionLocation);
    if (before.endsWith(Separator))
        return TabAction::Complete;
    const auto item = lookup ? lookup(before) : nullptr;
    if (item && item->children().isEmpty())
        return TabAction::Default;
    // Reached for a menu with children and also for a path that the look-up does not know.
    return TabAction::InsertSeparator;
}

QString displayString(const QString &text)
{
    if (!text.contains(Separator))
        return text;
    QString shown = text;
    shown.replace(Separator, QChar(0x2192));
    return shown;
}

} // namespace KLXMenuPathCompletion
