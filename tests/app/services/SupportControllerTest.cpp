// The support object as the shell configures it, its attachments menu, the outbox, web
// pages of menu items and the console log.

#include "app/services/KLXSupportController.h"

#include "frameworks/tellwick/TellwickIO.h"
#include "frameworks/tellwick/TellwickSupportWindow.h"
#include "platform/bundle/Bundle.h"
#include "platform/files/SupportDirectory.h"
#include "platform/log/SystemLog.h"
#include "platform/plist/PropertyList.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/runtime/SharedService.h"
#include "platform/ui/ResponderChain.h"

#include "Screenshot.h"
#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"
#include "support/workspace/FakeWorkspace.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
// The application delegate's part: the menu's actions reach it along the responder chain.
class AttachmentResponder : public Responder
{
public:
    // Registers itself on construction, so a menu action triggered while it lives can reach the
    // controller. The controller is held by reference and has to outlive it.
    explicit AttachmentResponder(KLXSupportController &controller)
        : m_controller(controller)
    {
        ResponderChain::setApplicationResponder(this);
    }
    // Takes the pointer out of the chain again, so that a later action is not sent to a destroyed
    // object.
    ~AttachmentResponder() override { ResponderChain::setApplicationResponder(nullptr); }
    bool respondsToAction(const QString &action) const override
    {
        return action == QLatin1String("attachPreferences:") || action == QLatin1String("attachConsoleLog:");
    }
    // Relies on respondsToAction having let through only the two names: whatever is not the
    // preferences action is treated as the console log.
    void performAction(const QString &action, QObject *sender) override
    {
        if (action == QLatin1String("attachPreferences:"))
            m_controller.attachPreferences(sender);
        else
            m_controller.attachConsoleLog(sender);
    }

private:
    KLXSupportController &m_controller;
};

// Each test gets its own home, bundle and shared support object, so attachments and windows do not
// carry over from one test to the next.
class SupportControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const PropertyList::Dictionary info {
            { QStringLiteral("CFBundleIdentifier"), PropertyList(QStringLiteral("com.korvane.Keylooms")) },
            { QStringLiteral("CFBundleName"), PropertyList(QStringLiteral("Keylooms")) },
        };
        ASSERT_TRUE(home.writeFile(QStringLiteral("Applications/Keylooms.app/Contents/Info.plist"),
            PropertyList::dictionary(info).serialize(PropertyList::Format::Xml)));
        mainBundle.emplace(std::make_shared<Bundle>(home.filePath(QStringLiteral("Applications/Keylooms.app"))));
        settings = KLXServiceSettings::build();
        settings.supportHost.clear(); // nothing leaves the machine
    }
    // The log file path is set through a static function and would outlast the test. Resetting it
    // here also covers tests that stop early at a failed assertion.
    void TearDown() override { SystemLog::setLogFilePath(QString()); }

    // Writes a shell script into the temporary home and returns its full path. The execute
    // permission has to be added, since a newly written file does not have it and the command
    // could not be started.
    QString script(const QString &name, const QByteArray &body)
    {
        EXPECT_TRUE(home.writeFile(name, "#!/bin/sh\n" + body));
        QFile::setPermissions(home.filePath(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return home.filePath(name);
    }
    // Runs one log gathering with the given command and waits for its text. The optional tells
    // "not called yet" apart from an empty answer.
    QString gather(const QString &command)
    {
        KLXServiceSettings custom = settings;
        custom.logCommandPath = command;
        KLXSupportController controller(custom);
        std::optional<QString> text;
        // The callback writes to a local variable, which is still there when it runs because the
        // function waits below. Delivery must come later than the call itself, even when the
        // command cannot be started.
        controller.gatherLogContent([&text](const QString &t) { text = t; });
        EXPECT_FALSE(text) << "never inside the call";
        EXPECT_TRUE(waitUntil([&] { return text.has_value(); }));
        // After a timeout the placeholder is returned, so the caller's comparison fails with
        // readable text and no exception is thrown.
        return text.value_or(QStringLiteral("(none)"));
    }

    TemporaryHome home;
    std::optional<ScopedOverride<Bundle>> mainBundle;
    // Declared before its guard, so the override ends first. The tests also use this pointer to
    // look at the object the controller configures.
    std::shared_ptr<TellwickIO> tellwick = std::make_shared<TellwickIO>();
    ScopedOverride<TellwickIO> tellwickGuard { tellwick };
    KLXServiceSettings settings;
};
} // namespace

