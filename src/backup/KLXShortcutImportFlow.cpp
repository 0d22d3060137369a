/*
 * Takes a backup file from the open panel to the merge in a chain of steps, each started by the
 * one before: pick, read and check, choose applications, merge, reload, summary. Choices travel in
 * shared item objects: the list view changes `checked` in them and the merge reads the same
 * objects. The open panel and the selection sheet continue in callbacks, while the merge runs in
 * one call and puts its questions through modal dialogs. Domains become application records
 * through a resolver of the export flow, built anew for the selection and for the merge.
 */
#include "backup/KLXShortcutImportFlow.h"

#include "backup/KLXShortcutBackup.h"
#include "backup/KLXShortcutDocument.h"
#include "backup/KLXShortcutExportFlow.h"
#include "backup/KLXShortcutImportSelectionViewController.h"
#include "platform/bundle/Localized.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Panels.h"

#include <QPointer>

namespace Backup = KLXShortcutBackup;

namespace {

// Limits the choice to one file with the document's extension, which is why import() takes just
// the first path.
OpenPanelOptions backupOpenPanel()
{
    OpenPanelOptions options;
    options.directoryKind = PanelDirectory::Backups;
    options.allowedFileExtensions = { KLXShortcutDocument::FileExtension };
    options.allowsMultipleSelection = false;
    options.canChooseDirectories = false;
    options.canChooseFiles = true;
    options.prompt = KLLocalized(QStringLiteral("Import"));
    options.message = KLLocalized(QStringLiteral("Select a Keylooms backup file."));
    return options;
}

// Returned as a shared pointer, like the result of Alert::alertWithError, so that a caller can
// hand either one to beginSheet.
std::shared_ptr<Alert> cannotReadAlert(const QString &informativeText)
{
    auto alert = std::make_shared<Alert>();
    alert->setMessageText(KLLocalized(QStringLiteral("Cannot read shortcut backup")));
    alert->setInformativeText(informativeText);
    alert->addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
    return alert;
}

} // namespace

KLXShortcutImportFlow::KLXShortcutImportFlow(KLXShortcutFlowEditor &editor, KLXShortcutExportFlow &exports)
    : m_editor(editor)
    , m_exports(exports)
{
}

void KLXShortcutImportFlow::import()
{
    // The panel's answer comes in a callback, and the flow may be gone by then; the QPointer turns
    // null when this object is destroyed.
    QPointer<KLXShortcutImportFlow> self(this);
    PanelPresenter::shared().beginOpenPanel(
        backupOpenPanel(), m_editor.sheetWindow(), [self](std::optional<QStringList> paths) {
            // No value or an empty list ends the import without a message.
            if (self && paths && !paths->isEmpty())
                self->importShortcutBackupAtURL(paths->first());
        });
}

void KLXShortcutImportFlow::importShortcutBackupAtURL(const QString &path)
{
    // Asked before the file is read. The editor shows its own permission alert, so a plain return
    // is enough here.
    if (!m_editor.checkFullDiskAccess())
        return;
    const QString notCompatible = KLLocalized(QStringLiteral("The file is not a compatible Keylooms backup."));
    Error error;
    const PropertyList document = Backup::read(path, &error);
    // An unreadable file and a readable one whose root is no dictionary both end here. A filled
    // error description is shown as it is; an empty one means there is nothing to report beyond
    // the general "not compatible" text.
    if (!document.isDictionary()) {
        Alert::beginSheet(error.description.isEmpty() ? cannotReadAlert(notCompatible) : Alert::alertWithError(error),
            m_editor.sheetWindow(), nullptr);
        return;
    }
    const Backup::Check check = Backup::check(document);
    // asDictionary() gives a pointer that is dereferenced at once, so this has to stay behind the
    // check that accepted the document.
    if (check == Backup::Check::Backup) {
        presentImportSelectionForShortcuts(
            *document.value(Backup::ShortcutsKey).asDictionary(), document.value(Backup::ApplicationNamesKey));
        return;
    }
    // A newer version gets its own advice; every other result that is not a backup gets the
    // general text.
    Alert::beginSheet(cannotReadAlert(check == Backup::Check::NewerVersion
                          ? KLLocalized(QStringLiteral(
                                "The file was created by a newer version of Keylooms. Update Keylooms to import it."))
                          : notCompatible),
        m_editor.sheetWindow(), nullptr);
}

