#include "PipelineTestSupport.h"

#include "tools/common/VLFileTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using Progress = QList<QPair<qint64, double>>;

const Progress zipProgress = { { 0, 0.0 }, { 0, 0.05 }, { 0, 0.6 }, { 1, 0.6 }, { 1, 0.7 }, { 1, 0.8 }, { 2, 0.8 },
    { 2, 0.82 }, { 2, 0.84 }, { 2, 0.86 }, { 2, 0.88 }, { 2, 0.9 }, { 2, 0.93 }, { 2, 0.94 }, { 3, 1.0 } };

QString fixture(const QString &name)
{
    return QStringLiteral(KL_FIXTURES_DIR "/installer/") + name;
}

class ZipPipelineTest : public ::testing::Test
{
protected:
    std::unique_ptr<VLInstallationPipeline> makePipeline() { return makeTestPipeline(box, signing); }

    // A zip holding Foo.app of the given version, signed by the given team.
    QString makeZip(const QString &version, const QString &team = QStringLiteral("TEAMA"), const QString &ownKey = {})
    {
        const QString folder = box.root() + QStringLiteral("/src-") + QString::number(++m_serial);
        PipelineSandbox::makeBundle(folder + QStringLiteral("/Foo.app"), version, team, ownKey);
        const QString zip
            = box.downloads() + QStringLiteral("/Foo-") + QString::number(m_serial) + QStringLiteral(".zip");
        PipelineSandbox::zipFolder(folder, zip);
        return zip;
    }

    PipelineSandbox box;
    FakeCodeSigning signing;

private:
    int m_serial = 0;
};

TEST_F(ZipPipelineTest, SignedZipIsVerifiedPreparedAndKeptInItsOwnWorkingDirectory)
{
    const QString zip = makeZip(QStringLiteral("2"));
    const QByteArray downloaded = [&] {
        QFile file(zip);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    auto pipeline = makePipeline();
    const PipelineRun run
        = runPipeline(*pipeline, zip, box.installed(), TestSigner::publicKey(), TestSigner::sign(zip));

    ASSERT_TRUE(run.success) << (run.error ? run.error->description.toStdString() : std::string());
    EXPECT_EQ(run.calls, 1);
    EXPECT_EQ(run.progress, zipProgress);
    EXPECT_TRUE(run.logged(QStringLiteral("VLInstallationPipeline: preemptive EdDSA archive check PASSED")));
    EXPECT_TRUE(run.logged(
        QStringLiteral("VLInstallationPipeline: BOTH EdDSA signature and code signing verified - maximum security")));
    EXPECT_TRUE(
        run.logged(QStringLiteral("VLInstallationPipeline: Gatekeeper pre-scan not available (requires macOS 14.4+)")));
    EXPECT_TRUE(run.logged(QStringLiteral("VLInstallationPipeline: Bundle prepared and ready for replacement")));

    // Only the folder with the prepared bundle stays; the staged copy is gone.
    const QStringList left = box.leftovers();
    ASSERT_EQ(left.size(), 1) << left.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(left.first().startsWith(QStringLiteral("Velmira_Extract_")));
    EXPECT_EQ(run.preparedPath, box.base() + QLatin1Char('/') + left.first() + QStringLiteral("/Foo.app"));
    EXPECT_EQ(PipelineSandbox::versionOf(run.preparedPath), QStringLiteral("2"));
    EXPECT_TRUE(
        VLFileTree::isSymbolicLink(run.preparedPath + QStringLiteral("/Contents/Frameworks/Kit.framework/Kit")));
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(box.base() + QLatin1Char('/') + left.first()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Neither the download nor the installed application changed.
    QFile file(zip);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), downloaded);
    EXPECT_EQ(PipelineSandbox::versionOf(box.installed()), QStringLiteral("1"));
}

