// The shell's document notifications: a request to apply, or a backup the shell parked.
#include "editor/KLXShortcutsViewController.h"

void KLXShortcutsViewController::keyloomRequestNotification(const Notification &notification)
{
    m_request = notification.userInfo;
    processRequest();
}

void KLXShortcutsViewController::keyloomBackupImportNotification(const Notification &)
{
    importPendingShortcutBackup();
}
