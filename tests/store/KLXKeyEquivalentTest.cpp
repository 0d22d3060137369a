/*
 * Checks the conversion between key combinations (a key code plus modifier flags) and
 * key-equivalent strings, in which "@", "~", "^" and "$" stand for Command, Option, Control and
 * Shift and one key follows. Tables of rows drive the reader and the writer separately; the
 * round-trip and layout tests then feed what the writer produced back into the reader, because a
 * string that reads back as something else must not be written. Answers depend on the selected
 * keyboard layout, so a test that looks keys up by layout holds a PinnedKeyboardLayout while it
 * does so. The last tests cover the texts shown for keys and the strings made from a menu item's
 * character, modifiers and glyph.
 */
#include "platform/keyboard/KLXKeyCombo.h"
#include "store/KLXKeyloom.h"
#include "store/KLXMenuKeyEquivalent.h"

#include "keyboard/PinnedKeyboardLayout.h"
#include "platform/bundle/Bundle.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/SharedService.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr quint32 Cmd = KLXKeyCombo::CommandFlag;
constexpr quint32 Opt = KLXKeyCombo::OptionFlag;
constexpr quint32 Ctrl = KLXKeyCombo::ControlFlag;
constexpr quint32 Shift = KLXKeyCombo::ShiftFlag;
// Zero cannot mark a missing key, since 0 is the code of "a" on the US layout. Besides marking
// unreadable rows, this value is passed to the writer and to the display texts as an input of its
// own.
constexpr quint16 None = KLXKeyCombo::NotFoundKeyCode;

// Turns a row's null pointer into a null QString, so that tables can say "no string" as well as
// give one.
QString text(const char16_t *utf16)
{
    return utf16 ? QString::fromUtf16(utf16) : QString();
}

// Reading key-equivalent strings on a US layout.
struct ReadCase
{
    const char *name;
    const char16_t *string;
    quint16 keyCode; // None: reads as no key combination
    // Not compared when keyCode is None: the test returns before it gets to the flags.
    quint32 flags;
};
// Test output names the row, not its bytes.
inline void PrintTo(const ReadCase &row, std::ostream *os)
{
    *os << row.name;
}


class KeyEquivalentReading : public testing::TestWithParam<ReadCase>
{
protected:
    // googletest builds a new fixture object for each row, so the layout is pinned before the body
    // runs and stays pinned until the row is done.
    PinnedKeyboardLayout pin { QStringLiteral("us") };
};

TEST_P(KeyEquivalentReading, ReadsModifiersThenExactKey)
{
    const ReadCase &row = GetParam();
    const std::optional<KLXKeyCombo> combo = KLXKeyloom::shortcutFromKeyEquivalent(text(row.string));
    if (row.keyCode == None) {
        // The streamed operands are evaluated only when the expectation fails, that is, when combo
        // holds a value, so an empty optional is not dereferenced here.
        EXPECT_FALSE(combo.has_value()) << "key code " << combo->keyCode;
        return;
    }
    // Must stop the test, not just record a failure: the next lines dereference combo.
    ASSERT_TRUE(combo.has_value());
    EXPECT_EQ(combo->keyCode, row.keyCode);
    EXPECT_EQ(combo->modifierFlags, row.flags);
}

