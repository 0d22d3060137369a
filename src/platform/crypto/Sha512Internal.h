#pragma once

#include <cstddef>
#include <cstdint>

// The compression routines behind Sha512, visible to the class and to the files that
// hold the vector versions (each built with its own instruction set).
namespace kl::sha512 {

extern const std::uint64_t RoundConstants[80];

void compressPortable(std::uint64_t state[8], const std::uint8_t *data, std::size_t blocks);
// Call only where the processor has AVX2 and BMI2, or AVX-512 (F, VL) and BMI2.
void compressAvx2(std::uint64_t state[8], const std::uint8_t *data, std::size_t blocks);
void compressAvx512(std::uint64_t state[8], const std::uint8_t *data, std::size_t blocks);

} // namespace kl::sha512
