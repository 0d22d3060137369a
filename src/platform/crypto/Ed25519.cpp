/*
 * Checks Ed25519 signatures by computing [S]B - [k]A and comparing its encoding with R, the first
 * half of the signature. The verifier's constructor decodes the key into -A and starts the hash
 * with R and the key, update() adds the message, and finish() reduces the hash to k and does the
 * curve arithmetic. Point formulas hand their field products in groups of four to multiply4(),
 * which goes through a pointer that the first call sets to the portable or the AVX2 version.
 * Additions and subtractions leave limbs uncarried and rely on the next product to reduce them, so
 * the number of terms summed between products is limited.
 */
#include "platform/crypto/Ed25519.h"

#include "platform/crypto/Ed25519Batch.h"
#include "platform/crypto/Ed25519Internal.h"
#include "platform/crypto/Sha512.h"

#include <atomic>
#include <cstring>

// Verification only. Field elements use ten signed 32-bit limbs (radix 2^25.5), points
// extended twisted-Edwards coordinates. Every input of a verification is public, so the
// scalar multiplication runs in variable time.

namespace kl::ed25519 {

// The d of the curve equation -x^2 + y^2 = 1 + d*x^2*y^2, needed to recover x from y in
// decodeNegated().
const FieldElement kCurveD
    = { { 56195235, 13857412, 51736253, 6949390, 114729, 24766616, 60832955, 30306712, 48412415, 21499315 } };
// Twice kCurveD, with carries. Limb 0 shows it: 2 * 56195235 = 112390470 leaves 45281606 after a
// carry of 2^26, and the carry out of the top limb wraps round as 19, giving 45281625.
const FieldElement kCurveD2
    = { { 45281625, 27714825, 36363642, 13898781, 229458, 15978800, 54557047, 27058993, 29715967, 9444199 } };
// Multiplying a root by this flips the sign of its square, which decodeNegated() uses when its
// candidate gives -u instead of u.
const FieldElement kSqrtMinusOne
    = { { 34513072, 25610706, 9377949, 3500415, 12389472, 33281959, 41962654, 31548777, 326685, 11406482 } };

// Entry i is (2i + 1)B in affine form, so a digit n from slide() selects entry n / 2: digit 7
// takes entry 3. Digits reach 15 at most, hence eight entries.
const PrecomputedPoint kBaseOddMultiples[8] = {
    { { { 25967493, 19198397, 29566455, 3660896, 54414519, 4014786, 27544626, 21800161, 61029707, 2047604 } },
        { { 54563134, 934261, 64385954, 3049989, 66381436, 9406985, 12720692, 5043384, 19500929, 18085054 } },
        { { 58370664, 4489569, 9688441, 18769238, 10184608, 21191052, 29287918, 11864899, 42594502, 29115885 } } },
    { { { 15636272, 23865875, 24204772, 25642034, 616976, 16869170, 27787599, 18782243, 28944399, 32004408 } },
        { { 16568933, 4717097, 55552716, 32452109, 15682895, 21747389, 16354576, 21778470, 7689661, 11199574 } },
        { { 30464137, 27578307, 55329429, 17883566, 23220364, 15915852, 7512774, 10017326, 49359771, 23634074 } } },
    { { { 10861363, 11473154, 27284546, 1981175, 37044515, 12577860, 32867885, 14515107, 51670560, 10819379 } },
        { { 4708026, 6336745, 20377586, 9066809, 55836755, 6594695, 41455196, 12483687, 54440373, 5581305 } },
        { { 19563141, 16186464, 37722007, 4097518, 10237984, 29206317, 28542349, 13850243, 43430843, 17738489 } } },
    { { { 5153727, 9909285, 1723747, 30776558, 30523604, 5516873, 19480852, 5230134, 43156425, 18378665 } },
        { { 36839857, 30090922, 7665485, 10083793, 28475525, 1649722, 20654025, 16520125, 30598449, 7715701 } },
        { { 28881826, 14381568, 9657904, 3680757, 46927229, 7843315, 35708204, 1370707, 29794553, 32145132 } } },
    { { { 44589871, 26862249, 14201701, 24808930, 43598457, 8844725, 18474211, 32192982, 54046167, 13821876 } },
        { { 60653668, 25714560, 3374701, 28813570, 40010246, 22982724, 31655027, 26342105, 18853321, 19333481 } },
        { { 4566811, 20590564, 38133974, 21313742, 59506191, 30723862, 58594505, 23123294, 2207752, 30344648 } } },
    { { { 41954014, 29368610, 29681143, 7868801, 60254203, 24130566, 54671499, 32891431, 35997400, 17421995 } },
        { { 25576264, 30851218, 7349803, 21739588, 16472781, 9300885, 3844789, 15725684, 171356, 6466918 } },
        { { 23103977, 13316479, 9739013, 17404951, 817874, 18515490, 8965338, 19466374, 36393951, 16193876 } } },
    { { { 33587053, 3180712, 64714734, 14003686, 50205390, 17283591, 17238397, 4729455, 49034351, 9256799 } },
        { { 41926547, 29380300, 32336397, 5036987, 45872047, 11360616, 22616405, 9761698, 47281666, 630304 } },
        { { 53388152, 2639452, 42871404, 26147950, 9494426, 27780403, 60554312, 17593437, 64659607, 19263131 } } },
    { { { 63957664, 28508356, 9282713, 6866145, 35201802, 32691408, 48168288, 15033783, 25105118, 25659556 } },
        { { 42782475, 15950225, 35307649, 18961608, 55446126, 28463506, 1573891, 30928545, 2198789, 17749813 } },
        { { 64009494, 10324966, 64867251, 7453182, 61661885, 30818928, 53296841, 17317989, 34647629, 21263748 } } },
};

} // namespace kl::ed25519

