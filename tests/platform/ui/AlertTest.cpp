/*
 * Puts alerts up and checks the number each answers with, counted from 1000 in the order the
 * buttons were added. The modal tests with the real dialog queue a timer first, whose callback
 * finds the visible dialog and presses a button or key, because runModal holds the test until an
 * answer comes. The sheet test gets control back at once and turns the event loop until the
 * completion has run. The last test overrides the shared presenter within a scope, so its answers
 * are queued up front and need no dialog.
 */
#include "platform/notify/NotificationCenter.h"
#include "platform/runtime/SharedService.h"
#include "platform/ui/ApplicationNotifications.h"
#include "platform/ui/Alert.h"
#include "platform/ui/AlertDialog.h"
#include "ScriptedAlertPresenter.h"
#include "support/WaitUntil.h"
#include "Screenshot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// The real presenter's dialog that is up now, once it is.
AlertDialog *openAlertDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // A dialog can still be listed while hidden, so only a visible one counts; a null result
        // then means that no alert is on screen, which the sheet test relies on.
        if (auto *dialog = dynamic_cast<AlertDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

QPushButton *buttonTitled(QWidget *dialog, const QString &title)
{
    // Compares the whole raw label, so a mnemonic ampersand in a button's text would keep it from
    // matching.
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

TEST(AlertTest, ButtonsAnswerInTheOrderTheyWereAddedAndTheFirstStandsRightmost)
{
    Alert alert;
    alert.setMessageText(QStringLiteral("Replace the shortcut?"));
    alert.setInformativeText(QStringLiteral("Another shortcut has the same title."));
    EXPECT_EQ(alert.addButtonWithTitle(QStringLiteral("Replace")), 1000);
    EXPECT_EQ(alert.addButtonWithTitle(QStringLiteral("Skip")), 1001);
    EXPECT_EQ(alert.addButtonWithTitle(QStringLiteral("Cancel")), 1002);

    QTimer::singleShot(0, []() {
        AlertDialog *dialog = openAlertDialog();
        ASSERT_NE(dialog, nullptr);
        QPushButton *replace = buttonTitled(dialog, QStringLiteral("Replace"));
        QPushButton *skip = buttonTitled(dialog, QStringLiteral("Skip"));
        ASSERT_TRUE(replace && skip);
        EXPECT_TRUE(replace->isDefault());
        // Global coordinates make the two positions comparable whatever parents the buttons have.
        EXPECT_GT(replace->mapToGlobal(QPoint()).x(), skip->mapToGlobal(QPoint()).x());
        saveScreenshot(dialog, QStringLiteral("alert.png"));
        QTest::mouseClick(skip, Qt::LeftButton);
    });
    EXPECT_EQ(alert.runModal(), 1001);
}

TEST(AlertTest, EscapeAnswersCancelAndIsIgnoredWithoutIt)
{
    Alert withCancel;
    withCancel.setMessageText(QStringLiteral("Quit?"));
    withCancel.addButtonWithTitle(QStringLiteral("Quit"));
    withCancel.addButtonWithTitle(QStringLiteral("Cancel"));
    // The test marks no button as the cancelling one: Escape has to find the one titled Cancel,
    // added second, hence 1001.
    QTimer::singleShot(0, []() { QTest::keyClick(openAlertDialog(), Qt::Key_Escape); });
    EXPECT_EQ(withCancel.runModal(), 1001);

    Alert withoutCancel;
    withoutCancel.setMessageText(QStringLiteral("Done"));
    withoutCancel.addButtonWithTitle(QStringLiteral("OK"));
    QTimer::singleShot(0, []() {
        AlertDialog *dialog = openAlertDialog();
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog->isVisible());
        // Return presses the only button, which ends the modal loop that Escape left running and
        // gives 1000.
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    EXPECT_EQ(withoutCancel.runModal(), 1000);
}

TEST(AlertTest, SheetAnswersLaterAndTheAccessoryOutlivesTheDialog)
{
    QMainWindow window;
    window.show();
    auto alert = std::make_shared<Alert>();
    alert->setMessageText(QStringLiteral("Import"));
    alert->addButtonWithTitle(QStringLiteral("Import"));
    auto *checkBox = new QCheckBox(QStringLiteral("Remove missing shortcuts"));
    alert->setAccessoryView(checkBox);

    int response = 0;
    bool checked = false;
    // Turns null when the check box is deleted, so the test can ask whether it is still alive
    // without touching freed memory.
    QPointer<QCheckBox> accessory(checkBox);
    // Watchers of calm moments learn of the sheet before it attaches.
    QObject observer;
    QList<const QObject *> sheetWindows;
    NotificationCenter::defaultCenter().addObserver(&observer, ApplicationNotifications::WindowWillBeginSheetNotification,
        nullptr, [&](const Notification &notification) {
            sheetWindows.append(notification.object);
            EXPECT_EQ(openAlertDialog(), nullptr);
        });
    Alert::beginSheet(alert, &window, [&](int r) {
        response = r;
        checked = accessory && accessory->isChecked();
    });
    // The list has exactly one entry, so the notice came once, for this window, before beginSheet
    // returned. The response is still 0 because the completion runs later, yet the presenter
    // already counts as presenting.
    EXPECT_EQ(sheetWindows, (QList<const QObject *> { &window }));
    EXPECT_EQ(response, 0);
    EXPECT_TRUE(AlertPresenter::shared().isPresenting());
    ASSERT_TRUE(waitUntil([]() { return openAlertDialog() != nullptr; }));
    checkBox->setChecked(true);
    QTest::mouseClick(buttonTitled(openAlertDialog(), QStringLiteral("Import")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return response != 0; }));
    EXPECT_EQ(response, 1000);
    EXPECT_TRUE(checked);
    EXPECT_FALSE(AlertPresenter::shared().isPresenting());
    ASSERT_TRUE(accessory);
    // Without a parent the check box is no longer part of the dialog's widget tree, so deleting
    // the dialog does not delete it.
    EXPECT_EQ(accessory->parent(), nullptr);
    alert.reset();
    // The alert goes when the dialog that held its completion is deleted.
    EXPECT_TRUE(waitUntil([&]() { return accessory.isNull(); }));
}

TEST(AlertTest, ScriptedPresenterAnswersRecordsAndRestoresTheRealOne)
{
    AlertPresenter *real = &AlertPresenter::shared();
    {
        ScriptedAlertPresenter scripted;
        // Declared after the scripted presenter and so destroyed before it: the shared presenter
        // is the real one again by the time the scripted one goes.
        ScopedOverride<AlertPresenter> guard(scripted);
        scripted.answerNextWithButton(QStringLiteral("Later"));
        Alert alert;
        alert.setMessageText(QStringLiteral("Update?"));
        alert.addButtonWithTitle(QStringLiteral("Now"));
        alert.addButtonWithTitle(QStringLiteral("Later"));
        EXPECT_EQ(alert.runModal(), 1001);
        beep();

        int sheetResponse = 0;
        scripted.answerNext(1000);
        alert.beginSheetModalForWindow(nullptr, [&](int r) { sheetResponse = r; });
        EXPECT_EQ(sheetResponse, 0); // never inside the call
        QCoreApplication::processEvents();
        EXPECT_EQ(sheetResponse, 1000);

        // The modal alert and the sheet are recorded in the order they were presented; the size is
        // asserted first because the lines below index both entries.
        ASSERT_EQ(scripted.presented().size(), 2u);
        EXPECT_EQ(scripted.presented()[0].messageText, QStringLiteral("Update?"));
        EXPECT_EQ(scripted.presented()[0].buttons, QStringList({QStringLiteral("Now"), QStringLiteral("Later")}));
        EXPECT_TRUE(scripted.presented()[1].sheet);
        EXPECT_EQ(scripted.beepCount(), 1);
    }
    EXPECT_EQ(&AlertPresenter::shared(), real);
}

} // namespace
