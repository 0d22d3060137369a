/*
 * Shows the button's own tool tip from a scheduled job instead of Qt's wake-up timer. Entering the
 * button schedules the job, and leaving or hiding it cancels the job and takes the tip down. A
 * nonzero m_pendingToolTip means a job is waiting.
 */
#include "editor/views/KLXWarningView.h"

#include "platform/runtime/Scheduler.h"

#include <QEvent>
#include <QStyle>
#include <QToolTip>

KLXWarningView::KLXWarningView(QWidget *parent)
    : QToolButton(parent)
{
    setAutoRaise(true);
    // Clicking the button therefore does not take the focus from a title being edited, which would
    // commit it.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    setIconSize(QSize(14, 14));
    setAttribute(Qt::WA_Hover);
}

KLXWarningView::~KLXWarningView()
{
    // The waiting job holds this pointer, so it must not outlive the button.
    cancelToolTip();
}

int KLXWarningView::toolTipDelay(int proposedDelay, const QWidget *view)
{
    // A proposed 700 ms becomes 0, while 10000 ms is kept.
    if (proposedDelay < 10000 && qobject_cast<const KLXWarningView *>(view))
        return 0;
    return proposedDelay;
}

Scheduler &KLXWarningView::scheduler() const
{
    return m_scheduler ? *m_scheduler : Scheduler::main();
}

void KLXWarningView::scheduleToolTip()
{
    cancelToolTip();
    const int proposed = style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, this);
    const int delay = toolTipDelay(proposed, this);
    m_pendingToolTip = scheduler().schedule(std::chrono::milliseconds(delay), [this] {
        // Cleared first, so that no later cancel uses the number of a job that has already run.
        m_pendingToolTip = 0;
        // Even a job without delay runs later, when the pointer may have left or the text been
        // emptied.
        if (isVisible() && m_hovered && !toolTip().isEmpty())
            QToolTip::showText(mapToGlobal(QPoint(width() / 2, height())), toolTip(), this);
    }, this);
}

void KLXWarningView::cancelToolTip()
{
    if (m_pendingToolTip)
        scheduler().cancel(m_pendingToolTip);
    m_pendingToolTip = 0;
}

bool KLXWarningView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
        m_hovered = true;
        scheduleToolTip();
        break;
    case QEvent::Leave:
    case QEvent::Hide:
        m_hovered = false;
        cancelToolTip();
        // A tip with different text belongs to something else and is left showing.
        if (QToolTip::isVisible() && QToolTip::text() == toolTip())
            QToolTip::hideText();
        break;
    case QEvent::ToolTip:
        // Shown by the timing above instead of the application's own wake-up timer.
        event->accept();
        return true;
    default:
        break;
    }
    return QToolButton::event(event);
}
