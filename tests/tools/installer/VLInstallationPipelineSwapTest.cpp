#include "PipelineTestSupport.h"

#include "tools/common/VLFileTree.h"

#include "platform/files/AtomicWrite.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hidden and System bring in dot files, pipes and dangling links, so a comparison with one
// expected name fails on leftovers of these kinds too.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

class SwapTest : public ::testing::Test
{
protected:
    // A prepared bundle of version 2 in a working directory under `base`.
    QString prepare(VLInstallationPipeline &pipeline, const QString &base)
    {
        // The base has to be set first, because the working directory is created under it.
        // Creating the folder through the pipeline also enters it in workingDirectories(), which
        // the tests look at after the swap.
        pipeline.setWorkingDirectoryBase(base);
        Error error;
        const std::optional<QString> folder
            = pipeline.createSecureWorkingDirectoryWithPrefix(QStringLiteral("Velmira_Extract"), &error);
        EXPECT_TRUE(folder.has_value()) << error.description.toStdString();
        const QString bundle = folder.value_or(QString()) + QStringLiteral("/Foo.app");
        PipelineSandbox::makeBundle(bundle, QStringLiteral("2"));
        return bundle;
    }

    // A base on another file system than the sandbox, when the machine has one.
    QString otherFileSystemBase()
    {
        if (!m_shm.isValid())
            return {};
        // The device numbers decide, since /dev/shm need not be a file system of its own. An empty
        // answer, also when a stat fails, makes the callers skip. The folder is then closed to
        // others, as the pipeline refuses a base that others can write to.
        struct stat a, b;
        if (::stat(QFile::encodeName(m_shm.path()).constData(), &a) != 0
            || ::stat(QFile::encodeName(box.root()).constData(), &b) != 0 || a.st_dev == b.st_dev)
            return {};
        ::chmod(QFile::encodeName(m_shm.path()).constData(), 0700);
        return m_shm.path();
    }

    // Moves that fail on the calls listed (1-based), real otherwise.
    VLInstallationPipeline::Services failingMoves(QList<int> failing)
    {
        // Starts from the fake signing services and replaces the mover alone. In a swap by moves,
        // call 1 sets the installed bundle aside as the backup, call 2 brings in the new one, and
        // call 3, made after call 2 failed, puts the backup back.
        VLInstallationPipeline::Services services = signing.services();
        // The list is captured by value, as the mover runs after this function has returned; this
        // is captured for moveCalls, so the pipeline must not outlive the fixture.
        services.moveItem = [this, failing](const VLFileTree::Location &source, const VLFileTree::Location &destination,
                                Error *error) {
            // Counts every call, also the failing ones, so the numbers in the list are positions
            // in the whole sequence.
            if (failing.contains(++moveCalls)) {
                *error
                    = Error::make(QStringLiteral("NSCocoaErrorDomain"), 512, QStringLiteral("injected move failure"));
                return false;
            }
            return VLFileTree::moveItem(source, destination, error);
        };
        return services;
    }

    PipelineSandbox box;
    FakeCodeSigning signing;
    // Runs on across pipelines within one test; a loop that makes several has to set it back to 0.
    int moveCalls = 0;

private:
    QTemporaryDir m_shm { QStringLiteral("/dev/shm/kl-pipeline-XXXXXX") };
};

TEST_F(SwapTest, AtomicSwapReplacesTheBundleAndRemovesEverything)
{
    VLInstallationPipeline pipeline(signing.services());
    const QString prepared = prepare(pipeline, box.base());
    SystemLogCapture capture;
    Error error;
    ASSERT_TRUE(pipeline.performSwapFromPreparedBundle(prepared, box.installed(), &error))
        << error.description.toStdString();
    EXPECT_EQ(PipelineSandbox::versionOf(box.installed()), QStringLiteral("2"));
    EXPECT_TRUE(capture.contains(QStringLiteral("VLInstallationPipeline: File replacement successful (atomic)")));
    EXPECT_EQ(entries(box.applications()), QStringList { QStringLiteral("Foo.app") });
    // The swap itself empties the list of working directories, before the background removal has
    // been waited for.
    EXPECT_TRUE(pipeline.workingDirectories().isEmpty());
    // The old tree goes in the background; once waited for, nothing is left.
    pipeline.removeOldTrees();
    EXPECT_TRUE(box.leftovers().isEmpty());
    EXPECT_EQ(capture.lines().filter(QStringLiteral("Warning")), QStringList());
}

TEST_F(SwapTest, OldTreeIsGoneWhenThePipelineIs)
{
    {
        // The inner scope ends the pipeline without a call of removeOldTrees, so its destructor
        // has to finish the removal before the check below.
        VLInstallationPipeline pipeline(signing.services());
        const QString prepared = prepare(pipeline, box.base());
        Error error;
        ASSERT_TRUE(pipeline.performSwapFromPreparedBundle(prepared, box.installed(), &error));
    }
    EXPECT_TRUE(box.leftovers().isEmpty());
}

