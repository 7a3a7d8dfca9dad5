// Number text for the result files, the same characters as printf's "%f" family writes.
// A finite value is scaled to |value| * 10^d and rounded half to even, as printf rounds: in
// doubles with Dekker's exact product below 2^52, else in 128-bit integers below 10^18; the
// integer is then printed with the point put in. Larger finite values go through std::to_chars,
// which is exact too; not-a-number and infinity go through the C library's own conversion so
// that their text stays the platform's; that of the processor's own not-a-number is made once.
#include "result_files/number_text.hpp"

#include "bit_operations.hpp"
#include "exact_arithmetic.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace window_residuals {

namespace {

using exact::powers_of_ten_integer;
using exact::two_to_52;

constexpr int most_exact_decimals = 8;

// "00" to "99", two characters each.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The eight decimal digits of value < 10^8 as characters, the first in the lowest byte: the
// digits of both halves are split at once, lane by lane, in one 64-bit integer.
std::uint64_t eight_digits(std::uint64_t value) {
    const std::uint64_t halves = value / 10000 | (value % 10000) << 32;
    const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;  // each half / 100
    const std::uint64_t pairs = hundreds | (halves - 100 * hundreds) << 16;
    const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;  // each pair / 10
    return (tens | (pairs - 10 * tens) << 8) + 0x3030303030303030ULL;
}

#if defined(__GNUC__) || defined(__clang__)
#define WINDOW_RESIDUALS_INLINE inline __attribute__((always_inline))
#else
#define WINDOW_RESIDUALS_INLINE inline
#endif

// Writes the lowest `digits` decimal digits of value, zeros in front, from `out` on, and returns
// their end. May write up to number_text_slack characters past that end.
WINDOW_RESIDUALS_INLINE char* write_digits(char* out, std::uint64_t value, int digits) {
    if (little_endian && value < 100000000) {
        // The digits wanted moved to the lowest bytes, and all eight bytes stored at once.
        const std::uint64_t characters = eight_digits(value) >> (8 * (8 - digits));
        std::memcpy(out, &characters, sizeof characters);
        return out + digits;
    }
    char* const end = out + digits;
    char* next = end;
    for (; digits >= 2; digits -= 2) {
        next -= 2;
        std::memcpy(next, &digit_pairs[2 * (value % 100)], 2);
        value /= 100;
    }
    if (digits == 1) {
        *--next = static_cast<char>('0' + value % 10);
    }
    return end;
}

#ifdef WINDOW_RESIDUALS_HAS_INT128
__extension__ typedef unsigned __int128 uint128;
constexpr std::uint64_t exact_limit = 1000000000000000000;  // 10^18: scaled values below it fit in 64 bits

// |value| times 10^decimals, rounded to the nearest integer, ties to even; below 10^18.
template <int decimals>
std::uint64_t scaled_and_rounded(double magnitude) {
    std::uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const int biased_exponent = static_cast<int>(bits >> 52);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = -1074;  // magnitude = mantissa * 2^exponent
    if (biased_exponent != 0) {
        mantissa |= std::uint64_t{1} << 52;
        exponent = biased_exponent - 1075;
    }
    constexpr std::uint64_t scale = powers_of_ten_integer[decimals];
    if (exponent >= 0) {
        return (mantissa << exponent) * scale;  // an integer below 10^18
    }
    const int shift = -exponent;
    if (shift > 80) {
        return 0;  // mantissa * scale < 2^80: below a half, rounds to zero, never a tie
    }
    const uint128 product = static_cast<uint128>(mantissa) * scale;  // below 2^80
    const uint128 quotient = product >> shift;
    const uint128 remainder = product - (quotient << shift);
    const uint128 half = uint128{1} << (shift - 1);
    const bool round_up = remainder > half || (remainder == half && (quotient & 1) != 0);
    return static_cast<std::uint64_t>(quotient) + (round_up ? 1 : 0);
}

// 10^18 / 10^decimals, each exact in double.
constexpr double exact_limits[most_exact_decimals + 1] = {1e18, 1e17, 1e16, 1e15, 1e14, 1e13, 1e12, 1e11, 1e10};
static_assert(exact_limits[most_exact_decimals] ==
                  static_cast<double>(exact_limit / powers_of_ten_integer[most_exact_decimals]),
              "the limits are those of the integer conversion");
#else
// No 128-bit integers: only what scaled_and_rounded_in_doubles takes, 2^51 / 10^decimals and
// below, is converted here, and std::to_chars does the rest.
constexpr double exact_limits[most_exact_decimals + 1] = {
    two_to_52 / 2 / 1e0, two_to_52 / 2 / 1e1, two_to_52 / 2 / 1e2, two_to_52 / 2 / 1e3, two_to_52 / 2 / 1e4,
    two_to_52 / 2 / 1e5, two_to_52 / 2 / 1e6, two_to_52 / 2 / 1e7, two_to_52 / 2 / 1e8};
template <int decimals>
std::uint64_t scaled_and_rounded(double) {
    return 0;  // never asked for: every value in range is scaled in doubles
}
#endif

// Whether the exact conversion takes |value| with this many decimals.
bool in_exact_range(double magnitude, int decimals) {
    return decimals >= 0 && decimals <= most_exact_decimals && magnitude < exact_limits[decimals];
}

// |value| times 10^decimals as p + e exactly (Dekker's product), then rounded half to even with
// e deciding at a half; false when p reaches 2^52. For a value that came from single precision,
// with 24 significant bits, the product itself is exact: e is 0. Only p at a half needs e, and
// then p is at least a half, so nothing underflows where it matters.
template <int decimals, bool single>
bool scaled_and_rounded_in_doubles(double magnitude, std::uint64_t& scaled) {
    constexpr double scale = exact::powers_of_ten[decimals];
    const double p = magnitude * scale;
    if (!(p < two_to_52)) {
        return false;
    }
    const double e = single ? 0.0 : exact::product_error(magnitude, scale, p);
    const double q = (p + two_to_52) - two_to_52;  // p rounded to an integer, ties to even
    const double offset = p - q;                      // exact, within a half
    scaled = static_cast<std::uint64_t>(q);
    scaled += (offset == 0.5 && e > 0.0) ? 1 : 0;
    scaled -= (offset == -0.5 && e < 0.0) ? 1 : 0;
    return true;
}

// With the decimals fixed, every division below is by a constant: a multiplication.
template <int decimals, bool single = false>
char* write_exact(char* out, double value, int min_width) {
    const bool negative = std::signbit(value);  // "-0.0000" for a negative value that rounds to zero
    std::uint64_t scaled = 0;
    if (!scaled_and_rounded_in_doubles<decimals, single>(std::fabs(value), scaled)) {
        scaled = scaled_and_rounded<decimals>(std::fabs(value));
    }
    constexpr std::uint64_t scale = powers_of_ten_integer[decimals];
    const std::uint64_t whole = scaled / scale;
    const int whole_digits = exact::decimal_digit_count(whole);
    const int length = (negative ? 1 : 0) + whole_digits + (decimals > 0 ? 1 + decimals : 0);
    if (length < min_width) {
        // Sixteen blanks stored at once cover any padding of a width up to sixteen.
        if (min_width <= 16) {
            std::memcpy(out, "                ", 16);
        } else {
            std::memset(out, ' ', static_cast<std::size_t>(min_width - length));
        }
        out += min_width - length;
    }
    if (negative) {
        *out++ = '-';
    }
    if (little_endian && decimals > 0 && whole_digits + decimals <= 8) {
        // All the digits from one conversion: the whole part and fraction stored together, then
        // the fraction stored again one place on, after the point.
        const std::uint64_t characters = eight_digits(scaled);
        const std::uint64_t together = characters >> (8 * (8 - decimals - whole_digits));
        const std::uint64_t fraction = characters >> (8 * (8 - decimals));
        std::memcpy(out, &together, sizeof together);
        out += whole_digits;
        *out++ = '.';
        std::memcpy(out, &fraction, sizeof fraction);
        return out + decimals;
    }
    out = write_digits(out, whole, whole_digits);
    if (decimals > 0) {
        *out++ = '.';
        out = write_digits(out, scaled % scale, decimals);
    }
    return out;
}

char* write_exact(char* out, double value, int decimals, int min_width) {
    switch (decimals) {
    case 0: return write_exact<0>(out, value, min_width);
    case 1: return write_exact<1>(out, value, min_width);
    case 2: return write_exact<2>(out, value, min_width);
    case 3: return write_exact<3>(out, value, min_width);
    case 4: return write_exact<4>(out, value, min_width);
    case 5: return write_exact<5>(out, value, min_width);
    case 6: return write_exact<6>(out, value, min_width);
    case 7: return write_exact<7>(out, value, min_width);
    default: return write_exact<8>(out, value, min_width);
    }
}

// The processor's own not-a-number, the one 0/0 gives and every lone sample's spread holds.
double default_not_a_number() {
    volatile double zero = 0.0;
    return zero / zero;
}

std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The C library's text of the processor's own not-a-number for each count of decimals, made once
// rather than for every lone sample.
struct not_a_number_texts {
    std::uint64_t bits = bits_of(default_not_a_number());
    char text[most_exact_decimals + 1][longest_number_text];
    std::size_t length[most_exact_decimals + 1];

