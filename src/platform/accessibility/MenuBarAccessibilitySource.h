#pragma once

#include "platform/accessibility/AccessibilitySource.h"

#include <QPointer>

class QAction;
class QKeySequence;
class QMenuBar;

// This program's own menu bar as an element tree, read from the live QMenuBar and its
// QActions (titles, check marks, shortcuts), so that what the program offers itself can
// be read like any other application. Main thread only.
class MenuBarAccessibilitySource : public AccessibilitySource
{
public:
    // Without a menu bar, the menu bar of the first top-level main window is used.
    explicit MenuBarAccessibilitySource(QMenuBar *menuBar = nullptr);
    ~MenuBarAccessibilitySource() override;

    void setMenuBar(QMenuBar *menuBar) { m_menuBar = menuBar; }
    QMenuBar *menuBar() const;

    AXError createApplication(qint64 processIdentifier, AXElement *application) override;
    AXError copyAttributeValue(const AXElement &element, const QString &attribute, AXValue *value) override;

    // Installs a source for this program's menu bar into the shared system source.
    static void installIntoSharedSource(QMenuBar *menuBar = nullptr);

    // The attributes a menu item reports for a shortcut: command character or glyph and
    // modifier bits. Answers false when the shortcut has no such form.
    struct Shortcut
    {
        QString character;
        int glyph = -1;
        int modifiers = 0;
    };
    static bool shortcutAttributes(const QKeySequence &sequence, Shortcut *shortcut);
    // The visible title of an action: mnemonic markers removed, shortcut text cut off.
    static QString titleForAction(const QAction *action);

private:
    QPointer<QMenuBar> m_menuBar;
};
