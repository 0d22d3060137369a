#include "PipelineTestSupport.h"

#include "tools/common/VLFileTree.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

namespace {

class DiskImagePipelineTest : public ::testing::Test
{
protected:
    // An image of a folder prepared by `fill`.
    template <typename Fill> QString makeImage(const Fill &fill)
    {
        // The image name below reuses the number counted up here, so the first call pairs image-1
        // with Foo-1.dmg. The folder is created before fill runs, since fill may put files
        // straight into it.
        const QString folder = box.root() + QStringLiteral("/image-") + QString::number(++m_serial);
        QDir().mkpath(folder);
        fill(folder);
        const QString image
            = box.downloads() + QStringLiteral("/Foo-") + QString::number(m_serial) + QStringLiteral(".dmg");
        PipelineSandbox::makeImage(folder, image);
        return image;
    }

    QString imageWithBundle(const QString &version)
    {
        return makeImage(
            [&](const QString &folder) { PipelineSandbox::makeBundle(folder + QStringLiteral("/Foo.app"), version); });
    }

    PipelineSandbox box;
    FakeCodeSigning signing;

private:
    int m_serial = 0;
};

TEST_F(DiskImagePipelineTest, SignedImageIsCopiedOutWithProgressAndDetached)
{
    const QString image = imageWithBundle(QStringLiteral("2"));
    auto pipeline = makeTestPipeline(box, signing);
    const PipelineRun run
        = runPipeline(*pipeline, image, box.installed(), TestSigner::publicKey(), TestSigner::sign(image));

    ASSERT_TRUE(run.success) << run.logs.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(PipelineSandbox::versionOf(run.preparedPath), QStringLiteral("2"));
    const QStringList left = box.leftovers();
    // The mount directory is gone as well: the one folder left is the copy's, and the prepared
    // bundle lies directly in it.
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left.first().startsWith(QStringLiteral("Velmira_DMGApp_")));
    EXPECT_EQ(run.preparedPath, box.base() + QLatin1Char('/') + left.first() + QStringLiteral("/Foo.app"));

    // The image was attached inside a private working directory.
    const auto mounted = std::find_if(run.logs.begin(), run.logs.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("VLInstallationPipeline: Using mount point: "));
    });
    ASSERT_NE(mounted, run.logs.end());
    EXPECT_TRUE(mounted->contains(box.base() + QStringLiteral("/Velmira_DMGMount_")));
    EXPECT_TRUE(std::any_of(run.logs.begin(), run.logs.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("VLInstallationPipeline: DMG mounted successfully at "))
            && line.endsWith(QStringLiteral(" (license agreement auto-accepted if present)"));
    }));

    // 0.0, 0.02, 0.06, 0.08, then one step per item the copy asks about (the bundle and
    // every item below it), then 0.59 and 0.6.
    QList<double> phase0;
    for (const auto &[phase, value] : run.progress) {
        if (phase == 0)
            phase0.append(value);
    }
    const std::uint64_t items = VLFileTree::countItems(run.preparedPath);
    // With 10 items this makes 4 + 11 + 2 = 17 reports.
    ASSERT_EQ(phase0.size(), qsizetype(4 + (items + 1) + 2));
    EXPECT_EQ(phase0.mid(0, 4), (QList<double> { 0.0, 0.02, 0.06, 0.08 }));
    // The copy has 0.59 - 0.08 = 0.51 to share out. With 10 items a step is 0.051, and as the
    // bundle itself also takes a step, the eleventh report is 0.08 + 0.561 = 0.641; the expected
    // values follow these raw sums up to the fixed 0.59.
    const double increment = 0.51 / double(items);
    EXPECT_DOUBLE_EQ(pipeline->fileProgressIncrement(), increment);
    for (qsizetype i = 0; i <= qsizetype(items); ++i)
        EXPECT_NEAR(phase0.at(4 + i), 0.08 + double(i + 1) * increment, 1e-9);
    EXPECT_EQ(phase0.mid(phase0.size() - 2), (QList<double> { 0.59, 0.6 }));
    EXPECT_EQ(run.progress.last(), (QPair<qint64, double> { 3, 1.0 }));
}

TEST_F(DiskImagePipelineTest, ImageWithLicenceAgreementIsAccepted)
{
    const QString image = makeImage([](const QString &folder) {
        PipelineSandbox::makeBundle(folder + QStringLiteral("/Foo.app"), QStringLiteral("2"));
        QFile licence(folder + QStringLiteral("/.kl-license"));
        licence.open(QIODevice::WriteOnly);
        licence.write("Terms.");
    });
    auto pipeline = makeTestPipeline(box, signing);
    const PipelineRun run = runPipeline(*pipeline, image, box.installed());
    EXPECT_TRUE(run.success) << run.logs.join(QLatin1Char('\n')).toStdString();
}