void KLXShortcutImportFlow::presentImportSelectionForShortcuts(
    const PropertyList::Dictionary &shortcuts, const PropertyList &applicationNames)
{
    // One look-up for every domain of the backup, however many it holds.
    const KLXShortcutExportFlow::DomainResolver resolver(m_exports, shortcuts.keys());
    const KLXShortcutFlowEditor::ApplicationPointer allApplications = m_editor.allApplicationsRecord();
    // A names entry that is not a dictionary is replaced by an empty value, so it does not stop
    // the import. Both callbacks hold the local resolver by reference and are valid only until
    // this function returns.
    const Backup::SelectionList list = Backup::selectionItems(
        shortcuts, applicationNames.isDictionary() ? applicationNames : PropertyList(),
        [&resolver](const QString &domain, const QString &name, bool includeUnavailable) {
            return resolver.resolve(domain, name, includeUnavailable);
        },
        [&resolver](const QString &domain) { return resolver.isInstalled(domain); },
        allApplications ? allApplications->localizedName() : QString(), m_editor.genericApplicationIcon());

    auto *selection = new KLXShortcutImportSelectionViewController(list.items);
    auto alert = std::make_shared<Alert>();
    alert->setMessageText(KLLocalized(QStringLiteral("Import Shortcuts")));
    const QString choose = KLLocalized(QStringLiteral("Choose the application shortcuts to import."));
    // The hint about greyed rows is added, after a blank line, only when the list has an
    // unavailable application.
    alert->setInformativeText(list.hasUnavailable
            ? KLFormat(QStringLiteral("%@\n\n%@"), choose,
                  KLLocalized(QStringLiteral(
                      "Greyed applications aren't installed — install them and import this file again.")))
            : choose);
    alert->setAccessoryView(selection);
    alert->addButtonWithTitle(KLLocalized(QStringLiteral("Import")));
    alert->addButtonWithTitle(KLLocalized(QStringLiteral("Cancel")));
    QPointer<KLXShortcutImportFlow> self(this);
    // Copying the list copies pointers, not items, so the ticks made in the view show up here too.
    const auto items = list.items;
    // The answer may come after this function has returned, so the dictionary and the list are
    // captured by value; a reference to the parameter could dangle by then.
    Alert::beginSheet(alert, m_editor.sheetWindow(), [self, shortcuts, items](int response) {
        if (self && response == Alert::FirstButtonReturn)
            self->importShortcuts(shortcuts, items);
    });
}

