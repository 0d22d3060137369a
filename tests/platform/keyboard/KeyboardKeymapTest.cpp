/*
 * Checks how Mac key codes and modifier flags become text under named layouts, and how the
 * starting layout is chosen and later changed. The table-driven test sends each row through a
 * keymap that is compiled once per layout name and then reused. Other tests compile directly, to
 * see that an unusable name gives a keymap that types nothing. The two KeyboardLayout tests work
 * on state shared by the process, environment variables and the shared layout object, so they
 * restore the variables and cut the signal connection before they end.
 */
#include "platform/keyboard/KeyboardKeymap.h"
#include "platform/keyboard/KeyboardLayout.h"

#include "keyboard/PinnedKeyboardLayout.h"

#include <gtest/gtest.h>

#include <QHash>

namespace {

using namespace MacKeyCodes;

struct TranslationCase
{
    // Also becomes part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    const char *layout;
    quint16 keyCode;
    quint32 modifiers;
    // Empty when the key types nothing, as for F1 or a code outside the keyboard such as 128.
    const char16_t *expected;
};
// Test output names the row, not its bytes.
inline void PrintTo(const TranslationCase &row, std::ostream *os)
{
    *os << row.name;
}


std::shared_ptr<const KeyboardKeymap> keymap(const QString &layout)
{
    static QHash<QString, std::shared_ptr<const KeyboardKeymap>> cache;
    // Looking up a new name inserts a null pointer, and the reference lets the compiled keymap
    // land in that same slot. Later rows for the layout skip the compilation.
    auto &entry = cache[layout];
    if (!entry)
        entry = KeyboardKeymap::compile(layout);
    return entry;
}

class KeyboardTranslation : public testing::TestWithParam<TranslationCase>
{
};

TEST_P(KeyboardTranslation, TypesTheLayoutsCharacters)
{
    const TranslationCase &row = GetParam();
    const auto map = keymap(QString::fromLatin1(row.layout));
    // Without layout data every translation could come back empty, and the rows that expect no
    // text would pass for the wrong reason.
    ASSERT_TRUE(map->hasLayoutData());
    EXPECT_EQ(map->translate(row.keyCode, row.modifiers), QString::fromUtf16(row.expected));
}

// Dead keys are expected to give their accent at once, as if a space had followed: key 33 on "fr"
// types "^" and does not wait for a second key. Key 12 shows that codes name positions and not
// letters, giving "a" on "fr" and "@" with Option on "de".
INSTANTIATE_TEST_SUITE_P(Layouts, KeyboardTranslation,
    testing::Values(TranslationCase { "usA", "us", 0, 0, u"a" },
        TranslationCase { "usShiftA", "us", 0, ShiftFlag, u"A" },
        TranslationCase { "usCommandKeepsTheLetter", "us", 1, CommandFlag, u"s" },
        TranslationCase { "usControlGivesControlCharacter", "us", 0, ControlFlag, u"\u0001" },
        TranslationCase { "usIsoKeyBesideShift", "us", ISOSection, 0, u"<" },
        TranslationCase { "usGrave", "us", 50, 0, u"`" }, TranslationCase { "usMainRowOne", "us", 18, 0, u"1" },
        TranslationCase { "usKeypadOneWithNumLock", "us", Keypad1, 0, u"1" },
        TranslationCase { "usKeypadDecimal", "us", 65, 0, u"." }, TranslationCase { "usSpace", "us", Space, 0, u" " },
        TranslationCase { "usReturn", "us", Return, 0, u"\r" },
        TranslationCase { "usF1TypesNothing", "us", 122, 0, u"" },
        TranslationCase { "usUnassignedCode", "us", 52, 0, u"" }, TranslationCase { "usOutOfRange", "us", 128, 0, u"" },
        TranslationCase { "frAzertyA", "fr", 12, 0, u"a" }, TranslationCase { "frAzertyQ", "fr", 0, 0, u"q" },
        TranslationCase { "frDollar", "fr", 30, 0, u"$" },
        TranslationCase { "frDeadCircumflexThenSpace", "fr", 33, 0, u"^" },
        TranslationCase { "frDeadDiaeresisThenSpace", "fr", 33, ShiftFlag, u"\u00A8" },
        TranslationCase { "frAmpersandOnOne", "fr", 18, 0, u"&" }, TranslationCase { "deY", "de", 6, 0, u"y" },
        TranslationCase { "deZ", "de", 16, 0, u"z" },
        TranslationCase { "deDeadAcuteThenSpace", "de", 24, 0, u"\u00B4" },
        TranslationCase { "deSharpS", "de", 27, 0, u"\u00DF" },
        TranslationCase { "deOptionQ", "de", 12, OptionFlag, u"@" },
        TranslationCase { "deKeypadDecimalIsComma", "de", 65, 0, u"," },
        TranslationCase { "jpUnderscoreKey", "jp", JISUnderscore, ShiftFlag, u"_" },
        TranslationCase { "jpYenKey", "jp", JISYen, ShiftFlag, u"|" }),
    [](const testing::TestParamInfo<TranslationCase> &info) { return std::string(info.param.name); });

TEST(KeyboardKeymap, NamesThatAreNotLayoutNamesNeverReachTheCompiler)
{
    const std::pair<QString, QString> names[] = {
        { QStringLiteral("zz"), QString() }, // well formed, no such layout
        { QString(), QString() },
        { QStringLiteral("../../../../etc/passwd"), QString() },
        { QStringLiteral("us(intl)"), QString() },
        { QStringLiteral("us,fr"), QString() },
        { QStringLiteral("us"), QStringLiteral("intl/../x") },
        { QString(65, u'u'), QString() },
    };
    // A refused name still yields a keymap object, so callers can translate without a null check
    // and simply get no text.
    for (const auto &[layout, variant] : names) {
        const auto map = KeyboardKeymap::compile(layout, variant);
        EXPECT_FALSE(map->hasLayoutData()) << qPrintable(layout) << " " << qPrintable(variant);
        EXPECT_EQ(map->translate(0), QString());
    }
    // The counterpart to the refused "intl/../x": the plain variant name is accepted, so it is the
    // rest of that string that gets it refused.
    EXPECT_TRUE(KeyboardKeymap::compile(QStringLiteral("us"), QStringLiteral("intl"))->hasLayoutData());
}

TEST(KeyboardKeymap, MacKeyCodesOfTheMainBlockReachTheirKeys)
{
    // What a US keyboard types at Mac key codes 0 to 50, Return, Tab and the ISO key aside.
    const QString expected = QStringLiteral("asdfhgzxcvbqweryt123465=97-80]ou[iplj'k;\\,/nm. `");
    QString typed;
    // Codes are joined in ascending order, so one wrong or silent key shows up as a changed or
    // shifted string. Of the 51 codes three are left out, which leaves the 48 characters expected.
    for (quint16 code = 0; code <= 50; ++code) {
        if (code != Return && code != Tab && code != ISOSection)
            typed += keymap(QStringLiteral("us"))->translate(code);
    }
    EXPECT_EQ(typed, expected);
}

TEST(KeyboardLayout, EnvironmentNamesTheStartingLayout)
{
    struct Row
    {
        const char *layout; // nullptr: unset
        const char *variant;
        const char *expectedLayout;
        const char *expectedVariant;
    };
    // Lists are cut to their first entry: "fr,us" with "bepo," gives "fr" and "bepo".
    const Row rows[] = {
        { nullptr, nullptr, "us", "" },
        { nullptr, "dvorak", "us", "" }, // a variant alone belongs to no layout
        { "", "", "us", "" },
        { "de", nullptr, "de", "" },
        { "fr,us", "bepo,", "fr", "bepo" },
    };
    const QByteArray savedLayout = qgetenv("XKB_DEFAULT_LAYOUT");
    const QByteArray savedVariant = qgetenv("XKB_DEFAULT_VARIANT");
    // Whether each variable was set is recorded apart from its value, so that the restore can
    // unset it again and not leave it set to an empty string.
    const bool hadLayout = qEnvironmentVariableIsSet("XKB_DEFAULT_LAYOUT");
    const bool hadVariant = qEnvironmentVariableIsSet("XKB_DEFAULT_VARIANT");
    for (const Row &row : rows) {
        // A null pointer stands for an unset variable and an empty string for one set to nothing;
        // both must lead to "us".
        row.layout ? qputenv("XKB_DEFAULT_LAYOUT", row.layout) : qunsetenv("XKB_DEFAULT_LAYOUT");
        row.variant ? qputenv("XKB_DEFAULT_VARIANT", row.variant) : qunsetenv("XKB_DEFAULT_VARIANT");
        const KeyboardLayout::Name name = KeyboardLayout::environmentLayoutName();
        EXPECT_EQ(name.layout, QString::fromLatin1(row.expectedLayout));
        EXPECT_EQ(name.variant, QString::fromLatin1(row.expectedVariant));
    }
    hadLayout ? qputenv("XKB_DEFAULT_LAYOUT", savedLayout) : qunsetenv("XKB_DEFAULT_LAYOUT");
    hadVariant ? qputenv("XKB_DEFAULT_VARIANT", savedVariant) : qunsetenv("XKB_DEFAULT_VARIANT");
}

TEST(KeyboardLayout, SelectingAnotherLayoutPublishesItAndSignals)
{
    // The later checks count on starting from "us", where key 12 types "q"; selecting "fr" is then
    // a real change.
    PinnedKeyboardLayout pin(QStringLiteral("us"));
    KeyboardLayout &layout = KeyboardLayout::shared();
    int changes = 0;
    const auto connection = QObject::connect(&layout, &KeyboardLayout::layoutChanged, [&] { ++changes; });

    const auto before = layout.keymap();
    layout.selectLayout(QStringLiteral("fr"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(layout.keymap()->layout(), QStringLiteral("fr"));
    EXPECT_EQ(layout.keymap()->translate(12), QStringLiteral("a"));
    // A snapshot taken before stays as it was.
    EXPECT_EQ(before->translate(12), QStringLiteral("q"));

    layout.selectLayout(QStringLiteral("fr"));
    EXPECT_EQ(changes, 1) << "the same layout again is no change";

    // An unknown name counts as a change too: it is signalled, and the published keymap holds no
    // layout data instead of keeping the French one.
    layout.selectLayout(QStringLiteral("zz"));
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(layout.keymap()->hasLayoutData());

    // The lambda refers to the local counter, and the pin, declared first, is destroyed after that
    // counter. Cutting the connection here keeps a late signal from writing to a variable that is
    // gone.
    QObject::disconnect(connection);
}

} // namespace
