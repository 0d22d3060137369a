#pragma once

#include "platform/plist/PropertyList.h"

#include <QByteArray>

// The binary form is written directly. Through libplist 2.2 every dictionary entry is
// looked up linearly before it is added (quadratic in the entry count) and every node
// is hashed again when the tree is written; here one pass numbers the objects and a
// second writes them, with no intermediate tree and no UTF-8 round trip.
namespace PropertyListBinaryWriter {

// The binary form of root; empty when something cannot be written (null inside, text
// with NUL, too deep). With wholeSeconds dates are floored to whole seconds, as the XML
// form holds them (libplist would cut toward zero, moving dates before 2001 forward).
QByteArray write(const PropertyList &root, bool wholeSeconds = false);

} // namespace PropertyListBinaryWriter
