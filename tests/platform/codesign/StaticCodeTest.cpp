/*
 * Builds signed bundles and flat files in a temporary folder, damages them in one known way at a
 * time, and pins the exact status that validation returns. Most tests go through check, which
 * creates a new StaticCode per call, so a change on disk made between two calls is seen by the
 * second. Signatures come from two routes: the TestCodeSigning helpers, which sign normally, and
 * writeSignature, which seals whatever manifest and chain it is handed so that odd combinations
 * reach the validator. Tests on the second route start from signedBundle, scan the tree with
 * currentManifest, and alter a single thing before signing.
 */
#include "platform/codesign/StaticCode.h"
#include "platform/codesign/CodeManifest.h"
#include "platform/codesign/CodeSignature.h"
#include "support/codesign/TestCodeSigning.h"
#include "tools/signing/CertificateIssuer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace codesign;

namespace {

// The team is written out literally, so it has to stay equal to the subject.OU that
// TestCodeSigning puts in team A leaves. If they drift apart, rows expecting success end in
// errSecCSReqFailed.
const QString TeamARequirement
    = QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = \"TEAMAAAAAA\"");

// Parent folders are created and old content is truncated, so the same call can add a file or
// replace one. A short write counts as failure through the size comparison. The file closes on
// return, so the next check reads the new bytes.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// A text that does not compile records a failure but does not stop the test. The caller carries on
// with the returned object, so a compile failure in the log explains later mismatches.
Requirement compile(const QString &text)
{
    Requirement requirement;
    EXPECT_EQ(Requirement::createWithString(text, kSecCSDefaultFlags, &requirement), errSecSuccess) << qPrintable(text);
    return requirement;
}

// The status may come from creation or from validation, and callers cannot tell which. errors is
// only passed on to checkValidity, so after a failed creation it still holds what the caller put
// there.
OSStatus check(const QString &path, const QString &requirementText = {}, Error *errors = nullptr)
{
    StaticCode code;
    const OSStatus created = StaticCode::createWithPath(path, kSecCSDefaultFlags, &code);
    if (created != errSecSuccess)
        return created;
    // Without a text the signature and seal are judged alone, with no demand on who signed.
    // HostileChainsAreRefused depends on this split: an unknown self-signed root passes here and
    // fails once the team requirement is added.
    if (requirementText.isEmpty())
        return code.checkValidity(kSecCSDefaultFlags, nullptr, errors);
    const Requirement requirement = compile(requirementText);
    return code.checkValidity(kSecCSCheckAllArchitectures, &requirement, errors);
}

// gtest constructs a new fixture for each test, so tests never see each other's files, and m_dir
// deletes its contents on destruction.
class StaticCodeTest : public ::testing::Test
{
protected:
    // The framework and its links have to be in place before signBundle runs, since anything
    // created afterwards would count as an added file. Different names let one test keep several
    // bundles side by side in m_dir.
    QString signedBundle(const QString &name = QStringLiteral("App.app"))
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(TestCodeSigning::makeBundle(path, QStringLiteral("com.example.App")));
        EXPECT_TRUE(QDir(path).mkpath(QStringLiteral("Contents/Frameworks/K.framework/Versions/A")));
        EXPECT_TRUE(writeFile(path + QStringLiteral("/Contents/Frameworks/K.framework/Versions/A/K"), "lib"));
        // Link targets resolve from the folder holding the link: Current leads to Versions/A, and
        // K.framework/K goes through Versions/Current/K to Versions/A/K. The signed state thus
        // already contains legitimate links, and validation must accept them.
        EXPECT_EQ(::symlink("A",
                      QFile::encodeName(path + QStringLiteral("/Contents/Frameworks/K.framework/Versions/Current"))
                          .constData()),
            0);
        EXPECT_EQ(::symlink("Versions/Current/K",
                      QFile::encodeName(path + QStringLiteral("/Contents/Frameworks/K.framework/K")).constData()),
            0);
        EXPECT_TRUE(TestCodeSigning::signBundle(path, TestCodeSigning::identity(TestCodeSigning::TeamA)));
        return path;
    }

    // Signs a hand-made manifest with a chain of our choosing, as a hostile signer would.
    void writeSignature(const QString &bundle, const QByteArray &manifest, const SigningIdentity &identity)
    {
        // Key and chain are taken from identity without checking that they belong together, which
        // is how a row can sign with one key and present the certificates of another. The
        // signature covers what signedMessage derives from the manifest, not the manifest bytes as
        // such.
        CodeSignature signature;
        signature.manifest = manifest;
        signature.certificates = identity.chain;
        signature.signature = identity.key.sign(CodeSignature::signedMessage(manifest));
        // Replaces the signature that signedBundle left. A failing ASSERT returns from this helper
        // only, so the calling test keeps running with the failure recorded.
        ASSERT_TRUE(writeFile(bundle + QLatin1Char('/') + CodeManifest::SignaturePath, signature.serialize()));
    }

    // Entries mirror the disk at the moment of the call, so a test that changes files has to call
    // this again before signing. scanBundle fills in entries alone; the identifier and main
    // executable are set by hand to match the bundle made by signedBundle.
    CodeManifest currentManifest(const QString &bundle)
    {
        CodeManifest manifest;
        manifest.identifier = QStringLiteral("com.example.App");
        manifest.mainExecutable = QStringLiteral("Contents/MacOS/App");
        QString detail;
        EXPECT_EQ(CodeManifest::scanBundle(bundle, &manifest.entries, &detail), errSecSuccess) << qPrintable(detail);
        return manifest;
    }

    QTemporaryDir m_dir;
};

