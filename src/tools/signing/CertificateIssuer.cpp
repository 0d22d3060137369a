/*
 * Builds signed certificate records. The three role methods differ only in the body they fill in;
 * each passes it to issue(), which adds the issuer's key identifier, signs the serialized body and
 * packs both into a record.
 */
#include "tools/signing/CertificateIssuer.h"

using codesign::Certificate;

QByteArray CertificateIssuer::issue(const SigningKey &issuer, Certificate::Body body)
{
    // Set before serializing, so that the signature covers it. The body is a copy, so the caller's
    // stays unchanged.
    body.issuerKeyIdentifier = Certificate::keyIdentifier(issuer.publicKey());
    const QByteArray signature = issuer.sign(Certificate::signedMessage(Certificate::serializeBody(body)));
    const auto certificate = Certificate::make(body, signature);
    // An empty array means that no certificate could be made, so callers should test for it.
    return certificate ? certificate->record() : QByteArray();
}

QByteArray CertificateIssuer::anchor(const SigningKey &key, const QString &commonName)
{
    Certificate::Body body;
    body.commonName = commonName;
    body.authority = true;
    body.publicKey = key.publicKey();
    // The key is both subject and issuer, which makes the record self-signed.
    return issue(key, body);
}

QByteArray CertificateIssuer::intermediate(
    const SigningKey &issuer, const QByteArray &subjectKey, const QString &commonName, bool developerID)
{
    Certificate::Body body;
    body.commonName = commonName;
    body.authority = true;
    body.publicKey = subjectKey;
    if (developerID)
        body.fields.append(DeveloperIDAuthorityOid);
    return issue(issuer, body);
}

QByteArray CertificateIssuer::leaf(const SigningKey &issuer, const QByteArray &subjectKey, const QString &commonName,
    const QString &team, bool developerID)
{
    Certificate::Body body;
    body.commonName = commonName;
    body.organizationalUnit = team;
    body.authority = false;
    body.publicKey = subjectKey;
    if (developerID)
        body.fields.append(DeveloperIDApplicationOid);
    return issue(issuer, body);
}
