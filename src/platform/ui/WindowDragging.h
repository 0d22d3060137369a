#pragma once

class QMouseEvent;
class QWidget;

// Windows that the user may move by dragging their background (not only the title bar).
void setMovableByWindowBackground(QWidget *window, bool movable);
bool isMovableByWindowBackground(const QWidget *window);
// Hands a mouse press on view to the window system as the start of a window move, when
// view's window is movable by its background and the press lies inside view. True when
// the move was started (the press is then consumed).
bool performWindowDragWithEvent(QWidget *view, QMouseEvent *event);
