/*
 * Opens and reads files by path while refusing whatever is not an ordinary file on disk. Both
 * path-based entry points go through openChecked, which opens first and then judges the descriptor
 * itself, so the checks and the later reads concern the same file even if the path changes
 * meanwhile. The read loop works on a bare descriptor and enforces the size limit on the bytes
 * that actually arrive. Failures put a POSIX error in *error, when given, and yield an invalid
 * descriptor or nullopt.
 */
#include "platform/files/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

bool fail(Error *error, int number, const QString &description = {})
{
    if (error)
        *error = Error::make(PosixErrorDomain, number,
            description.isEmpty() ? QString::fromLocal8Bit(std::strerror(number)) : description);
    return false;
}

bool failNotRegular(Error *error)
{
    return fail(error, EINVAL, QStringLiteral("Not a regular file"));
}

// Kernel interfaces that show themselves as regular files: reading one may wait for
// events (/proc/kmsg), never end, or take something from the system as it reads.
bool isKernelFileSystem(int fd)
{
    struct statfs system {};
    // A failed query counts as an ordinary file system, so the file is still accepted.
    if (::fstatfs(fd, &system) != 0)
        return false;
    switch (static_cast<unsigned long>(system.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
        return true;
    default:
        return false;
    }
}

// The open of openRegularFile, with the descriptor left non-blocking when asked.
UniqueFd openChecked(const QString &path, Error *error, int extraFlags, struct stat *status, bool keepNonBlocking)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty()) {
        fail(error, ENOENT);
        return UniqueFd();
    }
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before its type could
    // be checked.
    UniqueFd fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraFlags));
    if (!fd.valid()) {
        fail(error, errno);
        return UniqueFd();
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) {
        fail(error, errno);
        return UniqueFd();
    }
    // A read-only open of a directory succeeds, so EISDIR has to be raised by hand.
    if (S_ISDIR(opened.st_mode)) {
        fail(error, EISDIR);
        return UniqueFd();
    }
    if (!S_ISREG(opened.st_mode) || isKernelFileSystem(fd.get())) {
        failNotRegular(error);
        return UniqueFd();
    }
    if (!keepNonBlocking) {
        const int flags = ::fcntl(fd.get(), F_GETFL);
        // Only O_NONBLOCK is cleared; other status flags, such as those from extraFlags, stay set.
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            fail(error, errno);
            return UniqueFd();
        }
    }
    if (status)
        *status = opened;
    return fd;
}

} // namespace

UniqueFd openRegularFile(const QString &path, Error *error, int extraFlags, struct stat *status)
{
    return openChecked(path, error, extraFlags, status, false);
}

std::optional<QByteArray> readRegularFile(
    const QString &path, qint64 maximumSize, Error *error, int extraFlags, struct stat *statusAfterReading,
    struct stat *statusAtOpen)
{
    struct stat status {};
    // Non-blocking to the end: a file that would make a read wait is no regular file.
    const UniqueFd fd = openChecked(path, error, extraFlags, &status, true);
    if (!fd.valid())
        return std::nullopt;
    // Refuses early, before any read; a file of exactly maximumSize passes.
    if (status.st_size > maximumSize) {
        fail(error, EFBIG);
        return std::nullopt;
    }
    // The size is a hint only: the file may grow while it is read, never past the bound.
    Error failure;
    std::optional<QByteArray> bytes = readAllFromDescriptor(fd.get(), maximumSize, qint64(status.st_size), &failure);
    if (!bytes) {
        if (failure.code == EAGAIN || failure.code == EWOULDBLOCK)
            failNotRegular(error);
        else if (error)
            *error = failure;
        return std::nullopt;
    }
    if (statusAfterReading && ::fstat(fd.get(), statusAfterReading) != 0) {
        fail(error, errno);
        return std::nullopt;
    }
    if (statusAtOpen)
        *statusAtOpen = status;
    return bytes;
}

std::optional<QByteArray> readAllFromDescriptor(int fd, qint64 maximumSize, qint64 sizeHint, Error *error)
{
    QByteArray bytes;
    // The hint is clamped: 10000 with a maximum of 4096 reserves 4096, and a negative one reserves
    // nothing.
    bytes.reserve(qsizetype(qBound<qint64>(0, sizeHint, maximumSize)));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(error, errno);
            return std::nullopt;
        }
        // End of file is the only successful exit; an empty file gives an empty array, not
        // nullopt.
        if (got == 0)
            return bytes;
        // Checked before appending: with a maximum of 100000, reads of 65536 and then 40000 bytes
        // would make 105536, so the second fails with EFBIG and the first is discarded.
        if (bytes.size() + got > maximumSize) {
            fail(error, EFBIG);
            return std::nullopt;
        }
        bytes.append(buffer, got);
    }
}
