/*
 * Fills the exposed area with the palette's window colour and offers each mouse press to the
 * window drag helper. Once the helper takes a press, m_movingWindow keeps move events from the
 * base class until the release.
 */
#include "app/windows/KLXVisualEffectView.h"

#include "platform/ui/WindowDragging.h"

#include <QMouseEvent>
#include <QPainter>

KLXVisualEffectView::KLXVisualEffectView(QWidget *parent)
    : QWidget(parent)
{
}

void KLXVisualEffectView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
}

void KLXVisualEffectView::mousePressEvent(QMouseEvent *event)
{
    m_movingWindow = false;
    if (performWindowDragWithEvent(this, event)) {
        m_movingWindow = true;
        return;
    }
    QWidget::mousePressEvent(event);
}

void KLXVisualEffectView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_movingWindow)
        QWidget::mouseMoveEvent(event);
}

void KLXVisualEffectView::mouseReleaseEvent(QMouseEvent *event)
{
    m_movingWindow = false;
    QWidget::mouseReleaseEvent(event);
}
