/*
 * Exercises VLFileTree against real files and folders in fresh temporary directories, so each test
 * builds the state it needs and shares nothing with the others. Folder opening is judged by
 * comparing device and inode numbers, since a path string alone can't show which folder a
 * descriptor refers to. Moves and removals run on an item addressed through an open descriptor
 * while its recorded path leads elsewhere. Copies are checked from two sides: the bytes passed to
 * a callback and the bytes read back from the destination, both against the source pattern.
 * Refused operations are checked by their error code or message as well as by what is left on
 * disk.
 */
#include "tools/common/VLFileTree.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tells whether two handles or paths mean the same file system object. Both numbers are needed,
// because an inode number is unique only within its device.
struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity &) const = default;
};

// A failed lookup yields the all-zero identity, so comparing it with that of an existing folder
// fails the expectation.
Identity identityOf(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? Identity { st.st_dev, st.st_ino } : Identity {};
}

// Uses lstat so that a link at the end of the path reports its own identity, not its target's.
Identity identityOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? Identity { st.st_dev, st.st_ino } : Identity {};
}

// Both ways of opening a folder without links agree: the one-step open where the kernel
// has it, and the walk that stands in for it elsewhere.
TEST(OpenFolderWithoutLinksTest, OpensRealFoldersAndRefusesALinkAnywhereOnThePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString real = dir.filePath(QStringLiteral("a/b"));
    ASSERT_TRUE(QDir().mkpath(real));
    // QFile::link takes the target first: "linked" points to "a", and below "a/last" points to
    // "a/b". Both lead to the real folder in an ordinary open, so ELOOP in the table can only come
    // from refusing the link.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("linked"))));
    ASSERT_TRUE(QFile::link(real, dir.filePath(QStringLiteral("a/last"))));
    QFile file(dir.filePath(QStringLiteral("a/file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const struct
    {
        const char *name;
        QString path;
        int errorNumber; // 0: opens the folder at `real`
    } rows[] = {
        { "real folder", real, 0 },
        { "trailing separators and dots", dir.filePath(QStringLiteral("a/./b//")), 0 },
        { "dot-dot between real folders", dir.filePath(QStringLiteral("a/b/../b")), 0 },
        { "link in the middle", dir.filePath(QStringLiteral("linked/b")), ELOOP },
        { "link at the end", dir.filePath(QStringLiteral("a/last")), ELOOP },
        { "link at the end, with a separator", dir.filePath(QStringLiteral("a/last/")), ELOOP },
        { "missing", dir.filePath(QStringLiteral("a/missing")), ENOENT },
        { "a file", dir.filePath(QStringLiteral("a/file")), ENOTDIR },
        { "empty", QString(), ENOENT },
    };
    using Open = UniqueFd (*)(const QString &, int *);
    // Function pointers carry no default arguments, so both functions are cast to one signature
    // and the error pointer is passed explicitly.
    for (const Open open :
        { Open(&VLFileTree::openFolderWithoutLinks), Open(&VLFileTree::openFolderWithoutLinksByWalking) }) {
        const char *way = open == &VLFileTree::openFolderWithoutLinks ? "one step" : "walk";
        for (const auto &row : rows) {
            // Reset for each row, so that an error from the row before can't satisfy or spoil this
            // one. Successful rows expect it to be still 0.
            int errorNumber = 0;
            const UniqueFd folder = open(row.path, &errorNumber);
            EXPECT_EQ(folder.valid(), row.errorNumber == 0) << way << ", " << row.name;
            EXPECT_EQ(errorNumber, row.errorNumber) << way << ", " << row.name;
            if (folder.valid()) {
                EXPECT_EQ(identityOf(folder.get()), identityOf(real)) << way << ", " << row.name;
            }
        }
    }
}

// An item inside an open folder stays reachable through it after the folder's path names
// another folder: the moves and the removal work where the folder is now.
TEST(FileTreeLocationTest, ItemsInAnOpenFolderFollowTheFolderNotItsPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folderPath = dir.filePath(QStringLiteral("Applications"));
    ASSERT_TRUE(QDir().mkpath(folderPath + QStringLiteral("/Old.app/Contents")));
    const UniqueFd folder = VLFileTree::openFolderWithoutLinks(folderPath);
    ASSERT_TRUE(folder.valid());
    const QString moved = dir.filePath(QStringLiteral("moved"));
    // Renaming keeps the inode, so the open descriptor now refers to the folder at "moved".
    ASSERT_EQ(::rename(QFile::encodeName(folderPath).constData(), QFile::encodeName(moved).constData()), 0);
    // A decoy with the same layout takes over the old path. Code that went by path would rename or
    // remove this Old.app, and the checks on folderPath would fail.
    ASSERT_TRUE(QDir().mkpath(folderPath + QStringLiteral("/Old.app/Contents")));

    Error error;
    const VLFileTree::Location old(folder.get(), folderPath, QStringLiteral("Old.app"));
    const VLFileTree::Location renamed(folder.get(), folderPath, QStringLiteral("Renamed.app"));
    ASSERT_TRUE(VLFileTree::moveItem(old, renamed, &error)) << error.description.toStdString();
    EXPECT_TRUE(QFileInfo::exists(moved + QStringLiteral("/Renamed.app/Contents")));
    EXPECT_TRUE(QFileInfo::exists(folderPath + QStringLiteral("/Old.app/Contents"))) << "the new folder is untouched";
    ASSERT_TRUE(VLFileTree::removeTree(renamed, &error)) << error.description.toStdString();
    EXPECT_EQ(QDir(moved).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_TRUE(QFileInfo::exists(folderPath + QStringLiteral("/Old.app/Contents")));
    // Messages name the items by the folder's path as given.
    EXPECT_FALSE(VLFileTree::removeTree(renamed, &error));
    EXPECT_TRUE(error.description.contains(folderPath + QStringLiteral("/Renamed.app")))
        << error.description.toStdString();
}

// The copy that hands its bytes over (to a hash) gives every byte of the copy, in order
// and each once, in stretches of at most 1 MiB, whatever the size against them: the bytes
// handed over and the copy both equal the source.
TEST(FileTreeCopyTest, CopyHandsOverEveryWrittenByteInOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr qsizetype MiB = 1024 * 1024;
    // Sizes sit on and around 1 MiB and 8 MiB, plus an empty file and one with an uneven tail.
    // With MiB + 1, for instance, the 1 MiB limit forces at least two pieces.
    for (qsizetype size :
        { qsizetype(0), qsizetype(1), MiB - 1, MiB, MiB + 1, 8 * MiB, 8 * MiB + 1, 19 * MiB + 12345 }) {
        SCOPED_TRACE(size);
        QByteArray bytes(size, Qt::Uninitialized);
        // Neighbouring bytes differ: i = 1 gives 7919 >> 3 = 989, whose low byte is 221, while i =
        // 0 gives 0.
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 7919) >> 3);
        const QString source = dir.filePath(QStringLiteral("source-%1").arg(size));
        const QString destination = dir.filePath(QStringLiteral("copy-%1").arg(size));
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), size);
        file.close();

        QByteArray handed;
        int pieces = 0;
        std::size_t largest = 0;
        Error error;
        ASSERT_TRUE(VLFileTree::copyRegularFile(
            source, destination,
            [&](const std::uint8_t *data, std::size_t length) {
                // Appending in call order makes the later comparison with the source cover order,
                // gaps and repeats together.
                handed.append(reinterpret_cast<const char *>(data), qsizetype(length));
                ++pieces;
                largest = std::max(largest, length);
            },
            &error))
            << error.description.toStdString();
        EXPECT_EQ(handed, bytes);
        // An empty file must not trigger the callback at all, and any other size must trigger it
        // at least once.
        EXPECT_EQ(pieces == 0, size == 0);
        EXPECT_LE(largest, std::size_t(MiB));
        QFile copy(destination);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), bytes);
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &st), 0);
        // The mask drops the file type bits from st_mode; what remains must be read and write for
        // the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// Between file systems the kernel copies nothing, and the copy goes through a buffer: the
