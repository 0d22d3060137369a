/*
 * Creates or reuses a folder below an open parent descriptor and returns it open, or an invalid
 * descriptor with the reason in *problem.
 */
#include "frameworks/crashclient/CrashFolder.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

UniqueFd openCrashFolder(int parent, const QByteArray &name, QString *problem)
{
    // EEXIST says nothing about what stands there; the open and fstat below decide that.
    if (::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST) {
        *problem = QString::fromLocal8Bit(std::strerror(errno));
        return UniqueFd();
    }
    UniqueFd folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        *problem = errno == ELOOP || errno == ENOTDIR ? QStringLiteral("a symbolic link or no folder")
                                                      : QString::fromLocal8Bit(std::strerror(errno));
        return UniqueFd();
    }
    struct stat status {};
    // Checked on the open descriptor, so the answer holds for the very folder returned.
    if (::fstat(folder.get(), &status) != 0 || status.st_uid != ::geteuid()) {
        *problem = QStringLiteral("not owned by this user");
        return UniqueFd();
    }
    // mkdirat leaves the mode of an existing folder alone.
    if (::fchmod(folder.get(), 0700) != 0) {
        *problem = QString::fromLocal8Bit(std::strerror(errno));
        return UniqueFd();
    }
    return folder;
}
