#include "app/KLXMainWindowController.h"

#include "app/KLXAppDelegate.h"
#include "editor/KLXShortcutsViewController.h"
#include "platform/ui/WindowDragging.h"

#include <QEvent>

namespace {
const QString CheckEditRequestsKey = QStringLiteral("checkEditRequests");
}

// The editor as a link of the responder chain.
class KLXMainWindowController::EditorResponder : public Responder
{
public:
    explicit EditorResponder(KLXMainWindowController &window)
        : m_window(window)
    {
    }
    bool respondsToAction(const QString &action) const override
    {
        const KLXShortcutsViewController *editor = m_window.shortcutsViewController();
        return editor && editor->respondsToAction(action);
    }
    void performAction(const QString &action, QObject *sender) override
    {
        if (KLXShortcutsViewController *editor = m_window.shortcutsViewController())
            editor->performAction(action, sender);
    }
    bool validateAction(const QString &action) const override
    {
        const KLXShortcutsViewController *editor = m_window.shortcutsViewController();
        return editor && editor->validateMenuItem(action);
    }

private:
    KLXMainWindowController &m_window;
};

KLXMainWindowController::KLXMainWindowController(Scheduler &scheduler, QWidget *parent)
    : QMainWindow(parent)
    , m_performer(&scheduler)
    , m_scheduler(scheduler)
    , m_editorResponder(std::make_unique<EditorResponder>(*this))
{
    setObjectName(QStringLiteral("KLXMainWindowController"));
    setWindowTitle(KLXAppDelegate::applicationName());
    resize(900, 600);
    setMinimumSize(640, 400);
}

KLXMainWindowController::~KLXMainWindowController()
{
    m_performer.cancelPreviousPerformRequests(this, CheckEditRequestsKey);
}

void KLXMainWindowController::windowDidLoad()
{
    setMovableByWindowBackground(this, true);
    setShortcutsViewController(new KLXShortcutsViewController(nullptr, m_scheduler));
}

KLXShortcutsViewController *KLXMainWindowController::shortcutsViewController() const
{
    return m_shortcutsViewController;
}

void KLXMainWindowController::setShortcutsViewController(KLXShortcutsViewController *controller)
{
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

void KLXMainWindowController::windowDidBecomeMain()
{
    m_performer.cancelPreviousPerformRequests(this, CheckEditRequestsKey);
    m_performer.perform(this, CheckEditRequestsKey, InboxDelay, [this] { checkEditRequests(); });
}

void KLXMainWindowController::windowDidResignMain()
{
    m_performer.cancelPreviousPerformRequests(this, CheckEditRequestsKey);
}

void KLXMainWindowController::checkEditRequests()
{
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
    return m_editorResponder.get();
}
