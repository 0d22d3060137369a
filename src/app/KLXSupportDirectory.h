#pragma once

#include "platform/runtime/Error.h"

#include <QString>

// The program's folder in the user's Application Support folder, made on first use
// (symbolic links resolved). Empty when the account has no home folder, and empty with
// *error (when given) set when the folder cannot be made; what to do then is the
// caller's decision (the shell shows the error and quits).
QString keyloomsSupportDirectory(Error *error = nullptr);
// The request inbox inside it; nothing in the program creates it. Empty, with *error
// set, when the support folder cannot be made.
QString keyloomsEditRequestsDirectory(Error *error = nullptr);