INSTANTIATE_TEST_SUITE_P(Us, KeyEquivalentReading,
    testing::Values(ReadCase { "commandShiftS", u"@$s", 1, Cmd | Shift },
        ReadCase { "modifiersInAnyOrder", u"$@s", 1, Cmd | Shift },
        ReadCase { "repeatedModifiers", u"@@$$@s", 1, Cmd | Shift },
        ReadCase { "allFourModifiers", u"$^~@a", 0, Cmd | Opt | Ctrl | Shift },
        ReadCase { "keyWithoutModifiers", u"a", 0, 0 }, ReadCase { "upperCaseKeyIsNoKey", u"@A", None, 0 },
        ReadCase { "empty", u"", None, 0 }, ReadCase { "none", nullptr, None, 0 },
        ReadCase { "onlyModifiers", u"@$", None, 0 }, ReadCase { "leadingSpaceEndsTheModifiers", u" @s", None, 0 },
        ReadCase { "twoCharacterKey", u"@ab", None, 0 }, ReadCase { "spaceBarThroughTheLayout", u"@ ", 49, Cmd },
        ReadCase { "spaceGlyphThroughTheSpecialKeys", u"@\u0014", 49, Cmd }, ReadCase { "f1", u"@\uF704", 122, Cmd },
        ReadCase { "f19", u"\uF716", 80, 0 }, ReadCase { "f20", u"\uF717", 90, 0 },
        ReadCase { "homeArrowToCorner", u"\u21F1", 115, 0 }, ReadCase { "homeArrowToBar", u"\u2912", 115, 0 },
        ReadCase { "endArrowToCorner", u"\u21F2", 119, 0 }, ReadCase { "endArrowToBar", u"\u2913", 119, 0 },
        ReadCase { "homeAsDisplayedIsNoKey", u"@\u2196", None, 0 },
        ReadCase { "keypadClearAsDisplayedIsNoKey", u"@\u2327", None, 0 },
        ReadCase { "keypadMinusAsDisplayedIsNoKey", u"@\u2013", None, 0 },
        ReadCase { "returnSymbol", u"@\u21A9", 36, Cmd }, ReadCase { "enterSymbol", u"@\u2305", 36, Cmd },
        ReadCase { "escape", u"^\u238B", 53, Ctrl }, ReadCase { "help", u"@?", 114, Cmd },
        ReadCase { "digitsMapToTheKeypad", u"@1", 83, Cmd }, ReadCase { "periodMapsToTheKeypad", u"@.", 65, Cmd },
        ReadCase { "bracket", u"@]", 30, Cmd }, ReadCase { "loneHighSurrogate", u"@\xD800", None, 0 },
        ReadCase { "loneLowSurrogateBeforeKey", u"@\xDC00s", None, 0 },
        ReadCase { "returnCharacterIsTheLaterKeypadEnter", u"@\r", 76, Cmd },
        ReadCase { "unknownCharacter", u"@\u4E2D", None, 0 }),
    [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// Runs work on a thread of its own and answers whether it ended within limit. The thread
// is left behind when it did not: the test has failed by then.
bool endsWithin(std::chrono::seconds limit, std::function<void()> work)
{
    // The thread shares ownership of the promise, since it may still be working after this
    // function has returned on a timeout. A future from std::async would not do: its destructor
    // waits for the work to end, and the limit would have no effect.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([done, work = std::move(work)] {
        work();
        done->set_value();
    }).detach();
    return ended.wait_for(limit) == std::future_status::ready;
}

// A plain TEST does not use the fixture class of the same name, so it pins a layout itself.
TEST(KeyEquivalentReading, HugeStringsAnswerQuickly)
{
    PinnedKeyboardLayout pin(QStringLiteral("us"));
    // Three shapes of long input: a million repeated modifiers before one key, which still reads
    // as Command and key 1; one modifier before a million key characters, which is too long for a
    // key; and modifiers with no key at all.
    const QString manyModifiers = QString(1'000'000, u'@') + u's';
    const QString manyKeys = u'@' + QString(1'000'000, u's');
    const QString manyUnknown = QString(1'000'000, u'$');
    // Shared, and captured by value together with the strings, so that a thread left behind after
    // a timeout does not write into locals of a test that has returned.
    auto results = std::make_shared<std::vector<std::optional<KLXKeyCombo>>>();
    // One pass over a million characters takes milliseconds; a pass per character would
    // take hours. The bound is far from both, so a loaded machine never trips it.
    ASSERT_TRUE(endsWithin(std::chrono::seconds(20), [=] {
        for (const QString &text : { manyModifiers, manyKeys, manyUnknown })
            results->push_back(KLXKeyloom::shortcutFromKeyEquivalent(text));
    })) << "reading a long key equivalent is not linear";
    // The promise was fulfilled after the last push_back, so the whole vector is visible to this
    // thread. The size is asserted first because the lines below index into it.
    ASSERT_EQ(results->size(), 3u);
    EXPECT_EQ((*results)[0], (KLXKeyCombo { 1, Cmd }));
    EXPECT_FALSE((*results)[1].has_value());
    EXPECT_FALSE((*results)[2].has_value());
}

// Writing recorder values on a US layout.
struct WriteCase
{
    const char *name;
    quint16 keyCode;
    quint32 flags;
    const char16_t *expected; // nullptr: none
};
// Test output names the row, not its bytes.
inline void PrintTo(const WriteCase &row, std::ostream *os)
{
    *os << row.name;
}


class KeyEquivalentWriting : public testing::TestWithParam<WriteCase>
{
protected:
    PinnedKeyboardLayout pin { QStringLiteral("us") };
};

