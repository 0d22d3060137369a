/*
 * Presents a list of shared row objects to Qt views as a flat, editable table of two columns.
 * data() reads straight from the row objects and setData() writes straight into them, so the model
 * holds no copy of their fields. Changes made to a row object elsewhere therefore stay unseen
 * until rowsDidChange() or warningsDidChange() announces them. Replacing the list goes through
 * setKeylooms(), which reports the difference as row operations.
 */
#include "editor/core/KLXShortcutsTableModel.h"

#include "editor/core/KLXIdentityListUpdate.h"
#include "platform/bundle/Localized.h"

#include <algorithm>

KLXShortcutsTableModel::KLXShortcutsTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{ }

void KLXShortcutsTableModel::setKeylooms(const Keylooms &keylooms)
{
    // The helper gets m_rows itself along with the new list. Assigning m_rows directly would leave
    // views with indexes and selections for rows that had moved.
    klxUpdateRowsByIdentity(*this, m_rows, keylooms);
}

KLXShortcutsTableModel::Pointer KLXShortcutsTableModel::keyloomAtRow(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : Pointer();
}

int KLXShortcutsTableModel::rowOfKeyloom(const KLXKeyloom *keyloom) const
{
    // Compares addresses, not contents, so two rows with the same title remain distinct.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).get() == keyloom)
            return int(i);
    }
    return -1;
}

void KLXShortcutsTableModel::rowsDidChange(const QList<const KLXKeyloom *> &keylooms)
{
    // Each announced row costs a linear search and a signal. Beyond eight rows one signal for the
    // whole table replaces them: 8 rows send up to 8 signals, 9 rows send one.
    if (keylooms.size() > 8) {
        warningsDidChange();
        return;
    }
    for (const KLXKeyloom *keyloom : keylooms) {
        const int row = rowOfKeyloom(keyloom);
        if (row >= 0)
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    }
}

void KLXShortcutsTableModel::warningsDidChange()
{
    // An empty table has no last row, and the index for row -1 would be invalid.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ColumnCount - 1));
}

QString KLXShortcutsTableModel::identifierForColumn(int column)
{
    switch (column) {
    case TitleColumn:
        return TitleColumnIdentifier;
    case ShortcutColumn:
        return ShortcutColumnIdentifier;
    default:
        return QString();
    }
}

int KLXShortcutsTableModel::columnForIdentifier(const QString &identifier)
{
    if (identifier == TitleColumnIdentifier)
        return TitleColumn;
    if (identifier == ShortcutColumnIdentifier)
        return ShortcutColumn;
    return -1;
}

int KLXShortcutsTableModel::rowCount(const QModelIndex &parent) const
{
    // Only the root has rows. Answering 0 for a valid parent keeps views from taking cells as tree
    // nodes.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int KLXShortcutsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant KLXShortcutsTableModel::data(const QModelIndex &index, int role) const
{
    // Rejects an invalid index, one from another model and one outside the table, so the at()
    // below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Pointer &keyloom = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == TitleColumn)
            return keyloom->beautifiedTitle();
        return keyloom->keyEquivalent();
    case Qt::EditRole:
        if (index.column() == TitleColumn)
            return keyloom->displayTitle();
        // A missing shortcut is an invalid value here, while the display role above returns the
        // string as it is. Editors can so tell none from a string.
        return keyloom->keyEquivalent().isNull() ? QVariant() : QVariant(keyloom->keyEquivalent());
    case Qt::ToolTipRole:
    case WarningMessageRole:
        return keyloom->warningMessage().isNull() ? QVariant() : QVariant(keyloom->warningMessage());
    case KeyloomRole:
        // The variant shares ownership, so a row taken through this role outlives its removal from
        // the table.
        return QVariant::fromValue(keyloom);
    case KeyEquivalentRole:
        return keyloom->keyEquivalent().isNull() ? QVariant() : QVariant(keyloom->keyEquivalent());
    case IsPlaceholderRole:
        return keyloom->isPlaceholder();
    default:
        return {};
    }
}

bool KLXShortcutsTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole
        || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    const Pointer &keyloom = m_rows.at(index.row());
    if (index.column() == TitleColumn) {
        keyloom->setDisplayTitle(value.toString());
    } else {
        // An invalid value becomes a null string, the stored form of no shortcut, which mirrors
        // what data() answers for the edit role.
        keyloom->setKeyEquivalent(value.isValid() ? value.toString() : QString());
    }
    // The whole row is announced, not just the edited cell, since the title cell also shows the
    // row's warning.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
    return true;
}

QVariant KLXShortcutsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TitleColumn:
        return KLLocalized(QStringLiteral("Menu Title"));
    case ShortcutColumn:
        return KLLocalized(QStringLiteral("Shortcut"));
    default:
        return {};
    }
}

Qt::ItemFlags KLXShortcutsTableModel::flags(const QModelIndex &index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}
