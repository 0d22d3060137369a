#pragma once

#include <QWidget>

// The translucent-looking background of the permission windows, by which the user can
// move a window that is movable by its background.
class KLXVisualEffectView : public QWidget
{
    Q_OBJECT
public:
    explicit KLXVisualEffectView(QWidget *parent = nullptr);

    bool mouseDownCanMoveWindow() const { return true; }
    bool movingWindow() const { return m_movingWindow; }
    void setMovingWindow(bool moving) { m_movingWindow = moving; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_movingWindow = false;
};
