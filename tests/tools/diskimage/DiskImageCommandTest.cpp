/*
 * Runs the program at KL_HDIUTIL_PATH as a child process and checks its exit status, its output
 * and the folders it leaves behind. The fixture fills a source tree in a temporary folder,
 * makeImage() packs that tree into an image with xorriso, and hdiutil() feeds the command line and
 * standard input to the child. What the child did is then read from the mount point, which has to
 * be absent before an attach and again after a refusal or a detach. Files must be written to the
 * source tree before makeImage(), because the image is a snapshot of it.
 */
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The status stays -1 for a child ended by a signal, so a test that expects exactly 1 also proves
// that the program exited by itself.
struct Outcome
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// fileSizeLimit, when set, is the child's RLIMIT_FSIZE, with SIGXFSZ at its default as
// a shell's "ulimit -f" leaves it.
Outcome hdiutil(const QStringList &arguments, const QByteArray &input = {}, rlim_t fileSizeLimit = 0)
{
    QProcess process;
    // Zero means that no limit is set, not a limit of zero bytes.
    if (fileSizeLimit) {
        // The modifier runs in the child just before exec. The limit and the default signal action
        // both survive exec, while the test process keeps its own. Only calls that are allowed
        // between fork and exec belong here.
        process.setChildProcessModifier([fileSizeLimit] {
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit { fileSizeLimit, fileSizeLimit };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    process.start(QStringLiteral(KL_HDIUTIL_PATH), arguments);
    EXPECT_TRUE(process.waitForStarted());
    process.write(input);
    // The channel closes once the pending input is written, so the child sees end of file rather
    // than waiting for more.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(30000));
    // An exit code means something only after a normal exit, hence the check before it is read.
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
        process.readAllStandardError() };
}

class DiskImageCommandTest : public ::testing::Test
{
protected:
    // Also called by hand from RefusalsLeaveNoMountPoint, so it has to work a second time in the
    // same temporary folder once the source tree is gone.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(source());
        write(QStringLiteral("Foo.app/Contents/Info.plist"), "<plist/>");
        write(QStringLiteral("Foo.app/Contents/MacOS/Foo"), "#!/bin/sh\n");
        QFile::setPermissions(source() + QStringLiteral("/Foo.app/Contents/MacOS/Foo"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The target is relative to Contents, so the link still resolves inside the tree after it
        // is unpacked elsewhere.
        QFile::link(QStringLiteral("MacOS/Foo"), source() + QStringLiteral("/Foo.app/Contents/link"));
        // Only the parent of mountPoint() is made; attach has to create the last folder itself.
        QDir().mkpath(dir.filePath(QStringLiteral("volumes")));
    }

    QString source() const { return dir.filePath(QStringLiteral("source")); }
    QString mountPoint() const { return dir.filePath(QStringLiteral("volumes/mounted")); }

    // Parent folders are made as needed. A failed ASSERT leaves only this helper, and the calling
    // test runs on.
    void write(const QString &relative, const QByteArray &data)
    {
        const QString path = source() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }

    // The same path is reused on each call, so an earlier image is removed first. The source
    // folder's contents become the image's root, which puts Foo.app at the top. Failures are
    // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
    QString makeImage()
    {
        const QString image = dir.filePath(QStringLiteral("image.dmg"));
        QFile::remove(image);
        QProcess xorriso;
        // Rock Ridge (-R) records the symbolic link and the execute bit, which the attach test
        // looks for afterwards.
        xorriso.start(QStringLiteral("/usr/bin/xorriso"),
            { QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"), QStringLiteral("-R"),
                QStringLiteral("-o"), image, source() });
        EXPECT_TRUE(xorriso.waitForFinished(30000));
        EXPECT_EQ(xorriso.exitCode(), 0) << xorriso.readAllStandardError().toStdString();
        return image;
    }

    QStringList attachArguments(const QString &image) const
    {
        return { QStringLiteral("attach"), QStringLiteral("-nobrowse"), QStringLiteral("-readonly"),
            QStringLiteral("-owners"), QStringLiteral("off"), QStringLiteral("-noautoopen"),
            QStringLiteral("-stdinpass"), QStringLiteral("-mountpoint"), mountPoint(), QStringLiteral("-plist"),
            image };
    }

    QTemporaryDir dir;
};

// The length is given because the data begins with a NUL, where a plain C string would end. The
// NUL closes an empty passphrase and "yes" answers a licence question: 1 + 3 + 1 = 5 bytes.
const QByteArray installerInput("\0yes\n", 5);

TEST_F(DiskImageCommandTest, AttachUnpacksReadOnlyAndDetachRemovesIt)
{
    const Outcome attached = hdiutil(attachArguments(makeImage()), installerInput);
    ASSERT_EQ(attached.status, 0) << attached.err.toStdString();

    const PropertyList plist = PropertyList::parse(attached.out);
    const PropertyList volume = plist.value(QStringLiteral("system-entities")).at(0);
    EXPECT_EQ(volume.value(QStringLiteral("mount-point")).asString(), mountPoint());

    EXPECT_TRUE(QFileInfo(mountPoint() + QStringLiteral("/Foo.app/Contents/MacOS/Foo")).isExecutable());
    // symLinkTarget() returns an absolute path, so the relative link must resolve below the mount
    // point and not in the source tree.
    EXPECT_EQ(QFileInfo(mountPoint() + QStringLiteral("/Foo.app/Contents/link")).symLinkTarget(),
        mountPoint() + QStringLiteral("/Foo.app/Contents/MacOS/Foo"));
    // No write bit may be left on the mounted folder, yet the detach below still has to remove it.
    EXPECT_EQ(QFileInfo(mountPoint()).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther), 0);

    const Outcome detached = hdiutil({ QStringLiteral("detach"), mountPoint(), QStringLiteral("-quiet") });
    EXPECT_EQ(detached.status, 0) << detached.err.toStdString();
    EXPECT_TRUE(detached.out.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(mountPoint()));
}

TEST_F(DiskImageCommandTest, RefusalsLeaveNoMountPoint)
{
    const struct
    {
        const char *name;
        const char *marker; // file in the image's top folder
        // Passphrase, NUL, then the licence answer; the second row has 6 + 1 + 4 = 11 bytes.
        QByteArray input;
        bool corrupt;
        QByteArray message;
    } rows[] = {
        { "encrypted, empty passphrase", ".kl-encrypted", installerInput, false, "Authentication error" },
        { "encrypted, some passphrase", ".kl-encrypted", QByteArray("secret\0yes\n", 11), false,
            "Authentication error" },
        { "licence declined", ".kl-license", QByteArray("\0no\n", 4), false, "attach canceled" },
        { "not an image", nullptr, installerInput, true, "image not recognized" },
    };
    for (const auto &row : rows) {
        // The tree is rebuilt for each row so that a marker from the row before does not end up in
        // the next image.
        QDir(source()).removeRecursively();
        SetUp();
        if (row.marker)
            write(QString::fromUtf8(row.marker), "x");
        QString image = makeImage();
        if (row.corrupt) {
            // Replaces the whole image with 40000 equal bytes, leaving a regular file of some size
            // that has no image structure.
            QFile file(image);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(40000, 'z'));
        }
        const Outcome outcome = hdiutil(attachArguments(image), row.input);
        EXPECT_NE(outcome.status, 0) << row.name;
        EXPECT_TRUE(outcome.err.contains(row.message)) << row.name << ": " << outcome.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(mountPoint())) << row.name;
    }

    // An accepted licence attaches.
    const Outcome accepted = hdiutil(attachArguments(makeImage()), installerInput);
    EXPECT_EQ(accepted.status, 0) << accepted.err.toStdString();
}

