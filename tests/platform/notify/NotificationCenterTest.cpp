/*
 * Exercises a notification center by registering handlers that write into local variables and then
 * checking those variables after each post. An observer is matched by name and by sender, where an
 * empty name or a null sender leaves that filter open, and matching handlers run before the post
 * returns. Each test builds its own center, so no registrations carry over. The handlers capture
 * locals by reference, so those locals must stay alive until the last post.
 */
#include "platform/notify/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QThread>

#include <memory>

namespace {

TEST(NotificationCenter, DeliversByNameAndObjectInTheOrderObserversWereAdded)
{
    NotificationCenter center;
    QObject context;
    QObject sender;
    QObject otherSender;
    QStringList seen;
    center.addObserver(&context, QStringLiteral("N"), nullptr, [&](const Notification &n) {
        seen << QStringLiteral("any sender:") + n.userInfo.value(QStringLiteral("k")).toString();
    });
    // Registered between the two open observers, so the expected list shows that delivery follows
    // registration order and does not group by how narrow a filter is.
    center.addObserver(
        &context, QStringLiteral("N"), &sender, [&](const Notification &) { seen << QStringLiteral("sender only"); });
    center.addObserver(
        &context, QString(), nullptr, [&](const Notification &n) { seen << QStringLiteral("every name:") + n.name; });

    center.post(QStringLiteral("N"), &sender, QVariantMap { { QStringLiteral("k"), 1 } });
    EXPECT_EQ(seen, (QStringList { "any sender:1", "sender only", "every name:N" }));
    seen.clear();
    // The property-list overload must reach handlers through the same userInfo as the variant map:
    // toString() on the value gives "plist". The other sender skips the second observer.
    center.post(QStringLiteral("N"), &otherSender,
        PropertyList::Dictionary { { QStringLiteral("k"), PropertyList(QStringLiteral("plist")) } });
    EXPECT_EQ(seen, (QStringList { "any sender:plist", "every name:N" }));
    seen.clear();
    center.post(QStringLiteral("M"));
    EXPECT_EQ(seen, (QStringList { "every name:M" }));
}

TEST(NotificationCenter, ObserversGoWithTheirContextOrWhenRemoved)
{
    NotificationCenter center;
    auto shortLived = std::make_unique<QObject>();
    QObject longLived;
    int shortCalls = 0;
    int longCalls = 0;
    center.addObserver(shortLived.get(), QStringLiteral("N"), nullptr, [&](const Notification &) { ++shortCalls; });
    center.addObserver(shortLived.get(), QStringLiteral("M"), nullptr, [&](const Notification &) { ++shortCalls; });
    const auto id
        = center.addObserver(&longLived, QStringLiteral("N"), nullptr, [&](const Notification &) { ++longCalls; });
    center.addObserver(&longLived, QStringLiteral("M"), nullptr, [&](const Notification &) { ++longCalls; });

    // Destroying the context drops both of its observers without an explicit removal, so the count
    // goes from four to two. A handler left behind would still raise shortCalls on the next post.
    shortLived.reset();
    center.post(QStringLiteral("N"));
    EXPECT_EQ(shortCalls, 0);
    EXPECT_EQ(longCalls, 1);
    EXPECT_EQ(center.observerCount(), 2);

    center.removeObserver(id);
    center.post(QStringLiteral("N"));
    EXPECT_EQ(longCalls, 1);
    center.removeObservers(&longLived, QStringLiteral("M"));
    EXPECT_EQ(center.observerCount(), 0);
}

TEST(NotificationCenter, AHandlerMayRemoveALaterObserverAndPostAgain)
{
    NotificationCenter center;
    QObject first;
    QObject second;
    QStringList seen;
    center.addObserver(&first, QStringLiteral("N"), nullptr, [&](const Notification &) {
        seen << QStringLiteral("first");
        // Removal happens while "N" is being delivered, before the second observer has had its
        // turn, so that observer must be skipped. The post that follows runs its handler inside
        // this one.
        center.removeObservers(&second);
        center.post(QStringLiteral("Nested"));
    });
    center.addObserver(
        &second, QStringLiteral("N"), nullptr, [&](const Notification &) { seen << QStringLiteral("second"); });
    center.addObserver(
        &first, QStringLiteral("Nested"), nullptr, [&](const Notification &) { seen << QStringLiteral("nested"); });
    center.post(QStringLiteral("N"));
    EXPECT_EQ(seen, (QStringList { "first", "nested" }));
}

TEST(NotificationCenter, DeliversSynchronouslyOnThePostingThread)
{
    NotificationCenter center;
    QObject context;
    QThread *deliveredOn = nullptr;
    center.addObserver(
        &context, QStringLiteral("N"), nullptr, [&](const Notification &) { deliveredOn = QThread::currentThread(); });
    QThread *poster = QThread::create([&]() { center.post(QStringLiteral("N")); });
    poster->start();
    // The wait must succeed before deliveredOn is read: the variable is a plain pointer written on
    // the other thread, and a finished wait orders that write before the read.
    ASSERT_TRUE(poster->wait(5000));
    EXPECT_EQ(deliveredOn, poster);
    delete poster;
}

} // namespace
