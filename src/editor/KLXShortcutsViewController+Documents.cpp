// The shell's document notifications and the questions of the backup features. Applying a
// request and importing a parked backup belong to those features; until they are in, a
// request is kept and a parked backup stays where the shell put it.
#include "editor/KLXShortcutsViewController.h"

#include "platform/prefs/PreferencesService.h"
#include "store/KLXKeyloom.h"

namespace {
bool hasKeylooms(const KLXAplication *application)
{
    const PropertyList saved = KLXKeyloom::userKeyEquivalentsForApplication(application);
    return saved.isDictionary() && saved.count() > 0;
}
} // namespace

void KLXShortcutsViewController::keyloomRequestNotification(const Notification &notification)
{
    m_request = notification.userInfo;
    processRequest();
}

void KLXShortcutsViewController::keyloomBackupImportNotification(const Notification &)
{
    importPendingShortcutBackup();
}


bool KLXShortcutsViewController::hasExportableShortcuts() const
{
    if (m_allApplicationsApplication && hasKeylooms(m_allApplicationsApplication.get()))
        return true;
    const PropertyList list = PreferencesService::shared().copyValue(
        KLXKeyloom::CustomMenuApplicationsKey, KLXKeyloom::CustomMenuDomain);
    QStringList registered;
    if (const PropertyList::Array *entries = list.asArray()) {
        for (const PropertyList &entry : *entries) {
            const std::optional<QString> name = entry.asString();
            if (!name)
                continue;
            registered.append(*name);
            if (*name == PreferencesService::GlobalDomain)
                continue;
            const KLXAplication temporary(*name, *name);
            if (hasKeylooms(&temporary))
                return true;
        }
    }
    for (const ApplicationPointer &application : m_applications) {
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
