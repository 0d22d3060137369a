#pragma once

#include <QString>

#include <optional>

// The key-equivalent string of a menu item read through Accessibility, from its
// command character, modifier bits and menu glyph. Safe to call from any thread.
class KLXMenuKeyEquivalent
{
public:
    // AXMenuItemCmdModifiers bits.
    static constexpr qint64 ShiftBit = 1;
    static constexpr qint64 OptionBit = 2;
    static constexpr qint64 ControlBit = 4;
    static constexpr qint64 NoCommandBit = 8;

    // Missing attributes are nullopt; a missing modifier attribute means Command alone.
    // A present command character wins over the glyph; an empty one means no key
    // equivalent, and glyph 0 means no glyph. Answers a null string when the item has
    // no key equivalent; an unknown glyph is logged ("Glyph not found: <code>", once per
    // code and process) and gives none as well.
    static QString keyEquivalent(
        const std::optional<QString> &commandCharacter, std::optional<qint64> modifiers, std::optional<qint64> glyph);

    // The key string of a menu glyph code; null for codes without one.
    static QString keyStringForGlyph(qint64 glyph);
};
