/*
 * Tests the way of a document into the application: opened by URL, passed on the command line or
 * left in the inbox folder. A request is announced half a second after it was opened, while a
 * backup is parked in the delegate and announced at once, to be taken after launch. A request
 * inside the support folder is a message and is deleted on opening; files elsewhere belong to the
 * user and must stay. KLXDocumentsTest uses a delegate that has not been launched,
 * KLXDocumentFloodTest the launched shell with its editor, where many documents must open one
 * after another.
 */
#include "app/KLXAppDelegate.h"
#include "app/KLXDocumentQueue.h"
#include "app/KLXMainWindowController.h"
#include "app/KLXSupportDirectory.h"

#include "AppTestSupport.h"
#include "backup/KLXShortcutDocument.h"
#include "ManualScheduler.h"
#include "ScriptedAlertPresenter.h"
#include "platform/log/SystemLog.h"
#include "platform/notify/NotificationCenter.h"
#include "shared/KLXShellNotifications.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <iostream>

namespace {

// The two kinds of document differ in format as well as in content: a request is JSON, a backup an
// XML property list.
const QByteArray Request = R"({"kind":"request","version":1,"bundleIdentifier":"com.example.Editor","title":"Save"})";
const QByteArray Backup = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>kind</key><string>shortcutBackup</string><key>version</key><integer>1</integer>
<key>shortcuts</key><dict/></dict></plist>)";

class KLXDocumentsTest : public ::testing::Test
{
protected:
    TemporaryHome home;
    UseAppBundle bundle;
    ManualScheduler scheduler;
    ScriptedAlertPresenter alerts;
    // Declared before the delegate, so that alerts are scripted from its construction on and the
    // override outlives it.
    ScopedOverride<AlertPresenter> alertGuard { alerts };
    KLXAppDelegate delegate { &scheduler };
    QObject context;
    QList<QVariantMap> requests;
    int backups = 0;

    void SetUp() override
    {
        // Requests are kept with their contents, because tests check which one was announced; for
        // backups a count is enough.
        NotificationCenter::defaultCenter().addObserver(&context, KeyloomRequestNotificationName, nullptr,
            [this](const Notification &n) { requests.append(n.userInfo); });
        NotificationCenter::defaultCenter().addObserver(
            &context, KeyloomBackupImportNotificationName, nullptr, [this](const Notification &) { ++backups; });
    }

    // Takes a path relative to the temporary home and returns the full one, ready for open().
    QString write(const QString &relative, const QByteArray &data)
    {
        EXPECT_TRUE(home.writeFile(relative, data));
        return home.filePath(relative);
    }
    // Relative to the home, for use with write() or home.filePath().
    QString inbox() const { return QStringLiteral("Library/Application Support/com.korvane.Keylooms/EditRequests/"); }
    bool open(const QString &path) { return delegate.openFileURL(QUrl::fromLocalFile(path)); }
};

TEST_F(KLXDocumentsTest, SupportFolderIsMadeOnceWithLinksResolved)
{
    const QString support = keyloomsSupportDirectory();
    // The temporary home may itself lie behind a link, so the expected path is made canonical too.
    // That works only because the call above has already made the folder; canonicalFilePath() is
    // empty for a path that does not exist.
    EXPECT_EQ(support, QFileInfo(home.filePath(QStringLiteral("Library/Application Support/com.korvane.Keylooms"))).canonicalFilePath());
    EXPECT_TRUE(QFileInfo(support).isDir());
    EXPECT_EQ(keyloomsSupportDirectory(), support);
}

TEST_F(KLXDocumentsTest, RequestOutsideTheSupportFolderStaysAndIsAnnouncedHalfASecondLater)
{
    const QString path = write(QStringLiteral("Downloads/one.keylooms"), Request);
    EXPECT_TRUE(open(path));
    EXPECT_TRUE(QFile::exists(path));
    // 499 ms and then one more pin the delay to exactly 500.
    scheduler.advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(requests.isEmpty());
    scheduler.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().value(QStringLiteral("title")).toString(), QStringLiteral("Save"));
    EXPECT_TRUE(alerts.presented().empty());
}

