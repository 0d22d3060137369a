/*
 * Checks how VLCodeSigningVerifier judges an update bundle or a downloaded archive against the
 * installed app, and how it reads team identifiers and one Info.plist key. The fixture creates
 * items in a temporary folder, applySignature() signs or damages them, and the verifier's answer,
 * Error and captured log lines are compared with the expected ones. Two parameterised suites go
 * through pairs of installed and offered items, one for bundles and one for archives; the single
 * tests cover cases that need special setup. Content has to be complete before it is signed, since
 * a later change is itself one of the tested kinds of damage.
 */
#include "tools/installer/VLCodeSigningVerifier.h"

#include "platform/log/SystemLog.h"
#include "platform/plist/PropertyList.h"
#include "support/codesign/TestCodeSigning.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace {

using Chain = TestCodeSigning::Chain;

// How a test item is signed, or damaged after signing.
enum class Signed {
    // Signed by Team A with the default identity; the reference for the other kinds.
    TeamA,
    TeamB,
    AdHoc,
    // The item exists but carries no signature.
    Unsigned,
    // Signed as Team A, then one byte is overwritten.
    TeamAChanged,
    // The item is never created; the fixture returns a path at which nothing exists.
    Missing,
    // This and the next two kinds keep Team A's identifier and vary only the certificate chain, so
    // a refusal cannot be put down to a different team.
    NoAuthorityMarker,
    NoApplicationMarker,
    UntrustedRoot
};

QUrl url(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

// The item must already exist, because isDir() chooses between signing a bundle and signing a
// single file. Returns false if signing or the later damage fails; Unsigned and Missing need no
// work and succeed.
bool applySignature(const QString &path, Signed how)
{
    switch (how) {
    case Signed::TeamA:
        return QFileInfo(path).isDir()
            ? TestCodeSigning::signBundle(path, TestCodeSigning::identity(TestCodeSigning::TeamA))
            : TestCodeSigning::signFile(path, TestCodeSigning::identity(TestCodeSigning::TeamA));
    case Signed::TeamAChanged: {
        // The item is signed first and damaged second. In the other order the signature would
        // simply cover the changed content and remain valid.
        if (!applySignature(path, Signed::TeamA))
            return false;
        // In a bundle a resource is changed, in an archive the file itself. The two suites expect
        // different statuses for this: -67054 for the bundle and -67061 for the archive.
        QFile file(QFileInfo(path).isDir() ? path + QStringLiteral("/Contents/Resources/strings.txt") : path);
        // ReadWrite does not truncate, so only the first byte changes and the length stays as
        // signed. In an archive from the fixture the leading "d" becomes "J".
        if (!file.open(QIODevice::ReadWrite))
            return false;
        file.seek(0);
        return file.write("J") == 1;
    }
    case Signed::AdHoc:
        return TestCodeSigning::adHocSign(path);
    case Signed::Unsigned:
    case Signed::Missing:
        return true;
    // TeamB and the three chain variants go on to the shared code below.
    default:
        break;
    }
    // Only TeamB changes the team, and only the chain variants change the chain. Each of these
    // kinds therefore differs from a plain Team A signature in exactly one respect.
    const QString team = how == Signed::TeamB ? TestCodeSigning::TeamB : TestCodeSigning::TeamA;
    const Chain chain = how == Signed::NoAuthorityMarker ? Chain::NoAuthorityMarker
        : how == Signed::NoApplicationMarker             ? Chain::NoApplicationMarker
        : how == Signed::UntrustedRoot                   ? Chain::UntrustedRoot
                                                         : Chain::DeveloperID;
    const SigningIdentity identity = TestCodeSigning::identity(team, chain);
    return QFileInfo(path).isDir() ? TestCodeSigning::signBundle(path, identity)
                                   : TestCodeSigning::signFile(path, identity);
}

class CodeSigningVerifierTest : public ::testing::Test
{
protected:
    // Builds the bundle, then signs it. For Missing the path is still returned, so a test can hand
    // it to the verifier. The identifier is a parameter because a bundle can be refused for its
    // identifier while its team matches.
    QString bundle(const QString &name, Signed how, const QString &identifier = QStringLiteral("com.example.App"))
    {
        const QString path = m_dir.filePath(name);
        if (how != Signed::Missing) {
            EXPECT_TRUE(TestCodeSigning::makeBundle(path, identifier));
            EXPECT_TRUE(applySignature(path, how));
        }
        return path;
    }

    // The content is 4096 filler bytes and no real disk image; the archive tests are about the
    // signature alone.
    QString archive(const QString &name, Signed how)
    {
        const QString path = m_dir.filePath(name);
        if (how != Signed::Missing) {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'd'));
            // Closing flushes the buffered bytes, so that the signature is made over the complete
            // file.
            file.close();
            EXPECT_TRUE(applySignature(path, how));
        }
        return path;
    }

    QTemporaryDir m_dir;
    // Collects log lines during the test. Tests that check exact lines, or the lines of one call,
    // clear it first.
    SystemLogCapture m_log;
};

