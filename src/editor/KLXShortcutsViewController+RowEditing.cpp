// Adding and removing rows (the "+" and "−" commands), the selected rows, and the
// warning sign's action.
#include "editor/KLXShortcutsViewController.h"

#include <QSet>
#include <QTableView>

#include <algorithm>

KLXShortcutsViewController::Keylooms KLXShortcutsViewController::selectedKeylooms() const
{
    // selectedRows(0) yields one index per fully selected row, in no promised order. Sorting puts
    // the result in table order, which copy() relies on when it writes the rows out.
    QList<int> rows;
    for (const QModelIndex &index : m_keyloomsSelection->selectedRows(0))
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    Keylooms selected;
    for (int row : std::as_const(rows)) {
        if (KeyloomPointer keyloom = m_keyloomsModel->keyloomAtRow(row))
            selected.append(keyloom);
    }
    return selected;
}

// Rows are tested first so that no alert appears when there is nothing to edit.
bool KLXShortcutsViewController::mayEditRows()
{
    // The access check may show an alert, during which the rows can go away.
    return m_keylooms && checkFullDiskAccess() && m_keylooms;
}

void KLXShortcutsViewController::addShortcutAction(QObject *)
{
    if (!mayEditRows())
        return;
    const auto editRow = [this](int row) {
        const QModelIndex index = m_keyloomsModel->index(row, KLXShortcutsTableModel::TitleColumn);
        m_keyloomsSelection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_keyloomsTableView->scrollTo(index);
        m_keyloomsTableView->edit(index);
    };
    // A placeholder already offers an empty row, so it is edited instead of adding another one.
    const Keylooms &arranged = m_keyloomsModel->keylooms();
    for (qsizetype i = 0; i < arranged.size(); ++i) {
        if (arranged.at(i)->isPlaceholder()) {
            editRow(int(i));
            return;
        }
    }
    // The new row is shown but not saved here; controlTextDidEndEditing or the recorder's callback
    // saves it once it has content.
    const QString bundleIdentifier = m_application ? m_application->bundleIdentifier() : QString();
    auto keyloom = std::make_shared<KLXKeyloom>(bundleIdentifier, QStringLiteral(""), QStringLiteral(""));
    Keylooms rows = *m_keylooms;
    rows.append(keyloom);
    setKeylooms(rows);
    // The row is looked up by pointer because the model decides where it ends up; a negative
    // result means it is not shown and no edit starts.
    const int row = m_keyloomsModel->rowOfKeyloom(keyloom.get());
    if (row >= 0)
        editRow(row);
}

void KLXShortcutsViewController::removeShortcutAction(QObject *)
{
    if (!mayEditRows())
        return;
    const Keylooms selected = selectedKeylooms();
    if (selected.isEmpty())
        return;
    QList<int> selectedRows;
    for (const QModelIndex &index : m_keyloomsSelection->selectedRows(0))
        selectedRows.append(index.row());
    // Taken before setKeylooms replaces the rows. The list cannot be empty here, since
    // selectedKeylooms() found at least one row in the same selection.
    const int first = *std::min_element(selectedRows.cbegin(), selectedRows.cend());

    // Rows are matched by object, so an unselected row with the same title and shortcut stays.
    QSet<const KLXKeyloom *> removed;
    for (const KeyloomPointer &keyloom : selected)
        removed.insert(keyloom.get());
    Keylooms rows;
    for (const KeyloomPointer &keyloom : std::as_const(*m_keylooms)) {
        if (!removed.contains(keyloom.get()))
            rows.append(keyloom);
    }
    setKeylooms(rows);
    const int count = m_keyloomsModel->rowCount();
    if (count > 0) {
        // Selects the row that moved up into the gap, or the last one: with rows 3 and 4 of five
        // removed, min(3, 2) selects row 2.
        const QModelIndex index = m_keyloomsModel->index(std::min(first, count - 1), 0);
        m_keyloomsSelection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    saveApplicationShortcuts();
}

void KLXShortcutsViewController::showWarningMessage(QObject *)
{
    // The warning's text shows as the button's tool tip; clicking it does nothing.
}
