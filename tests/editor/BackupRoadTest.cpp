// Backups and requests through the real editor: export, import with its sheets and
// questions answered in advance, and a request file written from a row and opened again.
#include "EditorEnvironment.h"

#include "backup/KLXShortcutBackup.h"
#include "backup/KLXShortcutImportSelectionViewController.h"
#include "editor/KLXShortcutsViewController.h"
#include "editor/views/KLXShortcutView.h"
#include "editor/views/KLXShortcutsTableDelegate.h"
#include "editor/views/KLXShortcutsViewTableCellView.h"
#include "editor/views/KLXTitleTextField.h"
#include "editor/views/KLXTitleTextFieldEditor.h"
#include "platform/notify/NotificationCenter.h"
#include "shared/KLXShellNotifications.h"
#include "support/ui/Screenshot.h"
#include "support/keyboard/PinnedKeyboardLayout.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMainWindow>
#include <QSet>
#include <QTableView>
#include <QTest>

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace MenuTreeJson;

// Starts a menu path and separates its titles: Export's item PDF… in the File menu is stored as
// Esc File Esc Export Esc PDF…, while a plain title such as "New" has no Esc.
const QString Esc = QString(QChar(0x1B));
const QString TextPad = QStringLiteral("com.example.TextPad");
const QString Sketchbook = QStringLiteral("com.example.Sketchbook");

PropertyList::Dictionary strings(std::initializer_list<std::pair<QString, QString>> entries)
{
    PropertyList::Dictionary dictionary;
    for (const auto &[key, value] : entries)
        dictionary.insert(key, PropertyList(value));
    return dictionary;
}

// Title -> key-equivalent string, in a form the test output prints readably.
using Entries = std::map<std::string, std::string>;

// Runs the real shortcuts controller in a window against two installed and running applications.
// Panels and alerts are answered from queues in the environment, so a test queues its answers
// first, triggers the action, lets the events settle with run() and then looks at what was
// presented, stored and shown. The window is declared after the environment and owns the
// controller as its central widget, so both are gone before the environment is.
struct BackupRoad : ::testing::Test
{
    PinnedKeyboardLayout layout { QStringLiteral("us") };
    EditorEnvironment environment;
    QMainWindow window;
    KLXShortcutsViewController *controller = nullptr;

    // An installed bundle in ~/Applications, so that the workspace knows where it lies.
    void install(const QString &bundleIdentifier, const QString &name)
    {
        PropertyList::Dictionary info;
        info.insert(QStringLiteral("CFBundleIdentifier"), PropertyList(bundleIdentifier));
        info.insert(QStringLiteral("CFBundleName"), PropertyList(name));
        // A failed ASSERT leaves only this helper; SetUp() runs on to its end and the test body is
        // then skipped.
        ASSERT_TRUE(environment.home.writeFile(QStringLiteral("Applications/%1.app/Contents/Info.plist").arg(name),
            PropertyList(info).serialize(PropertyList::Format::Xml)));
    }

    void SetUp() override
    {
        install(TextPad, QStringLiteral("TextPad"));
        install(Sketchbook, QStringLiteral("Sketchbook"));
        // Export holds a submenu, which is what makes the path-style title in the stored shortcuts
        // below match a menu item.
        environment.addRunningApplication(TextPad, 4301, QStringLiteral("TextPad"),
            menuBar({ menu(QStringLiteral("Apple"), {}),
                menu(QStringLiteral("File"),
                    { item(QStringLiteral("New"), {}, { { QStringLiteral("AXMenuItemCmdChar"), QStringLiteral("N") } }),
                        item(QStringLiteral("Export"), { item(QStringLiteral("PDF…")) }) }) }));
        environment.addRunningApplication(Sketchbook, 4302, QStringLiteral("Sketchbook"),
            menuBar({ menu(QStringLiteral("Apple"), {}), menu(QStringLiteral("Image"), { item(QStringLiteral("Rotate")) }) }));
        // In these strings @ stands for Command, ~ for Option and $ for Shift. "New" is stored
        // with an empty string, which is an entry of its own and not the same as having none;
        // exports and imports have to keep it.
        environment.writeShortcuts(TextPad,
            strings({ { Esc + "File" + Esc + "Export" + Esc + "PDF…", "@~p" }, { "New", "" }, { "Close", "@w" } }));
        environment.writeShortcuts(Sketchbook, strings({ { "Rotate", "@r" } }));
        // Created after the applications and their stored shortcuts are in place, so that its
        // first display already finds them.
        controller = new KLXShortcutsViewController(&window, &environment.scheduler);
        window.setCentralWidget(controller);
        window.resize(820, 460);
        window.show();
        EditorEnvironment::settle();
    }