TEST_P(KeyEquivalentWriting, WritesModifiersInFixedOrderThenKeyString)
{
    const WriteCase &row = GetParam();
    const QString written = KLXKeyloom::keyEquivalentFromShortcut(KLXKeyCombo { row.keyCode, row.flags });
    EXPECT_EQ(written, text(row.expected));
    // QString compares a null and an empty string as equal, so the line above would accept ""
    // where no string is expected. This one tells the two apart.
    EXPECT_EQ(written.isNull(), row.expected == nullptr);
}

INSTANTIATE_TEST_SUITE_P(Us, KeyEquivalentWriting,
    testing::Values(WriteCase { "commandShiftS", 1, Cmd | Shift, u"@$s" },
        WriteCase { "allFourInOrder", 1, Shift | Ctrl | Opt | Cmd, u"@~^$s" },
        WriteCase { "otherFlagBitsAreIgnored", 1, Cmd | (1u << 16) | (1u << 23), u"@s" },
        WriteCase { "noModifiers", 0, 0, u"a" }, WriteCase { "spaceBar", 49, Cmd, u"@ " },
        WriteCase { "f1", 122, Cmd, u"@\uF704" }, WriteCase { "f19", 80, 0, u"\uF716" },
        WriteCase { "f20IsNeverWritten", 90, Cmd, nullptr }, WriteCase { "returnKey", 36, Cmd, u"@\u21A9" },
        WriteCase { "tab", 48, Ctrl, u"^\u21E5" }, WriteCase { "escape", 53, 0, u"\u238B" },
        WriteCase { "delete", 51, Cmd, u"@\u232B" }, WriteCase { "forwardDelete", 117, Cmd, u"@\u2326" },
        WriteCase { "help", 114, Cmd, u"@?" }, WriteCase { "arrow", 123, Cmd | Opt, u"@~\u2190" },
        WriteCase { "pageDown", 121, Cmd, u"@\u21DF" }, WriteCase { "mainRowDigit", 18, Cmd, u"@1" },
        WriteCase { "keypadDigit", 83, Cmd, u"@1" }, WriteCase { "keypadNine", 92, Cmd, u"@9" },
        WriteCase { "keypadPlus", 69, Cmd, u"@+" },
        // Keys whose string would not read back as the same key equivalent.
        WriteCase { "homeIsUnreadable", 115, Cmd, nullptr }, WriteCase { "endIsUnreadable", 119, Cmd, nullptr },
        WriteCase { "keypadClearIsUnreadable", 71, Cmd, nullptr },
        WriteCase { "keypadMinusIsUnreadable", 78, Cmd, nullptr },
        WriteCase { "keypadEnterReadsAsReturn", 76, Cmd, nullptr },
        WriteCase { "modifierKeyTypesNothing", 56, Cmd, nullptr }, WriteCase { "notFoundKeyCode", None, Cmd, nullptr },
        WriteCase { "beyondTheKeyboard", 200, Cmd, nullptr }),
    [](const testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

TEST(KeyEquivalentWriting, NoValueWritesNone)
{
    // No combination at all gives the same null answer as a combination whose key cannot be
    // written.
    EXPECT_TRUE(KLXKeyloom::keyEquivalentFromShortcut(std::nullopt).isNull());
}

// Whatever the writer produces must read back as the same modifiers and key, or a twin
// of the key, on every layout and for every key code.
class KeyEquivalentRoundTrip : public testing::TestWithParam<const char *>
{
};

TEST_P(KeyEquivalentRoundTrip, EveryWrittenStringReadsBack)
{
    PinnedKeyboardLayout pin(QString::fromLatin1(GetParam()));
    int written = 0;
    // Covers codes that belong to no key as well as real ones; the writer has to refuse those or
    // give a string that passes the checks below.
    for (quint16 keyCode = 0; keyCode < 128; ++keyCode) {
        for (const quint32 flags : { 0u, Cmd, Cmd | Shift, Opt | Ctrl, Cmd | Opt | Ctrl | Shift }) {
            const QString string = KLXKeyloom::keyEquivalentFromShortcut(KLXKeyCombo { keyCode, flags });
            if (string.isNull())
                continue;
            // Counts the strings that were really checked. Without the count, a writer that
            // refused every key would pass, as the loop skips null strings.
            ++written;
            const std::optional<KLXKeyCombo> back = KLXKeyloom::shortcutFromKeyEquivalent(string);
            ASSERT_TRUE(back.has_value()) << keyCode << " " << qPrintable(string);
            EXPECT_EQ(back->modifierFlags, flags) << keyCode;
            // The key read back writes the same string, or is a twin that types the
            // same character as the recorded key.
            const QString again = KLXKeyloom::keyEquivalentFromShortcut(back);
            // On the US layout key 18 writes "1", which reads as 83, and 83 writes "1" again, so
            // the strings agree and nothing more is checked. They differ when the key read back
            // has a form of its own; then both codes must type the same character.
            if (again != string) {
                const auto keymap = KeyboardLayout::shared().keymap();
                // Two keys that type nothing would also compare equal below, and they are no
                // twins.
                EXPECT_FALSE(keymap->translate(keyCode).isEmpty()) << keyCode;
                EXPECT_EQ(keymap->translate(back->keyCode), keymap->translate(keyCode)) << keyCode;
            }
        }
    }
    // A key written under all five flag sets counts five times, so the bound of 300 stands for 60
    // such keys out of 128 codes.
    EXPECT_GT(written, 5 * 60) << "most keys can be written";
}

// No name generator is given, so the tests are numbered by position: /0 is "us", /1 is "fr" and /2
// is "de".
INSTANTIATE_TEST_SUITE_P(Layouts, KeyEquivalentRoundTrip, testing::Values("us", "fr", "de"));

TEST(KeyEquivalentLayouts, KeysOfOtherLayouts)
{
    struct Row
    {
        const char *name;
        const char *layout;
        quint16 keyCode;
        const char16_t *expected;
    };
    // Key codes name positions on the keyboard, not letters: "a" is key 0 on the US layout and key
    // 12 on the French one. French key 30 types "$", and "@$" would read as Command and Shift
    // without a key, so nothing is written. German key 27 has no key string to write; its display
    // text is the two letters "SS".
    const Row rows[] = {
        { "frAIsOnTheQKey", "fr", 12, u"@a" },
        { "frDollarKeyWouldReadAsShift", "fr", 30, nullptr },
        { "frDeadCircumflexWouldReadAsControl", "fr", 33, nullptr },
        { "frMainRowTypesAmpersand", "fr", 18, u"@&" },
        { "deZIsOnTheYKey", "de", 16, u"@z" },
        { "deSharpSUpperCasesToTwoLetters", "de", 27, nullptr },
        { "deDeadAcute", "de", 24, u"@\u00B4" },
        { "deIsoKey", "de", 10, u"@<" },
        { "dePeriodOnKeypadWritesPeriod", "de", 65, u"@." },
    };
    for (const Row &row : rows) {
        // Pinned inside the loop, so one row's pin is gone before the next row's is made.
        PinnedKeyboardLayout pin(QString::fromLatin1(row.layout));
        EXPECT_EQ(KLXKeyloom::keyEquivalentFromShortcut(KLXKeyCombo { row.keyCode, Cmd }), text(row.expected))
            << row.name;
    }
}

// A key whose character the layout also types on the keypad reads back as the keypad
// key (the later code), which may show a form of its own ("–" for "-"): the string is
// still written, since both keys type the same character. What reads back as no key or
// as other modifiers, or only matches through a fixed form, is still refused.
TEST(KeyEquivalentLayouts, KeysReadingBackAsTheirKeypadTwinAreWritten)
{
    struct Row
    {
        const char *layout;
        quint16 keyCode;
        quint32 flags;
        const char16_t *expected;
    };
    // Pairs such as US keys 47 and 65, or 24 and 81, write the same string although reading can
    // answer with only one of the two codes. The flags vary in a few rows because the modifiers,
    // unlike the key, must come back unchanged.
    const Row rows[] = {
        { "us", 27, Cmd, u"@-" },
        { "us", 27, Cmd | Shift, u"@$-" },
        { "us", 24, Cmd, u"@=" },
        { "us", 81, Cmd, u"@=" },
        { "us", 43, Cmd, u"@," },
        { "us", 47, Cmd, u"@." },
        { "us", 65, Cmd, u"@." },
        { "fr", 22, Cmd, u"@-" },
        { "fr", 24, Cmd, u"@=" },
        { "fr", 46, Cmd, u"@," },
        { "fr", 65, Cmd, u"@." },
        { "de", 44, Cmd, u"@-" },
        { "de", 44, Cmd | Opt, u"@~-" },
        { "de", 81, Cmd, u"@=" },
        { "de", 43, Cmd, u"@," },
        { "de", 47, Cmd, u"@." },
        { "de", 65, Cmd, u"@." },
        // Still refused.
        { "us", 78, Cmd, nullptr }, // keypad minus: its own form, "–", names no key
        { "fr", 30, Cmd, nullptr }, // "$" reads back as Shift
        { "fr", 33, Cmd, nullptr }, // dead "^" reads back as Control
        { "de", 115, Cmd, nullptr }, // Home
        { "fr", 119, Cmd, nullptr }, // End
        { "de", 71, Cmd, nullptr }, // keypad Clear
        { "de", 76, Cmd, nullptr }, // keypad Enter reads back as Return, which types no "⌅"
    };
    for (const Row &row : rows) {
        PinnedKeyboardLayout pin(QString::fromLatin1(row.layout));
        const QString written = KLXKeyloom::keyEquivalentFromShortcut(KLXKeyCombo { row.keyCode, row.flags });
        const std::string name = std::string(row.layout) + " " + std::to_string(row.keyCode);
        EXPECT_EQ(written, text(row.expected)) << name;
        // Refused rows have nothing to read back.
        if (written.isEmpty())
            continue;
        const std::optional<KLXKeyCombo> back = KLXKeyloom::shortcutFromKeyEquivalent(written);
        ASSERT_TRUE(back.has_value()) << name;
        EXPECT_EQ(back->modifierFlags, row.flags) << name;
        // The key read back is written the same way, or it types what the recorded key types.
        if (KLXKeyloom::keyEquivalentFromShortcut(back) != written) {
            // Reached for US key 27, for instance: it writes "@-", which reads back as 78, keypad
            // minus. Key 78 is refused by the writer, so the strings differ, but both keys type
            // "-", which is what makes the string acceptable.
            const auto keymap = KeyboardLayout::shared().keymap();
            EXPECT_EQ(keymap->translate(back->keyCode), keymap->translate(row.keyCode)) << name;
        }
    }
}

TEST(KeyEquivalentLayouts, SwitchingTheLayoutChangesWhatReadsBack)
{
    PinnedKeyboardLayout pin(QStringLiteral("us"));
    EXPECT_EQ(KLXKeyloom::keyCodeFromString(u"a"), 0);
    EXPECT_EQ(KLXKeyloom::keyCodeFromString(u"z"), 6);

    // The look-ups above have already used the US layout. If their answers were kept across the
    // switch, "a" would still be 0 here instead of 12.
    pin.select(QStringLiteral("fr"));
    EXPECT_EQ(KLXKeyloom::keyCodeFromString(u"a"), 12);
    EXPECT_EQ(KLXKeyloom::keyCodeFromString(u"\u00E9"), 19); // é on the 2 key

    pin.select(QStringLiteral("de"));
    EXPECT_EQ(KLXKeyloom::keyCodeFromString(u"z"), 16);
    EXPECT_EQ(KLXKeyloom::keyCodeFromString(u"\u00F6"), 41);
}

// Each test runs in a process of its own, so here the change notice and the rebuild come
// before the first look-up of the process; later layout changes must still be seen.
TEST(KeyEquivalentLayouts, LayoutChangesAreFollowedWhenTheFirstNoticeComesBeforeAnyLookUp)
{
    PinnedKeyboardLayout pin(QStringLiteral("us"));
    KLXKeyloom::noteKeyboardSelectionDidChange();
    EXPECT_EQ(KLXKeyloom::keyCodeFromString(u"a"), 0);

    pin.select(QStringLiteral("fr"));
    EXPECT_EQ(KLXKeyloom::keyCodeFromString(u"a"), 12);
    // The merged table has to follow the layout too, not just the single look-up.
    EXPECT_EQ(KLXKeyloom::keyCodesByString().value(QStringLiteral("a")), 12);

    // The handler may run again at any time; the table still follows the layout.
    KLXKeyloom::noteKeyboardSelectionDidChange();
    pin.select(QStringLiteral("de"));
    EXPECT_EQ(KLXKeyloom::keyCodeFromString(u"z"), 16);
    // The letters y and z trade places between the US and German layouts: key 6 types "z" on the
    // first and "y" on the second, so an answer from an outdated table shows up.
    EXPECT_EQ(KLXKeyloom::shortcutFromKeyEquivalent(u"@y"), (KLXKeyCombo { 6, Cmd }));
}

TEST(KeyEquivalentLayouts, WithoutLayoutDataOnlySpecialKeysAnswer)
{
    const PinnedKeyboardLayout pin = PinnedKeyboardLayout::withoutLayoutData();
    EXPECT_FALSE(KLXKeyloom::shortcutFromKeyEquivalent(u"@a").has_value());
    EXPECT_FALSE(KLXKeyloom::shortcutFromKeyEquivalent(u"@ ").has_value());
    EXPECT_EQ(KLXKeyloom::shortcutFromKeyEquivalent(u"@\uF704"), (KLXKeyCombo { 122, Cmd }));
    EXPECT_EQ(KLXKeyloom::shortcutFromKeyEquivalent(u"@\u0014"), (KLXKeyCombo { 49, Cmd }));
    EXPECT_TRUE(KLXKeyloom::stringsForKeyCodes().isEmpty());
    // With no layout entries to merge in, this is the number of special key strings alone. It has
    // to be changed along with that table.
    EXPECT_EQ(KLXKeyloom::keyCodesByString().size(), 38);
    // Letters cannot be written either; the special keys still can.
    EXPECT_TRUE(KLXKeyloom::keyEquivalentFromShortcut(KLXKeyCombo { 0, Cmd }).isNull());
    EXPECT_EQ(KLXKeyloom::keyEquivalentFromShortcut(KLXKeyCombo { 122, Cmd }), QStringLiteral("@\uF704"));
}

TEST(KeyEquivalentTables, LayoutWinsOverSpecialKeysAndLaterKeyCodesWin)
{
    PinnedKeyboardLayout pin(QStringLiteral("us"));
    // Despite the name, the table is keyed by string and holds the key code. A missing string
    // would give 0 from value(), which is also a real code; none of the codes expected in this
    // test is 0, so a missing entry cannot pass.
    const QHash<QString, quint16> layout = KLXKeyloom::stringsForKeyCodes();
    // Keys 18 and 83 both type "1"; the entry of the later code, 83, replaces the earlier one.
    EXPECT_EQ(layout.value(QStringLiteral("1")), 83) << "keypad after the main row";
    EXPECT_EQ(layout.value(QStringLiteral("-")), 78);
    EXPECT_EQ(layout.value(QStringLiteral(" ")), 49);
    // The table has the characters typed without Shift, which is why "@A" reads as no key.
    EXPECT_FALSE(layout.contains(QStringLiteral("A")));

    const QHash<QString, quint16> all = KLXKeyloom::keyCodesByString();
    // Each layout entry must survive the merge unchanged, so special key strings can only fill
    // gaps. "?" below is such a gap: it keeps the special code 114.
    for (auto it = layout.cbegin(); it != layout.cend(); ++it)
        EXPECT_EQ(all.value(it.key()), it.value());
    EXPECT_EQ(all.value(QStringLiteral("\u2191")), 126);
    EXPECT_EQ(all.value(QStringLiteral("?")), 114) << "the layout types ? only with Shift";
}

TEST(KeyEquivalentTables, LookUpFromAnotherThreadNeverWaitsForTheMainThread)
{
    PinnedKeyboardLayout pin(QStringLiteral("fr"));
    // The main thread blocks on the result; a look-up that needed it would never finish.
    auto lookUp = std::async(std::launch::async, [] { return KLXKeyloom::keyCodeFromString(u"a"); });
    // std::launch::async makes the look-up run on another thread. A deferred one would not start
    // before get(), on this very thread, and wait_for() would not answer ready.
    ASSERT_EQ(lookUp.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(lookUp.get(), 12);
}

TEST(KeyEquivalentTables, ReadersOnOtherThreadsSeeOneLayoutOrTheOther)
{
    PinnedKeyboardLayout pin(QStringLiteral("us"));
    // Atomic because the readers and this thread use both at the same time.
    std::atomic<bool> stop = false;
    std::atomic<int> unexpected = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::optional<KLXKeyCombo> combo = KLXKeyloom::shortcutFromKeyEquivalent(u"@a");
                // "a" is key 0 on "us" and key 12 on "fr". A missing combination or any other code
                // means that a reader saw something that belongs to neither layout, such as a
                // half-filled table.
                if (!combo || (combo->keyCode != 0 && combo->keyCode != 12))
                    ++unexpected;
            }
        });
    }
    // Starts with "fr" at 0 and ends with "us" at 49, so each selection is a real change and the
    // final look-up has a known answer, 0.
    for (int i = 0; i < 50; ++i)
        pin.select(QString::fromLatin1(i % 2 ? "us" : "fr"));
    stop = true;
    // The readers refer to locals of this test, so they must have ended before it returns; joining
    // them also makes the count below final.
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(KLXKeyloom::keyCodeFromString(u"a"), 0) << "the last layout selected was us";
}

