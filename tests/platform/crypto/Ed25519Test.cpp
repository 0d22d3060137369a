/*
 * Checks the Ed25519 verifier, its field constants and its batch multiplication against results
 * obtained elsewhere. ModP rebuilds ten-limb field elements as OpenSSL big numbers, so constants,
 * table entries and products are compared as values modulo p and not limb by limb. The signature
 * tests go through verify and verifyInPieces, which must agree on the same input, and take their
 * expectations from a fixture file, from libsodium or from hand-built points. Random input comes
 * from fixed seeds, so a failing round can be repeated.
 */
#include "platform/crypto/Ed25519.h"
#include "platform/crypto/Ed25519Batch.h"
#include "platform/crypto/Ed25519Internal.h"

#include "support/crypto/TestKeys.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

using kltest::Bytes;
using kltest::fromHex;

namespace {

// Ties each BIGNUM to one owner, so the arithmetic helpers can return fresh numbers by value and
// temporaries are freed at the end of the expression.
struct BnDeleter
{
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
struct CtxDeleter
{
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};

// Independent big-number arithmetic modulo p = 2^255 - 19 for checking the built-in
// constants.
class ModP
{
public:
    ModP()
        : m_ctx(BN_CTX_new())
        , m_p(BN_new())
    {
        // BN_new gives zero, so setting bit 255 makes 2^255 and subtracting 19 makes p.
        BN_set_bit(m_p.get(), 255);
        BN_sub_word(m_p.get(), 19);
    }

