/*
 * Draws the sidebar rows and answers the list view's questions about selecting, dragging, dropping
 * and menus. Row numbers are turned into records through a provider function, so painting, sizing
 * and selection all see the same record for a row. A record with neither identifier nor name is
 * drawn as a thin line, and a row without a record gets just the item background.
 */
#include "editor/views/KLXSourceListController.h"

#include "editor/views/KLXSourceListTableView.h"
#include "store/KLXAplication.h"

#include <QApplication>
#include <QPainter>

KLXSourceListController::KLXSourceListController(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

KLXSourceListController::~KLXSourceListController() = default;

KLXSourceListTableView *KLXSourceListController::applicationsTableView() const
{
    return qobject_cast<KLXSourceListTableView *>(m_tableView.data());
}

void KLXSourceListController::setApplicationsTableView(KLXSourceListTableView *tableView)
{
    m_tableView = tableView;
}

std::shared_ptr<KLXAplication> KLXSourceListController::itemAtRow(int row) const
{
    // An unset provider gives null as well, so the delegate can be used before the provider is
    // set.
    if (row < 0 || !m_applications)
        return nullptr;
    return m_applications(row);
}

bool KLXSourceListController::isSeparator(const KLXAplication &application)
{
    // The test is for null, not empty: a record whose name is a non-null "" is an ordinary,
    // selectable row.
    return application.bundleIdentifier().isNull() && application.localizedName().isNull();
}

bool KLXSourceListController::tableViewShouldSelectRow(QAbstractItemView *, int row)
{
    const auto application = itemAtRow(row);
    return application && !application->localizedName().isNull();
}

bool KLXSourceListController::tableViewAcceptDrop(QAbstractItemView *, QDropEvent *, int)
{
    return false;
}

std::optional<Qt::DropActions> KLXSourceListController::sourceListTableViewDraggingSessionSourceOperationMask(
    QAbstractItemView *, Qt::DropActions)
{
    // An optional holding IgnoreAction is still an answer: it replaces the mask and the view's
    // startDrag then does nothing. Returning nullopt would keep the drag allowed.
    return Qt::DropActions(Qt::IgnoreAction);
}

void KLXSourceListController::sourceListTableViewDraggingEntered(QAbstractItemView *, QDropEvent *) { }
void KLXSourceListController::sourceListTableViewDraggingExited(QAbstractItemView *, QDragLeaveEvent *) { }
void KLXSourceListController::sourceListTableViewDraggingEnded(QAbstractItemView *, QDropEvent *) { }

QMenu *KLXSourceListController::sourceListTableViewMenuForEvent(QAbstractItemView *, QContextMenuEvent *)
{
    return nullptr;
}

void KLXSourceListController::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto application = itemAtRow(index.row());
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    if (application && isSeparator(*application)) {
        painter->save();
        QColor line = option.palette.color(QPalette::Mid);
        line.setAlpha(140);
        painter->setPen(QPen(line, 1));
        const int y = option.rect.center().y();
        painter->drawLine(option.rect.left() + 10, y, option.rect.right() - 10, y);
        painter->restore();
        return;
    }

    QStyleOptionViewItem background = option;
    // This fills in the model's text and icon, so both are cleared afterwards; otherwise the style
    // would paint them beneath the ones drawn by hand below.
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    background.state &= ~QStyle::State_HasFocus;
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    if (!application)
        return;

    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    // In a 26 pixel row starting at 0 the centre is 12, so the icon starts at 12 - 9 + 1 = 4 and
    // ends at 21, leaving 4 pixels above and below.
    const QRect iconRect(option.rect.left() + 10, option.rect.center().y() - IconSize / 2 + 1, IconSize, IconSize);
    const QIcon icon = application->icon();
    if (!icon.isNull())
        icon.paint(painter, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
    // The icon's right edge is 27 pixels into the row, so the text starts at 35.
    const QRect textRect = option.rect.adjusted(iconRect.right() - option.rect.left() + 8, 0, -8, 0);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::WindowText));
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
        painter->fontMetrics().elidedText(application->localizedName(), Qt::ElideRight, textRect.width()));
    painter->restore();
}

QSize KLXSourceListController::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto application = itemAtRow(index.row());
    // A 150 pixel name gives 150 + 18 + 30 = 198, while a 100 pixel one gives 148 and is raised to
    // 160.
    const int width = std::max(160, option.fontMetrics.horizontalAdvance(application ? application->localizedName() : QString()) + IconSize + 30);
    if (application && isSeparator(*application))
        return QSize(width, SeparatorHeight);
    return QSize(width, std::max(RowHeight, option.fontMetrics.height() + 8));
}
