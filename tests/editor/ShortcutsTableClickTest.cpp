// How the shortcuts table answers the mouse and the keyboard: which click selects and
// which edits, the warning sign, Delete and Backspace, the recorder's look while it
// records, and a request followed by clicks on several recorders. Qt's item-view
// warnings fail every test here: they mean an editor and its index parted.
#include "EditorEnvironment.h"

#include "editor/KLXShortcutsViewController.h"
#include "editor/views/KLXShortcutView.h"
#include "editor/views/KLXShortcutsTableDelegate.h"
#include "editor/views/KLXShortcutsViewTableCellView.h"
#include "editor/views/KLXTitleTextField.h"
#include "editor/views/KLXTitleTextFieldEditor.h"
#include "editor/views/KLXWarningView.h"
#include "platform/notify/NotificationCenter.h"
#include "shared/KLXShellNotifications.h"
#include "support/ui/Screenshot.h"
#include "support/WaitUntil.h"
#include "support/keyboard/PinnedKeyboardLayout.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QMainWindow>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

inline void PrintTo(const QString &string, std::ostream *os)
{
    *os << '"' << string.toStdString() << '"';
}

namespace {

using namespace MenuTreeJson;

const QString Sketchbook = QStringLiteral("com.example.Sketchbook");
const QString Close = QStringLiteral("Close");
const QString Flip = QStringLiteral("Flip Horizontal");

QJsonObject key(const QString &character)
{
    return QJsonObject { { QStringLiteral("AXMenuItemCmdChar"), character } };
}

QByteArray sketchbookMenus()
{
    return menuBar({
        menu(QStringLiteral("Apple"), { item(QStringLiteral("About This Mac")) }),
        menu(QStringLiteral("File"),
            { item(QStringLiteral("New"), {}, key(QStringLiteral("N"))), item(Close, {}, key(QStringLiteral("W"))) }),
        menu(QStringLiteral("Image"),
            { item(QStringLiteral("Rotate"),
                  { item(QStringLiteral("Rotate Left")), item(QStringLiteral("Rotate Right")) }),
                item(Flip), item(QStringLiteral("Flip Vertical")) }),
        menu(QStringLiteral("Window"), { item(QStringLiteral("Minimize"), {}, key(QStringLiteral("M"))), item(Close) }),
    });
}

// Collects the warnings Qt's item views print when an editor is used with the wrong
// index, or when the view refuses to start an edit.
class ItemViewWarnings
{
public:
    ItemViewWarnings()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&ItemViewWarnings::handle);
    }
    ~ItemViewWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    const QStringList &messages() const { return m_messages; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_current && type == QtWarningMsg
            && (message.contains(QLatin1String("edit")) || message.contains(QLatin1String("Editor"))))
            s_current->m_messages << message;
        if (s_current && s_current->m_previous)
            s_current->m_previous(type, context, message);
    }

    static inline ItemViewWarnings *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_messages;
};

struct TableFixture : ::testing::Test
{
    PinnedKeyboardLayout layout { QStringLiteral("us") };
    EditorEnvironment environment;
    ItemViewWarnings warnings;
    QMainWindow window;
    KLXShortcutsViewController *controller = nullptr;

    void SetUp() override
    {
        environment.writeShortcuts(Sketchbook,
            { { Close, PropertyList(QStringLiteral("@$w")) }, { Flip, PropertyList(QStringLiteral("@~h")) } });
        environment.addRunningApplication(Sketchbook, 4401, QStringLiteral("Sketchbook"), sketchbookMenus());
        controller = new KLXShortcutsViewController(&window, &environment.scheduler);
        window.setCentralWidget(controller);
        window.resize(820, 460);
        window.show();
        QApplication::setActiveWindow(&window);
        EditorEnvironment::settle();
        for (const auto &application : controller->applications()) {
            if (application->bundleIdentifier() == Sketchbook)
                controller->setApplication(application);
        }
        run();
    }
    void TearDown() override { EXPECT_EQ(warnings.messages(), QStringList()); }

    void run()
    {
        EditorEnvironment::settle();
        environment.scheduler.advance(std::chrono::milliseconds(500));
        EditorEnvironment::settle();
    }