TEST_F(StaticCodeTest, SignedBundleIsValidAndDescribesItself)
{
    const QString path = signedBundle();
    Error errors;
    EXPECT_EQ(check(path, TeamARequirement, &errors), errSecSuccess) << qPrintable(errors.description);

    StaticCode code;
    ASSERT_EQ(StaticCode::createWithPath(path, kSecCSDefaultFlags, &code), errSecSuccess);
    Requirement designated;
    ASSERT_EQ(code.copyDesignatedRequirement(kSecCSDefaultFlags, &designated), errSecSuccess);
    // Compared as literal text, so clause order, quoting and spacing are all part of the
    // expectation.
    EXPECT_EQ(designated.text(),
        QStringLiteral("identifier \"com.example.App\" and anchor apple generic and "
                       "certificate leaf[subject.OU] = \"TEAMAAAAAA\""));
    // Feeds the derived requirement back into the same code: a signed bundle has to satisfy the
    // requirement it names for itself.
    EXPECT_EQ(code.checkValidity(kSecCSDefaultFlags, &designated), errSecSuccess);
    SigningInformation information;
    ASSERT_EQ(code.copySigningInformation(kSecCSSigningInformation, &information), errSecSuccess);
    EXPECT_TRUE(information.isSigned);
    EXPECT_EQ(information.teamIdentifier, TestCodeSigning::TeamA);
    EXPECT_EQ(information.identifier, QStringLiteral("com.example.App"));
    EXPECT_EQ(information.certificates.size(), 3);
}

