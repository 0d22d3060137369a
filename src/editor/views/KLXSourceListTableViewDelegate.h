#pragma once

#include <QObject>
#include <Qt>

#include <optional>

class QContextMenuEvent;
class QDragLeaveEvent;
class QDropEvent;
class QMenu;
class QAbstractItemView;

// What a source-list view tells and asks its delegate. The drag notices reach the
// delegate before the view handles them; the delegate cannot stop that handling. The
// delegate is a QObject declaring this interface (Q_INTERFACES).
class KLXSourceListTableViewDelegate
{
public:
    virtual ~KLXSourceListTableViewDelegate() = default;

    virtual void sourceListTableViewDraggingEntered(QAbstractItemView *table, QDropEvent *dragging) = 0;
    virtual void sourceListTableViewDraggingExited(QAbstractItemView *table, QDragLeaveEvent *dragging) = 0;
    virtual void sourceListTableViewDraggingEnded(QAbstractItemView *table, QDropEvent *dragging) = 0;
    // The context menu for the event; null: none.
    virtual QMenu *sourceListTableViewMenuForEvent(QAbstractItemView *table, QContextMenuEvent *event) = 0;
    // Optional: replaces the operations a drag out of the table may do. None: keep them.
    virtual std::optional<Qt::DropActions> sourceListTableViewDraggingSessionSourceOperationMask(
        QAbstractItemView *, Qt::DropActions)
    {
        return std::nullopt;
    }

    // The table-delegate questions of the sidebar.
    virtual bool tableViewShouldSelectRow(QAbstractItemView *, int) { return true; }
    virtual bool tableViewAcceptDrop(QAbstractItemView *, QDropEvent *, int) { return false; }
};
#define KLXSourceListTableViewDelegate_iid "com.korvane.Keylooms.KLXSourceListTableViewDelegate"
Q_DECLARE_INTERFACE(KLXSourceListTableViewDelegate, KLXSourceListTableViewDelegate_iid)
