// The whole road through the real editor, driven with key and mouse events: pick an
// application in the sidebar, type a title with completion, record a combination, find
// it in the application's preferences; warnings, paste, and the permission alerts.
#include "EditorEnvironment.h"

#include "editor/KLXShortcutsViewController.h"
#include "editor/views/KLXCompletionPopup.h"
#include "editor/views/KLXShortcutView.h"
#include "editor/views/KLXShortcutsViewTableCellView.h"
#include "editor/views/KLXTitleTextField.h"
#include "editor/views/KLXTitleTextFieldEditor.h"
#include "editor/views/KLXWarningView.h"
#include "shared/KLXApplicationShell.h"
#include "support/keyboard/PinnedKeyboardLayout.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QMainWindow>
#include <QPainter>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace MenuTreeJson;

// Separates the menus and items of a title path. A stored full path starts with it too, so
// File→Export→PDF… is kept as Esc File Esc Export Esc PDF…, while a bare title such as New has
// none. The field editor's string leaves the leading one out and its visible text shows arrows
// instead.
const QString Esc = QString(QChar(0x1B));
const QString TextPad = QStringLiteral("com.example.TextPad");
const QString Sketchbook = QStringLiteral("com.example.Sketchbook");

// With the default of -1 the modifiers attribute is left out altogether, and the editor then reads
// the character with plain Command: key("N") on New ends up as "@n" in the tests below. Pass zero
// or more to write the attribute.
QJsonObject key(const QString &character, int modifiers = -1)
{
    QJsonObject extra { { QStringLiteral("AXMenuItemCmdChar"), character } };
    if (modifiers >= 0)
        extra.insert(QStringLiteral("AXMenuItemCmdModifiers"), modifiers);
    return extra;
}

// The tests lean on this exact shape. Close stands in both File and Window, which makes the bare
// title ambiguous, and just the one in File has a key. New, Copy and Minimize each occur once,
// Export is a submenu, and File has four entries, a number checked further down.
QByteArray textPadMenus()
{
    return menuBar({
        menu(QStringLiteral("Apple"), { item(QStringLiteral("About This Mac")) }),
        menu(QStringLiteral("File"),
            { item(QStringLiteral("New"), {}, key(QStringLiteral("N"))), item(QStringLiteral("Open…")),
                item(QStringLiteral("Close"), {}, key(QStringLiteral("W"))),
                item(QStringLiteral("Export"), { item(QStringLiteral("PDF…")), item(QStringLiteral("HTML…")) }) }),
        menu(QStringLiteral("Edit"), { item(QStringLiteral("Copy"), {}, key(QStringLiteral("C"))) }),
        menu(QStringLiteral("Window"), { item(QStringLiteral("Close")), item(QStringLiteral("Minimize")) }),
    });
}


// Knows an installed application that is not running, and records launches.
class LaunchRecordingWorkspace : public FakeWorkspace
{
public:
    // Bundle identifier to bundle path. An identifier that was not inserted answers an empty
    // string, which is how this workspace says the application is not installed.
    QHash<QString, QString> installed;
    QStringList launched;

    QString urlForApplicationWithBundleIdentifier(const QString &bundleIdentifier) override
    {
        return installed.value(bundleIdentifier);
    }
    // Reports success without starting anything and leaves the process identifier argument
    // untouched, so a test can check the path but gets no running application out of it.
    bool launchApplicationAtPath(const QString &bundlePath, qint64 *, Error *) override
    {
        launched << bundlePath;
        return true;
    }
};

// Member order matters. Members are destroyed from last to first, so the window, which owns the
// controller, goes while the workspace override, the environment and the keyboard layout are still
// in place. Keep new fakes above the window, and each guard below the object it installs.
struct RoadFixture : ::testing::Test
{
    PinnedKeyboardLayout layout { QStringLiteral("us") };
    EditorEnvironment environment;
    LaunchRecordingWorkspace workspace;
    ScopedOverride<Workspace> workspaceGuard { workspace };
    QMainWindow window;
    KLXShortcutsViewController *controller = nullptr;