// same bytes reach the copy and `written`.
TEST(FileTreeCopyTest, CopyFromAnotherFileSystemHandsOverEveryByte)
{
    QTemporaryDir memory(QStringLiteral("/dev/shm/kl-filetree-XXXXXX"));
    QTemporaryDir dir;
    struct stat a, b;
    // The device numbers are compared last, after both stat calls have succeeded and filled a and
    // b.
    if (!memory.isValid() || ::stat("/dev/shm", &a) != 0 || ::stat(QFile::encodeName(dir.path()).constData(), &b) != 0
        || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    QByteArray bytes(3 * 1024 * 1024 + 777, Qt::Uninitialized);
    // The second term shifts the 256-byte cycle by one every 2048 bytes: byte 0 is 0, byte 2048 is
    // 1.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31 + (i >> 11));
    const QString source = memory.filePath(QStringLiteral("source"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    QByteArray handed;
    Error error;
    const QString destination = dir.filePath(QStringLiteral("copy"));
    ASSERT_TRUE(VLFileTree::copyRegularFile(
        source, destination,
        [&](const std::uint8_t *data, std::size_t length) {
            handed.append(reinterpret_cast<const char *>(data), qsizetype(length));
        },
        &error))
        << error.description.toStdString();
    EXPECT_EQ(handed, bytes);
    QFile copy(destination);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
}

// A copy that cannot be made hands nothing over and leaves nothing behind.
TEST(FileTreeCopyTest, RefusedCopyHandsNothingOver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("source"));
    const QString taken = dir.filePath(QStringLiteral("taken"));
    // Each QFile closes at the end of its iteration, which flushes the bytes before any copy
    // starts.
    for (const QString &path : { source, taken }) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes");
    }
    int pieces = 0;
    const auto count = [&pieces](const std::uint8_t *, std::size_t) { ++pieces; };
    Error error;
    // An existing destination is refused, not overwritten, with code 516; a missing source gives
    // 260 below.
    EXPECT_FALSE(VLFileTree::copyRegularFile(source, taken, count, &error));
    EXPECT_EQ(error.code, 516);
    EXPECT_FALSE(VLFileTree::copyRegularFile(dir.filePath(QStringLiteral("missing")), source + u'2', count, &error));
    EXPECT_EQ(error.code, 260);
    // The counter spans both refused copies, so neither may have called back.
    EXPECT_EQ(pieces, 0);
    // The failed copy from a missing source must not leave even an empty destination file.
    EXPECT_FALSE(QFileInfo::exists(source + u'2'));
}

} // namespace
