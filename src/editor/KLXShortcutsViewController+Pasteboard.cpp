// Copy and paste of rows through the general pasteboard, and following the pasteboard so
// that Paste is enabled exactly when a row can be pasted.
#include "editor/KLXShortcutsViewController.h"

#include "platform/ui/Pasteboard.h"

#include <QItemSelectionModel>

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
