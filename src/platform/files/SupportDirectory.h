#pragma once

#include "platform/runtime/Error.h"

#include <QString>

// The program's own folder in the account: "~/Library/Application Support/
// com.korvane.Keylooms", from HOME as it is at the call. Backups, crash reporting and the
// request inbox live under it.
inline const QString SupportDirectoryName = QStringLiteral("com.korvane.Keylooms");

// The folder's path; nothing is created. Empty when there is no home folder.
QString applicationSupportPath();

// The folder, created with its parents when missing, symbolic links resolved. Empty with
// *error (when given) set when there is no home folder or the folder cannot be made
// (something else is in its place, or the Library is not writable).
QString makeApplicationSupportDirectory(Error *error = nullptr);
