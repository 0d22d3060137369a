// The real VLInstaller (a test build that trusts the test anchor and waits 2 s for its
// host) serving a real host program, both in signed bundles, against a temporary account.
// Run by root, both run as "nobody", so that the relaunch is not refused as a root launch.

#include "EndToEndAccount.h"
#include "support/codesign/TestCodeSigning.h"
#include "support/crypto/TestKeys.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <grp.h>
#include <iostream>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString Installer = QStringLiteral(KL_E2E_INSTALLER_PATH);
const QString HostProgram = QStringLiteral(KL_E2E_HOST_PATH);
const QString ExecRacePeer = QStringLiteral(KL_E2E_EXEC_RACE_PEER_PATH);
const QString HostBundleId = QStringLiteral("com.example.Host");

bool copyExecutable(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to)
        && QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

class InstallerEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        for (const char *folder : { "home", "run", "tmp", "Applications", "downloads", "build" })
            QDir(m_root.path()).mkpath(QString::fromLatin1(folder));
        chmod(QFile::encodeName(m_root.path()).constData(), 0755);
        chmod(QFile::encodeName(path(QStringLiteral("run"))).constData(), 0700);
        chmod(QFile::encodeName(path(QStringLiteral("tmp"))).constData(), 0700);

        // The installer itself, signed by team A: callers are pinned to its team.
        const QString installerBundle = path(QStringLiteral("build/Installer.app"));
        ASSERT_TRUE(TestCodeSigning::makeBundle(
            installerBundle, QStringLiteral("com.example.Installer"), QStringLiteral("VLInstaller")));
        ASSERT_TRUE(copyExecutable(Installer, installerBundle + QStringLiteral("/Contents/MacOS/VLInstaller")));
        ASSERT_TRUE(TestCodeSigning::signBundle(installerBundle, TestCodeSigning::identity(TestCodeSigning::TeamA)));
        m_installer = installerBundle + QStringLiteral("/Contents/MacOS/VLInstaller");

        // The new version: a script that says it ran, signed by team A, zipped and signed.
        const QString staging = path(QStringLiteral("build/new"));
        const QString newBundle = staging + QStringLiteral("/Host.app");
        ASSERT_TRUE(TestCodeSigning::makeBundle(newBundle, HostBundleId, QStringLiteral("Host")));
        writeFile(newBundle + QStringLiteral("/Contents/MacOS/Host"),
            "#!/bin/sh\necho relaunched > '" + QFile::encodeName(markerPath()) + "'\n");
        writeFile(newBundle + QStringLiteral("/Contents/Resources/version"), "new");
        ASSERT_TRUE(TestCodeSigning::signBundle(newBundle, TestCodeSigning::identity(TestCodeSigning::TeamA)));
        ASSERT_TRUE(zipHost(staging, path(QStringLiteral("downloads/Update.zip"))));
        QFile archive(path(QStringLiteral("downloads/Update.zip")));
        ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
        const kltest::TestKeyPair key(7);
        m_publicKey = QString::fromLatin1(key.publicKeyBase64());
        m_signature = QString::fromLatin1(key.signBase64(archive.readAll()));
    }

    // The installed application: the compiled host program in a bundle signed by `team`.
    void installHost(const QString &team)
    {
        const QString bundle = targetPath();
        ASSERT_TRUE(TestCodeSigning::makeBundle(bundle, HostBundleId, QStringLiteral("Host")));
        ASSERT_TRUE(copyExecutable(HostProgram, bundle + QStringLiteral("/Contents/MacOS/Host")));
        writeFile(bundle + QStringLiteral("/Contents/Resources/version"), "old");
        ASSERT_TRUE(TestCodeSigning::signBundle(bundle, TestCodeSigning::identity(team)));
        handOverToRunUser();
    }

    void handOverToRunUser() { EndToEndAccount::handOverToRunUser(m_root.path()); }

    using Privileges = EndToEndAccount::Privileges;
    void prepare(QProcess &process, rlim_t fileSizeLimit = RLIM_INFINITY, Privileges privileges = Privileges::Dropped)
    {
        EndToEndAccount::prepare(process, QDir(m_root.path()), fileSizeLimit, privileges);
    }

    // Privileges kept: run by root, the service stays root, as a privileged installer.
    void startInstaller(QProcess &installer, Privileges privileges = Privileges::Dropped)
    {
        const QString socket = (privileges == Privileges::Dropped || geteuid() != 0 ? path(QStringLiteral("run/"))
                                                                                    : QStringLiteral("/run/"))
            + serviceName();
        // A service that was killed leaves its socket behind; the host must not find that one.
        QFile::remove(socket);
        prepare(installer, RLIM_INFINITY, privileges);
        installer.start(m_installer,
            { QStringLiteral("xpc"), m_serviceBundleId, path(QStringLiteral("downloads/Update.zip")), targetPath(),
                m_publicKey, m_signature });
        ASSERT_TRUE(installer.waitForStarted());
        ASSERT_TRUE(
            waitUntil([&] { return QFile::exists(socket) || installer.state() == QProcess::NotRunning; }, std::chrono::milliseconds(10000)));
        ASSERT_TRUE(QFile::exists(socket)) << installer.readAll().toStdString();
    }

    QStringList runHost(const QString &mode, const QStringList &more = {})
    {
        QProcess host;
        prepare(host);
        host.start(targetPath() + QStringLiteral("/Contents/MacOS/Host"),
            QStringList { serviceName(), eventsPath(), mode } + more);
        EXPECT_TRUE(host.waitForFinished(20000));
        QFile events(eventsPath());
        events.open(QIODevice::ReadOnly);
        return QString::fromUtf8(events.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static void stop(QProcess &installer)
    {
        if (installer.state() != QProcess::NotRunning) {
            installer.kill();
            installer.waitForFinished(5000);
        }
    }

    // Zips staging/Host.app into archive, as a download holds it.
    static bool zipHost(const QString &staging, const QString &archive)
    {
        QProcess zip;
        zip.setWorkingDirectory(staging);
        zip.start(QStringLiteral("zip"), { QStringLiteral("-qry"), archive, QStringLiteral("Host.app") });
        return zip.waitForFinished(20000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
    }
    static void writeFile(const QString &file, const QByteArray &data)
    {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(data);
    }
    static QByteArray readFile(const QString &file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    QString path(const QString &relative) const { return m_root.filePath(relative); }
    QString serviceName() const { return m_serviceBundleId + QStringLiteral(".velmira-installer"); }
    QString targetPath() const { return path(QStringLiteral("Applications/Host.app")); }
    QString markerPath() const { return path(QStringLiteral("home/relaunched")); }
    QString eventsPath() const { return path(QStringLiteral("home/events")); }
    QString installedVersion() const
    {
        return QString::fromUtf8(readFile(targetPath() + QStringLiteral("/Contents/Resources/version")));
    }
    QStringList workingDirectories() const
    {
        return QDir(path(QStringLiteral("tmp"))).entryList({ QStringLiteral("Velmira_*") }, QDir::Dirs | QDir::Hidden);
    }
    // A service run as root works in /tmp; a failed swap leaves its prepared bundle there.
    // Only folders holding this test's new version (its script names this test's marker)
    // are removed.
    void removeRootWorkingDirectories() const
    {
        const QDir tmp(QStringLiteral("/tmp"));
        for (const QString &name : tmp.entryList({ QStringLiteral("Velmira_*") }, QDir::Dirs | QDir::Hidden)) {
            const QString folder = tmp.filePath(name);
            if (readFile(folder + QStringLiteral("/Host.app/Contents/MacOS/Host"))
                    .contains(QFile::encodeName(markerPath())))
                QDir(folder).removeRecursively();
        }
    }
    static QStringList entries(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    QTemporaryDir m_root { QStringLiteral("/tmp/kl-e2e-XXXXXX") };
    QString m_installer;
    // The host's identifier as the service is named after it; a service run as root listens
    // in the shared /run and takes a name of its own there.
    QString m_serviceBundleId = HostBundleId;
    QString m_publicKey;
    QString m_signature;
};
} // namespace

TEST_F(InstallerEndToEndTest, HostOfTheSameTeamIsUpdatedAndRelaunched)
{
    installHost(TestCodeSigning::TeamA);
    QProcess installer;
    startInstaller(installer);
    const QStringList events = runHost(QStringLiteral("quit"));

    ASSERT_TRUE(installer.waitForFinished(15000)) << installer.readAll().toStdString();
    const QString log = QString::fromUtf8(installer.readAll());
    EXPECT_EQ(installer.exitCode(), 0) << log.toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("progress 0.00"))) << events.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("extract")));
    // Late progress reports may still arrive after the prepare notice; the final word
    // comes only after the host has quit.
    EXPECT_TRUE(events.contains(QStringLiteral("prepare")));
    EXPECT_TRUE(events.filter(QStringLiteral("finish")).isEmpty());
    EXPECT_EQ(installedVersion(), QStringLiteral("new"));
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(markerPath()); }, std::chrono::milliseconds(5000))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("VLInstaller: Relaunched Host.app"))) << log.toStdString();
    EXPECT_EQ(workingDirectories(), QStringList());
}

