/*
 * Gathers the applications that have stored key equivalents and writes them to a backup file the
 * user picks. exportableApplications() collects records from the registered domains and the
 * sidebar, with DomainResolver turning domain names into records; the editor supplies the sidebar,
 * the selection and the window. exportPreferringSelectedApplications() asks for scope and path in
 * a sheet and finishes in its callback, while exportBackupOfCurrentShortcuts() takes everything
 * and waits for the panel. Both build a header, add names and entries to it, and write only if
 * there is at least one entry.
 */
#include "backup/KLXShortcutExportFlow.h"

#include "backup/KLXShortcutBackup.h"
#include "backup/KLXShortcutDocument.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/prefs/PreferencesService.h"
#include "platform/runtime/Scheduler.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Panels.h"
#include "platform/workspace/Workspace.h"
#include "store/KLXTitleCollator.h"

#include <QPointer>
#include <QRadioButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace Backup = KLXShortcutBackup;

namespace {

const QString GlobalDomain = KLXShortcutDocument::GlobalDomain;

bool hasKeylooms(const KLXAplication *application)
{
    return Backup::storedKeyEquivalents(application).has_value();
}

// Entries that are not strings are passed over, and a value that is no array gives no domains.
// Repeated names are not filtered here.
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

// Sorts in place behind an optional pinned first record, recognised by its empty identifier. The
// pointers are copied into keyed first, so the range can be overwritten in sorted order; records
// with equal collation keys keep their order.
void sortByName(KLXShortcutExportFlow::Applications &applications, bool keepFirstWithoutIdentifier)
{
    if (applications.isEmpty())
        return;
    auto begin = applications.begin();
    if (keepFirstWithoutIdentifier && applications.first()->bundleIdentifier().isEmpty())
        ++begin;
    QList<std::pair<QByteArray, KLXShortcutExportFlow::ApplicationPointer>> keyed;
    for (auto it = begin; it != applications.end(); ++it)
        keyed.append({ KLXTitleCollator::sortKey((*it)->localizedName()), *it });
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    auto out = begin;
    for (const auto &pair : keyed)
        *out++ = pair.second;
}

SavePanelOptions backupSavePanel()
{
    SavePanelOptions options;
    options.directoryKind = PanelDirectory::Backups;
    options.allowedFileExtensions = { KLXShortcutDocument::FileExtension };
    options.nameFieldStringValue = KLLocalized(QStringLiteral("Keylooms Backup"));
    return options;
}

void writeBackup(const PropertyList::Dictionary &backup, const QString &path)
{
    Error error;
    if (!Backup::write(backup, path, &error))
        Alert::alertWithError(error)->runModal();
}

} // namespace

KLXShortcutExportFlow::KLXShortcutExportFlow(KLXShortcutFlowEditor &editor, Scheduler *scheduler)
    : m_editor(editor)
    , m_scheduler(Scheduler::given(scheduler))
{
}

// Builds a resolver for this one domain, with an application lookup of its own. Code that handles
// many domains does better with one DomainResolver for all of them, as in
// exportableApplications().
KLXShortcutExportFlow::ApplicationPointer KLXShortcutExportFlow::applicationForDomain(
    const QString &domain, const QString &localizedName, bool includeUnavailable) const
{
    return DomainResolver(*this, { domain }).resolve(domain, localizedName, includeUnavailable);
}

// Asks for all application paths in a single request up front and indexes the sidebar by
// case-folded identifier, so that resolve() can find a record from these tables.
KLXShortcutExportFlow::DomainResolver::DomainResolver(const KLXShortcutExportFlow &flow, const QStringList &domains)
    : m_flow(flow)
{
    QStringList identifiers;
    identifiers.reserve(domains.size());
    for (const QString &domain : domains) {
        // The global names stand for no bundle, and resolve() refuses an invalid name anyway, so
        // neither is looked up.
        if (domain != GlobalDomain && domain != KLXShortcutDocument::AnyApplicationDomain
            && KLXShortcutDocument::isValidDomain(domain))
            identifiers.append(domain);
    }
    if (!identifiers.isEmpty())
        m_paths = Workspace::sharedWorkspace()->urlsForApplicationsWithBundleIdentifiers(identifiers);
    // Backwards, so that the first record of each letter-case group is the one kept.
    const Applications &sidebar = flow.m_editor.sidebarApplications();
    for (auto it = sidebar.crbegin(); it != sidebar.crend(); ++it) {
        if (!(*it)->bundleIdentifier().isEmpty())
            m_sidebar.insert((*it)->bundleIdentifier().toCaseFolded(), *it);
    }
    m_genericIcon = flow.m_editor.genericApplicationIcon();
}

