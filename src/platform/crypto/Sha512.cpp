/*
 * Computes SHA-512 over input that arrives in pieces of any size. A hash object fixes its block
 * function at construction, by default the fastest one the processor supports, and both update()
 * and finish() reach it through m_compress. update() cuts the input into 128-byte blocks and
 * buffers only an incomplete one; finish() pads that remainder, appends the message length and
 * writes the state out big-endian. Since finish() pads inside the buffer and advances the state in
 * place, it ends the use of the object.
 */
#include "platform/crypto/Sha512.h"

#include "platform/crypto/Sha512Internal.h"

#include <cstring>

namespace {

constexpr std::uint64_t InitialState[8] = { 0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
    0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL };

} // namespace

// clang-format off
const std::uint64_t kl::sha512::RoundConstants[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};
// clang-format on

namespace {

using kl::sha512::RoundConstants;

// n has to stay within 1 to 63, because a shift by 64 is undefined; the macros below pass
// constants from 1 to 61.
inline std::uint64_t rotr(std::uint64_t x, int n)
{
    return (x >> n) | (x << (64 - n));
}

inline std::uint64_t loadBigEndian(const std::uint8_t *p)
{
    std::uint64_t v;
    // Copying through memcpy allows p to have any alignment. The byte swap then yields the
    // big-endian value on a little-endian host.
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline void storeBigEndian(std::uint8_t *p, std::uint64_t v)
{
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

#define KL_SHA_S0(x) (rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39))
#define KL_SHA_S1(x) (rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41))
#define KL_SHA_s0(x) (rotr(x, 1) ^ rotr(x, 8) ^ ((x) >> 7))
#define KL_SHA_s1(x) (rotr(x, 19) ^ rotr(x, 61) ^ ((x) >> 6))
// Picks bits of y where x is 1 and bits of z where x is 0: with x = 1 the expression becomes z ^ y
// ^ z = y, with x = 0 it is just z.
#define KL_SHA_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))

// One round; the eight working variables rotate through the macro arguments instead of
// being moved, so the unrolled body holds no copies.
#define KL_SHA_ROUND(a, b, c, d, e, f, g, h, k, w)                                                                     \
    do {                                                                                                               \
        std::uint64_t t1 = h + KL_SHA_S1(e) + KL_SHA_CH(e, f, g) + (k) + (w);                                          \
        d += t1;                                                                                                       \
        const std::uint64_t ab = a ^ b;                                                                                \
        h = t1 + KL_SHA_S0(a) + (b ^ (ab & bc));                                                                       \
        bc = ab;                                                                                                       \
    } while (0)

// W is a ring of the last 16 schedule words. Slot i still holds the word from 16 rounds ago, so +=
// supplies that term of the recurrence. For slot 0 the others come from slots 14, 9 and 1, the &
// 15 wrapping the negative indices. Each use changes W, so it must be expanded once per round and
// in ascending order, as KL_SHA_ROUND does by naming w a single time.
#define KL_SHA_SCHEDULE(i) (W[(i)&15] += KL_SHA_s1(W[((i)-2) & 15]) + W[((i)-7) & 15] + KL_SHA_s0(W[((i)-15) & 15]))

// Eight rounds: k is the round number of the first, w its schedule slot (0 or 8).
#define KL_SHA_EIGHT(k, w, wexpr)                                                                                      \
    KL_SHA_ROUND(a, b, c, d, e, f, g, h, RoundConstants[(k) + 0], wexpr((w) + 0));                                    \
    KL_SHA_ROUND(h, a, b, c, d, e, f, g, RoundConstants[(k) + 1], wexpr((w) + 1));                                    \
    KL_SHA_ROUND(g, h, a, b, c, d, e, f, RoundConstants[(k) + 2], wexpr((w) + 2));                                    \
    KL_SHA_ROUND(f, g, h, a, b, c, d, e, RoundConstants[(k) + 3], wexpr((w) + 3));                                    \
    KL_SHA_ROUND(e, f, g, h, a, b, c, d, RoundConstants[(k) + 4], wexpr((w) + 4));                                    \
    KL_SHA_ROUND(d, e, f, g, h, a, b, c, RoundConstants[(k) + 5], wexpr((w) + 5));                                    \
    KL_SHA_ROUND(c, d, e, f, g, h, a, b, RoundConstants[(k) + 6], wexpr((w) + 6));                                    \
    KL_SHA_ROUND(b, c, d, e, f, g, h, a, RoundConstants[(k) + 7], wexpr((w) + 7))

// The first 16 rounds take the message words as loaded; it has the same shape as KL_SHA_SCHEDULE
// so that KL_SHA_EIGHT can accept either.
#define KL_SHA_LOADED(i) (W[(i)&15])

} // namespace

// Reads blocks * 128 bytes from data, which needs no alignment. With blocks equal to 0 the state
// stays as it was.
void kl::sha512::compressPortable(std::uint64_t state[8], const std::uint8_t *data, std::size_t blocks)
{
    std::uint64_t W[16];
    while (blocks--) {
        std::uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and one round's a ^ b is the next one's b ^ c.
        std::uint64_t bc = b ^ c;
        for (int i = 0; i < 16; ++i)
            W[i] = loadBigEndian(data + 8 * i);

        // Eight rounds shift the variable roles by eight places, so a to h are back under their
        // own names after each KL_SHA_EIGHT. Calls can therefore be chained, and the additions to
        // state below line up.
        KL_SHA_EIGHT(0, 0, KL_SHA_LOADED);
        KL_SHA_EIGHT(8, 8, KL_SHA_LOADED);
        // j takes 16, 32, 48 and 64, which gives 64 rounds on top of the 16 above. Each pass
        // renews all 16 slots of W once.
        for (int j = 16; j < 80; j += 16) {
            KL_SHA_EIGHT(j, 0, KL_SHA_SCHEDULE);
            KL_SHA_EIGHT(j + 8, 8, KL_SHA_SCHEDULE);
        }

        // The block's result is added to the state it started from, not stored over it; this links
        // each block to those before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        data += 128;
    }
}

namespace {

using Compress = void (*)(std::uint64_t state[8], const std::uint8_t *data, std::size_t blocks);

// Does not ask whether the processor can run the engine: a caller that names one must have checked
// engineIsAvailable(). Without KL_HAVE_SHA512_VECTOR every engine maps to the portable function.
Compress compressFor(Sha512::Engine engine)
{
    switch (engine) {
#if defined(KL_HAVE_SHA512_VECTOR)
    case Sha512::Engine::Avx512:
        return kl::sha512::compressAvx512;
    case Sha512::Engine::Avx2:
        return kl::sha512::compressAvx2;
#endif
    default:
        return kl::sha512::compressPortable;
    }
}

Sha512::Engine chooseFastest()
{
    if (Sha512::engineIsAvailable(Sha512::Engine::Avx512))
        return Sha512::Engine::Avx512;
    if (Sha512::engineIsAvailable(Sha512::Engine::Avx2))
        return Sha512::Engine::Avx2;
    return Sha512::Engine::Portable;
}

} // namespace

bool Sha512::engineIsAvailable(Engine engine)
{
    switch (engine) {
    case Engine::Portable:
        return true;
#if defined(KL_HAVE_SHA512_VECTOR)
    case Engine::Avx2:
        // __builtin_cpu_supports needs this first when it may run before constructors have, for
        // instance while a global object is being initialised. Repeating it does no harm.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    case Engine::Avx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx2")
            && __builtin_cpu_supports("bmi2");
#endif
    default:
        return false;
    }
}

Sha512::Engine Sha512::fastestEngine()
{
    // A function-local static is initialised once, even with several threads arriving together, so
    // the processor is probed a single time.
    static const Engine fastest = chooseFastest();
    return fastest;
}

Sha512::Sha512()
    : Sha512(fastestEngine())
{ }

Sha512::Sha512(Engine engine)
    : m_compress(compressFor(engine))
{
    std::memcpy(m_state, InitialState, sizeof m_state);
}

// Between calls m_fill stays below 128, which finish() needs to have room for its first padding
// byte. Example: with 100 bytes buffered and 300 arriving, 28 complete the buffer, 256 are hashed
// in place as two blocks and 16 are kept.
void Sha512::update(const void *data, std::size_t length)
{
    auto in = static_cast<const std::uint8_t *>(data);
    m_bitLength += static_cast<std::uint64_t>(length) << 3;
    // Buffered bytes precede the new ones in the message, so their block must be completed and
    // hashed before any block is taken directly from the input.
    if (m_fill) {
        std::size_t take = sizeof m_buffer - m_fill;
        if (take > length)
            take = length;
        std::memcpy(m_buffer + m_fill, in, take);
        m_fill += take;
        in += take;
        length -= take;
        if (m_fill < sizeof m_buffer)
            return;
        m_compress(m_state, m_buffer, 1);
        m_fill = 0;
    }
    // Whole blocks straight from the caller's memory: a mapped file is never copied.
    if (std::size_t blocks = length / 128) {
        m_compress(m_state, in, blocks);
        in += blocks * 128;
        length -= blocks * 128;
    }
    // m_fill is 0 at this point and fewer than 128 bytes remain, so the rest goes to the front of
    // the buffer.
    if (length) {
        std::memcpy(m_buffer, in, length);
        m_fill = length;
    }
}

Sha512::Digest Sha512::finish()
{
    const std::uint64_t bits = m_bitLength;
    m_buffer[m_fill++] = 0x80;
    // The last 16 bytes of the final block belong to the length, so padding may reach only offset
    // 112. A remainder of 111 bytes plus the 0x80 marker just fits; one of 112 makes m_fill 113
    // and costs an extra block.
    if (m_fill > 112) {
        std::memset(m_buffer + m_fill, 0, sizeof m_buffer - m_fill);
        m_compress(m_state, m_buffer, 1);
        m_fill = 0;
    }
    // The length field is 128 bits; the upper half stays zero.
    std::memset(m_buffer + m_fill, 0, 120 - m_fill);
    storeBigEndian(m_buffer + 120, bits);
    m_compress(m_state, m_buffer, 1);

    Digest out;
    for (int i = 0; i < 8; ++i)
        storeBigEndian(out.data() + 8 * i, m_state[i]);
    return out;
}

Sha512::Digest Sha512::digest(const void *data, std::size_t length)
{
    Sha512 h;
    h.update(data, length);
    return h.finish();
}
