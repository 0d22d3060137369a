// Documents that reach the program: request files and backups, opened from outside or
// found in the request inbox.
#include "app/KLXAppDelegate.h"

#include "app/KLXDocumentQueue.h"
#include "app/KLXSupportDirectory.h"
#include "backup/KLXShortcutBackup.h"
#include "backup/KLXShortcutDocument.h"
#include "backup/KLXShortcutRequest.h"
#include "platform/bundle/Localized.h"
#include "platform/bundle/UniformType.h"
#include "platform/log/SystemLog.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "platform/runtime/UniqueFd.h"
#include "platform/ui/Alert.h"
#include "shared/KLXShellNotifications.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Log text for an error that may be empty: a file that parses as a JSON array has no JSON error,
// so its half of the log line reads "(null)".
QString describe(const QString &error)
{
    return error.isEmpty() ? QStringLiteral("(null)") : error;
}

struct InboxEntry
{
    // The bare name within the listed folder, without a path.
    QString name;
    // Birth time; stays invalid when the file system reports none, which the choice of the newest
    // entry has to allow for.
    QDateTime created;
};

// The regular files of an open folder, links and everything else left out, by name.
QList<InboxEntry> regularFilesIn(int folder)
{
    QList<InboxEntry> entries;
    // closedir() also closes the descriptor the stream was opened on, so the stream gets a
    // duplicate and the caller's folder stays open for the later unlinkat() calls.
    const int listing = ::dup(folder);
    if (listing < 0)
        return entries;
    DIR *directory = ::fdopendir(listing);
    // When fdopendir() fails it has not taken the descriptor over, so it must be closed here.
    if (!directory) {
        ::close(listing);
        return entries;
    }
    while (const dirent *entry = ::readdir(directory)) {
        struct statx status {};
        // Looked up relative to the open folder and without following links, so a link is seen as
        // a link and dropped; "." and ".." drop out as directories.
        if (::statx(folder, entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME, &status) != 0
            || !S_ISREG(status.stx_mode))
            continue;
        InboxEntry found { QFile::decodeName(entry->d_name), {} };
        // The kernel sets this bit only if it filled in the birth time. Seconds and nanoseconds
        // become milliseconds: 12 s and 345,678,901 ns give 12,345.
        if (status.stx_mask & STATX_BTIME)
            found.created = QDateTime::fromMSecsSinceEpoch(
                qint64(status.stx_btime.tv_sec) * 1000 + status.stx_btime.tv_nsec / 1000000);
        entries.append(found);
    }
    ::closedir(directory);
    // readdir() promises no order; sorting makes the choice between entries with equal or missing
    // times repeatable.
    std::sort(entries.begin(), entries.end(), [](const InboxEntry &a, const InboxEntry &b) { return a.name < b.name; });
    return entries;
}

} // namespace

