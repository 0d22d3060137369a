/*
 * Answers each window question afresh from Qt's active window and top-level widget list, keeping
 * no state, so a result holds only for the moment of the call.
 */
#include "crashreporting/KVApplicationWindows.h"

#include "platform/ui/Alert.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>

namespace KVApplicationWindows {

QWidget *keyWindow()
{
    return QApplication::activeWindow();
}

QWidget *mainWindow()
{
    QWidget *active = QApplication::activeWindow();
    // The cast also yields null for a null active window, so both cases fall through to the
    // search.
    if (qobject_cast<QMainWindow *>(active))
        return active;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow *>(widget) && widget->isVisible())
            return widget;
    }
    return nullptr;
}

bool hasModalWindow()
{
    if (AlertPresenter::shared().isPresenting())
        return true;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowModality() == Qt::ApplicationModal)
            return true;
    }
    return false;
}

bool hasAttachedSheet(const QWidget *window)
{
    if (!window)
        return false;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // The parent's window() climbs to the top level, so a dialog whose parent is a button
        // inside window still counts as attached.
        if (widget != window && widget->isVisible() && widget->windowModality() == Qt::WindowModal
            && widget->parentWidget() && widget->parentWidget()->window() == window)
            return true;
    }
    return false;
}

bool isSheet(const QWidget *window)
{
    // A window-modal dialog without a parent covers no particular window and is not counted.
    return window && window->isWindow() && window->isVisible() && window->windowModality() == Qt::WindowModal
        && window->parentWidget();
}

bool isApplicationActive()
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

} // namespace KVApplicationWindows
