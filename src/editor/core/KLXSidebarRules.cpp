/*
 * Decides which application records can be edited and which one to fall back on when nothing is
 * selected. The functions keep no state, pass over null entries in the list and compare records
 * with isEqual() instead of by address.
 */
#include "editor/core/KLXSidebarRules.h"

bool KLXSidebarRules::isSelectable(const KLXAplication &application)
{
    return !application.localizedName().isEmpty();
}

KLXSidebarRules::Applications KLXSidebarRules::selectableApplicationsFromApplications(
    const Applications &applications)
{
    Applications selectable;
    for (const Pointer &application : applications) {
        if (application && isSelectable(*application))
            selectable.append(application);
    }
    return selectable;
}

bool KLXSidebarRules::containsApplication(const Applications &applications, const KLXAplication &application)
{
    for (const Pointer &listed : applications) {
        if (listed && listed->isEqual(application))
            return true;
    }
    return false;
}

KLXSidebarRules::Pointer KLXSidebarRules::fallbackSelectedApplication(
    const Applications &applications, const Pointer &lastSelected, const Pointer &allApplications)
{
    if (lastSelected && containsApplication(applications, *lastSelected)) {
        // The listed record itself, so that selecting it selects a row.
        for (const Pointer &listed : applications) {
            // The match may be a different object from lastSelected, for instance after the list
            // was rebuilt. A match without a name is not returned, and the search goes on to the
            // later choices.
            if (listed && listed->isEqual(*lastSelected) && isSelectable(*listed))
                return listed;
        }
    }
    if (allApplications && containsApplication(applications, *allApplications))
        return allApplications;
    const Applications selectable = selectableApplicationsFromApplications(applications);
    return selectable.isEmpty() ? Pointer() : selectable.first();
}
