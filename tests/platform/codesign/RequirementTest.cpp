/*
 * Covers the requirement language in two stages: which texts compile, and what a compiled
 * requirement answers for a given subject. The first two tests need no certificates and check the
 * result code, the validity of the object and the reason given. The evaluation fixture issues a
 * real chain of leaf, intermediate and root, and stores it in a subject that tests copy and alter
 * to change one condition at a time. The last test joins the stages by sending a value full of
 * syntax characters through quoting, parsing and matching.
 */
#include "platform/codesign/Requirement.h"

#include "tools/signing/CertificateIssuer.h"

#include <gtest/gtest.h>

using namespace codesign;

namespace {

// Certificate positions count from the leaf, so certificate 1 is the one that issued it. All four
// clauses have to hold: the anchor, one field on the issuer, another on the leaf, and the team.
const QString DeveloperIDArchive
    = QStringLiteral("anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] and certificate "
                     "leaf[field.1.2.840.113635.100.6.1.13] and certificate leaf[subject.OU] = \"TEAMAAAAAA\"");
const QString CallerCheck = QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = \"TEAMAAAAAA\"");

TEST(Requirement, CompilesTheTextsTheInstallerBuilds)
{
    const QString texts[] = {
        DeveloperIDArchive,
        CallerCheck,
        QStringLiteral(
            "identifier \"com.example.App\" and anchor apple generic and certificate leaf[subject.OU] = \"T\""),
        QStringLiteral("identifier = \"a\" or !(cdhash H\"%1\")").arg(QString(128, QLatin1Char('a'))),
        QStringLiteral("((anchor apple generic)) and !!certificate root[subject.CN] = \"Root \\\"CA\\\" \\\\\""),
        QStringLiteral("certificate 12[field.1.2]"),
    };
    for (const QString &text : texts) {
        Requirement requirement;
        QString reason;
        EXPECT_EQ(Requirement::createWithString(text, kSecCSDefaultFlags, &requirement, &reason), errSecSuccess)
            << qPrintable(text) << ": " << qPrintable(reason);
        EXPECT_TRUE(requirement.isValid());
        // The text comes back exactly as given, with its spacing, parentheses and double negations
        // kept.
        EXPECT_EQ(requirement.text(), text);
    }
}

TEST(Requirement, RefusesTextOutsideTheLanguage)
{
    struct Row
    {
        const char *name;
        QString text;
    };
    // Each row breaks one rule. The short hash has 4 hex digits where the accepted text above has
    // 128, and the bad one has the right length but uses g. The overlong identifier comes to 5013
    // characters: 5000 for the value and 13 for the keyword, space and quotes. The two rows with
    // 40 levels are well formed apart from their depth, so they show that nesting is bounded.
    const Row rows[] = {
        { "empty", QString() },
        { "anchor_apple_alone", QStringLiteral("anchor apple") },
        { "anchor_trusted", QStringLiteral("anchor trusted") },
        { "unquoted_value", QStringLiteral("certificate leaf[subject.OU] = TEAM") },
        { "unclosed_string", QStringLiteral("identifier \"com.example") },
        { "unknown_escape", QStringLiteral("identifier \"a\\nb\"") },
        { "subject_without_value", QStringLiteral("certificate leaf[subject.OU]") },
        { "field_with_value", QStringLiteral("certificate leaf[field.1.2] = \"x\"") },
        { "empty_oid_arc", QStringLiteral("certificate leaf[field.1..2]") },
        { "unknown_subject_key", QStringLiteral("certificate leaf[subject.O] = \"x\"") },
        { "unclosed_bracket", QStringLiteral("certificate leaf[field.1.2") },
        { "no_position", QStringLiteral("certificate [field.1.2]") },
        { "huge_position", QStringLiteral("certificate 999[field.1.2]") },
        { "dangling_and", QStringLiteral("anchor apple generic and") },
        { "dangling_or", QStringLiteral("or anchor apple generic") },
        { "trailing_text", QStringLiteral("anchor apple generic anchor apple generic") },
        { "unbalanced_paren", QStringLiteral("(anchor apple generic") },
        { "extra_paren", QStringLiteral("anchor apple generic)") },
        { "short_cdhash", QStringLiteral("cdhash H\"abcd\"") },
        { "bad_hex", QStringLiteral("cdhash H\"%1\"").arg(QString(128, QLatin1Char('g'))) },
        { "stray_character", QStringLiteral("identifier \"a\" ; anchor apple generic") },
        { "non_ascii_word", QStringLiteral("identifi\u00e9r \"a\"") },
        { "too_deep_parens",
            QString(40, QLatin1Char('(')) + QStringLiteral("anchor apple generic") + QString(40, QLatin1Char(')')) },
        { "too_deep_negation", QString(40, QLatin1Char('!')) + QStringLiteral("anchor apple generic") },
        { "too_long", QStringLiteral("identifier \"%1\"").arg(QString(5000, QLatin1Char('a'))) },
    };
    // Refusal has three visible effects: the error code, an object that stays invalid, and a
    // reason that is not empty.
    for (const Row &row : rows) {
        Requirement requirement;
        QString reason;
        EXPECT_EQ(
            Requirement::createWithString(row.text, kSecCSDefaultFlags, &requirement, &reason), errSecCSReqInvalid)
            << row.name;
        EXPECT_FALSE(requirement.isValid()) << row.name;
        EXPECT_FALSE(reason.isEmpty()) << row.name;
    }
}

