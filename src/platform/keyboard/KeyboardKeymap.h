#pragma once

#include "platform/keyboard/MacKeyCodes.h"

#include <QString>

#include <array>
#include <memory>

// One compiled keyboard layout, reduced to what the program asks of it: the characters
// each Mac key code types under each combination of the four modifier flags. Built once
// and never changed afterwards, so any thread may read a snapshot it holds.
class KeyboardKeymap
{
public:
    // Compiles an xkbcommon layout ("us", "fr", "de", ...) with an optional variant.
    // Never null: a name that is malformed or cannot be compiled gives a keymap without
    // layout data, which types nothing.
    static std::shared_ptr<const KeyboardKeymap> compile(const QString &layout, const QString &variant = QString());
    // A keymap without layout data, for an input source that has none.
    static std::shared_ptr<const KeyboardKeymap> withoutLayoutData();

    bool hasLayoutData() const { return m_hasLayoutData; }
    const QString &layout() const { return m_layout; }
    const QString &variant() const { return m_variant; }

    // The characters the key types with the given modifier flags (other bits ignored),
    // Num Lock locked so that keypad keys give digits. A dead key, which types nothing
    // by itself, gives what the dead key followed by the space bar gives: its spacing
    // accent, which is also what the key shows when dead keys are not followed. Empty
    // for keys that type nothing and for codes outside 0..127.
    QString translate(quint16 macKeyCode, quint32 modifierFlags = 0) const;

    // A layout or variant name as xkbcommon's rules know them: letters, digits, "_"
    // and "-", at most 64 characters. Anything else never reaches the compiler, since
    // these names pick the files it reads.
    static bool isValidName(const QString &name);

private:
    static constexpr int ModifierCombinations = 16;

    KeyboardKeymap() = default;

    QString m_layout;
    QString m_variant;
    bool m_hasLayoutData = false;
    std::array<QString, MacKeyCodes::KeyCodeCount * ModifierCombinations> m_characters;
};