TEST_F(SupportControllerTest, EveryUseConfiguresTheSameSharedObjectWithAFreshMenu)
{
    KLXSupportController controller(settings);
    TellwickIO &first = controller.sharedTellwick();
    // Kept only to compare addresses. It is not dereferenced after the second call, which replaces
    // the menu.
    QMenu *firstMenu = first.menu();
    TellwickIO &second = controller.sharedTellwick();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(&first, tellwick.get());
    EXPECT_NE(second.menu(), nullptr);
    EXPECT_NE(second.menu(), firstMenu) << "a new menu each time";
    EXPECT_EQ(second.apiHost(), settings.supportHost);
    EXPECT_EQ(second.formIdentifier(), QStringLiteral("q7ntr3wz8bhk1xvd0gcm4jye6s"));
    EXPECT_EQ(second.productName(), QStringLiteral("Keylooms"));
    EXPECT_EQ(second.privacyPolicyURL(), QUrl(settings.makerSite + QStringLiteral("/privacy/")));
    // The order matters as well as the content: the window test picks index 0 and expects
    // "Question".
    EXPECT_EQ(second.subjectTypes(),
        (QStringList { TellwickIO::TellwickIOSubjectQuestion, TellwickIO::TellwickIOSubjectProblem,
            TellwickIO::TellwickIOSubjectFeatureRequest, TellwickIO::TellwickIOSubjectOther }));
    EXPECT_EQ(second.supportedLanguages(),
        (QStringList { QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("lu") }));
    EXPECT_TRUE(second.menu()->title().isEmpty());
    const QList<QAction *> items = second.menu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(0)->text(), QStringLiteral("Preferences"));
    // The object names are the action names that AttachmentResponder answers to, so a renamed item
    // would no longer reach the controller.
    EXPECT_EQ(items.at(0)->objectName(), QStringLiteral("attachPreferences:"));
    EXPECT_TRUE(items.at(0)->shortcut().isEmpty());
    EXPECT_EQ(items.at(1)->text(), QStringLiteral("Console Log"));
    EXPECT_EQ(items.at(1)->objectName(), QStringLiteral("attachConsoleLog:"));
}

