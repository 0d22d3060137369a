/*
 * Tests small editor widgets separately: shortcut recorders, the warning view's tooltip, and an
 * application list whose controller decides what its table may do. Recorders combine flags of
 * their own with state shared by the class, namely the system shortcuts and the view now
 * recording, so tests put that state back before they end. Tooltip timing runs on a manual
 * scheduler and needs no real waiting. In the sidebar fixture the row number ties a model row to
 * its record, so the two lists must stay equally long.
 */
#include "editor/views/KLXShortcutView.h"
#include "editor/views/KLXSourceListController.h"
#include "editor/views/KLXSourceListTableView.h"
#include "editor/views/KLXWarningView.h"
#include "store/KLXAplication.h"
#include "support/runtime/ManualScheduler.h"

#include <QApplication>
#include <QHeaderView>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

TEST(ShortcutViewTest, StartsWithBothChecksOnAndEachRecorderDecidesForItself)
{
    KLXShortcutView checked;
    KLXShortcutView unchecked;
    EXPECT_TRUE(checked.shouldCheckForConflicts());
    EXPECT_TRUE(checked.shouldCheckMenuForConflicts());
    unchecked.setShouldCheckForConflicts(false);
    unchecked.setShouldCheckMenuForConflicts(false);
    EXPECT_TRUE(ShortcutRecorder::allowsAnyShortcutWithOptionModifier());
    EXPECT_TRUE(ShortcutRecorder::allowsSpaceAndEscapeWithoutModifiers());

    // The recorders are not children of this window, yet the menu check has to find its Save
    // action.
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Save"))->setShortcut(
        QKeySequence(Qt::CTRL | Qt::Key_S));
    // Held for all recorders at once, so the list is emptied at the end of the test; otherwise
    // later tests would meet this shortcut.
    ShortcutRecorder::setSystemShortcuts({ KLXKeyCombo::make(49, KLXKeyCombo::CommandFlag) });
    // One combination per check: save matches the menu action, spotlight the single system
    // shortcut. The answer thus shows which check gave it.
    const KLXKeyCombo save = KLXKeyCombo::make(1, KLXKeyCombo::CommandFlag);
    const KLXKeyCombo spotlight = KLXKeyCombo::make(49, KLXKeyCombo::CommandFlag);

    // Whichever recorder is recording, each one's own flags decide its checks.
    unchecked.setRecording(true);
    Error error;
    EXPECT_TRUE(checked.isShortcutTaken(save, &error));
    EXPECT_FALSE(unchecked.isShortcutTaken(save, &error));
    EXPECT_FALSE(unchecked.isShortcutTaken(spotlight, &error));
    // Turns off the menu check alone: save now passes while spotlight is still refused, so the two
    // flags act independently.
    KLXShortcutView menuOnly;
    menuOnly.setShouldCheckMenuForConflicts(false);
    EXPECT_FALSE(menuOnly.isShortcutTaken(save, &error));
    EXPECT_TRUE(menuOnly.isShortcutTaken(spotlight, &error));
    ShortcutRecorder::setSystemShortcuts({});
}

TEST(ShortcutViewTest, RecordingHighlightsAndTheLastStarterStaysTheRecordingView)
{
    KLXShortcutView a;
    KLXShortcutView b;
    a.setRecording(true);
    EXPECT_TRUE(a.isHighlighted());
    EXPECT_EQ(KLXShortcutView::recordingView(), &a);
    b.setRecording(true);
    EXPECT_EQ(KLXShortcutView::recordingView(), &b);
    // b has already taken over as the recording view. Stopping a must clear a's highlight but
    // leave the shared pointer on b.
    a.setRecording(false);
    EXPECT_FALSE(a.isHighlighted());
    EXPECT_EQ(KLXShortcutView::recordingView(), &b);
    b.setRecording(false);
    EXPECT_EQ(KLXShortcutView::recordingView(), nullptr);
    {
        // Destroyed while still recording: the shared pointer must become null, or it would point
        // at a dead view.
        KLXShortcutView gone;
        gone.setRecording(true);
    }
    EXPECT_EQ(KLXShortcutView::recordingView(), nullptr);
}

TEST(WarningViewTest, ItsToolTipShowsAtOnceOthersKeepTheirDelay)
{
    QWidget plain;
    KLXWarningView warning;
    // For a warning view a delay below 10000 becomes 0, so 9999 does and 10000 passes unchanged.
    // The plain widget keeps its 700.
    EXPECT_EQ(KLXWarningView::toolTipDelay(700, &warning), 0);
    EXPECT_EQ(KLXWarningView::toolTipDelay(9999, &warning), 0);
    EXPECT_EQ(KLXWarningView::toolTipDelay(10000, &warning), 10000);
    EXPECT_EQ(KLXWarningView::toolTipDelay(700, &plain), 700);

    ManualScheduler scheduler;
    // With this scheduler even a delay of 0 waits until runDue(), which lets the test see the
    // tooltip pending first.
    warning.setScheduler(&scheduler);
    warning.setToolTip(QStringLiteral("This menu item title is ambiguous."));
    warning.show();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&warning, &enter);
    EXPECT_TRUE(warning.isToolTipPending());
    EXPECT_EQ(scheduler.nextDueIn(), std::chrono::milliseconds(0));
    scheduler.runDue();
    EXPECT_FALSE(warning.isToolTipPending());
    // Leaving before it shows drops it.
    QApplication::sendEvent(&warning, &enter);
    // The second enter queued a new tooltip. Leaving must take it out of the scheduler as well,
    // hence the count of 0.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&warning, &leave);
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