    not_a_number_texts() {
        for (int decimals = 0; decimals <= most_exact_decimals; ++decimals) {
            const auto d = static_cast<std::size_t>(decimals);
            const int written = std::snprintf(text[d], longest_number_text, "%.*f", decimals, default_not_a_number());
            length[d] = written > 0 ? static_cast<std::size_t>(written) : 0;
        }
    }
};

std::size_t write_unpadded(char* digits, double value, int decimals) {
    if (std::isfinite(value)) {
        return static_cast<std::size_t>(
            std::to_chars(digits, digits + longest_number_text, value, std::chars_format::fixed, decimals).ptr -
            digits);
    }
    static const not_a_number_texts made_once;
    if (bits_of(value) == made_once.bits && decimals >= 0 && decimals <= most_exact_decimals) {
        const auto d = static_cast<std::size_t>(decimals);
        std::memcpy(digits, made_once.text[d], made_once.length[d]);
        return made_once.length[d];
    }
    return static_cast<std::size_t>(std::snprintf(digits, longest_number_text, "%.*f", decimals, value));
}

}  // namespace

char* write_fixed(char* out, double value, int decimals, int min_width) {
    if (in_exact_range(std::fabs(value), decimals)) {
        return write_exact(out, value, decimals, min_width);
    }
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

char* write_fixed_single(char* out, float value, int decimals, int min_width) {
    const double wide = value;
    if (decimals == 4 && in_exact_range(std::fabs(wide), 4)) {
        return write_exact<4, true>(out, wide, min_width);
    }
    return write_fixed(out, wide, decimals, min_width);
}

char* write_decimal(char* out, std::int32_t value) {
    std::uint64_t magnitude = static_cast<std::uint64_t>(value < 0 ? -static_cast<std::int64_t>(value) : value);
    if (value < 0) {
        *out++ = '-';
    }
    return write_digits(out, magnitude, exact::decimal_digit_count(magnitude));
}

}  // namespace window_residuals
