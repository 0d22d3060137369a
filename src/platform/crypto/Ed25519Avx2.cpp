// Built with AVX2 enabled; reached only after a run-time check of the processor.
#include "platform/crypto/Ed25519Batch.h"

#include <immintrin.h>

namespace kl::ed25519 {

namespace {

// Limb i of four elements, one per 64-bit lane; only the low 32 bits of each lane are
// meaningful, which is all that the signed 32x32 multiply reads.
struct Lanes
{
    __m256i v[10];
};

inline void load(Lanes &out, const FieldElement *a, const FieldElement *b, const FieldElement *c, const FieldElement *d)
{
    const __m256i A = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a->v));
    const __m256i B = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b->v));
    const __m256i C = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c->v));
    const __m256i D = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d->v));
    const __m256i t0 = _mm256_unpacklo_epi32(A, B); // a0 b0 a1 b1 | a4 b4 a5 b5
    const __m256i t1 = _mm256_unpackhi_epi32(A, B); // a2 b2 a3 b3 | a6 b6 a7 b7
    const __m256i t2 = _mm256_unpacklo_epi32(C, D);
    const __m256i t3 = _mm256_unpackhi_epi32(C, D);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2); // a0 b0 c0 d0 | a4 b4 c4 d4
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    out.v[0] = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(u0));
    out.v[1] = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(u1));
    out.v[2] = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(u2));
    out.v[3] = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(u3));
    out.v[4] = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(u0, 1));
    out.v[5] = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(u1, 1));
    out.v[6] = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(u2, 1));
    out.v[7] = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(u3, 1));
    // Limbs 8 and 9 as one 64-bit word per element (limb 8 in the low half), read as
    // 32-bit values: the scalar code stores them one by one, and a wider load across
    // two such stores would stall.
    const __m128i ab = _mm_setr_epi32(a->v[8], a->v[9], b->v[8], b->v[9]);
    const __m128i cd = _mm_setr_epi32(c->v[8], c->v[9], d->v[8], d->v[9]);
    out.v[8] = _mm256_set_m128i(cd, ab);
    out.v[9] = _mm256_srli_epi64(out.v[8], 32);
}

inline void store(FieldElement *a, FieldElement *b, FieldElement *c, FieldElement *d, const __m256i h[10])
{
    // Pair limbs 2k and 2k+1 into one 64-bit word per element.
    __m256i pair[5];
    for (int k = 0; k < 5; ++k)
        pair[k] = _mm256_blend_epi32(h[2 * k], _mm256_slli_epi64(h[2 * k + 1], 32), 0xAA);
    const __m256i q0 = _mm256_unpacklo_epi64(pair[0], pair[1]); // a01 a23 | c01 c23
    const __m256i q1 = _mm256_unpackhi_epi64(pair[0], pair[1]); // b01 b23 | d01 d23
    const __m256i q2 = _mm256_unpacklo_epi64(pair[2], pair[3]);
    const __m256i q3 = _mm256_unpackhi_epi64(pair[2], pair[3]);
    alignas(32) long long tail[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(tail), pair[4]);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(a->v), _mm256_permute2x128_si256(q0, q2, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(b->v), _mm256_permute2x128_si256(q1, q3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(c->v), _mm256_permute2x128_si256(q0, q2, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d->v), _mm256_permute2x128_si256(q1, q3, 0x31));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(a->v + 8), _mm_cvtsi64_si128(tail[0]));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(b->v + 8), _mm_cvtsi64_si128(tail[1]));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(c->v + 8), _mm_cvtsi64_si128(tail[2]));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d->v + 8), _mm_cvtsi64_si128(tail[3]));
}

inline __m256i times19(__m256i x)
{
    return _mm256_add_epi64(_mm256_add_epi64(_mm256_slli_epi64(x, 4), _mm256_slli_epi64(x, 1)), x);
}

