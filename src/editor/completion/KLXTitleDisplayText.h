#pragma once

#include "store/KLXKeyloom.h"

#include <QString>

// The text of a title being edited, kept twice: as stored, with ESC between the menu
// titles of a path, and as shown, with "→" in place of each ESC. The two have the same
// length, so a position means the same in both. Which "→" is a separator is known by
// its position alone: an arrow that a menu title itself contains stays an arrow.
class KLXTitleDisplayText
{
public:
    static constexpr QChar Separator = KLXMenuPathSeparatorCharacter;
    static constexpr QChar Arrow = QChar(0x2192);

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    const QString &displayText() const { return m_display; }

    // Takes the shown text after an edit made in the shown form (typing, deleting,
    // pasting, undo). cursor is the caret after the edit: an insertion ends there and a
    // deletion starts there, which tells which of several equal characters changed.
    // Characters that came in are taken as they are (an ESC among them is a separator).
    void applyDisplayEdit(const QString &display, qsizetype cursor);
    // Replaces a span with stored-form text (a completion, a separator).
    void replace(qsizetype from, qsizetype length, const QString &text);

    static QString displayStringForText(const QString &text);

private:
    QString m_text;
    QString m_display;
};
