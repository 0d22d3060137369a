#include "app/KLXAppDelegate.h"
#include "app/KLXMainWindowController.h"
#include "app/KLXSupportDirectory.h"

#include "AppTestSupport.h"
#include "ManualScheduler.h"
#include "ScriptedAlertPresenter.h"
#include "platform/log/SystemLog.h"
#include "platform/notify/NotificationCenter.h"
#include "shared/KLXShellNotifications.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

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
    ScopedOverride<AlertPresenter> alertGuard { alerts };
    KLXAppDelegate delegate { &scheduler };
    QObject context;
    QList<QVariantMap> requests;
    int backups = 0;

    void SetUp() override
    {
        NotificationCenter::defaultCenter().addObserver(&context, KeyloomRequestNotificationName, nullptr,
            [this](const Notification &n) { requests.append(n.userInfo); });
        NotificationCenter::defaultCenter().addObserver(
            &context, KeyloomBackupImportNotificationName, nullptr, [this](const Notification &) { ++backups; });
    }

    QString write(const QString &relative, const QByteArray &data)
    {
        EXPECT_TRUE(home.writeFile(relative, data));
        return home.filePath(relative);
    }
    QString inbox() const { return QStringLiteral("Library/Application Support/com.korvane.Keylooms/EditRequests/"); }
    bool open(const QString &path) { return delegate.openFileURL(QUrl::fromLocalFile(path)); }
};

TEST_F(KLXDocumentsTest, SupportFolderIsMadeOnceWithLinksResolved)
{
    const QString support = keyloomsSupportDirectory();
    EXPECT_EQ(support, QFileInfo(home.filePath(QStringLiteral("Library/Application Support/com.korvane.Keylooms"))).canonicalFilePath());
    EXPECT_TRUE(QFileInfo(support).isDir());
    EXPECT_EQ(keyloomsSupportDirectory(), support);
}

TEST_F(KLXDocumentsTest, RequestOutsideTheSupportFolderStaysAndIsAnnouncedHalfASecondLater)
{
    const QString path = write(QStringLiteral("Downloads/one.keylooms"), Request);
    EXPECT_TRUE(open(path));
    EXPECT_TRUE(QFile::exists(path));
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
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(KLXDocumentsTest, ParentStepsOutOfTheSupportFolderAreNotInside)
{
    const QString path = write(QStringLiteral("Library/Application Support/x.keylooms"), Request);
    const QString sneaky = home.filePath(QStringLiteral("Library/Application Support/com.korvane.Keylooms/../x.keylooms"));
    keyloomsSupportDirectory();
    EXPECT_TRUE(delegate.openFileURL(QUrl::fromLocalFile(sneaky)));
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(KLXDocumentsTest, ALinkOutsideThatPointsIntoTheSupportFolderIsOutside)
{
    // Where the entry lies counts, not where its link leads.
    alerts.setDefaultAnswer(Alert::FirstButtonReturn);
    const QString target = write(inbox() + QStringLiteral("target.keylooms"), Request);
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("Downloads"))));
    const QString link = home.filePath(QStringLiteral("Downloads/link.keylooms"));
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_TRUE(open(link));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(target));

    const QString newer = write(inbox() + QStringLiteral("newer.keylooms"), R"({"kind":"request","version":2})");
    const QString newerLink = home.filePath(QStringLiteral("Downloads/newer.keylooms"));
    ASSERT_TRUE(QFile::link(newer, newerLink));
    EXPECT_FALSE(open(newerLink));
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(alerts.last().messageText, QStringLiteral("Cannot read the file named “newer.keylooms”"));
    EXPECT_TRUE(QFileInfo(newerLink).isSymLink());
}

TEST_F(KLXDocumentsTest, UnacceptedDocumentsGetThePartsAnswer)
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
    QByteArray deep(100000, '[');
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
        alerts.clear();
        log.clear();
        const QString path = write(QStringLiteral("Downloads/doc.keylooms"), c.data);
        EXPECT_FALSE(open(path));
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
        QFile::remove(inside);
    }
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_EQ(backups, 0);
}