// Tries the sources in a fixed order: the all-applications record, the sidebar, an installed
// bundle and, if asked for, a placeholder. The sidebar comes before the bundle so that a listed
// application keeps its shared record instead of getting a second one. Gives null for an invalid
// domain, and for one found nowhere when includeUnavailable is false.
KLXShortcutExportFlow::ApplicationPointer KLXShortcutExportFlow::DomainResolver::resolve(
    const QString &domain, const QString &localizedName, bool includeUnavailable) const
{
    if (domain == GlobalDomain || domain == KLXShortcutDocument::AnyApplicationDomain)
        return m_flow.m_editor.allApplicationsRecord();
    if (!KLXShortcutDocument::isValidDomain(domain))
        return nullptr;
    if (const ApplicationPointer listed = m_sidebar.value(domain.toCaseFolded()))
        return listed;
    // Filled by the constructor, so a domain has to be among those given there to be found as an
    // installed bundle.
    const QString path = m_paths.value(domain);
    if (!path.isEmpty()) {
        const Bundle bundle(path);
        auto application = std::make_shared<KLXAplication>(domain,
            localizedName.isEmpty() ? m_flow.m_editor.localizedNameForApplicationBundle(bundle) : localizedName);
        application->setIcon(m_flow.m_editor.iconForApplicationBundle(bundle));
        return application;
    }
    if (includeUnavailable) {
        auto application = std::make_shared<KLXAplication>(domain, localizedName.isEmpty() ? domain : localizedName);
        application->setIcon(m_genericIcon);
        return application;
    }
    return nullptr;
}

// Collects first and sorts afterwards: the all-applications record, the registered domains, then
// the sidebar applications, each only if it has entries. The result lists the installed ones by
// name, followed by those that are not installed.
KLXShortcutExportFlow::Applications KLXShortcutExportFlow::exportableApplications() const
{
    const QStringList registered = customMenuApplications();
    QStringList domains = registered;
    for (const ApplicationPointer &application : m_editor.sidebarApplications())
        domains.append(application->bundleIdentifier());
    const DomainResolver resolver(*this, domains);

    Applications list;
    // Starts with the global domain, whose record is added separately, so a registered
    // "NSGlobalDomain" does not add it again.
    QSet<QString> seen { GlobalDomain };
    const ApplicationPointer allApplications = m_editor.allApplicationsRecord();
    if (allApplications && hasKeylooms(allApplications.get()))
        list.append(allApplications);
    for (const QString &domain : registered) {
        if (seen.contains(domain))
            continue;
        const ApplicationPointer application = resolver.resolve(domain, QString(), true);
        if (application && hasKeylooms(application.get())) {
            list.append(application);
            seen.insert(domain);
        }
    }
    for (const ApplicationPointer &application : m_editor.sidebarApplications()) {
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
        // The all-applications record has no bundle to look for and belongs to the first group. It
        // was put into list first, so it is also first in installed, where sortByName() expects
        // it.
        if (application->bundleIdentifier().isEmpty() || resolver.isInstalled(application->bundleIdentifier()))
            installed.append(application);
        else
            others.append(application);
    }
    sortByName(installed, true);
    sortByName(others, false);
    return installed + others;
}

// Matches by domain and returns the records from applications, not those of the selection. A
// selected application that is not exportable, or whose domain is already taken, is passed over;
// the order is that of the selection.
KLXShortcutExportFlow::Applications KLXShortcutExportFlow::exportableSelectedSidebarApplicationsFromApplications(
    const Applications &applications) const
{
    QHash<QString, ApplicationPointer> byDomain;
    for (const ApplicationPointer &application : applications)
        byDomain.insert(Backup::domainForApplication(application.get()), application);
    Applications selected;
    QSet<QString> taken;
    for (const ApplicationPointer &application : m_editor.selectedSidebarApplications()) {
        if (!application || (application->bundleIdentifier().isNull() && application->localizedName().isEmpty()))
            continue; // the separator row
        const QString domain = Backup::domainForApplication(application.get());
        if (taken.contains(domain) || !byDomain.contains(domain))
            continue;
        selected.append(byDomain.value(domain));
        taken.insert(domain);
    }
    return selected;
}