TEST_F(KLXDocumentsTest, RequestInsideTheSupportFolderIsDeletedWhenOpened)
{
    const QString path = write(inbox() + QStringLiteral("one.keylooms"), Request);
    EXPECT_TRUE(open(path));
    // The file is gone as soon as open() returns, before the delayed announcement, so its contents
    // must have been read by then.
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(KLXDocumentsTest, ParentStepsOutOfTheSupportFolderAreNotInside)
{
    const QString path = write(QStringLiteral("Library/Application Support/x.keylooms"), Request);
    // The text of this path begins with the support folder, yet it leads to the file beside it. A
    // plain comparison of prefixes would take the file for an inbox message and delete it.
    const QString sneaky = home.filePath(QStringLiteral("Library/Application Support/com.korvane.Keylooms/../x.keylooms"));
    // The folder has to exist, or the system could not walk through it to the ".." that follows.
    keyloomsSupportDirectory();
    EXPECT_TRUE(delegate.openFileURL(QUrl::fromLocalFile(sneaky)));
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(KLXDocumentsTest, ALinkOutsideThatPointsIntoTheSupportFolderIsOutside)
{
    // Where the entry lies counts, not where its link leads.
    alerts.setDefaultAnswer(Alert::FirstButtonReturn);
    // The target lies in the inbox and the link in Downloads. If the link were resolved before the
    // inside check, opening it would delete a file.
    const QString target = write(inbox() + QStringLiteral("target.keylooms"), Request);
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("Downloads"))));
    const QString link = home.filePath(QStringLiteral("Downloads/link.keylooms"));
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_TRUE(open(link));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(target));

    // A refused document shows the same rule from another side: inside the inbox it would be
    // turned down silently, but through a link outside it gets the alert.
    const QString newer = write(inbox() + QStringLiteral("newer.keylooms"), R"({"kind":"request","version":2})");
    const QString newerLink = home.filePath(QStringLiteral("Downloads/newer.keylooms"));
    ASSERT_TRUE(QFile::link(newer, newerLink));
    EXPECT_FALSE(open(newerLink));
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(alerts.last().messageText, QStringLiteral("Cannot read the file named “newer.keylooms”"));
    EXPECT_TRUE(QFileInfo(newerLink).isSymLink());
}