    Bn word(std::int64_t value) const
    {
        Bn b(BN_new());
        // BN_set_word takes an unsigned word, so the magnitude goes in first and the sign is set
        // after it. Reducing then turns -1 into p - 1.
        BN_set_word(b.get(), static_cast<BN_ULONG>(value < 0 ? -value : value));
        if (value < 0)
            BN_set_negative(b.get(), 1);
        reduce(b);
        return b;
    }
    // BN_nnmod gives a remainder from 0 to p - 1 even for negative input, where BN_mod would keep
    // the minus sign. The equality check relies on this single form.
    void reduce(Bn &b) const { BN_nnmod(b.get(), b.get(), m_p.get(), m_ctx.get()); }
    Bn mul(const Bn &a, const Bn &b) const
    {
        Bn r(BN_new());
        BN_mod_mul(r.get(), a.get(), b.get(), m_p.get(), m_ctx.get());
        return r;
    }
    Bn add(const Bn &a, const Bn &b) const
    {
        Bn r(BN_new());
        BN_mod_add(r.get(), a.get(), b.get(), m_p.get(), m_ctx.get());
        return r;
    }
    Bn sub(const Bn &a, const Bn &b) const
    {
        Bn r(BN_new());
        BN_mod_sub(r.get(), a.get(), b.get(), m_p.get(), m_ctx.get());
        return r;
    }
    Bn inverse(const Bn &a) const
    {
        Bn r(BN_new());
        // Zero has no inverse, so the argument must not be a multiple of p. The tests invert only
        // 121666 and 2.
        BN_mod_inverse(r.get(), a.get(), m_p.get(), m_ctx.get());
        return r;
    }
    // (p - 1) / 4 as the exponent of 2 gives the standard square root of -1.
    Bn sqrtMinusOne() const
    {
        // Works on a copy, since m_p is the modulus of every other operation. Because p is 5
        // modulo 8, 2 is not a square and 2^((p-1)/2) is -1, so half that exponent gives a root of
        // -1. The shift loses nothing: p - 1 = 2^255 - 20 is divisible by 4.
        Bn e(BN_dup(m_p.get()));
        BN_sub_word(e.get(), 1);
        BN_rshift(e.get(), e.get(), 2);
        Bn r(BN_new());
        BN_mod_exp(r.get(), word(2).get(), e.get(), m_p.get(), m_ctx.get());
        return r;
    }
    // Limb i sits at bit ceil(25.5 * i).
    Bn fromLimbs(const kl::ed25519::FieldElement &f) const
    {
        // The gaps alternate between 26 and 25 bits: limb 1 starts at 25.5 rounded up to 26, limb
        // 3 at 76.5 rounded up to 77.
        static const int position[10] = { 0, 26, 51, 77, 102, 128, 153, 179, 204, 230 };
        Bn sum = word(0);
        for (int i = 0; i < 10; ++i) {
            // Limbs are signed. A limb of -1 becomes p - 1 before the shift, which is still -1
            // modulo p, so the sum comes out right for unnormalised elements too.
            Bn term = word(f.v[i]);
            BN_lshift(term.get(), term.get(), position[i]);
            reduce(term);
            sum = add(sum, term);
        }
        return sum;
    }
    // Compares plain integers, so both sides must already be reduced. The values built by this
    // class's helpers are.
    bool equal(const Bn &a, const Bn &b) const { return BN_cmp(a.get(), b.get()) == 0; }
    std::array<std::uint8_t, 32> littleEndian(const Bn &a) const
    {
        // A reduced value needs at most 255 bits, so it fits in 32 bytes and leaves the top bit of
        // byte 31 clear for the sign of x.
        std::array<std::uint8_t, 32> out {};
        BN_bn2lebinpad(a.get(), out.data(), 32);
        return out;
    }

private:
    // Scratch space that OpenSSL writes to even from the const methods. A BN_CTX must not be
    // shared between threads, and each test builds its own ModP.
    std::unique_ptr<BN_CTX, CtxDeleter> m_ctx;
    Bn m_p;
};

TEST(Ed25519Constants, CurveConstantsAreTheStandardValues)
{
    ModP f;
    // The curve constant d is -121665/121666, with the division done as a modular inverse.
    const Bn d = f.mul(f.word(-121665), f.inverse(f.word(121666)));
    EXPECT_TRUE(f.equal(f.fromLimbs(kl::ed25519::CurveD), d));
    EXPECT_TRUE(f.equal(f.fromLimbs(kl::ed25519::CurveD2), f.add(d, d)));
    const Bn root = f.fromLimbs(kl::ed25519::SqrtMinusOne);
    EXPECT_TRUE(f.equal(root, f.sqrtMinusOne()));
    // Both square roots of -1 pass this check. The comparison before it settles which of the two
    // is stored.
    EXPECT_TRUE(f.equal(f.mul(root, root), f.word(-1)));
}

TEST(Ed25519Constants, BaseTableHoldsTheOddMultiplesOfB)
{
    // sodium_init answers 0 the first time, 1 when already initialised and -1 on failure, so
    // anything from 0 up is success.
    ASSERT_GE(sodium_init(), 0);
    ModP f;
    const Bn d = f.mul(f.word(-121665), f.inverse(f.word(121666)));
    const Bn half = f.inverse(f.word(2));
    for (int i = 0; i < 64; ++i) {
        const auto &entry = kl::ed25519::BaseOddMultiples[i];
        const Bn ypx = f.fromLimbs(entry.yPlusX), ymx = f.fromLimbs(entry.yMinusX);
        // An entry stores y + x and y - x. Half their sum gives y and half their difference gives
        // x, which the curve equation and the encoding need separately.
        const Bn y = f.mul(f.add(ypx, ymx), half);
        const Bn x = f.mul(f.sub(ypx, ymx), half);
        const Bn xx = f.mul(x, x), yy = f.mul(y, y);
        // -x^2 + y^2 = 1 + d x^2 y^2
        EXPECT_TRUE(f.equal(f.sub(yy, xx), f.add(f.word(1), f.mul(d, f.mul(xx, yy))))) << "entry " << i;
        EXPECT_TRUE(f.equal(f.fromLimbs(entry.xy2d), f.mul(f.add(d, d), f.mul(x, y)))) << "entry " << i;

        // A point is encoded as y in little-endian order, with the lowest bit of x placed in the
        // top bit of the last byte.
        std::array<std::uint8_t, 32> encoded = f.littleEndian(y);
        encoded[31] |= static_cast<std::uint8_t>((f.littleEndian(x)[0] & 1) << 7);
        std::uint8_t scalar[32] = {};
        // Entry i should be (2i + 1)B: entry 0 is B and entry 63 is 127B, so the scalar fits in
        // one byte. The noclamp call is needed because clamping would clear the low three bits and
        // set bit 254, giving another multiple.
        scalar[0] = static_cast<std::uint8_t>(2 * i + 1);
        std::uint8_t expected[32];
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(expected, scalar), 0);
        EXPECT_EQ(kltest::toHex(encoded.data(), 32), kltest::toHex(expected, 32)) << (2 * i + 1) << "B";
    }
}

// The vector products must agree with the portable ones (as values modulo p) for limbs
// as large as the point formulas produce, with outputs aliasing inputs.
TEST(Ed25519Batch, VectorProductsMatchThePortableOnes)
{
#if defined(__x86_64__)
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2";
    ModP f;
    std::mt19937_64 generator(99);
    const auto randomElement = [&generator] {
        kl::ed25519::FieldElement e;
        for (int i = 0; i < 10; ++i) {
            // Even limbs range over ±3·2^25 and odd ones over ±3·2^24, both ends included, in step
            // with their 26-bit and 25-bit widths.
            const std::int64_t bound = (i & 1) ? 3 << 24 : 3 << 25;
            e.v[i] = static_cast<std::int32_t>(std::int64_t(generator() % std::uint64_t(2 * bound + 1)) - bound);
        }
        return e;
    };
    for (int round = 0; round < 500; ++round) {
        kl::ed25519::FieldElement a[4], b[4], vector[4], portable[4];
        for (int j = 0; j < 4; ++j) {
            a[j] = randomElement();
            b[j] = (round % 3 == 0) ? a[j] : randomElement();
        }
        // Bit j of the mask asks for lane j's product to be doubled. As 16 and 3 share no factor,
        // the rounds combine every mask with both squaring and general products.
        const unsigned mask = unsigned(round) & 15;
        kl::ed25519::FieldElement aliased[4] = { a[0], a[1], a[2], a[3] };
        // Every third round squares: the same element on both sides takes the squaring path.
        const bool square = round % 3 == 0;
        // In squaring rounds the right operand is the very address of the left one. The in-place
        // call further down uses b instead, which then holds equal values at other addresses.
        const kl::ed25519::FieldElement *right[4]
            = { square ? &a[0] : &b[0], square ? &a[1] : &b[1], square ? &a[2] : &b[2], square ? &a[3] : &b[3] };
        kl::ed25519::multiply4Avx2({ { &vector[0], &vector[1], &vector[2], &vector[3] }, { &a[0], &a[1], &a[2], &a[3] },
            { right[0], right[1], right[2], right[3] }, mask });
        kl::ed25519::multiply4Scalar({ { &portable[0], &portable[1], &portable[2], &portable[3] },
            { &a[0], &a[1], &a[2], &a[3] }, { right[0], right[1], right[2], right[3] }, mask });
        // In place, each lane's output overwriting another lane's input.
        kl::ed25519::multiply4Avx2({ { &aliased[1], &aliased[2], &aliased[3], &aliased[0] },
            { &aliased[0], &aliased[1], &aliased[2], &aliased[3] }, { &b[0], &b[1], &b[2], &b[3] }, mask });
        for (int j = 0; j < 4; ++j) {
            Bn expected = f.mul(f.fromLimbs(a[j]), f.fromLimbs(b[j]));
            if ((mask >> j) & 1)
                expected = f.add(expected, expected);
            ASSERT_TRUE(f.equal(f.fromLimbs(vector[j]), expected)) << "round " << round << " lane " << j;
            ASSERT_TRUE(f.equal(f.fromLimbs(portable[j]), expected)) << "round " << round << " lane " << j;
            // Lane j wrote to slot j + 1, and lane 3 to slot 0. Storing one lane's result before
            // all inputs are loaded would spoil the next lane and show up here.
            ASSERT_TRUE(f.equal(f.fromLimbs(aliased[(j + 1) % 4]), expected)) << "round " << round << " lane " << j;
        }
    }
#else
    GTEST_SKIP() << "no vector products on this processor";
#endif
}

struct Vector
{
    std::string name;
    Bytes publicKey, message, signature;
};

// Reads one vector per line as four fields separated by blanks: name, key, message and signature.
// An empty message is written as "-", because an empty field would be skipped and the signature
// read in its place. A file that can't be opened gives an empty list, which the caller's count
// check catches.
std::vector<Vector> publishedVectors()
{
    std::ifstream in(KL_FIXTURES_DIR "/crypto/rfc8032-vectors.txt");
    std::vector<Vector> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, key, message, signature;
        fields >> name >> key >> message >> signature;
        out.push_back({ name, fromHex(key), message == "-" ? Bytes() : fromHex(message), fromHex(signature) });
    }
    return out;
}