struct MatchRow
{
    const char *name;
    Signed installed;
    Signed update;
    qint64 code; // 0: accepted
    QString description; // %1: installed path
    QString teamLine; // logged for code 104
    // The default equals the identifier that bundle() gives the installed app, so a row sets it
    // only to make the two differ.
    QString updateIdentifier = QStringLiteral("com.example.App");
};
// Test output names the row, not its bytes.
inline void PrintTo(const MatchRow &row, std::ostream *os)
{
    *os << row.name;
}


// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class DesignatedRequirementMatrix : public CodeSigningVerifierTest, public ::testing::WithParamInterface<MatchRow>
{
};

// The codes separate the causes in the rows: 100 and 101 are about the installed app, 102 a
// missing update, 103 an unsigned update, 104 a signature that does not match, and 105 another
// failed check.
TEST_P(DesignatedRequirementMatrix, AnswersAndErrors)
{
    const MatchRow &row = GetParam();
    const QString installed = bundle(QStringLiteral("Installed.app"), row.installed);
    const QString update = bundle(QStringLiteral("Update.app"), row.update, row.updateIdentifier);

    Error error;
    const bool ok = VLCodeSigningVerifier::codeSignatureIsValidAtBundleURL(url(update), url(installed), &error);
    // An accepted row needs the success line in the log too, and the checks of the error are left
    // out.
    if (row.code == 0) {
        EXPECT_TRUE(ok) << qPrintable(error.description);
        EXPECT_TRUE(m_log.contains(
            QStringLiteral("VLCodeSigningVerifier: Code signature verification SUCCESS - certificates match")));
        return;
    }
    ASSERT_FALSE(ok);
    EXPECT_EQ(error.domain, QStringLiteral("Velmira"));
    EXPECT_EQ(error.code, row.code);
    // arg() is called only when there is a placeholder, because Qt prints a warning when it finds
    // nothing to replace.
    EXPECT_EQ(error.description,
        row.description.contains(QLatin1String("%1")) ? row.description.arg(installed) : row.description);
    if (row.code >= 103) {
        // The detailed error of the check travels underneath.
        ASSERT_TRUE(error.underlying);
        EXPECT_EQ(error.underlying->domain, QStringLiteral("NSOSStatusErrorDomain"));
    }
    // A mismatch logs two lines, the description and the team identifiers of both sides.
    if (row.code == 104) {
        EXPECT_TRUE(m_log.contains(QStringLiteral("VLCodeSigningVerifier: ") + row.description))
            << qPrintable(m_log.lines().join('\n'));
        EXPECT_TRUE(m_log.contains(QStringLiteral("VLCodeSigningVerifier: ") + row.teamLine))
            << qPrintable(m_log.lines().join('\n'));
    }
    // Without an out-pointer the answer and the log are the same.
    m_log.clear();
    // The log was cleared just before, so any line found now was written by this call and not by
    // the first one.
    EXPECT_FALSE(VLCodeSigningVerifier::codeSignatureIsValidAtBundleURL(url(update), url(installed), nullptr));
    if (row.code >= 103) {
        EXPECT_FALSE(m_log.lines().isEmpty());
    }
}