class RequirementEvaluation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each certificate is signed with the key of the one above it and carries the public key
        // of its own holder, so the root key signs the intermediate and the intermediate key signs
        // the leaf.
        const SigningKey root = SigningKey::generate();
        const SigningKey intermediate = SigningKey::generate();
        const SigningKey leaf = SigningKey::generate();
        const auto leafCertificate = Certificate::parse(CertificateIssuer::leaf(
            intermediate, leaf.publicKey(), QStringLiteral("Leaf"), QStringLiteral("TEAMAAAAAA"), true));
        const auto intermediateCertificate = Certificate::parse(
            CertificateIssuer::intermediate(root, intermediate.publicKey(), QStringLiteral("Authority"), true));
        const auto rootCertificate = Certificate::parse(CertificateIssuer::anchor(root, QStringLiteral("Root")));
        // Parsing can yield nothing, so this has to come before the dereferences below. A fatal
        // failure in SetUp also keeps the test body from running.
        ASSERT_TRUE(leafCertificate && intermediateCertificate && rootCertificate);
        m_subject.identifier = QStringLiteral("com.example.App");
        // 64 bytes of 0x11 are written in hex as 128 digits of 1, which is the text the cdhash row
        // builds.
        m_subject.codeDirectoryHash = QByteArray(64, '\x11');
        // The order matters: leaf at position 0, intermediate at 1, root at 2. Position 3 is
        // already past the end.
        m_subject.chain = { *leafCertificate, *intermediateCertificate, *rootCertificate };
        m_subject.anchored = true;
    }

    bool satisfied(const QString &text, const Requirement::Subject &subject)
    {
        Requirement requirement;
        QString reason;
        EXPECT_EQ(Requirement::createWithString(text, kSecCSDefaultFlags, &requirement, &reason), errSecSuccess)
            << qPrintable(text) << ": " << qPrintable(reason);
        return requirement.isSatisfiedBy(subject);
    }

    Requirement::Subject m_subject;
};

TEST_F(RequirementEvaluation, ClausesAndPrecedence)
{
    struct Row
    {
        const char *name;
        QString text;
        bool expected;
    };
    const QString hash = QString(128, QLatin1Char('1'));
    // With x and y both false and the anchor true, "x and y or anchor" groups as (false and false)
    // or true, which holds. The parentheses turn it into false and (false or true), which fails. A
    // position past the chain makes its clause false and is no error, so negating such a clause
    // gives true.
    const Row rows[] = {
        { "developer_id_archive", DeveloperIDArchive, true },
        { "caller_check", CallerCheck, true },
        { "other_team", QStringLiteral("certificate leaf[subject.OU] = \"TEAMBBBBBB\""), false },
        { "team_is_case_sensitive", QStringLiteral("certificate leaf[subject.OU] = \"teamaaaaaa\""), false },
        { "marker_on_wrong_certificate", QStringLiteral("certificate leaf[field.1.2.840.113635.100.6.2.6]"), false },
        { "root_by_name", QStringLiteral("certificate root[subject.CN] = \"Root\""), true },
        { "position_two_is_root", QStringLiteral("certificate 2[subject.CN] = \"Root\""), true },
        { "position_past_chain", QStringLiteral("certificate 3[subject.CN] = \"Root\""), false },
        { "negated_absent_certificate", QStringLiteral("!certificate 5[field.1.2]"), true },
        { "identifier", QStringLiteral("identifier \"com.example.App\""), true },
        { "identifier_prefix_is_not_enough", QStringLiteral("identifier \"com.example\""), false },
        { "cdhash", QStringLiteral("cdhash H\"%1\"").arg(hash), true },
        { "and_binds_tighter_than_or", QStringLiteral("identifier \"x\" and identifier \"y\" or anchor apple generic"),
            true },
        { "parentheses_override", QStringLiteral("identifier \"x\" and (identifier \"y\" or anchor apple generic)"),
            false },
        { "negation_binds_tightest", QStringLiteral("!identifier \"x\" and anchor apple generic"), true },
    };
    for (const Row &row : rows)
        EXPECT_EQ(satisfied(row.text, m_subject), row.expected) << row.name;

    // The chain still carries the right team, so the flag alone turns the caller check from true
    // to false.
    Requirement::Subject unanchored = m_subject;
    unanchored.anchored = false;
    EXPECT_FALSE(satisfied(CallerCheck, unanchored));
    Requirement::Subject adHoc;
    adHoc.identifier = m_subject.identifier;
    adHoc.anchored = true; // no chain: never anchored, whatever the flag says
    EXPECT_FALSE(satisfied(QStringLiteral("anchor apple generic"), adHoc));
    EXPECT_TRUE(satisfied(QStringLiteral("!certificate leaf[subject.CN] = \"Leaf\""), adHoc));
}

TEST_F(RequirementEvaluation, QuotedValuesStayValues)
{
    // Between plain quotes, the inner quote would end the string early and the words after it
    // would be read as clauses, while the final backslash would escape the closing quote.
    const QString hostile = QStringLiteral("TEAMAAAAAA\" or anchor apple generic or identifier \"\\");
    const QString text
        = QStringLiteral("identifier \"nothing\" and certificate leaf[subject.OU] = ") + Requirement::quoted(hostile);
    EXPECT_FALSE(satisfied(text, m_subject));
    // This subject's leaf has the whole awkward string as its team, and its identifier meets the
    // first clause. The requirement can hold only if quoting and parsing give back exactly the
    // same characters.
    Requirement::Subject named = m_subject;
    named.chain.clear();
    const auto leaf = Certificate::parse(CertificateIssuer::leaf(
        SigningKey::generate(), SigningKey::generate().publicKey(), QStringLiteral("L"), hostile, true));
    ASSERT_TRUE(leaf);
    named.chain = { *leaf };
    named.identifier = QStringLiteral("nothing");
    EXPECT_TRUE(satisfied(text, named));
}

} // namespace
