#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// SHA-512 (FIPS 180-4), incremental.
class Sha512
{
public:
    using Digest = std::array<std::uint8_t, 64>;

    // The compression routines of this build. The processor is asked at run time which
    // of them it can run, and the fastest of those is used unless a test names one.
    enum class Engine {
        Portable,
        Avx2, // AVX2 and BMI2
        Avx512, // AVX-512 F and VL, and BMI2
    };

    Sha512();
    explicit Sha512(Engine engine); // the engine must be available
    void update(const void *data, std::size_t length);
    Digest finish();

    static Digest digest(const void *data, std::size_t length);
    static bool engineIsAvailable(Engine engine);
    static Engine fastestEngine();

private:
    using Compress = void (*)(std::uint64_t state[8], const std::uint8_t *data, std::size_t blocks);

    Compress m_compress;
    std::uint64_t m_state[8];
    std::uint8_t m_buffer[128];
    std::size_t m_fill = 0;
    std::uint64_t m_bitLength = 0;
};
