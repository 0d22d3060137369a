/*
 * Turns Qt key presses and menu shortcuts into Mac key codes, and modifier flags into the symbols
 * shown to the user. A key press is tried by its native scan code first, then by the fixed table
 * and last by the characters of the current layout. A menu shortcut has no scan code or text, so
 * it starts at the table. Both take their flags from the same function, which lets a recorded
 * combination be compared with a menu's. An empty result means that no key was found.
 */
#include "frameworks/recorder/ShortcutKeyMapping.h"

#include "platform/keyboard/KeyboardLayout.h"
#include "platform/keyboard/MacKeyCodes.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace ShortcutKeyMapping {

namespace {

// Keys that type no character, by their Mac key code.
std::optional<quint16> fixedKeyCode(int key, Qt::KeyboardModifiers modifiers)
{
    // Matters only for keys that also exist in the main block, such as digits; the first switch
    // ignores it.
    const bool keypad = modifiers & Qt::KeypadModifier;
    switch (key) {
    case Qt::Key_Return:
        return 36;
    // Qt reports the keypad's key as Key_Enter and the main one as Key_Return; they have separate
    // Mac codes.
    case Qt::Key_Enter:
        return 76;
    case Qt::Key_Tab:
    // Qt reports Shift-Tab as Backtab, though it is the same physical key.
    case Qt::Key_Backtab:
        return 48;
    case Qt::Key_Space:
        return 49;
    // The Mac calls this key Delete (51); Qt's Key_Delete is its forward delete (117).
    case Qt::Key_Backspace:
        return 51;
    case Qt::Key_Escape:
        return 53;
    case Qt::Key_Delete:
        return 117;
    case Qt::Key_Home:
        return 115;
    case Qt::Key_End:
        return 119;
    case Qt::Key_PageUp:
        return 116;
    case Qt::Key_PageDown:
        return 121;
    case Qt::Key_Left:
        return 123;
    case Qt::Key_Right:
        return 124;
    case Qt::Key_Down:
        return 125;
    case Qt::Key_Up:
        return 126;
    case Qt::Key_Help:
    case Qt::Key_Insert:
        return 114;
    case Qt::Key_Clear:
        return 71;
    case Qt::Key_Menu:
        return 110;
    case Qt::Key_VolumeUp:
        return 72;
    case Qt::Key_VolumeDown:
        return 73;
    case Qt::Key_VolumeMute:
        return 74;
    default:
        break;
    }
    // Key_F1 gives index 0 and Key_F20 index 19, so the table must have at least 20 entries.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F20)
        return MacKeyCodes::FunctionKeys[size_t(key - Qt::Key_F1)];
    if (keypad) {
        // Indexed by digit. The codes skip 90: digit 7 is 89, digit 8 is 91.
        static constexpr quint16 keypadDigits[10] = { 82, 83, 84, 85, 86, 87, 88, 89, 91, 92 };
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return keypadDigits[key - Qt::Key_0];
        switch (key) {
        // The decimal key types a point or a comma, depending on the layout.
        case Qt::Key_Period:
        case Qt::Key_Comma:
            return 65;
        case Qt::Key_Asterisk:
            return 67;
        case Qt::Key_Plus:
            return 69;
        case Qt::Key_Slash:
            return 75;
        case Qt::Key_Minus:
            return 78;
        case Qt::Key_Equal:
            return 81;
        default:
            break;
        }
    }
    return std::nullopt;
}

// The key of the current layout that types text with the given flags held.
std::optional<quint16> layoutKeyCode(const QString &text, quint32 modifierFlags)
{
    // Empty text would match the first key whose translation is empty.
    if (text.isEmpty())
        return std::nullopt;
    const auto keymap = KeyboardLayout::shared().keymap();
    if (!keymap->hasLayoutData())
        return std::nullopt;
    // The plain characters first (Qt names letters in upper case whatever Shift does),
    // then what the key types with Shift or Option held ("!" for Shift-1).
    const QString lower = text.toLower();
    // When several keys type the same character, the lowest code wins.
    for (quint16 code = 0; code < MacKeyCodes::KeyCodeCount; ++code) {
        if (keymap->translate(code).toLower() == lower)
            return code;
    }
    // Only Shift and Option change the character looked up here; Command and Control are dropped.
    // With neither held, typing is 0 and the second search does not run.
    const quint32 typing = modifierFlags & (MacKeyCodes::ShiftFlag | MacKeyCodes::OptionFlag);
    for (quint16 code = 0; typing && code < MacKeyCodes::KeyCodeCount; ++code) {
        if (keymap->translate(code, typing) == text)
            return code;
    }
    return std::nullopt;
}

} // namespace

