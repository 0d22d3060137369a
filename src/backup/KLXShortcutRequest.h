#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class KLXKeyloom;

// The one-shortcut request file: a JSON object of kind "request", version 1, naming one
// menu item of one application. This namespace writes and reads the file's content; the
// editor applies a request.
namespace KLXShortcutRequest {

inline const QString Kind = QStringLiteral("request");

// The request for a row: the document header values, the row's bundle identifier (empty
// for the All Applications row), the edited application's name, the title split into
// "parents" and "title", the row's key-equivalent string and the recorder's display text
// of its key combination.
QJsonObject requestForRow(
    const KLXKeyloom &row, const QString &applicationName, const QString &shortcutDisplayText, const QDateTime &now);
QByteArray serialize(const QJsonObject &request);

// kind "request" and a "version" that is a number equal to 1 (not a boolean).
bool isRequest(const QVariantMap &request);

// What applying reads of a request, every value type-checked (a wrong type counts as
// absent).
struct Target
{
    bool hasApplication = false; // "applications" starts with an object
    QString bundleIdentifier; // empty: the All Applications row
    QString localizedName;
    std::optional<QString> title;
    QStringList parents;
    // ESC, then the parents and the title joined by ESC.
    QString path() const;
};
Target target(const QVariantMap &request);

} // namespace KLXShortcutRequest
