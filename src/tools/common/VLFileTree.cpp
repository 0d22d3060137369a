/*
 * Removes, copies, moves, exchanges and inspects file trees with Linux calls made relative to open
 * folder descriptors, mostly one entry name at a time below the starting item. Functions taking a
 * Location pass its folder and name to the system and use its path for messages and callbacks. The
 * helpers report failure as errno numbers, which the outer functions turn into Error values.
 * Removal tries a threaded pass and then a careful recursive one; a move across file systems is
 * built from copyTree and removeTree. Threads started here are joined before the call returns, and
 * calls share no state.
 */
#include "tools/common/VLFileTree.h"

#include "platform/runtime/UniqueFd.h"

#include <QFile>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace VLFileTree {
namespace {

// Deeper trees than this are refused rather than recursed into.
constexpr int maximumDepth = 512;
// Links followed while resolving one link target.
constexpr int maximumLinkHops = 40;

// The system calls take a pointer into this array, so the result has to outlive the call: keep it
// in a variable or use it within the same expression.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// For paths that are shown or compared. copyAt still passes the raw bytes from readdir to the
// system, so a name that does not survive the conversion is copied under its exact name.
QString fromNative(const char *name)
{
    return QFile::decodeName(QByteArray(name));
}

// Names in a folder, without "." and "..". Answers false with errno set on failure.
bool listNames(int dirFd, std::vector<std::string> &names)
{
    // closedir closes the descriptor it was given, so the stream gets a duplicate and dirFd stays
    // usable. Both share one read position, hence the rewind below: a second listing would
    // otherwise start where the first ended.
    UniqueFd copy(::dup(dirFd));
    if (!copy.valid())
        return false;
    DIR *dir = ::fdopendir(copy.get());
    if (!dir) {
        const int saved = errno;
        copy.reset();
        errno = saved;
        return false;
    }
    copy.release(); // the folder stream owns it now
    ::rewinddir(dir);
    // readdir answers null both at the end and on an error; errno alone tells them apart. It is
    // cleared again after each entry because the work on the entry may have set it.
    errno = 0;
    while (dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    const int saved = errno;
    ::closedir(dir);
    // closedir may change errno, and callers read it after a false answer. On failure names may
    // already hold part of the listing.
    errno = saved;
    return saved == 0;
}

// Answers 0 or an errno value. The folder itself goes last, after its children, and the first
// child that cannot be removed ends the walk, leaving the rest in place. The depth counts from 0
// at the item the caller named.
int removeAt(int parentFd, const char *name, int depth, bool openedUp = false)
{
    // Most entries are files: try that first and look closer only at what refuses.
    if (::unlinkat(parentFd, name, 0) == 0)
        return 0;
    // Linux refuses to unlink a folder with EISDIR, POSIX names EPERM. EPERM can also mean a file
    // that may not be deleted, so the type is looked up before anything is treated as a folder.
    if (errno != EISDIR && errno != EPERM)
        return errno;
    struct stat st;
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // Not a folder after all: the second attempt supplies the errno to report, since fstatat may
    // have changed the first one.
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parentFd, name, 0) == 0 ? 0 : errno;
    if (depth > maximumDepth)
        return ELOOP;

    // O_NOFOLLOW covers the time since fstatat: if the folder has been replaced by a link, the
    // open fails instead of emptying whatever the link names.
    UniqueFd dirFd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd.valid()) {
        // A folder we may not read: open it up once, then try again.
        if (errno != EACCES || openedUp || ::fchmodat(parentFd, name, (st.st_mode & 07777) | S_IRWXU, 0) != 0)
            return errno;
        return removeAt(parentFd, name, depth, true);
    }
    // Removing entries takes write and search permission on the folder that holds them. A folder
    // of mode 0500 can be listed but not emptied, so its owner gets 0700 here. The result is not
    // checked because a failure shows up when the children are unlinked.
    if ((st.st_mode & S_IRWXU) != S_IRWXU && st.st_uid == ::geteuid())
        ::fchmod(dirFd.get(), (st.st_mode & 07777) | S_IRWXU);

