#include "platform/notify/NotificationCenter.h"
#include "platform/ui/ApplicationNotifications.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

// "Window did update" comes once per turn of the event loop that touched the watched
// window or one of its children, with the window as object; other windows and turns that
// did not touch it post nothing.
TEST(ApplicationNotificationsTest, WindowDidUpdateFollowsTurnsThatTouchedTheWindow)
{
    QWidget window;
    auto *field = new QLineEdit(&window);
    QWidget other;
    window.show();
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    int posts = 0;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(&context, ApplicationNotifications::WindowDidUpdateNotification,
        nullptr, [&](const Notification &notification) {
            EXPECT_EQ(notification.object, &window);
            ++posts;
        });
    ApplicationNotifications::watchWindow(&window);
    EXPECT_TRUE(ApplicationNotifications::isWatching(&window));

    QTest::keyClick(field, Qt::Key_A);
    QTest::keyClick(field, Qt::Key_B);
    EXPECT_EQ(posts, 0); // not inside the turn itself
    QCoreApplication::processEvents();
    EXPECT_EQ(posts, 1); // two key presses in one turn: one notice
    // The repaints the typing asked for are turns that touch the window too.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    const int settled = posts;

    QTest::keyClick(&other, Qt::Key_A);
    QCoreApplication::processEvents();
    EXPECT_EQ(posts, settled);

    ApplicationNotifications::unwatchWindow(&window);
    QTest::keyClick(field, Qt::Key_C);
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(posts, settled);
}

// A watched window that goes away is forgotten.
TEST(ApplicationNotificationsTest, DestroyedWindowsAreForgotten)
{
    auto *window = new QWidget;
    ApplicationNotifications::watchWindow(window);
    EXPECT_TRUE(ApplicationNotifications::isWatching(window));
    const QWidget *address = window;
    delete window;
    EXPECT_FALSE(ApplicationNotifications::isWatching(address));
}