    // The fake applications and their menu trees are registered before the controller is built, so
    // that it finds them when it starts. The process identifier ties the two together: 4201 is
    // TextPad in the workspace and also the key of its tree in the source.
    void SetUp() override
    {
        workspace.addRunningApplication(TextPad, 4201, QStringLiteral("TextPad"));
        environment.source->setTree(4201, textPadMenus());
        workspace.addRunningApplication(Sketchbook, 4202, QStringLiteral("Sketchbook"));
        environment.source->setTree(4202, menuBar({ menu(QStringLiteral("Apple"), {}),
                                              menu(QStringLiteral("Image"), { item(QStringLiteral("Rotate")) }) }));
        // The controller works on the environment's scheduler, so its delays pass when a test
        // advances that clock and not in real time. The window is its parent and deletes it, hence
        // the plain pointer.
        controller = new KLXShortcutsViewController(&window, &environment.scheduler);
        window.setCentralWidget(controller);
        window.resize(820, 460);
        window.show();
        // Keyboard focus needs an active window; editTitle and the tests find the field editor
        // through QApplication::focusWidget().
        QApplication::setActiveWindow(&window);
        EditorEnvironment::settle();
    }

    QTableView *table() const { return controller->keyloomsTableView(); }
    QTableView *sidebar() const { return controller->applicationsTableView(); }

    // Compares identifiers with their letter case, as the test with com.example.Tool and
    // com.example.TOOL requires. Answers -1 when the application is not listed.
    int sidebarRow(const QString &bundleIdentifier) const
    {
        const auto &applications = controller->applications();
        for (int row = 0; row < applications.size(); ++row) {
            if (applications.at(row)->bundleIdentifier() == bundleIdentifier)
                return row;
        }
        return -1;
    }
    // Clicks the application in the sidebar and lets its menu tree load.
    void pick(const QString &bundleIdentifier)
    {
        const int row = sidebarRow(bundleIdentifier);
        // A fatal assertion in a helper leaves the helper and not the test, so after a failed pick
        // the test body still runs on and may report follow-up failures.
        ASSERT_GE(row, 0);
        // visualRect answers viewport coordinates, so the click has to go to the viewport and not
        // to the table view itself.
        const QRect rect = sidebar()->visualRect(sidebar()->model()->index(row, 0));
        QTest::mouseClick(sidebar()->viewport(), Qt::LeftButton, {}, rect.center());
        // Three steps: let the click's own events run, move the fake clock half a second on so
        // that delayed work comes due, then let the events which that work has queued run as well.
        EditorEnvironment::settle();
        environment.scheduler.advance(std::chrono::milliseconds(500));
        EditorEnvironment::settle();
        // With no application selected the left side becomes an empty string, so the check fails
        // with a readable message and does not dereference null.
        ASSERT_EQ(controller->application() ? controller->application()->bundleIdentifier() : QString(), bundleIdentifier);
    }
    // In viewport coordinates. Column 0 holds the title and column 1 the recorder.
    QPoint cellCenter(int row, int column) const
    {
        return table()->visualRect(table()->model()->index(row, column)).center();
    }
    // Double-clicks a row's title; answers the field editor when editing started.
    KLXTitleTextFieldEditor *editTitle(int row)
    {
        // Answers null when the focus lies elsewhere afterwards, which the permission tests use as
        // the sign that editing was refused. An alert raised by the double-click is answered
        // inside this call, so its answer must be set beforehand.
        const QPoint at = cellCenter(row, 0);
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, at);
        return qobject_cast<KLXTitleTextFieldEditor *>(QApplication::focusWidget());
    }
    // The recorder sits in a cell widget laid over column 1. Null means that the row has no such
    // widget; the callers assert on it before use.
    KLXShortcutView *recorderAt(int row) const
    {
        auto *cell = qobject_cast<KLXShortcutsViewTableCellView *>(table()->indexWidget(table()->model()->index(row, 1)));
        return cell ? cell->shortcutView() : nullptr;
    }
    // A hidden list counts as empty, whatever the popup still holds from its last showing.
    QStringList candidates(KLXTitleTextFieldEditor *editor) const
    {
        return editor->isCompletionListVisible() ? editor->completionPopup()->candidates() : QStringList();
    }
};

} // namespace