    // All names are read before the first removal, so the listing does not depend on how the file
    // system treats entries deleted while a folder is being read.
    std::vector<std::string> names;
    if (!listNames(dirFd.get(), names))
        return errno;
    for (const std::string &child : names) {
        // A child that is already gone counts as removed; another process may have deleted it
        // between the listing and this call.
        if (const int result = removeAt(dirFd.get(), child.c_str(), depth + 1); result != 0 && result != ENOENT)
            return result;
    }
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// The quick way through a large tree: one walk by descriptors that lists every folder,
// then the files unlinked by a few threads (unlinking is most of the cost), then the
// folders removed deepest first. It handles only what it can do plainly; on any surprise
// it stops and answers false, and the careful walk above finishes the job.
bool removeTreeQuickly(int parentFd, const char *path)
{
    struct Folder
    {
        UniqueFd fd;
        // An index rather than a pointer, because the vector moves its elements when it grows.
        int parent; // index into folders, -1 for the root
        std::string name;
        std::vector<std::string> files;
    };
    constexpr size_t maximumFolders = 256; // keeps the open descriptors well below any limit
    std::vector<Folder> folders;

    struct stat st;
    if (::fstatat(parentFd, path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return false;
    UniqueFd root(::openat(parentFd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid())
        return false;
    folders.push_back(Folder { std::move(root), -1, std::string(), {} });
    size_t totalFiles = 0;
    // The list is also the queue: folders found here are appended and reached by later rounds.
    // Nothing is deleted until the whole tree has been listed, so giving up in this loop leaves
    // the tree untouched.
    for (size_t index = 0; index < folders.size(); ++index) {
        // Held as a plain number because push_back below may move the Folder elements; a reference
        // to folders[index] would then dangle.
        const int dirFd = folders[index].fd.get();
        UniqueFd copy(::dup(dirFd));
        DIR *dir = copy.valid() ? ::fdopendir(copy.get()) : nullptr;
        if (!dir)
            return false;
        copy.release(); // the folder stream owns it now
        errno = 0;
        bool ok = true;
        while (dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            unsigned char type = entry->d_type;
            // Some file systems do not report entry types. Then the status decides, and anything
            // but a folder is filed as DT_REG, since links, sockets and pipes are unlinked just
            // like files.
            if (type == DT_UNKNOWN) {
                struct stat child;
                if (::fstatat(dirFd, entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
                    ok = false;
                    break;
                }
                type = S_ISDIR(child.st_mode) ? DT_DIR : DT_REG;
            }
            if (type != DT_DIR) {
                folders[index].files.emplace_back(entry->d_name);
                ++totalFiles;
                continue;
            }
            UniqueFd child(::openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // The root counts too: with 256 folders in the list, the next subfolder found sends
            // the whole tree to the careful walk.
            if (!child.valid() || folders.size() >= maximumFolders) {
                ok = false;
                break;
            }
            folders.push_back(Folder { std::move(child), int(index), std::string(entry->d_name), {} });
        }
        const bool readFailed = errno != 0;
        ::closedir(dir);
        if (!ok || readFailed)
            return false;
    }

    // Each thread draws the next folder index from this counter, so a folder's files belong to one
    // thread. The folder list no longer changes at this point, which is why it can be read without
    // a lock.
    std::atomic<size_t> next { 0 };
    std::atomic<bool> failed { false };
    const auto unlinkFiles = [&] {
        // The unit of work is a folder, not a file: a single folder with 1000 files is emptied by
        // one thread while the others find nothing to draw. After a failure the others stop before
        // their next folder.
        for (size_t index = next++; index < folders.size() && !failed; index = next++) {
            for (const std::string &name : folders[index].files) {
                if (::unlinkat(folders[index].fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
                    failed = true;
                    break;
                }
            }
        }
    };
    // A few helpers of our own, joined before we return, rather than the shared pool: they
    // work on this call's folder list, and the pool may be busy with a long wait (the
    // installer waits there for its host to quit) that a removal must not queue behind.
    const unsigned threads
        = totalFiles < 256 ? 0u : std::min(4u, std::max(1u, std::thread::hardware_concurrency()) - 1);
    // The calling thread works as well, so these are extra hands. With 8 hardware threads and 256
    // files or more, min(4, 7) gives 4 helpers and 5 threads in all; with a single one there are
    // no helpers.
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back(unlinkFiles);
    unlinkFiles();
    for (std::thread &worker : workers)
        worker.join();
    if (failed)
        return false;

    // Children come after their parents in the list, so backwards is deepest first.
    for (size_t index = folders.size(); index-- > 1;) {
        // For the list root, a, b, a/c the order is a/c, b, a. Index 0 is left out because the
        // root has no parent in the list; it is removed through parentFd below.
        const Folder &folder = folders[index];
        if (::unlinkat(folders[size_t(folder.parent)].fd.get(), folder.name.c_str(), AT_REMOVEDIR) != 0)
            return false;
    }
    return ::unlinkat(parentFd, path, AT_REMOVEDIR) == 0;
}

// Answers 0 or an errno value. A source that ends before size is no error; the copy is then simply
// shorter.
int copyFileContents(int from, int to, off_t size)
{
    off_t left = size;
    while (left > 0) {
        // Null offsets make the kernel use and advance the files' own positions. The plain reads
        // and writes below therefore carry on exactly where an in-kernel copy stopped.
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(left), 0);
        if (copied > 0) {
            left -= copied;
            continue;
        }
        if (copied == 0)
            break; // the source shrank meanwhile
        if (errno == EINTR)
            continue;
        // These four mean that the kernel cannot copy between this pair of files. Anything else,
        // such as a full disk, would fail with plain writes as well and is reported at once.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        // No in-kernel copy between these files: plain reads and writes.
        char buffer[128 * 1024];
        for (;;) {
            const ssize_t got = ::read(from, buffer, sizeof buffer);
            if (got == 0)
                return 0;
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            // A write may take fewer bytes than offered, so the rest is offered again until the
            // whole buffer is out.
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
                if (put < 0) {
                    if (errno == EINTR)
                        continue;
                    return errno;
                }
                done += put;
            }
        }
    }
    return 0;
}

// Copies in stretches on this thread, in the kernel where it can (else through a buffer);
// a second thread reads each stretch back from the copy once it is there and hands it to
// `written`, so the bytes handed over are the copy's own and the hash runs beside the
// copying. `to` must be open for reading too.
int copyFileContentsHandingOver(int from, int to, off_t size, const VLFileTree::CopiedBytesFunction &written)
{
    // Both the largest single copy and the size of the read-back buffer. A source of 2.5 MiB takes
    // at least three rounds: 1, 1 and 0.5 MiB.
    constexpr std::size_t stretch = 1024 * 1024;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t copied = 0; // bytes in the copy so far
    bool finished = false;
    int readBackError = 0;

    // `written` runs on this thread, not on the caller's, and gets the bytes in order from the
    // start of the file. An empty source never calls it. If the copy fails midway it may already
    // have seen the first part, so its result counts only when the copy succeeds.
    std::thread handOver([&] {
        const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(stretch);
        std::uint64_t handed = 0;
        for (;;) {
            std::uint64_t available;
            {
                std::unique_lock lock(mutex);
                // The lock covers just the counters. Reading back and calling `written` happen
                // outside it, so a slow receiver does not hold up the copying.
                changed.wait(lock, [&] { return copied > handed || finished; });
                available = copied;
            }
            // Having been woken with nothing new means finished is set. Bytes published just
            // before the end are still handed over first, because this test comes after reading
            // copied.
            if (available == handed)
                return;
            while (handed < available) {
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(stretch, available - handed));
                // pread leaves the file position alone. The copying thread writes at that position
                // through the same descriptor, so a plain read here would make it write in the
                // wrong place.
                const ssize_t got = ::pread(to, buffer.get(), want, static_cast<off_t>(handed));
                if (got < 0 && errno == EINTR)
                    continue;
                // These bytes were published as written, so reaching the end of the file here
                // means that the copy was shortened; it is reported as EIO rather than taken for a
                // normal end.
                if (got <= 0) {
                    const int error = got < 0 ? errno : EIO;
                    std::lock_guard lock(mutex);
                    readBackError = error;
                    return;
                }
                written(buffer.get(), static_cast<std::size_t>(got));
                handed += static_cast<std::uint64_t>(got);
            }
        }
    });
    const auto publish = [&](std::uint64_t length) {
        std::lock_guard lock(mutex);
        copied += length;
        changed.notify_all();
    };

    int result = 0;
    // Like the plain copy, no further than the size the source had when it was opened.
    auto left = static_cast<std::uint64_t>(size);
    bool inKernel = true;
    std::unique_ptr<std::uint8_t[]> buffer;
    while (left && result == 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(stretch, left));
        ssize_t done;
        if (inKernel) {
            done = ::copy_file_range(from, nullptr, to, nullptr, want, 0);
            // The refused stretch is tried again with read and write: nothing was copied, left is
            // unchanged, and both file positions stand where the kernel left them.
            if (done < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                inKernel = false; // no in-kernel copy between these files: plain reads and writes
                buffer = std::make_unique_for_overwrite<std::uint8_t[]>(stretch);
                continue;
            }
        } else {
            done = ::read(from, buffer.get(), want);
            for (ssize_t put = 0; done > 0 && put < done;) {
                const ssize_t n = ::write(to, buffer.get() + put, static_cast<std::size_t>(done - put));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    result = errno;
                    break;
                }
                put += n;
            }
        }
        if (done < 0 && errno == EINTR)
            continue;
        // A failed write has already set result while done still holds the count that was read, so
        // only a failed read or in-kernel copy is picked up here.
        if (done < 0 && result == 0)
            result = errno;
        if (done <= 0 || result != 0)
            break; // an error, or the source shrank meanwhile
        left -= static_cast<std::uint64_t>(done);
        publish(static_cast<std::uint64_t>(done));
    }
    {
        // Reached on errors too. Without it the other thread would wait forever and the join below
        // would not return.
        std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    }
    handOver.join();
    // The copying error comes first. A read-back error does not stop the copying, so it surfaces
    // here after all bytes are written.
    return result != 0 ? result : readBackError;
}

// Carries the first failure up through the recursion. The path is that of the source or of the
// copy, whichever the failing call worked on.
struct CopyFailure
{
    int errorNumber = 0;
    QString path;
};

// Copies one item, and a folder with everything in it, without following links. It does not clean
// up: after a failure the part copied so far stays at the destination, and whoever started the
// copy decides about it.
bool copyAt(int srcParent, const char *srcName, int dstParent, const char *dstName, const QString &srcPath,
    const QString &dstPath, const CopyCallback &callback, int depth, CopyFailure &failure)
{
    auto fail = [&](int errorNumber, const QString &path) {
        failure = { errorNumber, path };
        return false;
    };
    struct stat st;
    if (::fstatat(srcParent, srcName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno, srcPath);
    // Called before the item is copied, hence for a folder before its contents, and also for an
    // item whose copy then fails.
    if (callback)
        callback(srcPath, dstPath);
    // Keeps the read, write and execute bits and drops set-user-ID, set-group-ID and sticky: a
    // source of mode 04755 is copied as 0755.
    const mode_t mode = st.st_mode & 0777;
    const struct timespec times[2] = { st.st_atim, st.st_mtim };

    if (S_ISLNK(st.st_mode)) {
        // Some file systems give a link's length as 0; then PATH_MAX is used. The extra byte is
        // for the terminator, which readlinkat does not write.
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlinkat(srcParent, srcName, target.data(), target.size() - 1);
        if (length < 0)
            return fail(errno, srcPath);
        target[static_cast<size_t>(length)] = '\0';
        // The target text is copied as it is, so a relative link resolves from the place of the
        // copy.
        if (::symlinkat(target.data(), dstParent, dstName) != 0)
            return fail(errno, dstPath);
        ::utimensat(dstParent, dstName, times, AT_SYMLINK_NOFOLLOW);
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        UniqueFd from(::openat(srcParent, srcName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!from.valid())
            return fail(errno, srcPath);
        // O_EXCL makes an existing item an error instead of overwriting it. The copy stays private
        // at 0600 until its contents are complete and gets its real mode afterwards.
        UniqueFd to(::openat(dstParent, dstName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!to.valid())
            return fail(errno, dstPath);
        if (const int result = copyFileContents(from.get(), to.get(), st.st_size); result != 0)
            return fail(result, dstPath);
        if (::fchmod(to.get(), mode) != 0)
            return fail(errno, dstPath);
        ::futimens(to.get(), times);
        return true;
    }
    if (!S_ISDIR(st.st_mode))
        return fail(ENOTSUP, srcPath); // devices, sockets and pipes have no place in a bundle
    if (depth > maximumDepth)
        return fail(ELOOP, srcPath);

    UniqueFd from(::openat(srcParent, srcName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.valid())
        return fail(errno, srcPath);
    // The folder starts with full rights for the owner so that it can be filled. Its times are set
    // after its children, because each entry created inside would change the modification time
    // again.
    if (::mkdirat(dstParent, dstName, 0700) != 0)
        return fail(errno, dstPath);
    UniqueFd to(::openat(dstParent, dstName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!to.valid())
        return fail(errno, dstPath);
    std::vector<std::string> names;
    if (!listNames(from.get(), names))
        return fail(errno, srcPath);
    for (const std::string &child : names) {
        const QString childName = fromNative(child.c_str());
        if (!copyAt(from.get(), child.c_str(), to.get(), child.c_str(), srcPath + QLatin1Char('/') + childName,
                dstPath + QLatin1Char('/') + childName, callback, depth + 1, failure))
            return false;
    }
    // Permissions last, so a read-only folder can still be filled.
    if (::fchmod(to.get(), mode) != 0)
        return fail(errno, dstPath);
    ::futimens(to.get(), times);
    return true;
}

// Visits each entry before going into it, and not the starting folder itself. Entries or folders
// that cannot be read are passed over silently, so totals built on this walk cover what was
// readable.
template <typename Visit> void walk(int dirFd, int depth, const Visit &visit)
{
    if (depth > maximumDepth)
        return;
    std::vector<std::string> names;
    if (!listNames(dirFd, names))
        return;
    for (const std::string &name : names) {
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        visit(dirFd, name, st);
        if (S_ISDIR(st.st_mode)) {
            UniqueFd child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.valid())
                walk(child.get(), depth + 1, visit);
        }
    }
}

void walkFrom(const QString &root, const std::function<void(int, const std::string &, const struct stat &)> &visit)
{
    UniqueFd rootFd(::open(native(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (rootFd.valid())
        walk(rootFd.get(), 0, visit);
}

// Empty parts are dropped, so "a//b/" gives a and b. "." and ".." are kept for linkStaysInside to
// interpret.
QStringList splitComponents(const QByteArray &path)
{
    QStringList parts;
    for (const QByteArray &part : path.split('/')) {
        if (!part.isEmpty())
            parts.append(QFile::decodeName(part));
    }
    return parts;
}

// Resolves a link found at root/<linkDir>/<name> inside root: true when every step of
// the resolution, through further links, stays within root.
bool linkStaysInside(const QString &root, QStringList position, const QByteArray &target)
{
    // An absolute target is refused even when it points into root, since it would still name the
    // old place once the tree is moved.
    if (target.startsWith('/'))
        return false;
    // position holds the folders below root reached so far, pending the steps still to take. For a
    // link in folder a, "../c" empties position and then adds c, which is inside; with "../../c"
    // the second ".." finds position empty, and the answer is false.
    QStringList pending = splitComponents(target);
    int hops = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (position.isEmpty())
                return false;
            position.removeLast();
            continue;
        }
        position.append(part);
        const QByteArray here = native(root + QLatin1Char('/') + position.join(QLatin1Char('/')));
        struct stat st;
        if (::lstat(here.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            continue; // a missing item cannot lead anywhere else
        // Two links that name each other would keep refilling pending without end; the 41st link
        // followed ends the search with false.
        if (++hops > maximumLinkHops)
            return false;
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t length = ::readlink(here.constData(), buffer.data(), PATH_MAX);
        if (length < 0)
            return false;
        const QByteArray next(buffer.data(), length);
        if (next.startsWith('/'))
            return false;
        // A target is relative to the folder holding the link, so the link's own name comes off
        // position, and the target's steps go ahead of the ones still pending.
        position.removeLast();
        pending = splitComponents(next) + pending;
    }
    return true;
}

// Goes through the tree until found is set, which then ends every level of the recursion. relative
// is the path of dirFd below root, empty for the root itself.
void findLinks(const QString &root, const QStringList &relative, int dirFd, int depth, std::optional<QString> &found)
{
    if (found || depth > maximumDepth)
        return;
    std::vector<std::string> names;
    if (!listNames(dirFd, names))
        return;
    for (const std::string &name : names) {
        if (found)
            return;
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString childName = fromNative(name.c_str());
        if (S_ISLNK(st.st_mode)) {
            std::vector<char> buffer(PATH_MAX + 1);
            const ssize_t length = ::readlinkat(dirFd, name.c_str(), buffer.data(), PATH_MAX);
            // A link whose target cannot be read is reported like one that leads outside.
            if (length < 0 || !linkStaysInside(root, relative, QByteArray(buffer.data(), length))) {
                QStringList path = relative;
                path.append(childName);
                found = root + QLatin1Char('/') + path.join(QLatin1Char('/'));
            }
        } else if (S_ISDIR(st.st_mode)) {
            UniqueFd child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.valid()) {
                QStringList path = relative;
                path.append(childName);
                findLinks(root, path, child.get(), depth + 1, found);
            }
        }
    }
}

bool sameItem(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The item's name and the folder that holds it, as a path relative to location.folder.
std::pair<QByteArray, QByteArray> splitName(const Location &location)
{
    // "a/b" splits into "a" and "b", "b" into "." and "b", and "/b" into "/" and "b".
    const QByteArray name = native(location.name);
    const qsizetype slash = name.lastIndexOf('/');
    if (slash < 0)
        return { QByteArrayLiteral("."), name };
    return { slash == 0 ? QByteArrayLiteral("/") : name.left(slash), name.mid(slash + 1) };
}

// Whether the folder `outer` holds the item (of status `st`) at any depth: walks up
// through ".." from the item, as the kernel links the folders, not as the path reads.
bool liesInside(const Location &item, const struct stat &st, const struct stat &outer)
{
    const QByteArray name = native(item.name);
    UniqueFd at;
    if (S_ISDIR(st.st_mode)) {
        // No O_NOFOLLOW here: st was taken through a link at the end, so the climb has to start
        // from the folder that link names, not from where the link lies.
        UniqueFd self(::openat(item.folder, name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (self.valid())
            at.reset(::openat(self.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    } else {
        at.reset(::openat(item.folder, splitName(item).first.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    // The first folder compared is the one holding the item, so the item itself does not count as
    // inside itself; itemsOverlap tests that case beforehand. The step limit bounds the climb
    // should folders be moved around meanwhile.
    for (int step = 0; at.valid() && step < 4096; ++step) {
        struct stat here;
        if (::fstat(at.get(), &here) != 0)
            return false;
        if (sameItem(here, outer))
            return true;
        UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above;
        // At the top of the file system ".." leads back to the same folder, which is how the end
        // of the climb is recognised.
        if (!up.valid() || ::fstat(up.get(), &above) != 0 || sameItem(above, here))
            return false; // the root of the file system, or a folder we may not climb from
        at = std::move(up);
    }
    return false;
}

// A name for a temporary item beside `location`, in the same folder.
Location besideItem(const Location &location, const QString &temporaryName)
{
    const qsizetype slash = location.name.lastIndexOf(QLatin1Char('/'));
    const QString name = slash >= 0 ? location.name.left(slash + 1) + temporaryName : temporaryName;
    const qsizetype pathSlash = location.path.lastIndexOf(QLatin1Char('/'));
    const QString path
        = pathSlash >= 0 ? location.path.left(pathSlash + 1) + temporaryName : QStringLiteral("./") + temporaryName;
    // The copy keeps the folder descriptor of location. For the name "dir/App" and the temporary
    // name ".t" the new name is "dir/.t", so a rename between the two stays within one folder.
    Location beside(location);
    beside.name = name;
    beside.path = path;
    return beside;
}

} // namespace

Error posixError(int errorNumber)
{
    return Error::make(PosixErrorDomain, errorNumber, QString::fromLocal8Bit(std::strerror(errorNumber)));
}

// Callers pass an errno value saved before they build the description, because formatting the text
// may change errno.
Error fileError(qint64 code, const QString &description, int errorNumber)
{
    return Error::make(CocoaErrorDomain, code, description, posixError(errorNumber));
}

// Opens one component at a time with O_NOFOLLOW, so a link anywhere in the path is refused, not
// just one at its end. The descriptor is opened with O_PATH: it serves as the base for further
// calls but cannot be used to list the folder.
UniqueFd openFolderWithoutLinksByWalking(const QString &path, int *errorNumber)
{
    const auto fail = [errorNumber](int number) {
        if (errorNumber)
            *errorNumber = number;
        return UniqueFd();
    };
    const QByteArray nativePath = native(path);
    if (nativePath.isEmpty())
        return fail(ENOENT);
    UniqueFd at(::open(nativePath.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at.valid())
        return fail(errno);
    for (const QByteArray &component : nativePath.split('/')) {
        // A leading, doubled or trailing slash leaves empty parts: "/a//b" opens a, then b. ".."
        // is not skipped but opened like any other folder.
        if (component.isEmpty() || component == ".")
            continue;
        UniqueFd next(::openat(at.get(), component.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            int number = errno;
            // A link opened this way reads as "not a directory"; say what it is.
            struct stat st;
            if (number == ENOTDIR && ::fstatat(at.get(), component.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(st.st_mode))
                number = ELOOP;
            return fail(number);
        }
        at = std::move(next);
    }
    return at;
}

UniqueFd openFolderWithoutLinks(const QString &path, int *errorNumber)
{
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
    // The kernel does the whole check in one call where it can. An empty path goes on to the walk,
    // which answers ENOENT.
    const QByteArray nativePath = native(path);
    if (!nativePath.isEmpty()) {
        struct open_how how = {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, nativePath.constData(), &how, sizeof how);
        if (fd >= 0)
            return UniqueFd(int(fd));
        // Kernels (or sandboxes) without the call fall back to the walk; a real answer stands.
        if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG) {
            if (errorNumber)
                *errorNumber = errno;
            return UniqueFd();
        }
    }
#endif
    return openFolderWithoutLinksByWalking(path, errorNumber);
}

// Answers true for the same item under two names or for one item inside the other. An item that
// cannot be looked up overlaps nothing, so a missing one gives false.
bool itemsOverlap(const Location &first, const Location &second)
{
    const QByteArray firstName = native(first.name);
    const QByteArray secondName = native(second.name);
    struct stat a, b;
    // The first look does not follow links, so that two names for one link are recognised even
    // when its target is missing.
    if (::fstatat(first.folder, firstName.constData(), &a, AT_SYMLINK_NOFOLLOW) == 0
        && ::fstatat(second.folder, secondName.constData(), &b, AT_SYMLINK_NOFOLLOW) == 0 && sameItem(a, b))
        return true;
    // A link at the end counts as what it names: a link to the installed bundle given as
    // the new one would otherwise be exchanged with it and the bundle removed as "old".
    if (::fstatat(first.folder, firstName.constData(), &a, 0) != 0
        || ::fstatat(second.folder, secondName.constData(), &b, 0) != 0)
        return false;
    if (sameItem(a, b))
        return true;
    // Asked both ways round, since either may be the outer one. Only a folder can hold something,
    // which spares the climb for files.
    return (S_ISDIR(b.st_mode) && liesInside(first, a, b)) || (S_ISDIR(a.st_mode) && liesInside(second, b, a));
}

bool removeTree(const Location &item, Error *error)
{
    const QByteArray nativePath = native(item.name);
    // The quick pass may give up after deleting some files. The careful walk can simply start
    // over, because it lists afresh what is left.
    if (removeTreeQuickly(item.folder, nativePath.constData()))
        return true;
    // An item that was not there to begin with comes back as ENOENT, so removing a missing tree
    // answers false.
    const int result = removeAt(item.folder, nativePath.constData(), 0);
    if (result == 0)
        return true;
    if (error) {
        *error = fileError(result == ENOENT ? 4 : 512,
            QStringLiteral("“%1” couldn’t be removed: %2")
                .arg(item.path, QString::fromLocal8Bit(std::strerror(result))),
            result);
    }
    return false;
}

// The destination itself must not exist yet, but its parent folder must. A failed copy leaves its
// partial tree behind; moveItem, for one, then removes it.
bool copyTree(const Location &source, const Location &destination, const CopyCallback &callback, Error *error)
{
    CopyFailure failure;
    const QByteArray src = native(source.name);
    const QByteArray dst = native(destination.name);
    if (copyAt(source.folder, src.constData(), destination.folder, dst.constData(), source.path, destination.path,
            callback, 0, failure))
        return true;
    if (error) {
        const qint64 code = failure.errorNumber == ENOENT ? 260 : failure.errorNumber == EEXIST ? 516 : 512;
        *error = fileError(code,
            QStringLiteral("“%1” couldn’t be copied: %2 (%3)")
                .arg(source.path, QString::fromLocal8Bit(std::strerror(failure.errorNumber)), failure.path),
            failure.errorNumber);
    }
    return false;
}

bool copyRegularFile(const QString &source, const QString &destination, Error *error)
{
    return copyRegularFile(source, destination, CopiedBytesFunction(), error);
}

// Copies the contents alone: unlike copyTree, the new file keeps mode 0600 and its own times.
// `written` may be empty; otherwise it gets the copy's bytes on another thread, and has had its
// last call by the time this returns.
bool copyRegularFile(
    const QString &source, const QString &destination, const CopiedBytesFunction &written, Error *error)
{
    // The last part that is not empty, for messages: "/a/b.txt" gives "b.txt", and "/a/b/" gives
    // "b".
    const QString name = source.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    auto failWith = [&](qint64 code, const QString &why, int errorNumber) {
        if (error)
            *error
                = fileError(code, QStringLiteral("The file “%1” couldn’t be copied %2.").arg(name, why), errorNumber);
        return false;
    };
    // Opening a pipe for reading would wait for a writer; O_NONBLOCK prevents that until the type
    // is known, and is taken off again before reading. O_NOFOLLOW makes a link at the end fail
    // with ELOOP.
    UniqueFd from(::open(native(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!from.valid()) {
        const int saved = errno;
        if (saved == ENOENT)
            return failWith(260, QStringLiteral("because there is no such file"), saved);
        if (saved == ELOOP)
            return failWith(256, QStringLiteral("because it is a symbolic link"), saved);
        if (saved == EACCES)
            return failWith(257, QStringLiteral("because you don’t have permission to view it"), saved);
        return failWith(256, QStringLiteral("because it could not be opened"), saved);
    }
    struct stat st;
    if (::fstat(from.get(), &st) != 0)
        return failWith(256, QStringLiteral("because it could not be read"), errno);
    // The status comes from the open descriptor, so the file tested is the file that is copied. No
    // call has failed here, so an errno value is chosen to fit the case.
    if (!S_ISREG(st.st_mode))
        return failWith(256, QStringLiteral("because it is not a regular file"), S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    ::fcntl(from.get(), F_SETFL, ::fcntl(from.get(), F_GETFL) & ~O_NONBLOCK);

    // Read back as well when the copy's bytes are handed over.
    const int access = written ? O_RDWR : O_WRONLY;
    // An existing destination fails here and is left alone. The unlink further down is reached
    // only once this call has created the file itself.
    UniqueFd to(::open(native(destination).constData(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to.valid()) {
        const int saved = errno;
        return failWith(saved == EEXIST ? 516 : 512, QStringLiteral("because the copy could not be created"), saved);
    }
    const int result = written ? copyFileContentsHandingOver(from.get(), to.get(), st.st_size, written)
                               : copyFileContents(from.get(), to.get(), st.st_size);
    if (result != 0) {
        ::unlink(native(destination).constData());
        return failWith(result == ENOSPC ? 640 : 512, QStringLiteral("because it could not be written"), result);
    }
    return true;
}

// Never replaces an existing destination. On failure the source is still complete; on success it
// is normally gone.
bool moveItem(const Location &source, const Location &destination, Error *error)
{
    const QByteArray src = native(source.name);
    const QByteArray dst = native(destination.name);
    auto failWith = [&](int errorNumber) {
        if (error) {
            const qint64 code = errorNumber == ENOENT ? 4 : errorNumber == EEXIST ? 516 : 512;
            *error = fileError(code,
                QStringLiteral("“%1” couldn’t be moved to “%2”: %3")
                    .arg(source.path, destination.path, QString::fromLocal8Bit(std::strerror(errorNumber))),
                errorNumber);
        }
        return false;
    };

    // EXDEV, meaning that the two places lie on different file systems, is the one failure with
    // another way around it. An existing destination comes back as EEXIST.
    if (::renameat2(source.folder, src.constData(), destination.folder, dst.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EXDEV)
        return failWith(errno);

    // Another file system: build the copy under a temporary name in the destination's
    // folder, then put it in place in one step.
    const QString name = destination.name.section(QLatin1Char('/'), -1);
    // For "X.app" the name looks like ".X.app.vl-move-" followed by 8 hexadecimal digits. Being in
    // the destination's folder, it can take its final name by a rename, so a half-finished copy is
    // not seen under that name.
    const Location temporary = besideItem(destination,
        QStringLiteral(".") + name + QStringLiteral(".vl-move-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
    Error copyError;
    if (!copyTree(source, temporary, {}, &copyError)) {
        removeTree(temporary);
        if (error)
            *error = copyError;
        return false;
    }
    const QByteArray tmp = native(temporary.name);
    // The copying may have taken long, so the destination is tested once more by the rename
    // itself. If something has appeared there, the temporary copy is removed and the source stays
    // as it was.
    if (::renameat2(temporary.folder, tmp.constData(), destination.folder, dst.constData(), RENAME_NOREPLACE) != 0) {
        const int saved = errno;
        removeTree(temporary);
        return failWith(saved);
    }
    // The move has happened; a source that lingers is only clutter.
    removeTree(source);
    return true;
}

// Both items must exist and lie on the same file system. The swap is a single step, so neither
// name is missing at any moment, and after a failure both are where they were.
bool exchangeItems(const Location &first, const Location &second, Error *error)
{
    const QByteArray a = native(first.name);
    const QByteArray b = native(second.name);
    if (::renameat2(first.folder, a.constData(), second.folder, b.constData(), RENAME_EXCHANGE) == 0)
        return true;
    const int saved = errno;
    if (error) {
        *error = fileError(512,
            QStringLiteral("“%1” couldn’t be exchanged with “%2”: %3")
                .arg(second.path, first.path, QString::fromLocal8Bit(std::strerror(saved))),
            saved);
    }
    return false;
}

// Answers the full path of the first such link in listing order, or nothing when none was found. A
// root that is itself a link is not entered.
std::optional<QString> findEscapingSymlink(const QString &root)
{
    std::optional<QString> found;
    UniqueFd rootFd(::open(native(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (rootFd.valid())
        findLinks(root, {}, rootFd.get(), 0, found);
    return found;
}

// Counts files, folders and links at every depth, but not root itself: a folder holding one
// subfolder with one file gives 2.
std::uint64_t countItems(const QString &root)
{
    std::uint64_t count = 0;
    walkFrom(root, [&](int, const std::string &, const struct stat &) { ++count; });
    return count;
}

// Adds up file lengths, not disk blocks, and leaves out links and folders. A file with two names
// in the tree counts twice: 10 bytes give 20.
std::uint64_t totalFileBytes(const QString &root)
{
    std::uint64_t bytes = 0;
    walkFrom(root, [&](int, const std::string &, const struct stat &st) {
        if (S_ISREG(st.st_mode))
            bytes += static_cast<std::uint64_t>(st.st_size);
    });
    return bytes;
}

// lstat looks at the item itself, so a link to a folder answers false.
bool isRealDirectory(const QString &path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isSymbolicLink(const QString &path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link counts as existing even when its target is missing, because the link still occupies the
// name.
bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

} // namespace VLFileTree
