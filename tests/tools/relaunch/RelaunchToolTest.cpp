/*
 * Runs the relaunch tool as a separate process against throwaway app bundles and checks its exit
 * code, its stderr lines and what is left on disk. Bundles carry a version text, so reading that
 * file after a run tells which tree now sits at a path. Each bundle's program is a shell script
 * that copies its version into a marker file, which shows whether an app was started and which
 * one. The tests cover exit codes 0 to 4: success, wrong usage, an unusable parent pid, a failed
 * or refused replacement, and a failed relaunch.
 */
#include "platform/plist/PropertyList.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
// The macro has to expand to a string literal, because QStringLiteral builds its data at compile
// time.
const QString Tool = QStringLiteral(KL_RELAUNCH_TOOL_PATH);

// What one finished run leaves to check. Only stderr is kept, split into lines without their line
// ends.
struct ToolRun
{
    int exitCode = -1;
    QStringList lines;
};

ToolRun runTool(const QStringList &arguments, const QString &workingDirectory = {})
{
    // An empty workingDirectory leaves the child in the test's own directory; only relative path
    // arguments depend on this.
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(Tool, arguments);
    // EXPECT rather than ASSERT, since ASSERT macros return without a value and cannot be used in
    // a function that returns a ToolRun.
    EXPECT_TRUE(process.waitForFinished(20000));
    ToolRun run;
    run.exitCode = process.exitCode();
    // Skipping empty parts drops the piece after the final newline, so lines.last() is the last
    // message and the line counts in the tests are exact.
    run.lines = QString::fromUtf8(process.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

// The pid of a process that has already been reaped.
QString deadPid()
{
    QProcess process;
    process.start(QStringLiteral("/bin/true"));
    process.waitForFinished();
    // The fallback keeps the result from being "0", a pid the tool refuses with exit code 2.
    return QString::number(process.processId() ? process.processId() : 999999);
}

// Every test gets its own fixture object and so a fresh m_dir, removed with its contents when the
// fixture is destroyed. Bundles and marker live under it, so no test sees another's leftovers;
// loops inside one test do share it and must rebuild or clean up themselves.
class RelaunchToolTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // A bundle holding a version file; its executable records that it ran.
    QString makeBundle(const QString &root, const QString &name, const QByteArray &version, bool withExecutable = true)
    {
        // Calling this again for the same root and name rewrites the files in place. Loops rely on
        // that to turn an installed "new" back into "old".
        const QString bundle = QDir(root).filePath(name);
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        PropertyList info = PropertyList::dictionary();
        // Without an executable only the plist key is left out; the script below is still written,
        // so the bundle differs from a startable one in its Info.plist alone.
        if (withExecutable)
            info.insert(QStringLiteral("CFBundleExecutable"), PropertyList(QStringLiteral("ToolRun")));
        writeFile(bundle + QStringLiteral("/Contents/Info.plist"), info.serialize(PropertyList::Format::Xml));
        writeFile(bundle + QStringLiteral("/Contents/Resources/version"), version);
        const QString program = bundle + QStringLiteral("/Contents/MacOS/ToolRun");
        // The script finds its version relative to $0, so a bundle that was moved still reports
        // its own version. The marker path is absolute and fixed when the bundle is made.
        writeFile(program,
            "#!/bin/sh\ncat \"$(dirname \"$0\")/../Resources/version\" > '" + QFile::encodeName(markerPath()) + "'\n");
        // QFile creates the script without execute permission, so it could not be started without
        // this.
        chmod(QFile::encodeName(program).constData(), 0755);
        return bundle;
    }
    // Returns void because ASSERT_TRUE needs that. A failed open marks the test as failed but ends
    // only this helper, not its caller.
    static void writeFile(const QString &path, const QByteArray &data)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // WriteOnly truncates, so a shorter text leaves no tail of the longer one it replaces.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        // A missing file reads as empty, which never equals a version text, so comparisons fail
        // cleanly instead of needing an existence check first.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString markerPath() const { return m_dir.filePath(QStringLiteral("relaunched")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Everything in the folder apart from the named entries.
    QStringList strayEntries(const QString &folder, const QStringList &expected) const
    {
        // Hidden entries are included so that a bundle parked under a dot name is found too.
        QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // A name that is not there is simply ignored, so callers may list entries that exist only
        // in some rows.
        for (const QString &name : expected)
            entries.removeAll(name);
        return entries;
    }

    QTemporaryDir m_dir;
};
} // namespace

