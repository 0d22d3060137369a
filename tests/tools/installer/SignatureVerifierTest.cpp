#include "tools/installer/VLSignatureVerifier.h"

#include "platform/log/SystemLog.h"
#include "support/crypto/TestKeys.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray ArchiveBytes = QByteArrayLiteral("PK\x03\x04 an archive's bytes, exactly as stored\n");

// y = 2 has no matching x on the curve.
const QString UndecodableKey = QStringLiteral("AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");

QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

class SignatureVerifierTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        archivePath = dir.filePath(QStringLiteral("Update.zip"));
        write(archivePath, ArchiveBytes);
        signature = QString::fromLatin1(keys.signBase64(ArchiveBytes));
        publicKey = QString::fromLatin1(keys.publicKeyBase64());
    }

    static void write(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // Runs one verification and returns its answer; the log must hold exactly one line.
    // Where the path names a regular file (what a staging copy reads), the streamed form
    // fed with its bytes in small pieces must answer and log the same.
    bool verify(const QString &path, const QString &sig, const QString &key, const QString &expectedLine)
    {
        SystemLogCapture capture;
        const bool answer = VLSignatureVerifier::verifyFileAtPath(path, sig, key);
        EXPECT_EQ(capture.lines(), QStringList { expectedLine });

        const QFileInfo info(path);
        if (!path.isNull() && info.isFile() && !info.isSymLink()) {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            SystemLogCapture streamCapture;
            VLSignatureVerifier::Stream stream(sig, key);
            for (qsizetype at = 0; at < bytes.size(); at += 7)
                stream.update(reinterpret_cast<const std::uint8_t *>(bytes.constData()) + at,
                    std::size_t(std::min<qsizetype>(7, bytes.size() - at)));
            EXPECT_EQ(stream.finish(path), answer) << "streamed";
            EXPECT_EQ(streamCapture.lines(), QStringList { expectedLine }) << "streamed";
        }
        return answer;
    }

    QTemporaryDir dir;
    // The signature stored for the 4 GiB file was made with this seed, so another seed breaks that
    // test.
    kltest::TestKeyPair keys { 42 };
    QString archivePath, signature, publicKey;
};

TEST_F(SignatureVerifierTest, ValidSignatureSucceedsAndLogsTheFileNameOnly)
{
    EXPECT_TRUE(verify(archivePath, signature, publicKey,
        QStringLiteral("SignatureVerifier: Signature verification SUCCESS for Update.zip")));
}

// The archive on disk is good throughout, so the arguments alone cause these refusals, and the
// line tells which check answered: missing values first, then text that does not decode, then the
// signature's length, then the key's.
TEST_F(SignatureVerifierTest, ArgumentRefusals)
{
    QByteArray sig63 = QByteArray::fromBase64(signature.toLatin1());
    sig63.chop(1);
    QByteArray sig65 = QByteArray::fromBase64(signature.toLatin1()) + '\0';
    QByteArray key31 = QByteArray::fromBase64(publicKey.toLatin1());
    key31.chop(1);
    const QString decodeFailure = QStringLiteral("SignatureVerifier: Failed to decode base64 signature or public key");

    // Two rows with two faults each fix the order. A 63-byte signature with the key "*" counts as
    // undecodable, so both texts are decoded before a length is looked at; with a 31-byte key it
    // is reported as 63, so the signature's length comes first. A 32-byte key takes 44 characters,
    // the last one padding: left(43) drops the '=', and adding '_' restores the length with a
    // character of the URL alphabet.
    const struct
    {
        const char *name;
        QString path, signature, key, line;
    } rows[] = {
        { "no path", QString(), signature, publicKey,
            QStringLiteral("SignatureVerifier: Missing required parameters") },
        { "no signature", archivePath, QString(), publicKey,
            QStringLiteral("SignatureVerifier: Missing required parameters") },
        { "no key", archivePath, signature, QString(),
            QStringLiteral("SignatureVerifier: Missing required parameters") },
        { "trailing line break", archivePath, signature + u'\n', publicKey, decodeFailure },
        { "embedded space in key", archivePath, signature, publicKey.left(8) + u' ' + publicKey.mid(8), decodeFailure },
        { "character outside the alphabet", archivePath, signature, publicKey.left(43) + u'_', decodeFailure },
        { "missing padding", archivePath, signature, publicKey.left(43), decodeFailure },
        { "bad key is still decoded first", archivePath, b64(sig63), QStringLiteral("*"), decodeFailure },
        { "63-byte signature; key length not looked at", archivePath, b64(sig63), b64(key31),
            QStringLiteral("SignatureVerifier: Invalid signature length: 63 (expected 64)") },
        { "65-byte signature", archivePath, b64(sig65), publicKey,
            QStringLiteral("SignatureVerifier: Invalid signature length: 65 (expected 64)") },
        { "empty signature text", archivePath, QStringLiteral(""), publicKey,
            QStringLiteral("SignatureVerifier: Invalid signature length: 0 (expected 64)") },
        { "31-byte key", archivePath, signature, b64(key31),
            QStringLiteral("SignatureVerifier: Invalid public key length: 31 (expected 32)") },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(verify(row.path, row.signature, row.key, row.line));
    }
}

