#pragma once

#include <QString>

// The permissions the framework knows: Full Disk Access and Accessibility. The values are
// also the anchors of their panes in the privacy settings.
inline const QString PermoraPrivacyFullDiskAccess = QStringLiteral("Privacy_AllFiles");
inline const QString PermoraPrivacyAssistive = QStringLiteral("Privacy_Accessibility");

// Status values: granted, and the two values that mean not granted.
enum PermoraAuthorizationStatus { PermoraStatusDenied = 0, PermoraStatusNotDetermined = 1, PermoraStatusGranted = 2 };
