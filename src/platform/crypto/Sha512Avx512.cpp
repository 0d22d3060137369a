// Built with AVX-512 (F, VL) and BMI2 enabled; reached only after a run-time check of the
// processor. The registers stay 256 bits wide: the gain is the rotate and three-way xor
// instructions, which make each sigma four instructions.
#include "platform/crypto/Sha512Interleaved.h"

namespace {

struct Avx512Sigma
{
    static constexpr bool unrollRounds = true;
    static __m256i sigma0(__m256i x)
    {
        return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 1), _mm256_ror_epi64(x, 8), _mm256_srli_epi64(x, 7), 0x96);
    }
    static __m256i sigma1(__m256i x)
    {
        return _mm256_ternarylogic_epi64(
            _mm256_ror_epi64(x, 19), _mm256_ror_epi64(x, 61), _mm256_srli_epi64(x, 6), 0x96);
    }
};

} // namespace

void kl::sha512::compressAvx512(std::uint64_t state[8], const std::uint8_t *data, std::size_t blocks)
{
    compressInterleaved<Avx512Sigma>(state, data, blocks);
}
