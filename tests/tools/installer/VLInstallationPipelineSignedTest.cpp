#include "PipelineTestSupport.h"

#include "support/codesign/TestCodeSigning.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

// The whole pass with the real verifiers: bundles signed under the test anchor.
namespace {

// TamperedAfterSigning is signed by TeamA first and changed afterwards, so it differs from TeamA
// in one resource only.
enum class Signing { TeamA, TeamB, TamperedAfterSigning, Unsigned };

struct SignedRow
{
    const char *name;
    bool image;
    Signing signing;
    bool eddsa; // a valid archive signature under the given key
    qint64 expectedCode;
    // 0 leaves the inner error unchecked.
    qint64 expectedUnderlying;
};
// Test output names the row, not its bytes.
inline void PrintTo(const SignedRow &row, std::ostream *os)
{
    *os << row.name;
}


class SignedPipelineTest : public ::testing::TestWithParam<SignedRow>
{
protected:
    // The version file is written and closed before signing, because a change under
    // Contents/Resources after signing is exactly what the tampered case uses to break the
    // signature. False means that some step failed, and the test asserts on it.
    static bool makeSignedBundle(const QString &path, const QString &version, Signing signing)
    {
        if (!TestCodeSigning::makeBundle(path, QStringLiteral("com.korvane.Keylooms")))
            return false;
        QFile file(path + QStringLiteral("/Contents/Resources/version"));
        if (!file.open(QIODevice::WriteOnly) || file.write(version.toUtf8()) <= 0)
            return false;
        file.close();
        switch (signing) {
        case Signing::Unsigned:
            return true;
        case Signing::TeamB:
            return TestCodeSigning::signBundle(path, TestCodeSigning::identity(TestCodeSigning::TeamB));
        case Signing::TeamA:
        case Signing::TamperedAfterSigning:
            break;
        }
        if (!TestCodeSigning::signBundle(path, TestCodeSigning::identity(TestCodeSigning::TeamA)))
            return false;
        if (signing == Signing::TamperedAfterSigning) {
            QFile resource(path + QStringLiteral("/Contents/Resources/strings.txt"));
            return resource.open(QIODevice::Append) && resource.write("tampered\n") > 0;
        }
        return true;
    }

