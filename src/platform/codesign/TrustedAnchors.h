#pragma once

#include <QByteArray>
#include <QList>

namespace codesign {

// Public keys (32 bytes each) of the anchors a chain may end in. Fixed when the program is
// built (KEYLOOMS_TRUSTED_ANCHORS); the programs we ship never hold a test key.
QList<QByteArray> trustedAnchorKeys();

} // namespace codesign
