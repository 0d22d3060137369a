#pragma once

#include "platform/keyboard/KeyboardLayout.h"

#include <QString>

#include <memory>

// Selects a keyboard layout for the lifetime of the object and puts the previous one
// back afterwards, so tests never depend on the host's layout.
class PinnedKeyboardLayout
{
public:
    explicit PinnedKeyboardLayout(const QString &layout, const QString &variant = QString());
    // Pins a keymap without layout data (an input source that has none).
    static PinnedKeyboardLayout withoutLayoutData();
    ~PinnedKeyboardLayout();
    PinnedKeyboardLayout(const PinnedKeyboardLayout &) = delete;
    PinnedKeyboardLayout &operator=(const PinnedKeyboardLayout &) = delete;
    PinnedKeyboardLayout(PinnedKeyboardLayout &&other) noexcept;

    // Switches the pinned layout (the layout the user selects next).
    void select(const QString &layout, const QString &variant = QString());

private:
    PinnedKeyboardLayout() = default;
    std::shared_ptr<const KeyboardKeymap> m_previous;
};
