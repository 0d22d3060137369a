#pragma once

#include "platform/runtime/Error.h"
#include "platform/runtime/UniqueFd.h"

#include <QString>

#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <optional>

// File-tree chores of the installer that the platform file manager does on macOS.
// None of them follows a symbolic link: a link is copied, moved or removed as itself.
namespace VLFileTree {

Error posixError(int errorNumber);
// A file-manager error (NSCocoaErrorDomain) with the system error underneath.
Error fileError(qint64 code, const QString &description, int errorNumber);

// An item named by a plain path, which is walked afresh at each use, or by its name
// inside a folder that is already open, which is reached through that descriptor
// whatever the folder's path names meanwhile. `path` is what messages show.
struct Location
{
    Location(const QString &path) // implicit: a plain path is the common case
        : name(path)
        , path(path)
    { }
    Location(int folder, const QString &folderPath, const QString &name)
        : folder(folder)
        , name(name)
        , path(folderPath.endsWith(QLatin1Char('/')) ? folderPath + name : folderPath + QLatin1Char('/') + name)
    { }

    int folder = AT_FDCWD; // not owned
    QString name; // relative to folder (or a whole path)
    QString path;
};

// Opens a folder (O_PATH) without following a symbolic link anywhere on its path, in
// one step where the kernel can, else component by component. On failure
// *errorNumber is ELOOP when a component is a link, otherwise the system's reason.
UniqueFd openFolderWithoutLinks(const QString &path, int *errorNumber = nullptr);
// The component-by-component way of the above, for kernels without the one step.
UniqueFd openFolderWithoutLinksByWalking(const QString &path, int *errorNumber = nullptr);

// True when both items exist and are the same item (device and inode), or one lies
// inside the other, as the file system resolves them (a link at the end followed)
// rather than as their paths read.
bool itemsOverlap(const Location &first, const Location &second);

// Removes a file, a link or a folder with everything inside. Folders of ours that lack
// write permission (a read-only image copy) are opened up first.
bool removeTree(const Location &item, Error *error = nullptr);

// Asked for the root and for every item below it, before it is copied.
using CopyCallback = std::function<void(const QString &source, const QString &destination)>;

// Copies a tree to a path that must not exist yet. Folders, regular files and links only;
// permission bits are kept without set-id bits, modification times are kept.
bool copyTree(const Location &source, const Location &destination, const CopyCallback &callback, Error *error);

// Copies a regular file into a new file (created exclusively, owner-only). The source is
// opened without following a link and must be a regular file; FIFOs and devices are
// refused without blocking on them.
bool copyRegularFile(const QString &source, const QString &destination, Error *error);

// The same copy, handing `written` each stretch of the copy's bytes, in order, read back
// from the destination once they are there. `written` runs on a second thread while the
// next stretches are copied, so that work on the bytes (a hash) overlaps with the copying.
// Every byte of the copy reaches `written` before this returns.
using CopiedBytesFunction = std::function<void(const std::uint8_t *data, std::size_t length)>;
bool copyRegularFile(
    const QString &source, const QString &destination, const CopiedBytesFunction &written, Error *error);

// Moves an item to a path that must not exist yet. Across file systems the item is copied
// to a temporary name beside the destination and renamed into place, then the source is
// removed, so the destination is either complete or absent.
bool moveItem(const Location &source, const Location &destination, Error *error);

// Exchanges two items in one step. Fails (for example across file systems) without
// changing either.
bool exchangeItems(const Location &first, const Location &second, Error *error);

// The first symbolic link below root whose target, resolved through every link on the
// way, leaves root (absolute targets always count as leaving). Nothing when there is none.
std::optional<QString> findEscapingSymlink(const QString &root);

// Every item below root, at any depth; root itself does not count.
std::uint64_t countItems(const QString &root);

// Bytes of all regular files at and below root.
std::uint64_t totalFileBytes(const QString &root);

bool isRealDirectory(const QString &path);
bool isSymbolicLink(const QString &path);
bool exists(const QString &path);

} // namespace VLFileTree
