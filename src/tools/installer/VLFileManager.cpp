#include "tools/installer/VLFileManager.h"

#include "platform/log/SystemLog.h"
#include "platform/runtime/UniqueFd.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

const char *const VLFileManager::QuarantineAttributeName = "user.com.apple.quarantine";

namespace {

constexpr gid_t UnchangedGroup = static_cast<gid_t>(-1);

void warn(const QString &text)
{
    SystemLog::write(QStringLiteral("Warning: ") + text);
}

void setError(Error *error, qint64 code, const char *description)
{
    if (error)
        *error = Error::make(CocoaErrorDomain, code, QString::fromLatin1(description));
}

QString errorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The file-system representation of a URL; empty when it has none.
QByteArray fileSystemPath(const QUrl &url)
{
    if (!url.isLocalFile())
        return QByteArray();
    return QFile::encodeName(url.toLocalFile());
}

// A descriptor that names the item itself: a symbolic link is not followed, and
// nothing is read, so no permission on the content is needed.
int openItem(int dirFd, const char *name)
{
    return ::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// Extended attributes cannot be reached through an O_PATH descriptor directly; its
// /proc alias resolves to exactly the item the descriptor holds.
QByteArray procAlias(int fd)
{
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
}

bool hasQuarantine(int itemFd)
{
    return ::getxattr(procAlias(itemFd).constData(), VLFileManager::QuarantineAttributeName, nullptr, 0) >= 0;
}

bool removeQuarantine(int itemFd)
{
    return ::removexattr(procAlias(itemFd).constData(), VLFileManager::QuarantineAttributeName) == 0;
}

bool isDirectory(int itemFd)
{
    struct stat status;
    return ::fstat(itemFd, &status) == 0 && S_ISDIR(status.st_mode);
}

bool changeOwnership(int itemFd, uid_t owner, gid_t group)
{
    return ::fchownat(itemFd, "", owner, group, AT_EMPTY_PATH) == 0;
}

// Walks everything below a folder by descriptors. Each item is opened with openItem()
// relative to its parent, and a folder is entered through that same descriptor, so a
// symbolic link is never followed and the walk cannot leave the tree. visit() gets the
// item's descriptor and path; names beginning with a dot (and what lies under them)
// are passed over when skipHidden is set.
void walkTree(int folderFd, const QString &folderPath, bool skipHidden,
    const std::function<void(int itemFd, const QString &path)> &visit)
{
    UniqueFd listFd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR *listing = listFd.valid() ? ::fdopendir(listFd.get()) : nullptr;
    if (!listing) {
        const int code = errno;
        listFd.reset();
        warn(QStringLiteral("Error enumerating %1: %2").arg(folderPath, errorText(code)));
        return;
    }
    listFd.release(); // the folder stream owns it now
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(listing);
        if (!entry) {
            if (errno)
                warn(QStringLiteral("Error enumerating %1: %2").arg(folderPath, errorText(errno)));
            break;
        }
        const char *name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, ".."))
            continue;
        if (skipHidden && name[0] == '.')
            continue;
        const QString path = folderPath + u'/' + QFile::decodeName(name);
        const UniqueFd item(openItem(::dirfd(listing), name));
        if (!item.valid())
            continue;
        visit(item.get(), path);
        if (isDirectory(item.get()))
            walkTree(item.get(), path, skipHidden, visit);
    }
    ::closedir(listing);
}

} // namespace

bool VLFileManager::releaseItemFromQuarantineAtRootURL(const QUrl &rootURL, Error *error)
{
    if (rootURL.isEmpty() || !rootURL.isLocalFile()) {
        setError(error, 262, "Invalid URL for quarantine removal");
        return false;
    }
    const QByteArray rootPath = fileSystemPath(rootURL);
    if (rootPath.isEmpty())
        return true;
    const QString rootDisplay = QFile::decodeName(rootPath);

    const UniqueFd root(openItem(AT_FDCWD, rootPath.constData()));
    // Only a quarantined root is worked on; the items below are then cleared too.
    if (!root.valid() || !hasQuarantine(root.get()))
        return true;
    if (!removeQuarantine(root.get()))
        warn(QStringLiteral("Failed to remove quarantine from %1").arg(rootDisplay));

    if (isDirectory(root.get())) {
        walkTree(root.get(), rootDisplay, true, [](int itemFd, const QString &path) {
            if (hasQuarantine(itemFd) && !removeQuarantine(itemFd))
                warn(QStringLiteral("Failed to remove quarantine from %1").arg(path));
        });
    }
    return true;
}

