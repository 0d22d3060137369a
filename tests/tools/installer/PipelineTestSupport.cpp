/*
 * Builds throwaway app bundles and archives on disk, runs an installation pipeline over them and
 * records what it reports. A test typically creates a sandbox, lays out a new bundle with
 * makeBundle(), packs it with zipFolder() or makeImage(), signs the finished archive, and passes
 * it to runPipeline(). The faked signing checks read the small team file and Info.plist that
 * makeBundle() writes, so bundle layout and fakes must change together. One process-wide key backs
 * both the public key and the signatures.
 */
#include "PipelineTestSupport.h"

#include "platform/plist/PropertyList.h"
#include "support/crypto/TestKeys.h"
#include "tools/common/VLFileTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper, and the
// caller carries on.
void writeFile(const QString &path, const QByteArray &data, QFile::Permissions permissions = {})
{
    // Drops the last path component: "/a/b/c.txt" gives "/a/b", so callers need not create parent
    // folders first.
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

// Blocks for up to 60 seconds and expects exit code 0. Merging the channels puts the tool's stderr
// into the failure message as well.
void run(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    ASSERT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAll().toStdString();
}

const kltest::TestKeyPair &signingKey()
{
    // Created on first use and then shared, so publicKey() and sign() refer to the same pair.
    static const kltest::TestKeyPair key(7);
    return key;
}

} // namespace

PipelineSandbox::PipelineSandbox()
{
    // mkpath() leaves the mode to the process umask, so the chmod narrows the base to its owner.
    QDir().mkpath(base());
    ::chmod(QFile::encodeName(base()).constData(), 0700);
    QDir().mkpath(downloads());
    makeBundle(installed(), QStringLiteral("1"));
}

