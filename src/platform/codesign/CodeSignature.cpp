/*
 * Converts a signature between its in-memory fields and a binary property list, and builds the
 * byte strings that go with it. parse() accepts the two shapes serialize() writes, a manifest
 * alone or a manifest with chain and signature value, and checks their form without any
 * cryptography. The manifest stays an opaque byte string throughout, so signing and hashing work
 * on the exact bytes stored.
 */
#include "platform/codesign/CodeSignature.h"

#include "platform/crypto/Sha512.h"
#include "platform/plist/PropertyList.h"

#include <QtEndian>

namespace codesign {

namespace {

const QString VersionKey = QStringLiteral("Version");
const QString ManifestKey = QStringLiteral("Manifest");
const QString CertificatesKey = QStringLiteral("Certificates");
const QString SignatureKey = QStringLiteral("Signature");

std::optional<CodeSignature> refuse(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

} // namespace

QByteArray CodeSignature::serialize() const
{
    PropertyList plist = PropertyList::dictionary();
    plist.insert(VersionKey, PropertyList::integer(1));
    plist.insert(ManifestKey, PropertyList::data(manifest));
    // Ad-hoc code gets neither key, since parse() recognises it by the absence of both; a
    // `signature` set without certificates is not written.
    if (!isAdHoc()) {
        PropertyList chain = PropertyList::array();
        for (const QByteArray &certificate : certificates)
            chain.append(PropertyList::data(certificate));
        plist.insert(CertificatesKey, chain);
        plist.insert(SignatureKey, PropertyList::data(signature));
    }
    return plist.serialize(PropertyList::Format::Binary);
}

std::optional<CodeSignature> CodeSignature::parse(const QByteArray &bytes, QString *error)
{
    // The size limit comes before the property-list parser, so oversized input never reaches it.
    if (bytes.isEmpty() || bytes.size() > MaximumSize)
        return refuse(error, QStringLiteral("signature of unusable size"));
    const PropertyList plist = PropertyList::parse(bytes);
    if (!plist.isDictionary())
        return refuse(error, QStringLiteral("signature does not parse"));
    if (plist.value(VersionKey).asInteger() != 1)
        return refuse(error, QStringLiteral("unsupported signature version"));
    CodeSignature result;
    const auto manifest = plist.value(ManifestKey).asData();
    if (!manifest || manifest->isEmpty())
        return refuse(error, QStringLiteral("signature lacks a manifest"));
    result.manifest = *manifest;
    const PropertyList chain = plist.value(CertificatesKey);
    const PropertyList signature = plist.value(SignatureKey);
    // Both keys absent means ad-hoc. With just one of them present, the checks below refuse the
    // input.
    if (chain.isNull() && signature.isNull())
        return result;
    if (!chain.isArray() || chain.count() == 0)
        return refuse(error, QStringLiteral("bad certificate chain"));
    if (chain.count() > MaximumCertificates)
        return refuse(error, QStringLiteral("certificate chain too long"));
    for (const PropertyList &item : *chain.asArray()) {
        const auto certificate = item.asData();
        if (!certificate)
            return refuse(error, QStringLiteral("bad certificate chain"));
        result.certificates.append(*certificate);
    }
    const auto signatureBytes = signature.asData();
    if (!signatureBytes || signatureBytes->size() != 64)
        return refuse(error, QStringLiteral("bad signature value"));
    result.signature = *signatureBytes;
    return result;
}

QByteArray CodeSignature::signedMessage(const QByteArray &manifest)
{
    // The fixed prefix ties a signature to this purpose: one made over the bare manifest does not
    // match. The literal's size leaves out its terminator, hence the explicit zero byte.
    return QByteArrayLiteral("keylooms-code-signature-v1") + '\0' + manifest;
}

QByteArray CodeSignature::codeDirectoryHash() const
{
    const Sha512::Digest digest = Sha512::digest(manifest.constData(), std::size_t(manifest.size()));
    return QByteArray(reinterpret_cast<const char *>(digest.data()), int(digest.size()));
}

QByteArray CodeSignature::trailer(qint64 envelopeLength)
{
    // Eight length bytes plus the eight of `TrailerMagic` make `TrailerSize`; a length of 300
    // gives 2C 01 and six zero bytes.
    QByteArray bytes(8, '\0');
    qToLittleEndian<quint64>(quint64(envelopeLength), bytes.data());
    return bytes + TrailerMagic;
}

} // namespace codesign
