/*
 * Tests replacing an installed bundle with a prepared one, on real folders in temporary
 * directories. The installed bundle starts with version "1" and the prepared one holds "2", so
 * reading the version file at a path tells which tree stands there. The moves go through a
 * counting function that can fail on chosen calls, which drives each failure path. The tests cover
 * the direct exchange, the fallback to moves with a backup, and the refusal of overlapping paths.
 */
#include "tools/common/VLBundleReplacement.h"
#include "tools/common/VLFileTree.h"
#include "tools/common/VLTreeRemoval.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>

namespace {

using Outcome = VLBundleReplacement::Outcome;

void writeFile(const QString &path, const QByteArray &data)
{
    // Drops the last path component, so ".../Contents/version" creates ".../Contents". The file
    // cannot be opened for writing before its folder exists.
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Answers "none" when the version file cannot be opened, which is how a missing bundle shows up in
// the expectations.
QByteArray versionAt(const QString &bundle)
{
    QFile file(bundle + QStringLiteral("/Contents/version"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("none");
}

class BundleReplacementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        installed = m_dir.filePath(QStringLiteral("Applications/Foo.app"));
        backup = m_dir.filePath(QStringLiteral("Applications/Foo (backup).app"));
        writeFile(installed + QStringLiteral("/Contents/version"), "1");
    }

    // The prepared bundle, on this file system or, to make the exchange fail, on another.
    QString prepared(bool otherFileSystem)
    {
        const QString base = otherFileSystem ? m_shm.path() : m_dir.path();
        const QString path = base + QStringLiteral("/Foo.app");
        writeFile(path + QStringLiteral("/Contents/version"), "2");
        return path;
    }

    // Compares device numbers, because /dev/shm may be absent or may lie on the same file system
    // as the ordinary temporary folder.
    bool haveOtherFileSystem() const
    {
        struct stat a, b;
        return m_shm.isValid() && ::stat(QFile::encodeName(m_shm.path()).constData(), &a) == 0
            && ::stat(QFile::encodeName(m_dir.path()).constData(), &b) == 0 && a.st_dev != b.st_dev;
    }

    // Moves that fail on the calls listed (1-based), real otherwise.
    VLBundleReplacement::MoveItem failing(QList<int> calls)
    {
        // The count lives in the fixture, so a test can read it afterwards and must reset it
        // between runs. With { 2, 3 } the first call really moves, and the next two fail with
        // error codes 2 and 3.
        return
            [this, calls](const VLFileTree::Location &source, const VLFileTree::Location &destination, Error *error) {
                if (calls.contains(++moveCalls)) {
                    *error = Error::make(QStringLiteral("test"), moveCalls, QStringLiteral("injected"));
                    return false;
                }
                return VLFileTree::moveItem(source, destination, error);
            };
    }

    QString installed;
    QString backup;
    int moveCalls = 0;

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_shm { QStringLiteral("/dev/shm/kl-replace-XXXXXX") };
};

TEST_F(BundleReplacementTest, SameFileSystemExchangesAndLeavesTheOldTreeForTheCaller)
{
    const QString path = prepared(false);
    // All three moves are set to fail, so success together with a move count of 0 proves that the
    // exchange did the work alone.
    const auto result = VLBundleReplacement::replace(installed, path, backup, failing({ 1, 2, 3 }));
    EXPECT_EQ(result.outcome, Outcome::Exchanged);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(moveCalls, 0);
    EXPECT_EQ(versionAt(installed), "2");
    EXPECT_EQ(result.replacedTreePath, path);
    // The exchange swaps the two trees, so the old version now sits where the prepared one was.
    EXPECT_EQ(versionAt(path), "1");

    VLTreeRemoval removal;
    // The second path does not exist; it must not keep the first from being removed.
    removal.start({ result.replacedTreePath, QStringLiteral("/nonexistent/tree") });
    removal.wait();
    EXPECT_FALSE(VLFileTree::exists(path));
    EXPECT_FALSE(removal.isRunning());
}

TEST_F(BundleReplacementTest, AcrossFileSystemsMovesWithABackupThatComesBackOnFailure)
{
    if (!haveOtherFileSystem())
        GTEST_SKIP() << "no second file system";
    // Each row lists the moves that fail and the state they leave. In "new cannot move", move 1
    // puts the old bundle in the backup, move 2 fails and move 3 brings it back, so "1" is
    // installed and no backup remains. In "neither can", move 3 fails too, so nothing is installed
    // and the old bundle stays in the backup.
    struct Row
    {
        const char *name;
        QList<int> failingMoves; // 1: old to backup, 2: new into place, 3: backup back
        Outcome outcome;
        QByteArray installedVersion;
        bool backupLeft;
    } rows[] = {
        { "moves", {}, Outcome::Moved, "2", true },
        { "old cannot move", { 1 }, Outcome::OldNotMoved, "1", false },
        { "new cannot move", { 2 }, Outcome::NewNotMovedRestored, "1", false },
        { "neither can", { 2, 3 }, Outcome::NewNotMovedNotRestored, "none", true },
    };
    for (const Row &row : rows) {
        // A row can leave a newer bundle, a backup or no bundle at all, so the count and the trees
        // are reset before the next one.
        moveCalls = 0;
        QDir(backup).removeRecursively();
        QDir(installed).removeRecursively();
        writeFile(installed + QStringLiteral("/Contents/version"), "1");
        const QString path = prepared(true);
        const auto result = VLBundleReplacement::replace(installed, path, backup, failing(row.failingMoves));
        EXPECT_EQ(result.outcome, row.outcome) << row.name;
        // The exchange is tried first and fails across file systems, so its error is reported even
        // when the moves succeed.
        EXPECT_FALSE(result.exchangeError.description.isEmpty()) << row.name;
        EXPECT_EQ(versionAt(installed), row.installedVersion) << row.name;
        EXPECT_EQ(VLFileTree::exists(backup), row.backupLeft) << row.name;
        if (row.outcome == Outcome::Moved) {
            EXPECT_EQ(result.replacedTreePath, backup) << row.name;
        } else {
            EXPECT_EQ(result.moveError.description, QStringLiteral("injected")) << row.name;
        }
        if (row.outcome == Outcome::NewNotMovedNotRestored) {
            // The injected code is the number of the call, so 3 shows that the error came from the
            // move back.
            EXPECT_EQ(result.restoreError.code, 3) << row.name;
        }
        // After a failed move the prepared bundle is still on the other file system.
        QDir(path).removeRecursively();
    }
}

TEST_F(BundleReplacementTest, OverlappingItemsAreRefusedBeforeAnythingMoves)
{
    const QString nested = installed + QStringLiteral("/Contents/Nested.app");
    writeFile(nested + QStringLiteral("/Contents/version"), "nested");
    const QString folderPath = installed.section(QLatin1Char('/'), 0, -2);
    const UniqueFd folder = VLFileTree::openFolderWithoutLinks(folderPath);
    ASSERT_TRUE(folder.valid());
    const VLFileTree::Location inFolder(folder.get(), folderPath, QStringLiteral("Foo.app"));
    // The rows name the same or nested folders in different ways. "Contents/.." leads back to the
    // bundle itself, so comparing the path texts would miss it.
    const struct
    {
        const char *name;
        VLFileTree::Location installed;
        VLFileTree::Location prepared;
    } rows[] = {
        { "same path", installed, installed },
        { "by its folder and by path", inFolder, installed },
        { "through ..", inFolder, installed + QStringLiteral("/Contents/..") },
        { "prepared inside", inFolder, nested },
        { "installed inside", nested, inFolder },
    };
    for (const auto &row : rows) {
        moveCalls = 0;
        // Nothing is set to fail here; the function only counts, to show that no move was tried.
        const auto result = VLBundleReplacement::replace(row.installed, row.prepared, backup, failing({}));
        EXPECT_EQ(result.outcome, Outcome::Overlapping) << row.name;
        EXPECT_FALSE(result.succeeded()) << row.name;
        EXPECT_EQ(moveCalls, 0) << row.name;
        // A missing underlying error reads as 0, which fails the comparison instead of
        // dereferencing null.
        EXPECT_EQ(result.moveError.underlying ? result.moveError.underlying->code : 0, EINVAL) << row.name;
        EXPECT_EQ(versionAt(installed), "1") << row.name;
        EXPECT_EQ(versionAt(nested), "nested") << row.name;
        EXPECT_FALSE(VLFileTree::exists(backup)) << row.name;
    }
    // Siblings whose names share a beginning do not overlap.
    const QString sibling = installed + QStringLiteral("x");
    writeFile(sibling + QStringLiteral("/Contents/version"), "2");
    // "Foo.appx" begins with "Foo.app" as text, so a plain prefix comparison would wrongly find an
    // overlap.
    EXPECT_FALSE(VLFileTree::itemsOverlap(inFolder, sibling));
}

} // namespace