    void run() { EditorEnvironment::settle(); }

    // A backup holding only Sketchbook's entries.
    QString writeBackup(const PropertyList::Dictionary &sketchbook)
    {
        // Starts from the regular root dictionary, so the file passes as a backup, and then sets a
        // shortcuts table with one application. TextPad is absent, and an import of this file must
        // leave it alone.
        PropertyList::Dictionary backup = KLXShortcutBackup::rootDictionary({});
        PropertyList::Dictionary shortcuts;
        shortcuts.insert(Sketchbook, PropertyList(sketchbook));
        backup.insert(KLXShortcutBackup::ShortcutsKey, PropertyList(shortcuts));
        const QString path = environment.home.filePath(QStringLiteral("Sketchbook.keylooms"));
        // EXPECT, not ASSERT: a fatal assertion can be used only in functions that return void.
        EXPECT_TRUE(KLXShortcutBackup::write(backup, path));
        return path;
    }

    QTableView *table() const { return controller->keyloomsTableView(); }
    // An identifier that is not listed leaves the selection as it was, which the assertions at the
    // end catch. The window is made active because recording and title editing depend on keyboard
    // focus.
    void pick(const QString &bundleIdentifier)
    {
        for (const auto &application : controller->applications()) {
            if (application->bundleIdentifier() == bundleIdentifier)
                controller->setApplication(application);
        }
        QApplication::setActiveWindow(&window);
        run();
        // The environment's scheduler moves only when told to, so delayed work that is due within
        // half a second is run here, with the events settled before and after.
        environment.scheduler.advance(std::chrono::milliseconds(500));
        run();
        ASSERT_TRUE(controller->application());
        ASSERT_EQ(controller->application()->bundleIdentifier(), bundleIdentifier);
    }
    // Compares the whole stored title, so an item in a submenu is found by its Esc path and not by
    // its last part. Returns -1 when there is no such row; record() checks for that before it uses
    // the index.
    int rowTitled(const QString &title) const
    {
        const auto rows = controller->keyloomsArrayController()->keylooms();
        for (int row = 0; row < rows.size(); ++row) {
            if (rows.at(row)->title() == title)
                return row;
        }
        return -1;
    }
    // Clicks the row's recorder and presses the combination.
    void record(const QString &title, Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        const int row = rowTitled(title);
        ASSERT_GE(row, 0) << qPrintable(title);
        // Column 1 holds the recorder and column 0 the title. The array controller's index serves
        // as the table row, which holds as long as the table shows the rows in that order.
        const QModelIndex index = table()->model()->index(row, 1);
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, table()->visualRect(index).center());
        auto *cell = qobject_cast<KLXShortcutsViewTableCellView *>(table()->indexWidget(index));
        ASSERT_TRUE(cell && cell->shortcutView());
        // Checked before the key is sent: without a recorder listening, the combination would go
        // nowhere and the test would fail later with a less telling message.
        ASSERT_TRUE(cell->shortcutView()->isRecording());
        QTest::keyClick(cell->shortcutView(), key, modifiers);
        run();
    }
    // The rows as the table shows them: title -> key-equivalent string.
    Entries shownRows() const
    {
        // Keyed by title, so rows with equal titles collapse into the last of them.
        Entries shown;
        for (const auto &row : controller->keyloomsArrayController()->keylooms())
            shown[row->title().toStdString()] = row->keyEquivalent().toStdString();
        return shown;
    }
    // A missing value or one that is no dictionary gives an empty map. A value that is no string
    // gets a visible marker instead of vanishing, so a comparison fails with a readable message.
    static Entries entriesOf(const PropertyList &dictionary)
    {
        Entries entries;
        if (const auto *values = dictionary.asDictionary()) {
            for (auto it = values->cbegin(); it != values->cend(); ++it)
                entries[it.key().toStdString()] = it.value().asString().value_or(QStringLiteral("<not a string>")).toStdString();
        }
        return entries;
    }
};

