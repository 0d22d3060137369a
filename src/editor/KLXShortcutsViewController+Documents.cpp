// Backups and requests: the shell's document notifications, and the export, import and
// request operations, which the flows of the backup library carry out on the editor as
// KLXShortcutFlowEditor presents it.
#include "editor/KLXShortcutsViewController.h"

#include "backup/KLXShortcutBackup.h"
#include "backup/KLXShortcutExportFlow.h"
#include "backup/KLXShortcutFlowEditor.h"
#include "backup/KLXShortcutImportFlow.h"
#include "backup/KLXShortcutRequestFlow.h"
#include "editor/core/KLXApplicationList.h"
#include "editor/views/KLXShortcutView.h"
#include "editor/views/KLXShortcutsTableDelegate.h"
#include "editor/views/KLXShortcutsViewTableCellView.h"
#include "shared/KLXApplicationShell.h"

#include <QTableView>

struct KLXShortcutsViewController::DocumentFlows : KLXShortcutFlowEditor
{
    explicit DocumentFlows(KLXShortcutsViewController &controller)
        : editor(controller)
        , exports(*this, &controller.m_scheduler)
        , imports(*this, exports)
        , requests(*this, &controller.m_scheduler)
    {
    }

    QWidget *sheetWindow() const override { return editor.window(); }
    const Applications &sidebarApplications() const override { return editor.m_applications; }
    ApplicationPointer allApplicationsRecord() const override { return editor.m_allApplicationsApplication; }
    Applications selectedSidebarApplications() const override { return editor.selectedSidebarApplications(); }
    QString localizedNameForApplicationBundle(const Bundle &bundle) const override
    {
        return KLXShortcutsViewController::localizedNameForApplicationBundle(bundle);
    }
    QIcon iconForApplicationBundle(const Bundle &bundle) const override
    {
        return KLXShortcutsViewController::iconForApplicationBundle(bundle);
    }
    QIcon genericApplicationIcon() const override { return KLXApplicationList::genericApplicationIcon(); }
    bool checkFullDiskAccess() override { return editor.checkFullDiskAccess(); }

    void reloadStoredShortcuts(const QStringList &savedDomains) override
    {
        editor.loadApplications();
        // Rows of an imported application are rebuilt from what the import stored,
        // whatever they were built from: a recorder's save leaves userKeyEquivalents at the
        // dictionary from before it, and an import that writes that same dictionary back
        // would otherwise keep the rows (and the next edit would write them over the
        // import).
        if (editor.m_application
            && savedDomains.contains(KLXShortcutBackup::domainForApplication(editor.m_application.get()), Qt::CaseInsensitive))
            editor.m_keylooms.reset();
        editor.loadKeylooms();
        editor.validateShortcuts();
    }

    ApplicationPointer editedApplication() const override { return editor.m_application; }
    void editApplication(const ApplicationPointer &application) override { editor.setApplication(application); }
    void selectApplicationWithPath(const QString &path) override { editor.selectApplicationWithPath(path); }

    std::optional<Keylooms> rows() const override { return editor.m_keylooms; }
    void setRows(const Keylooms &rows) override { editor.setKeylooms(rows); }
    void validateRows() override { editor.validateShortcuts(); }

    void loadMenuTreeNow() override
    {
        if (!editor.m_topLevelMenuItems)
            editor._loadApplicationMenuItems(true);
    }
    std::optional<MenuItems> allMenuItems() const override { return editor.m_allMenuItems; }
    KLXMenuItem::ConstPointer leafMenuItemMatchingTitle(const QString &title) const override
    {
        return editor.leafMenuItemMatchingTitle(title);
    }
    KLXMenuItem::ConstPointer menuItemMatchingFullDisplayTitle(const QString &path) const override
    {
        return editor.menuItemMatchingFullDisplayTitle(path);
    }

    void selectOnlyRow(int row) override
    {
        editor.m_keyloomsSelection->select(editor.m_keyloomsModel->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows | QItemSelectionModel::Current);
    }
    void stopEditing() override
    {
        if (QWidget *focus = editor.window() ? editor.window()->focusWidget() : nullptr)
            focus->clearFocus();
        KLXShortcutsTableDelegate *delegate = editor.keyloomsTableDelegate();
        if (!delegate)
            return;
        const int column = shortcutColumn();
        for (int row = 0; row < editor.m_keyloomsModel->rowCount(); ++row) {
            if (auto *cell = qobject_cast<KLXShortcutsViewTableCellView *>(delegate->existingViewAtColumnRow(column, row))) {
                if (cell->shortcutView())
                    cell->shortcutView()->setRecording(false);
            }
        }
    }
    void startRecordingRow(int row) override
    {
        if (row < 0 || row >= editor.m_keyloomsModel->rowCount())
            return;
        const int column = shortcutColumn();
        editor.m_keyloomsTableView->edit(editor.m_keyloomsModel->index(row, column));
        KLXShortcutsTableDelegate *delegate = editor.keyloomsTableDelegate();
        QWidget *cell = delegate ? delegate->existingViewAtColumnRow(column, row) : nullptr;
        if (KLXShortcutView *recorder = cell ? editor.prepareShortcutsViewTableCellView(cell, row) : nullptr)
            recorder->setRecording(true);
    }
    void editTitleOfRow(int row) override
    {
        if (row >= 0 && row < editor.m_keyloomsModel->rowCount())
            editor.m_keyloomsTableView->edit(editor.m_keyloomsModel->index(row, 0));
    }

    static int shortcutColumn()
    {
        return KLXShortcutsTableDelegate::columnWithIdentifier(KLXShortcutsTableDelegate::ShortcutColumn);
    }

