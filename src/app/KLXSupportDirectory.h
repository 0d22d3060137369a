#pragma once

#include <QString>

// The program's folder in the user's Application Support folder, made on first use
// (symbolic links resolved). When it cannot be made, the error is shown and the program
// ends with a non-zero status; the answer is then empty.
QString keyloomsSupportDirectory();
// The request inbox inside it; nothing in the program creates it.
QString keyloomsEditRequestsDirectory();