TEST_F(RelaunchToolTest, WrongArgumentCountWritesOnlyTheUsage)
{
    // Three and five arguments, one on either side of the required four.
    for (const QStringList &arguments : { QStringList { QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("b") },
             QStringList { QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("1"),
                 QStringLiteral("x") } }) {
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.lines,
            QStringList {
                QStringLiteral("Usage: VLRelaunchTool <parent-pid> <old-app-path> <new-app-path> <should-relaunch>") });
    }
}

TEST_F(RelaunchToolTest, ReplacesInOneStepAndOnlyRelaunchesForExactlyOne)
{
    // Near misses of "1", including an empty argument, a leading zero and a trailing space. The
    // start line must report relaunch=0 for all of them.
    for (const QString &flag :
        { QStringLiteral("0"), QStringLiteral("true"), QString(), QStringLiteral("01"), QStringLiteral("1 ") }) {
        const QString oldApp = makeBundle(m_dir.path(), QStringLiteral("Host.app"), "old");
        const QString newApp = makeBundle(path(QStringLiteral("work")), QStringLiteral("Host.app"), "new");
        const QString pid = deadPid();
        const ToolRun run = runTool({ pid, oldApp, newApp, flag });
        EXPECT_EQ(run.exitCode, 0) << flag.toStdString();
        // The whole output is compared, so a fallback message or a relaunch line would fail the
        // test as well.
        EXPECT_EQ(run.lines,
            (QStringList { QStringLiteral("VLRelaunchTool: Starting with PID=%1, old=%2, new=%3, relaunch=0")
                               .arg(pid, oldApp, newApp),
                QStringLiteral("VLRelaunchTool: Parent process terminated, proceeding with replacement"),
                QStringLiteral("VLRelaunchTool: File replacement successful (atomic)"),
                QStringLiteral("VLRelaunchTool: Complete, exiting") }))
            << flag.toStdString();
        EXPECT_EQ(readFile(oldApp + QStringLiteral("/Contents/Resources/version")), "new");
        EXPECT_FALSE(QFileInfo::exists(newApp)) << "the old tree must be gone";
        EXPECT_FALSE(QFile::exists(markerPath()));
        // Clears the emptied source folder so that the next flag starts from the same layout.
        QDir(path(QStringLiteral("work"))).removeRecursively();
    }
}

TEST_F(RelaunchToolTest, WaitsForTheParentToQuit)
{
    const QString oldApp = makeBundle(m_dir.path(), QStringLiteral("Host.app"), "old");
    const QString newApp = makeBundle(path(QStringLiteral("work")), QStringLiteral("Host.app"), "new");
    QProcess parent;
    // With its input held open, cat runs until closeWriteChannel() gives it end of file, so the
    // test decides when the parent quits.
    parent.start(QStringLiteral("/bin/cat"));
    ASSERT_TRUE(parent.waitForStarted());
    QProcess tool;
    tool.setReadChannel(QProcess::StandardError);
    tool.start(Tool, { QString::number(parent.processId()), oldApp, newApp, QStringLiteral("0") });
    ASSERT_TRUE(tool.waitForStarted());
    // Timed from the moment the tool is up and watching, however slowly it started.
    QByteArray output;
    // Each read drains the channel, so the text is gathered in output in case the line arrives in
    // pieces. The second condition stops the wait early if the tool has already exited.
    ASSERT_TRUE(waitUntil([&] {
        output += tool.readAllStandardError();
        return output.contains("VLRelaunchTool: Starting with PID=") || tool.state() == QProcess::NotRunning;
    }));
    EXPECT_FALSE(tool.waitForFinished(300)) << "the tool must wait while its parent runs";
    output += tool.readAllStandardError();
    EXPECT_FALSE(output.contains("Parent process terminated")) << output.toStdString();
    // The old version still in place shows that the replacement had not begun, not merely that its
    // message was missing.
    EXPECT_EQ(readFile(oldApp + QStringLiteral("/Contents/Resources/version")), "old");
    parent.closeWriteChannel();
    ASSERT_TRUE(parent.waitForFinished(5000));
    ASSERT_TRUE(tool.waitForFinished(5000));
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_EQ(readFile(oldApp + QStringLiteral("/Contents/Resources/version")), "new");
}

