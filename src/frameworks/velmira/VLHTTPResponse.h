#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

// The status and header fields of an HTTP response, as the server sent them.
struct VLHTTPResponse
{
    QUrl url;
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> rawHeaders;

    // Header name to value, names in the server's spelling; a repeated header's values
    // joined by ", ".
    QMap<QString, QString> allHeaderFields() const
    {
        QMap<QString, QString> fields;
        for (const auto &[name, value] : rawHeaders) {
            const QString key = QString::fromLatin1(name);
            const QString text = QString::fromLatin1(value);
            auto it = fields.find(key);
            if (it == fields.end())
                fields.insert(key, text);
            else
                it.value() += QStringLiteral(", ") + text;
        }
        return fields;
    }
};
