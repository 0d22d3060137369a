/*
 * Translates between a shortcut row and the JSON request that carries it. For writing,
 * requestForRow builds the object and serialize turns it into text. For reading, isRequest tests
 * the kind and version of a parsed map, and target then picks out the values through helpers that
 * treat a wrong type as absent. A menu path is split into parents and title on the way out, and
 * Target::path joins them again on the way in.
 */
#include "backup/KLXShortcutRequest.h"

#include "backup/KLXShortcutBackup.h"
#include "backup/KLXShortcutDocument.h"
#include "store/KLXKeyloom.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaType>

namespace KLXShortcutRequest {

namespace {

// Tests the exact type first, because QVariant::toString would also turn a number or a boolean
// into text.
std::optional<QString> stringValue(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// The first element of an array value that is an object.
std::optional<QVariantMap> firstObject(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = value.toList();
    if (list.isEmpty() || list.first().typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return list.first().toMap();
}

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

} // namespace

QJsonObject requestForRow(
    const KLXKeyloom &row, const QString &applicationName, const QString &shortcutDisplayText, const QDateTime &now)
{
    QJsonObject request = QJsonObject::fromVariantMap(PropertyList(KLXShortcutDocument::headerValues(now)).toVariant().toMap());
    request.insert(QStringLiteral("kind"), Kind);
    request.insert(QStringLiteral("version"), 1);

    QJsonObject shortcut;
    const QString &title = row.title();
    if (title.contains(KLXMenuPathSeparator)) {
        QStringList components = title.split(KLXMenuPathSeparator);
        // A path that starts with the separator splits into an empty first part. With | as the
        // separator, "|File|Export" gives "", "File", "Export"; dropping the first leaves the
        // title "Export" and the parents ["File"].
        if (!components.isEmpty() && components.first().isEmpty())
            components.removeFirst();
        shortcut.insert(QStringLiteral("title"), components.isEmpty() ? QString() : components.takeLast());
        shortcut.insert(QStringLiteral("parents"), QJsonArray::fromStringList(components));
    } else {
        shortcut.insert(QStringLiteral("title"), title);
    }
    // Only a null key equivalent is left out; an empty string that is not null is still written.
    if (!row.keyEquivalent().isNull())
        shortcut.insert(QStringLiteral("keyEquivalent"), row.keyEquivalent());
    shortcut.insert(QStringLiteral("shortcut"), shortcutDisplayText);

    QJsonObject application;
    application.insert(QStringLiteral("bundleIdentifier"), row.bundleIdentifier().isNull() ? QString() : row.bundleIdentifier());
    if (!applicationName.isEmpty())
        application.insert(QStringLiteral("localizedName"), applicationName);
    application.insert(QStringLiteral("shortcuts"), QJsonArray { shortcut });
    request.insert(QStringLiteral("applications"), QJsonArray { application });
    return request;
}

QByteArray serialize(const QJsonObject &request)
{
    return QJsonDocument(request).toJson(QJsonDocument::Indented);
}

bool isRequest(const QVariantMap &request)
{
    // An absent kind or one that is no string gives nullopt, which never equals Kind.
    if (stringValue(request.value(QStringLiteral("kind"))) != Kind)
        return false;
    const QVariant version = request.value(QStringLiteral("version"));
    return isNumber(version) && version.toDouble() == 1.0;
}

QString Target::path() const
{
    // A missing title counts as empty, so the parents ["File"] alone give a path that ends in the
    // separator.
    return KLXMenuPathSeparator + (parents + QStringList { title.value_or(QString()) }).join(KLXMenuPathSeparator);
}

Target target(const QVariantMap &request)
{
    Target target;
    const auto application = firstObject(request.value(QStringLiteral("applications")));
    if (!application)
        return target;
    target.hasApplication = true;
    target.bundleIdentifier = stringValue(application->value(QStringLiteral("bundleIdentifier"))).value_or(QString());
    target.localizedName = stringValue(application->value(QStringLiteral("localizedName"))).value_or(QString());
    const auto shortcut = firstObject(application->value(QStringLiteral("shortcuts")));
    // The application's values stay filled in; only the title and the parents keep their empty
    // defaults.
    if (!shortcut)
        return target;
    target.title = stringValue(shortcut->value(QStringLiteral("title")));
    const QVariant parents = shortcut->value(QStringLiteral("parents"));
    if (parents.typeId() == QMetaType::QVariantList) {
        QStringList names;
        // All or nothing: ["File", 3] leaves the parents empty instead of keeping "File", so a
        // path is never built from part of a list.
        bool allStrings = true;
        for (const QVariant &parent : parents.toList()) {
            if (parent.typeId() != QMetaType::QString) {
                allStrings = false;
                break;
            }
            names.append(parent.toString());
        }
        if (allStrings)
            target.parents = names;
    }
    return target;
}

} // namespace KLXShortcutRequest
