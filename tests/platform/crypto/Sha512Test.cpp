/*
 * Checks a SHA-512 implementation against fixed digests and against OpenSSL, comparing both sides
 * as hex text so that a mismatch prints readable values. Test data comes from a generator seeded
 * with the wanted length, which makes a failing length repeatable. The same kind of data is hashed
 * in one call and through update() in random pieces ended by finish(), and both ways must agree
 * with OpenSSL.
 */
#include "platform/crypto/Sha512.h"

#include "support/crypto/TestKeys.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string hexDigest(const Sha512::Digest &d)
{
    return kltest::toHex(d.data(), d.size());
}

std::string opensslDigest(const std::vector<std::uint8_t> &data)
{
    std::uint8_t out[SHA512_DIGEST_LENGTH];
    SHA512(data.data(), data.size(), out);
    return kltest::toHex(out, sizeof out);
}

// The output of mt19937 is fixed by the C++ standard, so a length gives the same bytes on any
// platform. Each byte keeps the low eight bits of one output.
std::vector<std::uint8_t> patterned(std::size_t length)
{
    std::vector<std::uint8_t> data(length);
    std::mt19937 generator(static_cast<unsigned>(length));
    for (auto &b : data)
        b = static_cast<std::uint8_t>(generator());
    return data;
}

TEST(Sha512, PublishedExamples)
{
    const std::string abc = "abc";
    EXPECT_EQ(hexDigest(Sha512::digest(abc.data(), abc.size())),
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
        "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(hexDigest(Sha512::digest("", 0)),
        "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
        "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    // 64 + 48 = 112 bytes: with the 0x80 byte and the 16-byte length field the total is 129, one
    // more than a block, so the padding needs a second one.
    const std::string twoBlocks = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                                  "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    EXPECT_EQ(hexDigest(Sha512::digest(twoBlocks.data(), twoBlocks.size())),
        "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
        "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
}

// Around the block size and the point where the length field no longer fits in the
// final block (112 bytes), against an independent implementation.
TEST(Sha512, BlockBoundaryLengthsAgreeWithOpenSsl)
{
    // 111 bytes is the last length that fits one block (111 + 1 + 16 = 128); 239 is the same edge
    // for two blocks (256).
    for (std::size_t length : { 0, 1, 63, 64, 110, 111, 112, 113, 119, 120, 127, 128, 129, 239, 240, 241, 255, 256, 257,
             1000, 4096, 65537 }) {
        const auto data = patterned(length);
        EXPECT_EQ(hexDigest(Sha512::digest(data.data(), data.size())), opensslDigest(data)) << "length " << length;
    }
}

TEST(Sha512, PiecewiseInputMatchesOneShot)
{
    const auto data = patterned(5000);
    const std::string expected = opensslDigest(data);
    std::mt19937 generator(7);
    for (int round = 0; round < 50; ++round) {
        Sha512 h;
        std::size_t at = 0;
        while (at < data.size()) {
            // Pieces run from 0 to 299 bytes, so empty updates and pieces spanning several blocks
            // both occur.
            std::size_t piece = generator() % 300;
            if (piece > data.size() - at)
                piece = data.size() - at;
            h.update(data.data() + at, piece);
            at += piece;
        }
        ASSERT_EQ(hexDigest(h.finish()), expected) << "round " << round;
    }
}

} // namespace
