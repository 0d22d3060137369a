// Copy and paste of rows through the general pasteboard, adding and removing rows, and
// the detail pane's placeholder text.
#include "editor/KLXShortcutsViewController.h"

#include "platform/bundle/Localized.h"
#include "platform/ui/Pasteboard.h"

#include <QGridLayout>
#include <QLabel>
#include <QSet>
#include <QTableView>

namespace {
// The general pasteboard, whichever way its accessor hands it out.
template <typename T> T &dereference(T &pasteboard)
{
    return pasteboard;
}
// Serves an accessor that returns a shared pointer, where the overload above serves one that
// returns the object itself.
template <typename T> T &dereference(const std::shared_ptr<T> &pasteboard)
{
    return *pasteboard;
}
// The result is a plain reference with no share of ownership, so the pasteboard has to be kept
// alive elsewhere while a caller uses it.
Pasteboard &generalPasteboard()
{
    return dereference(Pasteboard::general());
}
} // namespace

// Builds the label at most once: a second call finds m_detailPlaceholderTextField set and returns.
// It also needs both panes to exist, so a call made before then does nothing and can be repeated
// later.
void KLXShortcutsViewController::installDetailPlaceholder()
{
    if (!m_keyloomsPane || !m_detailPane || m_detailPlaceholderTextField)
        return;
    auto *label = new QLabel(m_detailPane);
    label->setObjectName(QStringLiteral("detailPlaceholderTextField"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    // Leading and trailing 24 points inside the table's area, centred vertically.
    label->setContentsMargins(24, 0, 24, 0);
    // Without a grid layout the label is still a child of the pane, but no layout places it.
    if (auto *grid = qobject_cast<QGridLayout *>(m_detailPane->layout()))
        grid->addWidget(label, 0, 0, Qt::AlignVCenter);
    m_detailPlaceholderTextField = label;
}

// Shows either the shortcuts pane or the placeholder, never both. Only a count of exactly 1 shows
// the pane: 0 asks for an application, while 3 asks for a single one.
void KLXShortcutsViewController::updateDetailVisibilityForSelectionCount(quint64 count)
{
    const bool shows = count == 1;
    if (m_keyloomsPane)
        m_keyloomsPane->setVisible(shows);
    if (m_detailPlaceholderTextField) {
        m_detailPlaceholderTextField->setVisible(!shows);
        // The text is replaced only while the label is visible, so it keeps its last wording when
        // the pane is showing.
        if (!shows)
            m_detailPlaceholderTextField->setText(count == 0
                    ? KLLocalized(QStringLiteral("Select an application to edit its shortcuts."))
                    : KLLocalized(QStringLiteral("Select one application to edit shortcuts.")));
    }
    setFlag(m_showsShortcutDetails, shows);
}

// Window updates come often, so the change count is compared first and the pasteboard's contents
// are read again only after the count has moved.
void KLXShortcutsViewController::windowDidUpdate(const Notification &)
{
    const quint64 count = quint64(generalPasteboard().changeCount());
    if (count == m_pasteBoardChangeCount)
        return;
    m_pasteBoardChangeCount = count;
    updateCanPaste();
}

// Needs an application and a list of rows to paste into. setKeylooms calls this too, because
// either can change while the pasteboard stays the same.
void KLXShortcutsViewController::updateCanPaste()
{
    bool canPaste = false;
    if (m_application && m_keylooms) {
        const Pasteboard &pasteboard = generalPasteboard();
        // The type list is checked first as the cheaper test. The rows are then really read, so
        // data that declares the right type but yields no rows leaves pasting off.
        canPaste = !pasteboard.availableTypeFromArray(KLXKeyloom::readableTypesForPasteboard()).isEmpty()
            && !KLXKeyloom::readObjects(pasteboard).isEmpty();
    }
    setFlag(m_canPaste, canPaste);
}

// Returns the row objects themselves, not copies, in table order. Rows for which the model has no
// object are left out, so the result can be shorter than the selection.
KLXShortcutsViewController::Keylooms KLXShortcutsViewController::selectedKeylooms() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_keyloomsSelection->selectedRows(0))
        rows.append(index.row());
    // The selection model promises no order. Rows picked as 4 and then 1 come out as 1, 4, which
    // is the order copy writes and the reason createRequest's first row is the topmost.
    std::sort(rows.begin(), rows.end());
    Keylooms selected;
    for (int row : std::as_const(rows)) {
        if (KeyloomPointer keyloom = m_keyloomsModel->keyloomAtRow(row))
            selected.append(keyloom);
    }
    return selected;
}

void KLXShortcutsViewController::copy(QObject *)
{
    // A list of pointers to rows does not convert to a list of pointers to const rows, so the
    // pointers are added one by one. The row objects stay shared.
    QList<std::shared_ptr<const KLXKeyloom>> rows;
    for (const KeyloomPointer &keyloom : selectedKeylooms())
        rows.append(keyloom);
    Pasteboard &pasteboard = generalPasteboard();
    KLXKeyloom::writeObjects(rows, pasteboard);
}

