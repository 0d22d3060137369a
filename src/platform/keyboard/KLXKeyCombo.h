#pragma once

#include "platform/keyboard/MacKeyCodes.h"

#include <QString>

// The recorder's value: a Mac virtual key code with a mask of the four modifier flags.
struct KLXKeyCombo
{
    static constexpr quint32 ShiftFlag = MacKeyCodes::ShiftFlag;
    static constexpr quint32 ControlFlag = MacKeyCodes::ControlFlag;
    static constexpr quint32 OptionFlag = MacKeyCodes::OptionFlag;
    static constexpr quint32 CommandFlag = MacKeyCodes::CommandFlag;
    static constexpr quint32 ModifierMask = MacKeyCodes::ModifierMask;
    // The key code of a value that names no key; its display text is empty.
    static constexpr quint16 NotFoundKeyCode = 0xFFFF;

    quint16 keyCode = NotFoundKeyCode;
    quint32 modifierFlags = 0;

    // Keeps only the four modifier bits.
    static KLXKeyCombo make(quint16 keyCode, quint32 modifierFlags)
    {
        return KLXKeyCombo { keyCode, modifierFlags & ModifierMask };
    }

    // The text the recorder shows for the key (upper case for letters), from a fixed
    // table for keys without a printable character, else from the current layout.
    QString displayText() const { return displayTextForKeyCode(keyCode); }
    // What a key-equivalent string names the key by; empty when it cannot be named.
    QString keyString() const { return keyStringForKeyCode(keyCode); }

    static QString displayTextForKeyCode(quint16 keyCode);
    static QString keyStringForKeyCode(quint16 keyCode);

    friend bool operator==(const KLXKeyCombo &, const KLXKeyCombo &) = default;
};
