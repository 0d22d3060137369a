#pragma once

#include "platform/keyboard/KLXKeyCombo.h"

#include <QKeyCombination>
#include <QString>

#include <optional>

class QKeyEvent;

// The one place where Qt's key events and menu shortcuts become Mac virtual key codes
// and modifier flags. Modifiers are read by MacKeyCodes::modifierFlagsForQtModifiers:
// Ctrl is Command, Meta (Super) is Control, Alt is Option and Shift is Shift.
namespace ShortcutKeyMapping {

// The key code of a key press: from the native scan code when the platform gives one
// (an X or Wayland keycode, evdev + 8), else from Qt::Key through the current layout.
// None for a modifier key on its own or a key that no Mac key code names.
std::optional<quint16> macKeyCodeForKeyEvent(const QKeyEvent &event);
// From Qt::Key alone (text is what the key typed, may be empty), through the fixed
// table of keys without characters and then the current layout.
std::optional<quint16> macKeyCodeForQtKey(int key, Qt::KeyboardModifiers modifiers, const QString &text);

// True for Shift, Control, Alt, Meta and the other keys that are modifiers only.
bool isModifierKey(int key);

// The combination of a menu action's shortcut, read with the same modifiers as a key
// press in the recorder.
std::optional<KLXKeyCombo> keyComboForMenuShortcut(QKeyCombination combination);

// What the recorder shows: the held modifiers as ⌃⌥⇧⌘, in that order, then the key.
QString modifierFlagsDisplayString(quint32 modifierFlags);
QString displayString(const KLXKeyCombo &combo);

} // namespace ShortcutKeyMapping
