// Rows: built from the saved dictionary, validated on the thread pool against each other
// and the menu tree, warnings applied when the pass is still current, saved at the
// saving points; the row at a table index.
#include "editor/KLXShortcutsViewController.h"

#include "editor/KLXShortcutsViewControllerShared.h"
#include "editor/core/KLXRowValidation.h"
#include "platform/runtime/Dispatch.h"

#include <QTableView>

namespace {
bool sameRows(const std::optional<KLXShortcutsViewController::Keylooms> &a,
    const std::optional<KLXShortcutsViewController::Keylooms> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || *a == *b; // shared pointers: the same row objects in the same order
}
} // namespace

void KLXShortcutsViewController::loadKeylooms()
{
    if (!m_application) {
        setKeylooms(std::nullopt);
        m_userKeyEquivalents = PropertyList();
        return;
    }
    PropertyList stored;
    Keylooms rows = KLXKeyloom::keyloomsWithApplication(m_application.get(), &stored);
    if (rows.isEmpty()) {
        auto placeholder = std::make_shared<KLXKeyloom>(m_application->bundleIdentifier(), QString(), QString());
        placeholder->setIsPlaceholder(true);
        rows.append(placeholder);
    }
    // The same saved dictionary keeps the rows as edited, an unsaved new row included.
    if (!m_keylooms || stored != m_userKeyEquivalents) {
        setKeylooms(rows);
        m_userKeyEquivalents = stored;
    }
}

void KLXShortcutsViewController::setKeylooms(const std::optional<Keylooms> &keylooms)
{
    m_keylooms = keylooms;
    m_keyloomsModel->setKeylooms(keylooms.value_or(Keylooms()));
    emit keyloomsChanged();
    validateShortcuts();
    updateCanPaste();
    observeShortcuts();
    observeShortcutsSelection();
}

quint64 KLXShortcutsViewController::validationRequest() const
{
    return m_shared->validationRequest;
}

void KLXShortcutsViewController::validateShortcuts()
{
    const quint64 generation = ++m_shared->validationRequest;
    const std::optional<Keylooms> rows = m_keylooms;
    // Copies of the fields the pass reads, since the rows may be edited meanwhile.
    std::vector<KLXRowValidation::RowSnapshot> snapshots
        = rows ? KLXRowValidation::snapshotsOf(*rows) : std::vector<KLXRowValidation::RowSnapshot>();
    const std::optional<MenuItems> menuItems = m_allMenuItems;
    static const KLXRowValidation::Messages messages = KLXRowValidation::Messages::localized();
    std::shared_ptr<Shared> shared = m_shared;
    dispatchBackground([shared, generation, rows, snapshots = std::move(snapshots), menuItems] {
        if (!shared->alive || shared->validationRequest != generation)
            return;
        QList<QString> warnings = KLXRowValidation::warnings(snapshots, menuItems, messages);
        dispatchMain([shared, generation, rows, warnings = std::move(warnings)] {
            if (shared->controller)
                shared->controller->applyValidationResult(generation, rows, warnings);
        });
    });
}

bool KLXShortcutsViewController::isEditingRow(int row) const
{
    if (row < 0 || !m_keyloomsTableView)
        return false;
    for (int column = 0; column < KLXShortcutsTableModel::ColumnCount; ++column) {
        const QModelIndex index = m_keyloomsModel->index(row, column);
        if (m_keyloomsTableView->isPersistentEditorOpen(index) || m_keyloomsTableView->indexWidget(index))
            return true;
    }
    // An editor opened by the view is a child of its viewport, over the row it edits.
    const QList<QWidget *> editors = m_keyloomsTableView->viewport()->findChildren<QWidget *>(
        QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *editor : editors) {
        if (!editor->isHidden() && m_keyloomsTableView->indexAt(editor->geometry().center()).row() == row)
            return true;
    }
    return false;
}

void KLXShortcutsViewController::applyValidationResult(
    quint64 generation, const std::optional<Keylooms> &rows, const QList<QString> &warnings)
{
    if (m_shared->validationRequest != generation || !sameRows(m_keylooms, rows) || !rows)
        return;
    for (qsizetype i = 0; i < rows->size(); ++i)
        rows->at(i)->setWarningMessage(i < warnings.size() ? warnings.at(i) : QString());
    m_keyloomsModel->warningsDidChange();
    if (rows->size() < 2)
        return;
    for (qsizetype i = 0; i < rows->size(); ++i) {
        if (!rows->at(i)->isPlaceholder())
            continue;
        // A placeholder that is being typed into stays until its editor closes.
        if (isEditingRow(int(i)))
            return;
        Keylooms remaining = *rows;
        remaining.remove(i);
        setKeylooms(remaining);
        return;
    }
}

void KLXShortcutsViewController::saveApplicationShortcuts()
{
    // Without rows there is nothing to write; an empty save would erase the domain's
    // shortcuts.
    if (!m_application || !m_keylooms)
        return;
    m_needsSaving = !KLXKeyloom::saveKeylooms(*m_keylooms, m_application.get());
}

void KLXShortcutsViewController::keyloomsDidChange(const QList<const KLXKeyloom *> &keylooms)
{
    m_keyloomsModel->rowsDidChange(keylooms);
    observeShortcuts();
    observeShortcutsSelection();
}

KLXShortcutsViewController::KeyloomPointer KLXShortcutsViewController::itemAtRow(int row) const
{
    return m_keyloomsModel->keyloomAtRow(row);
}