TEST_F(DiskImageCommandTest, DetachTouchesOnlyWhatAttachMade)
{
    // The folder sits beside the usual mount point and has content, so neither its place nor a
    // failed removal of a non-empty folder should be what protects it; the data must still be
    // there after both commands.
    const QString folder = dir.filePath(QStringLiteral("volumes/precious"));
    QDir().mkpath(folder + QStringLiteral("/data"));
    const Outcome outcome = hdiutil({ QStringLiteral("detach"), folder, QStringLiteral("-quiet") });
    EXPECT_NE(outcome.status, 0);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/data")));

    // An existing mount point is never attached over.
    const Outcome over = hdiutil(
        { QStringLiteral("attach"), QStringLiteral("-mountpoint"), folder, QStringLiteral("-plist"), makeImage() });
    EXPECT_NE(over.status, 0);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/data")));
}

TEST_F(DiskImageCommandTest, AFifoNamedAsTheImageIsRefusedAtOnce)
{
    const QString fifo = dir.filePath(QStringLiteral("image.dmg"));
    // Nothing ever opens the other end, so a plain blocking open for reading would hang until the
    // 30 second wait in hdiutil() fails.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const Outcome outcome = hdiutil(attachArguments(fifo), installerInput);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.contains("attach failed - image not recognized")) << outcome.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(mountPoint()));
}