    QTableView *table() const { return controller->keyloomsTableView(); }
    QWidget *viewport() const { return table()->viewport(); }
    int rowOf(const QString &title) const
    {
        const auto rows = controller->keylooms().value_or(KLXShortcutsViewController::Keylooms());
        for (int row = 0; row < rows.size(); ++row) {
            if (rows.at(row)->title() == title)
                return row;
        }
        return -1;
    }
    QPoint cellCenter(int row, int column) const
    {
        return table()->visualRect(table()->model()->index(row, column)).center();
    }
    QStringList selectedTitles() const
    {
        QStringList titles;
        for (const auto &row : controller->selectedKeylooms())
            titles << row->title();
        return titles;
    }
    QStringList savedTitles() const
    {
        const PropertyList saved = environment.savedShortcuts(Sketchbook);
        return saved.asDictionary() ? saved.asDictionary()->keys() : QStringList();
    }
    KLXTitleTextFieldEditor *titleEditor() const
    {
        return qobject_cast<KLXTitleTextFieldEditor *>(QApplication::focusWidget());
    }
    KLXShortcutView *recorderAt(int row) const
    {
        auto *cell
            = qobject_cast<KLXShortcutsViewTableCellView *>(table()->indexWidget(table()->model()->index(row, 1)));
        return cell ? cell->shortcutView() : nullptr;
    }
    // Clicks as the mouse does: on whatever widget lies at the point, the open editor
    // of a cell included.
    void click(int row, int column)
    {
        const QPoint at = cellCenter(row, column);
        QWidget *target = viewport()->childAt(at);
        if (!target)
            target = viewport();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(viewport(), at));
    }
    void doubleClick(int row, int column)
    {
        click(row, column);
        const QPoint at = cellCenter(row, column);
        QWidget *target = viewport()->childAt(at);
        if (!target)
            target = viewport();
        QTest::mouseDClick(target, Qt::LeftButton, {}, target->mapFrom(viewport(), at));
    }
    // Lets a click on a selected title wait out the double-click interval, as Qt does.
    bool titleEditorOpens()
    {
        return waitUntil([this] { return titleEditor() != nullptr; },
            std::chrono::milliseconds(QApplication::doubleClickInterval() + 500));
    }
};

} // namespace

// A click on the warning sign of a row that is not selected selects it, so "−" removes
// that row, not the one selected before.
TEST_F(TableFixture, ClickingAWarningSignSelectsItsRowForRemoval)
{
    const int close = rowOf(Close);
    const int flip = rowOf(Flip);
    ASSERT_GE(close, 0);
    ASSERT_GE(flip, 0);
    ASSERT_FALSE(controller->itemAtRow(close)->warningMessage().isEmpty()); // File→Close or Window→Close
    click(flip, 0);
    ASSERT_EQ(selectedTitles(), QStringList { Flip });

    KLXShortcutsTableDelegate *delegate = controller->keyloomsTableDelegate();
    const QPoint sign = delegate->warningRectForRow(close).center();
    QTest::mouseMove(viewport(), sign);
    QMouseEvent move(QEvent::MouseMove, sign, viewport()->mapToGlobal(sign), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(viewport(), &move);
    KLXWarningView *warning = delegate->warningView();
    ASSERT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->toolTip(), controller->itemAtRow(close)->warningMessage());
    QTest::mouseClick(warning, Qt::LeftButton, {}, warning->rect().center());
    EXPECT_EQ(selectedTitles(), QStringList { Close });
    EXPECT_EQ(titleEditor(), nullptr);

    auto *remove = controller->findChild<QToolButton *>(QStringLiteral("removeShortcutButton"));
    ASSERT_NE(remove, nullptr);
    QTest::mouseClick(remove, Qt::LeftButton);
    run();
    EXPECT_EQ(savedTitles(), QStringList { Flip });
}

