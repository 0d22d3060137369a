#pragma once

#include "platform/plist/PropertyList.h"

#include <QByteArray>

// The binary form is written directly. Through libplist 2.2 every dictionary entry is
// looked up linearly before it is added (quadratic in the entry count) and every node
// is hashed again when the tree is written; here one pass numbers the objects and a
// second writes them, with no intermediate tree and no UTF-8 round trip.
namespace PropertyListBinaryWriter {

// The binary form of root; empty when something cannot be written (null inside, text
// with NUL, too deep). With forXml the result is to become the XML form: dates are
// floored to whole seconds, as that form holds them (libplist would cut toward zero,
// moving dates before 2001 forward), and a date outside the years 1 to 9999 cannot be
// written, since other readers take four-digit years only.
QByteArray write(const PropertyList &root, bool forXml = false);

} // namespace PropertyListBinaryWriter