TEST_F(RoadFixture, TypeAPathWithCompletionRecordACombinationAndFindItSaved)
{
    pick(TextPad);
    ASSERT_EQ(table()->model()->rowCount(), 1); // the placeholder row

    KLXTitleTextFieldEditor *editor = editTitle(0);
    ASSERT_NE(editor, nullptr);
    // Matching ignores letter case: "fi" finds File.
    QTest::keyClicks(editor, QStringLiteral("fi"));
    EXPECT_EQ(candidates(editor), QStringList { QStringLiteral("File") });
    // Lower-case typing preselects nothing; Down picks File, Return appends a separator
    // and opens the File menu's list.
    QTest::keyClick(editor, Qt::Key_Down);
    QTest::keyClick(editor, Qt::Key_Return);
    // Compares just the first five characters, the four of File and the separator, because the
    // editor may already have completed the next item inline behind them.
    EXPECT_EQ(editor->string().left(5), QStringLiteral("File") + Esc);
    EXPECT_EQ(candidates(editor),
        (QStringList { QStringLiteral("New"), QStringLiteral("Open…"), QStringLiteral("Close"), QStringLiteral("Export") }));

    // The capital E matters: unlike the lower-case "fi" above, this typing preselects its match,
    // so Return takes Export without a Down first.
    QTest::keyClicks(editor, QStringLiteral("Ex"));
    EXPECT_EQ(candidates(editor), QStringList { QStringLiteral("Export") });
    QTest::keyClick(editor, Qt::Key_Return);
    // Twelve characters: File is 4, Export is 6, and each is followed by one separator. What comes
    // after is the inline completion.
    EXPECT_EQ(editor->string().left(12), QStringLiteral("File") + Esc + QStringLiteral("Export") + Esc);
    EXPECT_EQ(candidates(editor), (QStringList { QStringLiteral("PDF…"), QStringLiteral("HTML…") }));
    // The visible text, in contrast to string(): separators appear as arrows, and the first
    // candidate, PDF…, is already filled in although nothing of it was typed.
    EXPECT_EQ(editor->QLineEdit::text(), QStringLiteral("File→Export→PDF…"));
    // The list is a window of its own; the picture puts it where it shows.
    QImage picture = window.grab().toImage();
    {
        // The inner block ends the painter before the image is saved. The popup's position is
        // global and has to be mapped into the window's coordinates.
        QPainter painter(&picture);
        painter.drawPixmap(window.mapFromGlobal(editor->completionPopup()->pos()), editor->completionPopup()->grab());
    }
    picture.save(screenshotPath(QStringLiteral("editor-completion.png")));

    QTest::keyClick(editor, Qt::Key_Return); // PDF…, a leaf: no separator, no list
    EXPECT_FALSE(editor->isCompletionListVisible());
    QTest::keyClick(editor, Qt::Key_Return); // ends the edit
    EditorEnvironment::settle();
    const auto row = controller->itemAtRow(0);
    ASSERT_NE(row, nullptr);
    // Ending the edit turned the typed path into a stored one by putting a separator in front.
    // This is also the key under which the shortcut is saved below.
    EXPECT_EQ(row->title(), Esc + QStringLiteral("File") + Esc + QStringLiteral("Export") + Esc + QStringLiteral("PDF…"));

    // Click the row's recorder and type Ctrl-Shift-P (Command-Shift-P).
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cellCenter(0, 1));
    KLXShortcutView *recorder = recorderAt(0);
    ASSERT_NE(recorder, nullptr);
    ASSERT_TRUE(recorder->isRecording());
    EXPECT_TRUE(recorder->isHighlighted());
    // Drops the notifications posted so far, so that the single one counted below belongs to the
    // recorded combination.
    environment.distributed->clear();
    QTest::keyClick(recorder, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(recorder->isRecording());
    EditorEnvironment::settle();

    // "@" stands for Command and "$" for Shift, followed by the key in lower case. A missing entry
    // becomes an empty string and fails the comparison.
    const PropertyList saved = environment.savedShortcuts(TextPad);
    EXPECT_EQ(saved.value(Esc + QStringLiteral("File") + Esc + QStringLiteral("Export") + Esc + QStringLiteral("PDF…")).asString().value_or(QString()),
        QStringLiteral("@$p"));
    EXPECT_EQ(environment.distributed->postsNamed(KLXKeyloom::DidChangeNotificationName).size(), 1);
    // Saving also enters the application's identifier in a list kept in a separate preferences
    // domain; both places have to be written.
    const PropertyList universal = PropertyList::parse(
        environment.home.readFile(EditorEnvironment::preferencesFile(KLXKeyloom::CustomMenuDomain)));
    EXPECT_TRUE(universal.value(KLXKeyloom::CustomMenuApplicationsKey).toVariant().toStringList().contains(TextPad));

    // The same combination again neither validates nor saves.
    const quint64 validations = controller->validationRequest();
    QTest::mouseClick(recorder, Qt::LeftButton, {}, QPoint(20, recorder->height() / 2));
    ASSERT_TRUE(recorder->isRecording());
    QTest::keyClick(recorder, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(controller->validationRequest(), validations);
}

TEST_F(RoadFixture, ABareTitleOfOneLeafTakesItsKeyEquivalentAndTabWorksThroughPaths)
{
    pick(TextPad);
    KLXTitleTextFieldEditor *editor = editTitle(0);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("New"));
    QTest::keyClick(editor, Qt::Key_Return); // the preselected New
    QTest::keyClick(editor, Qt::Key_Return); // ends the edit
    EditorEnvironment::settle();
    // No combination was recorded here. New occurs once in the menus, so the bare title is enough
    // to find the item, and its Command-N becomes the row's key.
    EXPECT_EQ(controller->itemAtRow(0)->keyEquivalent(), QStringLiteral("@n"));
    // Saved under the bare title, without any separator, because no path was typed.
    EXPECT_EQ(environment.savedShortcuts(TextPad).value(QStringLiteral("New")).asString().value_or(QString()), QStringLiteral("@n"));

    // Tab at the start does nothing special; after File it inserts a separator; after a
    // leaf's whole path it ends the edit.
    controller->addShortcutAction();
    editor = qobject_cast<KLXTitleTextFieldEditor *>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("File"));
    QTest::keyClick(editor, Qt::Key_Escape); // closes the list, keeps "File"
    EXPECT_EQ(editor->string(), QStringLiteral("File"));
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(editor->string(), QStringLiteral("File") + Esc);
    // Tab right after a separator opens the menu's list.
    editor->completionPopup()->hide();
    // The list was hidden just before, so a visible one must come from this Tab. The four
    // candidates are New, Open…, Close and Export.
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(candidates(editor).size(), 4);
    QTest::keyClick(editor, Qt::Key_Escape);
    // "Clo" is completed inline to Close. Right accepts the completed part as text without adding
    // a separator, which leaves a whole leaf path for the next Tab.
    QTest::keyClicks(editor, QStringLiteral("Clo"));
    QTest::keyClick(editor, Qt::Key_Right); // keeps the inline completion
    EXPECT_EQ(editor->string(), QStringLiteral("File") + Esc + QStringLiteral("Close"));
    QTest::keyClick(editor, Qt::Key_Tab);
    EditorEnvironment::settle();
    EXPECT_FALSE(controller->itemAtRow(1) == nullptr);
    EXPECT_EQ(controller->itemAtRow(1)->title(), Esc + QStringLiteral("File") + Esc + QStringLiteral("Close"));
    // The path settles which Close is meant. File→Close has Command-W, while Window→Close has no
    // key at all.
    EXPECT_EQ(controller->itemAtRow(1)->keyEquivalent(), QStringLiteral("@w"));
}