// Rounded carry of a limb of `bits` bits into the next one. AVX2 has no 64-bit
// arithmetic shift, so the limb is biased by 2^62 (|h| stays far below it) to shift a
// non-negative value.
template <int bits> inline void carry(__m256i &h, __m256i &next, bool wrap = false)
{
    const __m256i bias = _mm256_set1_epi64x((std::int64_t(1) << 62) + (std::int64_t(1) << (bits - 1)));
    const __m256i c = _mm256_sub_epi64(
        _mm256_srli_epi64(_mm256_add_epi64(h, bias), bits), _mm256_set1_epi64x(std::int64_t(1) << (62 - bits)));
    next = _mm256_add_epi64(next, wrap ? times19(c) : c);
    h = _mm256_sub_epi64(h, _mm256_slli_epi64(c, bits));
}

inline __m256i mul(__m256i a, __m256i b)
{
    return _mm256_mul_epi32(a, b);
}

// Squares need only the products f_i f_j with i <= j: 55 instead of 100.
void square4(__m256i h[10], const Lanes &in)
{
    const __m256i *F = in.v;
    __m256i F2[10], F19[10], F38[10];
    for (int i = 0; i < 10; ++i) {
        F2[i] = _mm256_add_epi64(F[i], F[i]);
        F19[i] = times19(F[i]);
        F38[i] = _mm256_add_epi64(F19[i], F19[i]);
    }
    h[0] = _mm256_add_epi64(_mm256_add_epi64(mul(F[0], F[0]), _mm256_add_epi64(mul(F2[1], F38[9]), mul(F2[2], F19[8]))),
        _mm256_add_epi64(mul(F2[3], F38[7]), _mm256_add_epi64(mul(F2[4], F19[6]), mul(F2[5], F19[5]))));
    h[1] = _mm256_add_epi64(_mm256_add_epi64(mul(F2[0], F[1]), mul(F2[2], F19[9])),
        _mm256_add_epi64(mul(F2[3], F19[8]), _mm256_add_epi64(mul(F2[4], F19[7]), mul(F2[5], F19[6]))));
    h[2] = _mm256_add_epi64(_mm256_add_epi64(mul(F2[0], F[2]), _mm256_add_epi64(mul(F2[1], F[1]), mul(F2[3], F38[9]))),
        _mm256_add_epi64(mul(F2[4], F19[8]), _mm256_add_epi64(mul(F2[5], F38[7]), mul(F[6], F19[6]))));
    h[3] = _mm256_add_epi64(_mm256_add_epi64(mul(F2[0], F[3]), mul(F2[1], F[2])),
        _mm256_add_epi64(mul(F2[4], F19[9]), _mm256_add_epi64(mul(F2[5], F19[8]), mul(F2[6], F19[7]))));
    h[4] = _mm256_add_epi64(_mm256_add_epi64(mul(F2[0], F[4]), _mm256_add_epi64(mul(F2[1], F2[3]), mul(F[2], F[2]))),
        _mm256_add_epi64(mul(F2[5], F38[9]), _mm256_add_epi64(mul(F2[6], F19[8]), mul(F2[7], F19[7]))));
    h[5] = _mm256_add_epi64(_mm256_add_epi64(mul(F2[0], F[5]), mul(F2[1], F[4])),
        _mm256_add_epi64(mul(F2[2], F[3]), _mm256_add_epi64(mul(F2[6], F19[9]), mul(F2[7], F19[8]))));
    h[6] = _mm256_add_epi64(_mm256_add_epi64(mul(F2[0], F[6]), _mm256_add_epi64(mul(F2[1], F2[5]), mul(F2[2], F[4]))),
        _mm256_add_epi64(mul(F2[3], F[3]), _mm256_add_epi64(mul(F2[7], F38[9]), mul(F[8], F19[8]))));
    h[7] = _mm256_add_epi64(_mm256_add_epi64(mul(F2[0], F[7]), mul(F2[1], F[6])),
        _mm256_add_epi64(mul(F2[2], F[5]), _mm256_add_epi64(mul(F2[3], F[4]), mul(F2[8], F19[9]))));
    h[8] = _mm256_add_epi64(_mm256_add_epi64(mul(F2[0], F[8]), _mm256_add_epi64(mul(F2[1], F2[7]), mul(F2[2], F[6]))),
        _mm256_add_epi64(mul(F2[3], F2[5]), _mm256_add_epi64(mul(F[4], F[4]), mul(F2[9], F19[9]))));
    h[9] = _mm256_add_epi64(_mm256_add_epi64(mul(F2[0], F[9]), mul(F2[1], F[8])),
        _mm256_add_epi64(mul(F2[2], F[7]), _mm256_add_epi64(mul(F2[3], F[6]), mul(F2[4], F[5]))));
}

