/*
 * Tests atomic file replacement, bounded reading of regular files and creation of the application
 * support folder, using real files in temporary folders. The helpers look at a file's mode and
 * content and at a folder's complete listing, so leftovers are noticed as well as wrong results.
 * Several tests change state that belongs to the whole process (the umask, the file-size limit, a
 * signal's handling, HOME) and put it back afterwards, so they must not run beside other tests in
 * one process.
 */
#include "platform/files/AtomicWrite.h"
#include "platform/files/RegularFile.h"
#include "platform/files/SupportDirectory.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Follows links and keeps the permission, set-id and sticky bits without the file type. A file
// that can't be examined gives 0, which matches none of the modes expected here.
mode_t modeOf(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The marker text keeps a file that can't be opened apart from one that is empty.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Hidden and System bring in dot files, FIFOs and broken links, so a forgotten temporary file is
// listed whatever its name. Sorting by name makes the list comparable.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Pins the umask for one test, so the expected modes do not depend on the caller's.
struct PinnedUmask
{
    // umask sets the new mask and returns the old one in the same call, which is how the value to
    // restore is obtained.
    explicit PinnedUmask(mode_t mask)
        : saved(::umask(mask))
    { }
    ~PinnedUmask() { ::umask(saved); }
    mode_t saved;
};

TEST(WriteFileAtomically, WritesTheBytesWithTheModeAskedFor)
{
    // Under this mask a request for 0666 comes out as 0644, while 0600 is unaffected.
    PinnedUmask mask(022);
    struct Row
    {
        const char *name;
        mode_t existing; // 0: no file before
        // The rows show the first two values at work: the mode for a new file, and whether a
        // replaced file keeps its own. An existing 0640 file stays 0640 with { 0600, true }, while
        // a 0644 file becomes 0600 with { 0600, false }.
        AtomicWriteOptions options;
        mode_t expected;
    } rows[] = {
        { "new file, default mode less the umask", 0, {}, 0644 },
        { "new file, private mode", 0, { 0600, true }, 0600 },
        { "replaced file keeps its mode", 0640, { 0600, true }, 0640 },
        { "replaced secret gets the new mode", 0644, { 0600, false }, 0600 },
        { "replaced file freed in the background keeps its mode", 0640, { 0600, true, true, true, true }, 0640 },
        { "new file with the replaced one freed in the background", 0, { 0600, true, true, true, true }, 0600 },
    };
    for (const Row &row : rows) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file.bin"));
        // The old text is longer than the new nine bytes, so a tail left by overwriting in place
        // would be seen. The mode is set with chmod because the umask would cut a mode given at
        // creation.
        if (row.existing) {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("an older and longer text");
            old.close();
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), row.existing), 0);
        }
        Error error;
        struct stat written;
        // QByteArrayLiteral takes its length from the literal, so the zero byte and what follows
        // are part of the data; a plain C string would end at "new".
        ASSERT_TRUE(writeFileAtomically(path, QByteArrayLiteral("new\0bytes"), &error, row.options, &written))
            << row.name << ": " << error.description.toStdString();
        EXPECT_EQ(contents(path), QByteArrayLiteral("new\0bytes")) << row.name;
        // The status answered is the file's as it stands under its name, rename included.
        struct stat now;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &now), 0);
        EXPECT_EQ(written.st_ino, now.st_ino) << row.name;
        EXPECT_EQ(written.st_size, now.st_size) << row.name;
        // Common Linux file systems update the change time on a rename, so a status taken just
        // before it could differ from the one read here.
        EXPECT_EQ(written.st_ctim.tv_sec, now.st_ctim.tv_sec) << row.name;
        EXPECT_EQ(written.st_ctim.tv_nsec, now.st_ctim.tv_nsec) << row.name;
        EXPECT_EQ(modeOf(path), row.expected) << row.name;
        // The folder holds nothing but the target, so the temporary file is gone.
        EXPECT_EQ(entries(dir.path()), QStringList { QStringLiteral("file.bin") }) << row.name;
    }
}

