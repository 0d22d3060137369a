/*
 * Keeps the session's current keymap as a shared, immutable snapshot that is swapped atomically.
 * Names from the environment or a caller are compiled into a new snapshot, which selectKeymap()
 * stores and announces, so a reader still holding the old one can go on using it.
 */
#include "platform/keyboard/KeyboardLayout.h"

#include "platform/runtime/SharedService.h"

#include <QCoreApplication>
#include <QThread>

#include <utility>

namespace {

QString firstEntry(const QByteArray &list)
{
    return QString::fromLocal8Bit(list).section(u',', 0, 0).trimmed();
}

} // namespace

KeyboardLayout &KeyboardLayout::shared()
{
    return SharedService<KeyboardLayout>::get();
}

std::shared_ptr<KeyboardLayout> KeyboardLayout::makeDefaultService()
{
    auto layout = std::make_shared<KeyboardLayout>();
    // Queued change notices must run on the main thread whoever asked first.
    if (QCoreApplication *app = QCoreApplication::instance(); app && layout->thread() != app->thread())
        layout->moveToThread(app->thread());
    return layout;
}

KeyboardLayout::KeyboardLayout()
{
    const Name name = environmentLayoutName();
    m_keymap.store(KeyboardKeymap::compile(name.layout, name.variant));
}

KeyboardLayout::Name KeyboardLayout::environmentLayoutName()
{
    Name name { firstEntry(qgetenv("XKB_DEFAULT_LAYOUT")), QString() };
    // A variant counts only beside a named layout: XKB_DEFAULT_VARIANT=dvorak alone yields plain
    // "us".
    if (name.layout.isEmpty())
        name.layout = QStringLiteral("us");
    else
        name.variant = firstEntry(qgetenv("XKB_DEFAULT_VARIANT"));
    return name;
}

void KeyboardLayout::selectLayout(const QString &layout, const QString &variant)
{
    const auto current = keymap();
    // A keymap without layout data never matches, so asking for the same name again compiles it
    // anew.
    if (current && current->hasLayoutData() && current->layout() == layout && current->variant() == variant)
        return;
    selectKeymap(KeyboardKeymap::compile(layout, variant));
}

void KeyboardLayout::selectKeymap(std::shared_ptr<const KeyboardKeymap> keymap)
{
    if (!keymap)
        keymap = KeyboardKeymap::withoutLayoutData();
    // Stored before the signal, so that a directly connected slot calling keymap() already gets
    // the new one.
    m_keymap.store(std::move(keymap));
    Q_EMIT layoutChanged();
}

void KeyboardLayout::selectEnvironmentLayout()
{
    const Name name = environmentLayoutName();
    selectLayout(name.layout, name.variant);
}
