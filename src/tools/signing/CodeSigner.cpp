/*
 * Signs a bundle or a single file by describing its content in a manifest and wrapping that in a
 * signature envelope. Both entry points fill in a CodeManifest and pass it to makeEnvelope(),
 * which checks the requirement, serializes the manifest and signs those bytes if an identity is
 * given. They differ in what they cover and where the envelope goes: signBundle() scans the
 * bundle's entries and writes a separate file, while signFile() hashes the content and appends the
 * envelope to it. Failures return false, with a message if the caller passed a place for one.
 */
#include "tools/signing/CodeSigner.h"

#include "platform/bundle/Bundle.h"
#include "platform/codesign/CodeManifest.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/codesign/Requirement.h"
#include "platform/crypto/Sha512.h"
#include "platform/files/AtomicWrite.h"
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

using namespace codesign;

namespace {

// Returns false so that a caller can report and leave in one statement; a null error pointer drops
// the message.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

bool makeEnvelope(const CodeManifest &manifest, const SigningIdentity *identity, QByteArray *envelope, QString *error)
{
    // Compiled only to check the text; the compiled form is not kept. An empty requirement skips
    // the check.
    if (!manifest.requirement.isEmpty()) {
        QString reason;
        if (Requirement::createWithString(manifest.requirement, kSecCSDefaultFlags, nullptr, &reason) != errSecSuccess)
            return fail(error, QStringLiteral("requirement does not compile: %1").arg(reason));
    }
    CodeSignature signature;
    signature.manifest = manifest.serialize();
    if (signature.manifest.isEmpty())
        return fail(error, QStringLiteral("cannot serialize the manifest"));
    // With a null identity the certificates and signature stay empty, which makes the result ad
    // hoc. An identity that is given but incomplete is an error and does not fall back to ad hoc.
    if (identity) {
        if (identity->key.isNull() || identity->chain.isEmpty())
            return fail(error, QStringLiteral("signing identity lacks a key or certificates"));
        signature.certificates = identity->chain;
        // Signs the serialized bytes stored above, so the manifest must not be changed or
        // serialized again after this.
        signature.signature = identity->key.sign(CodeSignature::signedMessage(signature.manifest));
    }
    *envelope = signature.serialize();
    return !envelope->isEmpty() || fail(error, QStringLiteral("cannot serialize the signature"));
}

} // namespace

bool CodeSigner::signBundle(
    const QString &bundlePath, const SigningIdentity *identity, const Options &options, QString *error)
{
    const QDir bundle(bundlePath);
    const PropertyList info = PropertyList::readFile(bundle.filePath(CodeManifest::InfoPlistPath));
    if (!info.isDictionary())
        return fail(error, QStringLiteral("%1 has no readable Contents/Info.plist").arg(bundlePath));
    const QString executable = Bundle(bundlePath).executableName();
    if (executable.isEmpty())
        return fail(error, QStringLiteral("Info.plist names no main executable"));
    CodeManifest manifest;
    manifest.format = CodeManifest::Format::Bundle;
    // The caller's identifier wins. A missing or non-string CFBundleIdentifier becomes an empty
    // string, which the next test refuses.
    manifest.identifier = options.identifier.isEmpty()
        ? info.value(QStringLiteral("CFBundleIdentifier")).asString().value_or(QString())
        : options.identifier;
    if (manifest.identifier.isEmpty())
        return fail(error, QStringLiteral("no identifier: Info.plist has no CFBundleIdentifier"));
    manifest.requirement = options.requirement;
    manifest.mainExecutable = QStringLiteral("Contents/MacOS/") + executable;
    const QFileInfo main(bundle.filePath(manifest.mainExecutable));
    // isFile() follows links, so a link to a regular file would pass without the separate
    // isSymLink() test.
    if (main.isSymLink() || !main.isFile() || !main.isExecutable())
        return fail(
            error, QStringLiteral("main executable %1 is missing or not executable").arg(manifest.mainExecutable));

    const QString signaturePath = bundle.filePath(CodeManifest::SignaturePath);
    // Removed before the scan, so that the entries are collected from a bundle without its old
    // signature. A failure after this point leaves the bundle unsigned.
    if (QFileInfo::exists(signaturePath) && !QFile::remove(signaturePath))
        return fail(error, QStringLiteral("cannot remove the old signature"));
    QString detail;
    if (CodeManifest::scanBundle(bundlePath, &manifest.entries, &detail) != errSecSuccess)
        return fail(error, QStringLiteral("cannot seal the bundle: %1").arg(detail));

    QByteArray envelope;
    // makeEnvelope() has already set the error text.
    if (!makeEnvelope(manifest, identity, &envelope, error))
        return false;
    // Relative to the bundle: the signature path above already holds the bundle's own path.
    if (!bundle.mkpath(QFileInfo(CodeManifest::SignaturePath).path()))
        return fail(error, QStringLiteral("cannot create Contents/_CodeSignature"));
    Error written;
    if (!writeFileAtomically(signaturePath, envelope, &written))
        return fail(error, QStringLiteral("cannot write %1: %2").arg(signaturePath, written.description));
    return true;
}

