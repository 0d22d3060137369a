#pragma once

#include <QWidget>

// A plain background in the control background colour, by which the user can move a
// window that is movable by its background.
class KLXWhiteView : public QWidget
{
    Q_OBJECT
public:
    explicit KLXWhiteView(QWidget *parent = nullptr);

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
