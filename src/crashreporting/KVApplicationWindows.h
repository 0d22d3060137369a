#pragma once

class QWidget;

// The application's window state as the crash-report consent and feedback ask for it.
namespace KVApplicationWindows {
// The active window, or none.
QWidget *keyWindow();
// The active window when it is a main window, else the first visible main window.
QWidget *mainWindow();
// A visible application-modal window, or an alert being presented.
bool hasModalWindow();
// A visible window-modal dialog attached to window.
bool hasAttachedSheet(const QWidget *window);
bool isApplicationActive();
}
