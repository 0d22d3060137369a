#include "app/KLXMainWindowController.h"

#include "app/KLXAppDelegate.h"
#include "editor/KLXShortcutsViewController.h"
#include "platform/ui/WindowDragging.h"

#include <QEvent>

namespace {
const QString CheckEditRequestsKey = QStringLiteral("checkEditRequests");
}

KLXMainWindowController::KLXMainWindowController(Scheduler *scheduler, QWidget *parent)
    : QMainWindow(parent)
    , m_scheduler(Scheduler::given(scheduler))
    , m_performer(&m_scheduler)
{
    setObjectName(QStringLiteral("KLXMainWindowController"));
    setWindowTitle(KLXAppDelegate::applicationName());
    resize(900, 600);
    setMinimumSize(640, 400);
}

KLXMainWindowController::~KLXMainWindowController()
{
    // The pending request's callback captures this window, so it must not outlive it.
    m_performer.cancelPreviousPerformRequests(this, CheckEditRequestsKey);
}

void KLXMainWindowController::windowDidLoad()
{
    setMovableByWindowBackground(this, true);
    setShortcutsViewController(new KLXShortcutsViewController(nullptr, &m_scheduler));
}

KLXShortcutsViewController *KLXMainWindowController::shortcutsViewController() const
{
    return m_shortcutsViewController;
}

void KLXMainWindowController::setShortcutsViewController(KLXShortcutsViewController *controller)
{
    // setCentralWidget() hands ownership to the main window, which also disposes of the previous
    // central widget. The QPointer kept here only observes and turns null once the editor is
    // deleted.
    m_shortcutsViewController = controller;
    setCentralWidget(controller);
}

void KLXMainWindowController::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow())
            windowDidBecomeMain();
        else
            windowDidResignMain();
    }
}

// Cancelling first keeps at most one request pending and restarts the delay: activations at 0 ms
// and 300 ms give a single look at 800 ms.
void KLXMainWindowController::windowDidBecomeMain()
{
    m_performer.cancelPreviousPerformRequests(this, CheckEditRequestsKey);
    m_performer.perform(this, CheckEditRequestsKey, InboxDelay, [this] { checkEditRequests(); });
}

// A window left before the delay has passed does not look; the next activation starts a full delay
// again.
void KLXMainWindowController::windowDidResignMain()
{
    m_performer.cancelPreviousPerformRequests(this, CheckEditRequestsKey);
}

void KLXMainWindowController::checkEditRequests()
{
    // The application responder may be absent or of another type; the cast then gives null and the
    // look is skipped.
    if (auto *delegate = dynamic_cast<KLXAppDelegate *>(ResponderChain::applicationResponder()))
        delegate->checkEditRequests();
}

bool KLXMainWindowController::respondsToAction(const QString &action) const
{
    Q_UNUSED(action);
    return false;
}

void KLXMainWindowController::performAction(const QString &action, QObject *sender)
{
    Q_UNUSED(action);
    Q_UNUSED(sender);
}

Responder *KLXMainWindowController::nextResponder() const
{
    return m_shortcutsViewController.data();
}
