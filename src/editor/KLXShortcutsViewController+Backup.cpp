// Backups: which applications are exported and in what order, the export panels, and the
// import with its selection sheet, questions and summary. The file format and the merge
// live in the backup library.
#include "editor/KLXShortcutsViewController.h"

#include "backup/KLXShortcutBackup.h"
#include "backup/KLXShortcutDocument.h"
#include "backup/KLXShortcutImportSelectionViewController.h"
#include "editor/core/KLXApplicationList.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/prefs/PreferencesService.h"
#include "platform/runtime/Scheduler.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Panels.h"
#include "platform/workspace/Workspace.h"
#include "shared/KLXApplicationShell.h"
#include "store/KLXTitleCollator.h"

#include <QDir>
#include <QFileInfo>
#include <QRadioButton>
#include <QSet>
#include <QVBoxLayout>

namespace Backup = KLXShortcutBackup;

namespace {

// The all-applications entry is stored under this domain. applicationForDomain turns it into
// m_allApplicationsApplication instead of looking it up in the workspace.
const QString GlobalDomain = KLXShortcutDocument::GlobalDomain;

// Tests whether a stored table is there at all, not how many entries it has.
bool hasKeylooms(const KLXAplication *application)
{
    return Backup::storedKeyEquivalents(application).has_value();
}

// Reads the list of domains registered as having custom menu keys. A missing value or one of
// another type gives an empty list, and entries that are not strings are skipped. Order and
// duplicates are kept, so a caller that needs unique domains has to filter them.
QStringList customMenuApplications()
{
    QStringList domains;
    const PropertyList list
        = PreferencesService::shared().copyValue(KLXKeyloom::CustomMenuApplicationsKey, KLXKeyloom::CustomMenuDomain);
    if (const PropertyList::Array *entries = list.asArray()) {
        for (const PropertyList &entry : *entries) {
            if (const auto name = entry.asString())
                domains.append(*name);
        }
    }
    return domains;
}

// Asks the workspace on each call. An empty location means that no application with this
// identifier was found.
bool isInstalled(const QString &bundleIdentifier)
{
    return !Workspace::sharedWorkspace()->urlForApplicationWithBundleIdentifier(bundleIdentifier).isEmpty();
}

// Sorts in place by collation key, computed once per application rather than at each comparison.
// With keepFirstWithoutIdentifier a leading entry without a bundle identifier stays where it is:
// [All Applications, Zebra, Mail] becomes [All Applications, Mail, Zebra].
void sortByName(KLXShortcutsViewController::Applications &applications, bool keepFirstWithoutIdentifier)
{
    if (applications.isEmpty())
        return;
    auto begin = applications.begin();
    if (keepFirstWithoutIdentifier && applications.first()->bundleIdentifier().isEmpty())
        ++begin;
    QList<std::pair<QByteArray, KLXShortcutsViewController::ApplicationPointer>> keyed;
    for (auto it = begin; it != applications.end(); ++it)
        keyed.append({ KLXTitleCollator::sortKey((*it)->localizedName()), *it });
    // The stable sort keeps applications with equal keys in their incoming order, so the list does
    // not shuffle between two exports.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // The pairs hold their own shared pointers, so overwriting the range loses no application.
    // Exactly as many are written back as were read from begin on.
    auto out = begin;
    for (const auto &pair : keyed)
        *out++ = pair.second;
}

OpenPanelOptions backupOpenPanel()
{
    OpenPanelOptions options;
    options.allowedFileExtensions = { KLXShortcutDocument::FileExtension };
    options.allowsMultipleSelection = false;
    options.canChooseDirectories = false;
    options.canChooseFiles = true;
    options.prompt = KLLocalized(QStringLiteral("Import"));
    options.message = KLLocalized(QStringLiteral("Select a Keylooms backup file."));
    return options;
}

SavePanelOptions backupSavePanel()
{
    SavePanelOptions options;
    options.allowedFileExtensions = { KLXShortcutDocument::FileExtension };
    options.nameFieldStringValue = KLLocalized(QStringLiteral("Keylooms Backup"));
    return options;
}

} // namespace

// ---- Export -------------------------------------------------------------------------------

