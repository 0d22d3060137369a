// Documents that reach the program: request files and backups, opened from outside or
// found in the request inbox.
#include "app/KLXAppDelegate.h"

#include "app/KLXSupportDirectory.h"
#include "platform/bundle/Localized.h"
#include "platform/bundle/UniformType.h"
#include "platform/log/SystemLog.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "platform/ui/Alert.h"
#include "shared/KLXShellNotifications.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString DocumentType = QStringLiteral("com.korvane.keylooms.shortcuts");
const QString DocumentExtension = QStringLiteral("keylooms");

QString describe(const QString &error)
{
    return error.isEmpty() ? QStringLiteral("(null)") : error;
}

} // namespace

bool KLXAppDelegate::applicationOpenFile(const QString &path)
{
    return openFileURL(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool KLXAppDelegate::isInsideSupportFolder(const QString &path) const
{
    // Only the folder that holds the entry is resolved, so "<support>/../x" is outside
    // while a link elsewhere that points into the folder stays where it lies itself.
    QString support = keyloomsSupportDirectory();
    const QFileInfo entry(path);
    const QString name = entry.fileName();
    const QString folder = QFileInfo(entry.absolutePath()).canonicalFilePath();
    if (support.isEmpty() || folder.isEmpty() || name.isEmpty() || name == QLatin1String(".")
        || name == QLatin1String(".."))
        return false;
    if (!support.endsWith(QLatin1Char('/')))
        support.append(QLatin1Char('/'));
    return (folder + QLatin1Char('/') + name).startsWith(support);
}

bool KLXAppDelegate::openFileURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    const auto contentType = UniformType::typeOfFileAtPath(path);
    if (!contentType)
        return false;
    const auto documentType = UniformType::typeWithIdentifier(DocumentType);
    if (!documentType || !contentType->conformsToType(*documentType))
        return false;
    return openDocumentData(url, path);
}

bool KLXAppDelegate::openDocumentData(const QUrl &url, const QString &path)
{
    QFile file(path);
    QByteArray data;
    bool readable = file.open(QIODevice::ReadOnly);
    if (readable) {
        data = file.read(MaximumBackupSize + 1);
        readable = file.error() == QFileDevice::NoError && data.size() <= MaximumBackupSize;
    }
    if (!readable) {
        SystemLog::write(KLFormat(QStringLiteral("Open error: Could not read %@"), url.toString()));
        return false;
    }

    QJsonParseError jsonError {};
    const QJsonDocument json = QJsonDocument::fromJson(data, &jsonError);
    if (json.isObject()) {
        if (data.size() > MaximumRequestSize) {
            SystemLog::write(KLFormat(QStringLiteral("Open error: Could not read %@"), url.toString()));
            return false;
        }
        const QJsonObject request = json.object();
        const QJsonValue kind = request.value(QStringLiteral("kind"));
        const QJsonValue version = request.value(QStringLiteral("version"));
        const bool inside = isInsideSupportFolder(path);
        if (kind.isString() && kind.toString() == QLatin1String("request") && version.isDouble() && version.toDouble() == 1) {
            if (inside)
                QFile::remove(path);
            const QVariantMap userInfo = request.toVariantMap();
            m_scheduler.schedule(std::chrono::milliseconds(500), [userInfo] {
                NotificationCenter::defaultCenter().post(KeyloomRequestNotificationName, nullptr, userInfo);
            });
            return true;
        }
        if (!inside) {
            Alert alert;
            alert.setAlertStyle(Alert::Style::Warning);
            alert.setMessageText(KLFormat(KLLocalized(QStringLiteral("Cannot read the file named “%@”")), QFileInfo(path).fileName()));
            alert.setInformativeText(KLLocalized(QStringLiteral("The file may have been created by a newer version of this application.")));
            alert.addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
            alert.runModal();
        }
        return false;
    }

    QString plistError;
    const PropertyList backup = PropertyList::parse(data, &plistError);
    if (backup.isDictionary() && backup.value(QStringLiteral("kind")).asString() == QStringLiteral("shortcutBackup")
        && backup.value(QStringLiteral("version")).isNumber() && backup.value(QStringLiteral("shortcuts")).isDictionary()) {
        m_pendingShortcutBackupImportURL = url;
        NotificationCenter::defaultCenter().post(KeyloomBackupImportNotificationName);
        return true;
    }
    if (plistError.isEmpty() && !backup.isNull())
        plistError = QStringLiteral("The property list is not a shortcut backup.");
    const QString jsonErrorText = jsonError.error == QJsonParseError::NoError
        ? QString()
        : KLFormat(QStringLiteral("%@ at offset %d"), jsonError.errorString(), jsonError.offset);
    SystemLog::write(KLFormat(QStringLiteral("Open error: %@ %@"), describe(jsonErrorText), describe(plistError)));
    return false;
}

QUrl KLXAppDelegate::takePendingShortcutBackupImportURL()
{
    if (!m_canImportPendingShortcutBackup)
        return {};
    return std::exchange(m_pendingShortcutBackupImportURL, QUrl());
}

void KLXAppDelegate::checkEditRequests()
{
    const QString inbox = keyloomsEditRequestsDirectory();
    if (inbox.isEmpty())
        return;
    // Regular files only, links never followed.
    const QFileInfoList entries = QDir(inbox).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    QList<QFileInfo> collected;
    qsizetype newest = -1;
    for (const QFileInfo &entry : entries) {
        if (entry.suffix().compare(DocumentExtension, Qt::CaseInsensitive) != 0 || entry.isSymLink())
            continue;
        collected.append(entry);
        const QDateTime created = entry.birthTime();
        const qsizetype index = collected.size() - 1;
        if (newest < 0 || !collected.at(newest).birthTime().isValid()
            || (created.isValid() && created > collected.at(newest).birthTime()))
            newest = index;
    }
    if (newest < 0)
        return;
    openFileURL(QUrl::fromLocalFile(collected.at(newest).absoluteFilePath()));
    for (const QFileInfo &entry : std::as_const(collected)) {
        // Listed as a regular file of the inbox; removing the name never touches a target.
        QFile::remove(entry.absoluteFilePath());
    }
}
