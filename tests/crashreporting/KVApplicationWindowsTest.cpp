#include "crashreporting/KVApplicationWindows.h"

#include "ScriptedAlertPresenter.h"
#include "platform/runtime/SharedService.h"

#include <QDialog>
#include <QMainWindow>

#include <gtest/gtest.h>

namespace {

// What holds the consent alert and the crash feedback window back: a window-modal dialog
// on the window is a sheet, an application-modal one or an alert being shown is a modal
// window; a plain dialog is neither.
TEST(KVApplicationWindows, SheetsAndModalWindowsAreToldApart)
{
    ScriptedAlertPresenter alerts;
    ScopedOverride<AlertPresenter> alertGuard(alerts);
    QMainWindow window;
    QMainWindow other;
    window.show();
    other.show();
    EXPECT_NE(KVApplicationWindows::mainWindow(), nullptr);
    EXPECT_FALSE(KVApplicationWindows::hasAttachedSheet(&window));
    EXPECT_FALSE(KVApplicationWindows::hasModalWindow());

    QDialog plain(&window);
    plain.show();
    EXPECT_FALSE(KVApplicationWindows::hasAttachedSheet(&window));
    EXPECT_FALSE(KVApplicationWindows::hasModalWindow());
    plain.hide();

    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    EXPECT_TRUE(KVApplicationWindows::hasAttachedSheet(&window));
    EXPECT_FALSE(KVApplicationWindows::hasAttachedSheet(&other));
    EXPECT_FALSE(KVApplicationWindows::hasModalWindow());
    sheet.hide();
    EXPECT_FALSE(KVApplicationWindows::hasAttachedSheet(&window));

    QDialog modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    EXPECT_TRUE(KVApplicationWindows::hasModalWindow());
    modal.hide();
    EXPECT_FALSE(KVApplicationWindows::hasModalWindow());

    alerts.setPresenting(true);
    EXPECT_TRUE(KVApplicationWindows::hasModalWindow());
    alerts.setPresenting(false);

    window.hide();
    other.hide();
    EXPECT_EQ(KVApplicationWindows::mainWindow(), nullptr);
}

} // namespace