TEST_F(SwapTest, AcrossFileSystemsTheSwapGoesByMoves)
{
    const QString other = otherFileSystemBase();
    if (other.isEmpty())
        GTEST_SKIP() << "no second file system";
    VLInstallationPipeline pipeline(signing.services());
    const QString prepared = prepare(pipeline, other);
    SystemLogCapture capture;
    Error error;
    ASSERT_TRUE(pipeline.performSwapFromPreparedBundle(prepared, box.installed(), &error))
        << error.description.toStdString();
    EXPECT_EQ(PipelineSandbox::versionOf(box.installed()), QStringLiteral("2"));
    // The copy across file systems must recreate links as links; following this one would put the
    // content it leads to in its place.
    EXPECT_TRUE(VLFileTree::isSymbolicLink(box.installed() + QStringLiteral("/Contents/Frameworks/Kit.framework/Kit")));
    const QStringList lines = capture.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("VLInstallationPipeline: Atomic replacement failed ("))
            && line.endsWith(QStringLiteral("), using move fallback"));
    }));
    EXPECT_TRUE(capture.contains(QStringLiteral("VLInstallationPipeline: File replacement successful (move)")));
    // No backup and no half-made copy stay beside the bundle.
    EXPECT_EQ(entries(box.applications()), QStringList { QStringLiteral("Foo.app") });
    EXPECT_TRUE(entries(other).isEmpty());
}

TEST_F(SwapTest, PreparationOnAnotherVolumeLogsMovesButStillPrepares)
{
    const QString other = otherFileSystemBase();
    if (other.isEmpty())
        GTEST_SKIP() << "no second file system";
    const QString folder = box.root() + QStringLiteral("/src");
    PipelineSandbox::makeBundle(folder + QStringLiteral("/Foo.app"), QStringLiteral("2"));
    const QString zip = box.downloads() + QStringLiteral("/Foo.zip");
    PipelineSandbox::zipFolder(folder, zip);
    auto pipeline = makeTestPipeline(box, signing);
    // The zip and the installed bundle lie on the sandbox's file system, while the prepared bundle
    // now goes to the other one. That rules out the atomic swap but must not fail the preparation.
    pipeline->setWorkingDirectoryBase(other);
    const PipelineRun run = runPipeline(*pipeline, zip, box.installed());
    ASSERT_TRUE(run.success);
    EXPECT_TRUE(run.logged(QStringLiteral("VLInstallationPipeline: Cannot perform atomic swap - different volumes")));
    EXPECT_TRUE(
        run.logged(QStringLiteral("VLInstallationPipeline: Will use move operations (atomic swap not available)")));
}

TEST_F(SwapTest, NewBundleThatCannotBeMovedInPutsTheOldOneBack)
{
    const QString other = otherFileSystemBase();
    if (other.isEmpty())
        GTEST_SKIP() << "no second file system";
    // Call 1, the backup, is real; call 2, the new bundle, fails; call 3 is real again and
    // restores version 1. The caller gets the error of call 2, the one that made the swap fail.
    VLInstallationPipeline pipeline(failingMoves({ 2 }));
    const QString prepared = prepare(pipeline, other);
    Error error;
    EXPECT_FALSE(pipeline.performSwapFromPreparedBundle(prepared, box.installed(), &error));
    EXPECT_EQ(error.description, QStringLiteral("injected move failure"));
    EXPECT_EQ(PipelineSandbox::versionOf(box.installed()), QStringLiteral("1"));
    EXPECT_EQ(entries(box.applications()), QStringList { QStringLiteral("Foo.app") });
    // A failed swap leaves the prepared bundle where it was.
    EXPECT_EQ(PipelineSandbox::versionOf(prepared), QStringLiteral("2"));
    EXPECT_EQ(pipeline.workingDirectories().size(), 1);
}

TEST_F(SwapTest, HalfCopiedBundleNeverBlocksTheRestore)
{
    const QString other = otherFileSystemBase();
    if (other.isEmpty())
        GTEST_SKIP() << "no second file system";
    VLInstallationPipeline pipeline(signing.services());
    const QString prepared = prepare(pipeline, other);
    // The copy across file systems refuses the pipe after copying part of the tree.
    ASSERT_EQ(::mkfifo(QFile::encodeName(prepared + QStringLiteral("/Contents/Resources/pipe")).constData(), 0600), 0);
    Error error;
    EXPECT_FALSE(pipeline.performSwapFromPreparedBundle(prepared, box.installed(), &error));
    EXPECT_EQ(error.domain, QStringLiteral("NSCocoaErrorDomain"));
    EXPECT_EQ(PipelineSandbox::versionOf(box.installed()), QStringLiteral("1"));
    // Neither the backup nor any part of the unfinished copy is left, and version 1 is back under
    // its own name.
    EXPECT_EQ(entries(box.applications()), QStringList { QStringLiteral("Foo.app") });
}