namespace {

using Fe = kl::ed25519::FieldElement;
using kl::ed25519::PrecomputedPoint;

// One operand is widened before the multiplication; a 32-bit product of two limbs would overflow.
inline std::int64_t m(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int64_t>(a) * b;
}

inline std::int64_t load3(const std::uint8_t *s)
{
    return static_cast<std::int64_t>(s[0]) | (static_cast<std::int64_t>(s[1]) << 8)
        | (static_cast<std::int64_t>(s[2]) << 16);
}

// The top byte is shifted as a 64-bit value, so a set high bit does not make the result negative.
inline std::int64_t load4(const std::uint8_t *s)
{
    return load3(s) | (static_cast<std::int64_t>(s[3]) << 24);
}

// Rounded carry of limb h (of `bits` bits) into the next one.
template <int bits> inline void carry(std::int64_t &h, std::int64_t &next, std::int64_t factor = 1)
{
    // Adding half the limb's range rounds to nearest, so what remains lies between -2^(bits-1) and
    // 2^(bits-1) - 1. With 26 bits, h = 2^26 - 1 gives c = 1 and leaves -1. `factor` is 19 when
    // the carry wraps from the top limb to the bottom.
    const std::int64_t c = (h + (std::int64_t(1) << (bits - 1))) >> bits;
    next += c * factor;
    h -= c * (std::int64_t(1) << bits);
}

// Brings products back into limb range, in two interleaved chains to shorten the
// dependency between carries.
inline void carryReduce(Fe &out, std::int64_t h0, std::int64_t h1, std::int64_t h2, std::int64_t h3, std::int64_t h4,
    std::int64_t h5, std::int64_t h6, std::int64_t h7, std::int64_t h8, std::int64_t h9)
{
    // Even limbs hold 26 bits and odd ones 25. One chain starts at h0, the other at h4; h4 is
    // carried a second time below because the first chain adds to it again through h3.
    carry<26>(h0, h1);
    carry<26>(h4, h5);
    carry<25>(h1, h2);
    carry<25>(h5, h6);
    carry<26>(h2, h3);
    carry<26>(h6, h7);
    carry<25>(h3, h4);
    carry<25>(h7, h8);
    carry<26>(h4, h5);
    carry<26>(h8, h9);
    // A carry out of h9 has weight 2^255, which is 19 modulo p = 2^255 - 19. It may push h0 out of
    // range again, so h0 is carried once more.
    carry<25>(h9, h0, 19);
    carry<26>(h0, h1);
    const std::int64_t h[10] = { h0, h1, h2, h3, h4, h5, h6, h7, h8, h9 };
    for (int i = 0; i < 10; ++i)
        out.v[i] = static_cast<std::int32_t>(h[i]);
}

inline void feZero(Fe &h)
{
    std::memset(&h, 0, sizeof h);
}

inline void feOne(Fe &h)
{
    feZero(h);
    h.v[0] = 1;
}

inline void feAdd(Fe &h, const Fe &f, const Fe &g)
{
    // No carry here. A reduced even limb is about 2^25 in magnitude and each further term adds as
    // much; feMul() takes up to three such terms, not four.
    for (int i = 0; i < 10; ++i)
        h.v[i] = f.v[i] + g.v[i];
}

inline void feSub(Fe &h, const Fe &f, const Fe &g)
{
    for (int i = 0; i < 10; ++i)
        h.v[i] = f.v[i] - g.v[i];
}

inline void feNeg(Fe &h, const Fe &f)
{
    for (int i = 0; i < 10; ++i)
        h.v[i] = -f.v[i];
}

// Products: a factor 2 where both limb indices are odd (the half bits), 19 where the
// product wraps past 2^255.
inline void feMul(Fe &h, const Fe &f, const Fe &g)
{
    // Both operands are read into locals and `h` is written last, by carryReduce(), so `h` may be
    // the same element as `f` or `g`. Callers use that, as in feMul(v3, v3, v).
    const std::int32_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4], f5 = f.v[5], f6 = f.v[6],
                       f7 = f.v[7], f8 = f.v[8], f9 = f.v[9];
    const std::int32_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4], g5 = g.v[5], g6 = g.v[6],
                       g7 = g.v[7], g8 = g.v[8], g9 = g.v[9];
    // These multiples must fit 32 bits, which is what limits the operands. Three summed terms make
    // an even limb of about 1.5 * 2^26, and 19 times that is near 1.91e9, below 2^31; four terms
    // would give about 2.55e9 and overflow.
    const std::int32_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4, g5_19 = 19 * g5,
                       g6_19 = 19 * g6, g7_19 = 19 * g7, g8_19 = 19 * g8, g9_19 = 19 * g9;
    const std::int32_t f1_2 = 2 * f1, f3_2 = 2 * f3, f5_2 = 2 * f5, f7_2 = 2 * f7, f9_2 = 2 * f9;
    // Limb i has weight 2^ceil(25.5 * i). For f1 * g9 that is 2^26 * 2^230 = 2^256, or 2 * 2^255,
    // so the term counts 38 times in h0: the 2 sits in f1_2 and the 19 in g9_19.
    std::int64_t h0 = m(f0, g0) + m(f1_2, g9_19) + m(f2, g8_19) + m(f3_2, g7_19) + m(f4, g6_19) + m(f5_2, g5_19)
        + m(f6, g4_19) + m(f7_2, g3_19) + m(f8, g2_19) + m(f9_2, g1_19);
    std::int64_t h1 = m(f0, g1) + m(f1, g0) + m(f2, g9_19) + m(f3, g8_19) + m(f4, g7_19) + m(f5, g6_19) + m(f6, g5_19)
        + m(f7, g4_19) + m(f8, g3_19) + m(f9, g2_19);
    std::int64_t h2 = m(f0, g2) + m(f1_2, g1) + m(f2, g0) + m(f3_2, g9_19) + m(f4, g8_19) + m(f5_2, g7_19)
        + m(f6, g6_19) + m(f7_2, g5_19) + m(f8, g4_19) + m(f9_2, g3_19);
    std::int64_t h3 = m(f0, g3) + m(f1, g2) + m(f2, g1) + m(f3, g0) + m(f4, g9_19) + m(f5, g8_19) + m(f6, g7_19)
        + m(f7, g6_19) + m(f8, g5_19) + m(f9, g4_19);
    std::int64_t h4 = m(f0, g4) + m(f1_2, g3) + m(f2, g2) + m(f3_2, g1) + m(f4, g0) + m(f5_2, g9_19) + m(f6, g8_19)
        + m(f7_2, g7_19) + m(f8, g6_19) + m(f9_2, g5_19);
    std::int64_t h5 = m(f0, g5) + m(f1, g4) + m(f2, g3) + m(f3, g2) + m(f4, g1) + m(f5, g0) + m(f6, g9_19)
        + m(f7, g8_19) + m(f8, g7_19) + m(f9, g6_19);
    std::int64_t h6 = m(f0, g6) + m(f1_2, g5) + m(f2, g4) + m(f3_2, g3) + m(f4, g2) + m(f5_2, g1) + m(f6, g0)
        + m(f7_2, g9_19) + m(f8, g8_19) + m(f9_2, g7_19);
    std::int64_t h7 = m(f0, g7) + m(f1, g6) + m(f2, g5) + m(f3, g4) + m(f4, g3) + m(f5, g2) + m(f6, g1) + m(f7, g0)
        + m(f8, g9_19) + m(f9, g8_19);
    std::int64_t h8 = m(f0, g8) + m(f1_2, g7) + m(f2, g6) + m(f3_2, g5) + m(f4, g4) + m(f5_2, g3) + m(f6, g2)
        + m(f7_2, g1) + m(f8, g0) + m(f9_2, g9_19);
    std::int64_t h9 = m(f0, g9) + m(f1, g8) + m(f2, g7) + m(f3, g6) + m(f4, g5) + m(f5, g4) + m(f6, g3) + m(f7, g2)
        + m(f8, g1) + m(f9, g0);
    carryReduce(h, h0, h1, h2, h3, h4, h5, h6, h7, h8, h9);
}

