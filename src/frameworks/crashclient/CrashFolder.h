#pragma once

#include "platform/runtime/UniqueFd.h"

#include <QByteArray>
#include <QString>

// Opens the folder name inside parent (a descriptor) as one of the client's own folders,
// made when missing: never through a symbolic link, owned by this user, mode 0700 set on
// the open folder itself. Invalid, with *problem saying why, for a link or anything else
// in its place.
UniqueFd openCrashFolder(int parent, const QByteArray &name, QString *problem);
