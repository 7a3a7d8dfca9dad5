// Number text for the result files, the same characters as printf's "%f" family writes.
// Finite values below 10^12 are converted exactly in integer arithmetic: the value times 10^d,
// rounded half to even as printf rounds, is printed with the point put in. Larger finite values
// go through std::to_chars, which is exact too; not-a-number and infinity go through the C
// library's own conversion so that their text stays the platform's.
#include "result_files/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace window_residuals {

namespace {

constexpr std::uint64_t powers_of_ten[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
constexpr int most_exact_decimals = 8;
constexpr double exact_limit = 1e12;  // times 10^8 still fits in 64 bits

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 uint128;

// |value| times 10^decimals, rounded to the nearest integer, ties to even.
std::uint64_t scaled_and_rounded(double magnitude, int decimals) {
    std::uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const int biased_exponent = static_cast<int>(bits >> 52);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = -1074;  // magnitude = mantissa * 2^exponent
    if (biased_exponent != 0) {
        mantissa |= std::uint64_t{1} << 52;
        exponent = biased_exponent - 1075;
    }
    const std::uint64_t scale = powers_of_ten[decimals];
    if (exponent >= 0) {
        return (mantissa << exponent) * scale;  // below 10^12 * 10^8
    }
    const int shift = -exponent;
    const uint128 product = static_cast<uint128>(mantissa) * scale;  // below 2^80
    if (shift > 81) {
        return 0;  // below a quarter: rounds to zero, never a tie
    }
    const uint128 quotient = product >> shift;
    const uint128 remainder = product - (quotient << shift);
    const uint128 half = uint128{1} << (shift - 1);
    const bool round_up = remainder > half || (remainder == half && (quotient & 1) != 0);
    return static_cast<std::uint64_t>(quotient) + (round_up ? 1 : 0);
}

char* write_exact(char* out, double value, int decimals) {
    if (std::signbit(value)) {
        *out++ = '-';  // "-0.0000" for a negative value that rounds to zero, as printf writes
    }
    const std::uint64_t scaled = scaled_and_rounded(std::fabs(value), decimals);
    const std::uint64_t scale = powers_of_ten[decimals];
    out = std::to_chars(out, out + 24, scaled / scale).ptr;
    if (decimals > 0) {
        *out++ = '.';
        std::uint64_t fraction = scaled % scale;
        for (int digit = decimals - 1; digit >= 0; --digit) {
            out[digit] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        out += decimals;
    }
    return out;
}
#endif

std::size_t write_unpadded(char* digits, double value, int decimals) {
#if defined(__SIZEOF_INT128__)
    if (std::fabs(value) < exact_limit && decimals <= most_exact_decimals) {
        return static_cast<std::size_t>(write_exact(digits, value, decimals) - digits);
    }
#endif
    if (std::isfinite(value)) {
        return static_cast<std::size_t>(
            std::to_chars(digits, digits + longest_number_text, value, std::chars_format::fixed, decimals).ptr -
            digits);
    }
    return static_cast<std::size_t>(std::snprintf(digits, longest_number_text, "%.*f", decimals, value));
}

}  // namespace

char* write_fixed(char* out, double value, int decimals, int min_width) {
    char digits[longest_number_text];
    const std::size_t length = write_unpadded(digits, value, decimals);
    const auto width = static_cast<std::size_t>(min_width);
    if (length < width) {
        std::memset(out, ' ', width - length);
        out += width - length;
    }
    std::memcpy(out, digits, length);
    return out + length;
}

char* write_decimal(char* out, std::int32_t value) {
    return std::to_chars(out, out + longest_number_text, value).ptr;
}

}  // namespace window_residuals