// The same sums as feMul(f, f) with equal cross terms merged, so 55 products replace 100. A cross
// term counts twice, which combines with the factors 2 and 19 into the multiples prepared below.
inline void feSq(Fe &h, const Fe &f)
{
    const std::int32_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4], f5 = f.v[5], f6 = f.v[6],
                       f7 = f.v[7], f8 = f.v[8], f9 = f.v[9];
    const std::int32_t f0_2 = 2 * f0, f1_2 = 2 * f1, f2_2 = 2 * f2, f3_2 = 2 * f3, f4_2 = 2 * f4, f5_2 = 2 * f5,
                       f5_38 = 38 * f5, f6_2 = 2 * f6, f6_19 = 19 * f6, f7_2 = 2 * f7, f7_19 = 19 * f7, f7_38 = 38 * f7,
                       f8_2 = 2 * f8, f8_19 = 19 * f8, f9_19 = 19 * f9, f9_38 = 38 * f9;
    std::int64_t h0 = m(f0, f0) + m(f1_2, f9_38) + m(f2_2, f8_19) + m(f3_2, f7_38) + m(f4_2, f6_19) + m(f5, f5_38);
    std::int64_t h1 = m(f0_2, f1) + m(f2_2, f9_19) + m(f3_2, f8_19) + m(f4_2, f7_19) + m(f5_2, f6_19);
    std::int64_t h2 = m(f0_2, f2) + m(f1_2, f1) + m(f3_2, f9_38) + m(f4_2, f8_19) + m(f5_2, f7_38) + m(f6, f6_19);
    std::int64_t h3 = m(f0_2, f3) + m(f1_2, f2) + m(f4_2, f9_19) + m(f5_2, f8_19) + m(f6_2, f7_19);
    std::int64_t h4 = m(f0_2, f4) + m(f1_2, f3_2) + m(f2, f2) + m(f5_2, f9_38) + m(f6_2, f8_19) + m(f7, f7_38);
    std::int64_t h5 = m(f0_2, f5) + m(f1_2, f4) + m(f2_2, f3) + m(f6_2, f9_19) + m(f7_2, f8_19);
    std::int64_t h6 = m(f0_2, f6) + m(f1_2, f5_2) + m(f2_2, f4) + m(f3_2, f3) + m(f7_2, f9_38) + m(f8, f8_19);
    std::int64_t h7 = m(f0_2, f7) + m(f1_2, f6) + m(f2_2, f5) + m(f3_2, f4) + m(f8_2, f9_19);
    std::int64_t h8 = m(f0_2, f8) + m(f1_2, f7_2) + m(f2_2, f6) + m(f3_2, f5_2) + m(f4, f4) + m(f9, f9_38);
    std::int64_t h9 = m(f0_2, f9) + m(f1_2, f8) + m(f2_2, f7) + m(f3_2, f6) + m(f4_2, f5);
    carryReduce(h, h0, h1, h2, h3, h4, h5, h6, h7, h8, h9);
}

// Computes 2 * f^2 with the sums of feSq(); dbl() needs it for 2*Z^2.
inline void feSq2(Fe &h, const Fe &f)
{
    const std::int32_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4], f5 = f.v[5], f6 = f.v[6],
                       f7 = f.v[7], f8 = f.v[8], f9 = f.v[9];
    const std::int32_t f0_2 = 2 * f0, f1_2 = 2 * f1, f2_2 = 2 * f2, f3_2 = 2 * f3, f4_2 = 2 * f4, f5_2 = 2 * f5,
                       f5_38 = 38 * f5, f6_2 = 2 * f6, f6_19 = 19 * f6, f7_2 = 2 * f7, f7_19 = 19 * f7, f7_38 = 38 * f7,
                       f8_2 = 2 * f8, f8_19 = 19 * f8, f9_19 = 19 * f9, f9_38 = 38 * f9;
    std::int64_t h0 = m(f0, f0) + m(f1_2, f9_38) + m(f2_2, f8_19) + m(f3_2, f7_38) + m(f4_2, f6_19) + m(f5, f5_38);
    std::int64_t h1 = m(f0_2, f1) + m(f2_2, f9_19) + m(f3_2, f8_19) + m(f4_2, f7_19) + m(f5_2, f6_19);
    std::int64_t h2 = m(f0_2, f2) + m(f1_2, f1) + m(f3_2, f9_38) + m(f4_2, f8_19) + m(f5_2, f7_38) + m(f6, f6_19);
    std::int64_t h3 = m(f0_2, f3) + m(f1_2, f2) + m(f4_2, f9_19) + m(f5_2, f8_19) + m(f6_2, f7_19);
    std::int64_t h4 = m(f0_2, f4) + m(f1_2, f3_2) + m(f2, f2) + m(f5_2, f9_38) + m(f6_2, f8_19) + m(f7, f7_38);
    std::int64_t h5 = m(f0_2, f5) + m(f1_2, f4) + m(f2_2, f3) + m(f6_2, f9_19) + m(f7_2, f8_19);
    std::int64_t h6 = m(f0_2, f6) + m(f1_2, f5_2) + m(f2_2, f4) + m(f3_2, f3) + m(f7_2, f9_38) + m(f8, f8_19);
    std::int64_t h7 = m(f0_2, f7) + m(f1_2, f6) + m(f2_2, f5) + m(f3_2, f4) + m(f8_2, f9_19);
    std::int64_t h8 = m(f0_2, f8) + m(f1_2, f7_2) + m(f2_2, f6) + m(f3_2, f5_2) + m(f4, f4) + m(f9, f9_38);
    std::int64_t h9 = m(f0_2, f9) + m(f1_2, f8) + m(f2_2, f7) + m(f3_2, f6) + m(f4_2, f5);
    // Doubling the 64-bit sums before the carry yields a reduced result. dbl() goes on to subtract
    // a two-term difference from it; if the doubling came after the carry, that would make four
    // terms, too many for the 32-bit multiples in feMul().
    h0 += h0;
    h1 += h1;
    h2 += h2;
    h3 += h3;
    h4 += h4;
    h5 += h5;
    h6 += h6;
    h7 += h7;
    h8 += h8;
    h9 += h9;
    carryReduce(h, h0, h1, h2, h3, h4, h5, h6, h7, h8, h9);
}

// Reads the low 255 bits (the top bit is ignored). A value of p or more is kept as it
// is and so stands for itself modulo p.
void feFromBytes(Fe &h, const std::uint8_t s[32])
{
    // Each limb is read from the byte at or just after its first bit and shifted into place. Limb
    // 1 starts at bit 26 and is read from byte 4, bit 32, hence the shift by 6. The values overlap
    // the next limb's range at first, and the carries below sort that out.
    std::int64_t h0 = load4(s);
    std::int64_t h1 = load3(s + 4) << 6;
    std::int64_t h2 = load3(s + 7) << 5;
    std::int64_t h3 = load3(s + 10) << 3;
    std::int64_t h4 = load3(s + 13) << 2;
    std::int64_t h5 = load4(s + 16);
    std::int64_t h6 = load3(s + 20) << 7;
    std::int64_t h7 = load3(s + 23) << 5;
    std::int64_t h8 = load3(s + 26) << 4;
    // The mask drops bit 255, which in an encoded point holds the sign of x and is read separately
    // by decodeNegated().
    std::int64_t h9 = (load3(s + 29) & 0x7fffff) << 2;
    // Odd limbs carry first, with the top one wrapping into h0, and then the even limbs carry into
    // their odd neighbours.
    carry<25>(h9, h0, 19);
    carry<25>(h1, h2);
    carry<25>(h3, h4);
    carry<25>(h5, h6);
    carry<25>(h7, h8);
    carry<26>(h0, h1);
    carry<26>(h2, h3);
    carry<26>(h4, h5);
    carry<26>(h6, h7);
    carry<26>(h8, h9);
    const std::int64_t v[10] = { h0, h1, h2, h3, h4, h5, h6, h7, h8, h9 };
    for (int i = 0; i < 10; ++i)
        h.v[i] = static_cast<std::int32_t>(v[i]);
}

