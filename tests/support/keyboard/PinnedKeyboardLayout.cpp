/*
 * Swaps the keymap of the shared KeyboardLayout and puts the earlier one back on destruction. The
 * state is process-wide, so overlapping pins must be destroyed in reverse order of creation.
 */
#include "keyboard/PinnedKeyboardLayout.h"

#include <QHash>
#include <QMutex>

#include <utility>

namespace {

// Compiling a layout takes tens of milliseconds; tests pin the same few again and again.
std::shared_ptr<const KeyboardKeymap> compiled(const QString &layout, const QString &variant)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const KeyboardKeymap>> cache;
    // The newline keeps pairs apart that would otherwise join to the same text, such as "ab" with
    // "c" and "a" with "bc".
    const QString key = layout + u'\n' + variant;
    QMutexLocker lock(&mutex);
    auto &entry = cache[key];
    if (!entry)
        entry = KeyboardKeymap::compile(layout, variant);
    return entry;
}

} // namespace

PinnedKeyboardLayout::PinnedKeyboardLayout(const QString &layout, const QString &variant)
    : m_previous(KeyboardLayout::shared().keymap())
{
    select(layout, variant);
}

PinnedKeyboardLayout PinnedKeyboardLayout::withoutLayoutData()
{
    PinnedKeyboardLayout pin;
    pin.m_previous = KeyboardLayout::shared().keymap();
    KeyboardLayout::shared().selectKeymap(KeyboardKeymap::withoutLayoutData());
    return pin;
}

PinnedKeyboardLayout::PinnedKeyboardLayout(PinnedKeyboardLayout &&other) noexcept
    : m_previous(std::exchange(other.m_previous, nullptr))
{ }

PinnedKeyboardLayout::~PinnedKeyboardLayout()
{
    if (m_previous)
        KeyboardLayout::shared().selectKeymap(std::move(m_previous));
}

void PinnedKeyboardLayout::select(const QString &layout, const QString &variant)
{
    // m_previous stays untouched, so after several calls the destructor still restores the layout
    // from before the pin.
    KeyboardLayout::shared().selectKeymap(compiled(layout, variant));
}
