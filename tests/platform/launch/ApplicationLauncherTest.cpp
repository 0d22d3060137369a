/*
 * Launches small application bundles built in a temporary folder and checks what process results,
 * or which error is reported. The bundle's program is a shell script that writes facts about its
 * own process to a marker file, which the test waits for and compares line by line with what the
 * launcher returned. Some tests depend on the user running them: one is skipped for root, another
 * for everyone else. The last test reads seat files written for each row and checks which user id
 * comes out.
 */
#include "platform/launch/ApplicationLauncher.h"
#include "platform/launch/ConsoleUser.h"
#include "platform/plist/PropertyList.h"
#include "platform/runtime/ProcessSignals.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Each test gets a folder of its own, so a marker found there was written by a program that this
// test started.
class ApplicationLauncherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // Readable by the user a launch may switch to.
        chmod(QFile::encodeName(m_root.path()).constData(), 0777);
    }

    // A bundle whose executable is a script that records who it runs as, then renames
    // the record into place so a reader never sees half of it.
    QString makeBundle(const QString &name, const QString &executable = QStringLiteral("Probe"),
        const QByteArray &script = {}, bool withInfo = true)
    {
        const QString bundle = m_root.filePath(name);
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        if (withInfo) {
            PropertyList info = PropertyList::dictionary();
            // Null and empty differ here: QString() leaves the key out of Info.plist, while an
            // empty literal writes the key with an empty value. The table of failures below uses
            // both.
            if (!executable.isNull())
                info.insert(QStringLiteral("CFBundleExecutable"), PropertyList(executable));
            QFile plist(bundle + QStringLiteral("/Contents/Info.plist"));
            EXPECT_TRUE(plist.open(QIODevice::WriteOnly));
            plist.write(info.serialize(PropertyList::Format::Xml));
        }
        // Names that are empty, hold a slash or are ".." cannot name a file inside the MacOS
        // folder, so they appear in Info.plist alone and no program is written.
        if (!executable.isEmpty() && !executable.contains(QLatin1Char('/')) && executable != QLatin1String("..")) {
            const QString program = bundle + QStringLiteral("/Contents/MacOS/") + executable;
            QFile file(program);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            // A null script, the default, means the probe; a row that needs another program passes
            // its text.
            file.write(script.isNull() ? probeScript() : script);
            file.close();
            chmod(QFile::encodeName(program).constData(), 0755);
        }
        return bundle;
    }

    // The marker's lines, by index: 0 user id, 1 group id, 2 all groups, 3 HOME, 4 parent process
    // id, 5 working directory, 6 own process id, 7 and 8 the targets of standard input and
    // standard error, 9 the mask of ignored signals in hexadecimal. The tests read them by these
    // numbers, so a new line belongs at the end.
    QByteArray probeScript() const
    {
        const QByteArray marker = QFile::encodeName(markerPath());
        return "#!/bin/sh\n{ id -u; id -g; id -G; echo \"$HOME\"; cat /proc/$$/stat | cut -d' ' -f4; pwd; echo $$; "
               "readlink /proc/$$/fd/0; readlink /proc/$$/fd/2; sed -n 's/^SigIgn:\\s*//p' /proc/$$/status; } > '"
            + marker + ".tmp'\nmv '" + marker + ".tmp' '" + marker + "'\n";
    }
    QString markerPath() const { return m_root.filePath(QStringLiteral("marker")); }

    // Returns an empty list if no marker appears within five seconds, so callers must assert the
    // size before indexing. The final newline adds an empty last element: ten lines split into
    // eleven.
    QStringList waitForMarker()
    {
        if (!waitUntil([&] { return QFile::exists(markerPath()); }, std::chrono::milliseconds(5000)))
            return {};
        QFile file(markerPath());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    }

    QTemporaryDir m_root;
};
} // namespace

TEST_F(ApplicationLauncherTest, StartsTheDeclaredExecutableDetached)
{
    // Our programs ignore SIGXFSZ; the application gets it at its default.
    ignoreFileSizeLimitSignal();
    const auto result = ApplicationLauncher::openApplication(makeBundle(QStringLiteral("Host.app")));
    // Puts back this process's own signal handling before any assertion can leave the test early.
    restoreFileSizeLimitSignal();
    ASSERT_TRUE(result.launched()) << result.error.description.toStdString();
    const QStringList marker = waitForMarker();
    ASSERT_GE(marker.size(), 10);
    EXPECT_EQ(marker[0].toUInt(), geteuid());
    EXPECT_NE(marker[4].toInt(), getpid()) << "the application must not be our child";
    EXPECT_EQ(marker[5], QStringLiteral("/"));
    // The result names the application's own process, which holds none of our streams.
    EXPECT_EQ(marker[6].toLongLong(), result.processIdentifier);
    EXPECT_EQ(marker[7], QStringLiteral("/dev/null"));
    EXPECT_EQ(marker[8], QStringLiteral("/dev/null"));
    // Signal n is bit n - 1 of the mask. Where SIGXFSZ is 25, bit 24 is tested, and a mask of
    // 0000000001000000 would mean it was still ignored.
    EXPECT_EQ((marker[9].toULongLong(nullptr, 16) >> (SIGXFSZ - 1)) & 1, 0u) << marker[9].toStdString();
}

