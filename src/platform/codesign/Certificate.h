#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace codesign {

// One certificate of the scheme: a small record naming a subject (common name and
// organisational unit), the marker fields it carries (dotted OIDs), whether it may issue
// other certificates, its Ed25519 public key and the key identifier of its issuer, signed
// by the issuer's key. Parsing checks the form only; `isSignedBy` checks the signature.
class Certificate
{
public:
    static constexpr qsizetype MaximumSize = 16 * 1024;
    static constexpr qsizetype MaximumFields = 32;
    static constexpr qsizetype MaximumTextLength = 256;

    // The record's body, the part the issuer signs.
    struct Body
    {
        QString commonName;
        QString organizationalUnit; // empty: none
        QStringList fields;
        bool authority = false;
        QByteArray publicKey; // 32 bytes
        QByteArray issuerKeyIdentifier;
    };

    static std::optional<Certificate> parse(const QByteArray &record, QString *error = nullptr);
    // Builds a record from a body and the issuer's signature over `signedMessage(body)`.
    static std::optional<Certificate> make(const Body &body, const QByteArray &signature);
    // The bytes an issuer signs for this body (a fixed prefix, then the serialized body).
    static QByteArray signedMessage(const QByteArray &serializedBody);
    static QByteArray serializeBody(const Body &body);
    // Identifier of a public key as issuers reference it: the first 32 bytes of its SHA-512.
    static QByteArray keyIdentifier(const QByteArray &publicKey);

    const Body &body() const { return m_body; }
    const QString &commonName() const { return m_body.commonName; }
    const QString &organizationalUnit() const { return m_body.organizationalUnit; }
    const QByteArray &publicKey() const { return m_body.publicKey; }
    bool isAuthority() const { return m_body.authority; }
    bool hasField(const QString &oid) const { return m_body.fields.contains(oid); }
    bool isSelfIssued() const { return m_body.issuerKeyIdentifier == keyIdentifier(m_body.publicKey); }
    bool isSignedBy(const QByteArray &issuerPublicKey) const;
    QByteArray record() const { return m_record; }

    static bool isValidOid(const QString &text);

private:
    Body m_body;
    QByteArray m_serializedBody;
    QByteArray m_signature;
    QByteArray m_record;
};

} // namespace codesign
