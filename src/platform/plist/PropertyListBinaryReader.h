#pragma once

#include "platform/plist/PropertyList.h"

#include <QByteArray>
#include <QString>

// Reads the binary form straight from the bytes, for input that passed
// PropertyListInputCheck::checkBinary; libplist's tree and its conversion cost about
// twice as much as this whole read. It takes the objects settings are made of (booleans,
// integers up to 64 bits, reals, dates, data, texts without unpaired UTF-16, arrays,
// dictionaries with text keys) and keyed archives' UIDs of up to eight bytes, and leaves
// documents holding anything else to PropertyListConversion, so that the two agree on
// every document, except that libplist refuses UIDs of 2^32 or more, which other
// writers use and this reader takes.
namespace PropertyListBinaryReader {

enum class Outcome { Read, Refused, NotHandled };

// Read: *value holds the document. Refused: *failure says why (a date out of range,
// nesting deeper than the limit).
// NotHandled: the document holds something only libplist's reader takes.
Outcome read(const QByteArray &bytes, PropertyList *value, QString *failure);

} // namespace PropertyListBinaryReader
