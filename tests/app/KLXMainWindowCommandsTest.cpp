#include "app/KLXAppDelegate.h"
#include "app/KLXMainWindowController.h"
#include "app/windows/KLXPreferencesWindowController.h"
#include "app/windows/KVAboutWindowController.h"
#include "editor/KLXShortcutsViewController.h"

#include "AppTestSupport.h"
#include "editor/EditorEnvironment.h"
#include "support/ui/Screenshot.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace MenuTreeJson;

namespace {
using Editor = KLXShortcutsViewController;
using Dictionary = PropertyList::Dictionary;
const QString EditorId = QStringLiteral("com.example.Editor");
const QString ViewerId = QStringLiteral("com.example.Viewer");

Dictionary entries(std::initializer_list<std::pair<const char *, const char *>> list)
{
    Dictionary dictionary;
    for (const auto &[key, value] : list)
        dictionary.insert(QString::fromUtf8(key), PropertyList(QString::fromUtf8(value)));
    return dictionary;
}

QStringList titles(const std::optional<Editor::Keylooms> &rows)
{
    QStringList list;
    if (rows)
        for (const auto &row : *rows)
            list.append(row->title());
    return list;
}

// The real main window with the application delegate's main menu, as the launch makes
// them: the commands are the menu's items and reach the editor along the chain.
class MainWindowCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env.addRunningApplication(EditorId, 4101, QStringLiteral("Editor"),
            menuBar({ menu(QStringLiteral("File"), { item(QStringLiteral("Close")) }) }));
        env.addRunningApplication(ViewerId, 4102, QStringLiteral("Viewer"),
            menuBar({ menu(QStringLiteral("View"), { item(QStringLiteral("Zoom")) }) }));
        env.writeShortcuts(EditorId, entries({ { "Close", "@w" }, { "Copy", "@c" } }));
        env.writeShortcuts(ViewerId, entries({ { "Zoom", "@z" } }));

        delegate.applicationWillFinishLaunching();
        window = new KLXMainWindowController(&env.scheduler);
        window->setMenuBar(delegate.mainMenu());
        window->showWindow(&delegate);
        QApplication::setActiveWindow(window);
        EditorEnvironment::settle();
        editor = window->shortcutsViewController();
        ASSERT_TRUE(editor);
    }
    void TearDown() override
    {
        delete window;
        EditorEnvironment::settle();
    }

    void select(const QString &bundleIdentifier)
    {
        for (const auto &application : editor->applications())
            if (application->bundleIdentifier() == bundleIdentifier)
                editor->setSelectedSidebarApplications({ application });
        EditorEnvironment::settle();
    }
    void selectRow(int row)
    {
        QTableView *table = editor->keyloomsTableView();
        table->setFocus();
        table->selectionModel()->setCurrentIndex(
            table->model()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        EditorEnvironment::settle();
    }
    QAction *menuItem(const QString &action) const { return delegate.menuItemForAction(action); }

    EditorEnvironment env;
    UseAppBundle bundle;
    FakeMoveToApplications move;
    ScopedOverride<MoveToApplications> moveGuard { move };
    KLXAppDelegate delegate { &env.scheduler };
    KLXMainWindowController *window = nullptr;
    Editor *editor = nullptr;
};
} // namespace

// Ctrl+C and Ctrl+V are the Edit menu's keys alone: they copy the selected row and paste
// it into another application, and the menu's items follow the editor's state without
// a menu being opened.
TEST_F(MainWindowCommandsTest, CopyAndPasteByKeyInTheMainWindow)
{
    select(EditorId);
    EXPECT_FALSE(menuItem(Editor::CopyAction)->isEnabled());
    selectRow(0);
    EXPECT_TRUE(menuItem(Editor::CopyAction)->isEnabled());
    // The Edit menu was opened once: its items are as enabled as the state says.
    auto *edit = qobject_cast<QMenu *>(menuItem(Editor::CopyAction)->associatedObjects().value(0));
    ASSERT_TRUE(edit);
    emit edit->aboutToShow();

    QTest::keyClick(editor->keyloomsTableView(), Qt::Key_C, Qt::ControlModifier);
    EditorEnvironment::settle();
    const auto copied = KLXKeyloom::readObjects(*env.pasteboard);
    ASSERT_EQ(copied.size(), 1);
    EXPECT_EQ(copied.first()->title(), QStringLiteral("Close"));

    select(ViewerId);
    EXPECT_TRUE(menuItem(Editor::PasteAction)->isEnabled());
    QTest::keyClick(editor->keyloomsTableView(), Qt::Key_V, Qt::ControlModifier);
    EditorEnvironment::settle();
    EXPECT_EQ(titles(editor->keylooms()), (QStringList { "Zoom", "Close" }));
    EXPECT_EQ(env.savedShortcuts(ViewerId), PropertyList(entries({ { "Zoom", "@z" }, { "Close", "@w" } })));
}