void multiply4(__m256i h[10], const Lanes &F, const Product4 &p)
{
    Lanes G;
    load(G, p.g[0], p.g[1], p.g[2], p.g[3]);
    __m256i g19[10];
    for (int i = 1; i < 10; ++i)
        g19[i] = times19(G.v[i]);
    __m256i f2[10];
    for (int i = 1; i < 10; i += 2)
        f2[i] = _mm256_add_epi64(F.v[i], F.v[i]);

        // h_k = sum over i + j = k (mod 10) of f_i g_j, times 2 when i and j are both odd,
        // times 19 when i + j >= 10.
#define KL_TERM(i, j) mul(((i)&1) && ((j)&1) ? f2[i] : F.v[i], (i) + (j) >= 10 ? g19[j] : G.v[j])
#define KL_LIMB(k)                                                                                                     \
    h[k] = _mm256_add_epi64(_mm256_add_epi64(_mm256_add_epi64(KL_TERM(0, (k) % 10), KL_TERM(1, (k + 9) % 10)),         \
                                _mm256_add_epi64(KL_TERM(2, (k + 8) % 10), KL_TERM(3, (k + 7) % 10))),                 \
        _mm256_add_epi64(_mm256_add_epi64(_mm256_add_epi64(KL_TERM(4, (k + 6) % 10), KL_TERM(5, (k + 5) % 10)),        \
                             _mm256_add_epi64(KL_TERM(6, (k + 4) % 10), KL_TERM(7, (k + 3) % 10))),                    \
            _mm256_add_epi64(KL_TERM(8, (k + 2) % 10), KL_TERM(9, (k + 1) % 10))))
    KL_LIMB(0);
    KL_LIMB(1);
    KL_LIMB(2);
    KL_LIMB(3);
    KL_LIMB(4);
    KL_LIMB(5);
    KL_LIMB(6);
    KL_LIMB(7);
    KL_LIMB(8);
    KL_LIMB(9);
#undef KL_LIMB
#undef KL_TERM
}

} // namespace

void multiply4Avx2(const Product4 &p)
{
    Lanes F;
    load(F, p.f[0], p.f[1], p.f[2], p.f[3]);
    __m256i h[10];
    if (p.f[0] == p.g[0] && p.f[1] == p.g[1] && p.f[2] == p.g[2] && p.f[3] == p.g[3])
        square4(h, F);
    else
        multiply4(h, F, p);

    if (p.doubleMask) {
        const __m256i shift = _mm256_setr_epi64x(
            p.doubleMask & 1, (p.doubleMask >> 1) & 1, (p.doubleMask >> 2) & 1, (p.doubleMask >> 3) & 1);
        for (auto &limb : h)
            limb = _mm256_sllv_epi64(limb, shift);
    }

    carry<26>(h[0], h[1]);
    carry<26>(h[4], h[5]);
    carry<25>(h[1], h[2]);
    carry<25>(h[5], h[6]);
    carry<26>(h[2], h[3]);
    carry<26>(h[6], h[7]);
    carry<25>(h[3], h[4]);
    carry<25>(h[7], h[8]);
    carry<26>(h[4], h[5]);
    carry<26>(h[8], h[9]);
    carry<25>(h[9], h[0], true);
    carry<26>(h[0], h[1]);

    FieldElement unused;
    const auto out = [&p, &unused](int j) { return p.h[j] ? p.h[j] : &unused; };
    store(out(0), out(1), out(2), out(3), h);
}

} // namespace kl::ed25519
