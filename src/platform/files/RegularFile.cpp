/*
 * Opens and reads files that must be regular ones, and reads descriptors to their end under a byte
 * limit. readRegularFile() opens through openRegularFile(), takes the size from the status that
 * call fills in, and hands the descriptor to readAllFromDescriptor(), which can also be called
 * alone.
 */
#include "platform/files/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Callers pass errno by value, so the number is fixed before building the text can change it.
bool fail(Error *error, int number, const QString &description = {})
{
    if (error)
        *error = Error::make(PosixErrorDomain, number,
            description.isEmpty() ? QString::fromLocal8Bit(std::strerror(number)) : description);
    return false;
}

} // namespace

UniqueFd openRegularFile(const QString &path, Error *error, int extraFlags, struct stat *status)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty()) {
        fail(error, ENOENT);
        return UniqueFd();
    }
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
    // A read-only open of a directory succeeds, so it is caught here and gets a more telling code
    // than EINVAL.
    if (S_ISDIR(opened.st_mode)) {
        fail(error, EISDIR);
        return UniqueFd();
    }
    if (!S_ISREG(opened.st_mode)) {
        fail(error, EINVAL, QStringLiteral("Not a regular file"));
        return UniqueFd();
    }
    // Only the one bit is cleared; status flags that came in through extraFlags stay set.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        fail(error, errno);
        return UniqueFd();
    }
    if (status)
        *status = opened;
    return fd;
}

std::optional<QByteArray> readRegularFile(const QString &path, qint64 maximumSize, Error *error, int extraFlags)
{
    struct stat status {};
    const UniqueFd fd = openRegularFile(path, error, extraFlags, &status);
    if (!fd.valid())
        return std::nullopt;
    if (status.st_size > maximumSize) {
        fail(error, EFBIG);
        return std::nullopt;
    }
    // The size is a hint only: the file may grow while it is read, never past the bound.
    return readAllFromDescriptor(fd.get(), maximumSize, qint64(status.st_size), error);
}

std::optional<QByteArray> readAllFromDescriptor(int fd, qint64 maximumSize, qint64 sizeHint, Error *error)
{
    QByteArray bytes;
    // A negative hint reserves nothing and a large one no more than maximumSize, which must not be
    // negative itself.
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
        if (got == 0)
            return bytes;
        // Checked before appending: with a limit of 100000, a first read of 65536 fits, and a
        // second of 65536 would make 131072, so the call fails and the first part is dropped too.
        if (bytes.size() + got > maximumSize) {
            fail(error, EFBIG);
            return std::nullopt;
        }
        bytes.append(buffer, got);
    }
}