    PipelineSandbox box;
};

TEST_P(SignedPipelineTest, AcceptsOnlyWhatVerifies)
{
    const SignedRow &row = GetParam();
    // The installed bundle is rebuilt with TeamA's real signature, since the update's team is
    // compared with it.
    QDir(box.installed()).removeRecursively();
    ASSERT_TRUE(makeSignedBundle(box.installed(), QStringLiteral("1"), Signing::TeamA));

    const QString folder = box.root() + QStringLiteral("/update");
    ASSERT_TRUE(makeSignedBundle(folder + QStringLiteral("/Foo.app"), QStringLiteral("2"), row.signing));
    const QString archive = box.downloads() + (row.image ? QStringLiteral("/Foo.dmg") : QStringLiteral("/Foo.zip"));
    if (row.image)
        PipelineSandbox::makeImage(folder, archive);
    else
        PipelineSandbox::zipFolder(folder, archive);

    auto pipeline = std::make_unique<VLInstallationPipeline>();
    pipeline->setWorkingDirectoryBase(box.base());
    // Without a key and a signature the bundle's own code signature has to carry the decision.
    const PipelineRun run = row.eddsa
        ? runPipeline(*pipeline, archive, box.installed(), TestSigner::publicKey(), TestSigner::sign(archive))
        : runPipeline(*pipeline, archive, box.installed());

    EXPECT_EQ(run.code(), row.expectedCode) << run.logs.join(QLatin1Char('\n')).toStdString();
    if (row.expectedUnderlying) {
        ASSERT_TRUE(run.error && run.error->underlying);
        EXPECT_EQ(run.error->underlying->code, row.expectedUnderlying);
    }
    if (row.expectedCode == 0) {
        ASSERT_TRUE(run.success);
        EXPECT_EQ(PipelineSandbox::versionOf(run.preparedPath), QStringLiteral("2"));
        // One folder remains, holding the prepared bundle; the swap and the wait for the old tree
        // must clear it, which the last check of the test confirms.
        EXPECT_EQ(box.leftovers().size(), 1);

        // The service then swaps it in.
        Error error;
        ASSERT_TRUE(pipeline->performSwapFromPreparedBundle(run.preparedPath, box.installed(), &error))
            << error.description.toStdString();
        EXPECT_EQ(PipelineSandbox::versionOf(box.installed()), QStringLiteral("2"));
        pipeline->removeOldTrees();
    } else {
        EXPECT_TRUE(box.leftovers().isEmpty());
        EXPECT_EQ(PipelineSandbox::versionOf(box.installed()), QStringLiteral("1"));
    }
    EXPECT_TRUE(box.leftovers().isEmpty());
}

// Zip and image give the same codes for the same signing. A team change is refused with 200 over
// 104, yet passes once the archive signature verifies. Appending to a resource gives 105, and no
// signature at all 103.
INSTANTIATE_TEST_SUITE_P(Rows, SignedPipelineTest,
    ::testing::Values(SignedRow { "ZipSameTeam", false, Signing::TeamA, false, 0, 0 },
        SignedRow { "ZipOtherTeam", false, Signing::TeamB, false, 200, 104 },
        SignedRow { "ZipOtherTeamWithArchiveSignature", false, Signing::TeamB, true, 0, 0 },
        SignedRow { "ZipTampered", false, Signing::TamperedAfterSigning, false, 200, 105 },
        SignedRow { "ZipUnsigned", false, Signing::Unsigned, false, 200, 103 },
        SignedRow { "ImageSameTeam", true, Signing::TeamA, false, 0, 0 },
        SignedRow { "ImageSameTeamWithArchiveSignature", true, Signing::TeamA, true, 0, 0 },
        SignedRow { "ImageTampered", true, Signing::TamperedAfterSigning, false, 200, 105 },
        SignedRow { "ImageOtherTeam", true, Signing::TeamB, false, 200, 104 }),
    [](const auto &info) { return std::string(info.param.name); });

// A privileged pass whose archive signature fails under the installed key, so the archive
// itself must carry a Developer ID signature of the installed team.
TEST(SignedPrivilegedPipelineTest, DeveloperIDSignedImageMayBeUnpacked)
{
    // Both bundles are signed by TeamA in either row; the image file's own signature is the one
    // difference.
    const struct
    {
        const char *name;
        bool developerID;
        qint64 expectedCode;
    } rows[] = { { "signed", true, 0 }, { "unsigned", false, 210 } };
    for (const auto &row : rows) {
        // A new sandbox for each row, so nothing of the first run reaches the second.
        PipelineSandbox box;
        QDir(box.installed()).removeRecursively();
        ASSERT_TRUE(TestCodeSigning::makeBundle(box.installed(), QStringLiteral("com.korvane.Keylooms")));
        ASSERT_TRUE(TestCodeSigning::signBundle(box.installed(), TestCodeSigning::identity(TestCodeSigning::TeamA)));
        const QString folder = box.root() + QStringLiteral("/update");
        ASSERT_TRUE(
            TestCodeSigning::makeBundle(folder + QStringLiteral("/Foo.app"), QStringLiteral("com.korvane.Keylooms")));
        ASSERT_TRUE(TestCodeSigning::signBundle(
            folder + QStringLiteral("/Foo.app"), TestCodeSigning::identity(TestCodeSigning::TeamA)));
        const QString image = box.downloads() + QStringLiteral("/Foo.dmg");
        PipelineSandbox::makeImage(folder, image);
        if (row.developerID) {
            ASSERT_TRUE(TestCodeSigning::signFile(image, TestCodeSigning::identity(TestCodeSigning::TeamA)));
        }

        VLInstallationPipeline pipeline;
        pipeline.setWorkingDirectoryBase(box.base());
        pipeline.setRequireArchiveSignatureBeforeExtraction(true);
        // The signature is made with TestSigner's key but checked against the other public key, so
        // it cannot verify and the image's code signature decides.
        const PipelineRun run
            = runPipeline(pipeline, image, box.installed(), TestSigner::otherPublicKey(), TestSigner::sign(image));
        EXPECT_EQ(run.code(), row.expectedCode) << row.name << "\n" << run.logs.join(QLatin1Char('\n')).toStdString();
        if (row.expectedCode == 210) {
            ASSERT_TRUE(run.error->underlying);
            EXPECT_EQ(run.error->underlying->code, 107);
            // No report at all, not even a first 0.0: the refusal comes before unpacking begins.
            EXPECT_TRUE(run.progress.isEmpty());
        }
    }
}

} // namespace
