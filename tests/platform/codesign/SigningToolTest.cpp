/*
 * Runs the signing tool as a separate process and judges its work with the library's own verifier.
 * Tests create keys and certificates through the tool, sign a bundle or flat file, and then check
 * the result against a requirement text. Files live in a temporary folder that belongs to one
 * test, so later steps can rely on names made by earlier ones. The last test covers commands that
 * must fail, and tells them apart by exit code.
 */
#include "platform/codesign/StaticCode.h"
#include "support/codesign/TestCodeSigning.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace codesign;

namespace {

const QString DeveloperIDTeamA
    = QStringLiteral("anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] and certificate "
                     "leaf[field.1.2.840.113635.100.6.1.13] and certificate leaf[subject.OU] = \"TEAMAAAAAA\"");

class SigningToolTest : public ::testing::Test
{
protected:
    // Returns the tool's exit code, or -1 if it crashed, so a crash cannot pass for one of the
    // expected codes. Only standard output is captured, and an empty working folder means the tool
    // runs in the test's own.
    int klsign(const QStringList &arguments, QString *output = nullptr, const QString &workingFolder = {})
    {
        QProcess process;
        process.setWorkingDirectory(workingFolder);
        process.start(QStringLiteral(KL_KLSIGN), arguments);
        EXPECT_TRUE(process.waitForFinished(20000));
        if (output)
            *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QString file(const QString &name) const { return m_dir.filePath(name); }

    // Opens the path anew on each call, so a check sees what is on disk now and keeps nothing from
    // an earlier one. If the code object cannot be created, that error is returned in place of a
    // validity result.
    OSStatus check(const QString &path, const QString &text)
    {
        StaticCode code;
        Requirement requirement;
        EXPECT_EQ(Requirement::createWithString(text, kSecCSDefaultFlags, &requirement), errSecSuccess);
        const OSStatus created = StaticCode::createWithPath(path, kSecCSDefaultFlags, &code);
        return created != errSecSuccess ? created : code.checkValidity(kSecCSDefaultFlags, &requirement);
    }

    // Intermediate and leaf under the test anchor, made with the tool.
    QString chain(bool developerIDAuthority)
    {
        // The anchor key is a fixture, while the other keys are made here. They must exist before
        // the certificates that name them, and the intermediate key both gets a certificate and
        // issues the leaf.
        const QString anchorKey = QStringLiteral(KL_FIXTURES_DIR "/codesign/test-anchor.key");
        // The prefix keeps the two kinds of chain apart in one folder. Without it a second call
        // would fail, because genkey refuses to write over an existing key. The key that belongs
        // to the returned chain is dleaf.key or nleaf.key.
        const QString tag = developerIDAuthority ? QStringLiteral("d") : QStringLiteral("n");
        EXPECT_EQ(klsign({ "genkey", file(tag + "int.key") }), 0);
        EXPECT_EQ(klsign({ "genkey", file(tag + "leaf.key") }), 0);
        EXPECT_EQ(klsign({ "anchor", "--key", anchorKey, "--cn", "Test Root", "--out", file("root.cert") }), 0);
        QStringList intermediate { "intermediate", "--issuer-key", anchorKey, "--key", file(tag + "int.key"), "--cn",
            "Developer ID Certification Authority", "--out", file(tag + "int.cert") };
        if (!developerIDAuthority)
            intermediate << "--no-developer-id";
        EXPECT_EQ(klsign(intermediate), 0);
        EXPECT_EQ(klsign({ "leaf", "--issuer-key", file(tag + "int.key"), "--key", file(tag + "leaf.key"), "--cn",
                      "Developer ID Application: Test", "--team", "TEAMAAAAAA", "--out", file(tag + "leaf.cert") }),
            0);
        // Leaf first, root last, joined by commas as the --chain option takes them.
        return file(tag + "leaf.cert") + ',' + file(tag + "int.cert") + ',' + file("root.cert");
    }

    QTemporaryDir m_dir;
};

TEST_F(SigningToolTest, SignsABundleTheVerifierAcceptsUntilTampered)
{
    const QString certificates = chain(true);
    const QString bundle = file("App.app");
    ASSERT_TRUE(TestCodeSigning::makeBundle(bundle, QStringLiteral("com.example.App")));
    ASSERT_EQ(klsign({ "sign", "--key", file("dleaf.key"), "--chain", certificates, bundle }), 0);
    EXPECT_EQ(check(bundle, DeveloperIDTeamA), errSecSuccess);

    // Adding to a sealed resource leaves the executable and the certificates alone, so the
    // expected error points at the resource and not at the requirement.
    QFile resource(bundle + QStringLiteral("/Contents/Resources/strings.txt"));
    ASSERT_TRUE(resource.open(QIODevice::Append));
    resource.write("tampered");
    // Closing writes out the buffered bytes; until then the verifier could still read the old
    // contents.
    resource.close();
    EXPECT_EQ(check(bundle, DeveloperIDTeamA), errSecCSBadResource);

    // Signing again seals the new state.
    ASSERT_EQ(klsign({ "sign", "--key", file("dleaf.key"), "--chain", certificates, bundle }), 0);
    EXPECT_EQ(check(bundle, DeveloperIDTeamA), errSecSuccess);
}

TEST_F(SigningToolTest, SignsABundleNamedRelativeToTheWorkingFolder)
{
    const QString bundle = file("Target.app");
    ASSERT_TRUE(TestCodeSigning::makeBundle(bundle, QStringLiteral("com.example.Target")));
    // The bundle is given by name alone, so the tool has to resolve it against its working folder.
    // Resolving it a second time from inside the bundle would leave a Target.app within
    // Target.app, which the last check rules out.
    ASSERT_EQ(klsign({ "sign", "--adhoc", "Target.app" }, nullptr, m_dir.path()), 0);
    EXPECT_EQ(check(bundle, QStringLiteral("identifier \"com.example.Target\"")), errSecSuccess);
    EXPECT_FALSE(QFileInfo::exists(bundle + QStringLiteral("/Target.app")));
}

TEST_F(SigningToolTest, SignsFlatFilesAndHonoursTheMarkers)
{
    const QString withMarker = chain(true);
    const QString withoutMarker = chain(false);
    const QString image = file("Update.dmg");
    QFile out(image);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(3000, 'i'));
    out.close();
    // The same file is signed three times, and each signature takes the place of the one before.
    // With the second chain the full requirement fails on the missing intermediate field, while
    // the shorter one still passes, so the signature itself is good. The ad hoc signature has an
    // identifier but no certificates, so the anchor clause fails.
    ASSERT_EQ(klsign({ "sign", "--key", file("dleaf.key"), "--chain", withMarker, image }), 0);
    EXPECT_EQ(check(image, DeveloperIDTeamA), errSecSuccess);
    ASSERT_EQ(klsign({ "sign", "--key", file("nleaf.key"), "--chain", withoutMarker, image }), 0);
    EXPECT_EQ(check(image, DeveloperIDTeamA), errSecCSReqFailed);
    EXPECT_EQ(check(image, QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = \"TEAMAAAAAA\"")),
        errSecSuccess);
    ASSERT_EQ(klsign({ "sign", "--adhoc", "--identifier", "com.example.image", image }), 0);
    EXPECT_EQ(check(image, QStringLiteral("identifier \"com.example.image\"")), errSecSuccess);
    EXPECT_EQ(check(image, QStringLiteral("anchor apple generic")), errSecCSReqFailed);
}