// Signature and key are valid in every row, so the file alone causes the refusal. The link even
// leads to the very archive that was signed: it is turned down for being a link.
TEST_F(SignatureVerifierTest, FileRefusalsLogTheWholePath)
{
    const QString missing = dir.filePath(QStringLiteral("missing.zip"));
    const QString empty = dir.filePath(QStringLiteral("empty.zip"));
    write(empty, QByteArray());
    // Opening a pipe for reading waits until someone opens it for writing; nobody does here, so a
    // plain blocking open would hang the test.
    const QString fifo = dir.filePath(QStringLiteral("pipe.zip"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("link.zip"));
    ASSERT_TRUE(QFile::link(archivePath, link));
    const QString folder = dir.filePath(QStringLiteral("folder.zip"));
    ASSERT_TRUE(QDir().mkdir(folder));

    const struct
    {
        const char *name;
        QString path, line;
    } rows[] = {
        { "missing file", missing, QStringLiteral("SignatureVerifier: Failed to open file: ") + missing },
        { "empty file", empty, QStringLiteral("SignatureVerifier: File is empty: ") + empty },
        { "FIFO does not block", fifo, QStringLiteral("SignatureVerifier: Failed to open file: ") + fifo },
        { "symbolic link to a valid archive", link, QStringLiteral("SignatureVerifier: Failed to open file: ") + link },
        { "directory", folder, QStringLiteral("SignatureVerifier: Failed to open file: ") + folder },
        { "character device", QStringLiteral("/dev/zero"),
            QStringLiteral("SignatureVerifier: Failed to open file: /dev/zero") },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(verify(row.path, signature, publicKey, row.line));
    }
}

TEST_F(SignatureVerifierTest, UnreadableFileCannotBeOpened)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser reads any file";
    // Mode 0200 lets the owner write but not read. The folder's own mode is untouched, so the
    // temporary folder can still be cleared.
    ASSERT_TRUE(QFile::setPermissions(archivePath, QFileDevice::WriteOwner));
    EXPECT_FALSE(verify(
        archivePath, signature, publicKey, QStringLiteral("SignatureVerifier: Failed to open file: ") + archivePath));
}

TEST_F(SignatureVerifierTest, MismatchesLogFailedWithTheFileNameOnly)
{
    const kltest::TestKeyPair otherKeys(7);
    QByteArray changedArchive = ArchiveBytes;
    changedArchive[5] = char(changedArchive[5] ^ 0x01);
    const QString changedPath = dir.filePath(QStringLiteral("Changed.zip"));
    write(changedPath, changedArchive);
    QByteArray bounded = QByteArray::fromBase64(signature.toLatin1());
    bounded[63] = char(bounded[63] | 0x20);
    QByteArray flippedR = QByteArray::fromBase64(signature.toLatin1());
    flippedR[0] = char(flippedR[0] ^ 0x01);

    const struct
    {
        const char *name;
        QString path, signature, key, file;
    } rows[] = {
        { "signed under another key", archivePath, QString::fromLatin1(otherKeys.signBase64(ArchiveBytes)), publicKey,
            QStringLiteral("Update.zip") },
        { "one bit of the archive changed", changedPath, signature, publicKey, QStringLiteral("Changed.zip") },
        { "one bit of R changed", archivePath, b64(flippedR), publicKey, QStringLiteral("Update.zip") },
        { "scalar above the bound", archivePath, b64(bounded), publicKey, QStringLiteral("Update.zip") },
        { "key without a curve point", archivePath, signature, UndecodableKey, QStringLiteral("Update.zip") },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(verify(row.path, row.signature, row.key,
            QStringLiteral("SignatureVerifier: Signature verification FAILED for ") + row.file));
    }
}

// A sparse file larger than 4 GiB (4 GiB + 1 zero bytes) is hashed whole through its
// mapping: the signature, made once with the test key of seed 42 (libsodium), is over
// every byte, so a length cut to 32 bits (one byte) or a partial read fails it.
TEST_F(SignatureVerifierTest, HugeSparseFileIsMappedAndHashedWhole)
{
    const QString huge = dir.filePath(QStringLiteral("Huge.dmg"));
    const int fd = ::open(QFile::encodeName(huge).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // off_t(4) widens before the shift, as 4 << 30 does not fit an int. Extending by ftruncate
    // leaves a hole that reads as zeros, so the file takes hardly any disk space.
    ASSERT_EQ(::ftruncate(fd, (off_t(4) << 30) + 1), 0);
    ::close(fd);
    const QString hugeSignature
        = QStringLiteral("MWczc7vpvo5rAkpEmRktbXHsEbPpumm0QYTwflHucEJNmRPxQWGhIdsycsc3w7gDjXzLkhTLNYOvNfoMh5CJCg==");
    EXPECT_TRUE(verify(huge, hugeSignature, publicKey,
        QStringLiteral("SignatureVerifier: Signature verification SUCCESS for Huge.dmg")));
}

} // namespace
