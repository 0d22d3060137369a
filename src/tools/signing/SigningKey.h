#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// An Ed25519 key pair for signing code and certificates. Stored as the 32-byte seed in
// hex on one line, in a file only its owner may read.
class SigningKey
{
public:
    static SigningKey generate();
    static std::optional<SigningKey> fromSeed(const QByteArray &seed);
    static std::optional<SigningKey> readFile(const QString &path, QString *error = nullptr);
    bool writeFile(const QString &path, QString *error = nullptr) const;

    bool isNull() const { return m_seed.isEmpty(); }
    const QByteArray &publicKey() const { return m_publicKey; }
    QByteArray sign(const QByteArray &message) const;

private:
    QByteArray m_seed;
    QByteArray m_publicKey;
    QByteArray m_secretKey;
};