TEST_F(SwapTest, WhenNeitherBundleCanBePutInPlaceTheBackupIsNamed)
{
    const QString other = otherFileSystemBase();
    if (other.isEmpty())
        GTEST_SKIP() << "no second file system";
    // With and without an extension on the installed bundle's name.
    for (const QString &name : { QStringLiteral("Foo.app"), QStringLiteral("Foo") }) {
        // The numbers 2 and 3 count from the start of a swap, so the second round needs a fresh
        // count.
        moveCalls = 0;
        const QString target = box.applications() + QLatin1Char('/') + name;
        // The sandbox brings Foo.app along; the name without an extension has to be made here.
        if (!QFile::exists(target))
            PipelineSandbox::makeBundle(target, QStringLiteral("1"));
        // Both the new bundle's move and the restoring move fail, so version 1 is left under its
        // backup name.
        VLInstallationPipeline pipeline(failingMoves({ 2, 3 }));
        const QString prepared = prepare(pipeline, other);
        SystemLogCapture capture;
        Error error;
        EXPECT_FALSE(pipeline.performSwapFromPreparedBundle(prepared, target, &error));
        ASSERT_EQ(error.code, 302);
        ASSERT_TRUE(error.underlying);
        EXPECT_EQ(error.underlying->description, QStringLiteral("injected move failure"));

        const QStringList backups = entries(box.applications()).filter(QStringLiteral("(backup "));
        ASSERT_EQ(backups.size(), 1) << name.toStdString();
        const QString backup = backups.first();
        EXPECT_TRUE(backup.startsWith(QStringLiteral("Foo (backup ")));
        // The eight digits stand for any eight characters: 21 characters in all for "Foo" and 25
        // for "Foo.app", where ".app" moves behind the bracket so that the backup still ends in
        // it.
        EXPECT_EQ(backup.size(),
            QStringLiteral("Foo (backup 12345678)").size() + (name.endsWith(QStringLiteral(".app")) ? 4 : 0));
        EXPECT_EQ(backup.endsWith(QStringLiteral(").app")), name.endsWith(QStringLiteral(".app")));
        const QString backupPath = box.applications() + QLatin1Char('/') + backup;
        EXPECT_EQ(error.userInfo.value(QStringLiteral("backupPath")), backupPath);
        EXPECT_EQ(error.description,
            QStringLiteral("The update failed and the original application could not be restored automatically. A "
                           "backup of the previous version was kept at ")
                + backupPath + QLatin1Char('.'));
        EXPECT_EQ(PipelineSandbox::versionOf(backupPath), QStringLiteral("1"));
        const QStringList lines = capture.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral(
                "VLInstallationPipeline: CRITICAL - failed to restore original app after failed swap: "));
        }));
        // The next round filters the same folder for backups and expects one, so this round's must
        // go.
        QDir(backupPath).removeRecursively();
    }
}

TEST_F(SwapTest, PreparedBundleThatIsTheTargetIsRefusedAndKept)
{
    VLInstallationPipeline pipeline(signing.services());
    // The bundle made here is not used; the call gives the pipeline a working directory, whose
    // survival the last check tests.
    prepare(pipeline, box.base());
    SystemLogCapture capture;
    Error error;
    // The detour through ".." leads back to the same folder, so the two strings differ although
    // both name one bundle; comparing the text would miss it.
    EXPECT_FALSE(pipeline.performSwapFromPreparedBundle(
        box.applications() + QStringLiteral("/../Applications/Foo.app"), box.installed(), &error));
    EXPECT_TRUE(capture.contains(
        QStringLiteral("VLInstallationPipeline: FATAL - Prepared bundle %1/../Applications/Foo.app and target bundle "
                       "%2 are the same item, or one lies inside the other; nothing was replaced")
            .arg(box.applications(), box.installed())));
    // Had the refused swap queued the target for removal, this wait would let it finish, and the
    // next checks would find the bundle gone.
    pipeline.removeOldTrees();
    EXPECT_EQ(PipelineSandbox::versionOf(box.installed()), QStringLiteral("1"));
    EXPECT_EQ(entries(box.applications()), QStringList { QStringLiteral("Foo.app") });
    EXPECT_EQ(pipeline.workingDirectories().size(), 1) << "a refused swap leaves the working directories";
}

TEST_F(SwapTest, SymbolicLinkTargetIsNeverReplaced)
{
    const QString link = box.applications() + QStringLiteral("/Link.app");
    ASSERT_TRUE(QFile::link(box.installed(), link));
    VLInstallationPipeline pipeline(signing.services());
    const QString prepared = prepare(pipeline, box.base());
    Error error;
    // A swap that followed the link would replace version 1, and one that did not would put a
    // bundle in the link's place; the checks below rule out both.
    EXPECT_FALSE(pipeline.performSwapFromPreparedBundle(prepared, link, &error));
    EXPECT_TRUE(VLFileTree::isSymbolicLink(link));
    EXPECT_EQ(PipelineSandbox::versionOf(box.installed()), QStringLiteral("1"));
    EXPECT_EQ(PipelineSandbox::versionOf(prepared), QStringLiteral("2"));
}