QString KLXShortcutsViewController::domainForApplication(const KLXAplication *application)
{
    return Backup::domainForApplication(application);
}

// Resolves a domain in a fixed order: the two special domains, the loaded list, the installed
// applications and, if includeUnavailable is set, a placeholder. The result can be null, even with
// includeUnavailable, when the domain is not valid.
KLXShortcutsViewController::ApplicationPointer KLXShortcutsViewController::applicationForDomain(
    const QString &domain, const QString &localizedName, bool includeUnavailable) const
{
    if (domain == GlobalDomain || domain == KLXShortcutDocument::AnyApplicationDomain)
        return m_allApplicationsApplication;
    // Has to come before the lookups below: domains also arrive from backup files, and an invalid
    // one must neither reach the workspace nor become a placeholder.
    if (!KLXShortcutDocument::isValidDomain(domain))
        return nullptr;
    for (const ApplicationPointer &application : m_applications) {
        // Case is ignored, so "com.example.Editor" finds a loaded "com.example.editor". The object
        // returned keeps its own spelling of the identifier, which can differ from the domain
        // asked for.
        if (!application->bundleIdentifier().isEmpty()
            && application->bundleIdentifier().compare(domain, Qt::CaseInsensitive) == 0)
            return application;
    }
    // Installed but not in the loaded list. A new object is made on every call, so two results for
    // one domain must be compared by identifier, not by pointer. A name given by the caller wins
    // over the one in the bundle.
    const QString path = Workspace::sharedWorkspace()->urlForApplicationWithBundleIdentifier(domain);
    if (!path.isEmpty()) {
        const Bundle bundle(path);
        auto application = std::make_shared<KLXAplication>(
            domain, localizedName.isEmpty() ? localizedNameForApplicationBundle(bundle) : localizedName);
        application->setIcon(iconForApplicationBundle(bundle));
        return application;
    }
    // The placeholder lets keylooms of an application that is not installed be exported and
    // listed. Without a name it shows the domain itself.
    if (includeUnavailable) {
        auto application = std::make_shared<KLXAplication>(domain, localizedName.isEmpty() ? domain : localizedName);
        application->setIcon(KLXApplicationList::genericApplicationIcon());
        return application;
    }
    return nullptr;
}

// Gathers candidates from three sources: the all-applications entry, the registered domains and
// the loaded applications, taking those that have stored keylooms. The result is the
// all-applications entry, then installed applications by name, then those not installed by name.
KLXShortcutsViewController::Applications KLXShortcutsViewController::exportableApplications() const
{
    Applications list;
    // Seeded with the global domain because the registered list may name it too.
    // applicationForDomain would then return the all-applications object and it would be listed
    // twice.
    QSet<QString> seen { GlobalDomain };
    if (m_allApplicationsApplication && hasKeylooms(m_allApplicationsApplication.get()))
        list.append(m_allApplicationsApplication);
    for (const QString &domain : customMenuApplications()) {
        if (seen.contains(domain))
            continue;
        // Unavailable applications are asked for as well, so that the keylooms of an application
        // since removed still get into the backup.
        const ApplicationPointer application = applicationForDomain(domain, QString(), true);
        if (application && hasKeylooms(application.get())) {
            list.append(application);
            seen.insert(domain);
        }
    }
    // Picks up loaded applications that have keylooms but were not added from the registered list.
    for (const ApplicationPointer &application : m_applications) {
        const QString &identifier = application->bundleIdentifier();
        if (identifier.isEmpty() || seen.contains(identifier))
            continue;
        if (hasKeylooms(application.get())) {
            list.append(application);
            seen.insert(identifier);
        }
    }
    Applications installed;
    Applications others;
    for (const ApplicationPointer &application : list) {
        // An entry without an identifier cannot be looked up. It counts as installed, which keeps
        // it in the group that is placed first.
        if (application->bundleIdentifier().isEmpty() || isInstalled(application->bundleIdentifier()))
            installed.append(application);
        else
            others.append(application);
    }
    // Entries without an identifier all went to the installed group, so that is the one sort that
    // has to hold a first entry in place.
    sortByName(installed, true);
    sortByName(others, false);
    return installed + others;
}