// Command-minus, and Command-comma on a German layout, read back as keypad keys; they are
// recorded and saved all the same.
TEST_F(RoadFixture, CommandMinusAndGermanCommandCommaAreRecordedAndSaved)
{
    pick(TextPad);
    KLXTitleTextFieldEditor *editor = editTitle(0);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("New"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_Return);
    EditorEnvironment::settle();
    ASSERT_EQ(controller->itemAtRow(0)->keyEquivalent(), QStringLiteral("@n"));

    // Records Command with the given key on row 0. The click on the cell may already have started
    // the recorder; it is clicked itself just when it is not recording, as a further click might
    // end the recording.
    const auto record = [this](Qt::Key key) {
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cellCenter(0, 1));
        KLXShortcutView *recorder = recorderAt(0);
        ASSERT_NE(recorder, nullptr);
        if (!recorder->isRecording())
            QTest::mouseClick(recorder, Qt::LeftButton, {}, QPoint(20, recorder->height() / 2));
        ASSERT_TRUE(recorder->isRecording());
        QTest::keyClick(recorder, key, Qt::ControlModifier);
        EXPECT_FALSE(recorder->isRecording());
        EditorEnvironment::settle();
    };
    record(Qt::Key_Minus);
    EXPECT_EQ(controller->itemAtRow(0)->keyEquivalent(), QStringLiteral("@-"));
    EXPECT_EQ(environment.savedShortcuts(TextPad).value(QStringLiteral("New")).asString().value_or(QString()),
        QStringLiteral("@-"));
    // Loaded again, the row shows the key it reads back as and keeps its string.
    pick(Sketchbook);
    pick(TextPad);
    EXPECT_EQ(controller->itemAtRow(0)->keyEquivalent(), QStringLiteral("@-"));
    EXPECT_EQ(environment.savedShortcuts(TextPad).value(QStringLiteral("New")).asString().value_or(QString()),
        QStringLiteral("@-"));
    window.grab().save(screenshotPath(QStringLiteral("editor-command-minus.png")));

    // Switched after the minus was recorded, so that one was read on the US layout and the comma
    // is read on the German one.
    layout.select(QStringLiteral("de"));
    record(Qt::Key_Comma);
    EXPECT_EQ(environment.savedShortcuts(TextPad).value(QStringLiteral("New")).asString().value_or(QString()),
        QStringLiteral("@,"));
}