TEST_F(InstallerEndToEndTest, HostOfAnotherTeamIsRefused)
{
    installHost(TestCodeSigning::TeamB);
    QProcess installer;
    startInstaller(installer);
    const QStringList events = runHost(QStringLiteral("quit"));
    EXPECT_EQ(events, QStringList { QStringLiteral("invalidated") });
    EXPECT_EQ(installer.state(), QProcess::Running) << "a refused caller does not end the service";
    stop(installer);
    EXPECT_TRUE(QString::fromUtf8(installer.readAll())
                    .contains(QStringLiteral("VLInstaller: Peer failed Team ID requirement: -67050")));
    EXPECT_EQ(installedVersion(), QStringLiteral("old"));
    EXPECT_EQ(workingDirectories(), QStringList());
}

TEST_F(InstallerEndToEndTest, HostThatDoesNotQuitGetsError601)
{
    installHost(TestCodeSigning::TeamA);
    QProcess installer;
    startInstaller(installer);
    const QStringList events = runHost(QStringLiteral("stay"));
    ASSERT_FALSE(events.isEmpty());
    EXPECT_TRUE(events.contains(QStringLiteral("prepare")));
    EXPECT_TRUE(events.last().startsWith(
        QStringLiteral("finish no 601 The application did not quit; the update was not applied.")))
        << events.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(installer.state(), QProcess::Running);
    stop(installer);
    EXPECT_EQ(installedVersion(), QStringLiteral("old"));
    EXPECT_FALSE(QFile::exists(markerPath()));
}

