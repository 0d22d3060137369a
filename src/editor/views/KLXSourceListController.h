#pragma once

#include "editor/views/KLXSourceListTableViewDelegate.h"

#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>

class KLXAplication;
class KLXSourceListTableView;

// The sidebar table's delegate: draws the application rows (icon and name) and the
// separator row, lets only named rows be selected, and refuses drags, drops and context
// menus.
class KLXSourceListController : public QStyledItemDelegate, public KLXSourceListTableViewDelegate
{
    Q_OBJECT
    Q_INTERFACES(KLXSourceListTableViewDelegate)
public:
    // The arranged records of the sidebar list, by row.
    using ApplicationsProvider = std::function<std::shared_ptr<KLXAplication>(int row)>;

    explicit KLXSourceListController(QObject *parent = nullptr);
    ~KLXSourceListController() override;

    void setApplicationsArrayController(ApplicationsProvider provider) { m_applications = std::move(provider); }
    KLXSourceListTableView *applicationsTableView() const;
    void setApplicationsTableView(KLXSourceListTableView *tableView);

    // The record at a row; null for a negative row or one at or past the end.
    std::shared_ptr<KLXAplication> itemAtRow(int row) const;
    static bool isSeparator(const KLXAplication &application);

    bool tableViewShouldSelectRow(QAbstractItemView *table, int row) override;
    bool tableViewAcceptDrop(QAbstractItemView *table, QDropEvent *info, int row) override;
    std::optional<Qt::DropActions> sourceListTableViewDraggingSessionSourceOperationMask(
        QAbstractItemView *table, Qt::DropActions mask) override;
    void tableViewDraggingSessionWillBeginAtPoint(QAbstractItemView *, const QPoint &, const QList<int> &) { }
    void tableViewDraggingSessionEndedAtPoint(QAbstractItemView *, const QPoint &, Qt::DropAction) { }
    void sourceListTableViewDraggingEntered(QAbstractItemView *table, QDropEvent *dragging) override;
    void sourceListTableViewDraggingExited(QAbstractItemView *table, QDragLeaveEvent *dragging) override;
    void sourceListTableViewDraggingEnded(QAbstractItemView *table, QDropEvent *dragging) override;
    QMenu *sourceListTableViewMenuForEvent(QAbstractItemView *table, QContextMenuEvent *event) override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The height sizeHint() gives the row, without measuring its name.
    int heightForRow(const QFontMetrics &metrics, int row) const;
    // Gives each row of the table the height it would take if its header sized rows to
    // their contents, without measuring every name on each layout as that mode does.
    // Called after rows come, go or move.
    void fitRowHeights() const;

    static constexpr int RowHeight = 26;
    static constexpr int SeparatorHeight = 11;
    static constexpr int IconSize = 18;

private:
    ApplicationsProvider m_applications;
    QPointer<QObject> m_tableView; // a KLXSourceListTableView
};
