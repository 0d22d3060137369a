#pragma once

#include <QMap>
#include <QString>

#include <memory>

// The error domains of system calls and of file-manager failures, named as on macOS.
inline const QString PosixErrorDomain = QStringLiteral("NSPOSIXErrorDomain");
inline const QString CocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");
// The software updater and the update tools report in one domain, their codes apart.
inline const QString VelmiraErrorDomain = QStringLiteral("Velmira");

// A small error value: domain, numeric code, one English description and, where a
// lower layer supplied one, the error underneath; optionally a recovery suggestion and
// further named text entries (for example "backupPath").
struct Error
{
    QString domain;
    qint64 code = 0;
    QString description;
    std::shared_ptr<const Error> underlying;
    QString recoverySuggestion;
    QMap<QString, QString> userInfo;

    static Error make(const QString &domain, qint64 code, const QString &description)
    {
        return Error { domain, code, description, nullptr, {}, {} };
    }
    static Error make(const QString &domain, qint64 code, const QString &description, const Error &underlying)
    {
        return Error { domain, code, description, std::make_shared<const Error>(underlying), {}, {} };
    }
    const QString &localizedDescription() const { return description; }
    const QString &localizedRecoverySuggestion() const { return recoverySuggestion; }
};
