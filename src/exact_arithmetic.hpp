// The exact arithmetic that number reading and number text share: powers of ten, the exact
// error of a product of doubles and whether a rounded product is exact, and decimal digit counts.
// Each holds only where every operation rounds once to its own type, as IEEE 754 says.
#pragma once

#include "bit_operations.hpp"

#include <cfloat>
#include <cstdint>
#include <limits>

// An operation carried out in a wider format (the x87's 80 bits) would round twice, and the
// error terms below would not be the errors of the products they belong to.
static_assert(FLT_EVAL_METHOD == 0, "float and double operations must round to their own type");
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<double>::digits == 53 &&
                  std::numeric_limits<float>::is_iec559 && std::numeric_limits<float>::digits == 24,
              "IEEE 754 single and double precision");

// 128-bit integers where the compiler has them, unless the build asks for the way without them.
#if defined(__SIZEOF_INT128__) && !defined(WINDOW_RESIDUALS_NO_INT128)
#define WINDOW_RESIDUALS_HAS_INT128 1
#endif

namespace window_residuals::exact {

// 10^k for k = 0 to 19, every power of ten below 2^64.
constexpr std::uint64_t powers_of_ten_integer[] = {1,
                                                   10,
                                                   100,
                                                   1000,
                                                   10000,
                                                   100000,
                                                   1000000,
                                                   10000000,
                                                   100000000,
                                                   1000000000,
                                                   10000000000,
                                                   100000000000,
                                                   1000000000000,
                                                   10000000000000,
                                                   100000000000000,
                                                   1000000000000000,
                                                   10000000000000000,
                                                   100000000000000000,
                                                   1000000000000000000,
                                                   10000000000000000000u};
constexpr int largest_integer_power = 19;
static_assert(sizeof powers_of_ten_integer / sizeof powers_of_ten_integer[0] == largest_integer_power + 1);

// 10^k for k = 0 to 22, each exact in double: 10^k = 2^k * 5^k and 5^22 < 2^53 (the bound of
// Clinger's fast path, as fast_float uses it).
constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int largest_exact_power = 22;
static_assert(sizeof powers_of_ten / sizeof powers_of_ten[0] == largest_exact_power + 1);
static_assert(powers_of_ten[largest_integer_power] == static_cast<double>(powers_of_ten_integer[largest_integer_power]));

// The double nearest to 10^-k, for k = 0 to 22: within half a unit of its last place.
constexpr double inverse_powers_of_ten[] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                            1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                            1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};
static_assert(sizeof inverse_powers_of_ten == sizeof powers_of_ten);

// 2^52: doubles from it to 2^53 are the integers, so adding and taking it away again rounds a
// value in [0, 2^52) to an integer, half to even.
constexpr double two_to_52 = 4503599627370496.0;

// Veltkamp's split (Dekker 1971, "A floating-point technique for extending the available
// precision"): a = high + low exactly, each of at most 26 significant bits, for |a| < 2^996.
constexpr double splitter = 134217729.0;  // 2^27 + 1
struct split_double {
    double high;
    double low;
};
inline split_double split(double a) {
    const double scaled = splitter * a;
    const double high = scaled - (scaled - a);
    return {high, a - high};
}

// Dekker's exact product (1971; Shewchuk 1997, "Two-Product"): for product = a * b rounded,
// a * b = product + the result, exactly, when a and b split and nothing underflows (the
// exponents of a and b add up to -969 or more). A factor of fewer than 27 significant bits,
// such as 10^k for k <= 11, has a low half of zero.
inline double product_error(double a, double b, double product) {
    const split_double x = split(a);
    const split_double y = split(b);
    return ((x.high * y.high - product) + x.high * y.low + x.low * y.high) + x.low * y.low;
}

// Whether a * b, both finite and within product_error's range, is exactly `product` in real
// arithmetic.
inline bool product_is_exactly(double a, double b, double product) {
    const double rounded = a * b;
    return rounded == product && product_error(a, b, rounded) == 0.0;
}

// Decimal digits of value, at least one: log10 from the bit length (the bit-length guess of
// "Bit Twiddling Hacks" and {fmt}'s count_digits), then one comparison to settle it. An odd value
// has the digits of the even one below it, and zero those of one. The guess is at most 19.
inline int decimal_digit_count(std::uint64_t value) {
    value |= 1;
    const int bits = 64 - leading_zero_bits(value);
    const int guess = (bits * 1233) >> 12;  // 1233 / 4096 just above log10(2)
    return guess + 1 - (value < powers_of_ten_integer[guess] ? 1 : 0);
}

}  // namespace window_residuals::exact
