#pragma once

#include <QString>

// The two in-process notifications by which the application shell hands documents to the
// editor (default notification centre, no object). A request carries the decoded request
// dictionary as its user info; a backup import carries nothing: the editor takes the
// parked file from the shell with KLXApplicationShell::takePendingShortcutBackupImportURL().
inline const QString KeyloomRequestNotificationName = QStringLiteral("KeyloomRequestNotificationName");
inline const QString KeyloomBackupImportNotificationName = QStringLiteral("KeyloomBackupImportNotificationName");