TEST_F(BackupRoad, ExportThenImportRestoresTheStoredShortcuts)
{
    const PropertyList textPadBefore = environment.savedShortcuts(TextPad);
    const QString path = environment.home.filePath(QStringLiteral("Keylooms Backup.keylooms"));
    // The answer has to be queued before the action, because the panel takes it as soon as it
    // opens.
    environment.panels.saveNextAs(path);
    ASSERT_TRUE(controller->validateMenuItem(KLXShortcutsViewController::ExportAllAction));
    controller->performAction(KLXShortcutsViewController::ExportAllAction);
    run();
    ASSERT_EQ(environment.panels.savePanels().size(), 1u);
    // The suggested name carries no extension, although the path chosen in the panel does.
    EXPECT_EQ(environment.panels.savePanels().front().nameFieldStringValue, QStringLiteral("Keylooms Backup"));
    EXPECT_EQ(environment.panels.savePanels().front().directoryKind, PanelDirectory::Backups);
    const PropertyList written = KLXShortcutBackup::read(path);
    ASSERT_EQ(KLXShortcutBackup::check(written), KLXShortcutBackup::Check::Backup);
    EXPECT_EQ(written.value(QStringLiteral("shortcuts")).value(TextPad), textPadBefore);
    EXPECT_EQ(written.value(QStringLiteral("applicationNames")).value(Sketchbook).asString(), QStringLiteral("Sketchbook"));

    // Change and remove things, then import the backup.
    environment.writeShortcuts(TextPad, strings({ { "New", "@n" }, { "Extra", "@e" } }));
    // Drops values read earlier, so that the import compares the backup with the entries just
    // written.
    PreferencesService::shared().clearCache();
    environment.panels.chooseNext({ path });
    // The queue is used up in the order of the alerts: selection sheet, conflict over "New",
    // removal question, summary. A queued answer that is missing or out of order would meet the
    // wrong alert.
    environment.alerts.answerNextWithButton(QStringLiteral("Import"));
    environment.alerts.answerNextWithButton(QStringLiteral("Overwrite"));
    environment.alerts.answerNext([](Alert &alert) {
        // Tick the one removal candidate ("Extra").
        if (auto *view = alert.accessoryView()) {
            if (auto *table = view->findChild<QTableView *>())
                table->model()->setData(table->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
        }
        return Alert::FirstButtonReturn;
    });
    environment.alerts.answerNext(Alert::FirstButtonReturn);
    controller->performAction(KLXShortcutsViewController::ImportAction);
    run();

    ASSERT_EQ(environment.panels.openPanels().size(), 1u);
    EXPECT_EQ(environment.panels.openPanels().front().directoryKind, PanelDirectory::Backups);
    const auto &presented = environment.alerts.presented();
    // Fatal, because the lines below index up to 3.
    ASSERT_EQ(presented.size(), 4u);
    EXPECT_EQ(presented[0].messageText, QStringLiteral("Import Shortcuts"));
    EXPECT_EQ(presented[0].informativeText, QStringLiteral("Choose the application shortcuts to import."));
    EXPECT_EQ(presented[1].messageText, QStringLiteral("Shortcut Conflict"));
    EXPECT_EQ(presented[1].informativeText, QStringLiteral("TextPad already has a shortcut for “New”."));
    EXPECT_EQ(presented[2].messageText, QStringLiteral("Remove Shortcuts Missing From the Backup?"));
    EXPECT_EQ(presented[3].messageText, QStringLiteral("Import Complete"));
    // "Close" and the PDF… path are added, "New" is updated and "Extra" removed. Sketchbook was
    // not changed and adds nothing to these figures, yet it is counted as the second application.
    EXPECT_EQ(presented[3].informativeText,
        QStringLiteral("Shortcuts for 2 applications imported: 2 added, 1 updated, 0 skipped, 1 removed."));
    // Compares the complete stored value, so "New" must be back with its empty string rather than
    // be left out.
    EXPECT_EQ(environment.savedShortcuts(TextPad), textPadBefore);
}

// The rows a recorder just saved differ from the dictionary the table was built from; an
// import that puts that very dictionary back must still replace the rows, or the next
// edit writes them over the import.
TEST_F(BackupRoad, AnImportAfterARecordingShowsTheImportedRowsAndTheNextEditKeepsThem)
{
    environment.writeShortcuts(Sketchbook, strings({ { "Close", "@$w" }, { "Rotate", "@r" } }));
    PreferencesService::shared().clearCache();
    // The backup equals what is stored at this moment. After the import the saved dictionary is
    // thus the same one the table was first filled from, although the rows have changed in
    // between.
    const QString path = writeBackup(strings({ { "Close", "@$w" }, { "Rotate", "@r" } }));

    pick(Sketchbook);
    record(QStringLiteral("Close"), Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier);
    ASSERT_NE(entriesOf(environment.savedShortcuts(Sketchbook))["Close"], "@$w");
    // A row typed in and saved, which the import then removes.
    controller->performAction(KLXShortcutsViewController::AddShortcutAction);
    // Adding a shortcut puts the focus into the title field of the new row, so the focused widget
    // is the editor to type into.
    QWidget *editor = QApplication::focusWidget();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("Flip"));
    QTest::keyClick(editor, Qt::Key_Return);
    run();
    ASSERT_EQ(entriesOf(environment.savedShortcuts(Sketchbook)).count("Flip"), 1u);

    environment.panels.chooseNext({ path });
    environment.alerts.answerNextWithButton(QStringLiteral("Import"));
    // The recording gave "Close" another value than the backup has, hence the conflict question.
    environment.alerts.answerNextWithButton(QStringLiteral("Overwrite"));
    environment.alerts.answerNext([](Alert &alert) {
        auto *view = alert.accessoryView() ? alert.accessoryView()->findChild<QTableView *>() : nullptr;
        if (view)
            view->model()->setData(view->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
        return Alert::FirstButtonReturn;
    });
    environment.alerts.answerNext(Alert::FirstButtonReturn);
    controller->performAction(KLXShortcutsViewController::ImportAction);
    run();
    ASSERT_EQ(environment.alerts.presented().size(), 4u);
    // "Close" is updated and "Flip" removed. "Rotate" is the same on both sides and appears in
    // none of the figures, not even as skipped.
    EXPECT_EQ(environment.alerts.presented()[3].informativeText,
        QStringLiteral("Shortcuts for 1 applications imported: 0 added, 1 updated, 0 skipped, 1 removed."));
    const Entries imported { { "Close", "@$w" }, { "Rotate", "@r" } };
    // The store and the table are compared with the same entries; a table that kept its old rows
    // would pass the first check and fail the second.
    EXPECT_EQ(entriesOf(environment.savedShortcuts(Sketchbook)), imported);
    EXPECT_EQ(shownRows(), imported);
    QDir().mkpath(QStringLiteral("screenshots"));
    saveScreenshot(&window, QStringLiteral("editor-after-import.png"));

    // One more edit writes the imported rows, not the ones from before the import.
    record(QStringLiteral("Rotate"), Qt::Key_T, Qt::MetaModifier | Qt::ShiftModifier);
    Entries saved = entriesOf(environment.savedShortcuts(Sketchbook));
    EXPECT_EQ(saved["Close"], "@$w");
    EXPECT_EQ(saved.count("Flip"), 0u);
    EXPECT_NE(saved["Rotate"], "@r");
    EXPECT_EQ(saved.size(), 2u);
}

// Rows of the edited application survive an import that did not touch it, as they
// survive any reload while its saved dictionary is unchanged.
TEST_F(BackupRoad, AnImportOfAnotherApplicationKeepsTheEditedRowsAsTheyAre)
{
    pick(TextPad);
    const auto before = controller->keylooms().value();
    controller->performAction(KLXShortcutsViewController::AddShortcutAction);
    run();
    // The new row has no title yet, so it exists only in the table; reloading from the store would
    // lose it.
    ASSERT_EQ(controller->keylooms()->size(), before.size() + 1);
    const auto withNewRow = controller->keylooms().value();

    // The backup has "Flip" but lacks the stored "Rotate", which brings up the removal question.
    // "Continue" with nothing ticked keeps "Rotate".
    environment.panels.chooseNext({ writeBackup(strings({ { "Flip", "@f" } })) });
    environment.alerts.answerNextWithButton(QStringLiteral("Import"));
    environment.alerts.answerNextWithButton(QStringLiteral("Continue"));
    environment.alerts.answerNext(Alert::FirstButtonReturn);
    controller->performAction(KLXShortcutsViewController::ImportAction);
    run();
    // Selection, removal question and summary. There is no conflict alert, since "Flip" had no
    // stored value.
    ASSERT_EQ(environment.alerts.presented().size(), 3u);
    EXPECT_EQ(entriesOf(environment.savedShortcuts(Sketchbook)), (Entries { { "Flip", "@f" }, { "Rotate", "@r" } }));
    // Compares the row pointers: the rows must be the same objects, not equal ones read again.
    EXPECT_EQ(controller->keylooms().value(), withNewRow);
}

// "é" and "ü" are no keys of the US layout, yet the strings are valid stored values: they
// are imported as written and the identical stored row is no removal candidate.
TEST_F(BackupRoad, KeysTheLayoutLacksAreImportedAsWrittenAndNotOfferedForRemoval)
{
    environment.writeShortcuts(Sketchbook, strings({ { "Rotate", "@r" }, { "Accent", "@\u00e9" } }));
    PreferencesService::shared().clearCache();
    // "Accent" is identical on both sides, "Umlaut" is new and "Rotate" exists only in the store,
    // which leaves one removal candidate and one addition.
    const QString path = writeBackup(strings({ { "Accent", "@\u00e9" }, { "Umlaut", "~\u00fc" } }));

    environment.panels.chooseNext({ path });
    environment.alerts.answerNextWithButton(QStringLiteral("Import"));
    environment.alerts.answerNextWithButton(QStringLiteral("Continue"));
    environment.alerts.answerNext(Alert::FirstButtonReturn);
    controller->performAction(KLXShortcutsViewController::ImportAction);
    run();
    const auto &presented = environment.alerts.presented();
    ASSERT_EQ(presented.size(), 3u);
    EXPECT_EQ(presented[1].messageText, QStringLiteral("Remove Shortcuts Missing From the Backup?"));
    EXPECT_TRUE(presented[1].informativeText.startsWith(QStringLiteral("This Mac has 1 keylooms that are not in the backup.")))
        << qPrintable(presented[1].informativeText);
    EXPECT_EQ(presented[2].informativeText,
        QStringLiteral("Shortcuts for 1 applications imported: 1 added, 0 updated, 0 skipped, 0 removed."));
    EXPECT_EQ(entriesOf(environment.savedShortcuts(Sketchbook)),
        (Entries { { "Accent", "@\u00e9" }, { "Rotate", "@r" }, { "Umlaut", "~\u00fc" } }));
}

// The store refuses a row without title and writes the others; the summary counts the
// application and names it as not saved.
TEST_F(BackupRoad, AnEmptyTitleInABackupNamesTheApplicationAsNotSaved)
{
    const QString path = writeBackup(strings({ { "", "@e" }, { "Rotate", "@r" }, { "Flip", "@f" } }));
    environment.panels.chooseNext({ path });
    environment.alerts.answerNextWithButton(QStringLiteral("Import"));
    environment.alerts.answerNext(Alert::FirstButtonReturn);
    controller->performAction(KLXShortcutsViewController::ImportAction);
    run();
    const auto &presented = environment.alerts.presented();
    // Only the selection sheet and the summary: "Rotate" matches the stored value, so there is
    // neither a conflict nor anything to remove.
    ASSERT_EQ(presented.size(), 2u);
    // The two added entries are "Flip" and the one without title. The figures include the refused
    // entry, so the sentence after them is what tells that it was not stored.
    EXPECT_EQ(presented[1].informativeText,
        QStringLiteral("Shortcuts for 1 applications imported: 2 added, 0 updated, 0 skipped, 0 removed.\n\n"
                       "Some shortcuts could not be saved for: Sketchbook."));
    EXPECT_EQ(entriesOf(environment.savedShortcuts(Sketchbook)), (Entries { { "Flip", "@f" }, { "Rotate", "@r" } }));
}

// A hostile table of domains for the selection sheet: thousands of empty domains that
// are not installed, names that are no domains, letter-case variants of an installed
// identifier. The sheet lists each domain once, resolved by one look-up for the whole
// file, with one shared icon for the applications that are missing.
TEST_F(BackupRoad, TheSelectionSheetListsAHostileTableOfDomains)
{
    constexpr int Missing = 20000;
    PropertyList::Dictionary shortcuts;
    // Numbers in base 36 give short, distinct names in lower case, from "d0" to "dffj" for 19999,
    // so none is a letter-case variant of another.
    for (int i = 0; i < Missing; ++i)
        shortcuts.insert(QStringLiteral("d") + QString::number(i, 36), PropertyList(PropertyList::Dictionary {}));
    // These names have shortcuts, unlike the empty domains, and still must not appear in the
    // sheet; the exact item count below proves it.
    for (const char *notADomain : { "", ".hidden", "a/b", "../Preferences", "with space" })
        shortcuts.insert(QString::fromUtf8(notADomain), PropertyList(strings({ { "Open", "@o" } })));
    shortcuts.insert(QStringLiteral("COM.EXAMPLE.SKETCHBOOK"), PropertyList(PropertyList::Dictionary {}));
    shortcuts.insert(QStringLiteral("NSGlobalDomain"), PropertyList(PropertyList::Dictionary {}));
    PropertyList::Dictionary backup = KLXShortcutBackup::rootDictionary({});
    backup.insert(KLXShortcutBackup::ShortcutsKey, PropertyList(shortcuts));
    const QString path = environment.home.filePath(QStringLiteral("hostile.keylooms"));
    ASSERT_TRUE(KLXShortcutBackup::write(backup, path));

    KLXShortcutImportSelectionViewController::Items items;
    // The sheet's view can be reached while its alert is being answered, so the items are copied
    // out here for the checks that follow.
    environment.alerts.answerNext([&items](Alert &alert) {
        if (auto *view = qobject_cast<KLXShortcutImportSelectionViewController *>(alert.accessoryView()))
            items = view->items();
        // Cancels the sheet, so nothing is imported and no further alert comes.
        return Alert::SecondButtonReturn;
    });
    controller->importShortcutBackupAtURL(path);
    run();
    ASSERT_EQ(environment.alerts.presented().size(), 1u);
    EXPECT_TRUE(environment.alerts.presented()[0].informativeText.contains(QStringLiteral("Greyed applications")));
    // All Applications, separator, Sketchbook, separator, the missing ones.
    ASSERT_EQ(items.size(), 4 + Missing);
    EXPECT_EQ(items[0]->domain, QStringLiteral("NSGlobalDomain"));
    EXPECT_TRUE(items[1]->separator && items[3]->separator);
    // The domain keeps the spelling of the file while the name comes from the installed bundle, so
    // the look-up ignores letter case. An empty shortcut table does not stop an installed
    // application from being ticked.
    EXPECT_EQ(items[2]->domain, QStringLiteral("COM.EXAMPLE.SKETCHBOOK"));
    EXPECT_EQ(items[2]->localizedName, QStringLiteral("Sketchbook"));
    EXPECT_TRUE(items[2]->enabled && items[2]->checked);
    QSet<QString> domains;
    for (qsizetype i = 4; i < items.size(); ++i) {
        const auto &item = items[i];
        ASSERT_FALSE(item->enabled || item->checked || item->separator) << qPrintable(item->domain);
        ASSERT_EQ(item->localizedName, item->domain);
        // Equal cache keys mean that the icons share one set of data; an icon made for each
        // missing application would have a key of its own.
        ASSERT_EQ(item->icon.cacheKey(), items[4]->icon.cacheKey()) << qPrintable(item->domain);
        domains.insert(item->domain);
    }
    // A repeated domain would make the set smaller than the number of rows.
    EXPECT_EQ(domains.size(), Missing);
}

TEST_F(BackupRoad, CancellingTheSelectionSheetChangesNothing)
{
    const QString path = environment.home.filePath(QStringLiteral("b.keylooms"));
    environment.panels.saveNextAs(path);
    controller->performAction(KLXShortcutsViewController::ExportAllAction);
    run();
    // Without this change the backup would equal the store, and an import that went ahead in spite
    // of Cancel would not be noticed.
    environment.writeShortcuts(TextPad, strings({ { "New", "@n" } }));
    // The raw bytes of the file are compared, so even rewriting it with the same meaning but
    // another layout would fail the test.
    const QByteArray before = environment.home.readFile(EditorEnvironment::preferencesFile(TextPad));
    environment.panels.chooseNext({ path });
    environment.alerts.answerNextWithButton(QStringLiteral("Cancel"));
    controller->performAction(KLXShortcutsViewController::ImportAction);
    run();
    EXPECT_EQ(environment.alerts.presented().size(), 1u);
    EXPECT_EQ(environment.home.readFile(EditorEnvironment::preferencesFile(TextPad)), before);
}

TEST_F(BackupRoad, NewerAndForeignFilesAreRefusedWithTheirTexts)
{
    PropertyList::Dictionary newer = KLXShortcutBackup::rootDictionary({});
    // Replaces the version in an otherwise regular root dictionary, so the number alone makes the
    // file too new.
    newer.insert(QStringLiteral("version"), PropertyList::integer(2));
    newer.insert(QStringLiteral("shortcuts"), PropertyList(PropertyList::Dictionary {}));
    const QString newerPath = environment.home.filePath(QStringLiteral("newer.keylooms"));
    ASSERT_TRUE(KLXShortcutBackup::write(newer, newerPath));
    const QString foreignPath = environment.home.filePath(QStringLiteral("foreign.keylooms"));
    ASSERT_TRUE(environment.home.writeFile(QStringLiteral("foreign.keylooms"),
        PropertyList(strings({ { "kind", "something" } })).serialize(PropertyList::Format::Xml)));

    // Two alerts follow, one for each file, and both take this default instead of a queued answer.
    environment.alerts.setDefaultAnswer(Alert::FirstButtonReturn);
    // Called with the path directly, so no open panel takes part.
    controller->importShortcutBackupAtURL(newerPath);
    controller->importShortcutBackupAtURL(foreignPath);
    run();
    const auto &presented = environment.alerts.presented();
    ASSERT_EQ(presented.size(), 2u);
    EXPECT_EQ(presented[0].messageText, QStringLiteral("Cannot read shortcut backup"));
    EXPECT_EQ(presented[0].informativeText,
        QStringLiteral("The file was created by a newer version of Keylooms. Update Keylooms to import it."));
    EXPECT_EQ(presented[1].informativeText, QStringLiteral("The file is not a compatible Keylooms backup."));
}

TEST_F(BackupRoad, ARequestWrittenFromARowSelectsThatRowAndStartsRecording)
{
    for (const auto &application : controller->applications()) {
        if (application->bundleIdentifier() == TextPad)
            controller->setApplication(application);
    }
    run();
    ASSERT_TRUE(controller->application());
    ASSERT_EQ(controller->application()->bundleIdentifier(), TextPad);
    const auto rows = controller->keylooms().value();
    // Picks the row whose stored title is a menu path, the form in which the title must survive
    // the way through the request file and back.
    KLXShortcutsViewController::KeyloomPointer pdf;
    for (const auto &row : rows) {
        if (row->title().startsWith(Esc))
            pdf = row;
    }
    ASSERT_TRUE(pdf);

    const QString path = environment.home.filePath(QStringLiteral("TextPad - Request.keylooms"));
    environment.panels.saveNextAs(path);
    controller->request(pdf);
    run();
    EXPECT_EQ(environment.panels.savePanels().back().nameFieldStringValue, QStringLiteral("TextPad - Request"));
    EXPECT_EQ(environment.panels.savePanels().back().directoryKind, PanelDirectory::Requests);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A request file is JSON, unlike a backup, which is a property list. The variant map made from
    // it is the form in which the notification carries a request.
    const QVariantMap request = QJsonDocument::fromJson(file.readAll()).object().toVariantMap();

    // Open it again while another application is edited.
    controller->setApplication(controller->allApplicationsApplication());
    run();
    NotificationCenter::defaultCenter().post(KeyloomRequestNotificationName, nullptr, request);
    run();
    ASSERT_EQ(controller->application()->bundleIdentifier(), TextPad);
    const auto selected = controller->selectedKeylooms();
    ASSERT_EQ(selected.size(), 1);
    // The same row, not a new one: the rows were read anew when TextPad was picked again.
    EXPECT_EQ(selected.first()->title(), pdf->title());
    // An unchanged number of rows shows that the request found the existing row and did not add
    // one with the same title.
    EXPECT_EQ(controller->keylooms()->size(), rows.size());
    auto *delegate = controller->keyloomsTableDelegate();
    const int row = int(controller->keylooms()->indexOf(selected.first()));
    // This look-up takes the column first and then the row.
    auto *cell = qobject_cast<KLXShortcutsViewTableCellView *>(delegate->existingViewAtColumnRow(1, row));
    ASSERT_TRUE(cell && cell->shortcutView());
    EXPECT_TRUE(cell->shortcutView()->isRecording());
}

TEST_F(BackupRoad, RequestsForMissingApplicationsOrOtherVersionsAreRefused)
{
    // The smallest complete request: one application that is neither installed nor running, and
    // one shortcut with a title. Its version is accepted, so the missing application is what stops
    // it.
    QVariantMap missing { { "kind", "request" }, { "version", 1 },
        { "applications",
            QVariantList { QVariantMap { { "bundleIdentifier", "com.example.Nowhere" }, { "localizedName", "Nowhere" },
                { "shortcuts", QVariantList { QVariantMap { { "title", "Open" } } } } } } } };
    environment.alerts.answerNext(Alert::FirstButtonReturn);
    NotificationCenter::defaultCenter().post(KeyloomRequestNotificationName, nullptr, missing);
    run();
    ASSERT_EQ(environment.alerts.presented().size(), 1u);
    EXPECT_EQ(environment.alerts.presented()[0].messageText, QStringLiteral("Cannot find application “Nowhere”"));

    QVariantMap newer = missing;
    // The same request with a higher version is refused with a beep and no alert, so the number of
    // alerts stays at 1. The application is not even looked up, or its alert would come a second
    // time.
    newer.insert("version", 2);
    NotificationCenter::defaultCenter().post(KeyloomRequestNotificationName, nullptr, newer);
    run();
    EXPECT_EQ(environment.alerts.beepCount(), 1);
    EXPECT_EQ(environment.alerts.presented().size(), 1u);
}

// A request whose "applications" (or what it holds) has the wrong type names no
// application and no title: the All Applications row, with an empty row's title edited.
TEST_F(BackupRoad, RequestsWithoutAUsableApplicationEditAnEmptyRowOfAllApplications)
{
    // Each case damages the request at another depth: no list, something that is no list, a list
    // element that is no object, and an object whose values have the wrong types.
    const struct
    {
        const char *name;
        QVariant applications; // invalid: left out
    } cases[] = {
        { "no applications", QVariant() },
        { "applications a string", QVariant(QStringLiteral("TextPad")) },
        { "applications an object", QVariant(QVariantMap { { "bundleIdentifier", TextPad } }) },
        { "an element that is no object", QVariant(QVariantList { QStringLiteral("TextPad") }) },
        { "wrong-typed values inside",
            QVariant(QVariantList { QVariantMap { { "bundleIdentifier", 7 }, { "shortcuts", "Close" } } }) },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each round starts from TextPad, so that ending at All Applications is an effect of the
        // request and not left over from the round before.
        pick(TextPad);
        QVariantMap request { { "kind", "request" }, { "version", 1 } };
        if (testCase.applications.isValid())
            request.insert("applications", testCase.applications);
        NotificationCenter::defaultCenter().post(KeyloomRequestNotificationName, nullptr, request);
        run();
        EXPECT_EQ(environment.alerts.beepCount(), 0);
        ASSERT_TRUE(controller->application());
        // All Applications has no bundle identifier; an empty one is how its record is recognised.
        EXPECT_TRUE(controller->application()->bundleIdentifier().isEmpty());
        const auto selected = controller->selectedKeylooms();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_TRUE(selected.first()->title().isEmpty());
        // The title field edits that row.
        auto *editor = qobject_cast<KLXTitleTextFieldEditor *>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr);
        // The editor's centre goes through global coordinates into those of the viewport, since
        // the editor sits inside a cell and its own coordinates say nothing about the table. The
        // cell found there must be the title of the selected row.
        const QModelIndex edited
            = table()->indexAt(table()->viewport()->mapFromGlobal(editor->mapToGlobal(editor->rect().center())));
        EXPECT_EQ(edited.column(), 0);
        EXPECT_EQ(edited.row(), int(controller->keylooms()->indexOf(selected.first())));
    }
    // Malformed requests are handled quietly: over all the rounds neither a beep nor an alert
    // occurs.
    EXPECT_TRUE(environment.alerts.presented().empty());
}

} // namespace