TEST_F(KLXDocumentsTest, UnacceptedDocumentsAreRefusedEachWithItsOwnAnswer)
{
    SystemLogCapture log;
    alerts.setDefaultAnswer(Alert::FirstButtonReturn);
    struct Case
    {
        const char *name;
        QByteArray data;
        bool alert;         // the "Cannot read" alert outside the support folder
        const char *logged; // start of the log line, or null
    };
    // So many open brackets would overrun the stack of a parser that recurses without a limit; the
    // document must simply be refused.
    QByteArray deep(100000, '[');
    // Every case gives exactly one answer, an alert or a log line. Data that cannot be parsed, is
    // no dictionary or lacks the shortcuts of a backup is logged. A dictionary whose kind or
    // version is not understood gets the alert, and the version must be the number 1: neither the
    // string "1" nor true will do.
    const Case cases[] = {
        { "empty", QByteArray(), false, "Open error: " },
        { "binary garbage", QByteArray("\x00\xff\x13\x37garbage", 11), false, "Open error: " },
        { "JSON array", "[1,2,3]", false, "Open error: (null) " },
        { "deep nesting", deep, false, "Open error: " },
        { "version 2", R"({"kind":"request","version":2})", true, nullptr },
        { "version as string", R"({"kind":"request","version":"1"})", true, nullptr },
        { "version as boolean", R"({"kind":"request","version":true})", true, nullptr },
        { "kind as number", R"({"kind":1,"version":1})", true, nullptr },
        { "no kind", R"({"version":1})", true, nullptr },
        { "backup without shortcuts", R"(<plist version="1.0"><dict><key>kind</key><string>shortcutBackup</string><key>version</key><integer>1</integer></dict></plist>)", false, "Open error: " },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Alerts and log lines are cleared in each round, so the counts below belong to one
        // document.
        alerts.clear();
        log.clear();
        const QString path = write(QStringLiteral("Downloads/doc.keylooms"), c.data);
        EXPECT_FALSE(open(path));
        // A refused file outside the support folder must stay where it is.
        EXPECT_TRUE(QFile::exists(path));
        if (c.alert) {
            ASSERT_EQ(alerts.presented().size(), 1u);
            EXPECT_EQ(alerts.last().messageText, QStringLiteral("Cannot read the file named “doc.keylooms”"));
            EXPECT_EQ(alerts.last().informativeText,
                QStringLiteral("The file may have been created by a newer version of this application."));
            EXPECT_EQ(alerts.last().buttons, QStringList { QStringLiteral("OK") });
        } else {
            EXPECT_TRUE(alerts.presented().empty());
        }
        if (c.logged) {
            ASSERT_EQ(log.lines().size(), 1);
            EXPECT_TRUE(log.lines().first().startsWith(QLatin1String(c.logged))) << log.lines().first().toStdString();
        } else {
            EXPECT_TRUE(log.lines().isEmpty());
        }
        // The same file inside the inbox is silent.
        alerts.clear();
        const QString inside = write(inbox() + QStringLiteral("doc.keylooms"), c.data);
        EXPECT_FALSE(open(inside));
        EXPECT_TRUE(alerts.presented().empty());
        // Whether opening has deleted the refused file is left open here; remove() just fails
        // quietly if it is gone.
        QFile::remove(inside);
    }
    // Longer than the half second of a request, so one accepted by mistake would have been
    // announced by now.
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_EQ(backups, 0);
}