TEST_F(KLXDocumentsTest, WrongTypeOrUnreadableGiveNoOrTheReadLogLine)
{
    SystemLogCapture log;
    EXPECT_FALSE(open(write(QStringLiteral("Downloads/request.json"), Request)));
    EXPECT_FALSE(delegate.openFileURL(QUrl(QStringLiteral("https://example.com/a.keylooms"))));
    EXPECT_FALSE(open(home.filePath(QStringLiteral("Downloads/missing.keylooms"))));
    QDir(home.path()).mkpath(QStringLiteral("Downloads/folder.keylooms"));
    EXPECT_FALSE(open(home.filePath(QStringLiteral("Downloads/folder.keylooms"))));
    EXPECT_TRUE(log.lines().isEmpty());

    const QString unreadable = write(QStringLiteral("Downloads/locked.keylooms"), Request);
    QFile::setPermissions(unreadable, QFileDevice::Permissions());
    if (QFile(unreadable).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "running with rights that read any file";
    EXPECT_FALSE(open(unreadable));
    EXPECT_EQ(log.lines(), QStringList { QStringLiteral("Open error: Could not read ") + QUrl::fromLocalFile(unreadable).toString() });
}

TEST_F(KLXDocumentsTest, OversizedDocumentsAreRefusedAsUnreadable)
{
    SystemLogCapture log;
    QByteArray bigRequest = Request;
    bigRequest.insert(1, "\"padding\":\"" + QByteArray(KLXAppDelegate::MaximumRequestSize, 'x') + "\",");
    const QString request = write(QStringLiteral("Downloads/big.keylooms"), bigRequest);
    EXPECT_FALSE(open(request));
    QByteArray hugeBackup = Backup;
    hugeBackup.append(QByteArray(KLXAppDelegate::MaximumBackupSize, ' '));
    const QString backup = write(QStringLiteral("Downloads/huge.keylooms"), hugeBackup);
    EXPECT_FALSE(open(backup));
    EXPECT_EQ(log.lines(), (QStringList { QStringLiteral("Open error: Could not read ") + QUrl::fromLocalFile(request).toString(),
                               QStringLiteral("Open error: Could not read ") + QUrl::fromLocalFile(backup).toString() }));
}

TEST_F(KLXDocumentsTest, BackupIsParkedAnnouncedAtOnceAndHandedOutOnceAfterLaunch)
{
    const QString first = write(QStringLiteral("Downloads/first.keylooms"), Backup);
    const QString second = write(QStringLiteral("Downloads/second.keylooms"), Backup);
    EXPECT_TRUE(open(first));
    EXPECT_EQ(backups, 1);
    EXPECT_TRUE(open(second));
    EXPECT_EQ(backups, 2);
    EXPECT_TRUE(delegate.takePendingShortcutBackupImportURL().isEmpty());
    delegate.setCanImportPendingShortcutBackup(true);
    EXPECT_EQ(delegate.takePendingShortcutBackupImportURL(), QUrl::fromLocalFile(second));
    EXPECT_TRUE(delegate.takePendingShortcutBackupImportURL().isEmpty());
}

TEST_F(KLXDocumentsTest, InboxAppliesTheNewestRequestAndDeletesEveryCandidate)
{
    const QString a = write(inbox() + QStringLiteral("a.keylooms"), R"({"kind":"request","version":1,"title":"A"})");
    const QString b = write(inbox() + QStringLiteral("b.KEYLOOMS"), R"({"kind":"request","version":1,"title":"B"})");
    const QString c = write(inbox() + QStringLiteral("c.keylooms"), R"({"kind":"request","version":1,"title":"C"})");
    const QString other = write(inbox() + QStringLiteral("notes.txt"), "keep");
    // Birth times follow the order of creation; make sure they differ.
    const QDateTime created = QFileInfo(b).birthTime();
    if (!created.isValid())
        GTEST_SKIP() << "the file system keeps no creation dates";
    QFile::remove(b);
    while (QDateTime::currentDateTime() <= created.addMSecs(5)) { }
    write(inbox() + QStringLiteral("b.KEYLOOMS"), R"({"kind":"request","version":1,"title":"B"})");

    delegate.checkEditRequests();
    scheduler.advance(std::chrono::milliseconds(500));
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
    keyloomsSupportDirectory();
    QDir().mkpath(home.filePath(inbox()));
    ASSERT_TRUE(QFile::link(outside, home.filePath(inbox() + QStringLiteral("link.keylooms"))));
    QDir().mkpath(home.filePath(inbox() + QStringLiteral("folder.keylooms")));
    delegate.checkEditRequests();
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFileInfo(home.filePath(inbox() + QStringLiteral("folder.keylooms"))).isDir());
}

TEST_F(KLXDocumentsTest, MainWindowLooksIntoTheInboxHalfASecondAfterItsLastActivation)
{
    write(inbox() + QStringLiteral("a.keylooms"), Request);
    ResponderChain::setApplicationResponder(&delegate);
    KLXMainWindowController window(&scheduler);
    window.windowDidBecomeMain();
    scheduler.advance(std::chrono::milliseconds(300));
    window.windowDidBecomeMain();
    scheduler.advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(QFile::exists(home.filePath(inbox() + QStringLiteral("a.keylooms"))));
    scheduler.advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(QFile::exists(home.filePath(inbox() + QStringLiteral("a.keylooms"))));
    window.windowDidBecomeMain();
    window.windowDidResignMain();
    EXPECT_EQ(scheduler.pendingCount(), 1); // the request notification only
    ResponderChain::setApplicationResponder(nullptr);
}

TEST(KLXSupportDirectoryDeathTest, AFolderThatCannotBeMadeEndsTheProgramWithAnError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TemporaryHome home;
            home.writeFile(QStringLiteral("Library/Application Support/com.korvane.Keylooms"), "a file, not a folder");
            ScriptedAlertPresenter alerts;
            alerts.setDefaultAnswer(Alert::FirstButtonReturn);
            ScopedOverride<AlertPresenter> guard(alerts);
            keyloomsSupportDirectory();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

} // namespace
