// The shortcuts table: its cells, the recorder of a row, completion of menu titles and
// paths in the title field, the end of a title edit, and the permission and
// application checks that guard editing.
#include "editor/KLXShortcutsViewController.h"

#include "editor/completion/KLXMenuPathCompletion.h"
#include "editor/views/KLXShortcutView.h"
#include "editor/views/KLXShortcutsTableView.h"
#include "editor/views/KLXShortcutsViewTableCellView.h"
#include "editor/views/KLXSourceListController.h"
#include "editor/views/KLXSourceListTableView.h"
#include "editor/views/KLXTitleTextField.h"
#include "editor/views/KLXTitleTextFieldEditor.h"
#include "frameworks/permora/PermoraRequestStatusCenter.h"
#include "platform/bundle/Localized.h"
#include "platform/log/SystemLog.h"
#include "platform/ui/Alert.h"
#include "platform/workspace/Workspace.h"
#include "store/KLXMenuIndex.h"
#include "shared/KLXApplicationShell.h"

#include <QHeaderView>
#include <QTableView>

namespace {

// Divides the levels of a menu path. A title that contains it is treated as a path, one without it
// as a plain item title.
const QString &Separator = KLXMenuPathSeparator;

// Any status other than granted counts as refused. Unlike checkFullDiskAccess() this never shows
// an alert, so the gates below can test a permission silently.
bool isGranted(const QString &permission)
{
    return PermoraRequestStatusCenter::sharedRequestStatusCenter()->privacyAuthorizationStatusForIdentifier(permission)
        == PermoraStatusGranted;
}

// A missing combination counts as key code 0 without modifiers.
bool sameCombination(const std::optional<KLXKeyCombo> &a, const std::optional<KLXKeyCombo> &b)
{
    // A cleared recorder therefore equals a row without a shortcut, and no save follows. Key code
    // 0 with a modifier still differs from a missing combination, because the flags are compared
    // too.
    const KLXKeyCombo left = a.value_or(KLXKeyCombo { 0, 0 });
    const KLXKeyCombo right = b.value_or(KLXKeyCombo { 0, 0 });
    return left.keyCode == right.keyCode && left.modifierFlags == right.modifierFlags;
}

} // namespace

