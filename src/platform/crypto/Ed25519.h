#pragma once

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