// Intersects the sidebar selection with the exportable list. The objects come from the list passed
// in, the order from the sidebar, and a domain selected twice is taken once. A selected
// application without keylooms drops out because it is not in that list.
KLXShortcutsViewController::Applications KLXShortcutsViewController::exportableSelectedSidebarApplicationsFromApplications(
    const Applications &applications) const
{
    QHash<QString, ApplicationPointer> byDomain;
    for (const ApplicationPointer &application : applications)
        byDomain.insert(domainForApplication(application.get()), application);
    Applications selected;
    QSet<QString> taken;
    for (const ApplicationPointer &application : selectedSidebarApplications()) {
        // Both conditions must hold for a row to be dropped. A row that has a name goes on even
        // without an identifier and is matched by its domain.
        if (!application || (application->bundleIdentifier().isNull() && application->localizedName().isEmpty()))
            continue; // the separator row
        const QString domain = domainForApplication(application.get());
        if (taken.contains(domain) || !byDomain.contains(domain))
            continue;
        selected.append(byDomain.value(domain));
        taken.insert(domain);
    }
    return selected;
}

// The time is taken from the scheduler's clock, so the backup's date follows the same clock as the
// controller's timers.
PropertyList::Dictionary KLXShortcutsViewController::shortcutBackupRootDictionary() const
{
    return Backup::rootDictionary(m_scheduler.clock().now());
}

// Returns the entries and, as a side effect, stores the application names in header. The entries
// are not put into header here: the caller checks them for emptiness first and then inserts them
// under ShortcutsKey.
PropertyList::Dictionary KLXShortcutsViewController::shortcutBackupDictionaryForApplications(
    const Applications &applications, PropertyList::Dictionary &header) const
{
    PropertyList::Dictionary names;
    const PropertyList::Dictionary entries = Backup::entriesForApplications(applications, &names);
    header.insert(Backup::ApplicationNamesKey, PropertyList(names));
    return entries;
}

// Used once the save panel has closed and the chosen scope turns out to give no entries. When
// nothing can be exported from the start, the callers beep and open no panel.
void KLXShortcutsViewController::presentEmptyExportAlert()
{
    auto alert = std::make_shared<Alert>();
    alert->setMessageText(KLLocalized(QStringLiteral("Nothing to Export")));
    alert->setInformativeText(KLLocalized(QStringLiteral("No keylooms were found for the selected applications.")));
    alert->addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
    Alert::beginSheet(alert, window(), nullptr);
}

void KLXShortcutsViewController::exportAll(QObject *)
{
    exportPreferringSelectedApplications(false);
}

void KLXShortcutsViewController::exportSelected(QObject *)
{
    exportPreferringSelectedApplications(true);
}

// A click needs no work: the two radio buttons share a parent, so Qt makes them exclusive, and the
// choice is read from the button when the panel closes.
void KLXShortcutsViewController::selectExportScope(QObject *)
{
}