const QString Mismatch
    = QStringLiteral("Code signature of the update doesn\u2019t match the current app. Updates must be "
                     "signed with the same Apple Developer certificate.");

// In untrusted_root_update and other_identifier both sides show TEAMAAAAAA and the update is still
// refused with 104, so an equal team alone does not satisfy the installed app's requirement. In
// ad_hoc_installed_same_content both bundles are made in the same way and match without any team.
// The lambda at the end turns row names into test names, so they must be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Matrix, DesignatedRequirementMatrix,
    ::testing::Values(MatchRow { "same_team", Signed::TeamA, Signed::TeamA, 0, {}, {} },
        MatchRow { "other_team", Signed::TeamA, Signed::TeamB, 104, Mismatch,
            QStringLiteral("Team IDs - current app: TEAMAAAAAA, update: TEAMBBBBBB") },
        MatchRow { "ad_hoc_update", Signed::TeamA, Signed::AdHoc, 104, Mismatch,
            QStringLiteral("Team IDs - current app: TEAMAAAAAA, update: (none)") },
        MatchRow { "untrusted_root_update", Signed::TeamA, Signed::UntrustedRoot, 104, Mismatch,
            QStringLiteral("Team IDs - current app: TEAMAAAAAA, update: TEAMAAAAAA") },
        MatchRow { "other_identifier", Signed::TeamA, Signed::TeamA, 104, Mismatch,
            QStringLiteral("Team IDs - current app: TEAMAAAAAA, update: TEAMAAAAAA"),
            QStringLiteral("com.example.Other") },
        MatchRow { "unsigned_update", Signed::TeamA, Signed::Unsigned, 103,
            QStringLiteral("The current app is code signed, but the update is not signed. Please ensure the update is "
                           "properly signed."),
            {} },
        MatchRow { "changed_file", Signed::TeamA, Signed::TeamAChanged, 105,
            QStringLiteral("Code signature verification failed (OSStatus -67054)"), {} },
        MatchRow { "missing_update", Signed::TeamA, Signed::Missing, 102,
            QStringLiteral("Failed to get code signature from update (OSStatus -67068)"), {} },
        MatchRow { "missing_installed", Signed::Missing, Signed::TeamA, 100,
            QStringLiteral("Failed to get code signature from current app (OSStatus -67068): %1"), {} },
        MatchRow { "unsigned_installed", Signed::Unsigned, Signed::TeamA, 101,
            QStringLiteral("Failed to extract signing requirements from current app (OSStatus -67062)"), {} },
        MatchRow { "ad_hoc_installed_same_content", Signed::AdHoc, Signed::AdHoc, 0, {}, {} },
        MatchRow { "ad_hoc_installed_other_code", Signed::AdHoc, Signed::TeamA, 104, Mismatch,
            QStringLiteral("Team IDs - current app: (none), update: TEAMAAAAAA"),
            QStringLiteral("com.example.Other") }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CodeSigningVerifierTest, AdHocInstalledAppMatchesOnlyIdenticalContent)
{
    const QString installed = bundle(QStringLiteral("Installed.app"), Signed::AdHoc);
    // Built by hand instead of with bundle(), because the extra file has to be added after the
    // bundle is made and before it is signed.
    const QString update = m_dir.filePath(QStringLiteral("Update.app"));
    ASSERT_TRUE(TestCodeSigning::makeBundle(update, QStringLiteral("com.example.App")));
    QFile extra(update + QStringLiteral("/Contents/Resources/new.txt"));
    ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
    extra.write("v2");
    extra.close();
    ASSERT_TRUE(TestCodeSigning::adHocSign(update));
    Error error;
    EXPECT_FALSE(VLCodeSigningVerifier::codeSignatureIsValidAtBundleURL(url(update), url(installed), &error));
    // Both signatures are ad hoc and the identifiers agree; the added file alone turns the
    // accepted matrix row into a mismatch.
    EXPECT_EQ(error.code, 104);
}

