/*
 * Sets up a table as a sidebar and routes its selection, drag, drop and menu handling through the
 * item delegate when that declares KLXSourceListTableViewDelegate. The overrides at the end are
 * thin: most of the work is in the free functions before them, which take the view and look the
 * delegate up afresh through delegateOf(). Without such a delegate, selection and drags stay with
 * QTableView. Enter and leave notices go to the delegate before the base class runs, while
 * dragMoveEvent() runs the base class first.
 */
#include "editor/views/KLXSourceListTableView.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QWindow>

namespace {

KLXSourceListTableViewDelegate *delegateOf(const QAbstractItemView *view)
{
    // Null when the view has no delegate and when its delegate does not list the interface in
    // Q_INTERFACES, so callers have to check.
    return qobject_cast<KLXSourceListTableViewDelegate *>(view->itemDelegate());
}

void setUpSourceList(QAbstractItemView *view)
{
    view->setFocusPolicy(Qt::NoFocus);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFrameShape(QFrame::NoFrame);
    // NoDragDrop also turns off accepting drops, so the two calls below must follow it; they let
    // drag events arrive, which the delegate's notices depend on.
    view->setDragDropMode(QAbstractItemView::NoDragDrop);
    view->setAcceptDrops(true);
    view->viewport()->setAcceptDrops(true);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setAutoFillBackground(true);
    view->setBackgroundRole(QPalette::Window);
    view->viewport()->setBackgroundRole(QPalette::Window);
}

QItemSelectionModel::SelectionFlags refusedOrNot(const QAbstractItemView *view, const QModelIndex &index,
    QItemSelectionModel::SelectionFlags flags)
{
    // The empty background has no row to ask about, so the base class's answer stands.
    if (!index.isValid())
        return flags;
    if (KLXSourceListTableViewDelegate *delegate = delegateOf(view)) {
        // NoUpdate leaves the selection as it was, so pressing a refused row does not clear it.
        // The cast is needed because selectionCommand() is const while the interface takes a
        // non-const view.
        if (!delegate->tableViewShouldSelectRow(const_cast<QAbstractItemView *>(view), index.row()))
            return QItemSelectionModel::NoUpdate;
    }
    return flags;
}

// A press on the empty background moves a window that asks for it.
bool moveWindowFromBackground(QAbstractItemView *view, QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || view->indexAt(event->position().toPoint()).isValid())
        return false;
    QWidget *window = view->window();
    // windowHandle() is null until the window has a native window, and there is nothing to move
    // before that.
    if (!window->property(KLXSourceListTableView::MovableByBackgroundProperty).toBool() || !window->windowHandle())
        return false;
    // False when the platform cannot start a move; mousePressEvent() then passes the press on to
    // QTableView.
    return window->windowHandle()->startSystemMove();
}

Qt::DropActions dragOperations(QAbstractItemView *view, Qt::DropActions supportedActions)
{
    if (KLXSourceListTableViewDelegate *delegate = delegateOf(view)) {
        // Only nullopt keeps the supported actions. An answer of no actions is returned as it is
        // and makes startDrag() do nothing.
        if (const auto answer = delegate->sourceListTableViewDraggingSessionSourceOperationMask(view, supportedActions))
            return *answer;
    }
    return supportedActions;
}

void dragEntered(QAbstractItemView *view, QDragEnterEvent *event)
{
    if (KLXSourceListTableViewDelegate *delegate = delegateOf(view))
        delegate->sourceListTableViewDraggingEntered(view, event);
}

void dragExited(QAbstractItemView *view, QDragLeaveEvent *event)
{
    if (KLXSourceListTableViewDelegate *delegate = delegateOf(view))
        delegate->sourceListTableViewDraggingExited(view, event);
}

// Answers whether the delegate takes the drop.
bool dropped(QAbstractItemView *view, QDropEvent *event)
{
    KLXSourceListTableViewDelegate *delegate = delegateOf(view);
    if (!delegate)
        return true;
    delegate->sourceListTableViewDraggingEnded(view, event);
    // Over the empty background the index is invalid and its row is -1, so the delegate must be
    // ready for that value.
    const int row = view->indexAt(event->position().toPoint()).row();
    return delegate->tableViewAcceptDrop(view, event, row);
}

void showContextMenu(QAbstractItemView *view, QContextMenuEvent *event)
{
    KLXSourceListTableViewDelegate *delegate = delegateOf(view);
    QMenu *menu = delegate ? delegate->sourceListTableViewMenuForEvent(view, event) : nullptr;
    if (menu)
        menu->exec(event->globalPos());
    // Accepted even without a menu, so that the event does not travel on to the parent widget.
    // Nothing here deletes a menu the delegate returned.
    event->accept();
}

} // namespace

// Fixed mode keeps the user from resizing rows but still obeys resizeSection() and
// setDefaultSectionSize(), which fitRowHeights() relies on.
KLXSourceListTableView::KLXSourceListTableView(QWidget *parent)
    : QTableView(parent)
{
    setUpSourceList(this);
    setShowGrid(false);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    // Rows are fitted by the controller (KLXSourceListController::fitRowHeights()).
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setWordWrap(false);
}

KLXSourceListTableView::~KLXSourceListTableView() = default;

KLXSourceListTableViewDelegate *KLXSourceListTableView::sourceListDelegate() const
{
    return delegateOf(this);
}

QItemSelectionModel::SelectionFlags KLXSourceListTableView::selectionCommand(
    const QModelIndex &index, const QEvent *event) const
{
    return refusedOrNot(this, index, QTableView::selectionCommand(index, event));
}

void KLXSourceListTableView::mousePressEvent(QMouseEvent *event)
{
    if (!moveWindowFromBackground(this, event))
        QTableView::mousePressEvent(event);
}

void KLXSourceListTableView::startDrag(Qt::DropActions supportedActions)
{
    if (const Qt::DropActions mask = dragOperations(this, supportedActions); mask != Qt::IgnoreAction)
        QTableView::startDrag(mask);
}

void KLXSourceListTableView::dragEnterEvent(QDragEnterEvent *event)
{
    dragEntered(this, event);
    QTableView::dragEnterEvent(event);
}

void KLXSourceListTableView::dragLeaveEvent(QDragLeaveEvent *event)
{
    dragExited(this, event);
    QTableView::dragLeaveEvent(event);
}

void KLXSourceListTableView::dragMoveEvent(QDragMoveEvent *event)
{
    QTableView::dragMoveEvent(event);
    // The base class may accept the move, so this has to come after it to have the last word.
    if (sourceListDelegate())
        event->ignore();
}

void KLXSourceListTableView::dropEvent(QDropEvent *event)
{
    // A refused drop returns before the base class could hand its data to the model.
    if (!dropped(this, event)) {
        event->ignore();
        return;
    }
    QTableView::dropEvent(event);
}

void KLXSourceListTableView::contextMenuEvent(QContextMenuEvent *event)
{
    showContextMenu(this, event);
}