    KLXShortcutsViewController &editor;
    KLXShortcutExportFlow exports;
    KLXShortcutImportFlow imports;
    KLXShortcutRequestFlow requests;
};

KLXShortcutsViewController::DocumentFlows &KLXShortcutsViewController::documentFlows() const
{
    if (!m_documentFlows)
        m_documentFlows = std::make_shared<DocumentFlows>(const_cast<KLXShortcutsViewController &>(*this));
    return *m_documentFlows;
}

// ---- The shell's notifications --------------------------------------------------------

void KLXShortcutsViewController::keyloomRequestNotification(const Notification &notification)
{
    m_request = notification.userInfo;
    processRequest();
}

void KLXShortcutsViewController::keyloomBackupImportNotification(const Notification &)
{
    importPendingShortcutBackup();
}

void KLXShortcutsViewController::importPendingShortcutBackup()
{
    if (!isViewLoaded() || !window() || !window()->isWindow())
        return;
    KLXApplicationShell &shell = KLXApplicationShell::shared();
    if (!shell.isApplicationDelegate())
        return;
    const QUrl url = shell.takePendingShortcutBackupImportURL();
    if (url.isValid() && url.isLocalFile())
        importShortcutBackupAtURL(url.toLocalFile());
}

void KLXShortcutsViewController::processRequest()
{
    // A request that arrives before the sidebar exists waits for it.
    if (m_applications.isEmpty() || m_request.isEmpty())
        return;
    documentFlows().requests.processRequest(std::exchange(m_request, QVariantMap()));
}

// ---- Export -----------------------------------------------------------------------------

void KLXShortcutsViewController::exportAll(QObject *)
{
    exportPreferringSelectedApplications(false);
}

void KLXShortcutsViewController::exportSelected(QObject *)
{
    exportPreferringSelectedApplications(true);
}

void KLXShortcutsViewController::exportPreferringSelectedApplications(bool preferSelected)
{
    documentFlows().exports.exportPreferringSelectedApplications(preferSelected);
}

void KLXShortcutsViewController::selectExportScope(QObject *)
{
    documentFlows().exports.selectExportScope();
}

void KLXShortcutsViewController::exportBackupOfCurrentShortcuts()
{
    documentFlows().exports.exportBackupOfCurrentShortcuts();
}

PropertyList::Dictionary KLXShortcutsViewController::shortcutBackupRootDictionary() const
{
    return documentFlows().exports.shortcutBackupRootDictionary();
}

PropertyList::Dictionary KLXShortcutsViewController::shortcutBackupDictionaryForApplications(
    const Applications &applications, PropertyList::Dictionary &header) const
{
    return documentFlows().exports.shortcutBackupDictionaryForApplications(applications, header);
}

void KLXShortcutsViewController::presentEmptyExportAlert()
{
    documentFlows().exports.presentEmptyExportAlert();
}

KLXShortcutsViewController::Applications KLXShortcutsViewController::exportableApplications() const
{
    return documentFlows().exports.exportableApplications();
}

KLXShortcutsViewController::Applications KLXShortcutsViewController::exportableSelectedSidebarApplicationsFromApplications(
    const Applications &applications) const
{
    return documentFlows().exports.exportableSelectedSidebarApplicationsFromApplications(applications);
}

QString KLXShortcutsViewController::domainForApplication(const KLXAplication *application)
{
    return KLXShortcutBackup::domainForApplication(application);
}

KLXShortcutsViewController::ApplicationPointer KLXShortcutsViewController::applicationForDomain(
    const QString &domain, const QString &localizedName, bool includeUnavailable) const
{
    return documentFlows().exports.applicationForDomain(domain, localizedName, includeUnavailable);
}

bool KLXShortcutsViewController::hasExportableShortcuts() const
{
    return documentFlows().exports.hasExportableShortcuts();
}

bool KLXShortcutsViewController::hasExportableSelectedSidebarApplications() const
{
    return documentFlows().exports.hasExportableSelectedSidebarApplications();
}

// ---- Import -----------------------------------------------------------------------------

void KLXShortcutsViewController::import(QObject *)
{
    documentFlows().imports.import();
}

void KLXShortcutsViewController::importShortcutBackupAtURL(const QString &path)
{
    documentFlows().imports.importShortcutBackupAtURL(path);
}

void KLXShortcutsViewController::presentImportSelectionForShortcuts(
    const PropertyList::Dictionary &shortcuts, const PropertyList &applicationNames)
{
    documentFlows().imports.presentImportSelectionForShortcuts(shortcuts, applicationNames);
}

void KLXShortcutsViewController::importShortcuts(
    const PropertyList::Dictionary &shortcuts, const QList<std::shared_ptr<KLXShortcutImportItem>> &items)
{
    documentFlows().imports.importShortcuts(shortcuts, items);
}

int KLXShortcutsViewController::presentImportConflictForApplication(
    const KLXAplication &application, const QString &title, const QString &existing, const QString &imported)
{
    return documentFlows().imports.presentImportConflictForApplication(application, title, existing, imported);
}

void KLXShortcutsViewController::presentImportSummaryWithApplicationCount(quint64 applications, quint64 added,
    quint64 updated, quint64 skipped, quint64 removed, quint64 unavailable, const QStringList &failedApplications)
{
    documentFlows().imports.presentImportSummaryWithApplicationCount(
        applications, added, updated, skipped, removed, unavailable, failedApplications);
}

// ---- Requests ---------------------------------------------------------------------------

void KLXShortcutsViewController::createRequest(QObject *)
{
    documentFlows().requests.createRequest(selectedKeylooms());
}

void KLXShortcutsViewController::request(const KeyloomPointer &row)
{
    documentFlows().requests.request(row);
}