TEST_F(KLXDocumentsTest, WrongTypeOrUnreadableGiveNoOrTheReadLogLine)
{
    SystemLogCapture log;
    // The contents are a valid request; the file extension alone rules it out.
    EXPECT_FALSE(open(write(QStringLiteral("Downloads/request.json"), Request)));
    EXPECT_FALSE(delegate.openFileURL(QUrl(QStringLiteral("https://example.com/a.keylooms"))));
    EXPECT_FALSE(open(home.filePath(QStringLiteral("Downloads/missing.keylooms"))));
    // A folder may carry the document extension too, and must not be taken for a file.
    QDir(home.path()).mkpath(QStringLiteral("Downloads/folder.keylooms"));
    EXPECT_FALSE(open(home.filePath(QStringLiteral("Downloads/folder.keylooms"))));
    // These four refusals leave no trace in the log. The log line is for documents that should be
    // readable but are not.
    EXPECT_TRUE(log.lines().isEmpty());

    const QString unreadable = write(QStringLiteral("Downloads/locked.keylooms"), Request);
    // An empty set takes away every right, the owner's included.
    QFile::setPermissions(unreadable, QFileDevice::Permissions());
    // Root can read the file regardless, which would make the checks below meaningless.
    if (QFile(unreadable).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "running with rights that read any file";
    EXPECT_FALSE(open(unreadable));
    EXPECT_EQ(log.lines(), QStringList { QStringLiteral("Open error: Could not read ") + QUrl::fromLocalFile(unreadable).toString() });
}

TEST_F(KLXDocumentsTest, OversizedDocumentsAreRefusedAsUnreadable)
{
    SystemLogCapture log;
    QByteArray bigRequest = Request;
    // Inserted right after the opening brace, so the text remains valid JSON. The padding value
    // alone has the maximum size, so with the rest the file is over it, and size is the only
    // reason to refuse.
    bigRequest.insert(1, "\"padding\":\"" + QByteArray(KLXShortcutDocument::MaximumRequestSize, 'x') + "\",");
    const QString request = write(QStringLiteral("Downloads/big.keylooms"), bigRequest);
    EXPECT_FALSE(open(request));
    QByteArray hugeBackup = Backup;
    // White space after the closing tag is allowed in XML, so this file too is refused for its
    // size and not for its contents.
    hugeBackup.append(QByteArray(KLXShortcutDocument::MaximumBackupSize, ' '));
    const QString backup = write(QStringLiteral("Downloads/huge.keylooms"), hugeBackup);
    EXPECT_FALSE(open(backup));
    // Each kind is held to its own limit, and both end in the same message as a file without read
    // permission.
    EXPECT_EQ(log.lines(), (QStringList { QStringLiteral("Open error: Could not read ") + QUrl::fromLocalFile(request).toString(),
                               QStringLiteral("Open error: Could not read ") + QUrl::fromLocalFile(backup).toString() }));
}

TEST_F(KLXDocumentsTest, BackupIsParkedAnnouncedAtOnceAndHandedOutOnceAfterLaunch)
{
    const QString first = write(QStringLiteral("Downloads/first.keylooms"), Backup);
    const QString second = write(QStringLiteral("Downloads/second.keylooms"), Backup);
    EXPECT_TRUE(open(first));
    // No time has passed on the scheduler: unlike a request, a backup is announced within the
    // call.
    EXPECT_EQ(backups, 1);
    EXPECT_TRUE(open(second));
    EXPECT_EQ(backups, 2);
    // Before launch has finished the answer is empty, but the parked URL is kept for later.
    EXPECT_TRUE(delegate.takePendingShortcutBackupImportURL().isEmpty());
    // Does by hand what the last launch stage does in a launched delegate.
    delegate.setCanImportPendingShortcutBackup(true);
    // There is one place to park a backup, so the second has replaced the first, which is not
    // handed out.
    EXPECT_EQ(delegate.takePendingShortcutBackupImportURL(), QUrl::fromLocalFile(second));
    EXPECT_TRUE(delegate.takePendingShortcutBackupImportURL().isEmpty());
}

TEST_F(KLXDocumentsTest, InboxAppliesTheNewestRequestAndDeletesEveryCandidate)
{
    const QString a = write(inbox() + QStringLiteral("a.keylooms"), R"({"kind":"request","version":1,"title":"A"})");
    // The extension is in capitals because its case must not matter.
    const QString b = write(inbox() + QStringLiteral("b.KEYLOOMS"), R"({"kind":"request","version":1,"title":"B"})");
    const QString c = write(inbox() + QStringLiteral("c.keylooms"), R"({"kind":"request","version":1,"title":"C"})");
    // Not a document, so emptying the inbox must leave it alone.
    const QString other = write(inbox() + QStringLiteral("notes.txt"), "keep");
    // Birth times follow the order of creation; make sure they differ.
    const QDateTime created = QFileInfo(b).birthTime();
    if (!created.isValid())
        GTEST_SKIP() << "the file system keeps no creation dates";
    // Writing b again makes it the newest although c follows it by name, so an inbox sorted by
    // name would apply C and fail.
    QFile::remove(b);
    // Waits until the clock is more than 5 ms past the old creation time, so that the new file
    // gets a later one.
    while (QDateTime::currentDateTime() <= created.addMSecs(5)) { }
    write(inbox() + QStringLiteral("b.KEYLOOMS"), R"({"kind":"request","version":1,"title":"B"})");

    delegate.checkEditRequests();
    scheduler.advance(std::chrono::milliseconds(500));
    // Of the three candidates one is announced; the older two are deleted unapplied.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().value(QStringLiteral("title")).toString(), QStringLiteral("B"));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_FALSE(QFile::exists(b));
    EXPECT_FALSE(QFile::exists(c));
    EXPECT_TRUE(QFile::exists(other));
}

TEST_F(KLXDocumentsTest, InboxNeverFollowsOrDeletesThroughLinks)
{
    const QString outside = write(QStringLiteral("Documents/precious.keylooms"), Request);
    // Makes the support folder first; the inbox is then created inside it, since a link cannot be
    // placed in a folder that does not exist.
    keyloomsSupportDirectory();
    QDir().mkpath(home.filePath(inbox()));
    ASSERT_TRUE(QFile::link(outside, home.filePath(inbox() + QStringLiteral("link.keylooms"))));
    // Has the name of a document but is a folder, so it must be neither read nor removed.
    QDir().mkpath(home.filePath(inbox() + QStringLiteral("folder.keylooms")));
    delegate.checkEditRequests();
    scheduler.advance(std::chrono::seconds(1));
    // The link leads to a valid request, so an inbox that followed links would have announced it.
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFileInfo(home.filePath(inbox() + QStringLiteral("folder.keylooms"))).isDir());
}

