#include "tools/installer/VLFileManager.h"

#include "platform/log/SystemLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const char *const QuarantineAttribute = "user.com.apple.quarantine";

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool quarantined(const QString &path)
{
    return ::lgetxattr(native(path).constData(), QuarantineAttribute, nullptr, 0) >= 0;
}

void quarantine(const QString &path)
{
    const QByteArray value = QByteArrayLiteral("0083;00000000;Browser;");
    ASSERT_EQ(::lsetxattr(native(path).constData(), QuarantineAttribute, value.constData(), std::size_t(value.size()), 0), 0)
        << path.toStdString();
}

// Reads a link itself rather than its target, which the ownership and time checks depend on. If
// the item is missing, the test fails but goes on with a zeroed result.
struct stat statOf(const QString &path)
{
    struct stat s = {};
    EXPECT_EQ(::lstat(native(path).constData(), &s), 0) << path.toStdString();
    return s;
}

// A small unpacked bundle with a hidden file, a hidden folder, a nested folder and a
// symbolic link that points out of the tree.
class FileManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        app = dir.filePath(QStringLiteral("New.app"));
        outside = dir.filePath(QStringLiteral("outside.txt"));
        for (const char *folder : { "Contents/MacOS", "Contents/Resources/.cache", "Contents/Resources/en.lproj" })
            ASSERT_TRUE(QDir().mkpath(app + u'/' + QLatin1String(folder)));
        for (const QString &file : files())
            touch(file);
        touch(outside);
        ASSERT_TRUE(QFile::link(outside, link()));
        // A directory tree that a symlink could lead the walk into.
        ASSERT_TRUE(QFile::link(dir.path(), app + QStringLiteral("/Contents/Parent")));
        if (::lsetxattr(native(outside).constData(), QuarantineAttribute, "x", 1, 0) != 0)
            GTEST_SKIP() << "no user extended attributes here";
    }

    static void touch(const QString &path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

    QStringList files() const
    {
        return { app + QStringLiteral("/Contents/Info.plist"), app + QStringLiteral("/Contents/MacOS/New"),
            app + QStringLiteral("/Contents/Resources/en.lproj/Localizable.strings") };
    }
    // SetUp creates the .cache folder but neither of these two files. A test that names them must
    // touch() them first.
    QString hiddenFile() const { return app + QStringLiteral("/Contents/.hidden"); }
    QString inHiddenFolder() const { return app + QStringLiteral("/Contents/Resources/.cache/blob"); }
    QString link() const { return app + QStringLiteral("/Contents/Resources/outside-link"); }

    // The root comes first, so that a test can drop it with mid(1). Hidden items and links are
    // left out; tests that need them add them by name.
    QStringList visibleItems() const
    {
        return QStringList { app, app + QStringLiteral("/Contents"), app + QStringLiteral("/Contents/MacOS"),
            app + QStringLiteral("/Contents/Resources"), app + QStringLiteral("/Contents/Resources/en.lproj") }
        + files();
    }

    QTemporaryDir dir;
    QString app, outside;
    VLFileManager manager;
};

TEST_F(FileManagerTest, QuarantineIsLiftedFromVisibleItemsOfAQuarantinedRoot)
{
    touch(hiddenFile());
    touch(inHiddenFolder());
    for (const QString &item : visibleItems() + QStringList { hiddenFile(), inHiddenFolder() })
        quarantine(item);

    SystemLogCapture capture;
    Error error;
    EXPECT_TRUE(manager.releaseItemFromQuarantineAtRootURL(QUrl::fromLocalFile(app), &error));
    for (const QString &item : visibleItems())
        EXPECT_FALSE(quarantined(item)) << item.toStdString();
    // The walk passes over hidden entries: the dot file itself, and blob, whose own name is plain
    // but whose folder starts with a dot.
    EXPECT_TRUE(quarantined(hiddenFile()));
    EXPECT_TRUE(quarantined(inHiddenFolder()));
    EXPECT_TRUE(quarantined(outside)) << "followed a link out of the tree";
    EXPECT_TRUE(capture.lines().isEmpty()) << capture.lines().join(u'\n').toStdString();
}

