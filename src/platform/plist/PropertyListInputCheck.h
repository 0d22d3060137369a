#pragma once

#include <QByteArray>
#include <QString>

// Checks run before libplist sees the input: its parsers recurse without a limit and,
// for binary input, follow shared references without one either (an object reached
// through several references counts at the deepest of them), and it cannot take texts
// holding U+0000. Each answers an empty string when the input is safe to hand over,
// else the reason.
namespace PropertyListInputCheck {

QString checkBinary(const QByteArray &bytes);
// Tracks element nesting of XML input (comments, CDATA, processing instructions and
// declarations are skipped). Stricter than libplist only where the input is not
// well-formed anyway.
QString checkXml(const QByteArray &bytes);

} // namespace PropertyListInputCheck