// A request starts recording on its row; Escape, a recording on another row and two
// clicks on a third row's recorder must leave the table able to edit titles and to
// open the title field of a new row.
TEST_F(TableFixture, ARequestThenClicksOnSeveralRecordersLeaveTheTableEditable)
{
    const QVariantMap request { { "kind", "request" }, { "version", 1 },
        { "applications",
            QVariantList { QVariantMap { { "bundleIdentifier", Sketchbook }, { "localizedName", "Sketchbook" },
                { "shortcuts",
                    QVariantList { QVariantMap { { "title", "Flip Vertical" },
                        { "parents", QStringList { QStringLiteral("Image") } } } } } } } } };
    NotificationCenter::defaultCenter().post(KeyloomRequestNotificationName, nullptr, request);
    run();
    const int requested = rowOf(QStringLiteral("Flip Vertical"));
    ASSERT_GE(requested, 0);
    ASSERT_TRUE(recorderAt(requested) && recorderAt(requested)->isRecording());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(recorderAt(requested)->isRecording());

    const int flip = rowOf(Flip);
    click(flip, 1);
    ASSERT_TRUE(recorderAt(flip) && recorderAt(flip)->isRecording());
    QTest::keyClick(recorderAt(flip), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    run();
    EXPECT_EQ(environment.savedShortcuts(Sketchbook).value(Flip).asString().value_or(QString()), QStringLiteral("@$f"));

    const int close = rowOf(Close);
    click(close, 1);
    ASSERT_TRUE(recorderAt(close));
    EXPECT_TRUE(recorderAt(close)->isRecording());
    click(close, 1);
    EXPECT_FALSE(recorderAt(close)->isRecording());
    run();

    // A title still edits, and a new row opens its title field.
    doubleClick(flip, 0);
    ASSERT_NE(titleEditor(), nullptr);
    QTest::keyClick(titleEditor(), Qt::Key_Escape);
    run();
    controller->addShortcutAction();
    run();
    EXPECT_NE(titleEditor(), nullptr);
    EXPECT_EQ(controller->keylooms()->size(), 4);
    window.grab().save(screenshotPath(QStringLiteral("table-after-request-and-recorders.png")));
}

// One click selects; a second click on the selected title, a double click, Enter or F2
// edits; typing on a selected row does not start an edit.
TEST_F(TableFixture, AFirstClickSelectsAndTheUsualGesturesEdit)
{
    const int flip = rowOf(Flip);
    click(flip, 0);
    EXPECT_EQ(selectedTitles(), QStringList { Flip });
    EXPECT_FALSE(waitUntil([this] { return titleEditor() != nullptr; },
        std::chrono::milliseconds(QApplication::doubleClickInterval() + 200)));

    struct Gesture
    {
        const char *name;
        std::function<void(TableFixture &)> perform;
    };
    const Gesture gestures[] = {
        { "click on the selected title", [flip](TableFixture &f) { f.click(flip, 0); } },
        { "double click on another row",
            [flip](TableFixture &f) {
                f.click(f.rowOf(Close), 0);
                f.doubleClick(flip, 0);
            } },
        { "Return", [](TableFixture &f) { QTest::keyClick(f.table(), Qt::Key_Return); } },
        { "Enter", [](TableFixture &f) { QTest::keyClick(f.table(), Qt::Key_Enter, Qt::KeypadModifier); } },
        { "F2", [](TableFixture &f) { QTest::keyClick(f.table(), Qt::Key_F2); } },
    };
    for (const Gesture &gesture : gestures) {
        click(flip, 1); // recording on another cell of the row first, then stopped
        click(flip, 1);
        table()->setFocus();
        ASSERT_EQ(selectedTitles(), QStringList { Flip }) << gesture.name;
        gesture.perform(*this);
        ASSERT_TRUE(titleEditorOpens()) << gesture.name;
        EXPECT_EQ(titleEditor()->string(), Flip) << gesture.name;
        QTest::keyClick(titleEditor(), Qt::Key_Escape);
        run();
    }

    table()->setFocus();
    QTest::keyClick(table(), Qt::Key_X);
    EXPECT_FALSE(waitUntil([this] { return titleEditor() != nullptr; }, std::chrono::milliseconds(100)));
    EXPECT_EQ(rowOf(Flip), flip);
}

// Delete and Backspace remove the selected row as "−" does; inside the title field they
// only edit text.
TEST_F(TableFixture, DeleteAndBackspaceRemoveTheSelectedRow)
{
    const int close = rowOf(Close);
    doubleClick(close, 0);
    KLXTitleTextFieldEditor *editor = titleEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClick(editor, Qt::Key_Left);
    QTest::keyClick(editor, Qt::Key_Delete);
    EXPECT_EQ(editor->string(), QStringLiteral("Clo"));
    if (editor->isCompletionListVisible())
        QTest::keyClick(editor, Qt::Key_Escape); // closes the list
    QTest::keyClick(editor, Qt::Key_Escape); // cancels the edit
    run();
    EXPECT_EQ(savedTitles(), (QStringList { Close, Flip }));

    click(rowOf(Flip), 0);
    QTest::keyClick(table(), Qt::Key_Delete);
    run();
    EXPECT_EQ(savedTitles(), QStringList { Close });
    click(rowOf(Close), 0);
    QTest::keyClick(table(), Qt::Key_Backspace);
    run();
    EXPECT_EQ(savedTitles(), QStringList());
}

// Ctrl is Command in the recorder as in menus: Ctrl+Q records ⌘Q.
TEST_F(TableFixture, CtrlQInTheRecorderRecordsCommandQ)
{
    const int flip = rowOf(Flip);
    click(flip, 1);
    KLXShortcutView *recorder = recorderAt(flip);
    ASSERT_TRUE(recorder && recorder->isRecording());
    QTest::keyClick(recorder, Qt::Key_Q, Qt::ControlModifier);
    run();
    EXPECT_EQ(environment.savedShortcuts(Sketchbook).value(Flip).asString().value_or(QString()), QStringLiteral("@q"));
    EXPECT_EQ(recorder->displayText(), QStringLiteral("⌘Q"));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : table(), Qt::Key_Escape);
    click(flip, 1);
    QTest::keyClick(recorderAt(flip), Qt::Key_Q, Qt::MetaModifier | Qt::AltModifier);
    run();
    EXPECT_EQ(environment.savedShortcuts(Sketchbook).value(Flip).asString().value_or(QString()), QStringLiteral("~^q"));
}