// Runs the merge to its end in one call. The merge gets its answers through the callbacks in
// `questions`, which refer to locals of this function and must not be kept beyond it.
void KLXShortcutImportFlow::importShortcuts(const PropertyList::Dictionary &shortcuts, const Items &items)
{
    // The removal dialog may come back after "Export Backup First…" with the same view, so
    // the view belongs to this holder rather than to one alert.
    QWidget holder;
    KLXShortcutImportSelectionViewController *candidatesView = nullptr;
    Backup::ImportQuestions questions;
    questions.conflict = [this](const KLXAplication &application, const QString &title, const QString &existing,
                             const QString &imported) {
        return presentImportConflictForApplication(application, title, existing, imported);
    };
    questions.removal = [&holder, &candidatesView](const Items &candidates) {
        // Built at the first removal question and reused afterwards, so the ticks survive a detour
        // through the export. A later call's candidates change only the count in the text, not the
        // rows.
        if (!candidatesView)
            candidatesView = new KLXShortcutImportSelectionViewController(candidates, &holder);
        Alert alert;
        alert.setMessageText(KLLocalized(QStringLiteral("Remove Shortcuts Missing From the Backup?")));
        alert.setInformativeText(KLFormat(KLLocalized(QStringLiteral(
                                              "This Mac has %lu keylooms that are not in the backup. Check the ones "
                                              "you want removed.\n\nYou can export a backup of your current "
                                              "shortcuts first.")),
            quint64(candidates.size())));
        alert.setAccessoryView(candidatesView);
        // The raw response goes back to the merge, so the order of these three buttons is part of
        // what the two sides agree on; Continue has to stay first.
        alert.addButtonWithTitle(KLLocalized(QStringLiteral("Continue")));
        alert.addButtonWithTitle(KLLocalized(QStringLiteral("Export Backup First…")));
        alert.addButtonWithTitle(KLLocalized(QStringLiteral("Cancel Import")));
        return alert.runModal();
    };
    // This export is modal, so the merge goes on only after the file name has been dealt with.
    questions.exportCurrent = [this]() { m_exports.exportBackupOfCurrentShortcuts(); };

    // Only the checked, enabled items are resolved; they too are looked up at once.
    QStringList domains;
    for (const auto &item : items) {
        // Both flags count: with A enabled and checked, B enabled but unchecked and C checked but
        // disabled, only A's domain is looked up.
        if (item && !item->separator && item->enabled && item->checked)
            domains.append(item->domain);
    }
    // A fresh look-up, since the selection's resolver ended with its function and applications may
    // have been installed or removed while the sheet was open.
    const KLXShortcutExportFlow::DomainResolver resolver(m_exports, domains);
    const Backup::ImportResult result = Backup::importShortcuts(shortcuts, items,
        [&resolver](const QString &domain, const QString &name, bool includeUnavailable) {
            return resolver.resolve(domain, name, includeUnavailable);
        },
        questions);
    // A cancelled merge ends here, with neither a reload nor a summary.
    if (result.cancelled)
        return;
    // Reloads before the summary appears, so the window behind the sheet shows the stored state.
    // The saved domains tell the editor whether the edited application's rows must be rebuilt.
    if (result.applications > 0)
        m_editor.reloadStoredShortcuts(result.savedDomains);
    // Shown even when no application was imported, so that skipped, unavailable and failed ones
    // are still reported.
    presentImportSummaryWithApplicationCount(result.applications, result.added, result.updated, result.skipped,
        result.removed, result.unavailable, result.failedApplications);
}

int KLXShortcutImportFlow::presentImportConflictForApplication(
    const KLXAplication &application, const QString &title, const QString &, const QString &imported)
{
    // A throwaway keyloom, made only because beautifiedTitle() turns the stored title into
    // readable text; it is never stored.
    const KLXKeyloom temporary(application.bundleIdentifier(), title, imported);
    Alert alert;
    alert.setMessageText(KLLocalized(QStringLiteral("Shortcut Conflict")));
    alert.setInformativeText(KLFormat(KLLocalized(QStringLiteral("%@ already has a shortcut for “%@”.")),
        application.localizedName(), temporary.beautifiedTitle()));
    alert.setIcon(application.icon());
    // As in the removal dialog, the caller gets the raw response, so a button's position is its
    // meaning; add or move one only together with the code that reads the answer.
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("Overwrite")));
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("Overwrite All")));
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("Skip Item")));
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("Skip All")));
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("Stop")));
    return alert.runModal();
}

// The last step of an import: the sheet has a single button and no callback, as nothing depends on
// the answer.
void KLXShortcutImportFlow::presentImportSummaryWithApplicationCount(quint64 applications, quint64 added,
    quint64 updated, quint64 skipped, quint64 removed, quint64 unavailable, const QStringList &failedApplications)
{
    auto alert = std::make_shared<Alert>();
    alert->setMessageText(KLLocalized(QStringLiteral("Import Complete")));
    alert->setInformativeText(
        Backup::summaryText(applications, added, updated, skipped, removed, unavailable, failedApplications));
    alert->setAlertStyle(Alert::Style::Informational);
    alert->addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
    Alert::beginSheet(alert, m_editor.sheetWindow(), nullptr);
}