TEST_F(InstallerEndToEndTest, InstallModeCommandLine)
{
    const QString usage
        = QStringLiteral("Usage:\n"
                         "  VLInstaller install <archive> <target-bundle> [publicKey] [signature]\n"
                         "  VLInstaller xpc <hostBundleId> <archive> <target> <publicKey> <signature>\n");
    const QList<QStringList> incomplete {
        {},
        { QStringLiteral("install"), QStringLiteral("a") },
        { QStringLiteral("xpc"), QStringLiteral("a"), QStringLiteral("b") },
        { QStringLiteral("Install"), QStringLiteral("a"), QStringLiteral("b") },
    };
    for (const QStringList &arguments : incomplete) {
        QProcess process;
        process.start(m_installer, arguments);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 1) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()), usage);
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }

    installHost(TestCodeSigning::TeamA);
    QProcess install;
    prepare(install);
    install.setProcessChannelMode(QProcess::SeparateChannels);
    install.start(m_installer,
        { QStringLiteral("install"), path(QStringLiteral("downloads/Update.zip")), targetPath(), m_publicKey,
            m_signature });
    ASSERT_TRUE(install.waitForFinished(20000));
    const QStringList lines
        = QString::fromUtf8(install.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(install.exitCode(), 0) << lines.join(QLatin1Char('\n')).toStdString();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("VLInstaller: running as uid=")));
    const QString prefix = QStringLiteral("VLInstaller: SUCCESS - prepared bundle staged at ");
    ASSERT_TRUE(lines.last().startsWith(prefix)) << lines.last().toStdString();
    const QString prepared = lines.last().mid(prefix.size());
    EXPECT_EQ(readFile(prepared + QStringLiteral("/Contents/Resources/version")), "new");
    EXPECT_EQ(installedVersion(), QStringLiteral("old")) << "install mode swaps nothing";
    EXPECT_EQ(workingDirectories().size(), 1) << "only the folder holding the prepared bundle stays";
}