void PipelineSandbox::makeBundle(
    const QString &path, const QString &version, const QString &team, const QString &publicKey, bool securityPolicy)
{
    PropertyList info = PropertyList::dictionary();
    info.insert(QStringLiteral("CFBundleIdentifier"), PropertyList(QStringLiteral("com.korvane.Keylooms")));
    info.insert(QStringLiteral("CFBundleExecutable"), PropertyList(QStringLiteral("Foo")));
    // An empty key leaves the entry out altogether instead of storing an empty string.
    if (!publicKey.isEmpty())
        info.insert(QStringLiteral("VLPublicEDKey"), PropertyList(publicKey));
    if (securityPolicy)
        info.insert(QStringLiteral("NSUpdateSecurityPolicy"), PropertyList::dictionary());
    writeFile(path + QStringLiteral("/Contents/Info.plist"), info.serialize(PropertyList::Format::Xml));
    // The permissions amount to mode 0755.
    writeFile(path + QStringLiteral("/Contents/MacOS/Foo"), QByteArrayLiteral("#!/bin/sh\nexit 0\n"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther);
    writeFile(path + QStringLiteral("/Contents/Resources/version"), version.toUtf8());
    writeFile(path + QStringLiteral("/Contents/Resources/team"), team.toUtf8());
    const QString framework = path + QStringLiteral("/Contents/Frameworks/Kit.framework");
    writeFile(framework + QStringLiteral("/Versions/A/Kit"), QByteArrayLiteral("kit"));
    // Both link targets are relative, so they still resolve after the bundle is moved or unpacked
    // elsewhere: Kit leads to Versions/Current/Kit, and Current leads to A.
    QFile::link(QStringLiteral("A"), framework + QStringLiteral("/Versions/Current"));
    QFile::link(QStringLiteral("Versions/Current/Kit"), framework + QStringLiteral("/Kit"));
}

// An unreadable file gives an empty string, the same result as an empty version file.
QString PipelineSandbox::versionOf(const QString &bundle)
{
    QFile file(bundle + QStringLiteral("/Contents/Resources/version"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void PipelineSandbox::zipFolder(const QString &folder, const QString &zipPath)
{
    const QStringList items
        = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    // Running inside the folder keeps its own path out of the entry names. The y flag stores
    // symbolic links as links; without it the framework's links would be packed as copies of their
    // targets. A relative zipPath would resolve against this folder.
    run(QStringLiteral("/usr/bin/zip"), QStringList { QStringLiteral("-qry"), zipPath } + items, folder);
}

void PipelineSandbox::makeImage(const QString &folder, const QString &imagePath)
{
    // Rock Ridge (-R) carries symbolic links and POSIX modes, which plain ISO 9660 would lose.
    run(QStringLiteral("/usr/bin/xorriso"),
        { QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"), QStringLiteral("-R"),
            QStringLiteral("-o"), imagePath, folder },
        folder);
}

QStringList PipelineSandbox::leftovers() const
{
    // Hidden entries count too, so a dot-named directory is also reported. Only direct children
    // are listed.
    return QDir(base()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

QString TestSigner::publicKey()
{
    return QString::fromLatin1(signingKey().publicKeyBase64());
}

QString TestSigner::otherPublicKey()
{
    static const kltest::TestKeyPair other(8);
    return QString::fromLatin1(other.publicKeyBase64());
}

// Covers the bytes on disk at the time of the call, so sign after the archive is complete. An
// unreadable file yields an empty signature.
QString TestSigner::sign(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(signingKey().signBase64(file.readAll()));
}

// Starts from the standard services and replaces the five entries assigned below; whatever else
// the struct holds stays standard.
VLInstallationPipeline::Services FakeCodeSigning::services() const
{
    VLInstallationPipeline::Services services = VLInstallationPipeline::Services::standard();
    const auto teamOf = [](const QString &bundle) -> std::optional<QString> {
        QFile file(bundle + QStringLiteral("/Contents/Resources/team"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QString::fromUtf8(file.readAll());
    };
    services.bundleMatchesInstalledSignature = [teamOf](const QString &bundle, const QString &installed, Error *error) {
        const std::optional<QString> incoming = teamOf(bundle);
        // The first test matters when neither bundle has a team file: two empty optionals compare
        // equal, yet a missing team must not count as a match.
        if (incoming && incoming == teamOf(installed))
            return true;
        if (error) {
            *error = Error::make(QStringLiteral("Velmira"), 104,
                QStringLiteral(
                    "Code signature of the update doesn’t match the current app. Updates must be signed with "
                    "the same Apple Developer certificate."));
        }
        return false;
    };
    // Copied into locals so that the lambdas don't hold this object, which may be gone before the
    // pipeline calls them. Later changes to the fields don't affect services already handed out.
    const bool devID = archiveDeveloperIDSigned;
    services.archiveIsDeveloperIDSignedByInstalledTeam = [devID](const QString &, const QString &, Error *error) {
        if (!devID && error)
            *error = Error::make(
                QStringLiteral("Velmira"), 107, QStringLiteral("The downloaded archive is not Apple code signed"));
        return devID;
    };
    const std::optional<QString> ownTeam = installerTeam;
    services.teamIdentifierFromMainExecutable = [ownTeam] { return ownTeam; };
    services.teamIdentifierAt = teamOf;
    // Only the key's presence counts, which is why makeBundle() can store an empty dictionary.
    services.bundleHasUpdateSecurityPolicy = [](const QString &bundle) {
        return PropertyList::readFile(bundle + QStringLiteral("/Contents/Info.plist"))
            .contains(QStringLiteral("NSUpdateSecurityPolicy"));
    };
    return services;
}

std::unique_ptr<VLInstallationPipeline> makeTestPipeline(const PipelineSandbox &box, const FakeCodeSigning &signing)
{
    auto pipeline = std::make_unique<VLInstallationPipeline>(signing.services());
    pipeline->setWorkingDirectoryBase(box.base());
    VLArchiveExtractor::Limits limits;
    limits.maximumRatio = 100;
    limits.ratioFloor = 1 << 20;
    pipeline->setExtractionLimits(limits);
    return pipeline;
}

// Makes a fixed five passes over events posted to the calling thread's objects. It doesn't wait
// for work that has yet to post anything.
void drainMainQueue()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents();
}

PipelineRun runPipeline(VLInstallationPipeline &pipeline, const QString &archive, const QString &target,
    const QString &publicKey, const QString &signature)
{
    VLInstallationRequest request;
    request.setArchivePath(archive);
    request.setTargetBundlePath(target);
    request.setPublicKey(publicKey);
    request.setSignature(signature);

    PipelineRun result;
    // Starts capturing before the install, so lines logged from its first step on are included.
    SystemLogCapture capture;
    pipeline.installWithRequest(
        request,
        [&result](qint64 phase, double value) {
            result.progress.append({ phase, value });
        },
        [&result](bool success, const QString &path, const std::optional<Error> &error) {
            result.called = true;
            // Counting calls exposes a completion reported twice; the other fields keep the values
            // of the last call.
            ++result.calls;
            result.success = success;
            result.preparedPath = path;
            result.error = error;
        });
    // Drain before returning: the callbacks hold a reference to the local result, and queued
    // progress would otherwise be missing from it. The log is read afterwards, so it includes
    // lines written during delivery.
    drainMainQueue();
    result.logs = capture.lines();
    return result;
}