TEST_F(KLXDocumentsTest, MainWindowLooksIntoTheInboxHalfASecondAfterItsLastActivation)
{
    write(inbox() + QStringLiteral("a.keylooms"), Request);
    // The window has no pointer to the delegate; its call for the inbox arrives through the
    // responder chain.
    ResponderChain::setApplicationResponder(&delegate);
    KLXMainWindowController window(&scheduler);
    // The clock starts at 0 and the second activation comes at 300 ms. At 600 the file is still
    // there, though 500 ms have passed since the first, because the wait began anew. The look is
    // due at 300 + 500 = 800, which the last advance reaches.
    window.windowDidBecomeMain();
    scheduler.advance(std::chrono::milliseconds(300));
    window.windowDidBecomeMain();
    scheduler.advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(QFile::exists(home.filePath(inbox() + QStringLiteral("a.keylooms"))));
    scheduler.advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(QFile::exists(home.filePath(inbox() + QStringLiteral("a.keylooms"))));
    window.windowDidBecomeMain();
    // Losing the main status cancels the look just planned, so it does not count as pending below.
    window.windowDidResignMain();
    EXPECT_EQ(scheduler.pendingCount(), 1); // the request notification only
    // The responder is set for the whole program, while the delegate ends with this fixture, so it
    // must not stay registered.
    ResponderChain::setApplicationResponder(nullptr);
}

TEST_F(KLXDocumentsTest, LinksToDocumentsOfEitherKindOpenAlikeAndLinksIntoTheKernelAreRefused)
{
    SystemLogCapture log;
    const QString backup = write(QStringLiteral("Documents/backup.keylooms"), Backup);
    const QString request = write(QStringLiteral("Documents/request.keylooms"), Request);
    QDir().mkpath(home.filePath(QStringLiteral("Downloads")));
    // Say they are regular files; a blocking read of the first waits for the next kernel message.
    for (const char *target : { "/proc/kmsg", "/proc/self/status" }) {
        SCOPED_TRACE(target);
        if (!QFileInfo::exists(QLatin1String(target))) {
            std::cout << "skipping the link to " << target << ": it does not exist here\n";
            continue;
        }
        // Cleared per target, because the comparison below expects exactly one line.
        log.clear();
        // The link gets the document extension, so the refusal must come from what it leads to and
        // not from its name.
        const QString link = home.filePath(QStringLiteral("Downloads/%1.keylooms").arg(QFileInfo(QLatin1String(target)).fileName()));
        ASSERT_TRUE(QFile::link(QLatin1String(target), link));
        EXPECT_FALSE(open(link));
        EXPECT_EQ(log.lines(), QStringList { QStringLiteral("Open error: Could not read ") + QUrl::fromLocalFile(link).toString() });
    }
    // Links to real documents open as the documents do, and nothing is deleted.
    const QString backupLink = home.filePath(QStringLiteral("Downloads/backup.keylooms"));
    const QString requestLink = home.filePath(QStringLiteral("Downloads/request.keylooms"));
    ASSERT_TRUE(QFile::link(backup, backupLink));
    ASSERT_TRUE(QFile::link(request, requestLink));
    EXPECT_TRUE(open(requestLink));
    EXPECT_TRUE(open(backupLink));
    // The backup was announced at once; the request needs its half second.
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(requests.size(), 1);
    EXPECT_EQ(backups, 1);
    EXPECT_TRUE(alerts.presented().empty());
    for (const QString &path : { backup, request, backupLink, requestLink })
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}


