#pragma once

#include <QHash>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

class KeyboardKeymap;

// String to key code, as the key-equivalent reader looks keys up: the fixed special-key
// table with the current layout's characters over it. A table never changes once
// built; the current one is published as a snapshot that any thread may read, and is
// built again when the shared layout's keymap is no longer the one it was built from.
class KLXKeyCodeTable
{
public:
    using Map = QHash<QString, quint16>;

    // The snapshot for the current layout, built on first use after each change.
    static std::shared_ptr<const KLXKeyCodeTable> current();
    // Builds and publishes a table for the current layout (the layout-change handler).
    static void rebuild();

    // The fixed table: F1 to F20, arrows, Home/End, Return, Space (U+0014) and so on.
    static const Map &specialKeys();
    // The characters each key code 0..127 types without modifiers, lower-cased; a later
    // key code wins over an earlier one with the same characters. Empty without layout
    // data.
    static Map layoutTable(const KeyboardKeymap &keymap);

    explicit KLXKeyCodeTable(const KeyboardKeymap &keymap);

    // Exact, case-sensitive look-up of the whole string.
    std::optional<quint16> keyCode(QStringView string) const;
    const Map &map() const { return m_map; }

private:
    Map m_map;
    qsizetype m_longestKey = 0;
};
