/*
 * Sends mouse clicks and key events to a shown ShortcutRecorder and checks its value, its display
 * text and the entries its change callback leaves in a list. Three tests need no fixture: two
 * check how Qt keys and modifiers turn into Mac key codes and flags, and one checks which
 * combinations count as valid. The fixture pins the US layout, puts a scripted presenter in the
 * place of real alerts and answers the recorder's question whether it may start. The options and
 * the list of system shortcuts are static on ShortcutRecorder, so a test that sets them has to put
 * them back.
 */
#include "frameworks/recorder/ShortcutRecorder.h"
#include "frameworks/recorder/ShortcutKeyMapping.h"
#include "platform/keyboard/MacKeyCodes.h"
#include "platform/runtime/SharedService.h"
#include "support/keyboard/PinnedKeyboardLayout.h"
#include "support/ui/ScriptedAlertPresenter.h"

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace ShortcutKeyMapping;

// Expected values use these Mac names while the simulated events use Qt's: an event with
// Qt::ControlModifier is expected as Cmd, one with Qt::MetaModifier as Ctrl.
constexpr quint32 Cmd = KLXKeyCombo::CommandFlag;
constexpr quint32 Opt = KLXKeyCombo::OptionFlag;
constexpr quint32 Ctrl = KLXKeyCombo::ControlFlag;
constexpr quint32 Shift = KLXKeyCombo::ShiftFlag;

// Answers the recorder's question with whatever the test put in allow. Q_INTERFACES lets
// qobject_cast find the interface, and since Q_OBJECT stands in a .cpp file, the .moc include at
// the end of the file is needed.
class AllowingDelegate : public QObject, public ShortcutRecorderDelegate
{
    Q_OBJECT
    Q_INTERFACES(ShortcutRecorderDelegate)
public:
    bool allow = true;
    int asked = 0;
    bool shortcutRecorderShouldBeginRecording(ShortcutRecorder *) override
    {
        // Counted before the answer, so a refused click can be told from one that never asked.
        ++asked;
        return allow;
    }
};

// Member order matters: alertGuard is built from alerts, and the recorder is built after the guard
// and destroyed before it, so the scripted presenter is in place for the recorder's whole life.
struct RecorderFixture : ::testing::Test
{
    PinnedKeyboardLayout layout { QStringLiteral("us") };
    ScriptedAlertPresenter alerts;
    ScopedOverride<AlertPresenter> alertGuard { alerts };
    ShortcutRecorder recorder;
    AllowingDelegate delegate;
    // One entry for each call of the change callback, in order; a cleared value is an entry
    // without a combination, not a missing entry.
    QList<std::optional<KLXKeyCombo>> changes;

    void SetUp() override
    {
        // Space alone and Option with a letter are valid only with these switched on; tests below
        // record Space and Option-Tab.
        ShortcutRecorder::setAllowsAnyShortcutWithOptionModifier(true);
        ShortcutRecorder::setAllowsSpaceAndEscapeWithoutModifiers(true);
        recorder.resize(160, 24);
        recorder.setDelegate(&delegate);
        recorder.setShortcutValueChange([this](ShortcutRecorder *r) { changes.append(r->shortcutValue()); });
        recorder.show();
    }
    void TearDown() override
    {
        // Static settings outlive the recorder, so without this the next test would start with
        // them on.
        ShortcutRecorder::setAllowsAnyShortcutWithOptionModifier(false);
        ShortcutRecorder::setAllowsSpaceAndEscapeWithoutModifiers(false);
    }
    // Starts recording the way a user does. The click goes through the delegate, so delegate.allow
    // must be true here.
    void startRecording()
    {
        QTest::mouseClick(&recorder, Qt::LeftButton, {}, QPoint(20, 12));
        ASSERT_TRUE(recorder.isRecording());
    }
};

} // namespace