bool KLXAppDelegate::applicationOpenFile(const QString &path)
{
    return openFileURL(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

void KLXAppDelegate::openFiles(const QStringList &paths)
{
    // Made on first use. The queue gets one callback that opens a path and one that tells whether
    // an earlier document is still being dealt with.
    if (!m_documentQueue) {
        m_documentQueue = std::make_unique<KLXDocumentQueue>(
            &m_scheduler, [this](const QString &path) { openFileFromOutside(path); },
            [this] { return isOpeningDocument(); });
    }
    // Relative paths are resolved now, against the current directory of this moment, because the
    // queue may open them later. "/a/b/../c" becomes "/a/c".
    QStringList absolute;
    absolute.reserve(paths.size());
    for (const QString &path : paths)
        absolute.append(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    m_documentQueue->enqueue(absolute);
}

bool KLXAppDelegate::isOpeningDocument() const
{
    // A request waits for its notice, a backup opened at launch for the end of launch;
    // after that, whatever they brought up (alerts, sheets, panels) is on screen.
    return m_requestsInFlight > 0
        || (!m_pendingShortcutBackupImportURL.isEmpty() && !m_canImportPendingShortcutBackup)
        || AlertPresenter::shared().isPresenting() || QApplication::activeModalWidget() != nullptr;
}

void KLXAppDelegate::openFileFromOutside(const QString &path)
{
    // An empty refusal after a failure means openDocument has already shown its own alert, so a
    // second one is not raised.
    QString refusal;
    if (openDocument(QUrl::fromLocalFile(path), &refusal) || refusal.isEmpty())
        return;
    Alert alert;
    alert.setAlertStyle(Alert::Style::Warning);
    alert.setMessageText(
        KLFormat(KLLocalized(QStringLiteral("The document “%@” could not be opened.")), QFileInfo(path).fileName()));
    alert.setInformativeText(refusal);
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
    alert.runModal();
}

bool KLXAppDelegate::isInsideSupportFolder(const QString &path) const
{
    // Only the folder that holds the entry is resolved, so "<support>/../x" is outside
    // while a link elsewhere that points into the folder stays where it lies itself.
    QString support = keyloomsSupportDirectory();
    const QFileInfo entry(path);
    const QString name = entry.fileName();
    const QString folder = QFileInfo(entry.absolutePath()).canonicalFilePath();
    // canonicalFilePath() is empty for a folder that does not exist; such a path counts as
    // outside.
    if (support.isEmpty() || folder.isEmpty() || name.isEmpty() || name == QLatin1String(".")
        || name == QLatin1String(".."))
        return false;
    // The closing slash keeps a sibling out: with support "/data/Keylooms", "/data/Keylooms2/x"
    // must not match.
    if (!support.endsWith(QLatin1Char('/')))
        support.append(QLatin1Char('/'));
    return (folder + QLatin1Char('/') + name).startsWith(support);
}

bool KLXAppDelegate::openFileURL(const QUrl &url)
{
    // Reasons for refusal are dropped here; the caller learns only true or false.
    return openDocument(url, nullptr);
}

// Returns true once a request is scheduled or a backup is announced, not when either has been
// carried out. On false, refusal holds the reason, except for a JSON object that is no request,
// where it is left untouched.
bool KLXAppDelegate::openDocument(const QUrl &url, QString *refusal)
{
    const auto refuse = [refusal](const QString &reason) {
        if (refusal)
            *refusal = reason;
        return false;
    };
    if (!url.isLocalFile())
        return refuse(KLLocalized(QStringLiteral("It is not a file.")));
    const QString path = url.toLocalFile();
    const auto contentType = UniformType::typeOfFileAtPath(path);
    const auto documentType = UniformType::typeWithIdentifier(KLXShortcutDocument::DocumentType);
    if (!contentType || !documentType || !contentType->conformsToType(*documentType)) {
        // lstat() does not follow links, so a dangling link is reported as the wrong kind of
        // document rather than as missing.
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            return refuse(KLLocalized(QStringLiteral("There is no such file.")));
        return refuse(KLLocalized(QStringLiteral("It is not a Keylooms document.")));
    }

    Error readError;
    // The kind is unknown until the content is parsed, so the backup limit applies to the read and
    // the request limit is checked once the data proves to be a JSON object.
    const std::optional<QByteArray> read
        = KLXShortcutDocument::readDocument(path, KLXShortcutDocument::MaximumBackupSize, &readError);
    const auto unreadable = [&](const QString &reason) {
        SystemLog::write(KLFormat(QStringLiteral("Open error: Could not read %@"), url.toString()));
        return refuse(reason);
    };
    if (!read)
        return unreadable(readError.localizedDescription());
    const QByteArray &data = *read;

    QJsonParseError jsonError {};
    const QJsonDocument json = QJsonDocument::fromJson(data, &jsonError);
    // Only a JSON object is taken for a request; a JSON array or anything that is not JSON goes on
    // to the property list reader.
    if (json.isObject()) {
        if (data.size() > KLXShortcutDocument::MaximumRequestSize)
            return unreadable(
                QStringLiteral("“%1” is too large to be a Keylooms document.").arg(path));
        const QVariantMap request = json.object().toVariantMap();
        const bool inside = isInsideSupportFolder(path);
        if (KLXShortcutRequest::isRequest(request)) {
            // The content is already held in request, so the file in the support folder can go
            // before the notice is posted. Files elsewhere belong to the user and are kept.
            if (inside)
                QFile::remove(path);
            // Raised before the 500 ms wait and lowered only after the post, so isOpeningDocument
            // holds the queue back for the whole span.
            ++m_requestsInFlight;
            m_scheduler.schedule(
                std::chrono::milliseconds(500),
                [this, request] {
                    NotificationCenter::defaultCenter().post(KeyloomRequestNotificationName, nullptr, request);
                    --m_requestsInFlight;
                },
                this);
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
    if (backup.isDictionary() && KLXShortcutBackup::looksLikeBackup(backup)) {
        // Set before the post, so that an observer can take the URL while handling the notice.
        m_pendingShortcutBackupImportURL = url;
        NotificationCenter::defaultCenter().post(KeyloomBackupImportNotificationName);
        return true;
    }
    // The list parsed but is no backup; without this text the log would give no reason for it.
    if (plistError.isEmpty() && !backup.isNull())
        plistError = QStringLiteral("The property list is not a shortcut backup.");
    const QString jsonErrorText = jsonError.error == QJsonParseError::NoError
        ? QString()
        : KLFormat(QStringLiteral("%@ at offset %d"), jsonError.errorString(), jsonError.offset);
    SystemLog::write(KLFormat(QStringLiteral("Open error: %@ %@"), describe(jsonErrorText), describe(plistError)));
    return refuse(KLLocalized(QStringLiteral("It holds neither a shortcut request nor a shortcut backup.")));
}

QUrl KLXAppDelegate::takePendingShortcutBackupImportURL()
{
    if (!m_canImportPendingShortcutBackup)
        return {};
    // Taking the URL clears it, so a second call gets an empty one. Before imports are allowed,
    // the early return leaves it in place.
    return std::exchange(m_pendingShortcutBackupImportURL, QUrl());
}

QString KLXAppDelegate::supportDirectory()
{
    Error error;
    const QString support = keyloomsSupportDirectory(&error);
    if (support.isEmpty() && !error.description.isEmpty() && !m_supportDirectoryFailed) {
        // The program cannot keep its files: the error, then the end, once the main loop
        // runs (launch may still be under way).
        m_supportDirectoryFailed = true;
        Alert::alertWithError(error)->runModal();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    }
    return support;
}

// Opens only the newest document in the inbox, then removes every one collected; files with
// another extension are left alone.
void KLXAppDelegate::checkEditRequests()
{
    const QString support = supportDirectory();
    if (support.isEmpty())
        return;
    const QString inbox = support + QStringLiteral("/EditRequests");
    const QByteArray native = QFile::encodeName(inbox);
    // The folder itself is never followed: an inbox that is a link would open and delete
    // the files of wherever it points.
    const UniqueFd folder(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        // A missing inbox is passed over silently; only a link is logged.
        struct stat status {};
        if (::lstat(native.constData(), &status) == 0 && S_ISLNK(status.st_mode))
            SystemLog::write(KLFormat(QStringLiteral("Request inbox refused: %@ is a symbolic link"), inbox));
        return;
    }
    QList<InboxEntry> collected;
    qsizetype newest = -1;
    for (const InboxEntry &entry : regularFilesIn(folder.get())) {
        if (QFileInfo(entry.name).suffix().compare(KLXShortcutDocument::FileExtension, Qt::CaseInsensitive) != 0)
            continue;
        collected.append(entry);
        const qsizetype index = collected.size() - 1;
        // An entry without a time gives way to whatever follows it, and a timed one only to a
        // later time. For a (no time), b (10:00), c (09:00) the choice goes a, b and stays b; with
        // no times at all the last name wins.
        if (newest < 0 || !collected.at(newest).created.isValid()
            || (entry.created.isValid() && entry.created > collected.at(newest).created))
            newest = index;
    }
    if (newest < 0)
        return;
    // Must come before the removal, since the document is read by its path.
    openFileURL(QUrl::fromLocalFile(inbox + QLatin1Char('/') + collected.at(newest).name));
    for (const InboxEntry &entry : std::as_const(collected)) {
        // Removed through the folder held open: only the inbox's own names go, never a
        // link's target.
        ::unlinkat(folder.get(), QFile::encodeName(entry.name).constData(), 0);
    }
}
