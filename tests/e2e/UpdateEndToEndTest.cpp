// A signed update served over loopback, found, downloaded and checked by the updater in a
// real application, installed by the real VLInstaller (a test build that trusts the test
// anchor) and started again. Run by root, the programs run as "nobody".

#include "EndToEndAccount.h"
#include "platform/plist/PropertyList.h"

#include "support/WaitUntil.h"
#include "support/codesign/TestCodeSigning.h"
#include "support/crypto/TestKeys.h"
#include "support/network/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The three paths and the identifier are fixed for the whole program. The two programs come in as
// compile-time macros, so the test runs exactly the binaries the build names.
const QString Installer = QStringLiteral(KL_E2E_INSTALLER_PATH);
const QString HostProgram = QStringLiteral(KL_E2E_UPDATE_HOST_PATH);
const QString HostBundleId = QStringLiteral("com.example.Host");

bool copyExecutable(const QString &from, const QString &to)
{
    // QFile::copy refuses to write over an existing file, and makeBundle may already have put a
    // program there, so the old one goes first.
    QFile::remove(to);
    // The execute bits are added to the permissions the copy already has, for group and others
    // too, because the account that runs the program need not be the one that copied it.
    return QFile::copy(from, to)
        && QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

// Returns nothing because ASSERT_TRUE needs a void function. A failed open marks the test as
// failed but leaves only this helper; the caller goes on with its next line.
void writeFile(const QString &file, const QByteArray &data)
{
    // QFile does not create missing folders, so the parents are made here and callers can name a
    // path deep inside a new bundle.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(data);
}

// A file that is missing or cannot be opened reads as empty, so the callers that poll or look
// before a file exists need no check of their own.
QByteArray readFile(const QString &file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Adds keys to a bundle's Info.plist (before it is signed).
void addInfoKeys(const QString &bundle, const PropertyList::Dictionary &keys)
{
    // The existing keys are read, merged and written back. A key given here replaces one of the
    // same name, the others stay. It has to run before signBundle, since a later change to
    // Info.plist would no longer match the signature.
    const QString path = bundle + QStringLiteral("/Contents/Info.plist");
    PropertyList info = PropertyList::readFile(path);
    PropertyList::Dictionary dictionary = info.asDictionary() ? *info.asDictionary() : PropertyList::Dictionary();
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        dictionary.insert(it.key(), it.value());
    writeFile(path, PropertyList::dictionary(dictionary).serialize(PropertyList::Format::Xml));
}

// Each test gets a private tree under /tmp with an installer bundle, an installed version 100 and
// a zipped version 200. A test then calls runHost with a feed made by feedFor, and compares the
// event lines with what is on disk afterwards.
class UpdateEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can take the
        // whole tree as given.
        ASSERT_TRUE(m_root.isValid());
        for (const char *folder : { "home", "run", "tmp", "Applications", "build" })
            QDir(m_root.path()).mkpath(QString::fromLatin1(folder));
        // QTemporaryDir makes its folder for the owner alone. The root is opened to 0755 so that
        // the run account can walk into it, while "run" and "tmp" stay private at 0700.
        chmod(QFile::encodeName(m_root.path()).constData(), 0755);
        chmod(QFile::encodeName(path(QStringLiteral("run"))).constData(), 0700);
        chmod(QFile::encodeName(path(QStringLiteral("tmp"))).constData(), 0700);

        const QString installerBundle = path(QStringLiteral("build/Installer.app"));
        ASSERT_TRUE(TestCodeSigning::makeBundle(
            installerBundle, QStringLiteral("com.example.Installer"), QStringLiteral("VLInstaller")));
        // The order matters: makeBundle lays out the bundle, the real program takes the place of
        // its executable, and the signature comes last so that it covers the final contents.
        ASSERT_TRUE(copyExecutable(Installer, installerBundle + QStringLiteral("/Contents/MacOS/VLInstaller")));
        ASSERT_TRUE(TestCodeSigning::signBundle(installerBundle, TestCodeSigning::identity(TestCodeSigning::TeamA)));

        // Version 2.0: a script that says it ran.
        const QString staging = path(QStringLiteral("build/new"));
        // The new version is built away from Applications. It has the same bundle identifier and
        // the same signing team as the installed one, and differs in its version, its executable
        // and the marker file.
        const QString newBundle = staging + QStringLiteral("/Host.app");
        ASSERT_TRUE(TestCodeSigning::makeBundle(newBundle, HostBundleId, QStringLiteral("Host")));
        addInfoKeys(newBundle, { { QStringLiteral("CFBundleVersion"), PropertyList(QStringLiteral("200")) } });
        // The script leaves a file in "home" when it is started, which is how a test sees the
        // relaunch. The path is absolute, so the script's working directory does not matter.
        writeFile(newBundle + QStringLiteral("/Contents/MacOS/Host"),
            "#!/bin/sh\necho relaunched > '" + QFile::encodeName(path(QStringLiteral("home/relaunched"))) + "'\n");
        writeFile(newBundle + QStringLiteral("/Contents/Resources/version"), "new");
        ASSERT_TRUE(TestCodeSigning::signBundle(newBundle, TestCodeSigning::identity(TestCodeSigning::TeamA)));
        QProcess zip;
        // Zipping from inside the staging folder makes the entries start with "Host.app/" and not
        // with the temporary path. The option y stores symbolic links as links, so the signed
        // bundle comes out of the archive in the same shape.
        zip.setWorkingDirectory(staging);
        zip.start(QStringLiteral("zip"),
            { QStringLiteral("-qry"), path(QStringLiteral("build/Host-2.0.zip")), QStringLiteral("Host.app") });
        // Also false when zip cannot be started at all, so a machine without the tool fails here
        // and not later with an empty archive.
        ASSERT_TRUE(zip.waitForFinished(20000));
        ASSERT_EQ(zip.exitCode(), 0);
        // The archive is kept in memory: the signature, the length in the feed and the bytes the
        // server sends all come from this one copy.
        m_archive = readFile(path(QStringLiteral("build/Host-2.0.zip")));
        ASSERT_FALSE(m_archive.isEmpty());

        // Version 1.0, installed: the updating program.
        const QString installed = path(QStringLiteral("Applications/Host.app"));
        ASSERT_TRUE(TestCodeSigning::makeBundle(installed, HostBundleId, QStringLiteral("Host")));
        // 100 is lower than the 200 of the feed and of the new bundle, which makes the feed's item
        // an update for this application.
        addInfoKeys(installed,
            { { QStringLiteral("CFBundleVersion"), PropertyList(QStringLiteral("100")) },
                { QStringLiteral("CFBundleShortVersionString"), PropertyList(QStringLiteral("1.0")) },
                { QStringLiteral("CFBundleName"), PropertyList(QStringLiteral("Host")) } });
        // The installed program is the real update host, unlike the script in the new version, so
        // a relaunch cannot be mistaken for the old program running again.
        ASSERT_TRUE(copyExecutable(HostProgram, installed + QStringLiteral("/Contents/MacOS/Host")));
        writeFile(installed + QStringLiteral("/Contents/Resources/version"), "old");
        ASSERT_TRUE(TestCodeSigning::signBundle(installed, TestCodeSigning::identity(TestCodeSigning::TeamA)));

        // Comes last so that everything built above is already in the tree when it is handed over.
        EndToEndAccount::handOverToRunUser(m_root.path());
    }

    // Builds a feed with a single item, version 200. Signature and length are parameters so that a
    // test can pair the true archive with a signature that does not fit it.
    QByteArray feedFor(const QByteArray &signature, qint64 length)
    {
        return "<?xml version=\"1.0\"?><rss version=\"2.0\" "
               "xmlns:velmira=\"https://www.korvane.com/xml-namespaces/velmira\"><channel><title>Host</title>"
               "<item><title>Host 2.0</title><velmira:version>200</velmira:version>"
               "<velmira:shortVersionString>2.0</velmira:shortVersionString><description>New.</description>"
               "<enclosure url=\""
            + m_server.url(QStringLiteral("/Host-2.0.zip")).toLatin1() + "\" length=\"" + QByteArray::number(length)
            + "\" type=\"application/octet-stream\" velmira:edSignature=\"" + signature + "\"/></item></channel></rss>";
    }

    // Runs the installed application until it ends; answers its events.
    QStringList runHost(const QByteArray &feed)
    {
        // Any target other than the archive is answered with the feed, so the path used for the
        // feed URL below is free to choose.
        m_server.setHandler([this, feed](const LoopbackHttpServer::Request &request) {
            LoopbackHttpServer::Response response;
            response.body = request.target == "/Host-2.0.zip" ? m_archive : feed;
            return response;
        });
        QProcess host;
        EndToEndAccount::prepare(host, QDir(m_root.path()));
        // The order is the one the host's main reads: feed URL, public key, installer, events
        // file. With the program name that makes the five arguments it insists on.
        host.start(path(QStringLiteral("Applications/Host.app/Contents/MacOS/Host")),
            { m_server.url(QStringLiteral("/cast.php")), QString::fromLatin1(m_key.publicKeyBase64()),
                path(QStringLiteral("build/Installer.app/Contents/MacOS/VLInstaller")),
                path(QStringLiteral("home/events")) });
        // The feed is served from this process: wait in its event loop.
        EXPECT_TRUE(waitUntil([&] { return host.state() == QProcess::NotRunning; }, std::chrono::seconds(40)));
        m_hostOutput = QString::fromUtf8(host.readAll());
        m_hostExitCode = host.exitCode();
        // Lines end in a newline, so a plain split would add an empty entry at the end. "offer
        // 200\ninstalling\nquit\n" becomes three entries.
        return QString::fromUtf8(readFile(path(QStringLiteral("home/events"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString path(const QString &relative) const { return m_root.filePath(relative); }
    // Tells the versions apart by the marker file: "old" before the installation, "new" after it.
    // While the file is absent the result is empty, which equals neither, so it can be polled
    // during the swap.
    QString installedVersion() const
    {
        return QString::fromUtf8(readFile(path(QStringLiteral("Applications/Host.app/Contents/Resources/version"))));
    }

    QTemporaryDir m_root { QStringLiteral("/tmp/kl-e2e-update-XXXXXX") };
    LoopbackHttpServer m_server;
    // The host is given the public half of this pair, so a signature made with any other pair must
    // fail.
    kltest::TestKeyPair m_key { 11 };
    QByteArray m_archive;
    QString m_hostOutput;
    // Stays -1 until runHost has stored a real exit code.
    int m_hostExitCode = -1;
};
} // namespace

// The good case from feed to relaunch: the host's events come first, then the work that goes on
// after the host has ended.
TEST_F(UpdateEndToEndTest, ASignedUpdateIsDownloadedInstalledAndStarted)
{
    const QStringList events = runHost(feedFor(m_key.signBase64(m_archive), m_archive.size()));
    EXPECT_EQ(
        events, (QStringList { QStringLiteral("offer 200"), QStringLiteral("installing"), QStringLiteral("quit") }))
        << m_hostOutput.toStdString();
    EXPECT_EQ(m_hostExitCode, 0);
    // The host has already ended here, but the installer works in its own process and may still be
    // replacing the bundle, so both results are polled for.
    EXPECT_TRUE(waitUntil([&] { return installedVersion() == QLatin1String("new"); }, std::chrono::seconds(20)))
        << m_hostOutput.toStdString();
    EXPECT_TRUE(
        waitUntil([&] { return QFile::exists(path(QStringLiteral("home/relaunched"))); }, std::chrono::seconds(10)))
        << "the new version was started";
    // One request for the feed and one for the archive: nothing was fetched twice.
    EXPECT_EQ(m_server.requestCount(), 2);
}

// Archive and length are right and only the signature comes from another key pair, so the failure
// can have no other cause in the feed.
TEST_F(UpdateEndToEndTest, AnUpdateWhoseSignatureDoesNotMatchIsNeverInstalled)
{
    const QStringList events = runHost(feedFor(kltest::TestKeyPair(12).signBase64(m_archive), m_archive.size()));
    // The offer still appears because the signature is over the archive, which is downloaded after
    // the user agrees. The host then reports the failure and never reaches "installing" or "quit".
    EXPECT_EQ(events,
        (QStringList { QStringLiteral("offer 200"),
            QStringLiteral("failed The update\u2019s signature could not be verified, so it was not installed.") }))
        << m_hostOutput.toStdString();
    // Read once without waiting, since the host has ended. The check after it rules out an
    // installer that was started and simply had not finished yet.
    EXPECT_EQ(installedVersion(), QStringLiteral("old"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("run/com.example.Host.velmira-installer"))))
        << "no installer was started";
}