PropertyList::Dictionary KLXShortcutExportFlow::shortcutBackupRootDictionary() const
{
    return Backup::rootDictionary(m_scheduler.clock().now());
}

// Delivers in two places: the names go into header, the entries are returned. The caller puts the
// entries under "shortcuts" itself, after checking that there are any.
PropertyList::Dictionary KLXShortcutExportFlow::shortcutBackupDictionaryForApplications(
    const Applications &applications, PropertyList::Dictionary &header) const
{
    PropertyList::Dictionary names;
    const PropertyList::Dictionary entries = Backup::entriesForApplications(applications, &names);
    header.insert(Backup::ApplicationNamesKey, PropertyList(names));
    return entries;
}

void KLXShortcutExportFlow::presentEmptyExportAlert()
{
    auto alert = std::make_shared<Alert>();
    alert->setMessageText(KLLocalized(QStringLiteral("Nothing to Export")));
    alert->setInformativeText(KLLocalized(QStringLiteral("No keylooms were found for the selected applications.")));
    alert->addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
    Alert::beginSheet(alert, m_editor.sheetWindow(), nullptr);
}

// The applications are listed when the sheet opens, but their stored entries are read once a path
// is chosen, so key changes made in between are in the file.
void KLXShortcutExportFlow::exportPreferringSelectedApplications(bool preferSelected)
{
    const Applications all = exportableApplications();
    if (all.isEmpty()) {
        beep();
        return;
    }
    const Applications selected = exportableSelectedSidebarApplicationsFromApplications(all);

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
    const bool selectedOn = preferSelected && !selected.isEmpty();
    selectedButton->setEnabled(!selected.isEmpty());
    selectedButton->setChecked(selectedOn);
    allButton->setChecked(!selectedOn);
    connect(allButton, &QRadioButton::clicked, this, [this]() { selectExportScope(); });
    connect(selectedButton, &QRadioButton::clicked, this, [this]() { selectExportScope(); });
    layout->addWidget(allButton);
    layout->addWidget(selectedButton);
    accessory->adjustSize();

    // Shared rather than captured by value, because a lambda that is not mutable could not add
    // names and entries to its own copy. The creation time is the moment the sheet opens.
    auto header = std::make_shared<PropertyList::Dictionary>(shortcutBackupRootDictionary());
    SavePanelOptions options = backupSavePanel();
    options.accessoryView = accessory;
    QPointer<KLXShortcutExportFlow> self(this);
    QPointer<QRadioButton> allChoice(allButton);
    PanelPresenter::shared().beginSavePanel(options, m_editor.sheetWindow(),
        [self, accessory, allChoice, all, selected, header](std::optional<QString> path) {
            // Must be read before the accessory, which owns the button, is deleted. The deletion
            // comes ahead of the checks below so that a cancelled panel or a destroyed flow also
            // frees it.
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
            writeBackup(*header, *path);
        });
}

// Unlike the sheet version, this reads the entries before the panel opens and waits for its
// answer, so the write has been tried or the panel dismissed by the time it returns. With nothing
// to export it beeps and opens no panel.
void KLXShortcutExportFlow::exportBackupOfCurrentShortcuts()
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
    if (const std::optional<QString> path = PanelPresenter::shared().runSavePanel(backupSavePanel()))
        writeBackup(header, *path);
}

// Stops at the first hit and resolves no domain to a bundle, which makes it lighter than
// exportableApplications().
bool KLXShortcutExportFlow::hasExportableShortcuts() const
{
    const ApplicationPointer allApplications = m_editor.allApplicationsRecord();
    if (allApplications && hasKeylooms(allApplications.get()))
        return true;
    const QStringList registered = customMenuApplications();
    for (const QString &name : registered) {
        if (name == GlobalDomain)
            continue;
        const KLXAplication temporary(name, name);
        if (hasKeylooms(&temporary))
            return true;
    }
    for (const ApplicationPointer &application : m_editor.sidebarApplications()) {
        // Registered domains were tried above; leaving them out here saves a second read.
        if (!application->bundleIdentifier().isEmpty() && !registered.contains(application->bundleIdentifier())
            && hasKeylooms(application.get()))
            return true;
    }
    return false;
}

bool KLXShortcutExportFlow::hasExportableSelectedSidebarApplications() const
{
    for (const ApplicationPointer &application : m_editor.selectedSidebarApplications()) {
        if (hasKeylooms(application.get()))
            return true;
    }
    return false;
}