// Canonical little-endian encoding: the value fully reduced below p.
void feToBytes(std::uint8_t s[32], const Fe &f)
{
    // Works on a copy, because the carries below change the limbs.
    std::int32_t h[10];
    std::memcpy(h, f.v, sizeof h);
    // q = floor(value / p), 0 or 1: the final carry of value + 19.
    std::int32_t q = (19 * h[9] + (std::int32_t(1) << 24)) >> 25;
    // Only the carry travels through this loop; the limbs stay as they are. The right shifts round
    // down for negative limbs too, as the floor requires.
    for (int i = 0; i < 10; ++i)
        q = (h[i] + q) >> ((i & 1) ? 25 : 26);
    // Adding 19q here and discarding bit 255 at the end subtracts q * p. For a value equal to p, q
    // is 1, the sum is 2^255 and the bytes come out as zero.
    h[0] += 19 * q;
    // These carries round down, unlike carry(), so each limb ends between 0 and its full width and
    // can be packed as unsigned bits.
    for (int i = 0; i < 9; ++i) {
        const int bits = (i & 1) ? 25 : 26;
        const std::int32_t c = h[i] >> bits;
        h[i + 1] += c;
        h[i] -= c * (std::int32_t(1) << bits);
    }
    // Drops the carry out of the top limb, the 2^255 that belongs to q.
    h[9] &= (std::int32_t(1) << 25) - 1;

    std::uint32_t u[10];
    for (int i = 0; i < 10; ++i)
        u[i] = static_cast<std::uint32_t>(h[i]);
    const auto b = [](std::uint32_t v) { return static_cast<std::uint8_t>(v); };
    // The limbs are joined without gaps. Limb 0 has 26 bits, so byte 3 takes its last two and the
    // first six of limb 1. Limb 5 starts at bit 128, which is why byte 16 needs no shift.
    s[0] = b(u[0]);
    s[1] = b(u[0] >> 8);
    s[2] = b(u[0] >> 16);
    s[3] = b((u[0] >> 24) | (u[1] << 2));
    s[4] = b(u[1] >> 6);
    s[5] = b(u[1] >> 14);
    s[6] = b((u[1] >> 22) | (u[2] << 3));
    s[7] = b(u[2] >> 5);
    s[8] = b(u[2] >> 13);
    s[9] = b((u[2] >> 21) | (u[3] << 5));
    s[10] = b(u[3] >> 3);
    s[11] = b(u[3] >> 11);
    s[12] = b((u[3] >> 19) | (u[4] << 6));
    s[13] = b(u[4] >> 2);
    s[14] = b(u[4] >> 10);
    s[15] = b(u[4] >> 18);
    s[16] = b(u[5]);
    s[17] = b(u[5] >> 8);
    s[18] = b(u[5] >> 16);
    s[19] = b((u[5] >> 24) | (u[6] << 1));
    s[20] = b(u[6] >> 7);
    s[21] = b(u[6] >> 15);
    s[22] = b((u[6] >> 23) | (u[7] << 3));
    s[23] = b(u[7] >> 5);
    s[24] = b(u[7] >> 13);
    s[25] = b((u[7] >> 21) | (u[8] << 4));
    s[26] = b(u[8] >> 4);
    s[27] = b(u[8] >> 12);
    s[28] = b((u[8] >> 20) | (u[9] << 6));
    s[29] = b(u[9] >> 2);
    s[30] = b(u[9] >> 10);
    // Seven bits are left for the last byte, so its top bit is clear and encode() can put the sign
    // there.
    s[31] = b(u[9] >> 18);
}

// "Negative" means that the fully reduced value is odd. The limbs cannot be tested directly: p is
// odd, so a value and the same value plus p differ in parity.
bool feIsNegative(const Fe &f)
{
    std::uint8_t s[32];
    feToBytes(s, f);
    return s[0] & 1;
}

// Goes through the canonical bytes because zero has several limb forms; the limbs of p stand for
// it as well.
bool feIsNonZero(const Fe &f)
{
    std::uint8_t s[32];
    feToBytes(s, f);
    std::uint8_t any = 0;
    for (std::uint8_t byte : s)
        any |= byte;
    return any != 0;
}

// The two exponent chains (inversion and square root) are long runs of squarings with
// nothing to batch, so they run on five unsigned limbs of 51 bits, whose products the
// processor forms 64 x 64 -> 128 bits: a quarter of the multiplications of the ten-limb
// form. Values enter and leave through their 32-byte encoding.
struct Fe51
{
    // Limb i has weight 2^(51 * i).
    std::uint64_t v[5];
};

// `__extension__` keeps pedantic builds from complaining about the 128-bit type.
__extension__ typedef unsigned __int128 U128;

constexpr std::uint64_t kMask51 = (std::uint64_t(1) << 51) - 1;

inline std::uint64_t load8(const std::uint8_t *s)
{
    std::uint64_t v;
    // Copying avoids an unaligned read, as the offsets used below are not multiples of eight.
    std::memcpy(&v, s, 8);
    return v; // little-endian
}

// The ten-limb form has signed limbs and this one unsigned, so the value passes through its
// canonical bytes.
void fe51FromFe(Fe51 &h, const Fe &f)
{
    std::uint8_t s[32];
    feToBytes(s, f);
    h.v[0] = load8(s) & kMask51;
    // Limb 1 starts at bit 51, that is bit 3 of byte 6; the other offsets follow the same way.
    // Limb 4 starts at bit 204 but is loaded from byte 24 with a shift of 12, because a load from
    // byte 25 would run past the 32 bytes.
    h.v[1] = (load8(s + 6) >> 3) & kMask51;
    h.v[2] = (load8(s + 12) >> 6) & kMask51;
    h.v[3] = (load8(s + 19) >> 1) & kMask51;
    h.v[4] = (load8(s + 24) >> 12) & kMask51;
}

