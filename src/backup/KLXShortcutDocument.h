#pragma once

#include "platform/plist/PropertyList.h"
#include "platform/runtime/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// What backup and request files share: the document type, the header values that
// describe where a file was made, the check of the domain names they carry, and a
// careful reader for the files themselves.
namespace KLXShortcutDocument {

inline const QString DocumentType = QStringLiteral("com.korvane.keylooms.shortcuts");
inline const QString FileExtension = QStringLiteral("keylooms");
inline const QString Creator = QStringLiteral("com.korvane.Keylooms");
inline const QString GlobalDomain = QStringLiteral("NSGlobalDomain");
inline const QString AnyApplicationDomain = QStringLiteral("kCFPreferencesAnyApplication");

inline const QString ErrorDomain = QStringLiteral("KLXShortcutDocument");
enum ErrorCode { NotARegularFile = 1, TooLarge = 2, ChangedWhileReading = 3 };

// Size caps applied before a document is parsed.
constexpr qint64 MaximumBackupSize = 8 * 1024 * 1024;
constexpr qint64 MaximumRequestSize = 64 * 1024;

// "dateCreated" (internet date and time in UTC, whole seconds, "Z"), "creator",
// "inputSource", "inputSourceName" and "locale"; values the system cannot give are left
// out.
PropertyList::Dictionary headerValues(const QDateTime &now);
QString internetDateTime(const QDateTime &moment);

// A domain name as the files may carry it: reverse-DNS characters (letters, digits,
// ".", "-", "_"), no "/", not starting with ".", of a length the preferences service
// takes. "NSGlobalDomain" passes.
bool isValidDomain(const QString &domain);

// Reads a whole document: a regular file (a symbolic link, folder, FIFO or device is
// refused without being opened for reading), at most maximumSize bytes, and unchanged
// in size and time while it was read. Nothing with *error set on failure.
std::optional<QByteArray> readDocument(const QString &path, qint64 maximumSize, Error *error = nullptr);

} // namespace KLXShortcutDocument
