/*
 * Checks that the application list model and the shortcuts table model turn one list into another
 * without losing track of their objects. Each test hands a model whole target lists and then looks
 * at selections, persistent indexes or cell data, while a model tester listens to the signals in
 * between. Objects are compared by shared pointer, so two records with equal contents still count
 * as different.
 */
#include "editor/core/KLXApplicationListModel.h"
#include "editor/core/KLXShortcutsTableModel.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {
using Application = std::shared_ptr<KLXAplication>;
using Row = std::shared_ptr<KLXKeyloom>;

// Each call makes a new object, so the tests must keep the returned pointer to recognise the
// record later.
Application app(const QString &name)
{
    return std::make_shared<KLXAplication>(QStringLiteral("com.example.") + name, name);
}
Row row(const QString &title)
{
    return std::make_shared<KLXKeyloom>(QStringLiteral("com.example.App"), title, QStringLiteral("@k"));
}
} // namespace

// Updates by identity: the selected record keeps its selection through inserts before it,
// moves and removals of others, and the model stays consistent (the tester checks every
// signal).
TEST(ApplicationListModelTest, SelectionFollowsItsRecordThroughIncrementalUpdates)
{
    KLXApplicationListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QItemSelectionModel selection(&model);
    const Application all = std::make_shared<KLXAplication>(QString(), QStringLiteral("All Applications"));
    // Shares its missing bundle identifier with the All Applications record; the missing name is
    // what sets it apart, and the model reports it as a separator.
    const Application separator = std::make_shared<KLXAplication>(QString(), QString());
    const Application b = app(QStringLiteral("B")), d = app(QStringLiteral("D")), a = app(QStringLiteral("A")),
                      c = app(QStringLiteral("C"));
    model.setApplications({ all, separator, b, d });
    selection.select(model.index(3), QItemSelectionModel::ClearAndSelect);
    // Connected after the first fill, so only the two later updates are counted. A reset would
    // drop the selection, which is why the count must stay 0.
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });

    // A goes in before B and C after it, so D moves from row 3 to row 5.
    model.setApplications({ all, separator, a, b, c, d });
    ASSERT_EQ(selection.selectedRows().size(), 1);
    EXPECT_EQ(selection.selectedRows().first().row(), 5);
    EXPECT_EQ(model.applicationAtRow(5), d);

    // B is removed and D moves ahead of A, from row 5 to row 2.
    model.setApplications({ all, separator, d, a, c });
    ASSERT_EQ(selection.selectedRows().size(), 1);
    EXPECT_EQ(model.applicationAtRow(selection.selectedRows().first().row()), d);
    EXPECT_EQ(model.applications(), (QList<Application> { all, separator, d, a, c }));
    EXPECT_EQ(resets, 0);

    // The separator cannot be selected; named rows can.
    EXPECT_FALSE(model.flags(model.index(1)) & Qt::ItemIsSelectable);
    EXPECT_TRUE(model.flags(model.index(0)) & Qt::ItemIsSelectable);
    EXPECT_TRUE(model.data(model.index(1), KLXApplicationListModel::IsSeparatorRole).toBool());
}

// Random rearrangements end in exactly the target list, with persistent indexes still on
// their objects.
TEST(ShortcutsTableModelTest, RandomUpdatesReachTheTargetAndKeepPersistentIndexes)
{
    KLXShortcutsTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The fixed seed gives the same rearrangements on every run, so a failing round can be
    // repeated.
    QRandomGenerator random(7);
    QList<Row> pool;
    for (int i = 0; i < 40; ++i)
        pool.append(row(QString::number(i)));
    QList<Row> current;
    for (int round = 0; round < 60; ++round) {
        QList<Row> target;
        for (const Row &candidate : pool) {
            // bounded(3) gives 0, 1 or 2, so a candidate is kept about two times in three. It goes
            // in at any position from 0 to the current size, which mixes removals, insertions and
            // moves in one update.
            if (random.bounded(3) != 0)
                target.insert(random.bounded(int(target.size()) + 1), candidate);
        }
        // One row that stays keeps a persistent index through the update.
        Row watched;
        // Stays invalid when no row survives, as in the first round, where current is still empty;
        // the checks below are then skipped.
        QPersistentModelIndex persistent;
        for (const Row &candidate : current) {
            if (target.contains(candidate)) {
                watched = candidate;
                // Column 1 rather than 0, so that an update that loses the column is noticed.
                persistent = model.index(model.rowOfKeyloom(candidate.get()), 1);
                break;
            }
        }
        model.setKeylooms(target);
        ASSERT_EQ(model.keylooms(), target) << "round " << round;
        if (watched) {
            ASSERT_TRUE(persistent.isValid());
            EXPECT_EQ(model.keyloomAtRow(persistent.row()), watched);
            EXPECT_EQ(persistent.column(), 1);
        }
        current = target;
    }
}

// The two columns, their identifiers, and edits through the model.
TEST(ShortcutsTableModelTest, ColumnsShowTitleAndShortcutAndTakeEdits)
{
    KLXShortcutsTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The literals are split after \x1b because a hex escape takes in every hex digit that
    // follows, and the F of File and the E of Export are such digits.
    const Row path = std::make_shared<KLXKeyloom>(QStringLiteral("com.example.App"),
        QStringLiteral("\x1b" "File\x1b" "Export"), QStringLiteral("@e"));
    path->setWarningMessage(QStringLiteral("warned"));
    model.setKeylooms({ path });
    EXPECT_EQ(KLXShortcutsTableModel::identifierForColumn(0), QStringLiteral("title"));
    EXPECT_EQ(KLXShortcutsTableModel::identifierForColumn(1), QStringLiteral("shortcut"));
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("File→Export"));
    // The edit text drops only the leading escape character and keeps the inner one, while the
    // display text turns the inner one into an arrow.
    EXPECT_EQ(model.data(model.index(0, 0), Qt::EditRole).toString(), QStringLiteral("File\x1b" "Export"));
    EXPECT_EQ(model.data(model.index(0, 1), KLXShortcutsTableModel::KeyEquivalentRole).toString(), QStringLiteral("@e"));
    EXPECT_EQ(model.data(model.index(0, 0), Qt::ToolTipRole).toString(), QStringLiteral("warned"));

    // The leading escape character is not part of the entered text; the model puts it back because
    // the text is a path.
    ASSERT_TRUE(model.setData(model.index(0, 0), QStringLiteral("View\x1b" "Zoom")));
    EXPECT_EQ(path->title(), QStringLiteral("\x1b" "View\x1b" "Zoom"));
    // An invalid variant removes the key, leaving a null string.
    ASSERT_TRUE(model.setData(model.index(0, 1), QVariant()));
    EXPECT_TRUE(path->keyEquivalent().isNull());
}
