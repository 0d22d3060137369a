#pragma once

#include "platform/keyboard/KeyboardKeymap.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

// The current keyboard layout of the session. It starts with the layout named by
// XKB_DEFAULT_LAYOUT and XKB_DEFAULT_VARIANT ("us" when none is set; of a list such
// as "us,ru" the first entry). Selecting another layout publishes a new keymap
// snapshot and emits layoutChanged().
//
// keymap() may be called from any thread; the object itself lives on the main thread.
class KeyboardLayout : public QObject
{
    Q_OBJECT
public:
    // Starts with the environment's layout.
    KeyboardLayout();

    // The session's layout; tests pin a layout on it (PinnedKeyboardLayout) or replace
    // it with ScopedOverride<KeyboardLayout>.
    static KeyboardLayout &shared();
    static std::shared_ptr<KeyboardLayout> makeDefaultService();

    std::shared_ptr<const KeyboardKeymap> keymap() const { return m_keymap.load(); }

    // Switches to the named layout; emits layoutChanged() when the name differs from the
    // current one. A layout that cannot be compiled leaves a keymap without layout data.
    void selectLayout(const QString &layout, const QString &variant = QString());
    // Switches to a keymap built elsewhere (for an input source without layout data).
    void selectKeymap(std::shared_ptr<const KeyboardKeymap> keymap);
    void selectEnvironmentLayout();

    struct Name
    {
        QString layout;
        QString variant;
    };
    static Name environmentLayoutName();

Q_SIGNALS:
    void layoutChanged();

private:
    std::atomic<std::shared_ptr<const KeyboardKeymap>> m_keymap;
};
