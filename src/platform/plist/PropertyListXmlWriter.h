#pragma once

#include "platform/plist/PropertyList.h"

#include <QByteArray>

// The XML form is written directly, in UTF-8, into one buffer sized by a first pass:
// byte for byte what libplist's writer gives for the same value (after the repairs of
// PropertyListConversion), since peers compare and parse the change notices in it, but
// without building libplist's tree, its per-node texts or a binary detour.
namespace PropertyListXmlWriter {

// The XML form of root; empty when something cannot be written (null inside, text with
// NUL, too deep, a date outside the years 1 to 9999).
QByteArray write(const PropertyList &root);

} // namespace PropertyListXmlWriter
