#pragma once

#include "store/KLXKeyCombo.h"

#include <QKeyCombination>
#include <QString>

#include <optional>

class QKeyEvent;

// The one place where Qt's key events become Mac virtual key codes and modifier flags,
// the way an Apple keyboard behaves on Linux: the Super key (Qt::MetaModifier) is
// Command, Alt is Option, Ctrl is Control and Shift is Shift.
namespace ShortcutKeyMapping {

// The four Mac modifier flags of Qt's modifiers; keypad and group-switch bits drop out.
quint32 modifierFlagsForQtModifiers(Qt::KeyboardModifiers modifiers);
// The reverse, for synthesising events.
Qt::KeyboardModifiers qtModifiersForModifierFlags(quint32 modifierFlags);

// The key code of a key press: from the native scan code when the platform gives one
// (an X or Wayland keycode, evdev + 8), else from Qt::Key through the current layout.
// None for a modifier key on its own or a key that no Mac key code names.
std::optional<quint16> macKeyCodeForKeyEvent(const QKeyEvent &event);
// From Qt::Key alone (text is what the key typed, may be empty), through the fixed
// table of keys without characters and then the current layout.
std::optional<quint16> macKeyCodeForQtKey(int key, Qt::KeyboardModifiers modifiers, const QString &text);

// True for Shift, Control, Alt, Meta and the other keys that are modifiers only.
bool isModifierKey(int key);

// The combination of a menu action's shortcut, as this program's own menu bar is read:
// Qt's Control stands for Command there and Meta for Control.
std::optional<KLXKeyCombo> keyComboForMenuShortcut(QKeyCombination combination);

// What the recorder shows: the held modifiers as ⌃⌥⇧⌘, in that order, then the key.
QString modifierFlagsDisplayString(quint32 modifierFlags);
QString displayString(const KLXKeyCombo &combo);

} // namespace ShortcutKeyMapping
