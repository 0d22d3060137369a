#include "app/KLXMainWindowController.h"

#include "app/KLXAppDelegate.h"
#include "app/windows/KLXWhiteView.h"
#include "platform/bundle/Localized.h"
#include "platform/ui/WindowDragging.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {
const QString CheckEditRequestsKey = QStringLiteral("checkEditRequests");
}

KLXMainWindowController::KLXMainWindowController(Scheduler &scheduler, QWidget *parent)
    : QMainWindow(parent)
    , m_performer(scheduler)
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
    // The editor's controller takes this place once it is built.
    auto *content = new KLXWhiteView;
    auto *layout = new QVBoxLayout(content);
    auto *label = new QLabel(KLLocalized(QStringLiteral("Shortcuts")), content);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    m_shortcutsViewController = content;
    setCentralWidget(content);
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
    return dynamic_cast<Responder *>(m_shortcutsViewController.data());
}
