/*
 * Maps a Mac virtual key code to the text shown for it and to its key string. Display text comes
 * from a fixed table first and from the current layout's keymap only when the table has no entry.
 * The key string is settled at once for F1 to F19 and otherwise derived from the display text, so
 * a change to the display text can change key strings too.
 */
#include "platform/keyboard/KLXKeyCombo.h"

#include "platform/bundle/Localized.h"
#include "platform/keyboard/KeyboardLayout.h"

#include <array>

namespace {

// F1 to F20 in order of their function-key numbers.
constexpr std::array<quint16, 20> functionKeyCodes
    = { 122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 90 };

// The position in the table plus one: 122 sits at index 0 and gives 1, 90 at index 19 gives 20.
// Codes not in the table give 0, which callers must rule out.
int functionKeyNumber(quint16 keyCode)
{
    for (std::size_t i = 0; i < functionKeyCodes.size(); ++i) {
        if (functionKeyCodes[i] == keyCode)
            return int(i) + 1;
    }
    return 0;
}

// A null string, not merely an empty one, tells the caller that the table has no entry and the
// layout must decide.
QString fixedDisplayText(quint16 keyCode)
{
    switch (keyCode) {
    case 36:
        return QStringLiteral("\u21A9");
    case 48:
        return QStringLiteral("\u21E5");
    case 49:
        return KLLocalized(QStringLiteral("Space"));
    case 51:
        return QStringLiteral("\u232B");
    case 53:
        return QStringLiteral("\u238B");
    case 71:
        return QStringLiteral("\u2327");
    case 76:
        return QStringLiteral("\u2305");
    case 114:
        return QStringLiteral("?");
    case 115:
        return QStringLiteral("\u2196");
    case 116:
        return QStringLiteral("\u21DE");
    case 117:
        return QStringLiteral("\u2326");
    case 119:
        return QStringLiteral("\u2198");
    case 121:
        return QStringLiteral("\u21DF");
    case 123:
        return QStringLiteral("\u2190");
    case 124:
        return QStringLiteral("\u2192");
    case 125:
        return QStringLiteral("\u2193");
    case 126:
        return QStringLiteral("\u2191");
    case 65:
        return QStringLiteral(".");
    case 67:
        return QStringLiteral("*");
    case 69:
        return QStringLiteral("+");
    case 75:
        return QStringLiteral("/");
    case 78:
        return QStringLiteral("\u2013");
    case 81:
        return QStringLiteral("=");
    case 91:
        return QStringLiteral("8");
    case 92:
        return QStringLiteral("9");
    default:
        break;
    }
    // Codes 82 to 89 run in step with the digits 0 to 7, so 85 gives "3". Code 90 is F20, which is
    // why 8 and 9 have their own cases at 91 and 92.
    if (keyCode >= 82 && keyCode <= 89)
        return QString(QChar(u'0' + (keyCode - 82)));
    // F20 yields 20 and is left out here, so it falls through to the layout.
    if (const int number = functionKeyNumber(keyCode); number >= 1 && number <= 19)
        return QStringLiteral("F%1").arg(number);
    return QString();
}

// Letters, marks, digits, punctuation and symbols; nothing else may be shown as a key.
bool isShowable(char32_t codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

QString KLXKeyCombo::displayTextForKeyCode(quint16 keyCode)
{
    if (QString fixed = fixedDisplayText(keyCode); !fixed.isNull())
        return fixed;
    // Answered before the layout is consulted, so the result is empty but not null even without
    // layout data.
    if (keyCode == NotFoundKeyCode)
        return QStringLiteral("");
    // Without layout data there is no text at all; a key the layout gives nothing for
    // has the empty text.
    const auto keymap = KeyboardLayout::shared().keymap();
    // The check and the translation use the same snapshot, so a layout switch in between cannot
    // mix two layouts.
    if (!keymap->hasLayoutData())
        return QString();
    const QString text = keymap->translate(keyCode);
    if (text.isEmpty())
        return QStringLiteral("");
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t codePoint = text[i].unicode();
        // Characters beyond U+FFFF take two UTF-16 units and must be classified as one code point;
        // a lone surrogate fails the check below.
        if (QChar::isHighSurrogate(codePoint) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        // One unshowable character, such as a control character, discards the whole text.
        if (!isShowable(codePoint))
            return QStringLiteral("");
    }
    return text.toUpper();
}

QString KLXKeyCombo::keyStringForKeyCode(quint16 keyCode)
{
    // F1 to F19 always show as "F1" to "F19"; their key string needs no display text.
    if (const int number = functionKeyNumber(keyCode); number >= 1 && number <= 19)
        return QString(QChar(char16_t(0xF703 + number)));
    const QString display = displayTextForKeyCode(keyCode);
    // Covers single characters ("A" becomes "a") as well as null and empty texts, which stay
    // without a name.
    if (display.size() < 2)
        return display.toLower();
    // Recognised by its code because its display text is a translated word.
    if (keyCode == MacKeyCodes::Space)
        return QStringLiteral(" ");
    return QString();
}
