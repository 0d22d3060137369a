#pragma once

#include <QtGlobal>
#include <qnamespace.h>

#include <array>

// Virtual key codes of the Mac keyboard (0..127) and the modifier bits of its event
// flags. Stored key equivalents and recorder values speak in these, so the keyboard
// layer translates them to the Linux input codes that xkbcommon understands.
namespace MacKeyCodes {

inline constexpr quint16 KeyCodeCount = 128;

inline constexpr quint16 Return = 36;
inline constexpr quint16 Tab = 48;
inline constexpr quint16 Space = 49;
inline constexpr quint16 Delete = 51;
inline constexpr quint16 Escape = 53;
inline constexpr quint16 ISOSection = 10;
inline constexpr quint16 JISYen = 93;
inline constexpr quint16 JISUnderscore = 94;
inline constexpr quint16 JISKeypadComma = 95;
inline constexpr quint16 Keypad1 = 83;
inline constexpr quint16 ForwardDelete = 117;
// F1 to F20, in that order.
inline constexpr std::array<quint16, 20> FunctionKeys
    = { 122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 90 };

// Event modifier flag bits.
inline constexpr quint32 ShiftFlag = 1u << 17;
inline constexpr quint32 ControlFlag = 1u << 18;
inline constexpr quint32 OptionFlag = 1u << 19;
inline constexpr quint32 CommandFlag = 1u << 20;
inline constexpr quint32 ModifierMask = ShiftFlag | ControlFlag | OptionFlag | CommandFlag;

// The one reading of Qt's modifiers as Mac modifier flags, used for recorded keys and
// for menu shortcuts alike. It is Qt's own: Ctrl (Qt::ControlModifier) is Command, the
// Meta or Super key is Control, Alt is Option and Shift is Shift.
quint32 modifierFlagsForQtModifiers(Qt::KeyboardModifiers modifiers);
// The reverse, for synthesising events.
Qt::KeyboardModifiers qtModifiersForModifierFlags(quint32 modifierFlags);

// The evdev code (linux/input-event-codes.h) of the key at the Mac key code's position,
// or 0 when the code has no key on a PC keyboard or lies outside 0..127.
int evdevCodeForMacKeyCode(quint16 macKeyCode);
// The Mac key code at an evdev code's position; -1 when no Mac key sits there.
int macKeyCodeForEvdevCode(int evdevCode);

} // namespace MacKeyCodes