TEST_F(SupportControllerTest, TheSupportWindowSendsAMessageWithBothAttachmentsIntoTheOutbox)
{
    // Stored in the binary format, so finding an XML key in the sent attachment later proves that
    // it was converted on the way.
    ASSERT_TRUE(home.writeFile(QStringLiteral("Library/Preferences/com.korvane.Keylooms.plist"),
        PropertyList::dictionary({ { QStringLiteral("KVDaysUsed"), PropertyList::integer(9) } })
            .serialize(PropertyList::Format::Binary)));
    // The path must be set before the line is written, or the line would not end up in the file
    // named after this process.
    SystemLog::setLogFilePath(SystemLog::logFilePathForProcess(KLXSupportController::processName()));
    SystemLog::write(QStringLiteral("Keylooms: a line for support"));

    KLXSupportController controller(settings);
    // Must exist before the menu items are triggered, since their actions arrive through the
    // responder chain.
    AttachmentResponder responder(controller);
    QObject delegate;
    controller.openSupportAndFeedbackWindow(&delegate);
    TellwickSupportWindow *window = tellwick->window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->isVisible());
    const QList<QAction *> items = tellwick->menu()->actions();
    // Both attachments are expected as soon as the triggers return, with no wait in between. They
    // are added in trigger order, so the preferences come first and the log second, here and in
    // the sent message.
    items.at(0)->trigger();
    items.at(1)->trigger();
    ASSERT_EQ(tellwick->attachments().size(), 2);
    EXPECT_EQ(tellwick->attachments().at(0).fileName(), QStringLiteral("com.korvane.Keylooms.plist"));
    EXPECT_EQ(tellwick->attachments().at(1).kind(), TellwickIOAttachment::Kind::ApplicationLog);

    window->subjectBox()->setCurrentIndex(0);
    window->messageEdit()->setPlainText(QStringLiteral("How do I export my shortcuts?"));
    window->emailEdit()->setText(QStringLiteral("user@example.com"));
    saveScreenshot(window, QStringLiteral("support-window.png"));
    // The outbox is read right after the click, so the message file has to be written before the
    // click returns.
    window->sendButton()->click();

    const QDir outbox(applicationSupportPath() + QStringLiteral("/Tellwick/Outbox"));
    const QStringList files = outbox.entryList(QDir::Files);
    // Exactly one file: a single click must not store the message twice, and first() below needs a
    // list that is not empty.
    ASSERT_EQ(files.size(), 1);
    QFile file(outbox.filePath(files.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject message = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(message.value(QStringLiteral("subject")).toString(), QStringLiteral("Question"));
    EXPECT_EQ(message.value(QStringLiteral("product")).toString(), QStringLiteral("Keylooms"));
    const QJsonArray attachments = message.value(QStringLiteral("attachments")).toArray();
    ASSERT_EQ(attachments.size(), 2);
    // Attachment contents travel as Base64 text in the JSON and must be decoded before their bytes
    // can be searched.
    const QByteArray preferences
        = QByteArray::fromBase64(attachments.at(0).toObject().value(QStringLiteral("data")).toString().toLatin1());
    EXPECT_TRUE(preferences.contains("<key>KVDaysUsed</key>")) << "sent as XML";
    const QByteArray log
        = QByteArray::fromBase64(attachments.at(1).toObject().value(QStringLiteral("data")).toString().toLatin1());
    EXPECT_TRUE(log.contains("Keylooms: a line for support")) << log.toStdString();
}

TEST_F(SupportControllerTest, MenuItemsOpenTheirWebPageWhenItIsOne)
{
    FakeWorkspace workspace;
    ScopedOverride<Workspace> guard(workspace);
    KLXSupportController controller(settings);
    // The address can come in two ways: as the data of a QAction, or as the "representedObject"
    // property of some other QObject.
    QAction page;
    page.setData(QStringLiteral("https://www.korvane.com/keylooms/help/"));
    controller.showURL(&page);
    QObject represented;
    represented.setProperty("representedObject", QStringLiteral("https://www.korvane.com/faq/"));
    controller.showURL(&represented);
    // None of these may open anything. "not a url" parses as a relative address without a scheme,
    // so checking that the QUrl is valid would not be enough to turn it away; the last one has a
    // space in its host.
    for (const QString &bad : { QString(), QStringLiteral("not a url"), QStringLiteral("http://exa mple.com/") }) {
        QAction action;
        action.setData(bad);
        controller.showURL(&action);
    }
    controller.showURL(nullptr);
    // Comparing the whole list also shows that the bad values and the null sender opened nothing.
    EXPECT_EQ(workspace.openedURLs(),
        (QList<QUrl> { QUrl(QStringLiteral("https://www.korvane.com/keylooms/help/")),
            QUrl(QStringLiteral("https://www.korvane.com/faq/")) }));
}

TEST_F(SupportControllerTest, TheCrashReporterLogMessageIsStoredAndRemoved)
{
    KLXSupportController controller(settings);
    // With nothing stored the result is a null string, not merely an empty one.
    EXPECT_TRUE(controller.crashReporterLogMessage().isNull());
    controller.setCrashReporterLogMessage(QStringLiteral("last words"));
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("crashReporterLogMessage")),
        QStringLiteral("last words"));
    EXPECT_EQ(controller.crashReporterLogMessage(), QStringLiteral("last words"));
    // A null string removes the stored entry altogether, so the key is gone afterwards.
    controller.setCrashReporterLogMessage(QString());
    EXPECT_TRUE(UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("crashReporterLogMessage")).isNull());
}