// Limbs below 2^52 in; out as a value below 2^255, which the ten-limb reader takes as is.
void feFromFe51(Fe &h, const Fe51 &f)
{
    std::uint64_t v[5] = { f.v[0], f.v[1], f.v[2], f.v[3], f.v[4] };
    // The first pass can leave v0 above 51 bits after its fold, so a second pass carries that
    // onward.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 4; ++i) {
            v[i + 1] += v[i] >> 51;
            v[i] &= kMask51;
        }
        v[0] += 19 * (v[4] >> 51);
        v[4] &= kMask51;
    }
    // A second fold leaves at most a small v0 over 2^51, and only with v1..v4 zero.
    v[1] += v[0] >> 51;
    v[0] &= kMask51;
    // Packs 5 * 51 bits into four words: 51 + 13, 38 + 26, 25 + 39 and 12 + 51. The last word has
    // its top bit clear, so feFromBytes() loses nothing when it ignores that bit.
    const std::uint64_t w[4] = { v[0] | (v[1] << 51), (v[1] >> 13) | (v[2] << 38), (v[2] >> 26) | (v[3] << 25),
        (v[3] >> 39) | (v[4] << 12) };
    std::uint8_t s[32];
    std::memcpy(s, w, sizeof s);
    feFromBytes(h, s);
}

// Sums of five products below 2^111 (limbs below 2^52), folded with 19 and carried so
// that every output limb is below 2^52 again.
inline void fe51Carry(Fe51 &h, U128 r0, U128 r1, U128 r2, U128 r3, U128 r4)
{
    // A sum below 2^111 leaves a carry of about 2^60, so the cast to 64 bits drops nothing.
    r1 += static_cast<std::uint64_t>(r0 >> 51);
    r2 += static_cast<std::uint64_t>(r1 >> 51);
    r3 += static_cast<std::uint64_t>(r2 >> 51);
    r4 += static_cast<std::uint64_t>(r3 >> 51);
    // r4 contains no product multiplied by 19, so its carry stays below 2^56 and 19 times that
    // still fits 64 bits.
    std::uint64_t h0 = (static_cast<std::uint64_t>(r0) & kMask51) + 19 * static_cast<std::uint64_t>(r4 >> 51);
    // What h0 passes on is small, so limb 1 ends just above 2^51 at most and needs no further
    // carry.
    h.v[1] = (static_cast<std::uint64_t>(r1) & kMask51) + (h0 >> 51);
    h.v[0] = h0 & kMask51;
    h.v[2] = static_cast<std::uint64_t>(r2) & kMask51;
    h.v[3] = static_cast<std::uint64_t>(r3) & kMask51;
    h.v[4] = static_cast<std::uint64_t>(r4) & kMask51;
}

inline U128 mul64(std::uint64_t a, std::uint64_t b)
{
    return static_cast<U128>(a) * b;
}

void fe51Mul(Fe51 &h, const Fe51 &f, const Fe51 &g)
{
    // Working from copies lets `h` be the same element as `f` or `g`, as in fe51Mul(t, t, z11).
    const std::uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    const std::uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
    // With limbs below 2^52 these stay below 2^57. A product that lands on limb 5 or higher wraps
    // past 2^255 and is counted 19 times.
    const std::uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
    const U128 r0 = mul64(f0, g0) + mul64(f1, g4_19) + mul64(f2, g3_19) + mul64(f3, g2_19) + mul64(f4, g1_19);
    const U128 r1 = mul64(f0, g1) + mul64(f1, g0) + mul64(f2, g4_19) + mul64(f3, g3_19) + mul64(f4, g2_19);
    const U128 r2 = mul64(f0, g2) + mul64(f1, g1) + mul64(f2, g0) + mul64(f3, g4_19) + mul64(f4, g3_19);
    const U128 r3 = mul64(f0, g3) + mul64(f1, g2) + mul64(f2, g1) + mul64(f3, g0) + mul64(f4, g4_19);
    const U128 r4 = mul64(f0, g4) + mul64(f1, g3) + mul64(f2, g2) + mul64(f3, g1) + mul64(f4, g0);
    fe51Carry(h, r0, r1, r2, r3, r4);
}

// h = f^(2^n), n >= 1
void fe51SqTimes(Fe51 &h, const Fe51 &f, int n)
{
    std::uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    Fe51 t;
    do {
        // Cross terms appear once with a doubled factor, and 38 is that 2 times the 19 of a
        // wrapped product.
        const std::uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1, f1_38 = 38 * f1, f2_38 = 38 * f2, f3_19 = 19 * f3,
                            f3_38 = 38 * f3, f4_19 = 19 * f4;
        const U128 r0 = mul64(f0, f0) + mul64(f1_38, f4) + mul64(f2_38, f3);
        const U128 r1 = mul64(f0_2, f1) + mul64(f2_38, f4) + mul64(f3_19, f3);
        const U128 r2 = mul64(f0_2, f2) + mul64(f1, f1) + mul64(f3_38, f4);
        const U128 r3 = mul64(f0_2, f3) + mul64(f1_2, f2) + mul64(f4_19, f4);
        const U128 r4 = mul64(f0_2, f4) + mul64(f1_2, f3) + mul64(f2, f2);
        fe51Carry(t, r0, r1, r2, r3, r4);
        // The next round squares the carried result, whose limbs are below 2^52 again. `t` keeps
        // the last result for the copy into `h`.
        f0 = t.v[0];
        f1 = t.v[1];
        f2 = t.v[2];
        f3 = t.v[3];
        f4 = t.v[4];
    } while (--n > 0);
    h = t;
}

// The common head of the inversion and square-root exponent chains:
// z11 = z^11 and z250 = z^(2^250 - 1).
void fe51Pow250(Fe51 &z11, Fe51 &z250, const Fe51 &z)
{
    Fe51 z2, z9, t, z5, z10, z20, z40, z50, z100, z200;
    // The exponents run 2, 8, 9, 11, 22 and 31, and 31 = 2^5 - 1 starts the doubling pattern.
    fe51SqTimes(z2, z, 1);
    fe51SqTimes(t, z2, 2);
    fe51Mul(z9, t, z);
    fe51Mul(z11, z9, z2);
    fe51SqTimes(t, z11, 1);
    fe51Mul(z5, t, z9); // exponents from here on: 2^n - 1
    // Squaring n times and multiplying joins two runs of one bits: 31 * 32 + 31 = 1023 = 2^10 - 1.
    // The later steps do the same with runs of 10, 20, 50 and 100.
    fe51SqTimes(t, z5, 5);
    fe51Mul(z10, t, z5);
    fe51SqTimes(t, z10, 10);
    fe51Mul(z20, t, z10);
    fe51SqTimes(t, z20, 20);
    fe51Mul(z40, t, z20);
    fe51SqTimes(t, z40, 10);
    fe51Mul(z50, t, z10);
    fe51SqTimes(t, z50, 50);
    fe51Mul(z100, t, z50);
    fe51SqTimes(t, z100, 100);
    fe51Mul(z200, t, z100);
    fe51SqTimes(t, z200, 50);
    fe51Mul(z250, t, z50);
}

// z^(p - 2) = z^(2^255 - 21)
void feInvert(Fe &out, const Fe &z)
{
    Fe51 z51, z11, z250, t;
    fe51FromFe(z51, z);
    fe51Pow250(z11, z250, z51);
    // (2^250 - 1) * 2^5 + 11 = 2^255 - 21. An input of zero gives zero, since it has no inverse.
    fe51SqTimes(t, z250, 5);
    fe51Mul(t, t, z11);
    feFromFe51(out, t);
}

