/*
 * Fills the exposed area with the palette's base colour and lets a mouse press on it move the
 * window.
 */
#include "app/windows/KLXWhiteView.h"

#include "platform/ui/WindowDragging.h"

#include <QMouseEvent>
#include <QPainter>

KLXWhiteView::KLXWhiteView(QWidget *parent)
    : QWidget(parent)
{
}

void KLXWhiteView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Base));
}

void KLXWhiteView::mousePressEvent(QMouseEvent *event)
{
    m_movingWindow = false;
    if (performWindowDragWithEvent(this, event)) {
        // The drag has taken the press, so the base class sees neither it nor the moves that
        // follow until the release.
        m_movingWindow = true;
        return;
    }
    QWidget::mousePressEvent(event);
}

void KLXWhiteView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_movingWindow)
        QWidget::mouseMoveEvent(event);
}

void KLXWhiteView::mouseReleaseEvent(QMouseEvent *event)
{
    m_movingWindow = false;
    QWidget::mouseReleaseEvent(event);
}
