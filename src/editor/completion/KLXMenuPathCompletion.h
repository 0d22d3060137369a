#pragma once

#include "store/KLXMenuItem.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// A range of UTF-16 positions in a text; a location of NotFound is no range at all.
struct KLXTextRange
{
    static constexpr qsizetype NotFound = -1;

    qsizetype location = NotFound;
    qsizetype length = 0;

    qsizetype end() const { return location + length; }
    bool hasLocation() const { return location != NotFound; }
    friend bool operator==(const KLXTextRange &, const KLXTextRange &) = default;
};

// Completion of menu titles and menu paths over one menu tree, one path component at a
// time. Widget-free; the title field and the editor controller use it on the main thread.
namespace KLXMenuPathCompletion {

using Items = KLXMenuItem::Items;
// The menu item at a path in display or stored form, or null (the editor's path look-up).
using PathLookup = std::function<KLXMenuItem::ConstPointer(const QString &path)>;

// The candidates for the component in range of text. At the start of the text: the
// top-level menus (the application menu at index 0 left out) and the leaf items that
// begin with the typed text, a title shared by several leaves offered as each one's full
// path; when none begin with it, those that contain it. After a separator: the children
// of the menu at the path before the range, by prefix, else by substring; none (no list
// at all) when that path names no menu with children.
std::optional<QStringList> completionsForString(const QString &text, KLXTextRange range, const Items &topLevelMenuItems,
    const Items &leafMenuItems, const PathLookup &lookup);

// 0 when the first candidate begins with the partial text (same case), else -1.
int indexOfSelectedItem(const QStringList &candidates, QStringView partial);

// The path component around the base range: from just after the separator before its
// end to the next separator after it. A base range without location is taken as the
// caret at the end of the text.
KLXTextRange rangeForUserCompletion(const QString &text, KLXTextRange baseRange);

// The string to insert for a final completion: the completion with a separator appended
// when it completes a whole component that names a menu with children and nothing
// follows it but the end of the text or another component.
QString finalCompletion(const QString &text, const QString &completion, KLXTextRange range, const PathLookup &lookup);

enum class TabAction {
    Default, // the usual Tab: the edit ends
    Complete, // open the completion list (the text before the caret ends with a separator)
    InsertSeparator, // replace the selection with one separator, and nothing else
};
TabAction tabActionForText(const QString &text, qsizetype selectionLocation, const PathLookup &lookup);

// Every separator shown as "→", for drawing.
QString displayString(const QString &text);

} // namespace KLXMenuPathCompletion
