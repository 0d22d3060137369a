#pragma once

#include "platform/codesign/Certificate.h"
#include "tools/signing/SigningKey.h"

#include <QByteArray>
#include <QString>

// Issues the certificate records of the scheme: anchors (self-signed authorities),
// intermediates and leaves, with or without the Developer ID markers.
class CertificateIssuer
{
public:
    // Marker of a Developer ID certification authority (first intermediate).
    static inline const QString DeveloperIDAuthorityOid = QStringLiteral("1.2.840.113635.100.6.2.6");
    // Marker of a Developer ID Application leaf.
    static inline const QString DeveloperIDApplicationOid = QStringLiteral("1.2.840.113635.100.6.1.13");

    // Signs `body` with the issuer's key; the issuer key identifier is filled in.
    static QByteArray issue(const SigningKey &issuer, codesign::Certificate::Body body);

    static QByteArray anchor(const SigningKey &key, const QString &commonName);
    static QByteArray intermediate(
        const SigningKey &issuer, const QByteArray &subjectKey, const QString &commonName, bool developerID);
    static QByteArray leaf(const SigningKey &issuer, const QByteArray &subjectKey, const QString &commonName,
        const QString &team, bool developerID);
};
