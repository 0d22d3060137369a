/*
 * Runs both ends of the local socket in one process: a receiver listens, and handOff() plays the
 * second start that passes on its paths or, without any, asks for activation. Signals arrive
 * through the event loop, so the tests wait before they look at the spies.
 */
#include "app/KLXDocumentReceiver.h"

#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(KLXDocumentReceiverTest, ASecondStartHandsItsPathsToTheFirst)
{
    TemporaryHome home;
    // With nobody listening the hand-off fails, which tells a start that it is the first.
    EXPECT_FALSE(KLXDocumentReceiver::handOff({ QStringLiteral("/tmp/a.keylooms") }, 200));

    KLXDocumentReceiver receiver;
    ASSERT_TRUE(receiver.listen());
    EXPECT_TRUE(KLXDocumentReceiver::socketPath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    QSignalSpy files(&receiver, &KLXDocumentReceiver::filesReceived);
    QSignalSpy activations(&receiver, &KLXDocumentReceiver::activationRequested);

    // A space, a non-ASCII letter and a line break show that paths arrive whole and are not split.
    const QStringList paths { QStringLiteral("/tmp/a b.keylooms"), QStringLiteral("/tmp/ü\nnew line.keylooms") };
    ASSERT_TRUE(KLXDocumentReceiver::handOff(paths));
    ASSERT_TRUE(waitUntil([&] { return files.size() == 1; }));
    EXPECT_EQ(files.first().first().toStringList(), paths);

    ASSERT_TRUE(KLXDocumentReceiver::handOff({}));
    ASSERT_TRUE(waitUntil([&] { return activations.size() == 1; }));

    // An oversized message is dropped whole.
    QLocalSocket socket;
    socket.connectToServer(KLXDocumentReceiver::socketPath());
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write(QByteArray(KLXDocumentReceiver::MaximumMessageSize + 10, 'x'));
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    // The condition never holds, so this just runs the event loop for 300 milliseconds and gives a
    // wrong signal time to show up.
    waitUntil([&] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(files.size(), 1);
    EXPECT_EQ(activations.size(), 1);
}

TEST(KLXDocumentReceiverTest, AStaleSocketFileIsReplaced)
{
    TemporaryHome home;
    // A socket file whose listener is gone, as after a crash.
    QFile stale(KLXDocumentReceiver::socketPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    KLXDocumentReceiver receiver;
    EXPECT_TRUE(receiver.listen());
    KLXDocumentReceiver second;
    EXPECT_FALSE(second.listen()); // the first instance is alive
}

} // namespace