// Run by root the archive signature must hold before anything is unpacked.
TEST_F(InstallerEndToEndTest, InstallModeAsRootChecksTheArchiveSignatureFirst)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the signature is checked first only when the installer runs as root";
    installHost(TestCodeSigning::TeamA);
    QProcess privileged;
    privileged.start(m_installer,
        { QStringLiteral("install"), path(QStringLiteral("downloads/Update.zip")), targetPath(), m_publicKey,
            QString::fromLatin1(kltest::TestKeyPair(8).signBase64("something else")) });
    ASSERT_TRUE(privileged.waitForFinished(20000));
    EXPECT_EQ(privileged.exitCode(), 2);
    const QStringList failed
        = QString::fromUtf8(privileged.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(failed.isEmpty());
    EXPECT_EQ(failed.last(),
        QStringLiteral("VLInstaller: FAILED - Update verification failed: the download\u2019s signature could not "
                       "be verified, so it "
                       "was not installed."));
    EXPECT_EQ(installedVersion(), QStringLiteral("old"));
}

// Past the file-size limit the writes fail instead of ending the installer: it says why,
// exits as for any failed installation and removes its working folders.
TEST_F(InstallerEndToEndTest, InstallModeAtTheFileSizeLimitFailsAndCleansUp)
{
    constexpr rlim_t limit = 128 * 1024;
    installHost(TestCodeSigning::TeamA);
    QByteArray noise(3 * limit, '\0');
    std::uint32_t seed = 1;
    for (char &byte : noise) {
        seed = seed * 1664525u + 1013904223u;
        byte = char(seed >> 24);
    }
    struct Row
    {
        const char *name;
        QByteArray resource; // added to the new version before it is zipped
        bool archiveOverLimit;
    } rows[] = {
        // Incompressible: the archive's staging copy fails.
        { "archive over the limit", noise, true },
        // Compressible: the archive is staged, its unpacking fails.
        { "contents over the limit", QByteArray(4 * limit, 'z'), false },
    };
    for (const Row &row : rows) {
        const QString staging = path(QStringLiteral("build/new"));
        writeFile(staging + QStringLiteral("/Host.app/Contents/Resources/large.bin"), row.resource);
        ASSERT_TRUE(TestCodeSigning::signBundle(
            staging + QStringLiteral("/Host.app"), TestCodeSigning::identity(TestCodeSigning::TeamA)));
        const QString archivePath = path(QStringLiteral("downloads/Large.zip"));
        QFile::remove(archivePath);
        ASSERT_TRUE(zipHost(staging, archivePath)) << row.name;
        const QByteArray archive = readFile(archivePath);
        ASSERT_EQ(archive.size() > qsizetype(limit), row.archiveOverLimit) << row.name;
        handOverToRunUser();

        QProcess install;
        prepare(install, limit);
        install.setProcessChannelMode(QProcess::SeparateChannels);
        install.start(m_installer,
            { QStringLiteral("install"), archivePath, targetPath(), m_publicKey,
                QString::fromLatin1(kltest::TestKeyPair(7).signBase64(archive)) });
        ASSERT_TRUE(install.waitForFinished(20000)) << row.name;
        const QStringList lines
            = QString::fromUtf8(install.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(install.exitStatus(), QProcess::NormalExit) << row.name;
        EXPECT_EQ(install.exitCode(), 2) << row.name << ": " << lines.join(QLatin1Char('\n')).toStdString();
        ASSERT_FALSE(lines.isEmpty()) << row.name;
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("VLInstaller: FAILED - "))) << lines.last().toStdString();
        EXPECT_EQ(workingDirectories(), QStringList()) << row.name;
        EXPECT_EQ(installedVersion(), QStringLiteral("old")) << row.name;
    }
}

