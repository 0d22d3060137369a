// The support window composing and sending messages into the outbox, and the outbox
// going to the service's host.

#include "frameworks/tellwick/TellwickIO.h"
#include "frameworks/tellwick/TellwickIODelegate.h"
#include "frameworks/tellwick/TellwickSupportWindow.h"

#include "platform/log/SystemLog.h"

#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"
#include "support/network/LoopbackHttpServer.h"
#include "support/ui/Screenshot.h"
#include "support/runtime/ManualClock.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Counts window presentations and keeps each message reported as sent, so a test can see that a
// failed send reports none.
class RecordingDelegate : public QObject, public TellwickIODelegate
{
public:
    int presented = 0;
    QList<TellwickIOMessage> sent;
    void tellwickWillPresentWindow(TellwickIO &) override { ++presented; }
    void tellwickDidSendMessage(TellwickIO &, const TellwickIOMessage &message) override { sent.append(message); }
};

// Gives each test a TellwickIO set up as an application would do it, inside a temporary home. home
// is declared before tellwick, so it exists first and goes away last.
class TellwickTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The preferences attachment for com.example.App is read from this file; its KVDaysUsed
        // key is looked for in the sent data.
        ASSERT_TRUE(home.writeFile(QStringLiteral("Library/Preferences/com.example.App.plist"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>KVDaysUsed</key>"
            "<integer>7</integer></dict></plist>"));
        SystemLog::setLogFilePath(home.filePath(QStringLiteral("Library/Logs/App.log")));
        // This line is what the application log attachment is later expected to hold.
        SystemLog::write(QStringLiteral("App: a line of the application log"));
        tellwick.setProductName(QStringLiteral("Keylooms"));
        tellwick.setFormIdentifier(QStringLiteral("q7ntr3wz8bhk1xvd0gcm4jye6s"));
        // The order counts: tests pick subjects by index, where 1 is Problem and 2 is Feature
        // Request.
        tellwick.setSubjectTypes({ TellwickIO::TellwickIOSubjectQuestion, TellwickIO::TellwickIOSubjectProblem,
            TellwickIO::TellwickIOSubjectFeatureRequest, TellwickIO::TellwickIOSubjectOther });
        tellwick.setSupportedLanguages({ QStringLiteral("en"), QStringLiteral("de") });
        tellwick.setPrivacyPolicyURL(QUrl(QStringLiteral("https://www.example.com/privacy/")));
        tellwick.setDelegate(&delegate);
    }
    // Runs before the members are destroyed, so logging has left the temporary home by the time
    // that folder goes.
    void TearDown() override { SystemLog::setLogFilePath(QString()); }

    QStringList outbox() const { return QDir(tellwick.outboxPath()).entryList(QDir::Files); }
    // Reads the folder anew on each call and takes the file at this place in its name order. The
    // index must be below outbox().size(), so check the size first.
    QJsonObject outboxMessage(int index) const
    {
        QFile file(tellwick.outboxPath() + QLatin1Char('/') + outbox().at(index));
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // Fills in all that the send button needs: it is disabled in an empty window and enabled after
    // this.
    void compose(TellwickSupportWindow &window)
    {
        window.subjectBox()->setCurrentIndex(1);
        window.messageEdit()->setPlainText(QStringLiteral("The menu of Mail is empty."));
        window.nameEdit()->setText(QStringLiteral("Ada"));
        window.emailEdit()->setText(QStringLiteral("ada@example.com"));
    }

    TemporaryHome home;
    TellwickIO tellwick;
    RecordingDelegate delegate;
};
} // namespace

