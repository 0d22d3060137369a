#pragma once

#include <QCborMap>
#include <QString>

// What one installation is asked to do. Filled through its setters after a plain
// construction; a null string stands for "none". Only passed within the process.
class VLInstallationRequest
{
public:
    static constexpr bool supportsSecureCoding() { return true; }

    VLInstallationRequest() = default;

    // Keyed coding: the four values under "archivePath", "targetBundlePath", "signature"
    // and "publicKey"; decoding takes strings only, anything else reads as none.
    void encodeWithCoder(QCborMap &coder) const;
    static VLInstallationRequest initWithCoder(const QCborMap &coder);

    const QString &archivePath() const { return m_archivePath; }
    void setArchivePath(const QString &path) { m_archivePath = path; }
    const QString &targetBundlePath() const { return m_targetBundlePath; }
    void setTargetBundlePath(const QString &path) { m_targetBundlePath = path; }
    // Base64 of the 64-byte Ed25519 signature of the whole archive.
    const QString &signature() const { return m_signature; }
    void setSignature(const QString &signature) { m_signature = signature; }
    // Base64 of the 32-byte Ed25519 public key.
    const QString &publicKey() const { return m_publicKey; }
    void setPublicKey(const QString &publicKey) { m_publicKey = publicKey; }

    bool operator==(const VLInstallationRequest &other) const = default;

private:
    QString m_archivePath;
    QString m_targetBundlePath;
    QString m_signature;
    QString m_publicKey;
};