// z^((p - 5) / 8) = z^(2^252 - 3)
void fePow22523(Fe &out, const Fe &z)
{
    Fe51 z51, z11, z250, t;
    fe51FromFe(z51, z);
    fe51Pow250(z11, z250, z51);
    // (2^250 - 1) * 2^2 + 1 = 2^252 - 3.
    fe51SqTimes(t, z250, 2);
    fe51Mul(t, t, z51);
    feFromFe51(out, t);
}

// Point forms: P2 projective (X:Y:Z); P3 extended (X:Y:Z:T) with XY = ZT; P1P1 the
// completed form, (X:Z) and (Y:T); Cached (Y+X, Y-X, Z, 2dT) for repeated additions.
struct P2
{
    // Without T this form can be doubled but not added to; toP3() supplies T when an addition
    // follows.
    Fe X, Y, Z;
};
struct P3
{
    Fe X, Y, Z, T;
};
struct P1P1
{
    // Here x = X/Z and y = Y/T, the form in which the doubling and addition formulas leave their
    // results.
    Fe X, Y, Z, T;
};
struct Cached
{
    Fe YplusX, YminusX, Z, T2d;
};

using kl::ed25519::Product4;

// Computes h = f * g for up to four lanes, doubled where the lane's bit in `doubleMask` is set. A
// null `h` skips its lane before its inputs are read.
void multiply4Reference(const Product4 &p)
{
    // Outputs may alias the inputs of other lanes: compute everything first.
    Fe out[4];
    for (int j = 0; j < 4; ++j) {
        if (!p.h[j])
            continue;
        const bool doubled = (p.doubleMask >> j) & 1;
        // Compares addresses, not values: a caller asks for a squaring by passing the same element
        // twice.
        if (p.f[j] == p.g[j]) {
            if (doubled)
                feSq2(out[j], *p.f[j]);
            else
                feSq(out[j], *p.f[j]);
        } else {
            feMul(out[j], *p.f[j], *p.g[j]);
            if (doubled)
                feAdd(out[j], out[j], out[j]);
        }
    }
    for (int j = 0; j < 4; ++j)
        if (p.h[j])
            *p.h[j] = out[j];
}

using Multiply4 = void (*)(const Product4 &);

// The AVX2 version is chosen if it was built in and the processor reports the feature. Running it
// on a processor without AVX2 would fault, so both conditions are needed.
Multiply4 chooseMultiply4()
{
#if defined(__x86_64__) && defined(KL_HAVE_AVX2_BATCH)
    // Makes the feature query usable even if the first product is needed during static
    // initialisation.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return kl::ed25519::multiply4Avx2;
#endif
    return multiply4Reference;
}

// Constant-initialised, so usable at any time; the first call puts the chosen version
// in place (every thread that races there stores the same pointer).
void resolveMultiply4(const Product4 &p);
std::atomic<Multiply4> chosenMultiply4 { resolveMultiply4 };

void resolveMultiply4(const Product4 &p)
{
    const Multiply4 chosen = chooseMultiply4();
    // Relaxed order is enough, because the pointer publishes no other data.
    chosenMultiply4.store(chosen, std::memory_order_relaxed);
    // The call that triggered the choice still needs its products.
    chosen(p);
}

inline void multiply4(const Product4 &p)
{
    chosenMultiply4.load(std::memory_order_relaxed)(p);
}

void toCached(Cached &r, const P3 &p)
{
    // The sum and difference stay uncarried at two terms each, within what feMul() accepts.
    feAdd(r.YplusX, p.Y, p.X);
    feSub(r.YminusX, p.Y, p.X);
    r.Z = p.Z;
    feMul(r.T2d, p.T, kl::ed25519::kCurveD2);
}

void toP2(P2 &r, const P1P1 &p)
{
    // X/Z and Y/T are brought to the common denominator ZT: X*T, Y*Z and Z*T. The fourth product
    // is left out, which makes this cheaper than toP3() when a doubling comes next.
    multiply4({ { &r.X, &r.Y, &r.Z, nullptr }, { &p.X, &p.Y, &p.Z, &p.X }, { &p.T, &p.Z, &p.T, &p.Y } });
}

void toP3(P3 &r, const P1P1 &p)
{
    // The extra lane X*Y is the new T: the new X times the new Y is (XT)(YZ), the new Z times XY,
    // as the extended form requires.
    multiply4({ { &r.X, &r.Y, &r.Z, &r.T }, { &p.X, &p.Y, &p.Z, &p.X }, { &p.T, &p.Z, &p.T, &p.Y } });
}

void dbl(P1P1 &r, const Fe &X, const Fe &Y, const Fe &Z)
{
    // Results are 2XY : Y^2 + X^2 : Y^2 - X^2 : 2Z^2 - (Y^2 - X^2). 2XY comes from (X + Y)^2 - X^2
    // - Y^2, so squarings alone suffice.
    Fe sum, t0;
    feAdd(sum, X, Y);
    // X^2, Y^2, 2*Z^2, (X + Y)^2
    multiply4({ { &r.X, &r.Z, &r.T, &t0 }, { &X, &Y, &Z, &sum }, { &X, &Y, &Z, &sum }, 1u << 2 });
    // The order matters: r.Y needs both squares, and the next two lines overwrite them in r.Z and
    // r.X.
    feAdd(r.Y, r.Z, r.X);
    feSub(r.Z, r.Z, r.X);
    feSub(r.X, t0, r.Y);
    feSub(r.T, r.T, r.Z);
}

// r = p + q, or p - q
template <bool Subtract> void addCached(P1P1 &r, const P3 &p, const Cached &q)
{
    Fe t0, sum, difference;
    // Negating a point flips x and therefore T. In the cached form that swaps Y+X with Y-X and
    // flips the sign of T2d, so a subtraction needs no negated copy of q.
    feAdd(sum, p.Y, p.X);
    feSub(difference, p.Y, p.X);
    multiply4({ { &r.Z, &r.Y, &r.T, &r.X }, { &sum, &difference, &q.T2d, &p.Z },
        { Subtract ? &q.YminusX : &q.YplusX, Subtract ? &q.YplusX : &q.YminusX, &p.T, &q.Z } });
    // t0 is 2 * Z1 * Z2; r.X is free for reuse from here on.
    feAdd(t0, r.X, r.X);
    feSub(r.X, r.Z, r.Y);
    feAdd(r.Y, r.Z, r.Y);
    // The sign of T2d is applied here, by exchanging the sum and the difference that make Z and T.
    if (Subtract) {
        feSub(r.Z, t0, r.T);
        feAdd(r.T, t0, r.T);
    } else {
        feAdd(r.Z, t0, r.T);
        feSub(r.T, t0, r.T);
    }
}