TEST_F(KLXDocumentsTest, DocumentsFromTheCommandLineThatAreRefusedAreReportedInWords)
{
    SystemLogCapture log;
    alerts.setDefaultAnswer(Alert::FirstButtonReturn);
    const QString request = write(QStringLiteral("Documents/request.keylooms"), Request);
    QDir(home.path()).mkpath(QStringLiteral("Downloads/folder.keylooms"));
    const QString link = home.filePath(QStringLiteral("Downloads/link.keylooms"));
    ASSERT_TRUE(QFile::link(request, link));
    // Opening a FIFO for reading blocks until somebody writes to it, so its type must be checked
    // before it is read, or this test would hang.
    const QString fifo = home.filePath(QStringLiteral("Downloads/fifo.keylooms"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case
    {
        const char *name;
        QString path;
        QString message; // empty: no alert
        QString informative;
        // True where the document was read and then found to be of neither kind; the other
        // refusals give no log line.
        bool logged;
    };
    const auto couldNotOpen = [](const char *name) {
        return QStringLiteral("The document “%1” could not be opened.").arg(QLatin1String(name));
    };
    // Most of these are refused by openFileURL() as well, partly without a word. Through
    // openFiles() each refusal must end in exactly one alert that names the file and the reason.
    const Case cases[] = {
        { "another type", write(QStringLiteral("Downloads/notes.txt"), Request), couldNotOpen("notes.txt"),
            QStringLiteral("It is not a Keylooms document."), false },
        { "missing", home.filePath(QStringLiteral("Downloads/missing.keylooms")), couldNotOpen("missing.keylooms"),
            QStringLiteral("There is no such file."), false },
        { "folder", home.filePath(QStringLiteral("Downloads/folder.keylooms")), couldNotOpen("folder.keylooms"),
            QStringLiteral("It is not a Keylooms document."), false },
        { "FIFO", fifo, couldNotOpen("fifo.keylooms"), QStringLiteral("It is not a Keylooms document."), false },
        { "link to a request", link, QString(), QString(), false },
        { "neither kind", write(QStringLiteral("Downloads/garbage.keylooms"), "[1,2,3]"), couldNotOpen("garbage.keylooms"),
            QStringLiteral("It holds neither a shortcut request nor a shortcut backup."), true },
        // Its own "Cannot read" alert, and no second one.
        { "newer request", write(QStringLiteral("Downloads/newer.keylooms"), R"({"kind":"request","version":2})"),
            QStringLiteral("Cannot read the file named “newer.keylooms”"),
            QStringLiteral("The file may have been created by a newer version of this application."), false },
        { "request", request, QString(), QString(), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        log.clear();
        delegate.openFiles({ c.path });
        // One second is enough for the opening and for the half second until a request is
        // announced.
        scheduler.advance(std::chrono::seconds(1));
        if (c.message.isEmpty()) {
            EXPECT_TRUE(alerts.presented().empty());
        } else {
            ASSERT_EQ(alerts.presented().size(), 1u);
            EXPECT_EQ(alerts.last().messageText, c.message);
            EXPECT_EQ(alerts.last().informativeText, c.informative);
            EXPECT_EQ(alerts.last().buttons, QStringList { QStringLiteral("OK") });
        }
        EXPECT_EQ(log.lines().size(), c.logged ? 1 : 0);
    }
    // The request itself and the link to it.
    EXPECT_EQ(requests.size(), 2);
}

// The whole shell, launched as main() does, with the editor answering the documents.
class KLXDocumentFloodTest : public ::testing::Test
{
protected:
    TemporaryHome home;
    UseAppBundle bundle;
    ManualScheduler scheduler;
    // The overrides come before the delegate so that it finds them when it is made; members are
    // destroyed in reverse order, so they also outlast it.
    ScopedOverride<Scheduler> schedulerGuard { scheduler };
    FakeMoveToApplications move;
    ScopedOverride<MoveToApplications> moveGuard { move };
    ScriptedAlertPresenter alerts;
    ScopedOverride<AlertPresenter> alertGuard { alerts };
    // Both permissions are granted, so no welcome window joins in.
    PinnedPermissions permissions { 2, 2 };
    KLXAppDelegate delegate { &scheduler };
    // Refers to the delegate and therefore follows it; it is undone before the delegate is
    // destroyed.
    ScopedOverride<KLXApplicationShell> shellGuard { delegate };

    void SetUp() override
    {
        // The default answer covers alerts raised during launch. They are cleared again at the end
        // of SetUp(), so a test counts its own.
        alerts.setDefaultAnswer(Alert::FirstButtonReturn);
        delegate.applicationWillFinishLaunching();
        delegate.applicationDidFinishLaunching();
        scheduler.runDue();
        alerts.clear();
    }
    // Takes the delegate out of the responder chain before it is destroyed with the fixture.
    void TearDown() override { ResponderChain::setApplicationResponder(nullptr); }

    QString write(const QString &relative, const QByteArray &data)
    {
        EXPECT_TRUE(home.writeFile(relative, data));
        return home.filePath(relative);
    }
    // Names an application that is not installed when a test passes an invented identifier. The
    // editor then answers each opened request with one "Cannot find application" alert, which
    // makes openings countable.
    static QByteArray requestFor(const QString &identifier)
    {
        return QStringLiteral(R"({"kind":"request","version":1,"applications":[{"bundleIdentifier":"%1",)"
                              R"("localizedName":"%1","shortcuts":[{"title":"Save"}]}]})")
            .arg(identifier)
            .toUtf8();
    }
    // Counts by the exact message text, so other alerts do not mix in.
    int presented(const QString &message) const
    {
        return int(std::count_if(alerts.presented().cbegin(), alerts.presented().cend(),
            [&](const ScriptedAlertPresenter::Presented &p) { return p.messageText == message; }));
    }
    // Lets time pass in small steps, as the main loop would.
    void runFor(std::chrono::seconds duration)
    {
        // Scheduler and event loop take turns: a step of 100 ms, then whatever Qt has queued. The
        // end of a sheet needs the event loop, so a single long advance() would not get past it.
        for (auto passed = std::chrono::milliseconds(0); passed < duration; passed += std::chrono::milliseconds(100)) {
            scheduler.advance(std::chrono::milliseconds(100));
            QCoreApplication::processEvents();
        }
    }
};

TEST_F(KLXDocumentFloodTest, AMessageRepeatingOnePathOpensItOnce)
{
    const QString request = write(QStringLiteral("Downloads/missing.keylooms"), requestFor(QStringLiteral("com.example.Missing")));
    const QString backup = write(QStringLiteral("Downloads/backup.keylooms"), Backup);
    struct Case
    {
        const char *name;
        QString path;
        int copies;
        QString alert;
    } cases[] = {
        { "request for an application that is not installed", request, 20000,
            QStringLiteral("Cannot find application “com.example.Missing”") },
        { "backup", backup, 2000, QStringLiteral("Import Shortcuts") },
    };
    alerts.setDefaultAnswer(Alert::SecondButtonReturn); // Cancel the import
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        // A list holding the same path many times over, as one message could bring it.
        delegate.openFiles(QStringList(c.copies, c.path));
        runFor(std::chrono::seconds(3));
        EXPECT_EQ(presented(c.alert), 1);
        // The repeats must not raise an alert of another kind either.
        EXPECT_EQ(alerts.presented().size(), 1u);
    }
}

TEST_F(KLXDocumentFloodTest, TheNextBackupWaitsUntilTheSheetOfThePreviousOneHasEnded)
{
    alerts.setDefaultAnswer(Alert::SecondButtonReturn); // Cancel the import
    QStringList backups;
    for (int i = 0; i < 3; ++i)
        backups << write(QStringLiteral("Downloads/b%1.keylooms").arg(i), Backup);
    // Three different paths, so none is dropped as a repeat and each needs a sheet of its own.
    delegate.openFiles(backups);
    // The first sheet is up until the loop runs its end.
    scheduler.advance(std::chrono::seconds(2));
    // The clock moved two seconds but Qt's events were not processed, so the first sheet has not
    // ended and holds the others back.
    EXPECT_EQ(presented(QStringLiteral("Import Shortcuts")), 1);
    // Now the event loop runs as well: each sheet ends, and the next backup follows until all
    // three have been shown.
    runFor(std::chrono::seconds(3));
    EXPECT_EQ(presented(QStringLiteral("Import Shortcuts")), 3);
}

TEST_F(KLXDocumentFloodTest, DocumentsOpenOneAtATimeAndAMessageHasABound)
{
    SystemLogCapture log;
    // Twenty paths over the bound. Each file names an application of its own, so the alerts can be
    // told apart.
    const int files = int(KLXDocumentQueue::MaximumPathsPerMessage) + 20;
    QStringList paths;
    for (int i = 0; i < files; ++i)
        paths << write(QStringLiteral("Downloads/r%1.keylooms").arg(i), requestFor(QStringLiteral("com.example.Missing%1").arg(i)));
    // Each alert runs the loop while it is up, as a real modal alert does.
    int depth = 0;
    int deepest = 0;
    for (int i = 0; i < files; ++i) {
        alerts.answerNext([&](Alert &) {
            // depth counts the alerts that are up at this moment and deepest keeps the highest
            // count. The clock moves while an alert is up, so a queue that opened the next
            // document meanwhile would nest a second alert and bring deepest to 2.
            deepest = std::max(deepest, ++depth);
            scheduler.advance(std::chrono::seconds(1));
            --depth;
            return Alert::FirstButtonReturn;
        });
    }
    delegate.openFiles(paths);
    // Four seconds for each file, so a smaller number of alerts is due to the bound and not to a
    // lack of time.
    runFor(std::chrono::seconds(4 * files));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(int(alerts.presented().size()), int(KLXDocumentQueue::MaximumPathsPerMessage));
    // The front of the message is kept in order; what lies beyond the bound is dropped and
    // reported in one log line.
    EXPECT_EQ(alerts.presented().front().messageText, QStringLiteral("Cannot find application “com.example.Missing0”"));
    EXPECT_EQ(log.lines(), QStringList { QStringLiteral("Open error: %1 documents at once; 20 were not opened").arg(files) });
}

TEST_F(KLXDocumentsTest, ASupportFolderThatCannotBeMadeIsReportedAndTheShellQuits)
{
    // A plain file takes the folder's name, so the folder cannot be created.
    home.writeFile(QStringLiteral("Library/Application Support/com.korvane.Keylooms"), "a file, not a folder");
    // The folder's code only answers; it neither shows nor ends anything.
    Error error;
    EXPECT_TRUE(keyloomsSupportDirectory(&error).isEmpty());
    EXPECT_FALSE(error.description.isEmpty());
    EXPECT_TRUE(alerts.presented().empty());

    // The shell shows the error once and ends with status 1 when its loop runs.
    alerts.setDefaultAnswer(Alert::FirstButtonReturn);
    // Called twice because each call runs into the same failure, yet the alert must appear once.
    delegate.checkEditRequests();
    delegate.checkEditRequests();
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(alerts.last().messageText, error.localizedDescription());
    EXPECT_EQ(alerts.last().style, Alert::Style::Critical);
    // The exit takes effect when an event loop runs, and it ends this local one too, with the same
    // status.
    QEventLoop loop;
    // If the exit did not come, the loop would end after five seconds with -1, so the test fails
    // instead of hanging.
    QTimer::singleShot(5000, &loop, [&loop] { loop.exit(-1); });
    EXPECT_EQ(loop.exec(), 1);
}

} // namespace