// An update whose download signature does not hold is judged by its code signature, so
// its own property lists are read before its code is trusted: hostile ones (a key holding
// U+0000, a chain of shared arrays far deeper than the limit) fail the update like any
// other bad signature, quickly, with the working folders removed; run by root too.
TEST_F(InstallerEndToEndTest, InstallModeRefusesHostilePropertyListsInTheUpdateAndCleansUp)
{
    installHost(TestCodeSigning::TeamA);
    const QString corpus = QStringLiteral(KL_E2E_PLIST_CORPUS);
    struct Row
    {
        const char *name;
        const char *file; // in the new bundle
        const char *document; // in the corpus
    } rows[] = {
        { "signature with a NUL key", "Contents/_CodeSignature/CodeResources", "nul-key-utf16.bplist" },
        { "Info.plist with shared depth", "Contents/Info.plist", "shared-depth-chain.bplist" },
    };
    const QList<Privileges> runs = geteuid() == 0 ? QList { Privileges::Dropped, Privileges::Kept }
                                                   : QList { Privileges::Dropped };
    for (const Row &row : rows) {
        const QString staging = path(QStringLiteral("build/hostile"));
        QDir(staging).removeRecursively();
        QProcess copy;
        copy.start(QStringLiteral("cp"), { QStringLiteral("-a"), path(QStringLiteral("build/new")), staging });
        ASSERT_TRUE(copy.waitForFinished(20000));
        ASSERT_EQ(copy.exitCode(), 0);
        const QByteArray document = readFile(corpus + QLatin1Char('/') + QString::fromLatin1(row.document));
        ASSERT_FALSE(document.isEmpty()) << row.document;
        writeFile(staging + QStringLiteral("/Host.app/") + QString::fromLatin1(row.file), document);
        const QString archivePath = path(QStringLiteral("downloads/Hostile.zip"));
        QFile::remove(archivePath);
        ASSERT_TRUE(zipHost(staging, archivePath)) << row.name;
        const QString signature = QString::fromLatin1(kltest::TestKeyPair(8).signBase64(readFile(archivePath)));
        handOverToRunUser();

        for (const Privileges privileges : runs) {
            const std::string run = std::string(row.name) + (privileges == Privileges::Kept ? " as root" : "");
            QProcess install;
            prepare(install, RLIM_INFINITY, privileges);
            install.setProcessChannelMode(QProcess::SeparateChannels);
            QElapsedTimer timer;
            timer.start();
            install.start(m_installer, { QStringLiteral("install"), archivePath, targetPath(), m_publicKey, signature });
            ASSERT_TRUE(install.waitForFinished(20000)) << run;
            const QStringList lines
                = QString::fromUtf8(install.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            EXPECT_EQ(install.exitStatus(), QProcess::NormalExit) << run;
            EXPECT_EQ(install.exitCode(), 2) << run << ": " << lines.join(QLatin1Char('\n')).toStdString();
            ASSERT_FALSE(lines.isEmpty()) << run;
            EXPECT_TRUE(lines.last().startsWith(QStringLiteral("VLInstaller: FAILED - "))) << lines.last().toStdString();
            EXPECT_LT(timer.elapsed(), 10000) << run;
            EXPECT_EQ(workingDirectories(), QStringList()) << run;
            EXPECT_EQ(installedVersion(), QStringLiteral("old")) << run;
        }
    }
}

// A host that may write the folder holding its own folder puts another folder in that
// folder's place once the update is prepared, just before it quits: a link to a folder
// only the service's user may enter, or that folder itself, renamed. Run by root the
// service is root, as a privileged installer is. The swap must change nothing anywhere:
// neither the other folder's application nor the installed one.
TEST_F(InstallerEndToEndTest, SwapRefusesAnotherFolderPutInPlaceOfTheTargetsFolder)
{
    const struct
    {
        const char *mode;
        const char *line;
    } rows[] = {
        { "link",
            "VLInstallationPipeline: SECURITY - the folder holding target bundle %1 is reached through a "
            "symbolic link; aborting" },
        { "rename",
            "VLInstallationPipeline: SECURITY - the folder holding target bundle %1 changed after "
            "preparation; aborting" },
    };
    m_serviceBundleId = HostBundleId + QStringLiteral(".e2e%1").arg(getpid());
    const QString applications = path(QStringLiteral("Applications"));
    const QString moved = applications + QStringLiteral(".moved");
    const QString vault = path(QStringLiteral("vault"));
    for (const auto &row : rows) {
        const QString mode = QString::fromLatin1(row.mode);
        QFile::remove(applications);
        QDir(applications).removeRecursively();
        QDir(moved).removeRecursively();
        QFile::remove(eventsPath());
        ASSERT_TRUE(QDir().mkpath(applications));
        installHost(TestCodeSigning::TeamA);
        // Another application in a folder of the service's user alone.
        ASSERT_TRUE(
            TestCodeSigning::makeBundle(vault + QStringLiteral("/Host.app"), HostBundleId, QStringLiteral("Host")));
        writeFile(vault + QStringLiteral("/Host.app/Contents/Resources/version"), "other");
        ASSERT_EQ(::chmod(QFile::encodeName(vault).constData(), 0700), 0);

        QProcess installer;
        startInstaller(installer, Privileges::Kept);
        const QStringList events = runHost(mode, { applications, vault });
        EXPECT_TRUE(events.contains(QStringLiteral("prepare"))) << row.mode;
        EXPECT_TRUE(events.contains(QStringLiteral("redirected")))
            << row.mode << ": " << events.join(QLatin1Char(',')).toStdString();

        const QString expected = QString::fromLatin1(row.line).arg(targetPath());
        QString log;
        EXPECT_TRUE(waitUntil(
            [&] {
                log += QString::fromUtf8(installer.readAll());
                return log.contains(expected) || installer.state() == QProcess::NotRunning;
            }, std::chrono::milliseconds(15000)))
            << row.mode << ": the service neither refused the swap nor ended";
        stop(installer);
        if (geteuid() == 0)
            QFile::remove(QStringLiteral("/run/") + serviceName()); // a killed service leaves it
        log += QString::fromUtf8(installer.readAll());
        EXPECT_TRUE(log.contains(expected)) << row.mode << ": " << log.toStdString();

        // The other application where it was (through the link, or renamed), untouched.
        const QString other = mode == QLatin1String("link") ? vault : applications;
        EXPECT_EQ(readFile(other + QStringLiteral("/Host.app/Contents/Resources/version")), "other") << row.mode;
        EXPECT_EQ(entries(other), QStringList { QStringLiteral("Host.app") }) << row.mode;
        // The installed application, in the folder as moved aside, untouched too.
        EXPECT_EQ(readFile(moved + QStringLiteral("/Host.app/Contents/Resources/version")), "old") << row.mode;
        EXPECT_EQ(entries(moved), QStringList { QStringLiteral("Host.app") }) << row.mode;
        EXPECT_FALSE(QFile::exists(markerPath())) << row.mode;
        removeRootWorkingDirectories();
        QDir(vault).removeRecursively();
    }
}

// The base of the working folders is checked as the environment names it: a link to a
// folder (with or without a trailing separator) is refused, not resolved first.
TEST_F(InstallerEndToEndTest, InstallModeRefusesATemporaryFolderThatIsALink)
{
    installHost(TestCodeSigning::TeamA);
    const QString link = path(QStringLiteral("tmplink"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("tmp")), link));
    for (const QString &given : { link, link + QLatin1Char('/') }) {
        QProcess install;
        prepare(install);
        QProcessEnvironment environment = install.processEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), given);
        install.setProcessEnvironment(environment);
        install.start(m_installer,
            { QStringLiteral("install"), path(QStringLiteral("downloads/Update.zip")), targetPath(), m_publicKey,
                m_signature });
        ASSERT_TRUE(install.waitForFinished(20000));
        const QStringList lines = QString::fromUtf8(install.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(install.exitCode(), 2) << given.toStdString();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(
            lines.last(), QStringLiteral("VLInstaller: FAILED - Temporary directory base failed validation: ") + link)
            << given.toStdString();
        EXPECT_EQ(workingDirectories(), QStringList()) << given.toStdString();
    }
    EXPECT_EQ(installedVersion(), QStringLiteral("old"));
}