// Filters the incoming rows, appends them to the current list, saves at once and selects what was
// added. Access is checked before anything changes, since this path writes preferences without a
// further step.
void KLXShortcutsViewController::paste(QObject *)
{
    if (!m_application || !m_keylooms)
        return;
    if (!checkFullDiskAccess())
        return;
    const Pasteboard &pasteboard = generalPasteboard();
    if (pasteboard.availableTypeFromArray(KLXKeyloom::readableTypesForPasteboard()).isEmpty())
        return;
    // Whatever another program put there: only well-formed rows of bounded size, at most
    // a table's worth of them.
    Keylooms pasted;
    for (const KeyloomPointer &keyloom : KLXKeyloom::readObjects(pasteboard)) {
        // Counts accepted rows only, so rows skipped for their length do not use up the limit.
        if (pasted.size() >= MaximumPastedRows)
            break;
        if (keyloom->title().size() > MaximumPastedTitleLength
            || keyloom->keyEquivalent().size() > MaximumPastedKeyEquivalentLength)
            continue;
        // Rows may have been copied from another application; from here on they belong to the one
        // being edited.
        keyloom->setBundleIdentifier(m_application->bundleIdentifier());
        // A row still marked as a placeholder would be taken out again by applyValidationResult
        // once the list has two or more rows.
        keyloom->setIsPlaceholder(false);
        pasted.append(keyloom);
    }
    if (pasted.isEmpty())
        return;
    if (!m_application || !m_keylooms) // the alert may have let the world change
        return;
    // Edits a copy of the list and hands it over whole, so that setKeylooms can update the model,
    // the observers and the validation together.
    Keylooms rows = *m_keylooms;
    rows.append(pasted);
    setKeylooms(rows);
    saveApplicationShortcuts();

    // The pasted rows are the last k of n. With k = 2 and n = 7 the selection runs from row 5 to
    // row 6. The list is read again here, and nothing is selected if the model's row count
    // disagrees with it.
    const qsizetype k = pasted.size();
    const qsizetype n = m_keylooms ? m_keylooms->size() : 0;
    if (m_keyloomsModel->rowCount() == n && n >= k) {
        const QItemSelection selection(m_keyloomsModel->index(int(n - k), 0),
            m_keyloomsModel->index(int(n - 1), KLXShortcutsTableModel::ColumnCount - 1));
        // NoUpdate moves the current index without touching the selection; the next call then
        // replaces the selection with the whole pasted range.
        m_keyloomsSelection->setCurrentIndex(m_keyloomsModel->index(int(n - k), 0), QItemSelectionModel::NoUpdate);
        m_keyloomsSelection->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

// Opens a title for editing, in an existing placeholder if there is one and otherwise in a new
// row. Unlike paste and remove it does not save; loadKeylooms keeps the unsaved row as long as the
// stored dictionary is unchanged.
void KLXShortcutsViewController::addShortcutAction(QObject *)
{
    if (!m_keylooms)
        return;
    if (!checkFullDiskAccess())
        return;
    if (!m_keylooms)
        return;
    const auto editRow = [this](int row) {
        const QModelIndex index = m_keyloomsModel->index(row, KLXShortcutsTableModel::TitleColumn);
        m_keyloomsSelection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_keyloomsTableView->scrollTo(index);
        m_keyloomsTableView->edit(index);
    };
    const Keylooms &arranged = m_keyloomsModel->keylooms();
    for (qsizetype i = 0; i < arranged.size(); ++i) {
        if (arranged.at(i)->isPlaceholder()) {
            editRow(int(i));
            return;
        }
    }
    const QString bundleIdentifier = m_application ? m_application->bundleIdentifier() : QString();
    auto keyloom = std::make_shared<KLXKeyloom>(bundleIdentifier, QStringLiteral(""), QStringLiteral(""));
    Keylooms rows = *m_keylooms;
    rows.append(keyloom);
    setKeylooms(rows);
    // Looks the row up by object, and a negative result means that the model does not hold it, in
    // which case no editor opens.
    const int row = m_keyloomsModel->rowOfKeyloom(keyloom.get());
    if (row >= 0)
        editRow(row);
}

// Rebuilds the list without the selected rows, selects a neighbour and saves.
void KLXShortcutsViewController::removeShortcutAction(QObject *)
{
    if (!m_keylooms)
        return;
    if (!checkFullDiskAccess())
        return;
    if (!m_keylooms)
        return;
    const Keylooms selected = selectedKeylooms();
    if (selected.isEmpty())
        return;
    QList<int> selectedRows;
    for (const QModelIndex &index : m_keyloomsSelection->selectedRows(0))
        selectedRows.append(index.row());
    // Has to be read before setKeylooms replaces the model's rows. The list cannot be empty here,
    // because selectedKeylooms found at least one row in the same selection.
    const int first = *std::min_element(selectedRows.cbegin(), selectedRows.cend());

    // Rows are matched by object and not by content, so removing one of two rows with the same
    // title and keys leaves the other.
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
        // Selects the row that moved up into the first gap, or the last row if the gap was at the
        // end. Removing rows 3 and 4 of five gives first = 3 and count = 3, so row 2 is selected.
        const QModelIndex index = m_keyloomsModel->index(std::min(first, count - 1), 0);
        m_keyloomsSelection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // When the last row goes, m_keylooms still holds a list, though an empty one, so the save is
    // not skipped as it would be for a missing list.
    saveApplicationShortcuts();
}

void KLXShortcutsViewController::showWarningMessage(QObject *)
{
    // The warning's text shows as the button's tool tip; clicking it does nothing.
}
