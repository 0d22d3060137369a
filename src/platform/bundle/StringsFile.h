#pragma once

#include <QHash>
#include <QString>

// String tables: UTF-8 text of entries `"key" = "value";` with the escapes \" \\ \n \t
// \r and \Uxxxx (one UTF-16 unit, so pairs spell characters beyond the BMP), and
// /* block */ or // line comments between entries.
class StringsFile
{
public:
    // Entries before the first fault are kept; *error (when given) describes the fault
    // with its line number.
    static QHash<QString, QString> parse(const QByteArray &bytes, QString *error = nullptr);
    static QHash<QString, QString> readFile(const QString &path, QString *error = nullptr);

    static constexpr qsizetype MaximumFileSize = 4 * 1024 * 1024;
};
