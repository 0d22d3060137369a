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

// Size caps applied before a document is parsed; a request is the smaller kind, so a
// document of up to the backup's cap is read and, when it is JSON, held to the request's.
constexpr qint64 MaximumBackupSize = 8 * 1024 * 1024;
constexpr qint64 MaximumRequestSize = 1024 * 1024;

// "dateCreated" (internet date and time in UTC, whole seconds, "Z"), "creator",
// "inputSource", "inputSourceName" and "locale"; values the system cannot give are left
// out.
PropertyList::Dictionary headerValues(const QDateTime &now);
QString internetDateTime(const QDateTime &moment);

// A domain name as the files may carry it: reverse-DNS characters (letters, digits,
// ".", "-", "_"), no "/", not starting with ".", of a length the preferences service
// takes. "NSGlobalDomain" passes.
bool isValidDomain(const QString &domain);

// Reads a whole document: a regular file named directly (a symbolic link, folder, FIFO,
// device or kernel file is refused as "… is not a document file."), at most maximumSize
// bytes, and unchanged in size and time while it was read. Nothing with *error set on
// failure. Every door reads documents this way, so a backup and a request follow the
// same rule.
std::optional<QByteArray> readDocument(const QString &path, qint64 maximumSize, Error *error = nullptr);

} // namespace KLXShortcutDocument