// Display texts and key strings of key codes.
TEST(KeyDisplayText, FixedTextsAndLayoutCharacters)
{
    struct Row
    {
        const char *layout;
        quint16 keyCode;
        // What a person is shown for the key.
        const char16_t *display;
        // What stands for the key in a key equivalent.
        const char16_t *keyString;
    };
    const Row rows[] = {
        { "us", 36, u"\u21A9", u"\u21A9" },
        { "us", 49, u"Space", u" " },
        { "us", 71, u"\u2327", u"\u2327" },
        { "us", 76, u"\u2305", u"\u2305" },
        { "us", 78, u"\u2013", u"\u2013" },
        { "us", 82, u"0", u"0" },
        { "us", 89, u"7", u"7" },
        { "us", 91, u"8", u"8" },
        { "us", 92, u"9", u"9" },
        { "us", 115, u"\u2196", u"\u2196" },
        { "us", 119, u"\u2198", u"\u2198" },
        { "us", 122, u"F1", u"\uF704" },
        { "us", 80, u"F19", u"\uF716" },
        { "us", 90, u"", u"" }, // F20 types nothing and has no fixed text
        { "us", 0, u"A", u"a" },
        { "us", 27, u"-", u"-" },
        { "us", 10, u"<", u"<" },
        { "us", 56, u"", u"" },
        { "us", None, u"", u"" },
        { "fr", 33, u"^", u"^" },
        { "fr", 50, u"\u00B2", u"\u00B2" },
        { "de", 27, u"SS", u"" },
        { "de", 41, u"\u00D6", u"\u00F6" },
    };
    for (const Row &row : rows) {
        PinnedKeyboardLayout pin(QString::fromLatin1(row.layout));
        const KLXKeyCombo combo { row.keyCode, 0 };
        EXPECT_EQ(combo.displayText(), text(row.display)) << row.layout << " " << row.keyCode;
        // Null is kept for the case that there is no layout to ask, tested further down; a key
        // without a text answers an empty string.
        EXPECT_FALSE(combo.displayText().isNull()) << "the empty text, not no text: " << row.keyCode;
        EXPECT_EQ(combo.keyString(), text(row.keyString)) << row.layout << " " << row.keyCode;
    }
}