// Each row damages its own freshly signed bundle, so no change carries over into the next row.
TEST_F(StaticCodeTest, ChangesAfterSigningBreakTheSeal)
{
    // detail is matched against the end of the description, so wording in front of it may change
    // without breaking a row, while the bundle-relative path at its end may not.
    struct Row
    {
        const char *name;
        std::function<void(const QString &)> change;
        OSStatus expected;
        const char *detail;
    };
    const auto at = [](const QString &bundle, const char *relative) {
        return bundle + QLatin1Char('/') + QLatin1String(relative);
    };
    // Content, mode, additions and removals all give errSecCSBadResource, and detail tells them
    // apart. The chmod row leaves the bytes alone, so the executable bit must be sealed too. The
    // file beside the signature shows that the _CodeSignature folder as a whole is not exempt.
    // From Contents/Resources, "../../../outside" climbs to Contents, to the bundle root, then one
    // level above it, which earns the separate symlink status. A damaged signature is a format
    // error, a removed one means unsigned.
    const Row rows[] = {
        { "resource_modified", [&](const QString &b) { writeFile(at(b, "Contents/Resources/strings.txt"), "bye\n"); },
            errSecCSBadResource, "file modified: Contents/Resources/strings.txt" },
        { "executable_modified",
            [&](const QString &b) { writeFile(at(b, "Contents/MacOS/App"), "#!/bin/sh\nexit 1\n"); },
            errSecCSBadResource, "file modified: Contents/MacOS/App" },
        { "executable_bit_added",
            [&](const QString &b) { ::chmod(QFile::encodeName(at(b, "Contents/Resources/strings.txt")), 0755); },
            errSecCSBadResource, "file modified: Contents/Resources/strings.txt" },
        { "file_added", [&](const QString &b) { writeFile(at(b, "Contents/Resources/extra.txt"), "x"); },
            errSecCSBadResource, "file added: Contents/Resources/extra.txt" },
        { "file_added_beside_signature",
            [&](const QString &b) { writeFile(at(b, "Contents/_CodeSignature/extra"), "x"); }, errSecCSBadResource,
            "file added: Contents/_CodeSignature/extra" },
        { "file_removed", [&](const QString &b) { QFile::remove(at(b, "Contents/Resources/strings.txt")); },
            errSecCSBadResource, "file missing: Contents/Resources/strings.txt" },
        { "link_retargeted",
            [&](const QString &b) {
                // symlink fails when the path exists, so the old link goes first. Nothing named B
                // exists in Versions: what differs from the seal is the target text of the link,
                // not a file behind it.
                QFile::remove(at(b, "Contents/Frameworks/K.framework/Versions/Current"));
                ::symlink(
                    "B", QFile::encodeName(at(b, "Contents/Frameworks/K.framework/Versions/Current")).constData());
            },
            errSecCSBadResource, "file modified: Contents/Frameworks/K.framework/Versions/Current" },
        { "link_out_of_bundle_added",
            [&](const QString &b) {
                ::symlink("../../../outside", QFile::encodeName(at(b, "Contents/Resources/escape")).constData());
            },
            errSecCSInvalidSymlink, "link points outside the bundle: Contents/Resources/escape" },
        { "absolute_link_added",
            [&](const QString &b) {
                ::symlink("/etc/passwd", QFile::encodeName(at(b, "Contents/Resources/passwd")).constData());
            },
            errSecCSInvalidSymlink, "link points outside the bundle: Contents/Resources/passwd" },
        { "fifo_added",
            [&](const QString &b) { ::mkfifo(QFile::encodeName(at(b, "Contents/Resources/pipe")).constData(), 0600); },
            errSecCSBadResource, "special file: Contents/Resources/pipe" },
        { "signature_damaged",
            [&](const QString &b) { writeFile(at(b, "Contents/_CodeSignature/CodeResources"), "junk"); },
            errSecCSBadObjectFormat, "signature does not parse" },
        { "signature_removed", [&](const QString &b) { QFile::remove(at(b, "Contents/_CodeSignature/CodeResources")); },
            errSecCSUnsigned, "" },
    };
    for (const Row &row : rows) {
        const QString bundle = signedBundle(QString::fromLatin1(row.name) + QStringLiteral(".app"));
        row.change(bundle);
        Error errors;
        EXPECT_EQ(check(bundle, TeamARequirement, &errors), row.expected)
            << row.name << ": " << qPrintable(errors.description);
        // The error object has to repeat the returned status, so callers may read either one.
        EXPECT_EQ(errors.code, row.expected) << row.name;
        EXPECT_TRUE(errors.description.endsWith(QLatin1String(row.detail)))
            << row.name << ": " << qPrintable(errors.description);
    }
}

// Both manifests are scanned from the disk and properly signed, so no hash mismatch or bad
// signature can hide the refusal under test.
TEST_F(StaticCodeTest, BundleWithoutSealedInfoPlistOrMainExecutableIsRefused)
{
    const QString bundle = signedBundle();
    const SigningIdentity identity = TestCodeSigning::identity(TestCodeSigning::TeamA);
    CodeManifest manifest = currentManifest(bundle);
    // strings.txt is sealed and unaltered, so being listed in the manifest is not enough to serve
    // as main executable.
    manifest.mainExecutable = QStringLiteral("Contents/Resources/strings.txt");
    writeSignature(bundle, manifest.serialize(), identity);
    EXPECT_EQ(check(bundle), errSecCSNoMainExecutable);

    manifest = currentManifest(bundle);
    QFile::remove(bundle + QStringLiteral("/Contents/Info.plist"));
    // The scan has to follow the removal. An earlier one would still list Info.plist, and the case
    // would become a missing file, as in file_removed, instead of a valid seal that never mentions
    // it.
    manifest = currentManifest(bundle);
    writeSignature(bundle, manifest.serialize(), identity);
    EXPECT_EQ(check(bundle), errSecCSInfoPlistFailed);
}

