#pragma once

#include "platform/runtime/Error.h"

#include <QByteArrayView>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// How writeFileAtomically() sets the permissions of the file it writes.
struct AtomicWriteOptions
{
    // The mode of a file that did not exist before; the umask applies.
    mode_t newFileMode = 0666;
    // A file that is replaced keeps its own mode; when false it gets newFileMode too
    // (for secrets, which must never keep a looser mode from an earlier file).
    bool keepExistingMode = true;
    // Syncs the folder after the rename. A caller that writes many files into one folder
    // may leave this off and sync the folder once itself (syncFolder()).
    bool syncFolder = true;
    // Syncs the file before the rename. Off for data that may be lost in a crash as long
    // as readers never see it half written (settings written again soon anyway).
    bool syncFile = true;
    // Leaves freeing the replaced file's blocks to a background thread: the rename then
    // only unlinks it, and the caller does not wait for the file system to give its space
    // back (a synchronous discard on some mounts). For files written often.
    bool freeReplacedInBackground = false;
};

// Writes data to path so that readers see either the old file or the whole new one:
// the bytes go unbuffered into a temporary file beside it (every short write and the
// final close are checked, so a full disk fails the write instead of leaving a short
// file), the file is synced, then renamed over path, and the folder synced. A symbolic
// link at path is followed: the file it names is the one replaced, so a linked file
// stays linked. On failure nothing is left behind and *error (when given) holds the
// system error in the POSIX domain. statusAfterWriting, when given, receives the status
// of the file written, as it stands under its name once renamed (all zero when it cannot
// be had or someone wrote to the file meanwhile; the write has succeeded all the same).
bool writeFileAtomically(const QString &path, QByteArrayView data, Error *error = nullptr,
    const AtomicWriteOptions &options = {}, struct stat *statusAfterWriting = nullptr);
// The same inside an open folder (an O_PATH descriptor will do): a relative path is taken
// from that folder, as the *at() system calls take it, so the folder's own path is not
// walked again and cannot be swapped for another folder meanwhile.
bool writeFileAtomically(int folder, const QString &path, QByteArrayView data, Error *error = nullptr,
    const AtomicWriteOptions &options = {}, struct stat *statusAfterWriting = nullptr);

// Makes the renames done in folder durable.
void syncFolder(const QString &folder);