TEST_F(RoadFixture, BackspaceNeverOpensTheListForItsOwnChange)
{
    pick(TextPad);
    KLXTitleTextFieldEditor *editor = editTitle(0);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("Mi"));
    EXPECT_TRUE(editor->isCompletionListVisible());
    QTest::keyClick(editor, Qt::Key_Backspace); // removes the selected inline part
    EXPECT_FALSE(editor->isCompletionListVisible());
    // Removes the typed i and leaves "M", which would still match Minimize; the list stays closed
    // because the change is a deletion. Typing the i again opens it.
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_FALSE(editor->isCompletionListVisible());
    QTest::keyClicks(editor, QStringLiteral("i"));
    EXPECT_TRUE(editor->isCompletionListVisible());
}

TEST_F(RoadFixture, DuplicateAndAmbiguousTitlesShowTheirWarnings)
{
    // Written before the application is picked, since the rows are read when it is loaded. Close
    // becomes row 0 and Copy row 1; "@~c" is Command-Option-C.
    environment.writeShortcuts(TextPad,
        { { QStringLiteral("Close"), PropertyList(QStringLiteral("@$w")) },
            { QStringLiteral("Copy"), PropertyList(QStringLiteral("@~c")) } });
    pick(TextPad);
    ASSERT_EQ(table()->model()->rowCount(), 2);
    EXPECT_EQ(controller->itemAtRow(0)->warningMessage(),
        QStringLiteral("This menu item title is ambiguous. Do you mean 'File→Close' or 'Window→Close' ?"));
    // Copy occurs once in the menus and has one row so far, so there is nothing to warn about
    // until the next row is added.
    EXPECT_TRUE(controller->itemAtRow(1)->warningMessage().isEmpty());

    // A second row for Copy with another key: the conflict message on the later one.
    controller->addShortcutAction();
    auto *editor = qobject_cast<KLXTitleTextFieldEditor *>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("Copy"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_Return);
    EditorEnvironment::settle();
    // Row 1 keeps "@~c" while the new row takes Command-C from the menu, so two rows name one menu
    // item with different keys. The warning is expected on the row added last.
    EXPECT_EQ(controller->itemAtRow(2)->warningMessage(),
        QStringLiteral("You have configured two different shortcuts for the same menu item. Only one can be saved."));

    // Hovering the warning sign shows the warning button with the text as its tool tip.
    KLXShortcutsTableDelegate *delegate = controller->keyloomsTableDelegate();
    const QPoint sign = delegate->warningRectForRow(0).center();
    QTest::mouseMove(table()->viewport(), sign);
    // A hover without any button pressed, sent directly to the viewport. sendEvent delivers it
    // before returning, so the warning view can be checked on the next line.
    QMouseEvent move(QEvent::MouseMove, sign, table()->viewport()->mapToGlobal(sign), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(table()->viewport(), &move);
    ASSERT_TRUE(delegate->warningView()->isVisible());
    EXPECT_EQ(delegate->warningView()->toolTip(), controller->itemAtRow(0)->warningMessage());
    window.grab().save(screenshotPath(QStringLiteral("editor-main-window-warning.png")));
}

TEST_F(RoadFixture, CopiedRowsPasteIntoAnotherApplication)
{
    environment.writeShortcuts(TextPad, { { QStringLiteral("Minimize"), PropertyList(QStringLiteral("@m")) } });
    pick(TextPad);
    // Selects the row, since copy works on the selection.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cellCenter(0, 0));
    controller->copy();
    pick(Sketchbook);
    controller->paste();
    EditorEnvironment::settle();
    // Sketchbook's menus have no Minimize; the pasted shortcut is saved for it all the same, under
    // the same title and key.
    EXPECT_EQ(environment.savedShortcuts(Sketchbook).value(QStringLiteral("Minimize")).asString().value_or(QString()), QStringLiteral("@m"));
    // The pasted row is looked up as the last one. It must carry the identifier of the application
    // it was pasted into, not that of the one it was copied from.
    const auto pasted = controller->itemAtRow(table()->model()->rowCount() - 1);
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->bundleIdentifier(), Sketchbook);
}

