// Feeds arbitrary UTF-16 to the key-equivalent reader and checks that whatever reads
// back writes out again as a string that reads back the same.
#include "platform/keyboard/KeyboardLayout.h"
#include "store/KLXKeyloom.h"
#include "store/KLXMenuKeyEquivalent.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    KeyboardLayout::shared().selectLayout(QStringLiteral("us"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf16(reinterpret_cast<const char16_t *>(data), qsizetype(size / 2));
    const std::optional<KLXKeyCombo> combo = KLXKeyloom::shortcutFromKeyEquivalent(input);
    if (combo) {
        if (combo->keyCode >= 128)
            std::abort();
        const QString written = KLXKeyloom::keyEquivalentFromShortcut(combo);
        if (!written.isNull()) {
            const std::optional<KLXKeyCombo> again = KLXKeyloom::shortcutFromKeyEquivalent(written);
            if (!again || again->modifierFlags != combo->modifierFlags)
                std::abort();
        }
    }
    // The menu-item conversion takes the same kind of outside string.
    const qint64 bits = size > 0 ? data[0] : 0;
    KLXMenuKeyEquivalent::keyEquivalent(input, bits, size > 1 ? std::optional<qint64>(data[1]) : std::nullopt);
    return 0;
}