// Opens the save panel with a choice between everything and the selection. Both application lists
// are fixed before the panel opens, so changing the sidebar selection meanwhile does not alter the
// export. The entries of the chosen applications are collected in the completion.
void KLXShortcutsViewController::exportPreferringSelectedApplications(bool preferSelected)
{
    const Applications all = exportableApplications();
    if (all.isEmpty()) {
        beep();
        return;
    }
    const Applications selected = exportableSelectedSidebarApplicationsFromApplications(all);

    // Made without a parent. The completion deletes it before its early returns, so a cancelled
    // panel releases it too.
    auto *accessory = new QWidget;
    accessory->setObjectName(QStringLiteral("exportScope"));
    auto *layout = new QVBoxLayout(accessory);
    layout->setContentsMargins(20, 14, 20, 14);
    layout->setSpacing(8);
    auto *allButton = new QRadioButton(KLLocalized(QStringLiteral("Export All Keylooms")), accessory);
    allButton->setObjectName(QStringLiteral("all"));
    auto *selectedButton
        = new QRadioButton(KLLocalized(QStringLiteral("Export Selected Applications Shortcuts")), accessory);
    selectedButton->setObjectName(QStringLiteral("selected"));
    // The preference for the selection counts only if the selection has something to export. With
    // one selected application that has no keylooms, selected is empty, its button is disabled and
    // "all" is checked, even when called from exportSelected.
    const bool selectedOn = preferSelected && !selected.isEmpty();
    selectedButton->setEnabled(!selected.isEmpty());
    selectedButton->setChecked(selectedOn);
    allButton->setChecked(!selectedOn);
    connect(allButton, &QRadioButton::clicked, this, [this]() { selectExportScope(); });
    connect(selectedButton, &QRadioButton::clicked, this, [this]() { selectExportScope(); });
    layout->addWidget(allButton);
    layout->addWidget(selectedButton);
    accessory->adjustSize();

    // Held by a shared pointer because the completion is not a mutable lambda: a dictionary
    // captured by value would be const there, and names and entries could not be added.
    auto header = std::make_shared<PropertyList::Dictionary>(shortcutBackupRootDictionary());
    SavePanelOptions options = backupSavePanel();
    options.accessoryView = accessory;
    // Both pointers turn null if their object is destroyed while the panel is open, which the
    // completion tests before using them.
    QPointer<KLXShortcutsViewController> self(this);
    QPointer<QRadioButton> allChoice(allButton);
    PanelPresenter::shared().beginSavePanel(options, window(),
        [self, accessory, allChoice, all, selected, header](std::optional<QString> path) {
            // Must be read before the accessory is deleted, since the button is its child and goes
            // with it. If the button is already gone, the export falls back to everything.
            const bool exportAllChosen = !allChoice || allChoice->isChecked();
            delete accessory;
            if (!self || !path)
                return;
            const Applications &chosen = exportAllChosen ? all : selected;
            if (chosen.isEmpty()) {
                self->presentEmptyExportAlert();
                return;
            }
            const PropertyList::Dictionary entries = self->shortcutBackupDictionaryForApplications(chosen, *header);
            if (entries.isEmpty()) {
                self->presentEmptyExportAlert();
                return;
            }
            header->insert(Backup::ShortcutsKey, PropertyList(entries));
            Error error;
            if (!Backup::write(*header, *path, &error))
                Alert::alertWithError(error)->runModal();
        });
}

// Export without a scope choice, which the import offers before it removes shortcuts. It uses the
// blocking form of the save panel, so the file is written or the panel cancelled by the time it
// returns and the import can go on. Here the entries are collected before the panel opens. The
// caller gets no result, so a cancelled or failed save looks the same to it as a finished one.
void KLXShortcutsViewController::exportBackupOfCurrentShortcuts()
{
    const Applications all = exportableApplications();
    if (all.isEmpty()) {
        beep();
        return;
    }
    PropertyList::Dictionary header = shortcutBackupRootDictionary();
    const PropertyList::Dictionary entries = shortcutBackupDictionaryForApplications(all, header);
    if (entries.isEmpty()) {
        beep();
        return;
    }
    header.insert(Backup::ShortcutsKey, PropertyList(entries));
    const std::optional<QString> path = PanelPresenter::shared().runSavePanel(backupSavePanel());
    if (!path)
        return;
    Error error;
    if (!Backup::write(header, *path, &error))
        Alert::alertWithError(error)->runModal();
}

// Gives a yes or no without building the export list: it stops at the first application with
// stored keylooms and does without sorting, icons and workspace lookups.
bool KLXShortcutsViewController::hasExportableShortcuts() const
{
    if (m_allApplicationsApplication && hasKeylooms(m_allApplicationsApplication.get()))
        return true;
    const QStringList registered = customMenuApplications();
    for (const QString &name : registered) {
        if (name == GlobalDomain)
            continue;
        // A bare object with the domain as its name is enough to look up stored keylooms.
        const KLXAplication temporary(name, name);
        if (hasKeylooms(&temporary))
            return true;
    }
    for (const ApplicationPointer &application : m_applications) {
        // Registered identifiers were tested in the loop above, so their storage is not read a
        // second time.
        if (!application->bundleIdentifier().isEmpty() && !registered.contains(application->bundleIdentifier())
            && hasKeylooms(application.get()))
            return true;
    }
    return false;
}

bool KLXShortcutsViewController::hasExportableSelectedSidebarApplications() const
{
    for (const ApplicationPointer &application : selectedSidebarApplications()) {
        if (hasKeylooms(application.get()))
            return true;
    }
    return false;
}

