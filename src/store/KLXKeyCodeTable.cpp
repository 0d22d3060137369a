#include "store/KLXKeyCodeTable.h"

#include "platform/keyboard/KeyboardLayout.h"

#include <atomic>

namespace {

// The table with the keymap it was built from: a table is current while its keymap is the
// one the shared layout holds, whichever layout object is installed.
struct Published
{
    std::shared_ptr<const KeyboardKeymap> keymap;
    std::shared_ptr<const KLXKeyCodeTable> table;
};
std::atomic<std::shared_ptr<const Published>> publishedTable;

std::shared_ptr<const KLXKeyCodeTable> publish(std::shared_ptr<const KeyboardKeymap> keymap)
{
    auto published
        = std::make_shared<const Published>(Published { keymap, std::make_shared<const KLXKeyCodeTable>(*keymap) });
    publishedTable.store(published, std::memory_order_release);
    return published->table;
}

} // namespace

const KLXKeyCodeTable::Map &KLXKeyCodeTable::specialKeys()
{
    static const Map table = [] {
        Map map;
        constexpr quint16 functionKeys[]
            = { 122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 90 };
        for (int i = 0; i < 20; ++i)
            map.insert(QString(QChar(char16_t(0xF704 + i))), functionKeys[i]);
        const std::pair<char16_t, quint16> keys[] = {
            { u'\u232B', 51 }, // delete
            { u'\u2193', 125 }, // down arrow
            { u'\u21F2', 119 }, // end
            { u'\u2913', 119 }, // end
            { u'\u238B', 53 }, // escape
            { u'\u2326', 117 }, // forward delete
            { u'?', 114 }, // help
            { u'\u21F1', 115 }, // home
            { u'\u2912', 115 }, // home
            { u'\u2190', 123 }, // left arrow
            { u'\u21DF', 121 }, // page down
            { u'\u21DE', 116 }, // page up
            { u'\u2305', 36 }, // return
            { u'\u2192', 124 }, // right arrow
            { u'\u0014', 49 }, // space, as menu glyphs name it
            { u'\u21E5', 48 }, // tab
            { u'\u2191', 126 }, // up arrow
            { u'\u21A9', 36 }, // return
        };
        for (const auto &[character, keyCode] : keys)
            map.insert(QString(QChar(character)), keyCode);
        return map;
    }();
    return table;
}

KLXKeyCodeTable::Map KLXKeyCodeTable::layoutTable(const KeyboardKeymap &keymap)
{
    Map map;
    if (!keymap.hasLayoutData())
        return map;
    for (quint16 keyCode = 0; keyCode < MacKeyCodes::KeyCodeCount; ++keyCode) {
        const QString characters = keymap.translate(keyCode);
        if (!characters.isEmpty())
            map.insert(characters.toLower(), keyCode);
    }
    return map;
}

KLXKeyCodeTable::KLXKeyCodeTable(const KeyboardKeymap &keymap)
    : m_map(specialKeys())
{
    const Map layout = layoutTable(keymap);
    for (auto it = layout.cbegin(); it != layout.cend(); ++it)
        m_map.insert(it.key(), it.value());
    for (auto it = m_map.cbegin(); it != m_map.cend(); ++it)
        m_longestKey = std::max(m_longestKey, it.key().size());
}

std::optional<quint16> KLXKeyCodeTable::keyCode(QStringView string) const
{
    // Keys are a character or two; a longer string cannot match and is not hashed.
    if (string.isEmpty() || string.size() > m_longestKey)
        return std::nullopt;
    // Borrows the characters instead of copying them for the look-up.
    const auto it = m_map.constFind(QString::fromRawData(string.data(), string.size()));
    if (it == m_map.cend())
        return std::nullopt;
    return it.value();
}

std::shared_ptr<const KLXKeyCodeTable> KLXKeyCodeTable::current()
{
    std::shared_ptr<const KeyboardKeymap> keymap = KeyboardLayout::shared().keymap();
    if (auto published = publishedTable.load(std::memory_order_acquire); published && published->keymap == keymap)
        return published->table;
    // Built from immutable snapshots, so any thread may build it; two threads that race
    // here build equal tables.
    return publish(std::move(keymap));
}

void KLXKeyCodeTable::rebuild()
{
    publish(KeyboardLayout::shared().keymap());
}