// All rows sign the same intact manifest, so only the chain and the signing key vary.
TEST_F(StaticCodeTest, HostileChainsAreRefused)
{
    const QString bundle = signedBundle();
    const QByteArray manifest = currentManifest(bundle).serialize();
    const SigningKey anchor = TestCodeSigning::testAnchorKey();
    // a and b act as authorities unknown to the anchor, and leaf is the key that signs the
    // manifest in most rows. leafRecord is issued by a, so the rows using it differ in how, or
    // whether, the chain vouches for a.
    const SigningKey a = SigningKey::generate();
    const SigningKey b = SigningKey::generate();
    const SigningKey leaf = SigningKey::generate();
    const QByteArray leafRecord
        = CertificateIssuer::leaf(a, leaf.publicKey(), QStringLiteral("L"), TestCodeSigning::TeamA, true);

    // The two statuses differ in one row only, self_signed_unknown_root: the chain is consistent
    // in itself, so plain validity succeeds, but it does not end at the anchor that the
    // requirement asks for.
    struct Row
    {
        const char *name;
        SigningIdentity identity;
        OSStatus validity; // without a requirement
        OSStatus requirement; // against the team requirement
    };
    // A team A leaf key issuing a "leaf" for team B: only authorities may issue.
    const SigningIdentity teamA = TestCodeSigning::identity(TestCodeSigning::TeamA);
    // forged signs the manifest, its certificate is signed with team A's leaf key, and team A's
    // own chain follows. Each signature is genuine, which leaves the role of the issuing
    // certificate as the ground for refusal.
    const SigningKey forged = SigningKey::generate();
    SigningIdentity leafAsIssuer { forged,
        { CertificateIssuer::leaf(teamA.key, forged.publicKey(), QStringLiteral("F"), TestCodeSigning::TeamB, true) } };
    leafAsIssuer.chain += teamA.chain;

    // Built from the leaf upwards: each round certifies the current issuer's public key with the
    // next key, which then becomes the issuer. The eighth round uses the anchor key, so the chain
    // is correctly linked to the anchor, and its 1 + 8 = 9 certificates are what sets it apart.
    QList<QByteArray> tooLong { leafRecord };
    SigningKey issuer = a;
    for (int i = 0; i < 8; ++i) {
        const SigningKey next = i == 7 ? anchor : SigningKey::generate();
        tooLong.append(CertificateIssuer::intermediate(next, issuer.publicKey(), QStringLiteral("I%1").arg(i), true));
        issuer = next;
    }

    // In cyclic, a is certified by b and b by a, so following issuers never reaches a root. A leaf
    // issued by the anchor key passes without further certificates, while a leaf issued by a,
    // presented alone, fails because nothing supplies the key of a. The overlong chain is refused
    // as malformed, not as a failed signature.
    const Row rows[] = {
        { "cyclic",
            { leaf,
                { leafRecord, CertificateIssuer::intermediate(b, a.publicKey(), QStringLiteral("A"), true),
                    CertificateIssuer::intermediate(a, b.publicKey(), QStringLiteral("B"), true) } },
            errSecCSSignatureFailed, errSecCSSignatureFailed },
        { "self_signed_unknown_root", { leaf, { leafRecord, CertificateIssuer::anchor(a, QStringLiteral("Unknown")) } },
            errSecSuccess, errSecCSReqFailed },
        { "unknown_issuer_not_included", { leaf, { leafRecord } }, errSecCSSignatureFailed, errSecCSSignatureFailed },
        { "issued_by_anchor_key_directly",
            { leaf,
                { CertificateIssuer::leaf(
                    anchor, leaf.publicKey(), QStringLiteral("L"), TestCodeSigning::TeamA, true) } },
            errSecSuccess, errSecSuccess },
        { "leaf_used_as_authority", leafAsIssuer, errSecCSSignatureFailed, errSecCSSignatureFailed },
        { "manifest_signed_by_other_key", { b, teamA.chain }, errSecCSSignatureFailed, errSecCSSignatureFailed },
        { "too_long", { leaf, tooLong }, errSecCSBadObjectFormat, errSecCSBadObjectFormat },
    };
    for (const Row &row : rows) {
        // Rows can share one bundle and one manifest because the signature file is not itself
        // sealed: rewriting it does not disturb the entries.
        writeSignature(bundle, manifest, row.identity);
        Error errors;
        EXPECT_EQ(check(bundle, {}, &errors), row.validity) << row.name << ": " << qPrintable(errors.description);
        EXPECT_EQ(check(bundle, TeamARequirement), row.requirement) << row.name;
    }
}

