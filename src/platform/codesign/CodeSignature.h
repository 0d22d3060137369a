#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace codesign {

// The signature proper: the serialized manifest exactly as signed, the certificate chain
// (leaf first) and the leaf key's Ed25519 signature over `signedMessage(manifest)`. Ad-hoc
// signatures carry neither certificates nor signature; the manifest's hash alone names them.
//
// A bundle keeps it in Contents/_CodeSignature/CodeResources; a flat file appends it,
// followed by a trailer: the envelope's length (8 bytes, little endian) and `TrailerMagic`.
class CodeSignature
{
public:
    static constexpr qsizetype MaximumCertificates = 8;
    static constexpr qsizetype MaximumSize = 8 * 1024 * 1024;
    static constexpr qsizetype TrailerSize = 16;
    static inline const QByteArray TrailerMagic = QByteArrayLiteral("KLCSIG01");

    QByteArray manifest;
    QList<QByteArray> certificates;
    QByteArray signature;

    bool isAdHoc() const { return certificates.isEmpty(); }
    QByteArray serialize() const;
    static std::optional<CodeSignature> parse(const QByteArray &bytes, QString *error = nullptr);
    static QByteArray signedMessage(const QByteArray &manifest);
    // Hash that names this code in `cdhash` requirements: SHA-512 of the manifest.
    QByteArray codeDirectoryHash() const;

    static QByteArray trailer(qint64 envelopeLength);
};

} // namespace codesign
