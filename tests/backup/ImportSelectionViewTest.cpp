/*
 * Shows the import selection list with hand-built rows, changes check boxes through the table's
 * model and through the controller, and reads the items back. The items are shared pointers, so
 * the test's list and the controller's rows refer to the same objects and a change made in one is
 * seen in the other.
 */
#include "support/ui/Screenshot.h"
#include "backup/KLXShortcutImportSelectionViewController.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

namespace {

// Sets no domain, so a row made with an empty name has nothing to display, which the last row of
// the test relies on.
std::shared_ptr<KLXShortcutImportItem> item(const QString &name, bool enabled, bool checked, bool separator = false)
{
    auto result = std::make_shared<KLXShortcutImportItem>();
    result->localizedName = name;
    result->enabled = enabled;
    result->checked = checked;
    result->separator = separator;
    return result;
}

TEST(ImportSelectionViewTest, CheckboxesChangeTheItemsAndDisabledRowsCannotBeChanged)
{
    const KLXShortcutImportSelectionViewController::Items items {
        item(QStringLiteral("All Applications"), true, true),
        item(QString(), false, false, true),
        item(QStringLiteral("Editor"), true, true),
        item(QString(), false, false, true),
        item(QStringLiteral("Not Installed"), false, false),
        item(QString(), true, false),
    };
    KLXShortcutImportSelectionViewController controller(items);
    QTableView *table = controller.tableView();
    // In Fatal mode an inconsistent model aborts the run, so the changes below also check the
    // model's signals and indexes.
    QAbstractItemModelTester tester(table->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    controller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&controller));
    EXPECT_EQ(controller.size(), QSize(460, 280));
    EXPECT_EQ(table->verticalHeader()->sectionSize(1), KLXShortcutImportSelectionViewController::SeparatorRowHeight);
    EXPECT_EQ(table->verticalHeader()->sectionSize(2), KLXShortcutImportSelectionViewController::RowHeight);

    QAbstractItemModel *model = table->model();
    EXPECT_TRUE(model->setData(model->index(2, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(items[2]->checked);
    // Row 4 is disabled: setData has to report false and leave the item unchecked.
    EXPECT_FALSE(model->setData(model->index(4, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(items[4]->checked);
    EXPECT_FALSE(model->flags(model->index(4, 0)).testFlag(Qt::ItemIsEnabled));
    EXPECT_EQ(model->data(model->index(5, 0)).toString(), QString()); // neither name nor domain
    controller.toggleImportItem(0, false);
    EXPECT_FALSE(items[0]->checked);
    EXPECT_EQ(model->data(model->index(0, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    saveScreenshot(&controller, QStringLiteral("import-selection.png"));
}

} // namespace
