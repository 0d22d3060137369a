#include "platform/crypto/Sha512.h"

#include "support/crypto/TestKeys.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

const char *engineName(Sha512::Engine engine)
{
    switch (engine) {
    case Sha512::Engine::Portable:
        return "Portable";
    case Sha512::Engine::Avx2:
        return "Avx2";
    case Sha512::Engine::Avx512:
        return "Avx512";
    }
    return "Unknown";
}

void PrintTo(Sha512::Engine engine, std::ostream *out)
{
    *out << engineName(engine);
}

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

// Every engine of the build runs the same cases; engines the processor lacks are skipped.
class Sha512Engines : public testing::TestWithParam<Sha512::Engine>
{
protected:
    void SetUp() override
    {
        if (!Sha512::engineIsAvailable(GetParam()))
            GTEST_SKIP() << "the processor lacks this engine's instructions";
    }

    Sha512::Digest digest(const void *data, std::size_t length) const
    {
        Sha512 h(GetParam());
        h.update(data, length);
        return h.finish();
    }
};

TEST_P(Sha512Engines, PublishedExamples)
{
    const std::string abc = "abc";
    EXPECT_EQ(hexDigest(digest(abc.data(), abc.size())),
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
        "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(hexDigest(digest("", 0)),
        "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
        "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    const std::string twoBlocks = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                                  "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    EXPECT_EQ(hexDigest(digest(twoBlocks.data(), twoBlocks.size())),
        "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
        "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
    // A million times "a": 7,812 whole blocks in one call (thousands of overlapped pairs
    // in the vector engines), then the padded last block on its own.
    const std::string million(1000000, 'a');
    EXPECT_EQ(hexDigest(digest(million.data(), million.size())),
        "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
        "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

// Around the block size, the point where the length field no longer fits in the final
// block (112 bytes), and the pairs of blocks the vector engines take together (odd and
// even counts of whole blocks, one pair and several), against an independent
// implementation.
TEST_P(Sha512Engines, BlockBoundaryLengthsAgreeWithOpenSsl)
{
    for (std::size_t length : { 0, 1, 63, 64, 110, 111, 112, 113, 119, 120, 127, 128, 129, 239, 240, 241, 255, 256, 257,
             383, 384, 385, 511, 512, 513, 639, 640, 641, 1000, 4096, 65537 }) {
        const auto data = patterned(length);
        EXPECT_EQ(hexDigest(digest(data.data(), data.size())), opensslDigest(data)) << "length " << length;
    }
}

TEST_P(Sha512Engines, PiecewiseInputMatchesOneShot)
{
    const auto data = patterned(5000);
    const std::string expected = opensslDigest(data);
    std::mt19937 generator(7);
    for (int round = 0; round < 50; ++round) {
        Sha512 h(GetParam());
        std::size_t at = 0;
        while (at < data.size()) {
            // Up to five blocks at a time, so pieces hold odd and even numbers of them.
            std::size_t piece = generator() % 700;
            if (piece > data.size() - at)
                piece = data.size() - at;
            h.update(data.data() + at, piece);
            at += piece;
        }
        ASSERT_EQ(hexDigest(h.finish()), expected) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(AllEngines, Sha512Engines,
    testing::Values(Sha512::Engine::Portable, Sha512::Engine::Avx2, Sha512::Engine::Avx512),
    [](const testing::TestParamInfo<Sha512::Engine> &info) { return std::string(engineName(info.param)); });

// The default engine is one the processor has, and the one-shot form uses it.
TEST(Sha512, DefaultEngineIsAvailableAndAgreesWithOpenSsl)
{
    EXPECT_TRUE(Sha512::engineIsAvailable(Sha512::fastestEngine()));
    const auto data = patterned(3 * 128 + 5);
    EXPECT_EQ(hexDigest(Sha512::digest(data.data(), data.size())), opensslDigest(data));
}

} // namespace
