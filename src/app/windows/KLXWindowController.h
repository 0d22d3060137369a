#pragma once

#include <QObject>
#include <QWidget>

// What the shell's window controllers share: the window (the controller's own widget)
// is built on first use, not when the controller is made, and showWindow() brings it
// forward. Mixed into QWidget subclasses.
class KLXWindowController
{
public:
    virtual ~KLXWindowController() = default;

    bool isWindowLoaded() const { return m_windowLoaded; }
    void loadWindowIfNeeded()
    {
        if (m_windowLoaded)
            return;
        m_windowLoaded = true;
        windowDidLoad();
    }
    void showWindow(QObject *sender)
    {
        Q_UNUSED(sender);
        loadWindowIfNeeded();
        QWidget *window = windowWidget();
        window->show();
        window->raise();
        window->activateWindow();
    }

protected:
    virtual void windowDidLoad() { }
    virtual QWidget *windowWidget() = 0;

private:
    bool m_windowLoaded = false;
};
