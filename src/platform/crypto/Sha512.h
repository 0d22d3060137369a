/*
 * Holds the running state of one SHA-512 computation: feed update the message in order, in pieces
 * of any size, then call finish once.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// SHA-512 (FIPS 180-4), incremental.
class Sha512
{
public:
    using Digest = std::array<std::uint8_t, 64>;

    Sha512();
    void update(const void *data, std::size_t length);
    Digest finish();

    static Digest digest(const void *data, std::size_t length);

private:
    std::uint64_t m_state[8];
    std::uint8_t m_buffer[128];
    std::size_t m_fill = 0;
    std::uint64_t m_bitLength = 0;
};