bool isModifierKey(int key)
{
    // The lock keys count as well, so pressing Caps Lock gives no key code.
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

std::optional<quint16> macKeyCodeForQtKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    if (key == 0 || key == Qt::Key_unknown || isModifierKey(key))
        return std::nullopt;
    // Must come before the layout: keypad 1 and the 1 of the digit row have the same Qt key, and
    // only the table tells them apart (83 for the keypad).
    if (const auto fixed = fixedKeyCode(key, modifiers))
        return fixed;
    const quint32 flags = MacKeyCodes::modifierFlagsForQtModifiers(modifiers);
    // Qt names character keys by their upper-case character.
    if (key > 0x20 && key <= 0x10FFFF && key < Qt::Key_Escape) {
        // For these keys the value is the character itself: Qt::Key_A is 0x41 and is looked up as
        // "A". If no key types it, the event's text gets a try below.
        if (const auto code = layoutKeyCode(QString::fromUcs4(reinterpret_cast<const char32_t *>(&key), 1), flags))
            return code;
    }
    // Control turns the text into a control character, which names no key.
    if (!text.isEmpty() && text.at(0).unicode() >= 0x20)
        return layoutKeyCode(text, flags);
    return std::nullopt;
}

std::optional<quint16> macKeyCodeForKeyEvent(const QKeyEvent &event)
{
    // Checked before the scan code, because a modifier key has a scan code too and could be taken
    // for an ordinary key.
    if (isModifierKey(event.key()))
        return std::nullopt;
    // X11 and Wayland keycodes are evdev codes plus 8; other platforms give none.
    const quint32 scanCode = event.nativeScanCode();
    const QString platform = QGuiApplication::platformName();
    if (scanCode > 8 && (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")))) {
        // Keycode 38 is evdev 30, the A key, whose Mac code is 0. Zero is therefore a valid result
        // and only negative values mean unknown.
        if (const int code = MacKeyCodes::macKeyCodeForEvdevCode(int(scanCode) - 8); code >= 0)
            return quint16(code);
    }
    return macKeyCodeForQtKey(event.key(), event.modifiers(), event.text());
}

std::optional<KLXKeyCombo> keyComboForMenuShortcut(QKeyCombination combination)
{
    const Qt::KeyboardModifiers qt = combination.keyboardModifiers();
    // No typed text exists for a menu shortcut, so the key value alone decides.
    const auto code = macKeyCodeForQtKey(combination.key(), qt, QString());
    if (!code)
        return std::nullopt;
    const quint32 flags = MacKeyCodes::modifierFlagsForQtModifiers(qt);
    return KLXKeyCombo::make(*code, flags);
}

QString modifierFlagsDisplayString(quint32 modifierFlags)
{
    // Shift and Command together give U+21E7 U+2318, whatever the order in which they were
    // pressed.
    QString text;
    if (modifierFlags & MacKeyCodes::ControlFlag)
        text += QChar(0x2303);
    if (modifierFlags & MacKeyCodes::OptionFlag)
        text += QChar(0x2325);
    if (modifierFlags & MacKeyCodes::ShiftFlag)
        text += QChar(0x21E7);
    if (modifierFlags & MacKeyCodes::CommandFlag)
        text += QChar(0x2318);
    return text;
}

QString displayString(const KLXKeyCombo &combo)
{
    return modifierFlagsDisplayString(combo.modifierFlags) + combo.displayText();
}

} // namespace ShortcutKeyMapping
