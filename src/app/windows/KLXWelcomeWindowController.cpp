/*
 * Hosts the welcome page in a top-level window. The constructor sets only the name and title; the
 * layout and page are made in windowDidLoad(), which KLXWindowController runs once, at the first
 * load.
 */
#include "app/windows/KLXWelcomeWindowController.h"

#include "app/windows/KLXWelcomeViewController.h"
#include "platform/bundle/Localized.h"
#include "platform/ui/WindowDragging.h"

#include <QVBoxLayout>

KLXWelcomeWindowController::KLXWelcomeWindowController(Scheduler *scheduler, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_scheduler(Scheduler::given(scheduler))
{
    setObjectName(QStringLiteral("KLXWelcomeWindowController"));
    setWindowTitle(KLLocalized(QStringLiteral("Welcome to Keylooms")));
}

void KLXWelcomeWindowController::windowDidLoad()
{
    setMovableByWindowBackground(this, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The page gets the same scheduler as the window.
    m_welcomeViewController = new KLXWelcomeViewController(&m_scheduler, this);
    layout->addWidget(m_welcomeViewController);
    resize(560, 300);
}
