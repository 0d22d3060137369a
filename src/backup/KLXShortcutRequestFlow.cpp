/*
 * Writes one table row out as a request file, and applies such a request to the editor. Applying
 * has a fixed order: make the named application the edited one, find or build the row, hand
 * changed rows back, validate, then select the row and start an edit. The rows are read only after
 * the application is settled, because the editor's rows are always those of its edited
 * application.
 */
#include "backup/KLXShortcutRequestFlow.h"

#include "backup/KLXShortcutDocument.h"
#include "backup/KLXShortcutRequest.h"
#include "frameworks/recorder/ShortcutKeyMapping.h"
#include "platform/bundle/Localized.h"
#include "platform/files/AtomicWrite.h"
#include "platform/runtime/Scheduler.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Panels.h"
#include "platform/workspace/Workspace.h"

namespace {

using ApplicationPointer = KLXShortcutFlowEditor::ApplicationPointer;
using KeyloomPointer = KLXShortcutFlowEditor::KeyloomPointer;
using Keylooms = KLXShortcutFlowEditor::Keylooms;

bool sameIdentifier(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A null record or one with an empty identifier never matches, not even an empty identifier.
bool editsIdentifier(const ApplicationPointer &application, const QString &identifier)
{
    return application && !application->bundleIdentifier().isEmpty()
        && sameIdentifier(application->bundleIdentifier(), identifier);
}

} // namespace

KLXShortcutRequestFlow::KLXShortcutRequestFlow(KLXShortcutFlowEditor &editor, Scheduler *scheduler)
    : m_editor(editor)
    , m_scheduler(Scheduler::given(scheduler))
{
}

// Uses only the first selected row, and does nothing when that row is null or has no title.
void KLXShortcutRequestFlow::createRequest(const Keylooms &selectedRows)
{
    if (selectedRows.isEmpty() || !selectedRows.first() || selectedRows.first()->title().isEmpty())
        return;
    request(selectedRows.first());
}

void KLXShortcutRequestFlow::request(const KeyloomPointer &row)
{
    if (!row)
        return;
    const std::optional<KLXKeyCombo> combo = row->shortcut();
    const QString display = combo ? ShortcutKeyMapping::displayString(*combo) : QString();
    const ApplicationPointer edited = m_editor.editedApplication();
    const QString name = edited ? edited->localizedName() : QString();
    // Built before the panel opens, so the file holds the row and the time as they were at the
    // command. The callback owns a copy and needs neither this flow nor the row to be alive.
    const QJsonObject object = KLXShortcutRequest::requestForRow(*row, name, display, m_scheduler.clock().now());

    SavePanelOptions options;
    options.directoryKind = PanelDirectory::Requests;
    options.allowedFileExtensions = { KLXShortcutDocument::FileExtension };
    // For an application named "Editor" the unlocalized suggestion is "Editor - Request".
    options.nameFieldStringValue = KLFormat(KLLocalized(QStringLiteral("%@ - Request")), name);
    PanelPresenter::shared().beginSavePanel(options, m_editor.sheetWindow(), [object](std::optional<QString> path) {
        if (!path)
            return;
        Error error;
        if (!writeFileAtomically(*path, KLXShortcutRequest::serialize(object), &error))
            Alert::alertWithError(error)->runModal();
    });
}

void KLXShortcutRequestFlow::processRequest(const QVariantMap &pending)
{
    if (!KLXShortcutRequest::isRequest(pending)) {
        beep();
        return;
    }
    // Values of the wrong type count as absent: without a usable application the request
    // is the All Applications row's, without a title it edits an empty row's title.
    const KLXShortcutRequest::Target target = KLXShortcutRequest::target(pending);
    const QString &identifier = target.bundleIdentifier;

    // The application.
    if (identifier.isEmpty()) {
        m_editor.editApplication(m_editor.allApplicationsRecord());
    } else {
        // The first record that matches, letter case ignored, wins.
        for (const ApplicationPointer &application : m_editor.sidebarApplications()) {
            if (editsIdentifier(application, identifier)) {
                m_editor.editApplication(application);
                break;
            }
        }
        // Asks the editor what it edits now instead of remembering a match. Only when the sidebar
        // had no such application is an installed bundle looked up and selected by its path.
        if (!editsIdentifier(m_editor.editedApplication(), identifier)) {
            const QString path = Workspace::sharedWorkspace()->urlForApplicationWithBundleIdentifier(identifier);
            if (!path.isEmpty())
                m_editor.selectApplicationWithPath(path);
        }
        // Decides for both routes at once, and returns before any row has been read or changed.
        if (!editsIdentifier(m_editor.editedApplication(), identifier)) {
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
    const ApplicationPointer edited = m_editor.editedApplication();
    const QString rowIdentifier = edited ? edited->bundleIdentifier() : QString();
    // Exact comparison, unlike the look-up above: a request for "com.example.app" that selected
    // the record "com.Example.App" is compared by the record's spelling.
    const auto matches = [&](const KeyloomPointer &row) {
        if (rowIdentifier.isEmpty())
            return row->bundleIdentifier().isEmpty();
        return row->bundleIdentifier() == rowIdentifier;
    };
    // The optional is kept beside the plain list, because "no rows at all" and "an empty list" are
    // told apart again before setRows.
    const std::optional<Keylooms> before = m_editor.rows();
    const Keylooms current = before.value_or(Keylooms());
    const auto firstRowTitled = [&](const QString &title) -> KeyloomPointer {
        for (const KeyloomPointer &row : current) {
            if (matches(row) && row->title() == title)
                return row;
        }
        return nullptr;
    };

    // The title and the row.
    std::optional<QString> chosenTitle;
    KeyloomPointer targetRow;
    // Without a title an empty row is reused: the first placeholder, else the last row with an
    // empty title, hence the reverse loop.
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
        // A row that already has the full path as its title is taken before any menu is read.
        const QString path = target.path();
        targetRow = firstRowTitled(path);
        if (targetRow) {
            chosenTitle = path;
        } else {
            // A first parent without a space, such as "File", settles on the path at once; one
            // with a space, such as "My Editor", sends the decision to the menu tree.
            bool usePath = !target.parents.first().contains(QLatin1Char(' '));
            if (!usePath) {
                m_editor.loadMenuTreeNow();
                const KLXShortcutFlowEditor::MenuItems all = m_editor.allMenuItems().value_or(KLXShortcutFlowEditor::MenuItems());
                if (all.isEmpty()) {
                    // With no menu items there is no telling whether the bare title is unique, so
                    // the path is used.
                    usePath = true;
                } else {
                    int found = 0;
                    for (const auto &item : all) {
                        if (item->title() != *target.title)
                            continue;
                        // The path is needed when the first item with this title prefers its full
                        // title, or when a second one turns up. With a single "Export" that does
                        // not prefer it, or with none, the bare title stays.
                        if ((++found == 1 && item->prefersFullTitle()) || found == 2) {
                            usePath = true;
                            break;
                        }
                    }
                }
            }
            chosenTitle = usePath ? path : *target.title;
            targetRow = firstRowTitled(*chosenTitle);
        }
    } else {
        chosenTitle = *target.title;
        targetRow = firstRowTitled(*chosenTitle);
    }

    // Drops leftover placeholders but keeps the one chosen as the target; the comparison is by
    // pointer.
    Keylooms rows;
    for (const KeyloomPointer &row : current) {
        if (!row->isPlaceholder() || row == targetRow)
            rows.append(row);
    }
    if (!targetRow) {
        targetRow = std::make_shared<KLXKeyloom>(rowIdentifier, chosenTitle.value_or(QString()), QString());
        // Cleared so that the row counts as a real one and is not dropped like a placeholder by
        // the next request.
        targetRow->setIsPlaceholder(false);
        // Has to come before the two look-ups below, which search the loaded tree.
        m_editor.loadMenuTreeNow();
        KLXMenuItem::ConstPointer item;
        const QString &title = targetRow->title();
        // A title with a path separator skips the leaf search; a bare one is tried as a leaf first
        // and then as a full display title.
        if (!title.contains(KLXMenuPathSeparator))
            item = m_editor.leafMenuItemMatchingTitle(title);
        if (!item && !title.isEmpty())
            item = m_editor.menuItemMatchingFullDisplayTitle(title);
        // The new row starts with the combination the menu item already has; without one it stays
        // empty.
        if (item && !item->keyEquivalent().isEmpty())
            targetRow->setKeyEquivalent(item->keyEquivalent());
        rows.append(targetRow);
    }
    // The lists compare row pointers, so this is true when a row was added or dropped, or when
    // there was no list before.
    if (!before || rows != *before)
        m_editor.setRows(rows);
    m_editor.validateRows();

    // Select the row alone, then stop any recording and start the right edit.
    const std::optional<Keylooms> after = m_editor.rows();
    const int index = after ? int(after->indexOf(targetRow)) : -1;
    if (index >= 0)
        m_editor.selectOnlyRow(index);
    // Has to come before the edit is started below, since it would end that recording too.
    m_editor.stopEditing();
    // Called for its permission alert alone; the edit starts whatever the answer is.
    m_editor.checkFullDiskAccess();
    if (index < 0)
        return;
    // A request with a title lacks only its combination, so recording starts; without one the
    // title comes first.
    if (chosenTitle)
        m_editor.startRecordingRow(index);
    else
        m_editor.editTitleOfRow(index);
}
