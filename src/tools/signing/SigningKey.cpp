/*
 * Makes, stores and uses Ed25519 keys through libsodium. The seed is the source of everything:
 * generate() and readFile() both obtain one and pass it to fromSeed(), which derives the public
 * and secret keys, and writeFile() saves the seed alone. A default-made key is null and signs
 * nothing.
 */
#include "tools/signing/SigningKey.h"

#include "platform/files/AtomicWrite.h"
#include "platform/files/RegularFile.h"

#include <sodium.h>

namespace {

bool sodiumReady()
{
    // Runs once, on first use, and the result is kept. sodium_init() returns 1 when the library
    // was already initialized, so only negative values are failures.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

SigningKey SigningKey::generate()
{
    QByteArray seed(crypto_sign_SEEDBYTES, '\0');
    if (sodiumReady())
        randombytes_buf(seed.data(), std::size_t(seed.size()));
    // If libsodium is not ready, fromSeed() refuses as well and the caller gets a null key, to be
    // tested with isNull().
    return fromSeed(seed).value_or(SigningKey());
}

std::optional<SigningKey> SigningKey::fromSeed(const QByteArray &seed)
{
    if (!sodiumReady() || seed.size() != crypto_sign_SEEDBYTES)
        return std::nullopt;
    SigningKey key;
    key.m_seed = seed;
    // The buffers need their full size first, because libsodium writes through raw pointers.
    key.m_publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    key.m_secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char *>(key.m_publicKey.data()),
        reinterpret_cast<unsigned char *>(key.m_secretKey.data()),
        reinterpret_cast<const unsigned char *>(seed.constData()));
    return key;
}

std::optional<SigningKey> SigningKey::readFile(const QString &path, QString *error)
{
    // A key file is one line of hex; anything much longer is not one.
    Error problem;
    const std::optional<QByteArray> bytes = readRegularFile(path, 256, &problem);
    if (!bytes) {
        fail(error, QStringLiteral("cannot read key %1: %2").arg(path, problem.description));
        return std::nullopt;
    }
    const QByteArray text = bytes->trimmed();
    const QByteArray seed = QByteArray::fromHex(text);
    // fromHex() skips characters that are not hex digits, so the seed is turned back into hex and
    // compared. A 32-byte seed needs exactly 64 digits, in upper or lower case.
    if (text.size() != 2 * crypto_sign_SEEDBYTES || seed.toHex() != text.toLower()) {
        fail(error, QStringLiteral("%1 is not a key file").arg(path));
        return std::nullopt;
    }
    auto key = fromSeed(seed);
    if (!key)
        fail(error, QStringLiteral("cannot use key %1").arg(path));
    return key;
}

bool SigningKey::writeFile(const QString &path, QString *error) const
{
    // A secret: readable by its owner only, whatever file it replaces.
    Error written;
    // The public and secret keys are left out, since readFile() derives them again from the seed.
    if (!writeFileAtomically(path, m_seed.toHex() + '\n', &written, AtomicWriteOptions { 0600, false }))
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, written.description));
    return true;
}

QByteArray SigningKey::sign(const QByteArray &message) const
{
    // A null key has no secret key buffer to read from, so the result is an empty array instead of
    // a signature.
    if (isNull())
        return {};
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char *>(message.constData()), quint64(message.size()),
        reinterpret_cast<const unsigned char *>(m_secretKey.constData()));
    return signature;
}