// The base folder of the working directories.
struct BaseRow
{
    const char *name;
    mode_t mode;
    bool otherOwner;
    bool accepted;
};
// Test output names the row, not its bytes.
inline void PrintTo(const BaseRow &row, std::ostream *os)
{
    *os << row.name;
}


class WorkingDirectoryBaseTest : public ::testing::TestWithParam<BaseRow>
{
};

TEST_P(WorkingDirectoryBaseTest, IsCheckedBeforeUse)
{
    const BaseRow &row = GetParam();
    QTemporaryDir scratch;
    const QString base = scratch.filePath(QStringLiteral("base"));
    ASSERT_TRUE(QDir().mkpath(base));
    // mkpath leaves the mode to the umask; chmod sets it exactly, sticky bit included.
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), row.mode), 0);
    if (row.otherOwner) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give the folder away";
        ASSERT_EQ(::chown(QFile::encodeName(base).constData(), 4321, 4321), 0);
    }
    VLInstallationPipeline pipeline;
    pipeline.setWorkingDirectoryBase(base);
    Error error;
    const std::optional<QString> folder
        = pipeline.createSecureWorkingDirectoryWithPrefix(QStringLiteral("Velmira_Staging"), &error);
    EXPECT_EQ(folder.has_value(), row.accepted);
    if (row.accepted) {
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(*folder).constData(), &st), 0);
        // 07777 takes in the setuid, setgid and sticky bits as well, so the mode must be 0700 and
        // nothing more.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_TRUE(QFileInfo(*folder).fileName().startsWith(QStringLiteral("Velmira_Staging_")));
        EXPECT_EQ(pipeline.workingDirectories(), QStringList { *folder });
    } else {
        EXPECT_EQ(error.code, 111);
        EXPECT_EQ(error.description, QStringLiteral("Temporary directory base failed validation: ") + base);
        EXPECT_TRUE(entries(base).isEmpty());
    }
}