TEST_F(DiskImageCommandTest, TheFileSizeLimitFailsTheAttachAndLeavesNothingBehind)
{
    // The file has 262144 bytes against a limit of 65536, so unpacking it must hit the limit. The
    // image is built before that, by a process without the limit.
    write(QStringLiteral("Foo.app/Contents/Resources/large.bin"), QByteArray(256 * 1024, 'l'));
    const QString image = makeImage();
    const Outcome outcome = hdiutil(attachArguments(image), installerInput, 64 * 1024);
    // A child killed by SIGXFSZ would give -1. Status 1 with a message shows that the write error
    // was handled and reported.
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.startsWith("kl-hdiutil: attach failed - ")) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains("File too large")) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(mountPoint()));

    // Nothing is left in the way of the next attach.
    const Outcome again = hdiutil(attachArguments(image), installerInput);
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    const Outcome detached = hdiutil({ QStringLiteral("detach"), mountPoint(), QStringLiteral("-quiet") });
    EXPECT_EQ(detached.status, 0) << detached.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(mountPoint()));
}

// An attach ended while it unpacks (here killed as soon as the first entry appears)
// leaves a mount point that detach still recognises and removes.
TEST_F(DiskImageCommandTest, AMountPointLeftHalfFilledIsStillRemovedByDetach)
{
    // Thousands of entries stretch the unpacking, which leaves time to stop it between the first
    // and the last.
    for (int i = 0; i < 4000; ++i)
        write(QStringLiteral("Foo.app/Contents/Resources/r%1.txt").arg(i), "x");
    const QString image = makeImage();

    // Started directly, since hdiutil() returns only when the child has ended.
    QProcess attach;
    attach.start(QStringLiteral(KL_HDIUTIL_PATH), attachArguments(image));
    ASSERT_TRUE(attach.waitForStarted());
    attach.write(installerInput);
    ASSERT_TRUE(attach.waitForBytesWritten(5000));
    attach.closeWriteChannel();
    // The poll below gives up after 50000 turns of at least 200 microseconds, about 10 seconds or
    // more.
    const QString firstEntry = mountPoint() + QStringLiteral("/Foo.app");
    // A tight poll, not waitUntil: the child must be stopped within a fraction of a
    // millisecond of its first entry, finer than an event-loop wait's turn.
    for (int wait = 0; wait < 50000 && attach.state() == QProcess::Running && !QFileInfo::exists(firstEntry); ++wait)
        ::usleep(200);
    ::kill(pid_t(attach.processId()), SIGKILL);
    attach.waitForFinished(10000);
    // A normal exit means the kill came too late. That depends on the machine's speed, so the test
    // is skipped and not failed.
    if (attach.exitStatus() == QProcess::NormalExit)
        GTEST_SKIP() << "the attach finished before it could be stopped";
    ASSERT_TRUE(QFileInfo::exists(firstEntry));
    // The absence of this entry proves that the unpacking was cut short.
    EXPECT_FALSE(QFileInfo::exists(mountPoint() + QStringLiteral("/Foo.app/Contents/Resources/r3999.txt")));

    const Outcome detached = hdiutil({ QStringLiteral("detach"), mountPoint(), QStringLiteral("-quiet") });
    EXPECT_EQ(detached.status, 0) << detached.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(mountPoint()));
}

TEST_F(DiskImageCommandTest, BadCommandLinesPrintUsage)
{
    // In turn: no command, an unknown command, an attach without a mount point, and a detach
    // without a folder.
    for (const QStringList &arguments : { QStringList {}, QStringList { QStringLiteral("eject") },
             QStringList { QStringLiteral("attach"), QStringLiteral("image.dmg") },
             QStringList { QStringLiteral("detach") } }) {
        const Outcome outcome = hdiutil(arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.err.startsWith("Usage: kl-hdiutil attach")) << outcome.err.toStdString();
    }
}

} // namespace
