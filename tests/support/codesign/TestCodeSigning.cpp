/*
 * Issues test signing identities, writes small bundles and signs them through CodeSigner. An
 * identity is a fresh leaf key plus a three-certificate chain, rooted in the test anchor or in a
 * newly generated root. Anchor and identities are cached in function statics, so repeated calls in
 * one process agree with each other. A bundle has to be made before it is signed.
 */
#include "support/codesign/TestCodeSigning.h"

#include "platform/plist/PropertyList.h"
#include "tools/signing/CertificateIssuer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>

#include <utility>

SigningKey TestCodeSigning::testAnchorKey()
{
    // Read once per process. If the file cannot be read, a default-constructed key is cached, and
    // later calls return that too.
    static const SigningKey key
        = SigningKey::readFile(QStringLiteral(KL_CODESIGN_TEST_ANCHOR_KEY)).value_or(SigningKey());
    return key;
}

QByteArray TestCodeSigning::testAnchorCertificate()
{
    static const QByteArray record
        = CertificateIssuer::anchor(testAnchorKey(), QStringLiteral("Keylooms Test Root CA"));
    return record;
}

SigningIdentity TestCodeSigning::identity(const QString &team, Chain chain)
{
    static QMutex mutex;
    static QMap<std::pair<QString, int>, SigningIdentity> made;
    // Held while the certificates are issued, so two threads asking for the same team and chain
    // kind cannot end up with different keys.
    const QMutexLocker lock(&mutex);
    const auto key = std::make_pair(team, int(chain));
    if (made.contains(key))
        return made.value(key);

    SigningKey root = testAnchorKey();
    QByteArray rootRecord = testAnchorCertificate();
    if (chain == Chain::UntrustedRoot) {
        root = SigningKey::generate();
        rootRecord = CertificateIssuer::anchor(root, QStringLiteral("Unknown Root CA"));
    }
    const SigningKey intermediate = SigningKey::generate();
    const SigningKey leaf = SigningKey::generate();
    SigningIdentity identity;
    identity.key = leaf;
    // Runs from leaf to root, each certificate issued with the key of the one after it. The last
    // argument of each call switches its marker: for DeveloperID both comparisons are true, while
    // NoAuthorityMarker makes only the intermediate's false.
    identity.chain = {
        CertificateIssuer::leaf(intermediate, leaf.publicKey(),
            QStringLiteral("Developer ID Application: Test (%1)").arg(team), team, chain != Chain::NoApplicationMarker),
        CertificateIssuer::intermediate(root, intermediate.publicKey(),
            QStringLiteral("Developer ID Certification Authority"), chain != Chain::NoAuthorityMarker),
        rootRecord,
    };
    made.insert(key, identity);
    return identity;
}

bool TestCodeSigning::makeBundle(const QString &path, const QString &identifier, const QString &executable)
{
    QDir dir(path);
    if (!dir.mkpath(QStringLiteral("Contents/MacOS")) || !dir.mkpath(QStringLiteral("Contents/Resources")))
        return false;
    PropertyList info = PropertyList::dictionary();
    info.insert(QStringLiteral("CFBundleIdentifier"), PropertyList::string(identifier));
    info.insert(QStringLiteral("CFBundleExecutable"), PropertyList::string(executable));
    info.insert(QStringLiteral("CFBundleShortVersionString"), PropertyList::string(QStringLiteral("1.0")));
    QFile plist(dir.filePath(QStringLiteral("Contents/Info.plist")));
    QFile binary(dir.filePath(QStringLiteral("Contents/MacOS/") + executable));
    QFile resource(dir.filePath(QStringLiteral("Contents/Resources/strings.txt")));
    // WriteOnly truncates, so making a bundle again at the same path replaces these three files
    // and leaves others in place.
    if (!plist.open(QIODevice::WriteOnly) || plist.write(info.serialize(PropertyList::Format::Xml)) <= 0)
        return false;
    if (!binary.open(QIODevice::WriteOnly) || binary.write("#!/bin/sh\nexit 0\n") <= 0)
        return false;
    if (!resource.open(QIODevice::WriteOnly) || resource.write("hello\n") <= 0)
        return false;
    // Closing flushes the buffered script to disk before the mode changes. The other two files are
    // flushed and closed by their destructors on return.
    binary.close();
    return binary.setPermissions(
        binary.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

bool TestCodeSigning::signBundle(const QString &path, const SigningIdentity &identity, const QString &requirement)
{
    CodeSigner::Options options;
    options.requirement = requirement;
    return CodeSigner::signBundle(path, &identity, options);
}

bool TestCodeSigning::signFile(const QString &path, const SigningIdentity &identity)
{
    return CodeSigner::signFile(path, &identity, {});
}

bool TestCodeSigning::adHocSign(const QString &path)
{
    // The null identity is what separates ad-hoc signing from signBundle and signFile above, which
    // pass the address of a real one. A path that does not exist is not a directory, so it goes to
    // signFile.
    return QFileInfo(path).isDir() ? CodeSigner::signBundle(path, nullptr, {})
                                   : CodeSigner::signFile(path, nullptr, {});
}