// Write access for everyone or for the group rules a base out; 01777 passes, since the sticky bit
// keeps other users from renaming or deleting entries they do not own. In the last row the mode
// 0755 gives nobody else write access, so ownership is what refuses it.
INSTANTIATE_TEST_SUITE_P(Rows, WorkingDirectoryBaseTest,
    ::testing::Values(BaseRow { "Private", 0700, false, true }, BaseRow { "SharedWithSticky", 01777, false, true },
        BaseRow { "WritableByAll", 0777, false, false }, BaseRow { "WritableByGroup", 0770, false, false },
        BaseRow { "OwnedByAnother", 0755, true, false }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WorkingDirectoryTest, MissingOrLinkedBaseIsRefusedAndNothingIsStaged)
{
    PipelineSandbox box;
    const QString link = box.root() + QStringLiteral("/linked-base");
    ASSERT_TRUE(QFile::link(box.base(), link));
    // The linked base leads to a folder that is accepted under its own path, so the link is what
    // gets it refused. Both bases fail with 111 before the archive is staged.
    for (const QString &base : { box.root() + QStringLiteral("/missing"), link }) {
        FakeCodeSigning signing;
        auto pipeline = makeTestPipeline(box, signing);
        pipeline->setWorkingDirectoryBase(base);
        const PipelineRun run = runPipeline(*pipeline, box.downloads() + QStringLiteral("/Foo.zip"), box.installed());
        EXPECT_EQ(run.code(), 111) << base.toStdString();
        EXPECT_TRUE(pipeline->stagedArchivePath().isEmpty());
    }
    EXPECT_TRUE(box.leftovers().isEmpty());
}

TEST(WorkingDirectoryTest, CleanupKeepsOnlyTheFolderHoldingTheKeptItem)
{
    PipelineSandbox box;
    VLInstallationPipeline pipeline;
    pipeline.setWorkingDirectoryBase(box.base());
    const QString first = *pipeline.createSecureWorkingDirectoryWithPrefix(QStringLiteral("Velmira_Staging"), nullptr);
    const QString second = *pipeline.createSecureWorkingDirectoryWithPrefix(QStringLiteral("Velmira_Extract"), nullptr);
    QDir().mkpath(second + QStringLiteral("/Foo.app"));

    // A path that merely starts with the folder's name keeps nothing.
    pipeline.cleanupWorkingDirectoriesKeepingItem(second + QStringLiteral("x/Foo.app"));
    EXPECT_TRUE(pipeline.workingDirectories().isEmpty());
    EXPECT_TRUE(box.leftovers().isEmpty());

    const QString third = *pipeline.createSecureWorkingDirectoryWithPrefix(QStringLiteral("Velmira_Staging"), nullptr);
    const QString fourth = *pipeline.createSecureWorkingDirectoryWithPrefix(QStringLiteral("Velmira_Extract"), nullptr);
    // Read-only folders inside are removed all the same.
    QDir().mkpath(third + QStringLiteral("/locked/inner"));
    ::chmod(QFile::encodeName(third + QStringLiteral("/locked")).constData(), 0500);
    // Foo.app was not created inside this folder: the folder is kept because the path lies in it,
    // whether or not the item exists. The other folder goes with all its contents, and the list
    // then holds the kept one alone.
    pipeline.cleanupWorkingDirectoriesKeepingItem(fourth + QStringLiteral("/Foo.app"));
    EXPECT_EQ(pipeline.workingDirectories(), QStringList { fourth });
    EXPECT_EQ(box.leftovers(), QStringList { QFileInfo(fourth).fileName() });
    Q_UNUSED(first);
}

TEST(WorkingDirectoryTest, RemovalNeverFollowsSymbolicLinks)
{
    PipelineSandbox box;
    const QString outside = box.root() + QStringLiteral("/outside");
    QDir().mkpath(outside + QStringLiteral("/keep"));
    VLInstallationPipeline pipeline;
    pipeline.setWorkingDirectoryBase(box.base());
    const QString folder = *pipeline.createSecureWorkingDirectoryWithPrefix(QStringLiteral("Velmira_Extract"), nullptr);
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/link")));
    pipeline.cleanupWorkingDirectoriesKeepingItem({});
    EXPECT_TRUE(box.leftovers().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep")));
}

TEST(WorkingDirectoryTest, LargeTreesAreRemovedWholeWithoutFollowingLinks)
{
    // Enough files for the removal to share the work between threads, links to folders and
    // files outside at several depths, and a folder that cannot be listed, which the quick
    // pass leaves to the careful one.
    PipelineSandbox box;
    const QString outside = box.root() + QStringLiteral("/outside");
    QDir().mkpath(outside + QStringLiteral("/keep"));
    QFile keepFile(outside + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(keepFile.open(QIODevice::WriteOnly));
    keepFile.close();
    VLInstallationPipeline pipeline;
    pipeline.setWorkingDirectoryBase(box.base());
    const QString folder = *pipeline.createSecureWorkingDirectoryWithPrefix(QStringLiteral("Velmira_Extract"), nullptr);
    // 12 groups of 40 files give 480 files, plus 24 links, two in each inner folder.
    for (int group = 0; group < 12; ++group) {
        const QString dir = folder + QStringLiteral("/Foo.app/Contents/Resources/group%1/inner").arg(group);
        QDir().mkpath(dir);
        for (int i = 0; i < 40; ++i) {
            QFile file(dir + QStringLiteral("/item%1").arg(i));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(QFile::link(outside, dir + QStringLiteral("/folderLink")));
        ASSERT_TRUE(QFile::link(outside + QStringLiteral("/keep.txt"), dir + QStringLiteral("/fileLink")));
    }
    const QString closed = folder + QStringLiteral("/Foo.app/Contents/closed");
    // The subfolder is made before the mode changes, as an ordinary user can create nothing in the
    // folder afterwards.
    QDir().mkpath(closed + QStringLiteral("/deeper"));
    // Mode 0200 has neither read nor search permission, so an ordinary user can neither list the
    // folder nor delete from it until the removal has changed its mode.
    QFile::setPermissions(closed, QFileDevice::WriteOwner);
    pipeline.cleanupWorkingDirectoriesKeepingItem({});
    EXPECT_TRUE(box.leftovers().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep")));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
}

// Sets or clears the immutable flag, which refuses writes even to root.
bool setImmutable(const QString &path, bool on)
{
    // O_NOFOLLOW makes opening a link fail, so the flag cannot land on the link's target. Read
    // access is enough, since the flags go through ioctl and not through a write.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The present flags are read first and written back with one bit changed, so the others stay
    // as they are. On a file system without such flags the call fails and the function returns
    // false.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Makes a path unwritable for this process: mode bits, or the immutable flag for root.
class Unwritable
{
public:
    explicit Unwritable(const QString &path)
        : m_path(path)
    {
        // Mode bits do not stop root, so it needs the flag. m_immutable turns true only if the
        // flag was really set, which tells the destructor what to undo; m_ok stays false when the
        // lock could not be made, and the caller has to ask for it.
        if (::geteuid() == 0)
            m_ok = m_immutable = setImmutable(path, true);
        else
            m_ok = ::chmod(QFile::encodeName(path).constData(), 0555) == 0;
    }
    // Has to run before the sandbox is deleted, as a locked folder would hold on to its contents;
    // declare the object after the sandbox, since locals are destroyed in reverse order. The mode
    // becomes 0755, whatever it was before.
    ~Unwritable()
    {
        if (m_immutable)
            setImmutable(m_path, false);
        else
            ::chmod(QFile::encodeName(m_path).constData(), 0755);
    }
    bool ok() const { return m_ok; }

private:
    QString m_path;
    bool m_ok = false;
    bool m_immutable = false;
};

TEST(WritePermissionTest, ReadOnlyBundleOrFolderStopsThePreparation)
{
    // Each row locks one of the two places, and the log line must show a 0 for that one alone.
    const struct
    {
        const char *name;
        bool lockFolder;
        const char *description;
        const char *log;
    } rows[] = {
        { "bundle", false, "Cannot update Foo.app because it is read-only or you don't have permission to modify it.",
            "VLInstallationPipeline: Write permission check failed - bundleWritable=0, parentWritable=1" },
        { "folder", true,
            "Cannot update Foo.app because the folder containing it is read-only or you don't have permission to "
            "modify it.",
            "VLInstallationPipeline: Write permission check failed - bundleWritable=1, parentWritable=0" },
    };
    for (const auto &row : rows) {
        PipelineSandbox box;
        const QString folder = box.root() + QStringLiteral("/src");
        PipelineSandbox::makeBundle(folder + QStringLiteral("/Foo.app"), QStringLiteral("2"));
        const QString zip = box.downloads() + QStringLiteral("/Foo.zip");
        PipelineSandbox::zipFolder(folder, zip);

        // Locked after the archive is built and before the pipeline runs; the guard opens the path
        // again at the end of the round.
        Unwritable lock(row.lockFolder ? box.applications() : box.installed());
        if (!lock.ok())
            GTEST_SKIP() << "cannot make a folder unwritable here";
        FakeCodeSigning signing;
        auto pipeline = makeTestPipeline(box, signing);
        const PipelineRun run = runPipeline(*pipeline, zip, box.installed());
        EXPECT_EQ(run.code(), 300) << row.name;
        EXPECT_EQ(run.error ? run.error->description : QString(), QString::fromUtf8(row.description));
        EXPECT_EQ(run.error ? run.error->recoverySuggestion : QString(),
            QStringLiteral("Check the file permissions in Finder (File > Get Info) and make sure you have read and "
                           "write access."));
        EXPECT_TRUE(run.logged(QString::fromUtf8(row.log))) << row.name;
        EXPECT_TRUE(run.logged(QStringLiteral("VLInstallationPipeline: FATAL - Write permission check failed: ")
            + QString::fromUtf8(row.description)));
        EXPECT_TRUE(box.leftovers().isEmpty());
        // The last report is still from phase 2, at 0.93; a finished preparation ends with phase 3
        // at 1.0.
        EXPECT_EQ(run.progress.last(), (QPair<qint64, double> { 2, 0.93 }));
    }
}

// A zip in the sandbox's downloads holding Foo.app of version 2 and the given team.
QString zipOfBundle(const PipelineSandbox &box, const QString &team = QStringLiteral("TEAMA"), bool policy = false)
{
    // Team and policy go into the name, giving for example src-TEAMA-policy and
    // src-TEAMA-policy.zip, so calls with different arguments can share a sandbox.
    const QString folder
        = box.root() + QStringLiteral("/src-") + team + (policy ? QStringLiteral("-policy") : QString());
    PipelineSandbox::makeBundle(folder + QStringLiteral("/Foo.app"), QStringLiteral("2"), team, {}, policy);
    const QString zip = box.downloads() + QLatin1Char('/') + QFileInfo(folder).fileName() + QStringLiteral(".zip");
    PipelineSandbox::zipFolder(folder, zip);
    return zip;
}

// The folder holding the installed bundle is opened once, when the pass starts. When its
// path names another folder later in the preparation (a link to it, or that folder moved
// into its place), the write probe still goes into the folder first opened, and the swap
// is refused: nothing in the other folder changes.
TEST(TargetFolderTest, PreparationAndSwapStayInTheFolderFirstOpened)
{
    const struct
    {
        const char *name;
        bool link;
        const char *line;
    } rows[] = {
        { "linked", true,
            "VLInstallationPipeline: SECURITY - the folder holding target bundle %1 is reached through a symbolic "
            "link; aborting" },
        { "renamed", false,
            "VLInstallationPipeline: SECURITY - the folder holding target bundle %1 changed after preparation; "
            "aborting" },
    };
    for (const auto &row : rows) {
        PipelineSandbox box;
        const QString zip = zipOfBundle(box);
        const QString moved = box.root() + QStringLiteral("/moved");
        const QString other = box.root() + QStringLiteral("/other");
        PipelineSandbox::makeBundle(other + QStringLiteral("/Foo.app"), QStringLiteral("other"));
        const QByteArray applications = QFile::encodeName(box.applications());

        FakeCodeSigning signing;
        VLInstallationPipeline::Services services = signing.services();
        // Halfway through the preparation the folder's path is made to name the other one.
        const auto release = services.releaseItemFromQuarantine;
        // The original service is kept by value and called after the exchange, so the preparation
        // goes on as usual. Renaming moves a name, not the folder behind an open descriptor: a
        // descriptor taken earlier now belongs to "moved", while the old path leads to "other".
        services.releaseItemFromQuarantine = [&, release](const QString &root, Error *error) {
            ::rename(applications.constData(), QFile::encodeName(moved).constData());
            if (row.link)
                ::symlink(QFile::encodeName(other).constData(), applications.constData());
            else
                ::rename(QFile::encodeName(other).constData(), applications.constData());
            return release(root, error);
        };
        // Zeroed, so a probe that does not run leaves inode 0 and fails the comparison below.
        struct stat probeFolder = {};
        // The probe gets a folder descriptor, not a path; fstat records which folder it is before
        // the real write goes ahead.
        services.writeFile = [&](int folder, const QString &name, const QByteArray &data, Error *error) {
            ::fstat(folder, &probeFolder);
            return writeFileAtomically(folder, name, data, error);
        };
        VLInstallationPipeline pipeline(services);
        pipeline.setWorkingDirectoryBase(box.base());
        const PipelineRun run = runPipeline(pipeline, zip, box.installed());
        ASSERT_TRUE(run.success) << row.name << ": " << (run.error ? run.error->description.toStdString() : "");
        struct stat movedFolder;
        ASSERT_EQ(::stat(QFile::encodeName(moved).constData(), &movedFolder), 0);
        // Equal inode numbers mean that the probe went into the original folder, now named
        // "moved", although the path led elsewhere by then.
        EXPECT_EQ(probeFolder.st_ino, movedFolder.st_ino) << row.name << ": the probe went elsewhere";

        SystemLogCapture capture;
        Error error;
        EXPECT_FALSE(pipeline.performSwapFromPreparedBundle(run.preparedPath, box.installed(), &error)) << row.name;
        EXPECT_TRUE(capture.contains(QString::fromLatin1(row.line).arg(box.installed()))) << row.name;
        // In the link row the other folder is still where it was made; in the rename row it now
        // lies under the installation path.
        const QString otherNow = row.link ? other : box.applications();
        EXPECT_EQ(PipelineSandbox::versionOf(otherNow + QStringLiteral("/Foo.app")), QStringLiteral("other"));
        EXPECT_EQ(entries(otherNow), QStringList { QStringLiteral("Foo.app") }) << row.name;
        EXPECT_EQ(PipelineSandbox::versionOf(moved + QStringLiteral("/Foo.app")), QStringLiteral("1"));
        EXPECT_EQ(entries(moved), QStringList { QStringLiteral("Foo.app") }) << row.name;
    }
}

TEST(WritePermissionTest, ProbeFileIsRemovedAfterAPassingTest)
{
    PipelineSandbox box;
    FakeCodeSigning signing;
    auto pipeline = makeTestPipeline(box, signing);
    const PipelineRun run = runPipeline(*pipeline, zipOfBundle(box), box.installed());
    ASSERT_TRUE(run.success) << (run.error ? run.error->description.toStdString() : std::string());
    EXPECT_TRUE(run.logged(QStringLiteral("VLInstallationPipeline: Write permission check passed")));
    EXPECT_EQ(entries(box.applications()), QStringList { QStringLiteral("Foo.app") });
    // This probe writes a file of its own into the folder, so the listing is repeated after it.
    EXPECT_FALSE(VLInstallationPipeline::installationRequiresAuthorizationForBundleAtPath(box.installed()));
    EXPECT_EQ(entries(box.applications()), QStringList { QStringLiteral("Foo.app") });
}

TEST(WritePermissionTest, FolderThatRefusesTheProbeFileFailsBothProbes)
{
    PipelineSandbox box;
    FakeCodeSigning signing;
    VLInstallationPipeline::Services services = signing.services();
    // Writable by its modes, yet no byte of the probe can be written: as on a full disk.
    services.writeFile = [](int, const QString &, const QByteArray &, Error *error) {
        *error = Error::make(PosixErrorDomain, ENOSPC, QStringLiteral("No space left on device"));
        return false;
    };
    VLInstallationPipeline pipeline(services);
    pipeline.setWorkingDirectoryBase(box.base());
    const PipelineRun run = runPipeline(pipeline, zipOfBundle(box), box.installed());
    EXPECT_FALSE(run.success);
    ASSERT_EQ(run.code(), 301);
    const Error &error = *run.error;
    EXPECT_EQ(error.domain, QStringLiteral("Velmira"));
    EXPECT_EQ(error.recoverySuggestion,
        QStringLiteral(
            "Check the file permissions in Finder (File > Get Info) and make sure you have read and write access."));
    ASSERT_TRUE(error.underlying);
    // The service's ENOSPC does not reach the caller as the outer error: the pipeline reports 301
    // over 640, and both the description and the log line end in the inner error's text.
    EXPECT_EQ(error.underlying->code, 640);
    EXPECT_EQ(error.description,
        QStringLiteral("Cannot update because the installation folder is not writable: ")
            + error.underlying->description);
    EXPECT_TRUE(run.logged(QStringLiteral("VLInstallationPipeline: Write test failed in parent directory: ")
        + error.underlying->description));
    EXPECT_EQ(entries(box.applications()), QStringList { QStringLiteral("Foo.app") });
    EXPECT_TRUE(box.leftovers().isEmpty());

    // The authorization probe writes its own file, and a full disk refuses it too.
    bool needsAuthorization = false;
    {
        // This function is called statically and takes no services, so the kernel has to play the
        // full disk: with a file size limit of 0, a write of even one byte fails. Only the soft
        // limit is lowered, because an ordinary user cannot raise a hard limit again.
        struct rlimit saved;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit none = saved;
        none.rlim_cur = 0;
        // Exceeding the limit sends SIGXFSZ, which by default ends the process; when it is
        // ignored, the write fails with EFBIG instead. It is therefore ignored before the limit
        // drops and restored after the limit is back.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
        needsAuthorization = VLInstallationPipeline::installationRequiresAuthorizationForBundleAtPath(box.installed());
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    // Checked once the limit is lifted, since failure output redirected to a file could not be
    // written under it.
    EXPECT_TRUE(needsAuthorization);
    EXPECT_EQ(entries(box.applications()), QStringList { QStringLiteral("Foo.app") });
}

// Which swap the preparation announces; the first rule that applies decides.
TEST(AtomicSwapTest, RulesApplyInOrder)
{
    const QString atomic
        = QStringLiteral("VLInstallationPipeline: Will use atomic swap (same volume, compatible signatures)");
    const QString moves
        = QStringLiteral("VLInstallationPipeline: Will use move operations (atomic swap not available)");
    // The volume row and the policy row each differ from the last, accepted row in that one value.
    // Where the installer's own team is unknown there is nothing to compare, so even TEAMB keeps
    // the atomic swap.
    const struct
    {
        const char *name;
        QString team;
        bool policy;
        bool sameVolume;
        std::optional<QString> installerTeam;
        QString reason; // empty when the atomic swap is announced
    } rows[] = {
        { "different volumes", QStringLiteral("TEAMA"), false, false, QStringLiteral("TEAMA"),
            QStringLiteral("VLInstallationPipeline: Cannot perform atomic swap - different volumes") },
        { "security policy", QStringLiteral("TEAMA"), true, true, QStringLiteral("TEAMA"),
            QStringLiteral("VLInstallationPipeline: Cannot perform atomic swap - NSUpdateSecurityPolicy present") },
        { "other team", QStringLiteral("TEAMB"), false, true, QStringLiteral("TEAMA"),
            QStringLiteral(
                "VLInstallationPipeline: Cannot perform atomic swap - team identifiers differ (current: TEAMA, "
                "new: TEAMB)") },
        { "own team unknown", QStringLiteral("TEAMB"), false, true, std::nullopt, {} },
        { "same team", QStringLiteral("TEAMA"), false, true, QStringLiteral("TEAMA"), {} },
    };
    for (const auto &row : rows) {
        PipelineSandbox box;
        FakeCodeSigning signing;
        signing.installerTeam = row.installerTeam;
        VLInstallationPipeline::Services services = signing.services();
        // Verification is not what this test is about: every bundle passes it.
        services.bundleMatchesInstalledSignature = [](const QString &, const QString &, Error *) { return true; };
        const bool sameVolume = row.sameVolume;
        // The answer is forced, so the volume rule can be tested on a machine with a single file
        // system.
        services.isOnSameVolume = [sameVolume](const QString &, const QString &) { return sameVolume; };
        VLInstallationPipeline pipeline(services);
        pipeline.setWorkingDirectoryBase(box.base());
        const PipelineRun run = runPipeline(pipeline, zipOfBundle(box, row.team, row.policy), box.installed());
        ASSERT_TRUE(run.success) << row.name << ": " << (run.error ? run.error->description.toStdString() : "");
        // The words "atomic swap" occur in the reasons and in both announcements, so the filter
        // keeps every line about the choice. Comparing the whole list also shows that one reason
        // at most is logged, followed by the line about moves.
        const QStringList swapLines = run.logs.filter(QStringLiteral("atomic swap"));
        const QStringList expected = row.reason.isEmpty() ? QStringList { atomic } : QStringList { row.reason, moves };
        EXPECT_EQ(swapLines, expected) << row.name;
    }
}

} // namespace
