#pragma once

#include "platform/crypto/Ed25519Internal.h"
#include "platform/crypto/Sha512.h"

#include <cstddef>
#include <cstdint>

// Ed25519 signature check (PureEdDSA over edwards25519, no pre-hash, no context) with
// the acceptance rules the update tools rely on. Answers 1 for a valid signature and 0
// for every other outcome. Stateless and thread-safe.
int verifyEd25519(const std::uint8_t signature[64], const std::uint8_t *message, std::uint64_t length,
    const std::uint8_t publicKey[32]);

// The same check, telling `consumed` about each stretch of the message once it has been
// hashed, front to back, so that a caller reading a mapped file can let go of the pages
// behind the hash. `consumed` may be null.
using Ed25519ConsumedFunction = void (*)(const std::uint8_t *begin, std::size_t length, void *context);
int verifyEd25519(const std::uint8_t signature[64], const std::uint8_t *message, std::uint64_t length,
    const std::uint8_t publicKey[32], Ed25519ConsumedFunction consumed, void *context);

// The same check over a message handed in piece by piece, for a caller that reads the
// message for another purpose too (copying it) and hashes each piece as it goes.
class Ed25519Verifier
{
public:
    Ed25519Verifier(const std::uint8_t signature[64], const std::uint8_t publicKey[32]);
    void update(const std::uint8_t *data, std::size_t length);
    // True when the signature or key is refused on its bytes alone, so that the message
    // need not be read; finish() then answers 0.
    bool refused() const { return m_refused; }
    // 1 for a valid signature over everything handed to update(), 0 otherwise; once only.
    int finish();

private:
    std::uint8_t m_signature[64];
    // -A in extended coordinates (X, Y, Z, T), decoded once up front.
    kl::ed25519::FieldElement m_negatedKey[4];
    bool m_refused = false;
    Sha512 m_hash;
};