// ---- Import -------------------------------------------------------------------------------

void KLXShortcutsViewController::import(QObject *)
{
    // The controller may be gone when the panel closes, hence the guarded pointer. A missing or
    // empty list of paths means that there is nothing to import.
    QPointer<KLXShortcutsViewController> self(this);
    PanelPresenter::shared().beginOpenPanel(backupOpenPanel(), window(), [self](std::optional<QStringList> paths) {
        if (self && paths && !paths->isEmpty())
            self->importShortcutBackupAtURL(paths->first());
    });
}

// Imports a backup parked with the shell. It returns quietly as long as the view is not loaded or
// has no window, because the sheets of the import need one.
void KLXShortcutsViewController::importPendingShortcutBackup()
{
    if (!isViewLoaded() || !window() || !window()->isWindow())
        return;
    KLXApplicationShell &shell = KLXApplicationShell::shared();
    if (!shell.isApplicationDelegate())
        return;
    // Taken after the checks above, so a call that comes too early leaves the URL with the shell
    // for a later one.
    const QUrl url = shell.takePendingShortcutBackupImportURL();
    if (url.isValid() && url.isLocalFile())
        importShortcutBackupAtURL(url.toLocalFile());
}

// Reads and checks the file and then hands its shortcuts to the selection sheet. Nothing is stored
// at this stage, so each return here leaves the current keylooms as they were.
void KLXShortcutsViewController::importShortcutBackupAtURL(const QString &path)
{
    if (!checkFullDiskAccess())
        return;
    Error error;
    const PropertyList document = Backup::read(path, &error);
    if (!document.isDictionary()) {
        std::shared_ptr<Alert> alert;
        // A read error that has a description is shown as it is. A file that was read but whose
        // root is not a dictionary gets the general text.
        if (!error.description.isEmpty()) {
            alert = Alert::alertWithError(error);
        } else {
            alert = std::make_shared<Alert>();
            alert->setMessageText(KLLocalized(QStringLiteral("Cannot read shortcut backup")));
            alert->setInformativeText(KLLocalized(QStringLiteral("The file is not a compatible Keylooms backup.")));
            alert->addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
        }
        Alert::beginSheet(alert, window(), nullptr);
        return;
    }
    const Backup::Check check = Backup::check(document);
    // The shortcuts are dereferenced without a test, so Check::Backup must imply that ShortcutsKey
    // holds a dictionary. The names carry no such condition and are checked by the callee.
    if (check == Backup::Check::Backup) {
        presentImportSelectionForShortcuts(
            *document.value(Backup::ShortcutsKey).asDictionary(), document.value(Backup::ApplicationNamesKey));
        return;
    }
    auto alert = std::make_shared<Alert>();
    alert->setMessageText(KLLocalized(QStringLiteral("Cannot read shortcut backup")));
    alert->addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
    alert->setInformativeText(check == Backup::Check::NewerVersion
            ? KLLocalized(QStringLiteral(
                  "The file was created by a newer version of Keylooms. Update Keylooms to import it."))
            : KLLocalized(QStringLiteral("The file is not a compatible Keylooms backup.")));
    Alert::beginSheet(alert, window(), nullptr);
}

// Turns the backup's entries into selectable items and asks which to import. The same shared items
// go to the selection view and later to importShortcuts.
void KLXShortcutsViewController::presentImportSelectionForShortcuts(
    const PropertyList::Dictionary &shortcuts, const PropertyList &applicationNames)
{
    // Names of the wrong type are replaced by an empty value, so a damaged name table does not
    // prevent the import.
    const Backup::SelectionList list = Backup::selectionItems(
        shortcuts, applicationNames.isDictionary() ? applicationNames : PropertyList(),
        [this](const QString &domain, const QString &name, bool includeUnavailable) {
            return applicationForDomain(domain, name, includeUnavailable);
        },
        [](const QString &domain) { return isInstalled(domain); },
        m_allApplicationsApplication ? m_allApplicationsApplication->localizedName() : QString(),
        KLXApplicationList::genericApplicationIcon());

    auto *selection = new KLXShortcutImportSelectionViewController(list.items);
    auto alert = std::make_shared<Alert>();
    alert->setMessageText(KLLocalized(QStringLiteral("Import Shortcuts")));
    const QString choose = KLLocalized(QStringLiteral("Choose the application shortcuts to import."));
    alert->setInformativeText(list.hasUnavailable
            ? KLFormat(QStringLiteral("%@\n\n%@"), choose,
                  KLLocalized(QStringLiteral(
                      "Greyed applications aren't installed — install them and import this file again.")))
            : choose);
    alert->setAccessoryView(selection);
    alert->addButtonWithTitle(KLLocalized(QStringLiteral("Import")));
    alert->addButtonWithTitle(KLLocalized(QStringLiteral("Cancel")));
    QPointer<KLXShortcutsViewController> self(this);
    // The sheet's handler can run after the caller's document is gone, so it keeps its own copies
    // of the dictionary and the item list.
    const auto items = list.items;
    Alert::beginSheet(alert, window(), [self, shortcuts, items](int response) {
        if (self && response == Alert::FirstButtonReturn)
            self->importShortcuts(shortcuts, items);
    });
}