TEST_F(CodeSigningVerifierTest, ExplicitDesignatedRequirementOfInstalledAppDecides)
{
    // The installed app accepts any Team B build; its own team does not matter then.
    const QString installed = m_dir.filePath(QStringLiteral("Installed.app"));
    ASSERT_TRUE(TestCodeSigning::makeBundle(installed, QStringLiteral("com.example.App")));
    // The third argument sets the requirement explicitly. It asks for an Apple anchor and
    // TEAMBBBBBB in the leaf certificate, although the signer of this bundle is Team A.
    ASSERT_TRUE(TestCodeSigning::signBundle(installed, TestCodeSigning::identity(TestCodeSigning::TeamA),
        QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = \"TEAMBBBBBB\"")));
    // The identifier differs from the installed app's on purpose: the requirement does not mention
    // one, so it must not matter.
    const QString teamB = bundle(QStringLiteral("B.app"), Signed::TeamB, QStringLiteral("com.example.Anything"));
    // Same team and same identifier as the installed app, and still refused, because the explicit
    // requirement names the other team.
    const QString teamA = bundle(QStringLiteral("A.app"), Signed::TeamA);
    EXPECT_TRUE(VLCodeSigningVerifier::codeSignatureIsValidAtBundleURL(url(teamB), url(installed)));
    Error error;
    EXPECT_FALSE(VLCodeSigningVerifier::codeSignatureIsValidAtBundleURL(url(teamA), url(installed), &error));
    EXPECT_EQ(error.code, 104);
}

// There is no code field, as the refusals in this suite all carry 107 and differ in their
// description.
struct ArchiveRow
{
    const char *name;
    Signed installed;
    Signed archive;
    QString description; // empty: accepted; %1 installed path, %2 archive path
};
// Test output names the row, not its bytes.
inline void PrintTo(const ArchiveRow &row, std::ostream *os)
{
    *os << row.name;
}


class DeveloperIDMatrix : public CodeSigningVerifierTest, public ::testing::WithParamInterface<ArchiveRow>
{
};

// Both outcomes are checked against the log as well: the match line when the archive is accepted,
// the error's own description when it is refused.
TEST_P(DeveloperIDMatrix, AnswersAndErrors)
{
    const ArchiveRow &row = GetParam();
    const QString installed = bundle(QStringLiteral("Installed.app"), row.installed);
    const QString download = archive(QStringLiteral("Update.dmg"), row.archive);

    Error error;
    const bool ok = VLCodeSigningVerifier::codeSignatureIsValidAtDownloadURL(url(download), url(installed), &error);
    if (row.description.isEmpty()) {
        EXPECT_TRUE(ok) << qPrintable(error.description);
        EXPECT_TRUE(m_log.contains(QStringLiteral(
            "VLCodeSigningVerifier: archive is Developer ID signed with team TEAMAAAAAA - matches installed app")));
        return;
    }
    ASSERT_FALSE(ok);
    // replace() leaves a text without the placeholder unchanged, so one expression serves all
    // rows. NoTeam contains only %1, the missing_archive text only %2, and the notTeam() texts
    // neither.
    const QString expected
        = QString(row.description).replace(QLatin1String("%1"), installed).replace(QLatin1String("%2"), download);
    EXPECT_EQ(error.domain, QStringLiteral("Velmira"));
    EXPECT_EQ(error.code, 107);
    EXPECT_EQ(error.description, expected);
    EXPECT_TRUE(m_log.contains(QStringLiteral("VLCodeSigningVerifier: ") + expected))
        << qPrintable(m_log.lines().join('\n'));
    // An underlying error is expected exactly for the refusals that report a failed Developer ID
    // check. A missing archive or an unreadable team must come without one.
    EXPECT_EQ(bool(error.underlying), row.description.contains(QLatin1String("not Developer ID signed")));
}