// Each row makes one change to a good manifest. serialize writes the result as it stands, so the
// refusal has to come from the reading side, both in parse alone and in a full check.
TEST_F(StaticCodeTest, ManifestReaderRefusesUnsafeEntries)
{
    const QString bundle = signedBundle();
    const SigningIdentity identity = TestCodeSigning::identity(TestCodeSigning::TeamA);
    const CodeManifest good = currentManifest(bundle);
    // Dereferencing the result relies on at least one regular file in the bundle, which the K
    // written by signedBundle guarantees.
    const CodeManifest::Entry file = *std::find_if(good.entries.begin(), good.entries.end(),
        [](const CodeManifest::Entry &e) { return e.kind == CodeManifest::Entry::Kind::File; });

    struct Row
    {
        const char *name;
        std::function<void(CodeManifest &)> change;
    };
    // Starts from a real entry, so everything except the path is plausible. The returned lambda
    // outlives this call and the path reference with it, hence the captures by value.
    const auto withPath = [file](const QString &path) {
        return [file, path](CodeManifest &m) {
            CodeManifest::Entry entry = file;
            entry.path = path;
            m.entries.append(entry);
        };
    };
    const auto withLink = [](const QString &path, const QString &target) {
        return [path, target](CodeManifest &m) {
            CodeManifest::Entry entry;
            entry.path = path;
            entry.kind = CodeManifest::Entry::Kind::Symlink;
            entry.target = target;
            m.entries.append(entry);
        };
    };
    // "Contents/../../evil" goes one level down and two up, ending above the root, and so does
    // "../../x" seen from the link Contents/l. "Contents//x" and "./Contents/x" stay inside but
    // are second spellings of Contents/x, and the reader accepts one spelling per file.
    const Row rows[] = {
        { "duplicate_path", withPath(file.path) },
        { "parent_path", withPath(QStringLiteral("../evil")) },
        { "inner_parent_path", withPath(QStringLiteral("Contents/../../evil")) },
        { "absolute_path", withPath(QStringLiteral("/etc/passwd")) },
        { "empty_component", withPath(QStringLiteral("Contents//x")) },
        { "dot_component", withPath(QStringLiteral("./Contents/x")) },
        { "seals_own_signature", withPath(CodeManifest::SignaturePath) },
        { "link_outside", withLink(QStringLiteral("Contents/l"), QStringLiteral("../../x")) },
        { "link_absolute", withLink(QStringLiteral("Contents/l"), QStringLiteral("/x")) },
        { "main_executable_escapes", [](CodeManifest &m) { m.mainExecutable = QStringLiteral("../App"); } },
    };
    for (const Row &row : rows) {
        // A new copy for each row keeps the changes from piling up.
        CodeManifest manifest = good;
        row.change(manifest);
        QString error;
        EXPECT_FALSE(CodeManifest::parse(manifest.serialize(), &error)) << row.name;
        EXPECT_FALSE(error.isEmpty()) << row.name;
        // Signed by a trusted leaf, such a manifest is still refused.
        writeSignature(bundle, manifest.serialize(), identity);
        EXPECT_EQ(check(bundle), errSecCSBadObjectFormat) << row.name;
    }
}

// Works on the two strings alone, so it needs neither the fixture nor any file on disk.
TEST(CodeManifestPaths, SymlinkTargetsMustStayInside)
{
    struct Row
    {
        const char *link;
        const char *target;
        bool inside;
    };
    // Targets are resolved from the link's folder: for Contents/x, ".." lands on the bundle root
    // and is allowed, "../.." is one step too far. "a/.." would textually end in Contents but is
    // refused, since a could itself be a link and ".." would then lead elsewhere. "./a", "a//b"
    // and the empty target are refused for their form.
    const Row rows[] = {
        { "Contents/Frameworks/K.framework/K", "Versions/Current/K", true },
        { "Contents/Frameworks/K.framework/Versions/Current", "A", true },
        { "Contents/Resources/x", "../MacOS/App", true },
        { "Contents/x", "..", true },
        { "x", "..", false },
        { "Contents/x", "../..", false },
        { "Contents/x", "/abs", false },
        { "Contents/x", "a/../../..", false },
        { "Contents/x", "a/..", false },
        { "Contents/x", "./a", false },
        { "Contents/x", "a//b", false },
        { "Contents/x", "", false },
    };
    for (const Row &row : rows)
        EXPECT_EQ(CodeManifest::symlinkStaysInside(QString::fromLatin1(row.link), QString::fromLatin1(row.target)),
            row.inside)
            << row.link << " -> " << row.target;
}