TEST(ShortcutKeyMappingTest, QtKeysBecomeMacKeyCodesThroughTheLayout)
{
    PinnedKeyboardLayout layout(QStringLiteral("us"));
    // Text and modifiers matter as well as the key: "!" arrives as Key_Exclam but must give 18
    // like the plain 1, and the keypad's 1 gives 83 only because of KeypadModifier. Control-K
    // carries the control character 0x0b as its text and must still give 40.
    struct Case
    {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        // Optional because 0 is a real key code, that of A; a modifier pressed alone has no code
        // and gives nullopt.
        std::optional<quint16> expected;
    } cases[] = {
        { "letter", Qt::Key_A, {}, QStringLiteral("a"), 0 },
        { "shifted letter", Qt::Key_S, Qt::ShiftModifier, QStringLiteral("S"), 1 },
        { "control letter", Qt::Key_K, Qt::ControlModifier, QStringLiteral("\x0b"), 40 },
        { "shifted digit", Qt::Key_Exclam, Qt::ShiftModifier, QStringLiteral("!"), 18 },
        { "digit", Qt::Key_1, {}, QStringLiteral("1"), 18 },
        { "keypad digit", Qt::Key_1, Qt::KeypadModifier, QStringLiteral("1"), 83 },
        { "return", Qt::Key_Return, {}, QStringLiteral("\r"), 36 },
        { "escape", Qt::Key_Escape, {}, QString(), 53 },
        { "backspace", Qt::Key_Backspace, {}, QString(), 51 },
        { "forward delete", Qt::Key_Delete, {}, QString(), 117 },
        { "F1", Qt::Key_F1, {}, QString(), 122 },
        { "F5", Qt::Key_F5, {}, QString(), 96 },
        { "F20", Qt::Key_F20, {}, QString(), 90 },
        { "up arrow", Qt::Key_Up, {}, QString(), 126 },
        { "modifier alone", Qt::Key_Shift, Qt::ShiftModifier, QString(), std::nullopt },
        { "super alone", Qt::Key_Super_L, Qt::MetaModifier, QString(), std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(macKeyCodeForQtKey(c.key, c.modifiers, c.text), c.expected) << c.name;

    // A French layout moves A to the Q position.
    PinnedKeyboardLayout french(QStringLiteral("fr"));
    // 12 is the code Q has under the US layout. The newer pin decides although the US one is still
    // alive.
    EXPECT_EQ(macKeyCodeForQtKey(Qt::Key_A, {}, QStringLiteral("a")), std::optional<quint16>(12));
}

// One meaning of the modifiers for key presses and for menu shortcuts: Qt's, where Ctrl
// is Command and Meta (Super) is Control.
TEST(ShortcutKeyMappingTest, CtrlIsCommandMetaIsControlAltIsOptionInKeysAndMenus)
{
    EXPECT_EQ(MacKeyCodes::modifierFlagsForQtModifiers(Qt::ControlModifier), Cmd);
    EXPECT_EQ(MacKeyCodes::modifierFlagsForQtModifiers(Qt::AltModifier), Opt);
    EXPECT_EQ(MacKeyCodes::modifierFlagsForQtModifiers(Qt::MetaModifier), Ctrl);
    // The keypad modifier has no flag of its own here and drops out, leaving Shift.
    EXPECT_EQ(MacKeyCodes::modifierFlagsForQtModifiers(Qt::ShiftModifier | Qt::KeypadModifier), Shift);
    EXPECT_EQ(MacKeyCodes::qtModifiersForModifierFlags(Cmd | Shift), Qt::ControlModifier | Qt::ShiftModifier);
    // The symbols come out in a fixed order, Command last; the combined flags hold no order of
    // their own.
    EXPECT_EQ(modifierFlagsDisplayString(Cmd | Opt | Ctrl | Shift), QStringLiteral("⌃⌥⇧⌘"));
    PinnedKeyboardLayout layout(QStringLiteral("us"));
    EXPECT_EQ(displayString(KLXKeyCombo::make(1, Cmd | Shift)), QStringLiteral("⇧⌘S"));
    EXPECT_EQ(keyComboForMenuShortcut(QKeyCombination(Qt::ControlModifier, Qt::Key_Q)), KLXKeyCombo::make(12, Cmd));
    EXPECT_EQ(keyComboForMenuShortcut(QKeyCombination(Qt::MetaModifier | Qt::AltModifier, Qt::Key_Q)),
        KLXKeyCombo::make(12, Ctrl | Opt));
}

// A function key is valid with no modifier or with Shift. Other keys need Command, Control or
// Option; Shift alone is not enough, so Shift-Space is invalid although Space alone is valid.
TEST(ShortcutRecorderValidityTest, WithBothOptionsTheTableRules)
{
    ShortcutRecorder::setAllowsAnyShortcutWithOptionModifier(true);
    ShortcutRecorder::setAllowsSpaceAndEscapeWithoutModifiers(true);
    ShortcutRecorder recorder;
    struct Case
    {
        const char *name;
        quint16 key;
        quint32 flags;
        bool valid;
    } cases[] = {
        { "F5 alone", 96, 0, true },
        { "F20 with shift", 90, Shift, true },
        { "space alone", 49, 0, true },
        { "escape alone", 53, 0, true },
        { "A alone", 0, 0, false },
        { "command A", 0, Cmd, true },
        { "control A", 0, Ctrl, true },
        { "option A", 0, Opt, true },
        { "option shift A", 0, Opt | Shift, true },
        { "shift A", 0, Shift, false },
        { "shift space", 49, Shift, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(recorder.isShortcutValid(KLXKeyCombo::make(c.key, c.flags)), c.valid) << c.name;

    // With both options off, Option-A and plain Space turn invalid while Command-A stays valid.
    // This also leaves the static settings as the fixture's TearDown does.
    ShortcutRecorder::setAllowsAnyShortcutWithOptionModifier(false);
    ShortcutRecorder::setAllowsSpaceAndEscapeWithoutModifiers(false);
    EXPECT_FALSE(recorder.isShortcutValid(KLXKeyCombo::make(0, Opt)));
    EXPECT_FALSE(recorder.isShortcutValid(KLXKeyCombo::make(49, 0)));
    EXPECT_TRUE(recorder.isShortcutValid(KLXKeyCombo::make(0, Cmd)));
}

TEST_F(RecorderFixture, ClickAsksTheDelegateAndARefusalKeepsItIdle)
{
    delegate.allow = false;
    QTest::mouseClick(&recorder, Qt::LeftButton, {}, QPoint(20, 12));
    EXPECT_EQ(delegate.asked, 1);
    EXPECT_FALSE(recorder.isRecording());
    delegate.allow = true;
    startRecording();
    // The refused click and the accepted one asked once each, so an earlier refusal is not
    // remembered.
    EXPECT_EQ(delegate.asked, 2);
}

TEST_F(RecorderFixture, AValidCombinationBecomesTheValueAndEndsRecording)
{
    startRecording();
    QTest::keyClick(&recorder, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(recorder.isRecording());
    // keyClick sends a press and a release; a single entry shows that the release does not report
    // the value again.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0], KLXKeyCombo::make(1, Cmd | Shift));
    EXPECT_EQ(recorder.displayText(), QStringLiteral("⇧⌘S"));

    // Ctrl+Q, Keylooms' own Quit, records ⌘Q; Super+Q records ⌃Q.
    startRecording();
    QTest::keyClick(&recorder, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(recorder.displayText(), QStringLiteral("⌘Q"));
    startRecording();
    QTest::keyClick(&recorder, Qt::Key_Q, Qt::MetaModifier);
    EXPECT_EQ(recorder.displayText(), QStringLiteral("⌃Q"));
}

TEST_F(RecorderFixture, KeysWithoutModifiersFollowTheRecordingRules)
{
    // A known value to start from, so that a kept value can be told from a cleared one. The list
    // is emptied afterwards so that only changes made by recording count.
    recorder.setShortcutValue(KLXKeyCombo::make(0, Cmd));
    changes.clear();

    startRecording();
    QTest::keyClick(&recorder, Qt::Key_A); // invalid: beep, still recording
    QTest::keyClick(&recorder, Qt::Key_A, Qt::ShiftModifier);
    EXPECT_EQ(alerts.beepCount(), 2);
    EXPECT_TRUE(recorder.isRecording());
    // Escape alone passes the validity check with the fixture's options, yet during recording it
    // cancels and is not taken as the new value.
    QTest::keyClick(&recorder, Qt::Key_Escape); // ends, value kept
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(recorder.shortcutValue(), KLXKeyCombo::make(0, Cmd));

    startRecording();
    QTest::keyClick(&recorder, Qt::Key_Backspace); // clears and ends
    EXPECT_FALSE(recorder.isRecording());
    ASSERT_EQ(changes.size(), 1);
    EXPECT_FALSE(changes[0].has_value());

    startRecording();
    QTest::keyClick(&recorder, Qt::Key_Space);
    EXPECT_EQ(recorder.shortcutValue(), KLXKeyCombo::make(49, 0));
    startRecording();
    QTest::keyClick(&recorder, Qt::Key_Tab, Qt::AltModifier); // Tab is recorded, not a focus move
    EXPECT_EQ(recorder.shortcutValue(), KLXKeyCombo::make(48, Opt));
}

TEST_F(RecorderFixture, HeldModifiersShowWhileRecording)
{
    startRecording();
    EXPECT_EQ(recorder.displayText(), QStringLiteral("Type Shortcut"));
    QTest::keyPress(&recorder, Qt::Key_Meta);
    QTest::keyPress(&recorder, Qt::Key_Alt, Qt::MetaModifier);
    EXPECT_EQ(recorder.displayText(), QStringLiteral("⌃⌥"));
    // The event still lists Alt among its modifiers although Alt is the key going up, so the
    // recorder has to take it out to show only ⌃.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::MetaModifier | Qt::AltModifier);
    QApplication::sendEvent(&recorder, &release);
    EXPECT_EQ(recorder.displayText(), QStringLiteral("⌃"));
    // A modifier's own press does not list it yet: ⌘ comes from the key pressed and ⌃ from the
    // modifiers held.
    QTest::keyPress(&recorder, Qt::Key_Control, Qt::MetaModifier);
    EXPECT_EQ(recorder.displayText(), QStringLiteral("⌃⌘"));
}

TEST_F(RecorderFixture, TheClearButtonClearsTheValue)
{
    recorder.setAllowsClearing(true);
    recorder.setShortcutValue(KLXKeyCombo::make(0, Cmd));
    changes.clear();
    // The rectangle is null when there is nothing to clear, so clearing is allowed and a value set
    // first. The click on it must not start recording.
    const QRect clear = recorder.clearButtonRect();
    ASSERT_FALSE(clear.isNull());
    QTest::mouseClick(&recorder, Qt::LeftButton, {}, clear.center());
    EXPECT_FALSE(recorder.isRecording());
    ASSERT_EQ(changes.size(), 1);
    EXPECT_FALSE(recorder.shortcutValue().has_value());
    EXPECT_TRUE(recorder.clearButtonRect().isNull());
}

TEST_F(RecorderFixture, ATakenCombinationIsRefusedWithTheAlert)
{
    ShortcutRecorder::setSystemShortcuts({ KLXKeyCombo::make(49, Cmd) });
    QMainWindow window;
    QAction *save = window.menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("&Save"));
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S)); // Command-S in this program's menus
    window.show();

    startRecording();
    // Queued before the key is sent, because the alert comes up while that key is handled.
    alerts.answerNext(1000);
    QTest::keyClick(&recorder, Qt::Key_Space, Qt::ControlModifier);
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(alerts.last().messageText,
        QStringLiteral("This combination cannot be used because it is already used by a system-wide keyboard shortcut.\n"
                       "If you really want to use this key combination, most shortcuts can be changed in the Keyboard "
                       "panel in System Settings."));
    EXPECT_EQ(alerts.last().informativeText, QStringLiteral("The key combination ⌘Space cannot be used"));
    EXPECT_EQ(alerts.last().buttons, QStringList { QStringLiteral("OK") });
    EXPECT_EQ(alerts.last().style, Alert::Style::Critical);

    // No new click is needed: after the refusal the recorder is recording once it has the focus.
    recorder.setFocus();
    ASSERT_TRUE(recorder.isRecording());
    alerts.answerNext(1000);
    QTest::keyClick(&recorder, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(alerts.presented().size(), 2u);
    // The item is named as the user sees it: "&Save" appears without its mnemonic mark.
    EXPECT_EQ(alerts.last().messageText,
        QStringLiteral("This shortcut cannot be used because it is already used by the menu item ‘Save’."));
    EXPECT_TRUE(changes.isEmpty());
    // The list is static, so ⌘Space would otherwise stay taken for later tests.
    ShortcutRecorder::setSystemShortcuts({});
}

#include "ShortcutRecorderTest.moc"