// The Edit menu's Delete and the "−" button both reach the editor: each removes the
// selected row and saves.
TEST_F(MainWindowCommandsTest, DeleteAndTheRemoveButtonRemoveTheSelectedRow)
{
    select(EditorId);
    EXPECT_FALSE(menuItem(Editor::DeleteAction)->isEnabled());
    selectRow(0);
    ASSERT_TRUE(menuItem(Editor::DeleteAction)->isEnabled());
    menuItem(Editor::DeleteAction)->trigger();
    EditorEnvironment::settle();
    EXPECT_EQ(titles(editor->keylooms()), QStringList { "Copy" });
    EXPECT_EQ(env.savedShortcuts(EditorId), PropertyList(entries({ { "Copy", "@c" } })));

    selectRow(0);
    auto *remove = editor->findChild<QToolButton *>(QStringLiteral("removeShortcutButton"));
    ASSERT_TRUE(remove);
    ASSERT_TRUE(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    EditorEnvironment::settle();
    EXPECT_TRUE(titles(editor->keylooms()).isEmpty());
    EXPECT_EQ(env.savedShortcuts(EditorId), PropertyList(Dictionary()));
}

// While a dialog is up and after it ended with no window left active, the menu's items
// still reach the editor of the main window: File > Export Shortcuts… is enabled and
// exports.
TEST_F(MainWindowCommandsTest, MenuCommandsWorkAfterADialogEnds)
{
    select(EditorId);
    {
        QDialog dialog(window);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        EditorEnvironment::settle();
        EXPECT_TRUE(menuItem(Editor::ExportAllAction)->isEnabled());
        dialog.hide();
        QApplication::setActiveWindow(nullptr);
        EditorEnvironment::settle();
    }
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    EXPECT_TRUE(menuItem(Editor::ExportAllAction)->isEnabled());
    EXPECT_TRUE(menuItem(Editor::ImportAction)->isEnabled());
    EXPECT_FALSE(menuItem(Editor::CopyAction)->isEnabled()); // no row selected

    const QString path = env.home.filePath(QStringLiteral("Backup.keylooms"));
    env.panels.saveNextAs(path);
    menuItem(Editor::ExportAllAction)->trigger();
    EditorEnvironment::settle();
    EXPECT_EQ(env.panels.savePanels().size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(path));
}

// The main menu's keys work in every window of the program, not only in the window that
// holds the menu bar: Ctrl+, opens Preferences from the About window and Ctrl+W closes the
// window that has the focus, About first, then Preferences.
TEST_F(MainWindowCommandsTest, MenuKeysWorkInTheProgramsOtherWindows)
{
    delegate.showAboutWindow(nullptr);
    KVAboutWindowController *about = delegate.aboutWindowController();
    ASSERT_TRUE(about && about->isVisible());
    QApplication::setActiveWindow(about);
    EditorEnvironment::settle();

    QTest::keyClick(about, Qt::Key_Comma, Qt::ControlModifier);
    EditorEnvironment::settle();
    KLXPreferencesWindowController *preferences = delegate.preferencesWindowController();
    ASSERT_TRUE(preferences);
    EXPECT_TRUE(preferences->isVisible());

    QApplication::setActiveWindow(about);
    EditorEnvironment::settle();
    QTest::keyClick(about, Qt::Key_W, Qt::ControlModifier);
    EditorEnvironment::settle();
    EXPECT_FALSE(about->isVisible());
    EXPECT_TRUE(preferences->isVisible());

    QApplication::setActiveWindow(preferences);
    EditorEnvironment::settle();
    QTest::keyClick(preferences, Qt::Key_W, Qt::ControlModifier);
    EditorEnvironment::settle();
    EXPECT_FALSE(preferences->isVisible());
    EXPECT_TRUE(window->isVisible());
}

// The window at its minimum size cuts nothing: both columns, the shortcut column as wide as
// its widest text, and the buttons below the table are inside the window. Wider, only the
// title column grows.
TEST_F(MainWindowCommandsTest, TheWindowAtItsMinimumSizeAndWideShowsEverything)
{
    select(EditorId);
    selectRow(0);
    QTableView *table = editor->keyloomsTableView();
    const QFontMetrics metrics(table->font());
    const auto check = [&](const char *name) {
        SCOPED_TRACE(name);
        EditorEnvironment::settle();
        const QRect inside = window->rect();
        const QRect tableRect(table->mapTo(window, QPoint(0, 0)), table->size());
        EXPECT_TRUE(inside.contains(tableRect));
        EXPECT_GE(table->columnWidth(1), metrics.horizontalAdvance(QStringLiteral("⌃⌥⇧⌘ F12")));
        EXPECT_GE(table->columnWidth(0), 150);
        EXPECT_LE(table->columnWidth(0) + table->columnWidth(1), table->viewport()->width() + 1);
        for (QToolButton *button : editor->findChildren<QToolButton *>()) {
            if (!button->isVisible())
                continue;
            EXPECT_TRUE(inside.contains(QRect(button->mapTo(window, QPoint(0, 0)), button->size())))
                << button->text().toStdString();
        }
    };
    window->resize(window->minimumSize());
    check("minimum size");
    saveScreenshot(window, QStringLiteral("main-window-minimum-size.png"));
    const int shortcutWidth = table->columnWidth(1);
    window->resize(1400, 800);
    check("1400 px");
    EXPECT_EQ(table->columnWidth(1), shortcutWidth);
    saveScreenshot(window, QStringLiteral("main-window-1400.png"));
}
