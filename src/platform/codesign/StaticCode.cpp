/*
 * Reads the signature of a bundle directory or a flat file and checks the code against it.
 * createWithPath records just path and kind; each later query calls load, which parses the
 * envelope, manifest and certificates anew without judging them. checkValidity then goes from the
 * outside in: certificate chain, manifest signature, the sealed contents, and last the caller's
 * requirement. That order matters, because each step relies on data the one before has vouched
 * for. The copy methods stop after load, so what they return is a claim, not a verdict.
 */
#include "platform/codesign/StaticCode.h"

#include "platform/runtime/UniqueFd.h"

#include "platform/bundle/Bundle.h"
#include "platform/codesign/CodeManifest.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/codesign/TrustedAnchors.h"
#include "platform/crypto/Ed25519.h"
#include "platform/crypto/Sha512.h"
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace codesign {

// The parsed signature as load fills it, one fresh instance per query. It is complete only when
// load succeeded; a failed load can leave contentLength or part of the chain behind.
struct StaticCode::Loaded
{
    CodeSignature signature;
    CodeManifest manifest;
    QList<Certificate> chain;
    qint64 contentLength = 0; // flat files: bytes before the signature
};

namespace {

// Lets a caller fill the detail and return the status in one statement; a null detail is allowed.
OSStatus refuse(QString *detail, OSStatus status, const QString &what)
{
    if (detail)
        *detail = what;
    return status;
}

// Fills out with exactly length bytes or fails. pread takes its own offset, so the descriptor's
// file position is neither used nor moved.
bool readFully(int fd, qint64 offset, qint64 length, QByteArray *out)
{
    out->resize(qsizetype(length));
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out->data() + done, std::size_t(length - done), off_t(offset + done));
        // An interrupted call is repeated. A result of 0 means the file ends before the range
        // does, which counts as failure rather than as a short read.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Hashes the first length bytes in pieces of at most 64 KiB, so large files need no large buffer:
// 150000 bytes go in as 65536, 65536 and 18928. Whatever follows, such as the signature, stays out
// of the hash.
bool hashRange(int fd, qint64 length, QByteArray *hash)
{
    Sha512 sha;
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    qint64 done = 0;
    while (done < length) {
        const std::size_t want = std::size_t(std::min<qint64>(length - done, 1 << 16));
        const ssize_t n = ::pread(fd, buffer.get(), want, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sha.update(buffer.get(), std::size_t(n));
        done += n;
    }
    const Sha512::Digest digest = sha.finish();
    *hash = QByteArray(reinterpret_cast<const char *>(digest.data()), int(digest.size()));
    return true;
}

// Checks the signature over signedMessage of the manifest, not over the bare manifest bytes. No
// lengths go along for signature and key, so they must already have Ed25519's 64 and 32 bytes.
bool verifyManifestSignature(const CodeSignature &signature, const QByteArray &leafKey)
{
    const QByteArray message = CodeSignature::signedMessage(signature.manifest);
    return verifyEd25519(reinterpret_cast<const std::uint8_t *>(signature.signature.constData()),
               reinterpret_cast<const std::uint8_t *>(message.constData()), std::uint64_t(message.size()),
               reinterpret_cast<const std::uint8_t *>(leafKey.constData()))
        == 1;
}

// Each certificate must be signed by the next, which must be an authority; the last one
// is either self-signed or signed by a trusted anchor. A key seen twice would make the
// chain a cycle. Answers whether the chain ends in a trusted anchor.
OSStatus verifyChain(const QList<Certificate> &chain, bool *anchored, QString *detail)
{
    *anchored = false;
    // Collected before any signature is checked, so a repeated key is refused wherever it stands
    // in the chain.
    QSet<QByteArray> keys;
    for (const Certificate &certificate : chain) {
        if (keys.contains(certificate.publicKey()))
            return refuse(detail, errSecCSSignatureFailed, QStringLiteral("certificate chain repeats a key"));
        keys.insert(certificate.publicKey());
    }
    // Goes from the leaf upwards in pairs. With three certificates it checks 0 against 1 and 1
    // against 2; with one it does nothing. The leaf itself need not be an authority.
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
        const Certificate &issuer = chain.at(i + 1);
        if (!issuer.isAuthority())
            return refuse(detail, errSecCSSignatureFailed,
                QStringLiteral("certificate \"%1\" may not issue certificates").arg(issuer.commonName()));
        if (!chain.at(i).isSignedBy(issuer.publicKey()))
            return refuse(detail, errSecCSSignatureFailed,
                QStringLiteral("certificate \"%1\" is not signed by its issuer").arg(chain.at(i).commonName()));
    }
    // Needs at least one certificate; the caller skips this function for ad-hoc signatures.
    const Certificate &last = chain.last();
    const QList<QByteArray> anchors = trustedAnchorKeys();
    // A self-signed root outside the trusted anchors still gives success, with *anchored left
    // false. Such code can pass a plain check but not a requirement with "anchor apple generic".
    if (last.isSelfIssued()) {
        if (!last.isSignedBy(last.publicKey()))
            return refuse(detail, errSecCSSignatureFailed,
                QStringLiteral("root certificate \"%1\" has a bad signature").arg(last.commonName()));
        *anchored = last.isAuthority() && anchors.contains(last.publicKey());
        return errSecSuccess;
    }
    // Here the anchor's own certificate is not in the chain, so each trusted key is tried as the
    // issuer.
    for (const QByteArray &anchor : anchors) {
        if (last.isSignedBy(anchor)) {
            *anchored = true;
            return errSecSuccess;
        }
    }
    return refuse(detail, errSecCSSignatureFailed,
        QStringLiteral("certificate \"%1\" is issued by an unknown authority").arg(last.commonName()));
}

QString describe(const CodeManifest::Entry &entry)
{
    return entry.path;
}

} // namespace

// Success says that the path exists and has a usable kind, not that the code is signed. Flags are
// ignored, and *code is written on success only.
OSStatus StaticCode::createWithPath(const QString &path, SecCSFlags, StaticCode *code)
{
    if (path.isEmpty())
        return errSecCSStaticCodeNotFound;
    struct stat st
    {
    };
    // stat follows symbolic links, so a link to a directory counts as a bundle and a link to a
    // regular file as a file.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errSecCSStaticCodeNotFound;
    StaticCode result;
    // Made absolute, so a later change of the working directory does not affect the object. Links
    // in the path are not resolved.
    result.m_path = QFileInfo(path).absoluteFilePath();
    if (S_ISDIR(st.st_mode))
        result.m_kind = Kind::Bundle;
    else if (S_ISREG(st.st_mode))
        result.m_kind = Kind::File;
    else
        return errSecCSBadObjectFormat;
    if (code)
        *code = result;
    return errSecSuccess;
}

// Finds the envelope, in its own file for a bundle or at the end of a flat file, and parses it. No
// cryptographic check happens here. The chain is appended to, so *loaded must be fresh.
OSStatus StaticCode::load(Loaded *loaded, QString *detail) const
{
    QByteArray envelope;
    if (m_kind == Kind::Bundle) {
        const QString signaturePath = m_path + QLatin1Char('/') + CodeManifest::SignaturePath;
        // O_NOFOLLOW refuses a symbolic link in place of the signature file, and O_NONBLOCK keeps
        // the open from hanging on a FIFO. The type is checked below on the open descriptor, so it
        // applies to the very file that is read.
        UniqueFd file(
            ::open(QFile::encodeName(signaturePath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0) {
            // Only an absent file means unsigned. Other failures, such as missing permission or a
            // link, are errors, so they do not pass for unsigned code in copySigningInformation.
            if (errno == ENOENT || errno == ENOTDIR)
                return refuse(detail, errSecCSUnsigned, QStringLiteral("code object is not signed at all"));
            return refuse(detail, errSecCSBadObjectFormat, QStringLiteral("signature file cannot be opened"));
        }
        struct stat st
        {
        };
        if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0
            || st.st_size > CodeSignature::MaximumSize || !readFully(file.get(), 0, st.st_size, &envelope))
            return refuse(detail, errSecCSBadObjectFormat, QStringLiteral("signature file is unusable"));
    } else {
        UniqueFd file(::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat st
        {
        };
        if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return refuse(detail, errSecCSStaticCodeNotFound, QStringLiteral("file cannot be read"));
        QByteArray trailer;
        // The file is laid out as content, envelope, trailer, and the trailer ends in a magic
        // value. A file too short for a trailer or without the magic is simply unsigned.
        if (st.st_size < CodeSignature::TrailerSize
            || !readFully(file.get(), st.st_size - CodeSignature::TrailerSize, CodeSignature::TrailerSize, &trailer)
            || !trailer.endsWith(CodeSignature::TrailerMagic))
            return refuse(detail, errSecCSUnsigned, QStringLiteral("code object is not signed at all"));
        const quint64 length = qFromLittleEndian<quint64>(trailer.constData());
        const qint64 available = st.st_size - CodeSignature::TrailerSize;
        // Compared as unsigned before the cast, since a length with its top bit set would turn
        // negative as qint64 and slip under the limit.
        if (length == 0 || length > quint64(CodeSignature::MaximumSize) || qint64(length) > available)
            return refuse(detail, errSecCSBadObjectFormat, QStringLiteral("signature trailer is damaged"));
        // With 1000 bytes ahead of the trailer and a length of 300, the content is the first 700
        // bytes and the envelope starts at offset 700.
        loaded->contentLength = available - qint64(length);
        if (!readFully(file.get(), loaded->contentLength, qint64(length), &envelope))
            return refuse(detail, errSecCSBadObjectFormat, QStringLiteral("signature cannot be read"));
    }
    QString why;
    auto signature = CodeSignature::parse(envelope, &why);
    if (!signature)
        return refuse(detail, errSecCSBadObjectFormat, why);
    auto manifest = CodeManifest::parse(signature->manifest, &why);
    if (!manifest)
        return refuse(detail, errSecCSBadObjectFormat, why);
    // Both sides must agree on whether this is a bundle, because checkSeal picks its method by
    // m_kind and uses the manifest fields that belong to it.
    if ((manifest->format == CodeManifest::Format::Bundle) != (m_kind == Kind::Bundle))
        return refuse(detail, errSecCSBadObjectFormat, QStringLiteral("signature is for another kind of code"));
    // Keeps the order of the envelope; later code takes the first certificate as the leaf.
    for (const QByteArray &record : signature->certificates) {
        auto certificate = Certificate::parse(record, &why);
        if (!certificate)
            return refuse(detail, errSecCSBadObjectFormat, why);
        loaded->chain.append(*certificate);
    }
    loaded->signature = *signature;
    loaded->manifest = *manifest;
    return errSecSuccess;
}

// Compares what is on disk with the manifest. It proves nothing about the manifest itself, so the
// caller checks the signature first.
OSStatus StaticCode::checkSeal(const Loaded &loaded, QString *detail) const
{
    if (m_kind == Kind::File) {
        UniqueFd file(::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        QByteArray hash;
        if (file.get() < 0 || !hashRange(file.get(), loaded.contentLength, &hash))
            return refuse(detail, errSecCSSignatureFailed, QStringLiteral("file cannot be read"));
        // loaded.contentLength comes from the trailer, which lies outside the manifest. Comparing
        // it with the manifest's own length ties the two together before the hash is accepted.
        if (loaded.manifest.contentLength != loaded.contentLength || hash != loaded.manifest.contentHash)
            return refuse(detail, errSecCSSignatureFailed,
                QStringLiteral("invalid signature (code or signature have been modified)"));
        return errSecSuccess;
    }

    QList<CodeManifest::Entry> present;
    QString why;
    const OSStatus scanned = CodeManifest::scanBundle(m_path, &present, &why);
    if (scanned != errSecSuccess)
        return refuse(detail, scanned, why);
    // Indexed by path for the lookups below, including those for Info.plist and the main
    // executable.
    QMap<QString, CodeManifest::Entry> sealed;
    for (const CodeManifest::Entry &entry : loaded.manifest.entries)
        sealed.insert(entry.path, entry);
    // The check runs both ways: this loop catches added and changed entries, the next one missing
    // entries. If a and b are sealed but a and c are present, c is reported as added and the
    // search stops there.
    QSet<QString> seen;
    for (const CodeManifest::Entry &entry : present) {
        seen.insert(entry.path);
        const auto found = sealed.constFind(entry.path);
        if (found == sealed.constEnd())
            return refuse(detail, errSecCSBadResource, QStringLiteral("file added: %1").arg(describe(entry)));
        if (!(*found == entry))
            return refuse(detail, errSecCSBadResource, QStringLiteral("file modified: %1").arg(describe(entry)));
    }
    for (const CodeManifest::Entry &entry : loaded.manifest.entries) {
        if (!seen.contains(entry.path))
            return refuse(detail, errSecCSBadResource, QStringLiteral("file missing: %1").arg(describe(entry)));
    }

    // Info.plist has to be sealed as a regular file before the executable name is asked for, since
    // that name decides what counts as the main executable.
    const auto infoPlist = sealed.constFind(CodeManifest::InfoPlistPath);
    if (infoPlist == sealed.constEnd() || infoPlist->kind != CodeManifest::Entry::Kind::File)
        return refuse(detail, errSecCSInfoPlistFailed, QStringLiteral("Info.plist is not sealed"));
    const QString executable = mainExecutablePath();
    if (executable.isEmpty())
        return refuse(detail, errSecCSInfoPlistFailed, QStringLiteral("Info.plist names no executable"));
    // Cuts off the bundle path and one slash: /Apps/X.app/Contents/MacOS/X becomes
    // Contents/MacOS/X, the form in which manifest paths are kept.
    const QString relative = executable.mid(m_path.size() + 1);
    const auto main = sealed.constFind(relative);
    // The bundle's current executable name must equal the one in the manifest, and that entry must
    // be a regular file marked executable. Otherwise another sealed file could take its place.
    if (relative != loaded.manifest.mainExecutable || main == sealed.constEnd()
        || main->kind != CodeManifest::Entry::Kind::File || !main->executable)
        return refuse(detail, errSecCSNoMainExecutable, QStringLiteral("main executable is not sealed"));
    return errSecSuccess;
}

// The first failing step sets the status, and the later ones are skipped. A null requirement
// limits the check to integrity; *errors is written on failure only.
OSStatus StaticCode::checkValidity(SecCSFlags, const Requirement *requirement, Error *errors) const
{
    QString detail;
    Loaded loaded;
    OSStatus status = load(&loaded, &detail);
    Requirement::Subject subject;
    // Ad-hoc code has no signer to check, so it goes straight to the seal. Its subject keeps
    // anchored false, and clauses about the anchor fail.
    if (status == errSecSuccess && !loaded.signature.isAdHoc()) {
        status = verifyChain(loaded.chain, &subject.anchored, &detail);
        // The leaf key is used only after the chain has been accepted.
        if (status == errSecSuccess && !verifyManifestSignature(loaded.signature, loaded.chain.first().publicKey()))
            status = refuse(&detail, errSecCSSignatureFailed, QStringLiteral("invalid signature"));
    }
    if (status == errSecSuccess)
        status = checkSeal(loaded, &detail);
    if (status == errSecSuccess && requirement) {
        // Filled in only now, so the requirement sees facts that have passed the checks above.
        // anchored was already set by verifyChain.
        subject.identifier = loaded.manifest.identifier;
        subject.codeDirectoryHash = loaded.signature.codeDirectoryHash();
        subject.chain = loaded.chain;
        // isSatisfiedBy would also answer false here; asking first tells an unusable requirement
        // apart from code that fails a good one.
        if (!requirement->isValid())
            status = refuse(&detail, errSecCSReqInvalid, QStringLiteral("requirement is not compiled"));
        else if (!requirement->isSatisfiedBy(subject))
            status
                = refuse(&detail, errSecCSReqFailed, QStringLiteral("failed to satisfy: %1").arg(requirement->text()));
    }
    if (status != errSecSuccess && errors)
        *errors = statusError(status, detail);
    return status;
}

// Prefers the requirement stated in the manifest and otherwise derives one. Either way the text
// goes through the compiler, so text outside the language gives errSecCSReqInvalid.
OSStatus StaticCode::copyDesignatedRequirement(SecCSFlags flags, Requirement *requirement) const
{
    Loaded loaded;
    const OSStatus status = load(&loaded, nullptr);
    if (status != errSecSuccess)
        return status;
    QString text = loaded.manifest.requirement;
    if (text.isEmpty()) {
        if (loaded.signature.isAdHoc()) {
            // With no signer to name, the requirement pins this exact code directory hash, and a
            // build with another hash does not satisfy it.
            text = QStringLiteral("cdhash H\"%1\"")
                       .arg(QString::fromLatin1(loaded.signature.codeDirectoryHash().toHex()));
        } else {
            // Ties the code to its identifier and signer instead of its hash, so a new build by
            // the same signer can still match. For identifier app and unit T1 the text is:
            // identifier "app" and anchor apple generic and certificate leaf[subject.OU] = "T1".
            const Certificate &leaf = loaded.chain.first();
            text = QStringLiteral("identifier %1 and anchor apple generic and ")
                       .arg(Requirement::quoted(loaded.manifest.identifier));
            if (!leaf.organizationalUnit().isEmpty())
                text += QStringLiteral("certificate leaf[subject.OU] = ")
                    + Requirement::quoted(leaf.organizationalUnit());
            else
                text += QStringLiteral("certificate leaf[subject.CN] = ") + Requirement::quoted(leaf.commonName());
        }
    }
    return Requirement::createWithString(text, flags, requirement);
}

// Unsigned code counts as success with isSigned false, while a damaged signature returns its error
// and leaves *information untouched. Callers must look at both status and isSigned.
OSStatus StaticCode::copySigningInformation(SecCSFlags, SigningInformation *information) const
{
    SigningInformation result;
    Loaded loaded;
    const OSStatus status = load(&loaded, nullptr);
    if (status == errSecCSUnsigned) {
        // Unsigned code still has signing information: it simply holds nothing.
        if (information)
            *information = result;
        return errSecSuccess;
    }
    if (status != errSecSuccess)
        return status;
    result.isSigned = true;
    result.identifier = loaded.manifest.identifier;
    result.codeDirectoryHash = loaded.signature.codeDirectoryHash();
    result.adHoc = loaded.signature.isAdHoc();
    result.certificates = loaded.chain;
    // Skipped for ad-hoc code and for a leaf without an organizational unit, so teamIdentifier
    // stays null instead of becoming an empty string.
    if (!result.adHoc && !loaded.chain.first().organizationalUnit().isEmpty())
        result.teamIdentifier = loaded.chain.first().organizationalUnit();
    if (information)
        *information = result;
    return errSecSuccess;
}

// For a bundle the path is built from the name and not tested for existence. An empty result means
// that the bundle names no executable, which checkSeal turns into an Info.plist error.
QString StaticCode::mainExecutablePath() const
{
    if (m_kind == Kind::File)
        return m_path;
    const QString name = Bundle(m_path).executableName();
    return name.isEmpty() ? QString() : m_path + QStringLiteral("/Contents/MacOS/") + name;
}

} // namespace codesign