TEST_F(RoadFixture, ThePermissionGatesShowExactlyOneFullDiskAccessAlert)
{
    pick(TextPad);
    struct Case
    {
        const char *name;
        bool accessibility;
        bool fullDiskAccess;
        int alerts;
        bool edits;
    } cases[] = {
        { "both granted", true, true, 0, true },
        { "no full disk access", true, false, 1, false },
        { "neither", false, false, 1, false },
    };
    // In the last case both permissions are missing, yet a single alert about Full Disk Access is
    // expected: that check comes first, and refusing it ends the attempt before Accessibility is
    // asked about.
    for (const Case &c : cases) {
        environment.setPermission(PermoraPrivacyAssistive, c.accessibility);
        environment.setPermission(PermoraPrivacyFullDiskAccess, c.fullDiskAccess);
        environment.alerts.clear();
        // The second button is Cancel. As a default answer it would also serve a surplus alert,
        // which the count below then catches.
        environment.alerts.setDefaultAnswer(Alert::SecondButtonReturn);
        KLXTitleTextFieldEditor *editor = editTitle(0);
        EXPECT_EQ(editor != nullptr, c.edits) << c.name;
        ASSERT_EQ(int(environment.alerts.presented().size()), c.alerts) << c.name;
        if (c.alerts) {
            const auto &alert = environment.alerts.last();
            EXPECT_EQ(alert.messageText, QStringLiteral("Full Disk Access"));
            EXPECT_EQ(alert.informativeText,
                QStringLiteral("Keylooms needs “Full Disk Access” permissions in order to edit keyboard shortcuts."));
            EXPECT_EQ(alert.buttons, (QStringList { QStringLiteral("Grant Permission"), QStringLiteral("Cancel") }));
        }
        // Closes the editor again, so that the next case starts from a table where nothing is
        // being edited.
        if (editor)
            QTest::keyClick(editor, Qt::Key_Escape);
        EditorEnvironment::settle();
    }
    // Without Full Disk Access the recorder does not start either.
    environment.alerts.clear();
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cellCenter(0, 1));
    ASSERT_NE(recorderAt(0), nullptr);
    EXPECT_FALSE(recorderAt(0)->isRecording());
    EXPECT_EQ(environment.alerts.presented().size(), 1u);
}

