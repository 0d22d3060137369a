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
// Whether window is itself such a dialog: an open panel or sheet is the active window
// while it is up, so the window it covers is not what the user sees.
bool isSheet(const QWidget *window);
bool isApplicationActive();
}
