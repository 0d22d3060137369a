#pragma once

#include <QString>

#include <memory>

// A small error value: domain, numeric code, one English description and, where a
// lower layer supplied one, the error underneath.
struct Error {
    QString domain;
    qint64 code = 0;
    QString description;
    std::shared_ptr<const Error> underlying;

    static Error make(const QString &domain, qint64 code, const QString &description)
    {
        return Error { domain, code, description, nullptr };
    }
    static Error make(const QString &domain, qint64 code, const QString &description, const Error &underlying)
    {
        return Error { domain, code, description, std::make_shared<const Error>(underlying) };
    }
    const QString &localizedDescription() const { return description; }
};
