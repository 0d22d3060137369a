#pragma once

#include "platform/plist/PropertyList.h"

#include <QByteArray>
#include <QString>

// libplist's trees to values and back: the one place that calls libplist.
namespace PropertyListConversion {

// Reads input that passed the checks of PropertyListInputCheck. Null, with *failure
// set, when libplist refuses it or a value cannot be represented.
PropertyList read(const QByteArray &bytes, bool binary, QString *failure);
// The XML form of a binary property list (as PropertyListBinaryWriter writes it for
// XML), carriage returns written as references and years with four digits; empty when
// libplist cannot convert it. PropertyListXmlWriter writes the same bytes without the
// detour; this stays as the yardstick its tests and benchmarks compare with.
QByteArray xmlFromBinary(const QByteArray &binary);

} // namespace PropertyListConversion
