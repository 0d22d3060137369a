#pragma once

#include "platform/runtime/Error.h"
#include "platform/runtime/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>

// Opens path for reading only when it names a regular file. The open never blocks (a
// FIFO or device put where a file is expected would otherwise hang the reader until a
// writer comes, or forever), and the type is checked on the open descriptor, so nothing
// can be swapped in between. Files of the kernel's own file systems (/proc, /sys and the
// like) count as no regular file, although they say they are one. The descriptor
// answered reads as an ordinary blocking one.
// extraFlags adds open flags, such as O_NOFOLLOW; status, when given, receives the
// file's status. On failure the descriptor is invalid and *error holds the reason in
// the POSIX domain (EINVAL, "Not a regular file", for a FIFO, device or socket).
UniqueFd openRegularFile(
    const QString &path, Error *error = nullptr, int extraFlags = 0, struct stat *status = nullptr);

// Reads a whole regular file of at most maximumSize bytes, opened as above; a larger
// one fails with EFBIG before anything is read. The descriptor stays non-blocking while
// it is read, so a file that would make the reader wait fails as "Not a regular file"
// instead. statusAfterReading, when given, receives the file's status once it is read,
// statusAtOpen its status before the first byte was read: when the two agree, nobody
// changed the file while it was read.
std::optional<QByteArray> readRegularFile(const QString &path, qint64 maximumSize, Error *error = nullptr,
    int extraFlags = 0, struct stat *statusAfterReading = nullptr, struct stat *statusAtOpen = nullptr);

// Reads what is left of an open descriptor, at most maximumSize bytes (sizeHint reserves
// room); more fails with EFBIG, and a failed read with its system error.
std::optional<QByteArray> readAllFromDescriptor(int fd, qint64 maximumSize, qint64 sizeHint = 0, Error *error = nullptr);