TEST(KeyDisplayText, SpaceIsLocalizedButWrittenAsSpace)
{
    PinnedKeyboardLayout pin(QStringLiteral("de"));
    // A bundle with nothing but one strings table. The German word is stored under en.lproj, so
    // the expected text comes from this table and not from the pinned layout or a built-in word.
    QTemporaryDir bundle;
    ASSERT_TRUE(QDir(bundle.path()).mkpath(QStringLiteral("en.lproj")));
    QFile strings(bundle.filePath(QStringLiteral("en.lproj/Localizable.strings")));
    ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
    strings.write("\"Space\" = \"Leertaste\";\n");
    // Writes out what QFile still buffers; the bundle reads the table from disk.
    strings.close();
    // Declared after the temporary directory, so it is destroyed first and the override ends while
    // the directory still exists.
    ScopedOverride<Bundle> mainBundle(std::make_shared<Bundle>(bundle.path()));

    EXPECT_EQ((KLXKeyCombo { 49, 0 }).displayText(), QStringLiteral("Leertaste"));
    // A translated word would be useless in a key equivalent, since more than one character after
    // the modifiers reads as no key.
    EXPECT_EQ(KLXKeyloom::keyEquivalentFromShortcut(KLXKeyCombo { 49, Cmd }), QStringLiteral("@ "));
}