// A flat file has no folder to hold a signature, so signing appends it to the file and the size
// grows.
TEST_F(StaticCodeTest, FlatFileCarriesItsSignatureInATrailer)
{
    const QString path = m_dir.filePath(QStringLiteral("Update.dmg"));
    ASSERT_TRUE(writeFile(path, QByteArray(100000, 'x')));
    EXPECT_EQ(check(path), errSecCSUnsigned);
    ASSERT_TRUE(TestCodeSigning::signFile(path, TestCodeSigning::identity(TestCodeSigning::TeamB)));
    const qint64 signedSize = QFileInfo(path).size();
    EXPECT_EQ(check(path, QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = \"TEAMBBBBBB\"")),
        errSecSuccess);
    EXPECT_EQ(check(path, TeamARequirement), errSecCSReqFailed);

    // Signing again replaces the signature instead of sealing the old one.
    ASSERT_TRUE(TestCodeSigning::signFile(path, TestCodeSigning::identity(TestCodeSigning::TeamA)));
    // An equal size shows that the first signature was cut off before the second was appended.
    // This counts on both teams' signatures having the same serialized length.
    EXPECT_EQ(QFileInfo(path).size(), signedSize);
    EXPECT_EQ(check(path, TeamARequirement), errSecSuccess);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Offset 5000 lies inside the 100000-byte payload, ahead of the appended signature, and one x
    // becomes y without changing the length. A flat file reports this as a failed signature,
    // whereas a changed file in a bundle is a bad resource.
    file.seek(5000);
    file.write("y");
    file.close();
    EXPECT_EQ(check(path), errSecCSSignatureFailed);

    // A trailer announcing more than the file holds.
    ASSERT_TRUE(writeFile(path, QByteArray(10, 'x') + CodeSignature::trailer(1000)));
    EXPECT_EQ(check(path), errSecCSBadObjectFormat);
    // With no bytes there is no trailer to read, so the file is unsigned; the trailer announcing
    // too much was a format error.
    ASSERT_TRUE(writeFile(path, QByteArray()));
    EXPECT_EQ(check(path), errSecCSUnsigned);
}

// Ad hoc code has no team to refer to, so its designated requirement pins the hash of the code.
// Only the beginning is compared, because the digest depends on the content.
TEST_F(StaticCodeTest, AdHocCodeIsNamedByItsHash)
{
    const QString path = m_dir.filePath(QStringLiteral("tool"));
    ASSERT_TRUE(writeFile(path, "payload"));
    ASSERT_TRUE(TestCodeSigning::adHocSign(path));
    StaticCode code;
    ASSERT_EQ(StaticCode::createWithPath(path, kSecCSDefaultFlags, &code), errSecSuccess);
    Requirement designated;
    ASSERT_EQ(code.copyDesignatedRequirement(kSecCSDefaultFlags, &designated), errSecSuccess);
    EXPECT_TRUE(designated.text().startsWith(QLatin1String("cdhash H\"")));
    EXPECT_EQ(code.checkValidity(kSecCSDefaultFlags, &designated), errSecSuccess);
    SigningInformation information;
    ASSERT_EQ(code.copySigningInformation(kSecCSSigningInformation, &information), errSecSuccess);
    EXPECT_TRUE(information.adHoc);
    // isNull is stricter than isEmpty: an empty but non-null string would fail here.
    EXPECT_TRUE(information.teamIdentifier.isNull());
    EXPECT_EQ(code.checkValidity(kSecCSDefaultFlags, nullptr), errSecSuccess);
}

// Creation fails for paths that cannot be code at all, but succeeds for unsigned code.
TEST_F(StaticCodeTest, CreationNeedsSomethingThere)
{
    StaticCode code;
    EXPECT_EQ(StaticCode::createWithPath(QString(), kSecCSDefaultFlags, &code), errSecCSStaticCodeNotFound);
    EXPECT_EQ(StaticCode::createWithPath(m_dir.filePath(QStringLiteral("none")), kSecCSDefaultFlags, &code),
        errSecCSStaticCodeNotFound);
    const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
    // A blocking open of a fifo waits for a writer, so a hang here would point to creation opening
    // the path before looking at its type.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(StaticCode::createWithPath(fifo, kSecCSDefaultFlags, &code), errSecCSBadObjectFormat);
    // An empty folder is a bundle without a signature.
    ASSERT_EQ(StaticCode::createWithPath(m_dir.path(), kSecCSDefaultFlags, &code), errSecSuccess);
    // The folder holds the fifo by now but no signature. Creation does not mind; the lack of a
    // signature surfaces when something is asked of it.
    Requirement requirement;
    EXPECT_EQ(code.copyDesignatedRequirement(kSecCSDefaultFlags, &requirement), errSecCSUnsigned);
}

} // namespace