int verify(const Bytes &signature, const Bytes &message, const Bytes &key)
{
    return verifyEd25519(signature.data(), message.data(), message.size(), key.data());
}

// The piecewise form, the message cut at random places (empty pieces included).
int verifyInPieces(const Bytes &signature, const Bytes &message, const Bytes &key, std::mt19937_64 &generator)
{
    Ed25519Verifier verifier(signature.data(), key.data());
    std::size_t at = 0;
    while (at < message.size()) {
        // A piece has 0 to 149 bytes. A zero-length piece leaves the position alone and the loop
        // draws again, and an empty message reaches finish without any update.
        const std::size_t piece = std::min<std::size_t>(generator() % 150, message.size() - at);
        verifier.update(message.data() + at, piece);
        at += piece;
    }
    return verifier.finish();
}

TEST(Ed25519, PublishedVectorsVerifyAndAnyBitFlipFails)
{
    const auto vectors = publishedVectors();
    ASSERT_EQ(vectors.size(), 4u);
    for (const auto &v : vectors) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(verify(v.signature, v.message, v.publicKey), 1);
        // A step of 7 meets every bit position within a byte: bit 7 is the top of byte 0, bit 14
        // is bit 6 of byte 1, and the last one, 511, is the top bit of S.
        for (std::size_t bit = 0; bit < 512; bit += 7) {
            Bytes sig = v.signature;
            sig[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
            EXPECT_EQ(verify(sig, v.message, v.publicKey), 0) << "signature bit " << bit;
        }
        // The last bit tried is 255, the sign of x in the key.
        for (std::size_t bit = 0; bit < 256; bit += 5) {
            Bytes key = v.publicKey;
            key[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
            EXPECT_EQ(verify(v.signature, v.message, key), 0) << "key bit " << bit;
        }
        if (!v.message.empty()) {
            Bytes message = v.message;
            message.back() ^= 0x80;
            EXPECT_EQ(verify(v.signature, message, v.publicKey), 0);
        }
        // A trailing zero byte must change the result, so the length counts as well as the
        // content.
        Bytes longer = v.message;
        longer.push_back(0);
        EXPECT_EQ(verify(v.signature, longer, v.publicKey), 0);
    }
}

TEST(Ed25519, AgreesWithLibsodiumOnRandomKeysMessagesAndCorruptions)
{
    std::mt19937_64 generator(20240611);
    for (int round = 0; round < 150; ++round) {
        const kltest::TestKeyPair keys(generator());
        Bytes message(generator() % 400);
        for (auto &b : message)
            b = static_cast<std::uint8_t>(generator());
        const auto signature = keys.sign(message.data(), message.size());
        Bytes sig(signature.begin(), signature.end());
        Bytes key(keys.publicKey().begin(), keys.publicKey().end());
        ASSERT_EQ(verify(sig, message, key), 1) << "round " << round;
        ASSERT_EQ(verifyInPieces(sig, message, key, generator), 1) << "round " << round;

        // One bit somewhere in the message, the key, R or S.
        const std::size_t total = 8 * (message.size() + 32 + 64);
        const std::size_t bit = generator() % total;
        // The byte index runs over message, key and signature laid end to end. With a 10-byte
        // message, bit 400 is byte 50; taking off the message leaves 40, which is past the key, so
        // byte 8 of the signature is changed. The subtraction inside the condition also serves the
        // last branch.
        std::size_t at = bit / 8;
        const auto mask = static_cast<std::uint8_t>(1 << (bit % 8));
        if (at < message.size())
            message[at] ^= mask;
        else if ((at -= message.size()) < 32)
            key[at] ^= mask;
        else
            sig[at - 32] ^= mask;
        const bool sodium = kltest::sodiumVerify(sig.data(), message.data(), message.size(), key.data());
        EXPECT_EQ(verify(sig, message, key), sodium ? 1 : 0) << "round " << round << " bit " << bit;
        EXPECT_EQ(verifyInPieces(sig, message, key, generator), sodium ? 1 : 0) << "round " << round << " bit " << bit;
        // Requires a refusal as well, so that agreement can't come from both sides accepting a
        // corrupted input.
        EXPECT_FALSE(sodium);
    }
}

// S + L names the same scalar; below 2^253 it is accepted, at or above 2^253 the byte
// bound refuses it even though it is still congruent.
TEST(Ed25519, ScalarBoundIsOnTheTopByteOnly)
{
    // The group order L in little-endian order; the final 0x10 is its 2^252 term.
    static const std::uint8_t order[32] = { 0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2,
        0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10 };
    // Adds L to S, held in bytes 32 to 63, carrying from the lowest byte up. A byte of 0x20 plus
    // 0xed is 0x10d: 0x0d is stored and 1 is carried.
    const auto addOrder = [](Bytes &sig) {
        unsigned carry = 0;
        for (int i = 0; i < 32; ++i) {
            carry += sig[32 + i] + order[i];
            sig[32 + i] = static_cast<std::uint8_t>(carry);
            carry >>= 8;
        }
    };
    const kltest::TestKeyPair keys(3);
    Bytes key(keys.publicKey().begin(), keys.publicKey().end());
    int checked = 0;
    for (std::uint8_t n = 0; checked < 3; ++n) {
        Bytes message { n };
        const auto s = keys.sign(message.data(), 1);
        Bytes sig(s.begin(), s.end());
        if (sig[63] >= 0x10)
            continue; // S + L would reach 2^253
        ++checked;
        addOrder(sig);
        ASSERT_LT(sig[63], 0x20);
        EXPECT_EQ(verify(sig, message, key), 1);
        EXPECT_FALSE(kltest::sodiumVerify(sig.data(), message.data(), 1, key.data()));
        addOrder(sig);
        // Two additions of L alone exceed 2^253, so the top byte is at least 0x20 whatever S was.
        ASSERT_GE(sig[63], 0x20);
        EXPECT_EQ(verify(sig, message, key), 0);
    }
}

// Keys and signatures that libsodium refuses on purpose and this check, which takes the
// key modulo p and makes no small-order tests, accepts, and the one (a non-canonical R)
// that neither accepts.
TEST(Ed25519, DeliberateDifferencesFromLibsodium)
{
    ASSERT_GE(sodium_init(), 0);
    std::uint8_t scalar[32] = { 5 };
    std::uint8_t fiveB[32];
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(fiveB, scalar), 0);
    // The identity point has x = 0 and y = 1. Adding p to y gives 2^255 - 18, the same value
    // modulo p in other bytes, and a sign bit on x = 0 changes nothing because zero is its own
    // negative.
    const Bytes identity = fromHex("0100000000000000000000000000000000000000000000000000000000000000");
    const Bytes identityPlusP = fromHex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    const Bytes identityWithSignBit = fromHex("0100000000000000000000000000000000000000000000000000000000000080");
    const Bytes zero(32, 0);

    // Verification asks whether S·B equals R + h·A. With the identity as A the hash term vanishes,
    // so R = 5B with S = 5 holds for any message.
    Bytes rIsFiveB(fiveB, fiveB + 32);
    rIsFiveB.insert(rIsFiveB.end(), scalar, scalar + 32);
    Bytes identityR = identity;
    identityR.insert(identityR.end(), zero.begin(), zero.end());
    // The point worked out from S = 0 and the identity key encodes as 01 followed by zeros, which
    // differs from these bytes although both name the same point.
    Bytes nonCanonicalR = identityPlusP;
    nonCanonicalR.insert(nonCanonicalR.end(), zero.begin(), zero.end());

    const struct
    {
        const char *name;
        Bytes key, signature;
        int expected;
    } rows[] = {
        { "identity key", identity, rIsFiveB, 1 },
        { "identity key encoded as p + 1", identityPlusP, rIsFiveB, 1 },
        { "identity key with the sign bit set", identityWithSignBit, rIsFiveB, 1 },
        { "small-order R and S = 0", identity, identityR, 1 },
        { "non-canonical R never matches", identity, nonCanonicalR, 0 },
    };
    const Bytes message { 'u', 'p', 'd', 'a', 't', 'e' };
    for (const auto &row : rows) {
        EXPECT_EQ(verify(row.signature, message, row.key), row.expected) << row.name;
        EXPECT_FALSE(kltest::sodiumVerify(row.signature.data(), message.data(), message.size(), row.key.data()))
            << row.name;
    }
}

} // namespace
