#include "platform/files/AtomicWrite.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/UniqueFd.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(Error *error, int number)
{
    if (error)
        *error = Error::make(PosixErrorDomain, number, QString::fromLocal8Bit(std::strerror(number)));
    return false;
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// The file a chain of symbolic links ends in (the path itself when it is none). A chain
// that loops or runs too deep fails as the system would, with ELOOP.
bool resolveLinks(int base, QByteArray *path, int *number)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat status;
        if (::fstatat(base, path->constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode))
            return true;
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(base, path->constData(), target, sizeof target);
        if (length <= 0 || length >= ssize_t(sizeof target)) {
            *number = length < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        const QByteArray next(target, length);
        *path = next.startsWith('/') ? next : folderOf(*path) + '/' + next;
    }
    *number = ELOOP;
    return false;
}

bool writeAll(int fd, QByteArrayView data)
{
    const char *at = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        at += written;
        left -= written;
    }
    return true;
}

} // namespace

bool writeFileAtomically(const QString &path, QByteArrayView data, Error *error, const AtomicWriteOptions &options,
    struct stat *statusAfterWriting)
{
    return writeFileAtomically(AT_FDCWD, path, data, error, options, statusAfterWriting);
}

bool writeFileAtomically(int base, const QString &path, QByteArrayView data, Error *error,
    const AtomicWriteOptions &options, struct stat *statusAfterWriting)
{
    QByteArray target = QFile::encodeName(path);
    if (target.isEmpty())
        return fail(error, ENOENT);
    // The temporary file is created with the new-file mode, so the system applies the
    // umask; a replaced file's own mode is then put on it before any byte is written.
    struct stat existing;
    bool haveExisting = false;
    // A reference to the file about to be replaced keeps the rename from freeing it. Taken
    // without following a link, its status also tells whether there is a link to resolve,
    // so a plain file costs no separate look.
    UniqueFd replaced;
    bool absent = false;
    if (options.freeReplacedInBackground) {
        replaced = UniqueFd(::openat(base, target.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        absent = !replaced.valid() && errno == ENOENT;
        if (replaced.valid()) {
            haveExisting = ::fstat(replaced.get(), &existing) == 0;
            if (!haveExisting || S_ISLNK(existing.st_mode)) {
                replaced.reset();
                haveExisting = false;
            }
        }
    }
    if (!haveExisting && !absent) {
        int number = 0;
        if (!resolveLinks(base, &target, &number))
            return fail(error, number);
        if (options.freeReplacedInBackground)
            replaced = UniqueFd(::openat(base, target.constData(), O_PATH | O_CLOEXEC));
        haveExisting = replaced.valid() ? ::fstat(replaced.get(), &existing) == 0
                                        : ::fstatat(base, target.constData(), &existing, 0) == 0;
    }
    const bool keepMode = options.keepExistingMode && haveExisting;
    const QByteArray folder = folderOf(target);
    // Named after the file, shortened so that the name stays within the system's limit.
    const QByteArray name = target.mid(target.lastIndexOf('/') + 1);
    const QByteArray stem = folder + "/." + name.left(200) + '.';
    // A named temporary rather than an unnamed one (O_TMPFILE) linked in once written: the
    // link count that linkat() sets is a change to the file's inode made after its data
    // sync, and syncing the folder does not write that inode on every file system (ext4
    // without a journal, for one), so after a crash the name could lead to a file the
    // system counts as deleted. Syncing the file again after the link costs a third sync.
    QByteArray temporary;
    UniqueFd file;
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temporary = stem + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        file = UniqueFd(
            ::openat(base, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.newFileMode));
        if (!file.valid() && errno != EEXIST)
            return fail(error, errno);
    }
    if (!file.valid())
        return fail(error, EEXIST);

    const auto abandon = [&](int number) {
        ::unlinkat(base, temporary.constData(), 0);
        return fail(error, number);
    };
    if (keepMode && ::fchmod(file.get(), existing.st_mode & 07777) != 0)
        return abandon(errno);
    // The data and what it takes to read it back (the size) must be durable; the times
    // need not be, so the cheaper sync does.
    if (!writeAll(file.get(), data) || (options.syncFile && ::fdatasync(file.get()) != 0))
        return abandon(errno);
    // The rename changes the file's status (its ctime), so the status is taken after it,
    // by name. It is the written file's only if it is still the same file and nobody wrote
    // to it since: the inode, size and modification time taken before the rename must
    // still hold.
    struct stat beforeRename;
    if (statusAfterWriting) {
        std::memset(statusAfterWriting, 0, sizeof *statusAfterWriting);
        if (::fstat(file.get(), &beforeRename) != 0)
            statusAfterWriting = nullptr;
    }
    // A close that fails may mean bytes never reached the disk.
    if (::close(file.release()) != 0 || ::renameat(base, temporary.constData(), base, target.constData()) != 0)
        return abandon(errno);
    if (statusAfterWriting
        && (::fstatat(base, target.constData(), statusAfterWriting, AT_SYMLINK_NOFOLLOW) != 0
            || statusAfterWriting->st_dev != beforeRename.st_dev || statusAfterWriting->st_ino != beforeRename.st_ino
            || statusAfterWriting->st_size != beforeRename.st_size
            || statusAfterWriting->st_mtim.tv_sec != beforeRename.st_mtim.tv_sec
            || statusAfterWriting->st_mtim.tv_nsec != beforeRename.st_mtim.tv_nsec))
        std::memset(statusAfterWriting, 0, sizeof *statusAfterWriting);

    // The rename itself is durable only once the folder is synced; the file is in place
    // either way, so a folder that cannot be synced does not fail the write.
    if (options.syncFolder) {
        if (UniqueFd directory(::openat(base, folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            directory.valid())
            ::fsync(directory.get());
    }
    // The last reference to the replaced file goes on a pool thread, where the file
    // system frees its blocks.
    if (replaced.valid())
        dispatchBackground([file = replaced.release()] { ::close(file); });
    return true;
}

void syncFolder(const QString &folder)
{
    const QByteArray native = QFile::encodeName(folder);
    if (UniqueFd directory(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); directory.valid())
        ::fsync(directory.get());
}
