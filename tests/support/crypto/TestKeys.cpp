/*
 * Converts between bytes and hex and makes Ed25519 key pairs and signatures with libsodium. A key
 * pair is derived from a number, so tests get repeatable keys, and the base64 methods wrap the raw
 * ones.
 */
#include "support/crypto/TestKeys.h"

#include <sodium.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace kltest {

namespace {

void ensureSodium()
{
    // sodium_init returns 1 when the library is already initialised and -1 on failure, so both 0
    // and 1 count as ready.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        std::abort();
}

} // namespace

Bytes fromHex(const std::string &hex)
{
    if (hex.size() % 2)
        throw std::invalid_argument("odd hex length");
    Bytes out(hex.size() / 2);
    // Two digits make one byte: "0aff" gives 0x0a, then 0xff.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

std::string toHex(const std::uint8_t *data, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        // High half first: 0xaf gives index 10, 'a', then index 15, 'f'.
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

TestKeyPair::TestKeyPair(std::uint64_t seed)
{
    ensureSodium();
    // The C++ standard fixes this generator's output, so a seed gives the same keys on every
    // platform. Each seed byte is the low eight bits of one draw.
    std::mt19937_64 generator(seed);
    std::uint8_t seedBytes[crypto_sign_SEEDBYTES];
    for (auto &b : seedBytes)
        b = static_cast<std::uint8_t>(generator());
    crypto_sign_seed_keypair(m_public.data(), m_secret.data(), seedBytes);
}

std::array<std::uint8_t, 64> TestKeyPair::sign(const std::uint8_t *message, std::size_t length) const
{
    std::array<std::uint8_t, 64> signature {};
    // The length pointer may be null because a detached signature is always 64 bytes.
    crypto_sign_detached(signature.data(), nullptr, message, length, m_secret.data());
    return signature;
}

QByteArray TestKeyPair::publicKeyBase64() const
{
    return QByteArray(reinterpret_cast<const char *>(m_public.data()), 32).toBase64();
}

QByteArray TestKeyPair::signBase64(const QByteArray &message) const
{
    const auto signature = sign(message);
    return QByteArray(reinterpret_cast<const char *>(signature.data()), 64).toBase64();
}

bool sodiumVerify(
    const std::uint8_t signature[64], const std::uint8_t *message, std::size_t length, const std::uint8_t publicKey[32])
{
    ensureSodium();
    return crypto_sign_verify_detached(signature, message, length, publicKey) == 0;
}

} // namespace kltest