// An unsigned process connects, forks, and execs the installed team's program, while its
// forked child keeps the socket and asks for the installation. The service is held still
// until the exec is done, so that it checks the connection when the signed program runs
// in the process that made it: the check passes, and only the writer of the request
// tells the child apart.
TEST_F(InstallerEndToEndTest, AnUnsignedProcessThatExecsTheSignedHostCannotDriveTheService)
{
    installHost(TestCodeSigning::TeamA);
    QProcess installer;
    startInstaller(installer);
    QString log;
    const auto logContains = [&](const QString &text) {
        log += QString::fromUtf8(installer.readAll());
        return log.contains(text);
    };
    ASSERT_EQ(kill(pid_t(installer.processId()), SIGSTOP), 0);

    const QString attackEvents = path(QStringLiteral("home/attack"));
    QProcess attacker;
    prepare(attacker);
    attacker.start(ExecRacePeer,
        { path(QStringLiteral("run/")) + serviceName(), attackEvents,
            targetPath() + QStringLiteral("/Contents/MacOS/Host"), serviceName(), eventsPath(),
            QStringLiteral("idle") });
    const bool sent = waitUntil([&] { return readFile(attackEvents).contains("sent"); }, std::chrono::milliseconds(10000));
    kill(pid_t(installer.processId()), SIGCONT);
    ASSERT_TRUE(sent) << readFile(attackEvents).toStdString();

    EXPECT_TRUE(waitUntil(
        [&] { return logContains(QStringLiteral("VLInstaller: SECURITY - refusing a request from PID ")); }, std::chrono::milliseconds(10000)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("; the connection was checked for PID %1").arg(attacker.processId())))
        << log.toStdString();
    EXPECT_TRUE(waitUntil([&] { return readFile(attackEvents).contains("closed"); }, std::chrono::milliseconds(5000)));
    EXPECT_FALSE(readFile(attackEvents).contains("report")) << readFile(attackEvents).toStdString();

    // The signed program the attacker became ends; nothing is swapped when it does.
    ASSERT_TRUE(attacker.waitForFinished(10000));
    QTest::qWait(1500);
    EXPECT_FALSE(logContains(QStringLiteral("startInstallation"))) << log.toStdString();
    EXPECT_EQ(installedVersion(), QStringLiteral("old"));
    EXPECT_EQ(installer.state(), QProcess::Running);

    // The real host is still served.
    const QStringList events = runHost(QStringLiteral("quit"));
    EXPECT_TRUE(events.contains(QStringLiteral("prepare"))) << events.join(QLatin1Char(',')).toStdString();
    ASSERT_TRUE(installer.waitForFinished(15000));
    EXPECT_EQ(installer.exitCode(), 0);
    EXPECT_EQ(installedVersion(), QStringLiteral("new"));
}