// r = p + q, or p - q, for an affine precomputed q (Z = 1)
template <bool Subtract> void addPrecomputed(P1P1 &r, const P3 &p, const PrecomputedPoint &q)
{
    Fe t0, sum, difference;
    feAdd(sum, p.Y, p.X);
    feSub(difference, p.Y, p.X);
    multiply4({ { &r.Z, &r.Y, &r.T, nullptr }, { &sum, &difference, &q.xy2d, &p.Z },
        { Subtract ? &q.yMinusX : &q.yPlusX, Subtract ? &q.yPlusX : &q.yMinusX, &p.T, &p.Z } });
    // With q's Z equal to 1 the product of the two Z values is p.Z itself, so the fourth lane
    // above stays unused.
    feAdd(t0, p.Z, p.Z);
    feSub(r.X, r.Z, r.Y);
    feAdd(r.Y, r.Z, r.Y);
    if (Subtract) {
        feSub(r.Z, t0, r.T);
        feAdd(r.T, t0, r.T);
    } else {
        feAdd(r.Z, t0, r.T);
        feSub(r.T, t0, r.T);
    }
}

void encode(std::uint8_t s[32], const P2 &p)
{
    Fe recip, x, y;
    // P2 holds x and y as fractions over Z; one inversion serves both.
    feInvert(recip, p.Z);
    feMul(x, p.X, recip);
    feMul(y, p.Y, recip);
    feToBytes(s, y);
    // x is represented by its parity alone, in the bit that feToBytes() leaves clear.
    s[31] ^= static_cast<std::uint8_t>(feIsNegative(x) << 7);
}

// Decodes a public key into its negation -A. y is the low 255 bits taken modulo p, and
// a key whose x is 0 with the sign bit set is accepted; the only refusal is a y for
// which no x exists.
bool decodeNegated(P3 &h, const std::uint8_t s[32])
{
    // The curve equation gives x^2 = u/v. The steps below find a candidate root with one
    // exponentiation, without a separate inversion, and then test it.
    Fe u, v, v3, vxx, check;
    feFromBytes(h.Y, s);
    feOne(h.Z);
    feSq(u, h.Y);
    feMul(v, u, kl::ed25519::kCurveD);
    feSub(u, u, h.Z); // u = y^2 - 1
    feAdd(v, v, h.Z); // v = d*y^2 + 1

    feSq(v3, v);
    feMul(v3, v3, v); // v^3
    feSq(h.X, v3);
    feMul(h.X, h.X, v);
    feMul(h.X, h.X, u); // u*v^7
    fePow22523(h.X, h.X);
    feMul(h.X, h.X, v3);
    feMul(h.X, h.X, u); // u*v^3*(u*v^7)^((p-5)/8)

    // v*x^2 is compared with u. If it equals -u, the candidate is off by a factor whose square is
    // -1 and is corrected; if it matches neither, u/v has no square root and the key is refused.
    feSq(vxx, h.X);
    feMul(vxx, vxx, v);
    feSub(check, vxx, u);
    if (feIsNonZero(check)) {
        feAdd(check, vxx, u);
        if (feIsNonZero(check))
            return false;
        feMul(h.X, h.X, kl::ed25519::kSqrtMinusOne);
    }
    // Flipping when the parity already agrees with the sign bit gives the opposite point. If the
    // bit is 1 and the root found is odd, the root is A's x and is negated.
    if (feIsNegative(h.X) == ((s[31] >> 7) != 0))
        feNeg(h.X, h.X);
    // Comes after the sign is settled, since T = XY changes sign with X; Z is 1 here.
    feMul(h.T, h.X, h.Y);
    return true;
}

// Signed sliding-window recoding into odd digits of magnitude at most 15. The scalar
// must stay below 2^255 so that no carry runs off the top.
void slide(std::int8_t r[256], const std::uint8_t a[32])
{
    // Starts with one bit per entry; the loop below merges later bits into earlier digits while
    // sum(r[i] * 2^i) stays the same.
    for (int i = 0; i < 256; ++i)
        r[i] = static_cast<std::int8_t>(1 & (a[i >> 3] >> (i & 7)));
    for (int i = 0; i < 256; ++i) {
        if (!r[i])
            continue;
        for (int b = 1; b <= 6 && i + b < 256; ++b) {
            if (!r[i + b])
                continue;
            const int shifted = r[i + b] * (1 << b);
            // Bits that fit are absorbed upwards: for 7, the bits 1, 2 and 4 become the single
            // digit 7 at position 0. `shifted` is even, so the digit stays odd.
            if (r[i] + shifted <= 15) {
                r[i] = static_cast<std::int8_t>(r[i] + shifted);
                r[i + b] = 0;
            } else if (r[i] - shifted >= -15) {
                // Subtracting where the bit should be added leaves a debt of twice `shifted`, paid
                // by a carry into the next position. For 31 the digit first reaches 15; then 15 -
                // 16 = -1, and the carry sets position 5: -1 + 32 = 31.
                r[i] = static_cast<std::int8_t>(r[i] - shifted);
                // The loop starts at the bit being consumed, which is 1 and is cleared, and
                // ripples through further ones to the first zero.
                for (int k = i + b; k < 256; ++k) {
                    if (!r[k]) {
                        r[k] = 1;
                        break;
                    }
                    r[k] = 0;
                }
            } else {
                break;
            }
        }
    }
}

// r = [a]A + [b]B with shared doublings; B's odd multiples come from the table.
void doubleScalarMultiply(P2 &r, const std::uint8_t a[32], const P3 &A, const std::uint8_t b[32])
{
    std::int8_t aslide[256], bslide[256];
    // Both scalars meet slide()'s limit: finish() passes a remainder modulo L, and the constructor
    // has refused any S of 2^253 or more.
    slide(aslide, a);
    slide(bslide, b);

    Cached Ai[8]; // A, 3A, 5A, ..., 15A
    P1P1 t;
    P3 u, A2;
    toCached(Ai[0], A);
    dbl(t, A.X, A.Y, A.Z);
    toP3(A2, t);
    // Each entry adds 2A to the one before, so Ai[3] = 2A + 5A = 7A, matching the index rule of
    // the base table.
    for (int i = 1; i < 8; ++i) {
        addCached<false>(t, A2, Ai[i - 1]);
        toP3(u, t);
        toCached(Ai[i], u);
    }

    // (0 : 1 : 1) is the neutral element. It is also the result when both scalars are zero, as the
    // main loop then does not run.
    feZero(r.X);
    feOne(r.Y);
    feOne(r.Z);

    // Skips leading positions where both digits are zero; doubling the neutral element there would
    // be wasted work.
    int i = 255;
    while (i >= 0 && !aslide[i] && !bslide[i])
        --i;
    // Each position costs one doubling for both scalars, then an addition for each nonzero digit.
    // The conversion to P3 happens just before an addition, because the doubling itself needs no
    // T.
    for (; i >= 0; --i) {
        dbl(t, r.X, r.Y, r.Z);
        if (aslide[i] > 0) {
            toP3(u, t);
            addCached<false>(t, u, Ai[aslide[i] / 2]);
        } else if (aslide[i] < 0) {
            toP3(u, t);
            // The minus applies before the division: digit -7 becomes 7, and 7 / 2 = 3 selects 7A,
            // which is then subtracted.
            addCached<true>(t, u, Ai[-aslide[i] / 2]);
        }
        if (bslide[i] > 0) {
            toP3(u, t);
            addPrecomputed<false>(t, u, kl::ed25519::kBaseOddMultiples[bslide[i] / 2]);
        } else if (bslide[i] < 0) {
            toP3(u, t);
            addPrecomputed<true>(t, u, kl::ed25519::kBaseOddMultiples[-bslide[i] / 2]);
        }
        toP2(r, t);
    }
}

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian words.
constexpr std::uint64_t kOrder[4]
    = { 0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0x0000000000000000ULL, 0x1000000000000000ULL };