TEST_F(ZipPipelineTest, EveryCheckReadsTheStagedCopyNotTheDownload)
{
    // Privileged, the installed key fails, the archive is Developer ID signed and the new
    // bundle's own key validates it: all three archive checks run.
    signing.archiveDeveloperIDSigned = true;
    const QString zip = makeZip(QStringLiteral("2"), QStringLiteral("TEAMA"), TestSigner::publicKey());
    QStringList checked;
    VLInstallationPipeline::Services services = signing.services();
    services.verifyFileSignature
        = [&checked, real = services.verifyFileSignature](const QString &path, const QString &sig, const QString &key) {
              checked.append(path);
              return real(path, sig, key);
          };
    // The first check runs on the bytes the staging copy writes: it names the copy.
    services.copyFileVerifyingSignature
        = [&checked, real = services.copyFileVerifyingSignature](const QString &source, const QString &destination,
              const QString &sig, const QString &key, bool *verified, Error *error) {
              checked.append(destination);
              return real(source, destination, sig, key, verified, error);
          };
    services.archiveIsDeveloperIDSignedByInstalledTeam
        = [&checked, real = services.archiveIsDeveloperIDSignedByInstalledTeam](
              const QString &path, const QString &installed, Error *error) {
              checked.append(path);
              return real(path, installed, error);
          };
    VLInstallationPipeline pipeline(services);
    pipeline.setWorkingDirectoryBase(box.base());
    pipeline.setRequireArchiveSignatureBeforeExtraction(true);
    const PipelineRun run
        = runPipeline(pipeline, zip, box.installed(), TestSigner::otherPublicKey(), TestSigner::sign(zip));

    ASSERT_TRUE(run.success) << run.logs.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(pipeline.stagedArchivePath().startsWith(box.base() + QStringLiteral("/Velmira_Staging_")));
    EXPECT_TRUE(pipeline.stagedArchivePath().endsWith(QFileInfo(zip).fileName()));
    EXPECT_EQ(checked, QStringList(3, pipeline.stagedArchivePath()));
}

