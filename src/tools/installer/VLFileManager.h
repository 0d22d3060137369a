#pragma once

#include "platform/runtime/Error.h"

#include <QUrl>

#include <sys/types.h>

// Best-effort file-system chores on a freshly unpacked bundle: lifting the download
// quarantine, copying ownership, touching times and comparing volumes. Apart from
// refusing unusable arguments, failures are logged ("Warning: ...") and the answer is
// still success. No state: create an instance where one is needed.
//
// The download quarantine is the extended attribute "user.com.apple.quarantine" (the
// quarantine name in the user namespace, the only one an unprivileged process may
// write). The kernel keeps user attributes off symbolic links and special files, so
// only regular files and folders can carry it.
class VLFileManager
{
public:
    static const char *const QuarantineAttributeName;

    // false only for an absent or non-file URL (NSCocoaErrorDomain 262).
    bool releaseItemFromQuarantineAtRootURL(const QUrl &rootURL, Error *error = nullptr);
    // Gives the tree under rootURL the owner and group of matchURL. false only when a
    // URL is absent (NSCocoaErrorDomain 258).
    bool changeOwnerAndGroupOfItemAtRootURL(const QUrl &rootURL, const QUrl &matchURL, Error *error = nullptr);
    // group (gid_t)-1 leaves the group unchanged. Always true; error is never written.
    bool changeOwnerOfItemAtURL(const QUrl &rootURL, uid_t owner, gid_t group, Error *error = nullptr);
    // Sets the item's own access and modification times to now (not those inside it).
    // false only for an absent or non-file URL (NSCocoaErrorDomain 262).
    bool updateModificationAndAccessTimeOfItemAtURL(const QUrl &url, Error *error = nullptr);
    // True only when both items' volumes are known and the same.
    bool itemAtURLIsOnSameVolumeItemAsURL(const QUrl &url, const QUrl &otherURL);
};
