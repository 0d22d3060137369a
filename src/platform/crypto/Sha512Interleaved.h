#pragma once

// The vector compression, included by one file per instruction set. Blocks go in pairs:
// the message schedule of both blocks of a pair runs side by side in the two halves of
// 256-bit registers, and it is computed for the next pair while the scalar rounds of the
// current one run, so that the vector units and the integer units work at the same time
// instead of in turn. `Sigma` supplies the two small sigma functions for the file's
// instruction set. Everything here has internal linkage, so the copies built with
// different instruction sets never stand in for one another.

#include "platform/crypto/Sha512Internal.h"

#include <immintrin.h>

namespace {

inline std::uint64_t rotr(std::uint64_t x, int n)
{
    return (x >> n) | (x << (64 - n));
}

// One round from its schedule word with the round constant already added. The eight
// working variables rotate through the arguments instead of being moved.
#define KL_SHA_ROUND(a, b, c, d, e, f, g, h, wk)                                                                       \
    do {                                                                                                               \
        const std::uint64_t t1 = h + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + (g ^ (e & (f ^ g))) + (wk);           \
        d += t1;                                                                                                       \
        const std::uint64_t ab = a ^ b;                                                                                \
        h = t1 + (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + (b ^ (ab & bc));                                          \
        bc = ab;                                                                                                       \
    } while (0)

#define KL_SHA_EIGHT_ROUNDS(wk)                                                                                        \
    KL_SHA_ROUND(a, b, c, d, e, f, g, h, (wk)[0]);                                                                     \
    KL_SHA_ROUND(h, a, b, c, d, e, f, g, (wk)[1]);                                                                     \
    KL_SHA_ROUND(g, h, a, b, c, d, e, f, (wk)[2]);                                                                     \
    KL_SHA_ROUND(f, g, h, a, b, c, d, e, (wk)[3]);                                                                     \
    KL_SHA_ROUND(e, f, g, h, a, b, c, d, (wk)[4]);                                                                     \
    KL_SHA_ROUND(d, e, f, g, h, a, b, c, (wk)[5]);                                                                     \
    KL_SHA_ROUND(c, d, e, f, g, h, a, b, (wk)[6]);                                                                     \
    KL_SHA_ROUND(b, c, d, e, f, g, h, a, (wk)[7])

// The 80 rounds of one block; `afterEight(n)` runs after rounds 8n to 8n + 7, n = 0..9,
// and is where the caller puts independent work to overlap with the rounds. Unrolled
// whole where the instruction set has registers enough for the schedule's work to be
// spread through the rounds (32 vector registers with AVX-512); with 16 the unrolled
// form spills and is slower.
template <bool Unroll, typename AfterEight>
inline void blockRounds(std::uint64_t state[8], const std::uint64_t *wk, AfterEight &&afterEight)
{
    std::uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and one round's a ^ b is the next one's b ^ c.
    std::uint64_t bc = b ^ c;
    if constexpr (Unroll) {
#pragma GCC unroll 10
        for (int n = 0; n < 10; ++n) {
            KL_SHA_EIGHT_ROUNDS(wk + 8 * n);
            afterEight(n);
        }
    } else {
        for (int n = 0; n < 10; ++n) {
            KL_SHA_EIGHT_ROUNDS(wk + 8 * n);
            afterEight(n);
        }
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#undef KL_SHA_EIGHT_ROUNDS
#undef KL_SHA_ROUND

// The schedule of one pair of blocks, produced 2 words per block at a time: item j holds
// words 2j and 2j + 1 of the first block in the low half and of the second in the high
// half. Each item is stored with its round constants added, one row per block.
template <typename Sigma> struct PairSchedule
{
    const std::uint8_t *first = nullptr;
    const std::uint8_t *second = nullptr;
    std::uint64_t (*wk)[80] = nullptr;
    __m256i x[40];

    void produce(int j)
    {
        if (j < 8) {
            const __m256i byteSwap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4,
                3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + 16 * j));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(second + 16 * j));
            x[j] = _mm256_shuffle_epi8(_mm256_set_m128i(high, low), byteSwap);
        } else {
            // Per 128-bit half: w[t-2] is the previous item, w[t-7] and w[t-15] straddle two.
            const __m256i w7 = _mm256_alignr_epi8(x[j - 3], x[j - 4], 8);
            const __m256i w15 = _mm256_alignr_epi8(x[j - 7], x[j - 8], 8);
            x[j] = _mm256_add_epi64(
                _mm256_add_epi64(Sigma::sigma1(x[j - 1]), w7), _mm256_add_epi64(Sigma::sigma0(w15), x[j - 8]));
        }
        const __m256i k = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(kl::sha512::RoundConstants + 2 * j)));
        const __m256i sum = _mm256_add_epi64(x[j], k);
        _mm_store_si128(reinterpret_cast<__m128i *>(wk[0] + 2 * j), _mm256_castsi256_si128(sum));
        _mm_store_si128(reinterpret_cast<__m128i *>(wk[1] + 2 * j), _mm256_extracti128_si256(sum, 1));
    }
};

template <typename Sigma>
inline void compressInterleaved(std::uint64_t state[8], const std::uint8_t *data, std::size_t blocks)
{
    if (!blocks)
        return;
    alignas(32) std::uint64_t wk[2][2][80];
    PairSchedule<Sigma> schedule;
    // Pair g covers blocks 2g and 2g + 1; a last block on its own is paired with itself.
    const std::size_t pairs = (blocks + 1) / 2;
    const auto start = [&](std::size_t g) {
        schedule.first = data + 256 * g;
        schedule.second = 2 * g + 1 < blocks ? schedule.first + 128 : schedule.first;
        schedule.wk = wk[g & 1];
    };
    start(0);
    for (int j = 0; j < 40; ++j)
        schedule.produce(j);

    const auto nothing = [](int) {};
    for (std::size_t g = 0; g < pairs; ++g) {
        std::uint64_t(*current)[80] = wk[g & 1];
        const bool both = 2 * g + 1 < blocks;
        if (g + 1 < pairs) {
            start(g + 1);
            // Twenty items during each block's rounds: two per eight rounds.
            blockRounds<Sigma::unrollRounds>(state, current[0], [&](int n) {
                schedule.produce(2 * n);
                schedule.produce(2 * n + 1);
            });
            blockRounds<Sigma::unrollRounds>(state, current[1], [&](int n) {
                schedule.produce(20 + 2 * n);
                schedule.produce(21 + 2 * n);
            });
        } else {
            blockRounds<Sigma::unrollRounds>(state, current[0], nothing);
            if (both)
                blockRounds<Sigma::unrollRounds>(state, current[1], nothing);
        }
    }
}

} // namespace