bool CodeSigner::signFile(const QString &path, const SigningIdentity *identity, const Options &options, QString *error)
{
    QFile file(path);
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadWrite))
        return fail(error, QStringLiteral("cannot open %1 for signing").arg(path));
    // Starts as the whole file and shrinks to the part before any earlier signature. The hash, the
    // manifest and the final resize all rely on this one value.
    qint64 contentLength = file.size();
    // An earlier signature is replaced, not signed over.
    if (contentLength >= CodeSignature::TrailerSize) {
        file.seek(contentLength - CodeSignature::TrailerSize);
        const QByteArray trailer = file.read(CodeSignature::TrailerSize);
        // The trailer closes the file: it begins with the envelope's length as a little-endian
        // 64-bit number and ends with the magic. Without the magic the whole file counts as
        // content.
        if (trailer.endsWith(CodeSignature::TrailerMagic)) {
            const quint64 length = qFromLittleEndian<quint64>(trailer.constData());
            // Checked before subtracting, so the content length cannot go negative and the cast to
            // qint64 stays in range. A 5000-byte file whose trailer says 700 keeps 4300 bytes less
            // the trailer size.
            if (length > quint64(contentLength - CodeSignature::TrailerSize))
                return fail(error, QStringLiteral("%1 has a damaged signature trailer").arg(path));
            contentLength -= CodeSignature::TrailerSize + qint64(length);
        }
    }
    Sha512 sha;
    // Reading the trailer moved the file position.
    file.seek(0);
    for (qint64 done = 0; done < contentLength;) {
        // Reads at most 1 MiB at a time and never past the content, so an old signature stays out
        // of the hash. Content of 2.5 MiB takes reads of up to 1, 1 and 0.5 MiB.
        const QByteArray chunk = file.read(std::min<qint64>(contentLength - done, 1 << 20));
        // An empty read before the end means an error or a file that got shorter; without this
        // test the loop would not end.
        if (chunk.isEmpty())
            return fail(error, QStringLiteral("cannot read %1").arg(path));
        sha.update(chunk.constData(), std::size_t(chunk.size()));
        done += chunk.size();
    }
    const Sha512::Digest digest = sha.finish();

    CodeManifest manifest;
    manifest.format = CodeManifest::Format::File;
    manifest.identifier = options.identifier.isEmpty() ? QFileInfo(path).fileName() : options.identifier;
    manifest.requirement = options.requirement;
    manifest.contentHash = QByteArray(reinterpret_cast<const char *>(digest.data()), int(digest.size()));
    manifest.contentLength = contentLength;
    QByteArray envelope;
    if (!makeEnvelope(manifest, identity, &envelope, error))
        return false;
    // The trailer records the envelope's size, which lets a later signing find and cut off both.
    const QByteArray tail = envelope + CodeSignature::trailer(envelope.size());
    // The first change to the file, made once the envelope is ready. The resize cuts off the old
    // signature, the new tail goes right after the content, and the flush brings out write errors
    // still held back by buffering.
    if (!file.resize(contentLength) || !file.seek(contentLength) || file.write(tail) != tail.size() || !file.flush())
        return fail(error, QStringLiteral("cannot write the signature into %1").arg(path));
    return true;
}