TEST(WriteFileAtomically, ALinkedFileStaysLinked)
{
    // Whether the replaced file is freed in the background or not, the link is followed
    // and the linked file keeps its mode.
    for (const bool inBackground : { false, true }) {
        SCOPED_TRACE(inBackground ? "freed in the background" : "freed at once");
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("real.txt"));
        const QString link = dir.filePath(QStringLiteral("link.txt"));
        AtomicWriteOptions options;
        options.freeReplacedInBackground = inBackground;
        ASSERT_TRUE(writeFileAtomically(target, "old", nullptr, options));
        // A mode set by hand shows whether the file's own mode is carried over when it is replaced
        // through the link.
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
        // The link text is relative and is resolved from the folder holding the link, not from the
        // working directory.
        ASSERT_TRUE(QFile::link(QStringLiteral("real.txt"), link));

        ASSERT_TRUE(writeFileAtomically(link, "new", nullptr, options));
        // Renaming the new file onto the link's own name would have put a regular file in the
        // link's place.
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(contents(target), QByteArray("new"));
        struct stat status;
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u);

        // A loop of links is refused rather than followed forever.
        const QString loop = dir.filePath(QStringLiteral("loop"));
        // The link names itself, so following it has no end and the system reports ELOOP.
        ASSERT_TRUE(QFile::link(QStringLiteral("loop"), loop));
        Error error;
        EXPECT_FALSE(writeFileAtomically(loop, "x", &error, options));
        EXPECT_EQ(error.code, ELOOP);
        // A link to a file not there yet makes the file where it points.
        const QString dangling = dir.filePath(QStringLiteral("dangling"));
        ASSERT_TRUE(QFile::link(QStringLiteral("made.txt"), dangling));
        ASSERT_TRUE(writeFileAtomically(dangling, "made", nullptr, options));
        EXPECT_TRUE(QFileInfo(dangling).isSymLink());
        EXPECT_EQ(contents(dir.filePath(QStringLiteral("made.txt"))), QByteArray("made"));
    }
}

TEST(WriteFileAtomically, AFailedWriteKeepsTheOldFileAndLeavesNothingBehind)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.txt"));
    // Sets the content that must survive the failures below.
    ASSERT_TRUE(writeFileAtomically(path, "old"));
    const QString folderInTheWay = dir.filePath(QStringLiteral("folder"));
    // A file can't be renamed over a folder, which is where EISDIR comes from.
    ASSERT_TRUE(QDir().mkdir(folderInTheWay));

    struct Row
    {
        const char *name;
        QString path;
        int expected;
    } rows[] = {
        { "missing folder", dir.filePath(QStringLiteral("none/file.txt")), ENOENT },
        { "a folder in the way", folderInTheWay, EISDIR },
        { "empty path", QString(), ENOENT },
    };
    for (const Row &row : rows) {
        Error error;
        EXPECT_FALSE(writeFileAtomically(row.path, "new", &error)) << row.name;
        EXPECT_EQ(error.domain, PosixErrorDomain) << row.name;
        EXPECT_EQ(error.code, row.expected) << row.name;
        EXPECT_FALSE(error.description.isEmpty()) << row.name;
    }

    // A file-size limit of zero makes every write short, as a full disk does.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit none = saved;
    // Only the soft limit drops. The hard limit stays, because a process without privileges could
    // not raise it again.
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
    Error error;
    // The result is kept and checked after the limit is restored. An assertion at this point could
    // leave the test with the limit in force, and a test report going to a file would hit it too.
    const bool written = writeFileAtomically(path, "new", &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(error.code, EFBIG);

    EXPECT_EQ(contents(path), QByteArray("old"));
    // The listing is the same as before the failures, with no partly written file in it.
    EXPECT_EQ(entries(dir.path()), (QStringList { QStringLiteral("file.txt"), QStringLiteral("folder") }));
}