TEST(KeyDisplayText, WithoutLayoutDataOnlyFixedTexts)
{
    const PinnedKeyboardLayout pin = PinnedKeyboardLayout::withoutLayoutData();
    // Key 0 gets its text from the layout, so without one the answer is null. The not-found code
    // below needs no layout and stays an empty text, and the arrow has a fixed one.
    EXPECT_TRUE((KLXKeyCombo { 0, 0 }).displayText().isNull()) << "no text at all";
    EXPECT_FALSE((KLXKeyCombo { None, 0 }).displayText().isNull());
    EXPECT_EQ((KLXKeyCombo { 125, 0 }).displayText(), QStringLiteral("\u2193"));
}

// Key equivalents of menu items read through Accessibility.
TEST(MenuItemKeyEquivalent, FromCommandCharacterModifiersAndGlyph)
{
    struct Row
    {
        const char *name;
        std::optional<QString> character;
        // Bit 1 adds Shift, 2 Option and 4 Control, while 8 takes Command away. So 8 | 2 gives
        // "~x", and both 0 and a missing value mean Command alone.
        std::optional<qint64> modifiers;
        std::optional<qint64> glyph;
        const char16_t *expected;
    };
    const std::optional<qint64> missing;
    // The character goes before the glyph and is lowered: "K" with glyph 27 gives "@k", and Shift
    // comes from the modifier bits, not from the case. An empty character still counts as given,
    // so the glyph beside it is not used and the result is null.
    const Row rows[] = {
        { "characterWithShift", QStringLiteral("S"), 1, missing, u"@$s" },
        { "missingModifiersMeanCommand", QStringLiteral("n"), missing, missing, u"@n" },
        { "allModifiersInOrder", QStringLiteral("x"), 1 | 2 | 4, missing, u"@~^$x" },
        { "noCommand", QStringLiteral("x"), 8 | 2, missing, u"~x" },
        { "escapeGlyphWithoutCommand", std::nullopt, 8, 27, u"\u238B" },
        { "tabLeftGlyph", std::nullopt, 0, 3, u"@\u21E4" },
        { "endGlyph", std::nullopt, 0, 105, u"@\u2198" },
        { "spaceGlyph", std::nullopt, 0, 9, u"@\u0014" },
        { "f1Glyph", std::nullopt, 0, 111, u"@\uF704" },
        { "f12Glyph", std::nullopt, 0, 122, u"@\uF70F" },
        { "f13Glyph", std::nullopt, 0, 135, u"@\uF710" },
        { "f19Glyph", std::nullopt, 0, 146, u"@\uF716" },
        { "characterWinsOverGlyph", QStringLiteral("K"), 0, 27, u"@k" },
        { "emptyCharacterIsNoKeyEvenWithAGlyph", QStringLiteral(""), 0, 27, nullptr },
        { "emptyCharacterAlone", QStringLiteral(""), 0, missing, nullptr },
        { "nothingAtAll", std::nullopt, 0, missing, nullptr },
        { "glyphZeroIsNoGlyph", std::nullopt, 0, 0, nullptr },
        { "otherModifierBitsIgnored", QStringLiteral("q"), 16 | 32, missing, u"@q" },
    };
    SystemLogCapture log;
    for (const Row &row : rows) {
        const QString result = KLXMenuKeyEquivalent::keyEquivalent(row.character, row.modifiers, row.glyph);
        EXPECT_EQ(result, text(row.expected)) << row.name;
        EXPECT_EQ(result.isNull(), row.expected == nullptr) << row.name;
    }
    // Glyph 0 counts as no glyph rather than an unknown one, so it must not be logged either.
    EXPECT_TRUE(log.lines().isEmpty()) << qPrintable(log.lines().join(u'\n'));
}

