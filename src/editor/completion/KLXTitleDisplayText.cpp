/*
 * Keeps the stored and the shown form of a title in step. Every change to the stored text rebuilds
 * the shown one from it, while applyDisplayEdit works the other way: it finds the span that
 * differs in the shown text and hands just that span to replace(), so that separators outside it
 * remain ESC.
 */
#include "editor/completion/KLXTitleDisplayText.h"

#include <algorithm>

QString KLXTitleDisplayText::displayStringForText(const QString &text)
{
    if (!text.contains(Separator))
        return text;
    QString shown = text;
    shown.replace(Separator, Arrow);
    return shown;
}

void KLXTitleDisplayText::setText(const QString &text)
{
    m_text = text;
    m_display = displayStringForText(text);
}

void KLXTitleDisplayText::replace(qsizetype from, qsizetype length, const QString &text)
{
    // The start is clamped first because the allowed length depends on it.
    from = std::clamp<qsizetype>(from, 0, m_text.size());
    length = std::clamp<qsizetype>(length, 0, m_text.size() - from);
    m_text.replace(from, length, text);
    m_display = displayStringForText(m_text);
}

void KLXTitleDisplayText::applyDisplayEdit(const QString &display, qsizetype cursor)
{
    if (display == m_display)
        return;
    // A reference to m_display, which replace() rewrites: nothing may read it or the views below
    // after that call.
    const QString &old = m_display;
    const qsizetype oldLength = old.size();
    const qsizetype newLength = display.size();
    const qsizetype delta = newLength - oldLength;
    const QStringView before(old);
    const QStringView after(display);

    // A plain insertion that ends at the caret, or a plain deletion that starts there.
    if (delta > 0 && cursor >= delta && cursor <= newLength) {
        // Typing "a" at the front of "aa" gives caret 1 and delta 1, so the insertion is placed at
        // 0, not at the end.
        const qsizetype at = cursor - delta;
        if (after.left(at) == before.left(at) && after.mid(cursor) == before.mid(at)) {
            replace(at, 0, display.mid(at, delta));
            return;
        }
    } else if (delta < 0 && cursor >= 0 && cursor <= newLength) {
        const qsizetype removed = -delta;
        if (after.left(cursor) == before.left(cursor) && after.mid(cursor) == before.mid(cursor + removed)) {
            replace(cursor, removed, QString());
            return;
        }
    }

    // Anything else: the common start and end keep their characters.
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(oldLength, newLength);
    while (prefix < shorter && old.at(prefix) == display.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    // Stopping at shorter - prefix keeps the two ends from overlapping. "Open" changed to "Oxn"
    // has prefix 1 and suffix 1, so two characters are replaced by "x".
    while (suffix < shorter - prefix && old.at(oldLength - 1 - suffix) == display.at(newLength - 1 - suffix))
        ++suffix;
    replace(prefix, oldLength - prefix - suffix, display.mid(prefix, newLength - prefix - suffix));
}
