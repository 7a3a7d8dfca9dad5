// The few processor facts that number reading, number text and the index lean on: counting the
// zero bits at either end of a word, and the order of bytes in memory.
#pragma once

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace window_residuals {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool little_endian = false;
#else
constexpr bool little_endian = true;  // x86-64 and ARM64, with every compiler that builds this tool
#endif

// Zero bits below the lowest set bit, of a value that is not zero.
inline int trailing_zero_bits(std::uint64_t bits) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(bits);
#elif defined(_MSC_VER)
    unsigned long index = 0;
    _BitScanForward64(&index, bits);
    return static_cast<int>(index);
#else
    int zeros = 0;
    for (; (bits & 1u) == 0; bits >>= 1) {
        ++zeros;
    }
    return zeros;
#endif
}

// Zero bits above the highest set bit, of a value that is not zero.
inline int leading_zero_bits(std::uint64_t bits) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_clzll(bits);
#elif defined(_MSC_VER)
    unsigned long index = 0;
    _BitScanReverse64(&index, bits);
    return 63 - static_cast<int>(index);
#else
    int zeros = 0;
    for (; (bits & (std::uint64_t{1} << 63)) == 0; bits <<= 1) {
        ++zeros;
    }
    return zeros;
#endif
}

}  // namespace window_residuals