namespace {

struct SidebarFixture : ::testing::Test
{
    // The middle record has neither identifier nor name; it is the row that must refuse selection.
    QList<std::shared_ptr<KLXAplication>> records {
        std::make_shared<KLXAplication>(QString(), QStringLiteral("All Applications")),
        std::make_shared<KLXAplication>(QString(), QString()),
        std::make_shared<KLXAplication>(QStringLiteral("com.example.mail"), QStringLiteral("Mail")),
    };
    QStandardItemModel model { 3, 1 };
    KLXSourceListTableView table;
    KLXSourceListController controller;

    void SetUp() override
    {
        // Rows outside the list give null, so the controller may ask for any number. The list is
        // read at each call, so a record appended later is found too.
        controller.setApplicationsArrayController([this](int row) {
            return row >= 0 && row < records.size() ? records.at(row) : nullptr;
        });
        controller.setApplicationsTableView(&table);
        table.setModel(&model);
        table.setItemDelegate(&controller);
        table.resize(200, 200);
        table.show();
        // Comes last because sizing asks the item delegate, here the controller, for the height of
        // the model's rows.
        table.resizeRowsToContents();
    }
    void click(int row)
    {
        QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, table.visualRect(model.index(row, 0)).center());
    }
    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (const QModelIndex &index : table.selectionModel()->selectedRows())
            rows << index.row();
        return rows;
    }
};

} // namespace

TEST_F(SidebarFixture, OnlyNamedRowsAreSelectedAndTheTableTakesNoFocus)
{
    EXPECT_EQ(controller.itemAtRow(-1), nullptr);
    EXPECT_EQ(controller.itemAtRow(3), nullptr);
    EXPECT_EQ(controller.itemAtRow(2), records[2]);
    click(0);
    EXPECT_EQ(selectedRows(), QList<int> { 0 });
    click(1);
    // Clicking the unnamed row leaves the earlier selection standing instead of clearing it.
    EXPECT_EQ(selectedRows(), QList<int> { 0 });
    click(2);
    EXPECT_EQ(selectedRows(), QList<int> { 2 });
    EXPECT_FALSE(table.hasFocus());
    EXPECT_EQ(table.focusPolicy(), Qt::NoFocus);
    EXPECT_LT(table.rowHeight(1), table.rowHeight(0));
}

TEST_F(SidebarFixture, FittedRowsTakeTheHeightsOfRowsSizedToTheirContents)
{
    // Rows added later (a fourth, named) and heights left from an earlier layout.
    records.append(std::make_shared<KLXAplication>(QStringLiteral("com.example.notes"), QStringLiteral("Notes")));
    // The record is appended before the row is inserted, so the views already find it when they
    // react to the new row.
    model.insertRow(3);
    // Heights of 40 to 43, so a row that the fitting skips would show up in the comparison.
    for (int row = 0; row < 4; ++row)
        table.verticalHeader()->resizeSection(row, 40 + row);
    controller.fitRowHeights();
    QList<int> fitted;
    for (int row = 0; row < 4; ++row)
        fitted << table.rowHeight(row);
    // Qt's own measuring is the reference. It overwrites the fitted heights, so those are copied
    // first.
    table.resizeRowsToContents();
    QList<int> measured;
    for (int row = 0; row < 4; ++row)
        measured << table.rowHeight(row);
    EXPECT_EQ(fitted, measured);
    EXPECT_LT(fitted[1], fitted[0]);
}

TEST_F(SidebarFixture, NoContextMenuNoDragOutNoDrop)
{
    EXPECT_EQ(controller.sourceListTableViewMenuForEvent(&table, nullptr), nullptr);
    // An optional that holds an empty set of actions, which differs from an empty optional: the
    // controller does answer, and the answer is that nothing may be dragged out.
    EXPECT_EQ(controller.sourceListTableViewDraggingSessionSourceOperationMask(&table, Qt::CopyAction),
        std::optional<Qt::DropActions>(Qt::IgnoreAction));
    EXPECT_FALSE(controller.tableViewAcceptDrop(&table, nullptr, 2));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), table.viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(table.viewport(), &event);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(table.mouseDownCanMoveWindow());
}