TEST(WriteFileAtomically, AFolderThatRefusesWritesFailsWithItsReason)
{
    // Root bypasses the permission bits, so the write would succeed and the expected error would
    // not appear.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    QTemporaryDir dir;
    // Mode 0555 allows listing and entering the folder but not adding a name to it, which gives
    // EACCES.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    Error error;
    EXPECT_FALSE(writeFileAtomically(dir.filePath(QStringLiteral("file.txt")), "x", &error));
    EXPECT_EQ(error.code, EACCES);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

TEST(ReadRegularFile, ReadsOnlyRegularFilesAndNeverBlocks)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file.bin"));
    // The content is 4 + 1 + 4 = 9 bytes, so the rows below test the size limit exactly: a maximum
    // of 9 reads the file and 8 is refused with EFBIG.
    ASSERT_TRUE(writeFileAtomically(file, QByteArrayLiteral("four\0five")));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // Opening a FIFO for reading normally waits until a writer appears, so a reader that blocked
    // would hang the test here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(QStringLiteral("file.bin"), link));
    // The kernel's log says it is a regular file, and a read of it waits for the next
    // message; /proc files never end or change as they are read.
    const QString kmsg = dir.filePath(QStringLiteral("kmsg"));
    // A link can be made whether or not its target exists. Where the kernel log is absent the link
    // dangles, so the row expects ENOENT instead of EINVAL.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/kmsg"), kmsg));
    const bool hasKernelLog = QFileInfo::exists(QStringLiteral("/proc/kmsg"));

    struct Row
    {
        const char *name;
        QString path;
        qint64 maximum;
        // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a link; with
        // 0, links are followed.
        int extraFlags;
        int expected; // 0: read
    } rows[] = {
        { "regular file", file, 9, 0, 0 },
        { "linked file", link, 9, 0, 0 },
        { "link refused when asked", link, 9, O_NOFOLLOW, ELOOP },
        { "FIFO without a writer", fifo, 9, 0, EINVAL },
        { "folder", dir.path(), 9, 0, EISDIR },
        { "missing", dir.filePath(QStringLiteral("none")), 9, 0, ENOENT },
        { "larger than allowed", file, 8, 0, EFBIG },
        { "empty path", QString(), 9, 0, ENOENT },
        { "link to the kernel log", kmsg, 1 << 20, 0, hasKernelLog ? EINVAL : ENOENT },
        { "file under /proc", QStringLiteral("/proc/self/status"), 1 << 20, 0, EINVAL },
        { "file under /sys", QStringLiteral("/sys/kernel/uevent_seqnum"), 1 << 20, 0, EINVAL },
    };
    for (const Row &row : rows) {
        // Not every system has this entry, and a missing one would give ENOENT instead of the
        // refusal being tested.
        if (row.path.startsWith(QLatin1String("/sys/")) && !QFileInfo::exists(row.path))
            continue;
        Error error;
        const std::optional<QByteArray> bytes = readRegularFile(row.path, row.maximum, &error, row.extraFlags);
        if (row.expected == 0) {
            ASSERT_TRUE(bytes.has_value()) << row.name << ": " << error.description.toStdString();
            // The comparison covers the whole array, so a read that stopped at the zero byte would
            // fail.
            EXPECT_EQ(*bytes, QByteArrayLiteral("four\0five")) << row.name;
            continue;
        }
        EXPECT_FALSE(bytes.has_value()) << row.name;
        EXPECT_EQ(error.domain, PosixErrorDomain) << row.name;
        EXPECT_EQ(error.code, row.expected) << row.name;
        EXPECT_FALSE(error.description.isEmpty()) << row.name;
    }

    // The descriptor answered blocks again as usual, and the status is the file's.
    struct stat status {};
    const UniqueFd fd = openRegularFile(file, nullptr, 0, &status);
    ASSERT_TRUE(fd.valid());
    // fcntl answers -1 on failure, which has all bits set, so a failed call fails this check as
    // well.
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(status.st_size, 9);
}

TEST(SupportDirectory, IsMadeOnceUnderTheAccountsLibrary)
{
    TemporaryHome home;
    const QString expected = home.filePath(QStringLiteral("Library/Application Support/com.korvane.Keylooms"));
    EXPECT_EQ(applicationSupportPath(), expected);
    // Asking for the path must not create anything; only the call below makes the folder.
    EXPECT_FALSE(QFileInfo::exists(expected));

    Error error;
    const QString made = makeApplicationSupportDirectory(&error);
    // canonicalFilePath is empty for a path that doesn't exist, so it is taken after the folder is
    // made. It also allows for a temporary home that is itself reached through a link.
    EXPECT_EQ(made, QFileInfo(expected).canonicalFilePath()) << error.description.toStdString();
    EXPECT_TRUE(QFileInfo(made).isDir());
    // Existing already is no failure.
    EXPECT_EQ(makeApplicationSupportDirectory(), made);
}

TEST(SupportDirectory, ResolvesALinkedLibrary)
{
    TemporaryHome home;
    QTemporaryDir elsewhere;
    // The name has to be free first, since a symbolic link can't be made over an existing entry.
    ASSERT_TRUE(QDir(home.filePath(QStringLiteral("Library/Application Support"))).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), home.filePath(QStringLiteral("Library/Application Support"))));
    // The answer is the resolved location inside the other folder, not the path that goes through
    // the link.
    EXPECT_EQ(makeApplicationSupportDirectory(),
        QFileInfo(elsewhere.path()).canonicalFilePath() + QStringLiteral("/com.korvane.Keylooms"));
}

TEST(SupportDirectory, FailuresSayWhy)
{
    TemporaryHome home;
    // A plain file takes the name the folder needs. That is an error, unlike a folder that already
    // exists, and the description must name the path.
    ASSERT_TRUE(home.writeFile(QStringLiteral("Library/Application Support/com.korvane.Keylooms"), "a file"));
    Error error;
    EXPECT_EQ(makeApplicationSupportDirectory(&error), QString());
    EXPECT_EQ(error.code, ENOTDIR);
    EXPECT_TRUE(error.description.contains(QStringLiteral("com.korvane.Keylooms"))) << error.description.toStdString();

    // qgetenv returns a copy, so the value outlives the unset. The checks in between use EXPECT,
    // which carries on after a failure, so HOME is put back either way.
    const QByteArray savedHome = qgetenv("HOME");
    qunsetenv("HOME");
    EXPECT_EQ(applicationSupportPath(), QString());
    EXPECT_EQ(makeApplicationSupportDirectory(&error), QString());
    EXPECT_EQ(error.code, ENOENT);
    qputenv("HOME", savedHome);
}

} // namespace
