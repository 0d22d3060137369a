/*
 * Keeps a movable flag as a dynamic property on the window widget, and turns a left press in such
 * a window into a system move.
 */
#include "platform/ui/WindowDragging.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace {
const char *const MovableProperty = "klxMovableByWindowBackground";
}

void setMovableByWindowBackground(QWidget *window, bool movable)
{
    window->setProperty(MovableProperty, movable);
}

bool isMovableByWindowBackground(const QWidget *window)
{
    // A window that was never marked has no property value, which reads as false.
    return window && window->property(MovableProperty).toBool();
}

bool performWindowDragWithEvent(QWidget *view, QMouseEvent *event)
{
    QWidget *window = view->window();
    if (!isMovableByWindowBackground(window) || event->button() != Qt::LeftButton)
        return false;
    if (!view->rect().contains(event->position().toPoint()))
        return false;
    // The handle is null until the widget has a native window.
    QWindow *handle = window->windowHandle();
    // Platforms without interactive moves (offscreen) still count the drag as the window's.
    if (handle)
        handle->startSystemMove();
    return true;
}