TEST_F(TellwickTest, TheWindowSendsAMessageWithBothAttachmentsIntoTheOutbox)
{
    tellwick.setMetaData(QMap<QString, QString> { { QStringLiteral("reporterEventId"), QStringLiteral("e1") } });
    tellwick.presentWindow();
    EXPECT_EQ(delegate.presented, 1);
    TellwickSupportWindow *window = tellwick.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Keylooms Support and Feedback"));
    ASSERT_EQ(window->subjectBox()->count(), 4);
    EXPECT_EQ(window->subjectBox()->itemText(2), QStringLiteral("Feature Request"));
    // With no message typed yet there is nothing to send.
    EXPECT_FALSE(window->sendButton()->isEnabled());

    // Added while the window is already open, so its list has to follow the attachments. Three
    // calls give two rows, because the log is added twice.
    tellwick.addAttachment(
        TellwickIOAttachment::attachmentWithPreferencesForIdentifier(QStringLiteral("com.example.App")));
    tellwick.addAttachment(TellwickIOAttachment::attachmentWithApplicationLog());
    tellwick.addAttachment(TellwickIOAttachment::attachmentWithApplicationLog());
    EXPECT_EQ(window->attachmentList()->count(), 2) << "the same attachment is listed once";
    compose(*window);
    ASSERT_TRUE(window->sendButton()->isEnabled());
    saveScreenshot(window, QStringLiteral("tellwick-support-window.png"));
    // The outbox is read straight after the click without waiting: the message must be on disk
    // when click() returns.
    window->sendButton()->click();

    ASSERT_EQ(outbox().size(), 1);
    const QJsonObject message = outboxMessage(0);
    EXPECT_EQ(message.value(QStringLiteral("subject")).toString(), QStringLiteral("Problem"));
    EXPECT_EQ(message.value(QStringLiteral("body")).toString(), QStringLiteral("The menu of Mail is empty."));
    EXPECT_EQ(message.value(QStringLiteral("sender")).toString(), QStringLiteral("Ada"));
    EXPECT_EQ(message.value(QStringLiteral("email")).toString(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(message.value(QStringLiteral("form")).toString(), QStringLiteral("q7ntr3wz8bhk1xvd0gcm4jye6s"));
    EXPECT_EQ(message.value(QStringLiteral("metaData")).toObject().value(QStringLiteral("reporterEventId")).toString(),
        QStringLiteral("e1"));
    const QJsonArray attachments = message.value(QStringLiteral("attachments")).toArray();
    ASSERT_EQ(attachments.size(), 2);
    EXPECT_EQ(attachments.at(0).toObject().value(QStringLiteral("fileName")).toString(),
        QStringLiteral("com.example.App.plist"));
    // Attachment contents travel as base64 inside the JSON, so they are decoded before the
    // comparison.
    const QByteArray preferences
        = QByteArray::fromBase64(attachments.at(0).toObject().value(QStringLiteral("data")).toString().toLatin1());
    EXPECT_TRUE(preferences.contains("<key>KVDaysUsed</key>")) << preferences.toStdString();
    const QByteArray log
        = QByteArray::fromBase64(attachments.at(1).toObject().value(QStringLiteral("data")).toString().toLatin1());
    // The logged line follows a prefix that ends in "]: ", so the text is searched for, not
    // compared whole.
    EXPECT_TRUE(log.contains("]: App: a line of the application log\n")) << log.toStdString();

    // A successful send tells the delegate once, with the metadata set before the window opened,
    // then empties the attachments and hides the window.
    ASSERT_EQ(delegate.sent.size(), 1);
    EXPECT_EQ(delegate.sent.first().metaData.value(QStringLiteral("reporterEventId")), QStringLiteral("e1"));
    EXPECT_TRUE(tellwick.attachments().isEmpty()) << "the next message starts without attachments";
    EXPECT_FALSE(window->isVisible());
}

// With the user's subject switched off, the subject box is hidden and subject() returns the custom
// window title. Title, body and subject mode are all set before the window is presented.
TEST_F(TellwickTest, AFixedSubjectFollowsTheWindowTitle)
{
    tellwick.setCustomWindowTitle(QStringLiteral("Keylooms quit unexpectedly"));
    tellwick.setUseUserSubject(false);
    tellwick.setBody(QStringLiteral("What were you doing?"));
    tellwick.presentWindow();
    TellwickSupportWindow *window = tellwick.window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Keylooms quit unexpectedly"));
    // isVisibleTo looks at the box relative to its window, so the result does not depend on the
    // window itself being on screen.
    EXPECT_FALSE(window->subjectBox()->isVisibleTo(window));
    EXPECT_EQ(window->messageEdit()->toPlainText(), QStringLiteral("What were you doing?"));
    EXPECT_EQ(window->subject(), QStringLiteral("Keylooms quit unexpectedly"));
}

TEST_F(TellwickTest, AVanishedAttachmentOrAnUnwritableOutboxStopsTheSendWithAMessage)
{
    tellwick.presentWindow();
    TellwickSupportWindow *window = tellwick.window();
    compose(*window);
    tellwick.addAttachment(
        TellwickIOAttachment::attachmentWithPreferencesForIdentifier(QStringLiteral("com.example.App")));
    // The file goes after it was attached but before the send, so the send has to notice that it
    // is gone.
    ASSERT_TRUE(QFile::remove(home.filePath(QStringLiteral("Library/Preferences/com.example.App.plist"))));
    window->sendButton()->click();
    EXPECT_EQ(window->statusText(),
        QStringLiteral("The attachment \u201ccom.example.App.plist\u201d can no longer be read. Remove it from the "
                       "message and send the message again."));
    // The failure comes before anything is stored: no message without its attachment is left in
    // the outbox, and the delegate hears nothing.
    EXPECT_TRUE(outbox().isEmpty());
    EXPECT_TRUE(delegate.sent.isEmpty());

    // Takes out the only attachment, so that the next send gets as far as writing to the outbox.
    tellwick.removeAttachment(0);
    ASSERT_TRUE(home.writeFile(QStringLiteral("blocked"), "a file where the outbox folder should be"));
    // The parent of this path is a regular file, so the folder cannot be created, whatever rights
    // the test runs with.
    tellwick.setOutboxPath(home.filePath(QStringLiteral("blocked/Outbox")));
    window->sendButton()->click();
    EXPECT_TRUE(window->statusText().startsWith(QStringLiteral("The message could not be saved. Nothing was sent.")))
        << window->statusText().toStdString();
    EXPECT_TRUE(delegate.sent.isEmpty());
    EXPECT_EQ(window->messageEdit()->toPlainText(), QStringLiteral("The menu of Mail is empty.")) << "nothing is lost";
}

TEST_F(TellwickTest, TheOutboxGoesToTheHostWhenItAnswers)
{
    LoopbackHttpServer server;
    int status = 503;
    // status is captured by reference, so changing it later changes what the running server
    // answers.
    server.setHandler([&status](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.status = status;
        return response;
    });
    tellwick.setAPIHost(server.url());
    // True although the host will answer 503: the result does not stand for delivery, which is
    // awaited through isPosting().
    ASSERT_TRUE(tellwick.sendMessage(QStringLiteral("Question"), QStringLiteral("One"), {}, QStringLiteral("a@b.c")));
    ASSERT_TRUE(waitUntil([&] { return !tellwick.isPosting(); }));
    EXPECT_EQ(outbox().size(), 1) << "a host that does not take it leaves it in the outbox";

    status = 201;
    // Sending the second message also posts again what the first attempt left in the outbox.
    ASSERT_TRUE(tellwick.sendMessage(QStringLiteral("Question"), QStringLiteral("Two"), {}, QStringLiteral("a@b.c")));
    ASSERT_TRUE(waitUntil([&] { return !tellwick.isPosting(); }));
    EXPECT_TRUE(outbox().isEmpty());
    // Three requests: "One" refused with 503, then "One" and "Two" accepted with 201.
    ASSERT_EQ(server.requestCount(), 3);
    const LoopbackHttpServer::Request &request = server.requests().last();
    EXPECT_EQ(request.method, "POST");
    // The path carries the form identifier given in SetUp.
    EXPECT_EQ(request.target, "/api/v1/forms/q7ntr3wz8bhk1xvd0gcm4jye6s/messages");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_TRUE(QJsonDocument::fromJson(request.body).isObject());
}

// What else may lie in the outbox: only a regular file of ours is posted, read without
// following a link and within the cap; everything else is removed with a log line, and
// what a link names is neither sent nor touched.
TEST_F(TellwickTest, OnlyRegularFilesInTheOutboxArePostedAndTheRestIsRemoved)
{
    LoopbackHttpServer server;
    // A default response counts as acceptance here: the outbox is empty at the end, the test's own
    // message included.
    server.setHandler([](const LoopbackHttpServer::Request &) { return LoopbackHttpServer::Response {}; });
    tellwick.setAPIHost(server.url());
    const QString folder = home.filePath(QStringLiteral("Outbox"));
    tellwick.setOutboxPath(folder);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(home.writeFile(QStringLiteral("secret"), "{\"secret\": true}"));
    const auto at = [&](const char *name) { return QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(name)); };
    ASSERT_EQ(::symlink(QFile::encodeName(home.filePath(QStringLiteral("secret"))).constData(), at("1-secret.json")), 0);
    // Reading through this link would never reach an end, as /dev/zero has none.
    ASSERT_EQ(::symlink("/dev/zero", at("2-zero.json")), 0);
    // Opening a FIFO to read normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo(at("3-fifo.json"), 0600), 0);
    QFile sparse(QString::fromLocal8Bit(at("4-sparse.json")));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // One byte over the cap is the smallest size that must be refused. Resizing sets the length
    // without writing that much data.
    ASSERT_TRUE(sparse.resize(TellwickIO::MaximumOutboxFileSize + 1));
    sparse.close();

    // Starts before the send, since the removals are logged while the outbox is being worked
    // through.
    SystemLogCapture log;
    // A fixed time makes the date in the message predictable: 9:05 UTC becomes
    // "2026-11-14T09:05:00Z".
    ManualClock clock(QDateTime(QDate(2026, 11, 14), QTime(9, 5), Qt::UTC));
    tellwick.setClock(&clock);
    ASSERT_TRUE(tellwick.sendMessage(QStringLiteral("Question"), QStringLiteral("Mine"), {}, QStringLiteral("a@b.c")));
    ASSERT_TRUE(waitUntil([&] { return !tellwick.isPosting(); }));
    // clock is local to this test while tellwick belongs to the fixture and lives longer, so it is
    // detached before clock goes.
    tellwick.setClock(nullptr);

    // Five entries were in the outbox but only one request came: the four planted ones never
    // reached the host.
    ASSERT_EQ(server.requestCount(), 1);
    const QJsonObject posted = QJsonDocument::fromJson(server.requests().first().body).object();
    EXPECT_EQ(posted.value(QLatin1String("body")).toString(), QStringLiteral("Mine"));
    EXPECT_EQ(posted.value(QLatin1String("date")).toString(), QStringLiteral("2026-11-14T09:05:00Z"));
    // Removing the entry took away the link and left the file it names as it was.
    EXPECT_EQ(home.readFile(QStringLiteral("secret")), "{\"secret\": true}");
    // QDir::System is needed because a FIFO is not listed among plain files; without it a leftover
    // one would go unseen.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
    // Both links are refused as links, whatever they point to: the one to /dev/zero is not
    // reported as "Not a regular file".
    const struct
    {
        const char *name;
        const char *why;
    } removed[] = {
        { "1-secret.json", "a symbolic link" },
        { "2-zero.json", "a symbolic link" },
        { "3-fifo.json", "Not a regular file" },
        { "4-sparse.json", "File too large" },
    };
    for (const auto &r : removed)
        EXPECT_TRUE(log.contains(QStringLiteral("Tellwick: outbox entry %1 removed: %2")
                                     .arg(QLatin1String(r.name), QLatin1String(r.why))))
            << r.name << "\n"
            << log.lines().join(QLatin1Char('\n')).toStdString();
}