TEST_F(RoadFixture, AnApplicationWithoutMenusAsksForAccessibilityOnceThenOffersToStartIt)
{
    // Installed but not running, and without a menu tree. The record is built by hand and handed
    // to the controller, because pick needs a row in the sidebar.
    const QString mail = QStringLiteral("com.example.Mailroom");
    workspace.installed.insert(mail, QStringLiteral("/Applications/Mailroom.app"));
    controller->selectApplicationWithPath(QString()); // nothing: no bundle
    auto record = std::make_shared<KLXAplication>(mail, QStringLiteral("Mailroom"));
    environment.setPermission(PermoraPrivacyAssistive, false);
    controller->setApplication(record);
    EditorEnvironment::settle();

    environment.alerts.answerNext(Alert::SecondButtonReturn); // Cancel: editing goes on
    KLXTitleTextFieldEditor *editor = editTitle(0);
    ASSERT_EQ(environment.alerts.presented().size(), 1u);
    EXPECT_EQ(environment.alerts.last().messageText, QStringLiteral("Accessibilty Features"));
    EXPECT_EQ(environment.alerts.last().informativeText,
        QStringLiteral("Keylooms can auto-complete menu titles and check for conflicts.\n\n"
                       "Keylooms needs your permission to access application menu items."));
    EXPECT_EQ(environment.alerts.last().buttons, (QStringList { QStringLiteral("Grant Permission"), QStringLiteral("Cancel") }));
    // Cancelling this alert does not stop the edit, unlike Cancel on the Full Disk Access alert:
    // without menus completion is lost, but a title can still be typed.
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Escape);

    // Once per controller; editing another application's titles and coming back runs
    // the checks again, and now with Accessibility the application is offered to start,
    // in the background.
    environment.setPermission(PermoraPrivacyAssistive, true);
    pick(TextPad);
    editor = editTitle(0);
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Escape);
    controller->setApplication(record);
    EditorEnvironment::settle();
    environment.alerts.clear();
    environment.alerts.answerNext(Alert::FirstButtonReturn);
    editor = editTitle(0);
    ASSERT_EQ(environment.alerts.presented().size(), 1u);
    EXPECT_EQ(environment.alerts.last().messageText, QStringLiteral("Run application “Mailroom”"));
    EXPECT_EQ(environment.alerts.last().informativeText,
        QStringLiteral("Keylooms can auto-complete menu titles and check for conflicts.\n\n"
                       "For Keylooms to access menu items of “Mailroom,” that application needs to be running."));
    EXPECT_EQ(environment.alerts.last().buttons, (QStringList { QStringLiteral("Start Mailroom"), QStringLiteral("Cancel") }));
    // The path comes from the workspace's installed table, looked up by the bundle identifier.
    // Editing starts as well, without waiting for the application.
    EXPECT_EQ(workspace.launched, QStringList { QStringLiteral("/Applications/Mailroom.app") });
    EXPECT_NE(editor, nullptr);
}

