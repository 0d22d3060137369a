/*
 * Carries the four strings of an installation request into a CBOR map and back, one helper for
 * each direction, so that all the fields treat an absent value alike.
 */
#include "VLInstallationRequest.h"

namespace {
// Both directions use these constants; a key changed here no longer finds values encoded under the
// old name.
const QString ArchivePathKey = QStringLiteral("archivePath");
const QString TargetBundlePathKey = QStringLiteral("targetBundlePath");
const QString SignatureKey = QStringLiteral("signature");
const QString PublicKeyKey = QStringLiteral("publicKey");

void encodeString(QCborMap &coder, const QString &key, const QString &value)
{
    // A null string becomes CBOR null while an empty one stays a string, so the two remain
    // distinct after decoding.
    coder.insert(key, value.isNull() ? QCborValue(QCborValue::Null) : QCborValue(value));
}
QString decodeString(const QCborMap &coder, const QString &key)
{
    const QCborValue value = coder.value(key);
    // A missing key yields an undefined value, which is not a string and so decodes to a null
    // QString.
    return value.isString() ? value.toString() : QString();
}
} // namespace

void VLInstallationRequest::encodeWithCoder(QCborMap &coder) const
{
    encodeString(coder, ArchivePathKey, m_archivePath);
    encodeString(coder, TargetBundlePathKey, m_targetBundlePath);
    encodeString(coder, SignatureKey, m_signature);
    encodeString(coder, PublicKeyKey, m_publicKey);
}

VLInstallationRequest VLInstallationRequest::initWithCoder(const QCborMap &coder)
{
    VLInstallationRequest request;
    request.m_archivePath = decodeString(coder, ArchivePathKey);
    request.m_targetBundlePath = decodeString(coder, TargetBundlePathKey);
    request.m_signature = decodeString(coder, SignatureKey);
    request.m_publicKey = decodeString(coder, PublicKeyKey);
    return request;
}