// Both table views and the applications model must exist before this runs, since they are used
// here without a check. The delegate stored here is what later maps a title field back to its row.
void KLXShortcutsViewController::installShortcutsTableViews()
{
    m_keyloomsTableDelegate = new KLXShortcutsTableDelegate(m_keyloomsTableView, this);
    m_keyloomsTableView->setItemDelegate(m_keyloomsTableDelegate);
    // A first click only selects; typing on a row does not start an edit, so that
    // Delete and Backspace can remove it.
    m_keyloomsTableView->setEditTriggers(
        QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    m_keyloomsTableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_keyloomsTableView->verticalHeader()->setDefaultSectionSize(KLXShortcutsTableDelegate::RowHeight);
    m_keyloomsTableView->setWordWrap(false);
    // The shortcut column is as wide as its widest look; the title column takes the rest.
    QHeaderView *header = m_keyloomsTableView->horizontalHeader();
    header->setHighlightSections(false);
    // A stretched last section ignores its own resize mode, which would override the modes set
    // below for whichever column comes last.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(KLXShortcutsTableModel::TitleColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(KLXShortcutsTableModel::ShortcutColumn, QHeaderView::Fixed);
    // Must come before the minimum width is computed, which reads this section's size back. The
    // width is measured once, with the font the table has now.
    header->resizeSection(KLXShortcutsTableModel::ShortcutColumn,
        KLXShortcutsTableDelegate::shortcutColumnWidth(m_keyloomsTableView->fontMetrics()));
    // However far the sidebar is dragged, both columns stay readable.
    m_keyloomsTableView->setMinimumWidth(KLXShortcutsTableDelegate::MinimumTitleColumnWidth
        + header->sectionSize(KLXShortcutsTableModel::ShortcutColumn) + 2 * m_keyloomsTableView->frameWidth());
    // Delete and Backspace take the same road as the remove button.
    if (auto *table = qobject_cast<KLXShortcutsTableView *>(m_keyloomsTableView))
        connect(table, &KLXShortcutsTableView::removeKeyPressed, this, [this] { removeShortcutAction(); });

    auto *sourceList = new KLXSourceListController(this);
    // The lookup holds the model weakly, so a call after the model is destroyed returns null
    // instead of reaching a dead object.
    sourceList->setApplicationsArrayController(
        [model = QPointer<KLXApplicationListModel>(m_applicationsModel)](int row) {
            return model ? model->applicationAtRow(row) : nullptr;
        });
    if (auto *table = qobject_cast<KLXSourceListTableView *>(m_applicationsTableView))
        sourceList->setApplicationsTableView(table);
    m_applicationsTableView->setItemDelegate(sourceList);
    // Hundreds of rows: heights set as rows change rather than by measuring every name on
    // each layout.
    m_applicationsTableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The source list is also the context object of these connections, so Qt drops them when it is
    // destroyed and the captured pointer is not used afterwards.
    const auto fit = [sourceList] { sourceList->fitRowHeights(); };
    connect(m_applicationsModel, &QAbstractItemModel::rowsInserted, sourceList, fit);
    connect(m_applicationsModel, &QAbstractItemModel::rowsRemoved, sourceList, fit);
    connect(m_applicationsModel, &QAbstractItemModel::rowsMoved, sourceList, fit);
    connect(m_applicationsModel, &QAbstractItemModel::modelReset, sourceList, fit);
    connect(m_applicationsModel, &QAbstractItemModel::layoutChanged, sourceList, fit);
    // The signals report only later changes; this call sizes the rows that are already there.
    fit();
    setApplicationsSourceListController(sourceList);
}

// ---- Cells ----------------------------------------------------------------------------

QWidget *KLXShortcutsViewController::tableViewViewForTableColumnRow(
    KLXShortcutsTableDelegate *table, const QString &identifier, int row, QWidget *parent)
{
    QWidget *view = table->makeViewWithIdentifier(identifier, parent);
    // Recorder cells are bound to their row, while title fields get this controller as delegate,
    // which routes typing, completion and the editing gates through the methods below. Any other
    // view is returned as it was made.
    if (qobject_cast<KLXShortcutsViewTableCellView *>(view)) {
        prepareShortcutsViewTableCellView(view, row);
    } else if (auto *field = qobject_cast<KLXTitleTextField *>(view);
               field && identifier == KLXShortcutsTableDelegate::TitleColumn) {
        field->setDelegate(this);
        field->setAutomaticTextCompletionEnabled(true);
    }
    return view;
}

// Serves new cells as well as existing ones: controlTextDidEndEditing calls it again to refresh a
// recorder after filling in a shortcut. Returns null for a widget of another class.
KLXShortcutView *KLXShortcutsViewController::prepareShortcutsViewTableCellView(QWidget *cellView, int row)
{
    auto *cell = qobject_cast<KLXShortcutsViewTableCellView *>(cellView);
    if (!cell)
        return nullptr;
    KLXShortcutView *recorder = cell->shortcutView();
    recorder->setAppearance(ShortcutRecorder::Appearance::TexturedRounded);
    // The recorder does not judge conflicts itself; they are reported as row warnings by
    // validateShortcuts().
    recorder->setShouldCheckForConflicts(false);
    recorder->setShouldCheckMenuForConflicts(false);
    recorder->setAllowsClearing(true);

    const KeyloomPointer keyloom = itemAtRow(row);
    const std::optional<KLXKeyCombo> shortcut = keyloom ? keyloom->shortcut() : std::nullopt;
    // No callback of an earlier row may hear this value.
    recorder->setShortcutValueChange(nullptr);
    recorder->setShortcutValue(shortcut);
    recorder->setDelegate(this);

    // The callback holds the controller weakly but the row object strongly, so the row can still
    // be compared after it has left the table.
    QPointer<KLXShortcutsViewController> controller(this);
    recorder->setShortcutValueChange([controller, keyloom, row](ShortcutRecorder *changed) {
        if (!controller)
            return;
        // The rows were rearranged or replaced since the cell was prepared.
        if (!keyloom || controller->itemAtRow(row) != keyloom)
            return;
        const std::optional<KLXKeyCombo> value = changed->shortcutValue();
        // An unchanged value stops here, so it causes neither a validation pass nor a write to the
        // preferences.
        if (sameCombination(keyloom->shortcut(), value))
            return;
        // The row takes the value first because everything after it reads the row: the model
        // refresh, the snapshots validation copies, and the save.
        keyloom->setShortcut(value);
        controller->keyloomsDidChange({ keyloom.get() });
        controller->validateShortcuts();
        controller->saveApplicationShortcuts();
    });
    return recorder;
}

bool KLXShortcutsViewController::shortcutRecorderShouldBeginRecording(ShortcutRecorder *recorder)
{
    // The recorder is remembered before the access check, even if recording is then refused.
    // textFieldShouldSelect uses it to stop a recording when the user turns to a title, and checks
    // isRecording() itself.
    recorder->setFocus(Qt::OtherFocusReason);
    setCurrentShortcutRecorder(recorder);
    return checkFullDiskAccess();
}

// ---- Completion ---------------------------------------------------------------------

const KLXMenuIndex &KLXShortcutsViewController::menuIndex() const
{
    // Built once per published tree; a tree is never changed after it was published.
    static const MenuItems none;
    // The cache is keyed by the address and count of both lists, which is cheap but holds only
    // while published lists stay unmodified. A missing tree is replaced by the static empty list,
    // so an index exists in that case too. The returned reference is good until the next rebuild,
    // so callers use it at once and do not keep it.
    const MenuItems &top = m_topLevelMenuItems ? *m_topLevelMenuItems : none;
    const MenuItems &leaves = m_leafMenuItems ? *m_leafMenuItems : none;
    if (!m_menuIndex || m_menuIndexTop != top.constData() || m_menuIndexTopCount != top.size()
        || m_menuIndexLeaves != leaves.constData() || m_menuIndexLeafCount != leaves.size()) {
        // A published leaf list is that of the same tree (they are flattened together), so
        // the tree's own walk finds the same leaves, in one pass instead of two.
        m_menuIndex = m_leafMenuItems ? std::make_shared<const KLXMenuIndex>(top)
                                      : std::make_shared<const KLXMenuIndex>(top, leaves);
        // All four key values must be stored together with the index; with one left stale, the
        // comparison above would fail and rebuild the index on every lookup.
        m_menuIndexTop = top.constData();
        m_menuIndexTopCount = top.size();
        m_menuIndexLeaves = leaves.constData();
        m_menuIndexLeafCount = leaves.size();
    }
    return *m_menuIndex;
}

// Looks up a whole path, whereas leafMenuItemMatchingTitle goes by an item's title alone. Both can
// return null when nothing matches.
KLXMenuItem::ConstPointer KLXShortcutsViewController::menuItemMatchingFullDisplayTitle(const QString &path) const
{
    return menuIndex().menuItemMatchingFullDisplayTitle(path);
}

KLXMenuItem::ConstPointer KLXShortcutsViewController::leafMenuItemMatchingTitle(const QString &title) const
{
    return menuIndex().leafMenuItemMatchingTitle(title);
}

std::optional<QStringList> KLXShortcutsViewController::completionsForString(const QString &text, KLXTextRange range) const
{
    // Gives both conditional expressions a list to refer to when no tree is loaded, so neither of
    // them copies the menu items.
    static const MenuItems none;
    return KLXMenuPathCompletion::completionsForString(text, range, m_topLevelMenuItems ? *m_topLevelMenuItems : none,
        m_leafMenuItems ? *m_leafMenuItems : none,
        [this](const QString &path) { return menuItemMatchingFullDisplayTitle(path); });
}

std::optional<QStringList> KLXShortcutsViewController::controlTextViewCompletions(
    KLXTitleTextField *, KLXTitleTextFieldEditor *editor, KLXTextRange range, int *index)
{
    const QString text = editor->string();
    std::optional<QStringList> candidates = completionsForString(text, range);
    // The preselected candidate is chosen by the characters being completed: a range at location 5
    // with length 3 compares characters 5 to 7 of the text. Without candidates the index is -1.
    if (index) {
        *index = candidates ? KLXMenuPathCompletion::indexOfSelectedItem(
                                  *candidates, QStringView(text).mid(range.location, range.length))
                            : -1;
    }
    return candidates;
}

void KLXShortcutsViewController::controlTextDidChange(KLXTitleTextField *, KLXTitleTextFieldEditor *editor)
{
    if (!editor || !editor->rangeForUserCompletion().hasLocation())
        return;
    // The first flag keeps a change reported while completion is running from starting another
    // one. The second skips completion for the change that follows a Backspace, which would
    // otherwise offer the deleted characters again at once.
    if (!m_isAutocompleting && !m_didPressBackspaceKey) {
        m_isAutocompleting = true;
        QPointer<KLXTitleTextFieldEditor> guard(editor);
        editor->complete();
        m_isAutocompleting = false;
    }
    // The flag covers a single change, so typing after the deletion completes again.
    if (m_didPressBackspaceKey)
        m_didPressBackspaceKey = false;
}

// True means the command was dealt with here; false leaves it to the editor's own handling.
bool KLXShortcutsViewController::controlTextViewDoCommandBySelector(
    KLXTitleTextField *, KLXTitleTextFieldEditor *editor, KLXTextCommand command)
{
    switch (command) {
    case KLXTextCommand::DeleteBackward:
        // Set before the text changes, so that controlTextDidChange sees it. Returning false lets
        // the editor carry out the deletion.
        m_didPressBackspaceKey = true;
        return false;
    case KLXTextCommand::InsertTab: {
        // With several selections there is no single caret position to judge, so Tab keeps its
        // usual meaning.
        if (!editor || editor->selectedRangeCount() != 1)
            return false;
        // The start of the selection counts as the caret position; together with the text and the
        // menu path lookup it decides between the three actions.
        const qsizetype location = editor->selectedRange().location;
        const auto action = KLXMenuPathCompletion::tabActionForText(editor->string(), location,
            [this](const QString &path) { return menuItemMatchingFullDisplayTitle(path); });
        switch (action) {
        case KLXMenuPathCompletion::TabAction::Default:
            return false;
        case KLXMenuPathCompletion::TabAction::Complete:
            if (!m_isAutocompleting && !m_didPressBackspaceKey) {
                m_isAutocompleting = true;
                // Running the completion may end the edit and destroy the editor, so it is checked
                // again before its list is asked for.
                QPointer<KLXTitleTextFieldEditor> guard(editor);
                editor->complete();
                m_isAutocompleting = false;
                // With the next level's list open, Tab stays in the field so the user
                // can choose from it.
                if (guard && guard->isCompletionListVisible())
                    return true;
            }
            return false;
        case KLXMenuPathCompletion::TabAction::InsertSeparator:
            // The separator goes in as if typed, and Tab is used up so that focus stays in the
            // field for the next level.
            editor->insertText(Separator);
            return true;
        }
        return false;
    }
    // Declined here, which leaves opening the list to the editor.
    case KLXTextCommand::Complete:
        return false;
    }
    return false;
}

QString KLXShortcutsViewController::textFieldFinalCompletionForCompletion(
    KLXTitleTextField *field, const QString &completion, KLXTextRange range, KLXTextMovement)
{
    // The text the list was opened on: a completion inserted in front of an existing
    // separator must see that separator.
    const KLXTitleTextFieldEditor *editor = field ? field->currentEditor() : nullptr;
    // Without an open editor the field's stored value is used, and without a field an empty text.
    const QString text = editor ? editor->completionBaseText() : (field ? field->stringValue() : QString());
    return KLXMenuPathCompletion::finalCompletion(
        text, completion, range, [this](const QString &path) { return menuItemMatchingFullDisplayTitle(path); });
}

void KLXShortcutsViewController::textFieldDidInsertCompletion(
    KLXTitleTextField *, const QString &, KLXTitleTextFieldEditor *editor)
{
    if (!editor)
        return;
    const QString text = editor->string();
    const KLXTextRange selection = editor->selectedRange();
    // Opens the next level's list right after a submenu was chosen, but only with the caret at the
    // very end: in a five-character text ending in the separator, a selection ending at 5
    // qualifies and one ending at 3 does not.
    if (selection.end() == text.size() && text.endsWith(Separator))
        editor->doCommandBySelector(KLXTextCommand::Complete);
}

// ---- End of a title edit ----------------------------------------------------------------

void KLXShortcutsViewController::controlTextDidEndEditing(KLXTitleTextField *field)
{
    // Both flags belong to one edit; left set, they would suppress completion at the start of the
    // next.
    m_isAutocompleting = false;
    m_didPressBackspaceKey = false;
    if (!field)
        return;
    const QString text = field->stringValue();
    // Marked before the empty check, so an edit that ends with an empty title is neither validated
    // nor saved here but still counts as unsaved.
    m_needsSaving = true;
    if (text.isEmpty())
        return;

    const int row = m_keyloomsTableDelegate ? m_keyloomsTableDelegate->rowForView(field) : field->row();
    const KeyloomPointer keyloom = itemAtRow(row);
    // A shortcut is filled in only for a row that has none, so an existing one is not replaced
    // when its title is edited.
    if (keyloom && keyloom->keyEquivalent().isEmpty()) {
        KLXMenuItem::ConstPointer item;
        // A plain title is tried as a leaf item anywhere in the tree first and then as a full
        // path. A title with a separator is looked up only as a path, since no other reading would
        // respect the levels the user named.
        if (!keyloom->title().contains(Separator)) {
            item = leafMenuItemMatchingTitle(text);
            if (!item)
                item = menuItemMatchingFullDisplayTitle(text);
        } else {
            item = menuItemMatchingFullDisplayTitle(keyloom->title());
        }
        // The shortcut the menu item already has becomes the row's starting value; an item without
        // one leaves the row empty.
        if (item && !item->keyEquivalent().isEmpty()) {
            keyloom->setKeyEquivalent(item->keyEquivalent());
            keyloomsDidChange({ keyloom.get() });
            const int column = KLXShortcutsTableDelegate::columnWithIdentifier(KLXShortcutsTableDelegate::ShortcutColumn);
            // The recorder may already be on screen with the old empty value. Preparing it again
            // shows the new one without triggering its change callback; a cell not yet created
            // needs nothing.
            if (QWidget *existing = m_keyloomsTableDelegate->existingViewAtColumnRow(column, row))
                prepareShortcutsViewTableCellView(existing, row);
        }
    }
    // Both calls come after the fill, because validation copies the rows' fields and the save
    // writes them. A successful save also clears the unsaved mark set above.
    validateShortcuts();
    saveApplicationShortcuts();
}

// ---- Permission gates and application checks ------------------------------------------

bool KLXShortcutsViewController::textFieldCanEdit(KLXTitleTextField *)
{
    // Mirror image of the select gate: exactly one of the two shows the alert.
    if (isGranted(PermoraPrivacyAssistive))
        return checkFullDiskAccess();
    // Without the Assistive permission this only answers, and textFieldShouldSelect shows the
    // alert. With Full Disk Access missing as well, the user therefore sees one alert for a click
    // rather than two.
    return isGranted(PermoraPrivacyFullDiskAccess);
}

// Runs its checks in order: Full Disk Access, then once per edited application the offers that
// make its menus readable, and finally the end of any recording. Returning false at any point
// refuses the selection.
bool KLXShortcutsViewController::textFieldShouldSelect(KLXTitleTextField *)
{
    if (isGranted(PermoraPrivacyAssistive)) {
        if (!isGranted(PermoraPrivacyFullDiskAccess))
            return false;
    } else if (!checkFullDiskAccess()) {
        return false;
    }

    // A local reference keeps this application alive through the modal alerts below, during which
    // the edited application may change.
    const ApplicationPointer edited = m_application;
    // An application that got through this block is not checked again until a different one has
    // been.
    if (edited && edited != lastCheckedApplication()) {
        const QString bundleIdentifier = edited->bundleIdentifier();
        // The offers serve only to get a menu tree, so they are skipped when one is already loaded
        // or there is no identifier to look the application up by.
        if (!edited->topLevelMenuItems() && !bundleIdentifier.isNull()) {
            if (!m_didRequestAccessibility && !isGranted(PermoraPrivacyAssistive)) {
                // Set before the alert runs, so this request appears at most once for this
                // controller, whatever the answer. After Cancel the selection goes ahead without
                // menu data.
                m_didRequestAccessibility = true;
                Alert alert;
                alert.setAlertStyle(Alert::Style::Warning);
                alert.setMessageText(KLLocalized(QStringLiteral("Accessibilty Features")));
                alert.setInformativeText(KLLocalized(QStringLiteral(
                    "Keylooms can auto-complete menu titles and check for conflicts.\n\nKeylooms needs your "
                    "permission to access application menu items.")));
                alert.addButtonWithTitle(KLLocalized(QStringLiteral("Grant Permission")));
                alert.addButtonWithTitle(KLLocalized(QStringLiteral("Cancel")));
                if (alert.runModal() == Alert::FirstButtonReturn) {
                    // The instructions belong to the shell's permission windows.
                    KLXApplicationShell::shared().showAccessibilityInstructions();
                    // Leaves before the application is marked as checked, so the next click runs
                    // the checks again and can then offer to start it.
                    return false;
                }
            }
            Workspace *workspace = Workspace::sharedWorkspace();
            // The permission is queried afresh, and starting the application is offered only when
            // its menus could be read and no instance is running yet.
            if (isGranted(PermoraPrivacyAssistive)
                && workspace->runningApplicationsWithBundleIdentifier(bundleIdentifier).isEmpty()) {
                const QString url = workspace->urlForApplicationWithBundleIdentifier(bundleIdentifier);
                // An empty location means the workspace does not know the application, so there is
                // nothing to start.
                if (!url.isEmpty()) {
                    const QString name = edited->localizedName();
                    Alert alert;
                    alert.setAlertStyle(Alert::Style::Warning);
                    alert.setMessageText(KLFormat(KLLocalized(QStringLiteral("Run application “%@”")), name));
                    alert.setInformativeText(KLFormat(
                        KLLocalized(QStringLiteral("Keylooms can auto-complete menu titles and check for "
                                                   "conflicts.\n\nFor Keylooms to access menu items of “%@,” that "
                                                   "application needs to be running.")),
                        name));
                    alert.addButtonWithTitle(KLFormat(KLLocalized(QStringLiteral("Start %@")), name));
                    alert.addButtonWithTitle(KLLocalized(QStringLiteral("Cancel")));
                    if (alert.runModal() == Alert::FirstButtonReturn) {
                        // Started in the background; its menus follow once it runs.
                        Error error;
                        // A failed start is only logged; the title can still be edited, just
                        // without menu data.
                        if (!Workspace::sharedWorkspace()->launchApplicationAtPath(url, nullptr, &error))
                            SystemLog::write(QStringLiteral("Could not start %1: %2").arg(url, error.description));
                    }
                }
            }
        }
        // Reached after Cancel and after a failed start as well, so declining is not followed by
        // the same question on the next click.
        setLastCheckedApplication(edited);
    }

    // Done last, so a refused selection leaves a running recording alone. Once a title is being
    // edited, keystrokes must no longer be taken as a shortcut.
    if (auto *recorder = qobject_cast<ShortcutRecorder *>(currentShortcutRecorder()); recorder && recorder->isRecording()) {
        recorder->setRecording(false);
        setCurrentShortcutRecorder(nullptr);
    }
    return true;
}