TEST_F(ApplicationLauncherTest, ReportsWhatKeptTheApplicationFromStarting)
{
    const struct
    {
        const char *name;
        QString executable;
        bool withInfo;
        ApplicationLauncher::Outcome outcome;
        // With CouldNotSpawn this is 1; with Failed it is the errno value of the start that was
        // tried.
        int status;
    } rows[] = {
        { "no Info.plist", QStringLiteral("Probe"), false, ApplicationLauncher::Outcome::CouldNotSpawn, 1 },
        { "no CFBundleExecutable", QString(), true, ApplicationLauncher::Outcome::CouldNotSpawn, 1 },
        { "executable name with a slash", QStringLiteral("../../../bin/sh"), true,
            ApplicationLauncher::Outcome::CouldNotSpawn, 1 },
        { "executable name ..", QStringLiteral(".."), true, ApplicationLauncher::Outcome::CouldNotSpawn, 1 },
        { "empty executable name", QStringLiteral(""), true, ApplicationLauncher::Outcome::CouldNotSpawn, 1 },
        { "interpreter missing", QStringLiteral("Broken"), true, ApplicationLauncher::Outcome::Failed, ENOENT },
    };
    int index = 0;
    for (const auto &row : rows) {
        const QByteArray script
            = row.executable == QLatin1String("Broken") ? QByteArray("#!/nonexistent/interpreter\n") : QByteArray();
        // The running number gives each row a new bundle, Case0.app, Case1.app and so on, so no
        // file from an earlier row can satisfy a later one.
        const QString bundle
            = makeBundle(QStringLiteral("Case%1.app").arg(index++), row.executable, script, row.withInfo);
        const auto result = ApplicationLauncher::openApplication(bundle);
        EXPECT_EQ(result.outcome, row.outcome) << row.name;
        EXPECT_EQ(result.status, row.status) << row.name;
        EXPECT_FALSE(result.error.description.isEmpty()) << row.name;
    }

    // An executable that is a folder.
    const QString folder = makeBundle(QStringLiteral("Folder.app"), QStringLiteral("Dir"), QByteArray());
    // makeBundle wrote the probe under this name, and mkdir fails while a file holds it.
    QFile::remove(folder + QStringLiteral("/Contents/MacOS/Dir"));
    QDir().mkdir(folder + QStringLiteral("/Contents/MacOS/Dir"));
    EXPECT_EQ(ApplicationLauncher::openApplication(folder).outcome, ApplicationLauncher::Outcome::CouldNotSpawn);
}

TEST_F(ApplicationLauncherTest, AnExecutableWithoutItsExecuteBitFailsToStart)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the superuser may run a file without its execute bit";
    const QString plain = makeBundle(QStringLiteral("Plain.app"));
    // The bundle itself is complete, so the refusal comes from the system when the program is
    // started: the outcome is Failed with its errno, not CouldNotSpawn.
    chmod(QFile::encodeName(plain + QStringLiteral("/Contents/MacOS/Probe")).constData(), 0644);
    const auto result = ApplicationLauncher::openApplication(plain);
    EXPECT_EQ(result.outcome, ApplicationLauncher::Outcome::Failed);
    EXPECT_EQ(result.status, EACCES);
}

TEST_F(ApplicationLauncherTest, RootStartsTheApplicationAsTheGivenUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    // The script runs as user 65534 and creates its marker in the test folder, which is why SetUp
    // opens that folder for writing by everyone.
    const auto result = ApplicationLauncher::openApplication(makeBundle(QStringLiteral("Host.app")), uid_t(65534));
    ASSERT_TRUE(result.launched()) << result.error.description.toStdString();
    const QStringList marker = waitForMarker();
    ASSERT_GE(marker.size(), 4);
    EXPECT_EQ(marker[0], QStringLiteral("65534"));
    EXPECT_EQ(marker[1], QStringLiteral("65534"));
    // The groups are split at spaces and compared whole, so a group such as 10 is not mistaken for
    // 0.
    EXPECT_FALSE(marker[2].split(QLatin1Char(' ')).contains(QStringLiteral("0"))) << "root's groups must be dropped";
    EXPECT_NE(marker[3], qEnvironmentVariable("HOME"));

    EXPECT_EQ(ApplicationLauncher::openApplication(makeBundle(QStringLiteral("Other.app")), uid_t(4000000000u)).outcome,
        ApplicationLauncher::Outcome::CouldNotSpawn);
}

TEST(ConsoleUser, ActiveUserOfSeatZeroOrRoot)
{
    const struct
    {
        const char *name;
        QByteArray seat0; // null: no file
        uid_t expected;
    } rows[] = {
        { "active user", "# This is private data.\nIS_SEAT0=1\nACTIVE=c2\nACTIVE_UID=1000\nSESSIONS=c2\n", 1000 },
        { "no active session", "IS_SEAT0=1\nCAN_MULTI_SESSION=1\n", 0 },
        { "no seat file", QByteArray(), 0 },
        { "not a number", "ACTIVE_UID=abc\n", 0 },
        { "negative", "ACTIVE_UID=-1\n", 0 },
        { "out of range", "ACTIVE_UID=4294967295\n", 0 },
    };
    for (const auto &row : rows) {
        // A new folder for each row; otherwise the row without a seat file would find the one
        // written before it.
        QTemporaryDir seats;
        if (!row.seat0.isNull()) {
            // The file object ends with this block, which flushes the text to disk before
            // ConsoleUser reads it.
            QFile file(seats.filePath(QStringLiteral("seat0")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.seat0);
        }
        EXPECT_EQ(ConsoleUser(seats.path()).userId(), row.expected) << row.name;
    }
}
