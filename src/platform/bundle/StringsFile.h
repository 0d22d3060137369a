#pragma once

#include <QHash>
#include <QString>

// The one reader of string tables (.strings). Text in UTF-8 (with or without a byte-order
// mark) or UTF-16 with a byte-order mark, of entries `"key" = "value";` with the escapes
// \" \\ \n \t \r and \Uxxxx (one UTF-16 unit, so pairs spell characters beyond the
// BMP), /* block */ or // line comments between entries; keys and values may also be
// unquoted words, and `"key";` alone maps the key to itself. Compiled tables (binary or
// XML property lists holding a dictionary) give their text values.
class StringsFile
{
public:
    // Entries before the first fault are kept; *error (when given) describes the fault
    // with its line number.
    static QHash<QString, QString> parse(const QByteArray &bytes, QString *error = nullptr);
    static QHash<QString, QString> readFile(const QString &path, QString *error = nullptr);

    static constexpr qsizetype MaximumFileSize = 4 * 1024 * 1024;
};