TEST_F(SigningToolTest, RefusesBadCommandLines)
{
    const QString target = file("x");
    // Creates an empty file: a target that exists but does not hold a key.
    QFile(target).open(QIODevice::WriteOnly);
    // A FIFO where a key or certificate is expected is refused at once, not waited on.
    const QString fifo = file("fifo");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // tool that waited would run into the 20 second limit in klsign().
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString publicKey;
    ASSERT_EQ(klsign({ "genkey", file("k.key") }, &publicKey), 0);
    EXPECT_EQ(publicKey.size(), 64);
    QString again;
    EXPECT_EQ(klsign({ "pubkey", file("k.key") }, &again), 0);
    EXPECT_EQ(again, publicKey);

    struct Row
    {
        const char *name;
        QStringList arguments;
        int exitCode;
    };
    // Exit code 1 stands for a command line that is wrong in itself, such as --adhoc together with
    // --key. Code 2 stands for a well-formed command that fails on what it is given, such as an
    // existing key file or a requirement that does not compile.
    const Row rows[] = {
        { "nothing", {}, 1 },
        { "unknown_command", { "frobnicate" }, 1 },
        { "adhoc_with_key", { "sign", "--adhoc", "--key", file("k.key"), target }, 1 },
        { "key_without_chain", { "sign", "--key", file("k.key"), target }, 1 },
        { "unknown_option", { "sign", "--adhoc", "--force", target }, 1 },
        { "leaf_without_team",
            { "leaf", "--issuer-key", file("k.key"), "--key", file("k.key"), "--cn", "x", "--out", file("c") }, 1 },
        { "genkey_over_existing", { "genkey", file("k.key") }, 2 },
        { "not_a_key", { "pubkey", target }, 2 },
        { "key_is_a_fifo", { "pubkey", fifo }, 2 },
        { "signing_key_is_a_fifo", { "sign", "--key", fifo, "--chain", file("c"), target }, 2 },
        { "certificate_is_a_fifo", { "sign", "--key", file("k.key"), "--chain", fifo, target }, 2 },
        { "requirement_not_compiling", { "sign", "--adhoc", "--requirement", "anchor nobody", target }, 2 },
        { "bundle_without_info_plist", { "sign", "--adhoc", m_dir.path() }, 2 },
    };
    for (const Row &row : rows)
        EXPECT_EQ(klsign(row.arguments), row.exitCode) << row.name;
}

} // namespace