TEST(MenuItemKeyEquivalent, UnknownGlyphIsLoggedOncePerCode)
{
    SystemLogCapture log;
    // Six calls with two unknown codes leave two lines, in the order in which the codes first came
    // up. The modifiers do not matter to this.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(KLXMenuKeyEquivalent::keyEquivalent(std::nullopt, 0, 200).isNull());
        EXPECT_TRUE(KLXMenuKeyEquivalent::keyEquivalent(std::nullopt, 8, -7).isNull());
    }
    EXPECT_EQ(
        log.lines(), (QStringList { QStringLiteral("Glyph not found: 200"), QStringLiteral("Glyph not found: -7") }));
}

TEST(MenuItemKeyEquivalent, GlyphStringsReadBackOnlyWhereTheReaderKnowsThem)
{
    PinnedKeyboardLayout pin(QStringLiteral("us"));
    EXPECT_EQ(KLXKeyloom::shortcutFromKeyEquivalent(KLXMenuKeyEquivalent::keyEquivalent(std::nullopt, 0, 9)),
        (KLXKeyCombo { 49, Cmd }));
    EXPECT_FALSE(KLXKeyloom::shortcutFromKeyEquivalent(KLXMenuKeyEquivalent::keyEquivalent(std::nullopt, 0, 3)));
    EXPECT_FALSE(KLXKeyloom::shortcutFromKeyEquivalent(KLXMenuKeyEquivalent::keyEquivalent(std::nullopt, 0, 105)));
}

} // namespace