bool VLFileManager::changeOwnerAndGroupOfItemAtRootURL(const QUrl &rootURL, const QUrl &matchURL, Error *error)
{
    if (rootURL.isEmpty() || matchURL.isEmpty()) {
        setError(error, 258, "Invalid URLs for ownership change");
        return false;
    }
    const QByteArray matchPath = fileSystemPath(matchURL);
    struct stat reference;
    if (matchPath.isEmpty()) {
        warn(QStringLiteral("Could not get attributes from %1: %2")
                 .arg(matchURL.path(), QStringLiteral("The URL is not a file URL")));
        return true;
    }
    if (::lstat(matchPath.constData(), &reference) != 0) {
        warn(
            QStringLiteral("Could not get attributes from %1: %2").arg(QFile::decodeName(matchPath), errorText(errno)));
        return true;
    }
    return changeOwnerOfItemAtURL(rootURL, reference.st_uid, reference.st_gid, error);
}

bool VLFileManager::changeOwnerOfItemAtURL(const QUrl &rootURL, uid_t owner, gid_t group, Error *)
{
    const QByteArray rootPath = fileSystemPath(rootURL);
    if (rootPath.isEmpty())
        return true;
    const QString rootDisplay = QFile::decodeName(rootPath);

    const UniqueFd root(openItem(AT_FDCWD, rootPath.constData()));
    if (!root.valid()) {
        warn(QStringLiteral("Could not open %1 for ownership change").arg(rootDisplay));
        return true;
    }
    if (!changeOwnership(root.get(), owner, group)) {
        if (group != UnchangedGroup && changeOwnership(root.get(), owner, UnchangedGroup))
            warn(QStringLiteral("Changed owner but not group for %1").arg(rootDisplay));
        else
            warn(QStringLiteral("Could not change ownership of %1").arg(rootDisplay));
    }

    if (isDirectory(root.get())) {
        // Hidden items included; failures below the root stay silent.
        walkTree(root.get(), rootDisplay, false, [owner, group](int itemFd, const QString &) {
            if (!changeOwnership(itemFd, owner, group) && group != UnchangedGroup)
                changeOwnership(itemFd, owner, UnchangedGroup);
        });
    }
    return true;
}

bool VLFileManager::updateModificationAndAccessTimeOfItemAtURL(const QUrl &url, Error *error)
{
    if (url.isEmpty() || !url.isLocalFile()) {
        setError(error, 262, "Invalid URL for timestamp update");
        return false;
    }
    const QByteArray path = fileSystemPath(url);
    if (path.isEmpty())
        return true;
    const QString display = QFile::decodeName(path);

    const UniqueFd item(openItem(AT_FDCWD, path.constData()));
    if (!item.valid()) {
        warn(QStringLiteral("Could not open %1 for timestamp update").arg(display));
        return true;
    }
    if (::utimensat(item.get(), "", nullptr, AT_EMPTY_PATH) != 0)
        warn(QStringLiteral("Could not update timestamps for %1").arg(display));
    return true;
}

bool VLFileManager::itemAtURLIsOnSameVolumeItemAsURL(const QUrl &url, const QUrl &otherURL)
{
    if (url.isEmpty() || otherURL.isEmpty())
        return false;
    const QByteArray first = fileSystemPath(url), second = fileSystemPath(otherURL);
    struct stat a, b;
    if (first.isEmpty() || second.isEmpty() || ::lstat(first.constData(), &a) != 0
        || ::lstat(second.constData(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev;
}
