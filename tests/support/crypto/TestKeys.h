#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Test-side Ed25519 signing and byte helpers, backed by libsodium (never by the code
// under test), so that tests can make signatures to verify.
namespace kltest {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(const std::string &hex);
std::string toHex(const std::uint8_t *data, std::size_t length);
inline std::string toHex(const Bytes &b)
{
    return toHex(b.data(), b.size());
}

class TestKeyPair
{
public:
    // The same seed gives the same key pair.
    explicit TestKeyPair(std::uint64_t seed);

    const std::array<std::uint8_t, 32> &publicKey() const { return m_public; }
    std::array<std::uint8_t, 64> sign(const std::uint8_t *message, std::size_t length) const;
    std::array<std::uint8_t, 64> sign(const QByteArray &message) const
    {
        return sign(reinterpret_cast<const std::uint8_t *>(message.constData()), std::size_t(message.size()));
    }

    QByteArray publicKeyBase64() const;
    QByteArray signBase64(const QByteArray &message) const;

private:
    std::array<std::uint8_t, 32> m_public {};
    std::array<std::uint8_t, 64> m_secret {};
};

// libsodium's own verdict, for comparisons.
bool sodiumVerify(const std::uint8_t signature[64], const std::uint8_t *message, std::size_t length,
    const std::uint8_t publicKey[32]);

} // namespace kltest