TEST_F(RelaunchToolTest, MoveFallbackAcrossFileSystems)
{
    // Renaming between file systems fails, which rules out the one-step path. This needs m_dir to
    // lie on a file system other than /dev/shm.
    QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/kl-relaunch-XXXXXX"));
    if (!otherFileSystem.isValid())
        GTEST_SKIP() << "no /dev/shm";
    const QString oldApp = makeBundle(m_dir.path(), QStringLiteral("Host.app"), "old");
    const QString newApp = makeBundle(otherFileSystem.path(), QStringLiteral("Host.app"), "new");
    const ToolRun run = runTool({ deadPid(), oldApp, newApp, QStringLiteral("0") });
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 5) << run.lines.join(QLatin1Char('\n')).toStdString();
    // Only the text around the parentheses is checked; the reason between them is left open.
    EXPECT_TRUE(run.lines[2].startsWith(QStringLiteral("VLRelaunchTool: Atomic replacement failed (")));
    EXPECT_TRUE(run.lines[2].endsWith(QStringLiteral("), using move fallback")));
    EXPECT_EQ(run.lines[3], QStringLiteral("VLRelaunchTool: File replacement successful (move)"));
    EXPECT_EQ(readFile(oldApp + QStringLiteral("/Contents/Resources/version")), "new");
    EXPECT_FALSE(QFileInfo::exists(newApp));
    EXPECT_EQ(strayEntries(m_dir.path(), { QStringLiteral("Host.app") }), QStringList()) << "no parked bundle left";
}

TEST_F(RelaunchToolTest, FailedReplacementLeavesTheOldBundleInPlace)
{
    // A missing old bundle: nothing can be moved aside.
    const QString newApp = makeBundle(path(QStringLiteral("work")), QStringLiteral("Host.app"), "new");
    // Relaunch is requested in both halves, so an app started after a failed replacement would
    // leave the marker checked at the end.
    ToolRun run = runTool({ deadPid(), path(QStringLiteral("Missing.app")), newApp, QStringLiteral("1") });
    EXPECT_EQ(run.exitCode, 3);
    ASSERT_FALSE(run.lines.isEmpty());
    EXPECT_TRUE(run.lines.last().startsWith(QStringLiteral("VLRelaunchTool: FATAL - Failed to move old app: ")));
    EXPECT_EQ(readFile(newApp + QStringLiteral("/Contents/Resources/version")), "new");

    // A missing new bundle: the old one is put aside, then back.
    const QString oldApp = makeBundle(m_dir.path(), QStringLiteral("Host.app"), "old");
    run = runTool({ deadPid(), oldApp, path(QStringLiteral("Gone.app")), QStringLiteral("1") });
    EXPECT_EQ(run.exitCode, 3);
    ASSERT_FALSE(run.lines.isEmpty());
    EXPECT_TRUE(run.lines.last().startsWith(QStringLiteral("VLRelaunchTool: FATAL - Failed to move new app: ")));
    EXPECT_EQ(readFile(oldApp + QStringLiteral("/Contents/Resources/version")), "old");
    // "work" is still there from the first half. Any other entry would be an old bundle put aside
    // and not brought back.
    EXPECT_EQ(strayEntries(m_dir.path(), { QStringLiteral("Host.app"), QStringLiteral("work") }), QStringList());
    EXPECT_FALSE(QFile::exists(markerPath()));
}