TEST_F(RoadFixture, IdentifiersThatDifferOnlyInLetterCaseAreTwoApplicationsInTheSidebar)
{
    const QString tool = QStringLiteral("com.example.Tool");
    const QString upper = QStringLiteral("com.example.TOOL");
    workspace.addRunningApplication(tool, 4301, QStringLiteral("Tool"));
    workspace.addRunningApplication(upper, 4302, QStringLiteral("Tool Pro"));
    environment.writeShortcuts(tool, { { QStringLiteral("Close"), PropertyList(QStringLiteral("@w")) } });
    environment.writeShortcuts(upper, { { QStringLiteral("Rotate"), PropertyList(QStringLiteral("@r")) } });
    // Both applications were added after SetUp built the controller, so the sidebar has to be
    // loaded again before it can list them.
    controller->loadApplications();
    EditorEnvironment::settle();
    ASSERT_GE(sidebarRow(tool), 0);
    ASSERT_GE(sidebarRow(upper), 0);
    EXPECT_NE(sidebarRow(tool), sidebarRow(upper));

    const struct
    {
        QString identifier;
        QString name;
        QString title;
    } cases[] = { { tool, QStringLiteral("Tool"), QStringLiteral("Close") },
        { upper, QStringLiteral("Tool Pro"), QStringLiteral("Rotate") } };
    for (const auto &c : cases) {
        pick(c.identifier);
        ASSERT_NE(controller->application(), nullptr);
        EXPECT_EQ(controller->application()->localizedName(), c.name) << c.identifier.toStdString();
        // Exactly one row each: were the two identifiers treated as one, a title would turn up
        // under the wrong application or both under the same one.
        ASSERT_EQ(table()->model()->rowCount(), 1) << c.identifier.toStdString();
        ASSERT_NE(controller->itemAtRow(0), nullptr);
        EXPECT_EQ(controller->itemAtRow(0)->title(), c.title) << c.identifier.toStdString();
    }
}

namespace {
// Records which permission's instructions the editor asked the shell for.
struct RecordingShell : KLXApplicationShell
{
    QStringList shown;
    void showFullDiskAccessInstructions() override { shown << QStringLiteral("Full Disk Access"); }
    void showAccessibilityInstructions() override { shown << QStringLiteral("Accessibility"); }
};
} // namespace

TEST_F(RoadFixture, GrantPermissionOnEitherPermissionAlertShowsTheShellsInstructions)
{
    // The name serves three ends: the message on failure, the text the shell is expected to
    // record, and the suffix that makes the bundle identifier differ between the cases.
    struct Case
    {
        const char *name;
        bool fullDiskAccess;
        const char *alert;
    } cases[] = {
        { "Full Disk Access", false, "Full Disk Access" },
        { "Accessibility", true, "Accessibilty Features" },
    };
    const QString mail = QStringLiteral("com.example.Mailroom");
    for (const Case &c : cases) {
        RecordingShell shell;
        // Declared after the shell, so the override is lifted before the shell it points to is
        // destroyed at the end of each round.
        ScopedOverride<KLXApplicationShell> shellGuard { shell };
        environment.setPermission(PermoraPrivacyAssistive, false);
        environment.setPermission(PermoraPrivacyFullDiskAccess, c.fullDiskAccess);
        // An application without a menu tree, new to this controller, so the
        // Accessibility question is asked.
        controller->setApplication(std::make_shared<KLXAplication>(mail + QString::fromUtf8(c.name).remove(u' '),
            QStringLiteral("Mailroom")));
        EditorEnvironment::settle();
        environment.alerts.clear();
        environment.alerts.answerNext(Alert::FirstButtonReturn);
        KLXTitleTextFieldEditor *editor = editTitle(0);
        // Choosing Grant Permission ends the attempt to edit on both alerts, also on the
        // Accessibility one, where Cancel would have let it go on.
        EXPECT_EQ(editor, nullptr) << c.name;
        ASSERT_EQ(environment.alerts.presented().size(), 1u) << c.name;
        EXPECT_EQ(environment.alerts.last().messageText, QString::fromUtf8(c.alert)) << c.name;
        EXPECT_EQ(shell.shown, QStringList { QString::fromUtf8(c.name) }) << c.name;
        EditorEnvironment::settle();
    }
}