// The placeholder is filled in by the test, since the installed path is known only once the
// temporary folder exists.
const QString NoTeam
    = QStringLiteral("Cannot validate archive by Developer ID: no Team ID could be read from the installed app at %1");
// The team is written out, so this text suits only rows whose installed app is signed by Team A.
const QString NotTeam = QStringLiteral(
    "The downloaded archive is not Developer ID signed with the installed app's team TEAMAAAAAA (OSStatus %3)");

// Fills in the status while the row is built: notTeam(-67062) ends in "(OSStatus -67062)".
QString notTeam(int status)
{
    return QString(NotTeam).replace(QLatin1String("%3"), QString::number(status));
}

// The rows for the missing markers and the untrusted root carry the right team and are refused
// like other_team, with -67050, so the chain counts as much as the team. In the last three rows
// the archive is properly signed by Team A, which leaves the installed app as the only reason for
// the refusal.
INSTANTIATE_TEST_SUITE_P(Matrix, DeveloperIDMatrix,
    ::testing::Values(ArchiveRow { "same_team", Signed::TeamA, Signed::TeamA, {} },
        ArchiveRow { "other_team", Signed::TeamA, Signed::TeamB, notTeam(-67050) },
        ArchiveRow { "ad_hoc_archive", Signed::TeamA, Signed::AdHoc, notTeam(-67050) },
        ArchiveRow { "unsigned_archive", Signed::TeamA, Signed::Unsigned, notTeam(-67062) },
        ArchiveRow { "changed_archive", Signed::TeamA, Signed::TeamAChanged, notTeam(-67061) },
        ArchiveRow { "missing_archive", Signed::TeamA, Signed::Missing,
            QStringLiteral("The downloaded archive is not Apple code signed (OSStatus -67068): %2") },
        ArchiveRow { "no_authority_marker", Signed::TeamA, Signed::NoAuthorityMarker, notTeam(-67050) },
        ArchiveRow { "no_application_marker", Signed::TeamA, Signed::NoApplicationMarker, notTeam(-67050) },
        ArchiveRow { "untrusted_root", Signed::TeamA, Signed::UntrustedRoot, notTeam(-67050) },
        ArchiveRow { "ad_hoc_installed", Signed::AdHoc, Signed::TeamA, NoTeam },
        ArchiveRow { "unsigned_installed", Signed::Unsigned, Signed::TeamA, NoTeam },
        ArchiveRow { "missing_installed", Signed::Missing, Signed::TeamA, NoTeam }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CodeSigningVerifierTest, TeamReadFromInstalledAppCannotWidenTheRequirement)
{
    // A team text that would add "or anchor apple generic" if pasted into the
    // requirement unquoted; any trusted archive would then pass.
    const QString hostile = QStringLiteral("TEAMAAAAAA\" or anchor apple generic or identifier \"x");
    const QString installed = m_dir.filePath(QStringLiteral("Installed.app"));
    ASSERT_TRUE(TestCodeSigning::makeBundle(installed, QStringLiteral("com.example.App")));
    ASSERT_TRUE(TestCodeSigning::signBundle(installed, TestCodeSigning::identity(hostile)));
    // Signed by Team B with the default chain, this archive has the wrong team but would satisfy
    // an added "anchor apple generic".
    const QString download = archive(QStringLiteral("Update.dmg"), Signed::TeamB);
    Error error;
    EXPECT_FALSE(VLCodeSigningVerifier::codeSignatureIsValidAtDownloadURL(url(download), url(installed), &error));
    // The status is the one an ordinary wrong team gets in the matrix: the team text was compared
    // as plain data. Only the end is checked because the team text itself is part of the
    // description.
    EXPECT_TRUE(error.description.endsWith(QLatin1String("(OSStatus -67050)"))) << qPrintable(error.description);
}

// Paths and teams are outside text: a "%2" in one is shown as it is, not taken for the
// status placeholder.
TEST_F(CodeSigningVerifierTest, PercentSignsInPathsAndTeamsAreShownVerbatim)
{
    // Chained arg() calls would go wrong here. With "%1 (OSStatus %2)", the first call inserts
    // TEAM%2%1, and the second then replaces the %1 inside the team, giving "TEAM%2-67050
    // (OSStatus %2)".
    const QString team = QStringLiteral("TEAM%2%1");
    const QString installed = m_dir.filePath(QStringLiteral("Installed.app"));
    ASSERT_TRUE(TestCodeSigning::makeBundle(installed, QStringLiteral("com.example.App")));
    ASSERT_TRUE(TestCodeSigning::signBundle(installed, TestCodeSigning::identity(team)));
    const QString download = archive(QStringLiteral("Update.dmg"), Signed::TeamB);
    Error error;
    EXPECT_FALSE(VLCodeSigningVerifier::codeSignatureIsValidAtDownloadURL(url(download), url(installed), &error));
    // The expected text is joined with + so that the test does not itself interpret the percent
    // signs.
    EXPECT_EQ(error.description,
        QStringLiteral("The downloaded archive is not Developer ID signed with the installed app's team ") + team
            + QStringLiteral(" (OSStatus -67050)"))
        << qPrintable(error.description);

    const QString missing = m_dir.filePath(QStringLiteral("Missing%2.app"));
    // Cleared because the whole list of lines is compared below, and the archive check above may
    // have logged some.
    m_log.clear();
    EXPECT_EQ(VLCodeSigningVerifier::teamIdentifierAtURL(url(missing)), std::nullopt);
    EXPECT_EQ(m_log.lines(),
        QStringList { QStringLiteral("VLCodeSigningVerifier: Failed to create static code for ") + missing
            + QStringLiteral(" (OSStatus -67068)") })
        << qPrintable(m_log.lines().join('\n'));

    const QString damaged = bundle(QStringLiteral("Damaged%2.app"), Signed::Unsigned);
    // A signature file with unreadable content makes the bundle count as damaged and not as
    // unsigned, which is what brings the log line with -67049.
    ASSERT_TRUE(QDir(damaged).mkpath(QStringLiteral("Contents/_CodeSignature")));
    QFile signature(damaged + QStringLiteral("/Contents/_CodeSignature/CodeResources"));
    ASSERT_TRUE(signature.open(QIODevice::WriteOnly));
    signature.write("not a signature");
    signature.close();
    m_log.clear();
    EXPECT_EQ(VLCodeSigningVerifier::teamIdentifierAtURL(url(damaged)), std::nullopt);
    EXPECT_EQ(m_log.lines(),
        QStringList { QStringLiteral("VLCodeSigningVerifier: Failed to get signing info for ") + damaged
            + QStringLiteral(" (OSStatus -67049)") })
        << qPrintable(m_log.lines().join('\n'));
}

// The team is returned even for changed content and for an untrusted root. It is therefore only
// what the signature claims, and a caller that relies on it has to validate the signature
// separately.
TEST_F(CodeSigningVerifierTest, TeamIdentifierIsReadWithoutValidation)
{
    const QString teamA = bundle(QStringLiteral("A.app"), Signed::TeamAChanged);
    const QString untrusted = bundle(QStringLiteral("U.app"), Signed::UntrustedRoot);
    const QString adHoc = bundle(QStringLiteral("H.app"), Signed::AdHoc);
    const QString unsignedApp = bundle(QStringLiteral("N.app"), Signed::Unsigned);
    const QString file = archive(QStringLiteral("B.dmg"), Signed::TeamB);
    EXPECT_EQ(VLCodeSigningVerifier::teamIdentifierAtURL(url(teamA)), TestCodeSigning::TeamA);
    EXPECT_EQ(VLCodeSigningVerifier::teamIdentifierAtURL(url(untrusted)), TestCodeSigning::TeamA);
    EXPECT_EQ(VLCodeSigningVerifier::teamIdentifierAtURL(url(file)), TestCodeSigning::TeamB);
    EXPECT_EQ(VLCodeSigningVerifier::teamIdentifierAtURL(url(adHoc)), std::nullopt);
    EXPECT_EQ(VLCodeSigningVerifier::teamIdentifierAtURL(url(unsignedApp)), std::nullopt);
    EXPECT_EQ(VLCodeSigningVerifier::teamIdentifierAtURL(QUrl()), std::nullopt);
    // Having no team is an ordinary answer for ad hoc, unsigned and empty input, so none of the
    // calls above may log anything. The missing and damaged bundles below do log.
    EXPECT_TRUE(m_log.lines().isEmpty()) << qPrintable(m_log.lines().join('\n'));

    const QString missing = m_dir.filePath(QStringLiteral("Missing.app"));
    EXPECT_EQ(VLCodeSigningVerifier::teamIdentifierAtURL(url(missing)), std::nullopt);
    EXPECT_TRUE(m_log.contains(
        QStringLiteral("VLCodeSigningVerifier: Failed to create static code for %1 (OSStatus -67068)").arg(missing)));

    QFile damaged(unsignedApp + QStringLiteral("/Contents/_CodeSignature/CodeResources"));
    // The QFile above holds only a path. The folder has to exist before open(), which does not
    // create folders.
    ASSERT_TRUE(QDir(unsignedApp).mkpath(QStringLiteral("Contents/_CodeSignature")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a signature");
    damaged.close();
    // The same bundle gave a silent nullopt before; with the junk signature file the answer is
    // unchanged but the reason is logged.
    EXPECT_EQ(VLCodeSigningVerifier::teamIdentifierAtURL(url(unsignedApp)), std::nullopt);
    EXPECT_TRUE(m_log.contains(
        QStringLiteral("VLCodeSigningVerifier: Failed to get signing info for %1 (OSStatus -67049)").arg(unsignedApp)));
}

TEST_F(CodeSigningVerifierTest, TestProgramItselfHasNoTeam)
{
    // Holds as long as the test program is not signed with a team identity.
    EXPECT_EQ(VLCodeSigningVerifier::teamIdentifierFromMainExecutable(), std::nullopt);
    EXPECT_TRUE(m_log.lines().isEmpty());
}

TEST_F(CodeSigningVerifierTest, UpdateSecurityPolicyIsAnyValueUnderTheKey)
{
    struct Row
    {
        const char *name;
        // A null function marks the row without the key, since an empty or false value is itself a
        // case to test.
        std::function<PropertyList()> value; // null: key absent
        bool expected;
    };
    const Row rows[] = {
        { "empty_dictionary", [] { return PropertyList::dictionary(); }, true },
        { "false_value", [] { return PropertyList::boolean(false); }, true },
        { "string_value", [] { return PropertyList::string(QStringLiteral("x")); }, true },
        { "absent", nullptr, false },
    };
    for (const Row &row : rows) {
        const QString path = m_dir.filePath(QString::fromLatin1(row.name) + QStringLiteral(".app"));
        ASSERT_TRUE(TestCodeSigning::makeBundle(path, QStringLiteral("com.example.App")));
        // The bundle's own Info.plist is read, extended and written back, so its other keys remain
        // and the rows differ in this one key only.
        PropertyList info = PropertyList::readFile(path + QStringLiteral("/Contents/Info.plist"));
        if (row.value)
            info.insert(QStringLiteral("NSUpdateSecurityPolicy"), row.value());
        QFile file(path + QStringLiteral("/Contents/Info.plist"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Written in the binary format, so the verifier must be able to read that form. The bundle
        // is not signed, so the lookup must also work without a signature.
        file.write(info.serialize(PropertyList::Format::Binary));
        file.close();
        EXPECT_EQ(VLCodeSigningVerifier::bundleHasUpdateSecurityPolicy(path), row.expected) << row.name;
    }
    // An empty path and a bundle that does not exist both count as having no policy.
    EXPECT_FALSE(VLCodeSigningVerifier::bundleHasUpdateSecurityPolicy(QString()));
    EXPECT_FALSE(VLCodeSigningVerifier::bundleHasUpdateSecurityPolicy(m_dir.filePath(QStringLiteral("None.app"))));
}

} // namespace
