// The Full Disk Access gate of every operation that writes another application's
// preferences.
#include "editor/KLXShortcutsViewController.h"

#include "frameworks/permora/PermoraRequestStatusCenter.h"
#include "platform/bundle/Localized.h"
#include "platform/ui/Alert.h"
#include "shared/KLXApplicationShell.h"

// Returns true without showing anything when access is already granted. Otherwise a modal alert
// runs and the result is false whichever button is pressed, even after the instructions were
// opened, so the user has to repeat the action once access is granted.
bool KLXShortcutsViewController::checkFullDiskAccess()
{
    if (PermoraRequestStatusCenter::sharedRequestStatusCenter()->privacyAuthorizationStatusForIdentifier(
            PermoraPrivacyFullDiskAccess)
        == PermoraStatusGranted)
        return true;
    Alert alert;
    alert.setMessageText(KLLocalized(QStringLiteral("Full Disk Access")));
    alert.setInformativeText(KLLocalized(
        QStringLiteral("Keylooms needs “Full Disk Access” permissions in order to edit keyboard shortcuts.")));
    alert.setAlertStyle(Alert::Style::Warning);
    // Added first, so this is the button that runModal() reports as FirstButtonReturn.
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("Grant Permission")));
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("Cancel")));
    // The instructions belong to the shell's preferences window.
    if (alert.runModal() == Alert::FirstButtonReturn)
        KLXApplicationShell::shared().showFullDiskAccessInstructions();
    return false;
}