// The new bundle's key is the very key the first check used, with the same signature
// over the same staged copy: its verdict is taken again, and logged again, rather than
// hashing the archive a second time. A different key is checked afresh.
TEST_F(ZipPipelineTest, SecondCheckWithTheSameKeyTakesTheFirstVerdict)
{
    const struct
    {
        const char *name;
        QString newKey;
        int expectedChecks;
        qint64 expectedCode;
        int expectedFailedLines;
    } rows[] = {
        { "same key as the first check", TestSigner::otherPublicKey(), 0, 203, 2 },
        { "another key", TestSigner::publicKey(), 1, 0, 1 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString zip = makeZip(QStringLiteral("2"), QStringLiteral("TEAMA"), row.newKey);
        int checks = 0;
        VLInstallationPipeline::Services services = signing.services();
        services.verifyFileSignature = [&checks, real = services.verifyFileSignature](
                                           const QString &path, const QString &sig, const QString &key) {
            ++checks;
            return real(path, sig, key);
        };
        VLInstallationPipeline pipeline(services);
        pipeline.setWorkingDirectoryBase(box.base());
        const PipelineRun run
            = runPipeline(pipeline, zip, box.installed(), TestSigner::otherPublicKey(), TestSigner::sign(zip));

        EXPECT_EQ(run.code(), row.expectedCode) << run.logs.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(checks, row.expectedChecks);
        EXPECT_EQ(run.logs.count(QStringLiteral("SignatureVerifier: Signature verification FAILED for ")
                      + QFileInfo(zip).fileName()),
            row.expectedFailedLines);
    }
}

// How the archive's signature and the new bundle's code signature combine.
struct AcceptanceRow
{
    const char *name;
    enum Key { NoKey, SignerKey, OtherKey };
    Key oldKey;
    bool signature;
    bool sameTeam;
    Key newBundleKey;
    qint64 expectedCode;
    const char *expectedLog;
};
// Test output names the row, not its bytes.
inline void PrintTo(const AcceptanceRow &row, std::ostream *os)
{
    *os << row.name;
}


class AcceptanceTest : public ZipPipelineTest, public ::testing::WithParamInterface<AcceptanceRow>
{
};

QString keyText(AcceptanceRow::Key key)
{
    switch (key) {
    case AcceptanceRow::SignerKey:
        return TestSigner::publicKey();
    case AcceptanceRow::OtherKey:
        return TestSigner::otherPublicKey();
    case AcceptanceRow::NoKey:
        break;
    }
    return {};
}

TEST_P(AcceptanceTest, DecidesByTheRule)
{
    const AcceptanceRow &row = GetParam();
    const QString zip = makeZip(QStringLiteral("2"), row.sameTeam ? QStringLiteral("TEAMA") : QStringLiteral("TEAMB"),
        keyText(row.newBundleKey));
    auto pipeline = makePipeline();
    const PipelineRun run = runPipeline(
        *pipeline, zip, box.installed(), keyText(row.oldKey), row.signature ? TestSigner::sign(zip) : QString());

    EXPECT_EQ(run.code(), row.expectedCode) << (run.error ? run.error->description.toStdString() : std::string());
    EXPECT_EQ(run.success, row.expectedCode == 0);
    EXPECT_TRUE(run.logged(QString::fromUtf8(row.expectedLog))) << run.logs.join(QLatin1Char('\n')).toStdString();
    if (row.expectedCode != 0) {
        EXPECT_TRUE(box.leftovers().isEmpty());
        EXPECT_TRUE(run.logged(
            QStringLiteral("VLInstallationPipeline: Bundle verification failed: ") + run.error->description));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, AcceptanceTest,
    ::testing::Values(
        AcceptanceRow { "SignatureAndCodeSigning", AcceptanceRow::SignerKey, true, true, AcceptanceRow::NoKey, 0,
            "VLInstallationPipeline: BOTH EdDSA signature and code signing verified - maximum security" },
        AcceptanceRow { "SignatureOnlyAllowsCertificateRotation", AcceptanceRow::SignerKey, true, false,
            AcceptanceRow::NoKey, 0,
            "VLInstallationPipeline: EdDSA signature verified (code signing: Code signature of the update doesn’t "
            "match "
            "the current app. Updates must be signed with the same Apple Developer certificate.) - allowing "
            "certificate "
            "rotation" },
        AcceptanceRow { "CodeSigningOnlyWithoutKey", AcceptanceRow::NoKey, true, true, AcceptanceRow::NoKey, 0,
            "VLInstallationPipeline: Code signing verified (EdDSA did not validate against the old key) - allowing "
            "EdDSA key rotation" },
        AcceptanceRow { "CodeSigningOnlyNewBundleWithoutKey", AcceptanceRow::OtherKey, true, true, AcceptanceRow::NoKey,
            0, "VLInstallationPipeline: new bundle ships no EdDSA key; nothing to re-validate (EdDSA being retired)" },
        AcceptanceRow { "CodeSigningOnlyNewKeyValidatesArchive", AcceptanceRow::OtherKey, true, true,
            AcceptanceRow::SignerKey, 0,
            "VLInstallationPipeline: new bundle's EdDSA key validates the archive - future updates safe" },
        AcceptanceRow { "CodeSigningOnlyNewKeyDoesNotMatch", AcceptanceRow::SignerKey, false, true,
            AcceptanceRow::OtherKey, 203,
            "VLInstallationPipeline: SECURITY ERROR - new bundle advertises an EdDSA key but this update has no "
            "signature to validate it" },
        AcceptanceRow { "CodeSigningOnlyNewKeyRejectsSignature", AcceptanceRow::OtherKey, true, true,
            AcceptanceRow::OtherKey, 203,
            "VLInstallationPipeline: SECURITY ERROR - new bundle's EdDSA key does not match the archive signature" },
        AcceptanceRow { "NeitherWithoutKey", AcceptanceRow::NoKey, true, false, AcceptanceRow::NoKey, 200,
            "VLInstallationPipeline: SECURITY ERROR - Neither EdDSA nor code signing verification passed" },
        AcceptanceRow { "NeitherWithKey", AcceptanceRow::OtherKey, true, false, AcceptanceRow::NoKey, 200,
            "VLInstallationPipeline: preemptive EdDSA archive check failed (will try code-signing fallback)" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ZipPipelineTest, NeitherCheckPassingCarriesTheCodeSigningError)
{
    const QString zip = makeZip(QStringLiteral("2"), QStringLiteral("TEAMB"));
    const QString codeSigning = QStringLiteral(
        "Code signature of the update doesn’t match the current app. Updates must be signed with the same Apple "
        "Developer certificate.");

    auto withoutKey = makePipeline();
    const PipelineRun noKey = runPipeline(*withoutKey, zip, box.installed());
    ASSERT_EQ(noKey.code(), 200);
    EXPECT_EQ(noKey.error->description,
        QStringLiteral("Update verification failed. No EdDSA key configured and code signature doesn’t match: ")
            + codeSigning);
    ASSERT_TRUE(noKey.error->underlying);
    EXPECT_EQ(noKey.error->underlying->code, 104);

    auto withKey = makePipeline();
    const PipelineRun keyed
        = runPipeline(*withKey, zip, box.installed(), TestSigner::otherPublicKey(), TestSigner::sign(zip));
    ASSERT_EQ(keyed.code(), 200);
    EXPECT_TRUE(keyed.error->description.startsWith(QStringLiteral("Update verification failed.")));
    EXPECT_TRUE(keyed.error->description.endsWith(QStringLiteral(": ") + codeSigning));
    EXPECT_NE(keyed.error->description, noKey.error->description);
}

// The privileged rule decides before anything is unpacked.
struct PrivilegedRow
{
    const char *name;
    bool key;
    bool validSignature;
    bool signature;
    bool developerID;
    qint64 expectedCode;
    const char *expectedLog;
};
// Test output names the row, not its bytes.
inline void PrintTo(const PrivilegedRow &row, std::ostream *os)
{
    *os << row.name;
}


class PrivilegedTest : public ZipPipelineTest, public ::testing::WithParamInterface<PrivilegedRow>
{
};

TEST_P(PrivilegedTest, RequiresASignedArchiveBeforeExtraction)
{
    const PrivilegedRow &row = GetParam();
    signing.archiveDeveloperIDSigned = row.developerID;
    const QString zip = makeZip(QStringLiteral("2"));
    auto pipeline = makePipeline();
    pipeline->setRequireArchiveSignatureBeforeExtraction(true);
    const QString key
        = row.key ? (row.validSignature ? TestSigner::publicKey() : TestSigner::otherPublicKey()) : QString();
    const PipelineRun run
        = runPipeline(*pipeline, zip, box.installed(), key, row.signature ? TestSigner::sign(zip) : QString());

    EXPECT_EQ(run.code(), row.expectedCode);
    EXPECT_TRUE(run.logged(QString::fromUtf8(row.expectedLog))) << run.logs.join(QLatin1Char('\n')).toStdString();
    // The pre-check runs, and is logged, only with both a key and a signature.
    EXPECT_EQ(std::any_of(run.logs.begin(), run.logs.end(),
                  [](const QString &line) {
                      return line.startsWith(QStringLiteral("VLInstallationPipeline: preemptive EdDSA archive check"));
                  }),
        row.key && row.signature);
    if (row.expectedCode != 0) {
        EXPECT_TRUE(run.progress.isEmpty()); // nothing was unpacked
        EXPECT_TRUE(box.leftovers().isEmpty());
    }
    if (row.expectedCode == 210) {
        ASSERT_TRUE(run.error->underlying);
        EXPECT_EQ(run.error->underlying->code, 107);
        EXPECT_EQ(run.error->description,
            QStringLiteral("Update verification failed: the download’s signature could not be verified, so it was not "
                           "installed."));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PrivilegedTest,
    ::testing::Values(
        PrivilegedRow { "SignatureWithoutKey", false, false, true, true, 211,
            "VLInstallationPipeline: CONFIGURATION ERROR - privileged path requires an EdDSA public key, but none is "
            "configured; aborting" },
        PrivilegedRow { "BadSignatureNotDeveloperID", true, false, true, false, 210,
            "VLInstallationPipeline: SECURITY - privileged path requires a valid archive EdDSA signature (or a "
            "Developer-ID-signed archive from the same team) before extraction; aborting" },
        PrivilegedRow { "KeyWithoutSignatureDeveloperID", true, true, false, true, 0,
            "VLInstallationPipeline: archive EdDSA signature failed, but the archive is Developer ID signed with the "
            "installed app's team (EdDSA-key rotation path); allowing extraction" },
        PrivilegedRow { "ValidSignature", true, true, true, false, 0,
            "VLInstallationPipeline: preemptive EdDSA archive check PASSED" }),
    [](const auto &info) { return std::string(info.param.name); });

// Archives that must never be unpacked into a usable bundle.
struct HostileRow
{
    const char *fixture;
    qint64 expectedCode;
};

// Test output names the row, not its bytes.
inline void PrintTo(const HostileRow &row, std::ostream *os)
{
    *os << row.fixture;
}

class HostileZipTest : public ZipPipelineTest, public ::testing::WithParamInterface<HostileRow>
{
};

TEST_P(HostileZipTest, IsRefusedWithoutTraces)
{
    const HostileRow &row = GetParam();
    const QString zip = box.downloads() + QStringLiteral("/update.zip");
    ASSERT_TRUE(QFile::copy(fixture(QString::fromUtf8(row.fixture)), zip));
    auto pipeline = makePipeline();
    const PipelineRun run = runPipeline(*pipeline, zip, box.installed());

    EXPECT_FALSE(run.success);
    EXPECT_EQ(run.code(), row.expectedCode) << run.logs.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(run.calls, 1);
    EXPECT_TRUE(box.leftovers().isEmpty()) << box.leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(QFile::exists(box.root() + QStringLiteral("/kl-escaped.txt")));
    EXPECT_FALSE(QFile::exists(box.base() + QStringLiteral("/kl-escaped.txt")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/kl-absolute")));
    EXPECT_EQ(PipelineSandbox::versionOf(box.installed()), QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileZipTest,
    ::testing::Values(HostileRow { "corrupt.zip", 4 }, HostileRow { "dotdot.zip", 4 },
        HostileRow { "backslash.zip", 4 }, HostileRow { "absolute.zip", 4 }, HostileRow { "bomb.zip", 4 },
        HostileRow { "liar.zip", 4 }, HostileRow { "symlink-absolute.zip", 4 },
        HostileRow { "symlink-relative.zip", 4 }, HostileRow { "symlink-chained.zip", 4 },
        HostileRow { "no-app.zip", 5 }, HostileRow { "app-is-file.zip", 5 }, HostileRow { "app-is-symlink.zip", 5 }),
    [](const auto &info) {
        std::string name = info.param.fixture;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST_F(ZipPipelineTest, NameListTooLongToCheckWholeIsRefused)
{
    const QString zip = makeZip(QStringLiteral("2"));
    auto pipeline = makePipeline();
    VLArchiveExtractor::Limits limits;
    limits.maximumListingBytes = 16; // shorter than the names of any bundle
    pipeline->setExtractionLimits(limits);
    const PipelineRun run = runPipeline(*pipeline, zip, box.installed());

    EXPECT_EQ(run.code(), 4);
    EXPECT_TRUE(std::any_of(run.logs.begin(), run.logs.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("VLInstallationPipeline: SECURITY - refusing zip archive: "));
    })) << run.logs.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(box.leftovers().isEmpty());
}

TEST_F(ZipPipelineTest, SeveralBundlesChooseTheFirstByName)
{
    const QString folder = box.root() + QStringLiteral("/two");
    PipelineSandbox::makeBundle(folder + QStringLiteral("/B.app"), QStringLiteral("b"));
    PipelineSandbox::makeBundle(folder + QStringLiteral("/A.app"), QStringLiteral("a"));
    const QString zip = box.downloads() + QStringLiteral("/two.zip");
    PipelineSandbox::zipFolder(folder, zip);

    auto pipeline = makePipeline();
    const PipelineRun run = runPipeline(*pipeline, zip, box.installed());
    ASSERT_TRUE(run.success);
    EXPECT_TRUE(run.preparedPath.endsWith(QStringLiteral("/A.app")));
    EXPECT_EQ(PipelineSandbox::versionOf(run.preparedPath), QStringLiteral("a"));
}

TEST_F(ZipPipelineTest, ArchivesThatAreNoRegularFilesAreNotStaged)
{
    const QString zip = makeZip(QStringLiteral("2"));
    const QString folder = box.downloads() + QStringLiteral("/folder.zip");
    QDir().mkpath(folder);
    const QString fifo = box.downloads() + QStringLiteral("/fifo.zip");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = box.downloads() + QStringLiteral("/link.zip");
    ASSERT_TRUE(QFile::link(zip, link));

    const struct
    {
        QString path;
        qint64 code;
    } rows[]
        = { { folder, 256 }, { fifo, 256 }, { link, 256 }, { box.downloads() + QStringLiteral("/missing.zip"), 260 } };
    for (const auto &row : rows) {
        auto pipeline = makePipeline();
        const PipelineRun run = runPipeline(*pipeline, row.path, box.installed());
        EXPECT_EQ(run.code(), row.code) << row.path.toStdString();
        EXPECT_EQ(run.error ? run.error->domain : QString(), QStringLiteral("NSCocoaErrorDomain"));
        EXPECT_TRUE(run.progress.isEmpty());
        EXPECT_TRUE(box.leftovers().isEmpty()) << row.path.toStdString();
    }
}

TEST_F(ZipPipelineTest, UnknownExtensionsEndAfterStaging)
{
    const QString zip = makeZip(QStringLiteral("2"));
    for (const QString &name : { QStringLiteral("Foo.ZIP"), QStringLiteral("Foo.tar.gz"), QStringLiteral("Foo") }) {
        const QString renamed = box.downloads() + QLatin1Char('/') + name;
        ASSERT_TRUE(QFile::copy(zip, renamed));
        auto pipeline = makePipeline();
        const PipelineRun run = runPipeline(*pipeline, renamed, box.installed());
        EXPECT_EQ(run.code(), 3) << name.toStdString();
        EXPECT_EQ(run.error->description, QStringLiteral("Unsupported file format"));
        EXPECT_FALSE(pipeline->stagedArchivePath().isEmpty());
        EXPECT_TRUE(box.leftovers().isEmpty());
    }
}

TEST_F(ZipPipelineTest, SymbolicLinkTargetIsRefusedBeforeAnything)
{
    const QString zip = makeZip(QStringLiteral("2"));
    const QString link = box.applications() + QStringLiteral("/Link.app");
    ASSERT_TRUE(QFile::link(box.installed(), link));
    auto pipeline = makePipeline();
    const PipelineRun run = runPipeline(*pipeline, zip, link, TestSigner::publicKey(), TestSigner::sign(zip));
    EXPECT_FALSE(run.success);
    EXPECT_TRUE(run.progress.isEmpty());
    EXPECT_TRUE(pipeline->stagedArchivePath().isEmpty());
    EXPECT_TRUE(box.leftovers().isEmpty());
}

TEST_F(ZipPipelineTest, MissingTargetEndsAtTheWriteTest)
{
    const QString zip = makeZip(QStringLiteral("2"));
    auto pipeline = makePipeline();
    const PipelineRun run = runPipeline(*pipeline, zip, box.applications() + QStringLiteral("/Gone.app"),
        TestSigner::publicKey(), TestSigner::sign(zip));
    EXPECT_EQ(run.code(), 300);
    EXPECT_TRUE(box.leftovers().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(box.applications() + QStringLiteral("/Gone.app")));
}

TEST_F(ZipPipelineTest, FinderTagsFollowTheInstalledBundle)
{
    const QByteArray tags("Red,Work");
    if (::setxattr(QFile::encodeName(box.installed()).constData(), "user.xdg.tags", tags.constData(), tags.size(), 0)
        != 0)
        GTEST_SKIP() << "no user extended attributes here";
    const QString zip = makeZip(QStringLiteral("2"));
    auto pipeline = makePipeline();
    const PipelineRun run = runPipeline(*pipeline, zip, box.installed());
    ASSERT_TRUE(run.success);
    EXPECT_TRUE(run.logged(QStringLiteral("VLInstallationPipeline: Finder tags preserved: Red,Work")));
    char value[64] = {};
    ASSERT_EQ(
        ::getxattr(QFile::encodeName(run.preparedPath).constData(), "user.xdg.tags", value, sizeof value), tags.size());
    EXPECT_EQ(QByteArray(value), tags);

    // Without tags on the installed bundle the step is silent.
    ::removexattr(QFile::encodeName(box.installed()).constData(), "user.xdg.tags");
    auto second = makePipeline();
    const PipelineRun untagged = runPipeline(*second, makeZip(QStringLiteral("3")), box.installed());
    ASSERT_TRUE(untagged.success);
    for (const QString &line : untagged.logs)
        EXPECT_FALSE(line.contains(QStringLiteral("Finder tags"))) << line.toStdString();
}

} // namespace