TEST_F(FileManagerTest, UnquarantinedRootLeavesItsContentAlone)
{
    // app gets no mark here, and the root decides for the whole tree: the call succeeds and the
    // files keep their marks.
    for (const QString &item : files())
        quarantine(item);
    EXPECT_TRUE(manager.releaseItemFromQuarantineAtRootURL(QUrl::fromLocalFile(app)));
    for (const QString &item : files())
        EXPECT_TRUE(quarantined(item)) << item.toStdString();
}

TEST_F(FileManagerTest, RootThatIsALinkToAFolderIsOneItem)
{
    for (const QString &item : visibleItems())
        quarantine(item);
    // The link carries no mark, while the folder behind it does. Were the link resolved, that
    // folder would count as a marked root and its content would lose the marks.
    const QString rootLink = dir.filePath(QStringLiteral("Link.app"));
    ASSERT_TRUE(QFile::link(app, rootLink));
    EXPECT_TRUE(manager.releaseItemFromQuarantineAtRootURL(QUrl::fromLocalFile(rootLink)));
    for (const QString &item : visibleItems())
        EXPECT_TRUE(quarantined(item)) << item.toStdString();

    // Access time, then modification time, in seconds since 1970. The old value lies in 2001 and
    // the limit 1600000000 in 2020, so a time set to now is above the limit and an untouched one
    // still equals the old value.
    const struct timespec old[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, native(app).constData(), old, 0), 0);
    // The flag ages the link rather than app. Without it the link would keep the fresh time of its
    // creation, and the check below would pass even if nothing had been updated.
    ASSERT_EQ(::utimensat(AT_FDCWD, native(rootLink).constData(), old, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(manager.updateModificationAndAccessTimeOfItemAtURL(QUrl::fromLocalFile(rootLink)));
    EXPECT_GT(statOf(rootLink).st_mtime, 1600000000);
    EXPECT_EQ(statOf(app).st_mtime, 1000000000);
}

TEST_F(FileManagerTest, TimeUpdateTouchesTheRootOnly)
{
    const struct timespec old[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
    for (const QString &item : visibleItems())
        ASSERT_EQ(::utimensat(AT_FDCWD, native(item).constData(), old, 0), 0);
    Error error;
    EXPECT_TRUE(manager.updateModificationAndAccessTimeOfItemAtURL(QUrl::fromLocalFile(app), &error));
    EXPECT_GT(statOf(app).st_mtime, 1600000000);
    EXPECT_GT(statOf(app).st_atime, 1600000000);
    for (const QString &item : visibleItems().mid(1))
        EXPECT_EQ(statOf(item).st_mtime, 1000000000) << item.toStdString();
}

TEST_F(FileManagerTest, UnusableUrlsAreRefusedWithTheirErrors)
{
    const QUrl web(QStringLiteral("https://example.com/New.app"));
    const struct
    {
        const char *name;
        // Each row binds its own URLs and leaves the error pointer open, so the loop can make the
        // same call once with an error to fill and once with null.
        std::function<bool(Error *)> call;
        qint64 code;
        const char *description;
    } rows[] = {
        { "quarantine, absent", [&](Error *e) { return manager.releaseItemFromQuarantineAtRootURL(QUrl(), e); }, 262,
            "Invalid URL for quarantine removal" },
        { "quarantine, web URL", [&](Error *e) { return manager.releaseItemFromQuarantineAtRootURL(web, e); }, 262,
            "Invalid URL for quarantine removal" },
        { "owner copy, root absent",
            [&](Error *e) { return manager.changeOwnerAndGroupOfItemAtRootURL(QUrl(), QUrl::fromLocalFile(app), e); },
            258, "Invalid URLs for ownership change" },
        { "owner copy, reference absent",
            [&](Error *e) { return manager.changeOwnerAndGroupOfItemAtRootURL(QUrl::fromLocalFile(app), QUrl(), e); },
            258, "Invalid URLs for ownership change" },
        { "times, absent", [&](Error *e) { return manager.updateModificationAndAccessTimeOfItemAtURL(QUrl(), e); }, 262,
            "Invalid URL for timestamp update" },
        { "times, web URL", [&](Error *e) { return manager.updateModificationAndAccessTimeOfItemAtURL(web, e); }, 262,
            "Invalid URL for timestamp update" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Error error;
        EXPECT_FALSE(row.call(&error));
        EXPECT_EQ(error.domain, QStringLiteral("NSCocoaErrorDomain"));
        EXPECT_EQ(error.code, row.code);
        EXPECT_EQ(error.localizedDescription(), QLatin1String(row.description));
        EXPECT_FALSE(row.call(nullptr)) << "without an error out-pointer";
    }

    SystemLogCapture capture;
    // As the ownership reference a web URL is not refused but reduced to its path, here /New.app.
    // Nothing is expected at that path, so the call warns and still returns true.
    EXPECT_TRUE(manager.changeOwnerAndGroupOfItemAtRootURL(QUrl::fromLocalFile(app), web));
    ASSERT_EQ(capture.lines().size(), 1);
    EXPECT_TRUE(
        capture.lines().first().startsWith(QStringLiteral("Warning: Could not get attributes from /New.app: ")));
}

TEST_F(FileManagerTest, MissingItemsAreWarnedAboutAndStillSucceed)
{
    const QString missing = dir.filePath(QStringLiteral("Missing.app"));
    SystemLogCapture capture;
    // Four calls give three lines: quarantine removal passes over a missing root without a word.
    // In the third call the root exists and the reference is missing, so the warning names the
    // reference.
    EXPECT_TRUE(manager.changeOwnerOfItemAtURL(QUrl::fromLocalFile(missing), 0, 0));
    EXPECT_TRUE(manager.updateModificationAndAccessTimeOfItemAtURL(QUrl::fromLocalFile(missing)));
    EXPECT_TRUE(manager.changeOwnerAndGroupOfItemAtRootURL(QUrl::fromLocalFile(app), QUrl::fromLocalFile(missing)));
    EXPECT_TRUE(manager.releaseItemFromQuarantineAtRootURL(QUrl::fromLocalFile(missing)));
    const QStringList lines = capture.lines();
    ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Warning: Could not open %1 for ownership change").arg(missing));
    EXPECT_EQ(lines[1], QStringLiteral("Warning: Could not open %1 for timestamp update").arg(missing));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Warning: Could not get attributes from %1: ").arg(missing)));
}

// As the superuser the whole tree, hidden items and the link itself included, takes the
// reference's owner and group; the link's target outside the tree keeps its own.
TEST_F(FileManagerTest, OwnerCopyReachesEveryItemButNotLinkTargets)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files away needs the superuser";
    touch(hiddenFile());
    touch(inHiddenFolder());
    const QString reference = dir.filePath(QStringLiteral("Installed.app"));
    ASSERT_TRUE(QDir().mkdir(reference));
    ASSERT_EQ(::chown(native(reference).constData(), 4321, 8765), 0);
    const struct stat outsideBefore = statOf(outside);

    SystemLogCapture capture;
    EXPECT_TRUE(manager.changeOwnerAndGroupOfItemAtRootURL(QUrl::fromLocalFile(app), QUrl::fromLocalFile(reference)));
    EXPECT_TRUE(capture.lines().isEmpty()) << capture.lines().join(u'\n').toStdString();
    for (const QString &item : visibleItems() + QStringList { hiddenFile(), inHiddenFolder(), link() }) {
        const struct stat s = statOf(item);
        EXPECT_EQ(s.st_uid, 4321u) << item.toStdString();
        EXPECT_EQ(s.st_gid, 8765u) << item.toStdString();
    }
    EXPECT_EQ(statOf(outside).st_uid, outsideBefore.st_uid);
    // dir and outside were created by the same process, so their owners matched at the start.
    // Contents/Parent points to dir, and a walk through that link would have changed dir's owner.
    EXPECT_EQ(statOf(dir.path()).st_uid, outsideBefore.st_uid) << "walked out through a link";

    // Group -1 changes the owner only.
    EXPECT_TRUE(manager.changeOwnerOfItemAtURL(QUrl::fromLocalFile(app), 1234, static_cast<gid_t>(-1)));
    // Info.plist stands for the tree: its owner moves from 4321 to 1234, and its group stays 8765
    // from the copy above.
    EXPECT_EQ(statOf(files().first()).st_uid, 1234u);
    EXPECT_EQ(statOf(files().first()).st_gid, 8765u);
}

TEST_F(FileManagerTest, OwnerChangeRefusedByTheSystemIsLoggedForTheRootOnly)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser may give files away";
    // Root's group is not ours, so asking for it fails while our own owner id is fine.
    const struct
    {
        const char *name;
        uid_t owner;
        gid_t group;
        // Group -1 asks to keep the group. In the last row the owner is already ours, so that half
        // succeeds and just the group is refused, which has a message of its own.
        const char *line;
    } rows[] = {
        { "owner and group refused", 0, 0, "Warning: Could not change ownership of %1" },
        { "owner refused, no group asked", 0, static_cast<gid_t>(-1), "Warning: Could not change ownership of %1" },
        { "group refused, owner kept", ::geteuid(), 0, "Warning: Changed owner but not group for %1" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const struct stat before = statOf(files().first());
        SystemLogCapture capture;
        EXPECT_TRUE(manager.changeOwnerOfItemAtURL(QUrl::fromLocalFile(app), row.owner, row.group));
        EXPECT_EQ(capture.lines(), QStringList { QString::fromLatin1(row.line).arg(app) });
        EXPECT_EQ(statOf(files().first()).st_uid, before.st_uid);
        EXPECT_EQ(statOf(files().first()).st_gid, before.st_gid);
    }
}

// A folder that cannot be listed is reported and passed over; the walk goes on with the
// rest of the tree.
TEST_F(FileManagerTest, UnlistableFolderIsReportedAndTheWalkGoesOn)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser lists any folder";
    const QString locked = app + QStringLiteral("/Contents/Locked");
    ASSERT_TRUE(QDir().mkdir(locked));
    touch(locked + QStringLiteral("/inside"));
    for (const QString &item : visibleItems() + QStringList { locked + QStringLiteral("/inside") })
        quarantine(item);
    // 0300 keeps write and search but takes away read: the folder can't be listed, yet a file in
    // it can be reached by its full path.
    ASSERT_EQ(::chmod(native(locked).constData(), 0300), 0);

    SystemLogCapture capture;
    EXPECT_TRUE(manager.releaseItemFromQuarantineAtRootURL(QUrl::fromLocalFile(app)));
    // Access is given back before the checks, since a failed assertion leaves the test at once and
    // the temporary folder could then not be emptied.
    ASSERT_EQ(::chmod(native(locked).constData(), 0700), 0);
    EXPECT_EQ(capture.lines(),
        QStringList { QStringLiteral("Warning: Error enumerating %1: %2")
                          .arg(locked, QString::fromLocal8Bit(std::strerror(EACCES))) });
    for (const QString &item : visibleItems())
        EXPECT_FALSE(quarantined(item)) << item.toStdString();
    EXPECT_TRUE(quarantined(locked + QStringLiteral("/inside")));
}

TEST_F(FileManagerTest, SameVolume)
{
    // Both items lie in the same temporary folder, while /proc is a file system of its own and so
    // counts as another volume.
    const QUrl a = QUrl::fromLocalFile(app), b = QUrl::fromLocalFile(outside);
    EXPECT_TRUE(manager.itemAtURLIsOnSameVolumeItemAsURL(a, b));
    EXPECT_FALSE(manager.itemAtURLIsOnSameVolumeItemAsURL(a, QUrl::fromLocalFile(QStringLiteral("/proc/self"))));
    EXPECT_FALSE(manager.itemAtURLIsOnSameVolumeItemAsURL(a, QUrl()));
    // Both URLs name the same missing item. Equal paths aren't enough: if the items can't be
    // examined, the answer is no.
    EXPECT_FALSE(manager.itemAtURLIsOnSameVolumeItemAsURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("nothing"))),
        QUrl::fromLocalFile(dir.filePath(QStringLiteral("nothing")))));
}

} // namespace
