/*
 * Shows the import items as a checkbox table and writes each tick straight into the shared items.
 * The model keeps no rows of its own: it reads the view controller's list through its owner
 * pointer, and the delegate asks the model for the same items to tell separators from ordinary
 * rows. A click goes from the view to the model's setData, then to toggleImportItem, which changes
 * the item and has the model signal the change so that the view repaints the box.
 */
#include "backup/KLXShortcutImportSelectionViewController.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

class KLXShortcutImportSelectionViewController::Model : public QAbstractListModel
{
public:
    Model(KLXShortcutImportSelectionViewController *owner)
        : QAbstractListModel(owner)
        , m_owner(owner)
    {
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A flat list: a valid parent has no rows below it, so 0 keeps a view from finding the
        // whole list again under each row.
        return parent.isValid() ? 0 : int(m_owner->m_items.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const KLXShortcutImportItem *item = itemAt(index);
        if (!item)
            return {};
        // A separator gives no text, icon or check state, so the view shows no checkbox for it.
        // Only accessibility gets an answer, an empty string.
        if (item->separator)
            return role == Qt::AccessibleTextRole ? QVariant(QString()) : QVariant();
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return !item->localizedName.isEmpty() ? item->localizedName : item->domain;
        case Qt::DecorationRole:
            return item->icon;
        case Qt::CheckStateRole:
            return item->checked ? Qt::Checked : Qt::Unchecked;
        default:
            return {};
        }
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        KLXShortcutImportItem *item = itemAt(index);
        // The same conditions as in flags, tested again because setData can also be called
        // directly, without the view's own check of the flags.
        if (!item || item->separator || !item->enabled || role != Qt::CheckStateRole)
            return false;
        // Only Qt::Checked turns the item on; any other value, also Qt::PartiallyChecked, turns it
        // off.
        m_owner->toggleImportItem(index.row(), value.toInt() == Qt::Checked);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        const KLXShortcutImportItem *item = itemAt(index);
        if (!item || item->separator)
            return Qt::NoItemFlags;
        // Without ItemIsEnabled the row still shows its box in the current state, but the user
        // cannot change it.
        if (!item->enabled)
            return Qt::ItemNeverHasChildren;
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
    }

    void rowChanged(int row)
    {
        const QModelIndex i = index(row);
        emit dataChanged(i, i, { Qt::CheckStateRole });
    }

    KLXShortcutImportItem *itemAt(const QModelIndex &index) const
    {
        // The pointer belongs to the shared item in the owner's list; callers use it briefly and
        // never delete it.
        if (!index.isValid() || index.row() >= m_owner->m_items.size())
            return nullptr;
        return m_owner->m_items.at(index.row()).get();
    }

private:
    KLXShortcutImportSelectionViewController *m_owner;
};

class KLXShortcutImportSelectionViewController::Delegate : public QStyledItemDelegate
{
public:
    Delegate(Model *model, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const KLXShortcutImportItem *item = m_model->itemAt(index);
        const int height = item && item->separator ? SeparatorRowHeight : RowHeight;
        return QSize(option.rect.width(), height);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const KLXShortcutImportItem *item = m_model->itemAt(index);
        if (item && item->separator) {
            painter->save();
            QColor line = option.palette.color(QPalette::Mid);
            painter->setPen(QPen(line, 1));
            const int y = option.rect.center().y();
            painter->drawLine(option.rect.left() + 6, y, option.rect.right() - 6, y);
            painter->restore();
            return;
        }
        // The option is const, so the changes for this row are made on a copy.
        QStyleOptionViewItem opt(option);
        // Rows are chosen by their checkbox, never selected as rows.
        opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        opt.decorationSize = QSize(20, 20);
        QStyledItemDelegate::paint(painter, opt, index);
    }

private:
    Model *m_model;
};

KLXShortcutImportSelectionViewController::KLXShortcutImportSelectionViewController(const Items &items, QWidget *parent)
    : QWidget(parent)
    , m_items(items)
{
    setObjectName(QStringLiteral("KLXShortcutImportSelectionViewController"));
    // The model reads m_items as soon as the view asks for rows, so the initializer list fills
    // m_items before the model exists.
    m_model = new Model(this);
    m_tableView = new QTableView(this);
    m_tableView->setObjectName(QStringLiteral("application"));
    m_tableView->setModel(m_model);
    m_tableView->setItemDelegate(new Delegate(m_model, m_tableView));
    m_tableView->horizontalHeader()->hide();
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    // The rows are fixed at creation: their heights are set once.
    m_tableView->verticalHeader()->setMinimumSectionSize(1);
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Runs after setModel, because the header has no sections to resize until the model has
    // supplied the rows.
    for (int row = 0; row < m_items.size(); ++row)
        m_tableView->setRowHeight(row, m_items.at(row)->separator ? SeparatorRowHeight : RowHeight);
    m_tableView->setShowGrid(false);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setFocusPolicy(Qt::StrongFocus);
    m_tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setIconSize(QSize(20, 20));
    m_tableView->setWordWrap(false);
    m_tableView->setTextElideMode(Qt::ElideMiddle);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tableView);
    setFixedSize(460, 280);
}

void KLXShortcutImportSelectionViewController::toggleImportItem(int row, bool on)
{
    // A row outside the list is ignored. The enabled and separator flags are not looked at here;
    // setData tests them before it calls.
    if (row < 0 || row >= m_items.size())
        return;
    // The item changes before the signal, since the view answers dataChanged by reading the check
    // state again.
    m_items.at(row)->checked = on;
    m_model->rowChanged(row);
}