// out = (64-byte little-endian value) mod L, by Horner's rule one byte at a time from
// the top. The remainder stays below L, so the bits above 2^252 give the quotient of
// each step to within one, and one addition of L corrects an overshoot.
void reduceModOrder(std::uint8_t out[32], const std::uint8_t in[64])
{
    __extension__ typedef unsigned __int128 u128;
    // Five words, because a remainder below 2^253 shifted by a byte no longer fits four.
    std::uint64_t r[5] = { 0, 0, 0, 0, 0 };
    for (int byte = 63; byte >= 0; --byte) {
        for (int w = 4; w > 0; --w)
            r[w] = (r[w] << 8) | (r[w - 1] >> 56);
        r[0] = (r[0] << 8) | in[byte];

        // Collects the bits from 252 upwards, four from word 3 and the rest from word 4. L is
        // slightly above 2^252, so this estimate is the true quotient or one more, never less.
        const std::uint64_t q = (r[3] >> 60) | (r[4] << 4);
        std::uint64_t mulCarry = 0;
        std::uint64_t borrow = 0;
        // Subtracts q * L in one pass: `mulCarry` takes the product's upper half to the next word
        // and `borrow` the subtraction's.
        for (int w = 0; w < 5; ++w) {
            const u128 product = static_cast<u128>(q) * (w < 4 ? kOrder[w] : 0) + mulCarry;
            mulCarry = static_cast<std::uint64_t>(product >> 64);
            const u128 diff = static_cast<u128>(r[w]) - static_cast<std::uint64_t>(product) - borrow;
            r[w] = static_cast<std::uint64_t>(diff);
            // A difference below zero wraps in 128 bits and leaves its upper half nonzero, which
            // signals the borrow.
            borrow = static_cast<std::uint64_t>(diff >> 64) ? 1 : 0;
        }
        // A set top bit means that the subtraction went below zero, so q was one too large. Adding
        // L back wraps round to the true remainder.
        if (r[4] >> 63) {
            std::uint64_t c = 0;
            for (int w = 0; w < 5; ++w) {
                const u128 sum = static_cast<u128>(r[w]) + (w < 4 ? kOrder[w] : 0) + c;
                r[w] = static_cast<std::uint64_t>(sum);
                c = static_cast<std::uint64_t>(sum >> 64);
            }
        }
    }
    // The remainder is below L and fits the first four words; r[4] is zero by now.
    for (int i = 0; i < 32; ++i)
        out[i] = static_cast<std::uint8_t>(r[i / 8] >> (8 * (i % 8)));
}

} // namespace

// Runs the portable version whatever the stored pointer selects.
void kl::ed25519::multiply4Scalar(const Product4 &p)
{
    multiply4Reference(p);
}

int verifyEd25519(const std::uint8_t signature[64], const std::uint8_t *message, std::uint64_t length,
    const std::uint8_t publicKey[32])
{
    return verifyEd25519(signature, message, length, publicKey, nullptr, nullptr);
}

// Returns 1 for a match and 0 otherwise. After each piece has been hashed, `consumed` receives it
// and may release it, since the loop does not read it again.
int verifyEd25519(const std::uint8_t signature[64], const std::uint8_t *message, std::uint64_t length,
    const std::uint8_t publicKey[32], Ed25519ConsumedFunction consumed, void *context)
{
    Ed25519Verifier verifier(signature, publicKey);
    // Leaves before any message byte is read, so `consumed` is not called for a refused key or
    // signature.
    if (verifier.refused())
        return 0;
    // An empty message skips the loop and is still verified; `message` is not read then.
    while (length) {
        // size_t may be narrower than the 64-bit length; a caller that releases what was
        // hashed gets it in small stretches.
        const std::uint64_t limit = consumed ? (std::uint64_t(1) << 23) : (std::uint64_t(1) << 30);
        // With a callback, 20 MiB goes out as pieces of 8, 8 and 4 MiB.
        const std::uint64_t piece = length < limit ? length : limit;
        verifier.update(message, static_cast<std::size_t>(piece));
        if (consumed)
            consumed(message, static_cast<std::size_t>(piece), context);
        message += piece;
        length -= piece;
    }
    return verifier.finish();
}

Ed25519Verifier::Ed25519Verifier(const std::uint8_t signature[64], const std::uint8_t publicKey[32])
{
    // Copied because finish() needs both halves after the caller's buffer may be gone.
    std::memcpy(m_signature, signature, sizeof m_signature);
    // The one range test on S: below 2^253. S is neither compared with L nor reduced.
    P3 negatedKey;
    m_refused = (signature[63] & 0xe0) || !decodeNegated(negatedKey, publicKey);
    // When the range test refuses, the key is never decoded and `negatedKey` holds nothing usable.
    if (!m_refused) {
        m_negatedKey[0] = negatedKey.X;
        m_negatedKey[1] = negatedKey.Y;
        m_negatedKey[2] = negatedKey.Z;
        m_negatedKey[3] = negatedKey.T;
    }
    // The hash covers R, the key and then the message, in that order, so these two calls must come
    // before any update(). The key goes in as the caller gave it, not re-encoded.
    m_hash.update(signature, 32);
    m_hash.update(publicKey, 32);
}

// The message may arrive in pieces of any size; their order is what counts.
void Ed25519Verifier::update(const std::uint8_t *data, std::size_t length)
{
    m_hash.update(data, length);
}

// Call once, after the last update().
int Ed25519Verifier::finish()
{
    const Sha512::Digest digest = m_hash.finish();
    if (m_refused)
        return 0;
    const P3 negatedKey { m_negatedKey[0], m_negatedKey[1], m_negatedKey[2], m_negatedKey[3] };

    std::uint8_t k[32];
    // Brings the 512-bit hash down to 32 bytes below L, as slide() needs.
    reduceModOrder(k, digest.data());

    P2 check;
    // The key is already negated, so adding [k](-A) to [S]B gives the point that a valid signature
    // encodes as R.
    doubleScalarMultiply(check, k, negatedKey, m_signature + 32);
    std::uint8_t encoded[32];
    encode(encoded, check);

    // R is compared as bytes and never decoded, which spares a second square root. All differences
    // are gathered before the result is formed.
    std::uint32_t difference = 0;
    for (int i = 0; i < 32; ++i)
        difference |= static_cast<std::uint32_t>(encoded[i] ^ m_signature[i]);
    // Maps zero to 1 and anything else to 0 without a branch. `difference` is at most 255: 0 - 1
    // wraps to 0xffffffff, whose bit 8 is set, while 5 - 1 = 4 has it clear.
    return static_cast<int>(1 & ((difference - 1) >> 8));
}
