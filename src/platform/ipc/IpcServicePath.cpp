/*
 * Decides in which folder a service's socket lives and builds its path. A listener asks
 * listeningDirectory() for one folder, which must pass isSafeDirectory(); a client gets a list
 * from clientDirectories() and tries it in order. Either folder then goes to socketPath() together
 * with the service name. A folder set on the shared instance replaces the usual choice on both
 * sides, so listener and client still meet.
 */
#include "IpcServicePath.h"

#include "platform/runtime/SharedService.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

const QString IpcServicePath::ErrorDomain = QStringLiteral("KeyloomsIPC");

namespace {
// Empty unless the shared instance was built with a folder; callers take empty as a sign to apply
// the usual rules.
QString directoryOverride()
{
    return SharedService<IpcServicePath>::instance()->onlyDirectory();
}
void setError(Error *error, int code, const QString &description)
{
    if (error)
        *error = Error::make(IpcServicePath::ErrorDomain, code, description);
}
} // namespace

// Without a slash or a leading dot, a name can be neither a path nor "." or "..", so the socket
// stays directly inside its folder.
bool IpcServicePath::isValidServiceName(const QString &name)
{
    if (name.isEmpty() || name.size() > 200 || name.startsWith(QLatin1Char('.')))
        return false;
    for (QChar c : name) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_');
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<QString> IpcServicePath::listeningDirectory(Error *error)
{
    QString directory = directoryOverride();
    if (directory.isEmpty()) {
        if (geteuid() == 0)
            directory = QStringLiteral("/run");
        else
            directory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    }
    if (directory.isEmpty()) {
        setError(error, NoServiceDirectory,
            QStringLiteral("No runtime directory for services (XDG_RUNTIME_DIR is not set)"));
        return std::nullopt;
    }
    // The check also covers a folder that came from the override or the environment.
    if (!isSafeDirectory(directory, error))
        return std::nullopt;
    return directory;
}

QStringList IpcServicePath::clientDirectories()
{
    const QString override = directoryOverride();
    if (!override.isEmpty())
        return { override };
    QStringList directories;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Root skips XDG_RUNTIME_DIR, matching listeningDirectory(), where a root service listens in
    // /run whatever the environment says.
    if (!runtime.isEmpty() && geteuid() != 0)
        directories.append(runtime);
    directories.append(QStringLiteral("/run"));
    return directories;
}

bool IpcServicePath::isSafeDirectory(const QString &directory, Error *error)
{
    // lstat() does not follow a symbolic link, so a link to a directory fails the directory test
    // below.
    struct stat status;
    if (lstat(QFile::encodeName(directory).constData(), &status) != 0) {
        setError(error, UnsafeServiceDirectory,
            QStringLiteral("Service directory %1 cannot be read: %2")
                .arg(directory, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        setError(
            error, UnsafeServiceDirectory, QStringLiteral("Service directory %1 is not a directory").arg(directory));
        return false;
    }
    if (status.st_uid != 0 && status.st_uid != geteuid()) {
        setError(error, UnsafeServiceDirectory,
            QStringLiteral("Service directory %1 belongs to another user").arg(directory));
        return false;
    }
    // Modes 0700 and 0755 pass; 0775 and 1777 are refused, as the sticky bit is not considered.
    if (status.st_mode & (S_IWGRP | S_IWOTH)) {
        setError(
            error, UnsafeServiceDirectory, QStringLiteral("Service directory %1 is writable by others").arg(directory));
        return false;
    }
    return true;
}

std::optional<QString> IpcServicePath::socketPath(const QString &directory, const QString &serviceName, Error *error)
{
    if (!isValidServiceName(serviceName)) {
        setError(error, InvalidServiceName, QStringLiteral("Invalid service name: %1").arg(serviceName));
        return std::nullopt;
    }
    const QString path = QDir(directory).filePath(serviceName);
    // The length is counted in encoded bytes, and equality is refused to leave room for the
    // terminating null. With the 108 bytes Linux gives sun_path, the longest path is 107 bytes: in
    // /run a name of 102 characters fits and one of 103 does not, although isValidServiceName()
    // accepts up to 200.
    if (QFile::encodeName(path).size() >= qsizetype(sizeof(sockaddr_un::sun_path))) {
        setError(error, InvalidServiceName, QStringLiteral("Socket path too long: %1").arg(path));
        return std::nullopt;
    }
    return path;
}

IpcServicePath::IpcServicePath(const QString &onlyDirectory)
    : m_onlyDirectory(onlyDirectory)
{ }

std::shared_ptr<IpcServicePath> IpcServicePath::makeDefaultService()
{
    return std::make_shared<IpcServicePath>();
}
