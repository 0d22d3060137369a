/*
 * Titles the preferences window at construction and leaves its content to windowDidLoad(), which
 * the base class runs once, on first use.
 */
#include "app/windows/KLXPreferencesWindowController.h"

#include "app/windows/KLXPreferencesViewController.h"
#include "platform/bundle/Localized.h"
#include "platform/ui/WindowDragging.h"

#include <QVBoxLayout>

KLXPreferencesWindowController::KLXPreferencesWindowController(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("KLXPreferencesWindowController"));
    setWindowTitle(KLLocalized(QStringLiteral("Preferences")));
}

void KLXPreferencesWindowController::windowDidLoad()
{
    setMovableByWindowBackground(this, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_preferencesViewController = new KLXPreferencesViewController(this);
    layout->addWidget(m_preferencesViewController);
    // Fits the window to the page, so this has to follow addWidget().
    adjustSize();
}