// Exchanging an item with itself succeeds, and removing the "replaced" tree afterwards
// would remove the installed bundle: paths that overlap are refused before anything moves.
TEST_F(RelaunchToolTest, RefusesOldAndNewPathsThatNameTheSameItemOrOneInsideTheOther)
{
    const QString oldApp = makeBundle(m_dir.path(), QStringLiteral("Host.app"), "old");
    const QString nested = makeBundle(oldApp + QStringLiteral("/Contents"), QStringLiteral("Nested.app"), "nested");
    // The ".." row needs this folder to exist, since the system looks up "work" before stepping
    // back out of it.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("work"))));
    ASSERT_TRUE(QFile::link(oldApp, path(QStringLiteral("Link.app"))));
    // The shown paths pin how far the tool tidies them: "work/../Host.app" and a trailing slash
    // both come out as plain Host.app, while a link keeps its own name although it leads to the
    // same bundle.
    const struct
    {
        const char *name;
        QString oldPath;
        QString newPath;
        QString shownOld; // the paths as the refusal names them
        QString shownNew;
    } rows[] = {
        { "the same path", oldApp, oldApp, oldApp, oldApp },
        { "through a sibling and ..", oldApp, path(QStringLiteral("work/../Host.app")), oldApp, oldApp },
        { "with a trailing slash", oldApp, oldApp + QLatin1Char('/'), oldApp, oldApp },
        { "a link to it", oldApp, path(QStringLiteral("Link.app")), oldApp, path(QStringLiteral("Link.app")) },
        { "new inside old", oldApp, nested, oldApp, nested },
        { "old inside new", nested, oldApp, nested, oldApp },
    };
    // One set of bundles serves all rows, because a refusal must change nothing; the checks after
    // each run confirm that for the next row.
    for (const auto &row : rows) {
        const ToolRun run = runTool({ deadPid(), row.oldPath, row.newPath, QStringLiteral("1") });
        EXPECT_EQ(run.exitCode, 3) << row.name;
        ASSERT_EQ(run.lines.size(), 3) << row.name << ": " << run.lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(run.lines.last(),
            QStringLiteral("VLRelaunchTool: FATAL - Old and new app are the same item, or one lies inside the other "
                           "(old=%1, new=%2); nothing was replaced")
                .arg(row.shownOld, row.shownNew))
            << row.name;
        EXPECT_EQ(readFile(oldApp + QStringLiteral("/Contents/Resources/version")), "old") << row.name;
        EXPECT_EQ(readFile(nested + QStringLiteral("/Contents/Resources/version")), "nested") << row.name;
        EXPECT_EQ(strayEntries(
                      m_dir.path(), { QStringLiteral("Host.app"), QStringLiteral("work"), QStringLiteral("Link.app") }),
            QStringList())
            << row.name;
        // The link must still be a link, not a real folder that was moved into its place.
        EXPECT_TRUE(QFileInfo(path(QStringLiteral("Link.app"))).isSymLink()) << row.name;
        EXPECT_FALSE(QFile::exists(markerPath())) << row.name;
    }
}

