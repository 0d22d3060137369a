// Built with AVX2 and BMI2 enabled; reached only after a run-time check of the processor.
#include "platform/crypto/Sha512Interleaved.h"

namespace {

struct Avx2Sigma
{
    static constexpr bool unrollRounds = false;
    template <int n> static __m256i rotr(__m256i x)
    {
        return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
    }
    static __m256i sigma0(__m256i x)
    {
        // A rotation by a whole byte is one shuffle instead of two shifts and an or.
        const __m256i rotateByte = _mm256_setr_epi8(
            1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
        return _mm256_xor_si256(
            _mm256_xor_si256(rotr<1>(x), _mm256_shuffle_epi8(x, rotateByte)), _mm256_srli_epi64(x, 7));
    }
    static __m256i sigma1(__m256i x)
    {
        return _mm256_xor_si256(_mm256_xor_si256(rotr<19>(x), rotr<61>(x)), _mm256_srli_epi64(x, 6));
    }
};

} // namespace

void kl::sha512::compressAvx2(std::uint64_t state[8], const std::uint8_t *data, std::size_t blocks)
{
    compressInterleaved<Avx2Sigma>(state, data, blocks);
}