struct HostileImageRow
{
    const char *name;
    std::function<void(const QString &folder)> fill; // empty: not an image at all
    qint64 expectedCode;
    const char *expectedDescription;
    const char *expectedLog = nullptr;
    double expectedIncrement = 0.0; // checked when set
};
// Test output names the row, not its bytes.
inline void PrintTo(const HostileImageRow &row, std::ostream *os)
{
    *os << row.name;
}


class HostileImageTest : public DiskImagePipelineTest, public ::testing::WithParamInterface<HostileImageRow>
{
};

// Besides the error, two things must hold for every row, whatever stage the refusal came at: no
// working directory is left, and the installed bundle is the one from before.
TEST_P(HostileImageTest, IsRefusedWithoutTraces)
{
    const HostileImageRow &row = GetParam();
    QString image;
    if (row.fill) {
        image = makeImage(row.fill);
    } else {
        // This row goes without makeImage: 64 KiB of the letter x, which must fail at mounting
        // already.
        image = box.downloads() + QStringLiteral("/corrupt.dmg");
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64 * 1024, 'x'));
    }
    auto pipeline = makeTestPipeline(box, signing);
    const PipelineRun run = runPipeline(*pipeline, image, box.installed());

    EXPECT_FALSE(run.success);
    EXPECT_EQ(run.code(), row.expectedCode) << run.logs.join(QLatin1Char('\n')).toStdString();
    if (row.expectedDescription) {
        EXPECT_EQ(run.error->description, QString::fromUtf8(row.expectedDescription));
    }
    if (row.expectedIncrement > 0.0) {
        EXPECT_DOUBLE_EQ(pipeline->fileProgressIncrement(), row.expectedIncrement);
    }
    if (row.expectedLog) {
        EXPECT_TRUE(run.logged(QString::fromUtf8(row.expectedLog))) << run.logs.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_TRUE(box.leftovers().isEmpty()) << box.leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(PipelineSandbox::versionOf(box.installed()), QStringLiteral("1"));
}

// Opening for writing creates the empty file and the destructor closes it; the parent folder must
// exist already.
void touch(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

// A bundle counts only as a folder directly in the image's root: one under Payload and a plain
// file named Foo.app both give code 8. Corrupt and encrypted images end alike, at mounting, with
// code 6. The last lambda names each test after its row, so row names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, HostileImageTest,
    ::testing::Values(HostileImageRow { "Corrupt", {}, 6, "Failed to mount DMG (exit code 1)" },
        HostileImageRow { "Encrypted",
            [](const QString &folder) {
                PipelineSandbox::makeBundle(folder + QStringLiteral("/Foo.app"), QStringLiteral("2"));
                touch(folder + QStringLiteral("/.kl-encrypted"));
            },
            6, "Failed to mount DMG (exit code 1)" },
        HostileImageRow { "NoBundle", [](const QString &folder) { touch(folder + QStringLiteral("/README")); }, 8,
            "No .app bundle found in DMG" },
        HostileImageRow { "BundleInsideFolder",
            [](const QString &folder) {
                PipelineSandbox::makeBundle(folder + QStringLiteral("/Payload/Foo.app"), QStringLiteral("2"));
            },
            8, "No .app bundle found in DMG" },
        HostileImageRow { "AppIsFile", [](const QString &folder) { touch(folder + QStringLiteral("/Foo.app")); }, 8,
            "No .app bundle found in DMG" },
        HostileImageRow { "SymlinkLeavingTheBundle",
            [](const QString &folder) {
                PipelineSandbox::makeBundle(folder + QStringLiteral("/Foo.app"), QStringLiteral("2"));
                // The target is resolved from Resources: one ".." is Contents, two are Foo.app,
                // three the folder around it, so the link leaves the bundle by one level.
                QFile::link(QStringLiteral("../../.."), folder + QStringLiteral("/Foo.app/Contents/Resources/up"));
            },
            512, nullptr },
        // Nothing below the bundle counts as one item: the copy's one report reaches 0.59.
        HostileImageRow { "EmptyBundle",
            [](const QString &folder) { QDir().mkpath(folder + QStringLiteral("/Foo.app")); }, 200, nullptr,
            "VLInstallationPipeline: Warning - no files found to count, falling back to single progress increment",
            0.51 }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
