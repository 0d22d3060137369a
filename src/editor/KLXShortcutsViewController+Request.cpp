// One-shortcut request files: writing one from a row, and applying a received one
// (choose the application, add or select the row, start recording its key combination).
#include "editor/KLXShortcutsViewController.h"

#include "backup/KLXShortcutDocument.h"
#include "backup/KLXShortcutRequest.h"
#include "editor/views/KLXShortcutView.h"
#include "editor/views/KLXShortcutsTableDelegate.h"
#include "editor/views/KLXShortcutsViewTableCellView.h"
#include "frameworks/recorder/ShortcutKeyMapping.h"
#include "platform/bundle/Localized.h"
#include "platform/files/AtomicWrite.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Panels.h"
#include "platform/workspace/Workspace.h"

#include <QTableView>

namespace {

// Used to find the application a request names. Rows are compared exactly instead, against the
// identifier of the application that was found.
bool sameIdentifier(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// Uses only the topmost selected row, and does nothing if that row has no title yet.
void KLXShortcutsViewController::createRequest(QObject *)
{
    const Keylooms selected = selectedKeylooms();
    if (selected.isEmpty() || !selected.first() || selected.first()->title().isEmpty())
        return;
    request(selected.first());
}

void KLXShortcutsViewController::request(const KeyloomPointer &row)
{
    if (!row)
        return;
    // A row without a key combination still makes a request, with an empty display string.
    const std::optional<KLXKeyCombo> combo = row->shortcut();
    const QString display = combo ? ShortcutKeyMapping::displayString(*combo) : QString();
    const QString name = m_application ? m_application->localizedName() : QString();
    // The content is fixed before the panel opens, so edits made to the row while the user picks a
    // file do not reach it.
    const QJsonObject object = KLXShortcutRequest::requestForRow(*row, name, display, m_scheduler.clock().now());

    SavePanelOptions options;
    options.allowedFileExtensions = { KLXShortcutDocument::FileExtension };
    options.nameFieldStringValue = KLFormat(KLLocalized(QStringLiteral("%@ - Request")), name);
    // Captures the finished object and not the controller, so the callback does not depend on the
    // controller still existing. A cancelled panel passes no path and nothing is written.
    PanelPresenter::shared().beginSavePanel(options, window(), [object](std::optional<QString> path) {
        if (!path)
            return;
        Error error;
        if (!writeFileAtomically(*path, KLXShortcutRequest::serialize(object), &error))
            Alert::alertWithError(error)->runModal();
    });
}

// Applies the pending request in three stages: choose the application, find or create the row,
// then select it and open the right editor. If the application list or the request is still empty
// it returns with the request untouched, so it can be called again once both are there.
void KLXShortcutsViewController::processRequest()
{
    if (m_applications.isEmpty() || m_request.isEmpty())
        return;
    // Takes the request out before any work, so a call that arrives while an alert below is open
    // finds nothing to apply. A request that fails later is therefore used up.
    const QVariantMap pending = std::exchange(m_request, QVariantMap());
    if (!KLXShortcutRequest::isRequest(pending)) {
        beep();
        return;
    }
    const KLXShortcutRequest::Target target = KLXShortcutRequest::target(pending);
    // Tells a request without an application apart from one whose identifier is empty; the latter
    // is valid and means the row for all applications.
    if (!target.hasApplication) {
        beep();
        return;
    }
    const QString &identifier = target.bundleIdentifier;

    // The application.
    if (identifier.isEmpty()) {
        setApplication(m_allApplicationsApplication);
    } else {
        for (const ApplicationPointer &application : m_applications) {
            if (!application->bundleIdentifier().isEmpty() && sameIdentifier(application->bundleIdentifier(), identifier)) {
                setApplication(application);
                break;
            }
        }
        // Tests the application now being edited and not whether the loop found one, so the lookup
        // by path runs whenever the right application is not selected.
        if (!m_application || m_application->bundleIdentifier().isEmpty()
            || !sameIdentifier(m_application->bundleIdentifier(), identifier)) {
            const QString path = Workspace::sharedWorkspace()->urlForApplicationWithBundleIdentifier(identifier);
            if (!path.isEmpty())
                selectApplicationWithPath(path);
        }
        // The same test again, because selectApplicationWithPath can give up with no more than a
        // beep, and the lookup may have found no path at all.
        if (!m_application || m_application->bundleIdentifier().isEmpty()
            || !sameIdentifier(m_application->bundleIdentifier(), identifier)) {
            Alert alert;
            alert.setMessageText(KLFormat(KLLocalized(QStringLiteral("Cannot find application “%@”")),
                target.localizedName.isEmpty() ? identifier : target.localizedName));
            alert.addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
            alert.runModal();
            return;
        }
    }
    // New and matched rows take the edited application's identifier, so that the store
    // saves them whatever letter case the request used.
    const QString rowIdentifier = m_application ? m_application->bundleIdentifier() : QString();
    const auto matches = [&](const KeyloomPointer &row) {
        if (rowIdentifier.isEmpty())
            return row->bundleIdentifier().isEmpty();
        return row->bundleIdentifier() == rowIdentifier;
    };
    const Keylooms current = m_keylooms.value_or(Keylooms());

    // The title and the row.
    std::optional<QString> chosenTitle;
    KeyloomPointer targetRow;
    // Without a title the user has to type one: the first placeholder is used, or else the last
    // row with an empty title. chosenTitle stays unset, which later opens the title for editing
    // and not the recorder.
    if (!target.title) {
        for (const KeyloomPointer &row : current) {
            if (matches(row) && row->isPlaceholder()) {
                targetRow = row;
                break;
            }
        }
        if (!targetRow) {
            for (auto it = current.crbegin(); it != current.crend(); ++it) {
                if (matches(*it) && (*it)->title().isEmpty()) {
                    targetRow = *it;
                    break;
                }
            }
        }
    } else if (!target.parents.isEmpty()) {
        // A row already saved under the full menu path wins. Only without one is it decided
        // whether the new row gets the path or the bare title.
        const QString path = target.path();
        for (const KeyloomPointer &row : current) {
            if (matches(row) && row->title() == path) {
                targetRow = row;
                chosenTitle = path;
                break;
            }
        }
        if (!targetRow) {
            // A first parent without a space, such as "File", settles on the full path at once.
            // One such as "My App" leaves the choice to the menu items.
            bool usePath = !target.parents.first().contains(QLatin1Char(' '));
            if (!usePath) {
                if (!m_topLevelMenuItems)
                    _loadApplicationMenuItems(true);
                const MenuItems all = m_allMenuItems.value_or(MenuItems());
                if (all.isEmpty()) {
                    usePath = true;
                } else {
                    // The path is needed if the first item with this title prefers it, or if a
                    // second item shares the title and makes it ambiguous. One ordinary match, or
                    // none in a menu tree that has items, gives the bare title.
                    int found = 0;
                    for (const auto &item : all) {
                        if (item->title() != *target.title)
                            continue;
                        if (++found == 1 && item->prefersFullTitle()) {
                            usePath = true;
                            break;
                        }
                        if (found == 2) {
                            usePath = true;
                            break;
                        }
                    }
                }
            }
            chosenTitle = usePath ? path : *target.title;
            // Matters for a bare title, which the search by path above did not cover.
            for (const KeyloomPointer &row : current) {
                if (matches(row) && row->title() == *chosenTitle) {
                    targetRow = row;
                    break;
                }
            }
        }
    } else {
        chosenTitle = *target.title;
        for (const KeyloomPointer &row : current) {
            if (matches(row) && row->title() == *chosenTitle) {
                targetRow = row;
                break;
            }
        }
    }

    // Drops placeholders, which the requested row makes needless, unless one of them is the target
    // itself.
    Keylooms rows;
    for (const KeyloomPointer &row : current) {
        if (!row->isPlaceholder() || row == targetRow)
            rows.append(row);
    }
    if (!targetRow) {
        targetRow = std::make_shared<KLXKeyloom>(rowIdentifier, chosenTitle.value_or(QString()), QString());
        // Keeps the validation pass from removing the new row as an unused placeholder.
        targetRow->setIsPlaceholder(false);
        if (!m_topLevelMenuItems)
            _loadApplicationMenuItems(true);
        KLXMenuItem::ConstPointer item;
        const QString &title = targetRow->title();
        // A title with a separator is a path, so it skips the search by leaf title and goes
        // straight to the full title search.
        if (!title.contains(KLXMenuPathSeparator))
            item = leafMenuItemMatchingTitle(title);
        if (!item && !title.isEmpty())
            item = menuItemMatchingFullDisplayTitle(title);
        // A new row starts with the keys the menu item has now, if it has any.
        if (item && !item->keyEquivalent().isEmpty())
            targetRow->setKeyEquivalent(item->keyEquivalent());
        rows.append(targetRow);
    }
    // Compares pointers, so a list with the same row objects in the same order is not set again.
    if (!m_keylooms || rows != *m_keylooms)
        setKeylooms(rows);
    // Covers the case where the list was left alone. After setKeylooms it only raises the
    // generation, and the pass started there is dropped as outdated.
    validateShortcuts();

    // Select the row alone, then stop any recording and start the right edit.
    const int index = m_keylooms ? int(m_keylooms->indexOf(targetRow)) : -1;
    if (index >= 0) {
        const QModelIndex first = m_keyloomsModel->index(index, 0);
        m_keyloomsSelection->select(
            first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows | QItemSelectionModel::Current);
    }
    if (QWidget *focus = window() ? window()->focusWidget() : nullptr)
        focus->clearFocus();
    if (KLXShortcutsTableDelegate *delegate = keyloomsTableDelegate()) {
        const int shortcutColumn = KLXShortcutsTableDelegate::columnWithIdentifier(KLXShortcutsTableDelegate::ShortcutColumn);
        // Visits only cells that already have a view and stops recording in each, so that no other
        // row is still recording when the target's recorder starts.
        for (int row = 0; row < m_keyloomsModel->rowCount(); ++row) {
            if (auto *cell = qobject_cast<KLXShortcutsViewTableCellView *>(delegate->existingViewAtColumnRow(shortcutColumn, row))) {
                if (cell->shortcutView())
                    cell->shortcutView()->setRecording(false);
            }
        }
    }
    // The answer does not decide what follows; the row opens for editing either way.
    checkFullDiskAccess();
    // The row count is read again because the alert may have let the table change since the index
    // was found.
    if (index < 0 || index >= m_keyloomsModel->rowCount())
        return;
    // With a known title only the keys are missing, so the recorder starts; without one the title
    // is edited first. If the cell has no view or no recorder, recording is not started.
    if (chosenTitle) {
        KLXShortcutsTableDelegate *delegate = keyloomsTableDelegate();
        const int shortcutColumn = KLXShortcutsTableDelegate::columnWithIdentifier(KLXShortcutsTableDelegate::ShortcutColumn);
        m_keyloomsTableView->edit(m_keyloomsModel->index(index, shortcutColumn));
        QWidget *cell = delegate ? delegate->existingViewAtColumnRow(shortcutColumn, index) : nullptr;
        if (KLXShortcutView *recorder = cell ? prepareShortcutsViewTableCellView(cell, index) : nullptr)
            recorder->setRecording(true);
    } else {
        m_keyloomsTableView->edit(m_keyloomsModel->index(index, 0));
    }
}