// Fifteen peers of another team whose code takes seconds to check (their bundle's one
// large resource is hashed in full before the team is compared) connect first. Each is
// checked on its own, so the signed host is served at once; the service logs the slow
// peers' refusals as their checks end, and not one of them comes before the host's
// installation starts.
TEST_F(InstallerEndToEndTest, SlowPeersOfAnotherTeamDoNotHoldUpTheSignedHost)
{
    constexpr int SlowPeers = 15;
    // Sparse: it costs no disk, and hashing it still reads every byte.
    constexpr qint64 ResourceSize = qint64(1) << 30;
    installHost(TestCodeSigning::TeamA);
    const QString slowBundle = path(QStringLiteral("build/Slow.app"));
    ASSERT_TRUE(TestCodeSigning::makeBundle(slowBundle, QStringLiteral("com.example.Slow"), QStringLiteral("Host")));
    ASSERT_TRUE(copyExecutable(HostProgram, slowBundle + QStringLiteral("/Contents/MacOS/Host")));
    QFile resource(slowBundle + QStringLiteral("/Contents/Resources/large.bin"));
    ASSERT_TRUE(resource.open(QIODevice::WriteOnly) && resource.resize(ResourceSize));
    resource.close();
    QElapsedTimer signing;
    signing.start();
    ASSERT_TRUE(TestCodeSigning::signBundle(slowBundle, TestCodeSigning::identity(TestCodeSigning::TeamB)));
    // Signing hashes what a check hashes: about the time one check takes.
    const qint64 checkMs = signing.elapsed();
    RecordProperty("slow_check_ms", QString::number(checkMs).toStdString());
    handOverToRunUser();

    QProcess installer;
    startInstaller(installer);
    std::vector<std::unique_ptr<QProcess>> peers;
    for (int i = 0; i < SlowPeers; ++i) {
        auto peer = std::make_unique<QProcess>();
        prepare(*peer);
        peer->start(slowBundle + QStringLiteral("/Contents/MacOS/Host"),
            { serviceName(), path(QStringLiteral("home/slow%1").arg(i)), QStringLiteral("hold") });
        peers.push_back(std::move(peer));
    }
    // Each peer connects and says so, or ends: a peer still starting on a busy machine is
    // waited for (it gives up by itself after 30 s), one that ended fails the test at once.
    for (int i = 0; i < SlowPeers; ++i) {
        const QString notes = path(QStringLiteral("home/slow%1").arg(i));
        QProcess &peer = *peers[size_t(i)];
        const bool connected = waitUntil(
            [&] { return readFile(notes).contains("connected") || peer.state() == QProcess::NotRunning; },
            std::chrono::seconds(40));
        ASSERT_TRUE(connected && readFile(notes).contains("connected"))
            << "slow peer " << i << (peer.state() == QProcess::NotRunning ? " ended" : " still runs")
            << (connected ? "" : " after 40 s") << "; its file:\n"
            << readFile(notes).toStdString() << "\nits output:\n"
            << peer.readAllStandardError().toStdString();
    }

    QElapsedTimer served;
    served.start();
    const QStringList events = runHost(QStringLiteral("quit"));
    const qint64 hostMs = served.elapsed();
    RecordProperty("host_served_ms", QString::number(hostMs).toStdString());
    std::cout << "signed host served in " << hostMs << " ms beside " << SlowPeers << " slow peers (one slow check: ~"
              << checkMs << " ms)" << std::endl;
    EXPECT_TRUE(events.contains(QStringLiteral("prepare"))) << events.join(QLatin1Char(',')).toStdString();

    ASSERT_TRUE(installer.waitForFinished(15000));
    const QString log = QString::fromUtf8(installer.readAll());
    EXPECT_EQ(installer.exitCode(), 0) << log.toStdString();
    EXPECT_EQ(installedVersion(), QStringLiteral("new"));
    const qsizetype started = log.indexOf(QStringLiteral("VLInstaller: startInstallation"));
    ASSERT_GE(started, 0) << log.toStdString();
    EXPECT_EQ(log.left(started).count(QStringLiteral("VLInstaller: Peer failed Team ID requirement")), 0)
        << log.toStdString();
    for (auto &peer : peers) {
        peer->kill();
        peer->waitForFinished(5000);
    }
}
