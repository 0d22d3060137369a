/*
 * Draws and measures the rows of a sidebar table and answers its questions about selection, drags
 * and menus. Work on a row starts from itemAtRow(), which asks the provider given to
 * setApplicationsArrayController(); the record it returns decides between separator and named row
 * in painting, sizing and selection alike. heightForRow() serves both sizeHint() and
 * fitRowHeights(), so the two start from the same height. fitRowHeights() does nothing until a
 * table is set and has rows.
 */
#include "editor/views/KLXSourceListController.h"

#include "editor/views/KLXSourceListTableView.h"
#include "store/KLXAplication.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>

KLXSourceListController::KLXSourceListController(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

KLXSourceListController::~KLXSourceListController() = default;

KLXSourceListTableView *KLXSourceListController::applicationsTableView() const
{
    // Null before a table is set and again once it is destroyed, since the QPointer clears itself.
    return qobject_cast<KLXSourceListTableView *>(m_tableView.data());
}

void KLXSourceListController::setApplicationsTableView(KLXSourceListTableView *tableView)
{
    m_tableView = tableView;
}

std::shared_ptr<KLXAplication> KLXSourceListController::itemAtRow(int row) const
{
    // The upper end is not checked here: a row past the end goes to the provider, which has to
    // answer null.
    if (row < 0 || !m_applications)
        return nullptr;
    return m_applications(row);
}

bool KLXSourceListController::isSeparator(const KLXAplication &application)
{
    // Tests isNull(), not isEmpty(): an empty but non-null name makes no separator. A record with
    // an identifier and a null name is none either, yet tableViewShouldSelectRow() refuses it.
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
    // An optional that holds "no action" differs from nullopt: it replaces the table's own mask,
    // so its startDrag() stops there.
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
    initStyleOption(&background, index);
    // Cleared after initStyleOption(), which fills them from the model; otherwise the style would
    // draw its own text and icon under the ones drawn below.
    background.text.clear();
    background.icon = QIcon();
    background.state &= ~QStyle::State_HasFocus;
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    if (!application)
        return;

    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    // center() rounds down for even heights, hence the + 1: in a 26-pixel row starting at 0 the
    // centre is 12 and the icon covers 4 to 21, with 4 pixels free on both sides.
    const QRect iconRect(option.rect.left() + 10, option.rect.center().y() - IconSize / 2 + 1, IconSize, IconSize);
    const QIcon icon = application->icon();
    if (!icon.isNull())
        icon.paint(painter, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
    const QRect textRect = option.rect.adjusted(iconRect.right() - option.rect.left() + 8, 0, -8, 0);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::WindowText));
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
        painter->fontMetrics().elidedText(application->localizedName(), Qt::ElideRight, textRect.width()));
    painter->restore();
}

QSize KLXSourceListController::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto application = itemAtRow(index.row());
    // Adds 48 pixels to the name's width; paint() uses 43 of them, 35 before the text and 8 after
    // it.
    const int width = std::max(160, option.fontMetrics.horizontalAdvance(application ? application->localizedName() : QString()) + IconSize + 30);
    return QSize(width, heightForRow(option.fontMetrics, index.row()));
}

int KLXSourceListController::heightForRow(const QFontMetrics &metrics, int row) const
{
    const auto application = itemAtRow(row);
    if (application && isSeparator(*application))
        return SeparatorHeight;
    // A font 17 pixels high gives max(26, 25) = 26, one of 24 gives 32. A missing record counts as
    // a usual row.
    return std::max(RowHeight, metrics.height() + 8);
}

void KLXSourceListController::fitRowHeights() const
{
    QTableView *table = applicationsTableView();
    if (!table)
        return;
    QHeaderView *header = table->verticalHeader();
    const int rows = header->count();
    if (rows == 0)
        return;
    // The header's own hint for a section depends on its number's width only, never on
    // its height; grid lines take a pixel of each row.
    const int headerHint = header->sectionSizeHint(0);
    const int grid = table->showGrid() ? 1 : 0;
    const QFontMetrics metrics = table->fontMetrics();
    const int usual = std::max(std::max(RowHeight, metrics.height() + 8) + grid, headerHint);
    // Must come before the loop: a new default also resizes the visible sections already there,
    // which would overwrite a separator's height.
    if (header->defaultSectionSize() != usual)
        header->setDefaultSectionSize(usual);
    for (int row = 0; row < rows; ++row) {
        // The header's hint is a floor for separators too: without a grid and with a hint of 20, a
        // separator gets max(11, 20) = 20.
        const int height = std::max(heightForRow(metrics, row) + grid, headerHint);
        if (header->sectionSize(row) != height)
            header->resizeSection(row, height);
    }
}