void KLXShortcutsViewController::importShortcuts(
    const PropertyList::Dictionary &shortcuts, const QList<std::shared_ptr<KLXShortcutImportItem>> &items)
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
    questions.removal = [&holder, &candidatesView](const QList<std::shared_ptr<KLXShortcutImportItem>> &candidates) {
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
        alert.addButtonWithTitle(KLLocalized(QStringLiteral("Continue")));
        alert.addButtonWithTitle(KLLocalized(QStringLiteral("Export Backup First…")));
        alert.addButtonWithTitle(KLLocalized(QStringLiteral("Cancel Import")));
        return alert.runModal();
    };
    questions.exportCurrent = [this]() { exportBackupOfCurrentShortcuts(); };

    const Backup::ImportResult result = Backup::importShortcuts(shortcuts, items,
        [this](const QString &domain, const QString &name, bool includeUnavailable) {
            return applicationForDomain(domain, name, includeUnavailable);
        },
        questions);
    if (result.cancelled)
        return;
    if (result.applications > 0 || !result.failedApplications.isEmpty()) {
        loadApplications();
        // The rows are rebuilt from what the import stored, whatever they were built from:
        // a recorder's save leaves userKeyEquivalents at the dictionary from before it, and
        // an import that writes that same dictionary back would otherwise keep the rows
        // (and the next edit would write them over the import).
        m_keylooms.reset();
        loadKeylooms();
        validateShortcuts();
    }
    presentImportSummaryWithApplicationCount(result.applications, result.added, result.updated, result.skipped,
        result.removed, result.unavailable, result.failedApplications);
}

// Returns the raw response, so the order of the five buttons must match what the merge expects.
// The unnamed parameter is the existing key equivalent, which the text does not show.
int KLXShortcutsViewController::presentImportConflictForApplication(
    const KLXAplication &application, const QString &title, const QString &, const QString &imported)
{
    // Never stored; it exists to get the readable form of the menu title for the message.
    const KLXKeyloom temporary(application.bundleIdentifier(), title, imported);
    Alert alert;
    alert.setMessageText(KLLocalized(QStringLiteral("Shortcut Conflict")));
    alert.setInformativeText(KLFormat(KLLocalized(QStringLiteral("%@ already has a shortcut for “%@”.")),
        application.localizedName(), temporary.beautifiedTitle()));
    alert.setIcon(application.icon());
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("Overwrite")));
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("Overwrite All")));
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("Skip Item")));
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("Skip All")));
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("Stop")));
    return alert.runModal();
}

// Also shown when every count is 0, since only a cancelled import returns before it.
void KLXShortcutsViewController::presentImportSummaryWithApplicationCount(quint64 applications, quint64 added,
    quint64 updated, quint64 skipped, quint64 removed, quint64 unavailable, const QStringList &failedApplications)
{
    auto alert = std::make_shared<Alert>();
    alert->setMessageText(KLLocalized(QStringLiteral("Import Complete")));
    alert->setInformativeText(
        Backup::summaryText(applications, added, updated, skipped, removed, unavailable, failedApplications));
    alert->setAlertStyle(Alert::Style::Informational);
    alert->addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
    Alert::beginSheet(alert, window(), nullptr);
}