TEST_F(SupportControllerTest, GatheringTheLogFallsBackWhenTheCommandGivesNothing)
{
    const QString argumentsFile = home.filePath(QStringLiteral("arguments"));
    // A successful command gives its standard output; a failing one gives its standard error and
    // drops the output, so "out" is missing from the third result. If the chosen text is empty, or
    // is not valid UTF-8 like the bytes 377 376 (octal), the fixed sentence is used. The last
    // script prints each argument in brackets, which shows that the predicate arrives as one
    // argument although it contains spaces.
    const struct
    {
        const char *name;
        QString command;
        QString expected;
    } cases[] = {
        { "no command", home.filePath(QStringLiteral("missing/log")), QStringLiteral("No entries in console log") },
        { "prints nothing", script(QStringLiteral("empty.sh"), "exit 0\n"),
            QStringLiteral("No entries in console log") },
        { "fails", script(QStringLiteral("fails.sh"), "echo out; echo 'log: broken' >&2; exit 3\n"),
            QStringLiteral("log: broken\n") },
        { "fails silently", script(QStringLiteral("silent.sh"), "exit 1\n"),
            QStringLiteral("No entries in console log") },
        { "not UTF-8", script(QStringLiteral("latin1.sh"), "printf '\\377\\376'\n"),
            QStringLiteral("No entries in console log") },
        { "prints its arguments", script(QStringLiteral("args.sh"), "for a in \"$@\"; do echo \"[$a]\"; done\n"),
            QStringLiteral("[show]\n[--predicate]\n[sender == \"%1\"]\n[--info]\n[--debug]\n[--last]\n[24h]\n")
                .arg(KLXSupportController::processName()) },
    };
    Q_UNUSED(argumentsFile);
    for (const auto &c : cases)
        EXPECT_EQ(gather(c.command), c.expected) << c.name;

    // Quotes and backslashes in the process name are escaped, so the name cannot end the quoted
    // part of the predicate early. The single backslash at the end becomes two, followed by the
    // closing quote.
    EXPECT_EQ(KLXSupportController::logArguments(QStringLiteral("Key \"looms\" \\")).at(2),
        QStringLiteral("sender == \"Key \\\"looms\\\" \\\\\""));
}

TEST_F(SupportControllerTest, GatheringTheLogReadsALargeOutputWhileTheCommandRuns)
{
    // 4 MiB is far more than a pipe holds: a reader that waited for the end would hang.
    const QString text = gather(script(QStringLiteral("large.sh"), "head -c 4194304 /dev/zero | tr '\\0' 'x'\n"));
    // 4 x 1024 x 1024 is 4194304, the byte count given to head. Each "x" is one byte and one
    // character, so a lost or repeated piece of the output would change the size.
    EXPECT_EQ(text.size(), 4 * 1024 * 1024);
}

TEST_F(SupportControllerTest, TheRealLogCommandDeliversThisProcessesLines)
{
    // Uses the same process name that the controller puts into its predicate, so the line is
    // logged under the name being searched for.
    SystemLog::setLogFilePath(SystemLog::logFilePathForProcess(KLXSupportController::processName()));
    SystemLog::write(QStringLiteral("Keylooms: gathered line"));
    // The command's path comes from a macro, so this test runs that program in place of a script.
    const QString text = gather(QStringLiteral(KL_LOG_COMMAND_PATH));
    // Looks for the end of the line's prefix, the message and the newline, and leaves the rest of
    // the prefix open because its contents vary between runs.
    EXPECT_TRUE(text.contains(QStringLiteral("]: Keylooms: gathered line\n"))) << text.toStdString();
}