// While a row records, its cell shows "Type Shortcut" and nothing of the value it had:
// the recording cell of a row with a value looks like that of a row without one.
TEST_F(TableFixture, ARecordingCellShowsNothingOfTheOldValue)
{
    const auto recordingCell = [this](int row) {
        click(row, 1);
        KLXShortcutView *recorder = recorderAt(row);
        EXPECT_TRUE(recorder && recorder->isRecording());
        const QImage image = viewport()->grab(table()->visualRect(table()->model()->index(row, 1))).toImage();
        click(row, 1);
        return image;
    };
    const int flip = rowOf(Flip);
    const QImage withValue = recordingCell(flip);
    controller->itemAtRow(flip)->setKeyEquivalent(QString());
    controller->keyloomsDidChange({ controller->itemAtRow(flip).get() });
    const QImage withoutValue = recordingCell(flip);
    withValue.save(screenshotPath(QStringLiteral("table-recording-cell.png")));
    EXPECT_EQ(withValue, withoutValue);
}

// The shortcut column fits its widest look and the title column takes the rest; the
// header stays as it is when a row is selected.
TEST_F(TableFixture, TheShortcutColumnFitsItsContentAndTheTitleColumnTakesTheRest)
{
    QHeaderView *header = table()->horizontalHeader();
    EXPECT_FALSE(header->highlightSections());
    const QFontMetrics metrics(table()->font());
    const int widest = metrics.horizontalAdvance(QStringLiteral("⌃⌥⇧⌘ F12"));
    for (const int width : { 700, 1400 }) {
        window.resize(width, 500);
        EditorEnvironment::settle();
        const int shortcut = header->sectionSize(1);
        EXPECT_GE(shortcut, widest + 30) << width;
        EXPECT_LE(shortcut, widest + 90) << width;
        EXPECT_EQ(header->sectionSize(0) + shortcut, viewport()->width()) << width;
    }
}