// The folder holding the bundle is the one its last component names, however the path
// was written: the bundle is put aside beside itself, never inside itself.
TEST_F(RelaunchToolTest, OldPathWithATrailingSlashOrRelativeIsReplacedInPlace)
{
    QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/kl-relaunch-XXXXXX"));
    // Each row spells the same installed bundle differently. The first uses the one-step
    // replacement and the others the move fallback, where a parking place must be derived from the
    // old path.
    const struct
    {
        const char *name;
        QString oldPath;
        bool acrossFileSystems;
        QString workingDirectory;
    } rows[] = {
        { "trailing slash", path(QStringLiteral("Host.app/")), false, {} },
        { "trailing slash, by moves", path(QStringLiteral("Host.app//")), true, {} },
        { "relative, by moves", QStringLiteral("./Host.app/"), true, m_dir.path() },
    };
    for (const auto &row : rows) {
        // Skips only the rows that need a second file system, so the first row still runs without
        // one.
        if (row.acrossFileSystems && !otherFileSystem.isValid())
            continue;
        const QString oldApp = makeBundle(m_dir.path(), QStringLiteral("Host.app"), "old");
        const QString newApp = makeBundle(row.acrossFileSystems ? otherFileSystem.path() : path(QStringLiteral("work")),
            QStringLiteral("Host.app"), "new");
        const ToolRun run = runTool({ deadPid(), row.oldPath, newApp, QStringLiteral("0") }, row.workingDirectory);
        EXPECT_EQ(run.exitCode, 0) << row.name << ": " << run.lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(readFile(oldApp + QStringLiteral("/Contents/Resources/version")), "new") << row.name;
        // Looks inside the bundle: taking "Host.app/" as the containing folder would leave
        // something next to Contents.
        EXPECT_EQ(strayEntries(oldApp, { QStringLiteral("Contents") }), QStringList()) << row.name;
        EXPECT_EQ(strayEntries(m_dir.path(), { QStringLiteral("Host.app"), QStringLiteral("work") }), QStringList())
            << row.name;
        EXPECT_FALSE(QFileInfo::exists(newApp)) << row.name;
        QDir(path(QStringLiteral("work"))).removeRecursively();
    }
}

TEST_F(RelaunchToolTest, RefusesAParentPidThatNamesNoSingleProcess)
{
    const QString oldApp = makeBundle(m_dir.path(), QStringLiteral("Host.app"), "old");
    const QString newApp = makeBundle(path(QStringLiteral("work")), QStringLiteral("Host.app"), "new");
    // To kill(), 0 means the caller's process group and -1 every process it may signal, so neither
    // identifies one parent; "abc" is no number at all.
    for (const QString &pid : { QStringLiteral("0"), QStringLiteral("abc"), QStringLiteral("-1") }) {
        const ToolRun run = runTool({ pid, oldApp, newApp, QStringLiteral("0") });
        EXPECT_EQ(run.exitCode, 2) << pid.toStdString();
        EXPECT_TRUE(run.lines.contains(
            QStringLiteral("VLRelaunchTool: ERROR - Failed to wait for parent process termination")));
        // The bundles are built once before the loop, so this also confirms that the next pid
        // starts with the old version.
        EXPECT_EQ(readFile(oldApp + QStringLiteral("/Contents/Resources/version")), "old");
    }
}

TEST_F(RelaunchToolTest, RelaunchOpensTheNewVersionAtTheOldPath)
{
    const QString oldApp = makeBundle(m_dir.path(), QStringLiteral("Host.app"), "old");
    const QString newApp = makeBundle(path(QStringLiteral("work")), QStringLiteral("Host.app"), "new");
    const ToolRun run = runTool({ deadPid(), oldApp, newApp, QStringLiteral("1") });
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_GE(run.lines.size(), 2);
    // The path reported is the old one, where the new version now sits. The size check above keeps
    // this index from going negative.
    EXPECT_EQ(run.lines[run.lines.size() - 2], QStringLiteral("VLRelaunchTool: Relaunching app at %1").arg(oldApp));
    EXPECT_EQ(run.lines.last(), QStringLiteral("VLRelaunchTool: Relaunch successful, exiting"));
    // The marker is polled because the app may still be running when the tool exits. Its content
    // is compared, not its existence, since the shell creates the file before cat fills it.
    ASSERT_TRUE(waitUntil([&] { return readFile(markerPath()) == "new"; }, std::chrono::milliseconds(5000)));

    // A new version that cannot be started: exit 4, and it stays installed.
    const QString broken = makeBundle(path(QStringLiteral("work2")), QStringLiteral("Host.app"), "broken", false);
    const ToolRun failed = runTool({ deadPid(), oldApp, broken, QStringLiteral("1") });
    EXPECT_EQ(failed.exitCode, 4);
    ASSERT_FALSE(failed.lines.isEmpty());
    EXPECT_TRUE(failed.lines.last().startsWith(QStringLiteral("VLRelaunchTool: Relaunch failed: ")));
    EXPECT_EQ(readFile(oldApp + QStringLiteral("/Contents/Resources/version")), "broken");
}
