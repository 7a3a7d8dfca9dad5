// Number text for the result files, the same characters as printf's "%f" family writes.
// A finite value is scaled to |value| * 10^d and rounded half to even, as printf rounds: in
// doubles with Dekker's exact product below 2^52, else in 128-bit integers below 10^18; the
// integer is then printed with the point put in. Larger finite values go through std::to_chars,
// which is exact too; not-a-number and infinity go through the C library's own conversion so
// that their text stays the platform's; that of the processor's own not-a-number is made once.
// The fields of a column are made here one by one with the functions above, or on the avx2 path
// four at a time in vector lanes (number_text_avx2.cpp), by the same roundings.
#include "result_files/number_text.hpp"

#include "bit_operations.hpp"
#include "exact_arithmetic.hpp"
#include "processor.hpp"
#include "result_files/number_text_avx2.hpp"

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
// digits of both halves are split at once, lane by lane, in one 64-bit integer. Each division is
// a multiplication and a shift, exact over its lanes: 10486 / 2^20 exceeds 1/100 by 2.3e-7, so
// x * 10486 >> 20 stays below the next whole quotient for every half x < 10^4 (by 9999 * 2.3e-7 <
// 0.01, the least distance there is); 103 / 2^10 exceeds 1/10 by 5.9e-4, so x * 103 >> 10 does for
// every pair x < 100 (99 * 5.9e-4 < 0.1). No product reaches the next lane (9999 * 10486 < 2^27 in
// lanes of 32 bits, 99 * 103 < 2^14 in lanes of 16), and the masks keep the quotients' 7 and 4 bits.
std::uint64_t eight_digits(std::uint64_t value) {
    const std::uint64_t halves = value / 10000 | (value % 10000) << 32;
    const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;  // each half / 100
    const std::uint64_t pairs = hundreds | (halves - 100 * hundreds) << 16;
    const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;  // each pair / 10
    return (tens | (pairs - 10 * tens) << 8) + 0x3030303030303030ULL;
}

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
    const std::uint64_t bits = bits_of(magnitude);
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

namespace {

// One number's field the way of the functions above: the reference for every other way.
template <int decimals, int min_width>
char* write_value(char* out, float value) {
    return write_fixed_single(out, value, decimals, min_width);
}
template <int decimals, int min_width>
char* write_value(char* out, double value) {
    return write_fixed(out, value, decimals, min_width);
}
template <int decimals, int min_width>
char* write_value(char* out, std::int32_t value) {
    return write_decimal(out, value);
}

// The same for a value that surely_fits: well inside the exact conversion's range.
template <int decimals, int min_width>
char* write_short_value(char* out, float value) {
    return write_exact<decimals, true>(out, value, min_width);
}
template <int decimals, int min_width>
char* write_short_value(char* out, double value) {
    return write_exact<decimals>(out, value, min_width);
}
template <int decimals, int min_width>
char* write_short_value(char* out, std::int32_t value) {
    return write_decimal(out, value);
}

// Whether the text of value is surely short enough for a field: at most 12 - decimals digits
// before the point, after rounding too, and a sign, so that it can be written in place. Its
// digits are stored eight at a time, up to number_text_slack characters past the text: into the
// next field, which is written after it, or the one more after the last.
template <int decimals>
bool surely_fits(float value) {
    return std::fabs(value) < static_cast<float>(exact::powers_of_ten[12 - decimals]);
}
template <int decimals>
bool surely_fits(double value) {
    return std::fabs(value) < exact::powers_of_ten[12 - decimals];
}
template <int decimals>
bool surely_fits(std::int32_t) {
    return true;  // at most ten digits and a sign
}
static_assert(number_text_slack <= field_characters, "a field's text writes over the next field at most");
static_assert(exact::powers_of_ten[12 - 4] < exact_limits[4] && exact::powers_of_ten[12 - 6] < exact_limits[6],
              "values that surely fit are in the exact conversion's range");

// The field of a value that may not fit, through room for any text; false when it does not fit.
template <int decimals, int min_width, typename value_type>
WINDOW_RESIDUALS_NOINLINE bool write_any_field(value_type value, number_fields fields, std::size_t k) {
    char text[1 + longest_number_text];
    text[0] = ' ';
    const auto length = static_cast<std::size_t>(write_value<decimals, min_width>(text + 1, value) - text);
    if (length > field_characters) {
        fields.lengths[k] = 0;
        return false;
    }
    std::memcpy(fields.characters[k], text, field_characters);
    fields.lengths[k] = static_cast<std::uint8_t>(length);
    return true;
}

// Returns false for a text too long for a field.
template <int decimals, int min_width, typename value_type>
WINDOW_RESIDUALS_INLINE bool write_field(value_type value, number_fields fields, std::size_t k) {
    if (!surely_fits<decimals>(value)) {
        return write_any_field<decimals, min_width>(value, fields, k);
    }
    // In place: a text read back at once from stores of other sizes would wait for them.
    char* const field = fields.characters[k];
    field[0] = ' ';
    fields.lengths[k] = static_cast<std::uint8_t>(write_short_value<decimals, min_width>(field + 1, value) - field);
    return true;
}

// The fields of values[0] to values[count - 1] one by one; returns those without a field.
template <int decimals, int min_width, typename value_type>
std::uint64_t fields_one_by_one(const value_type* values, std::size_t count, number_fields fields) {
    std::uint64_t without = 0;
    for (std::size_t k = 0; k < count; ++k) {
        without |= write_field<decimals, min_width>(values[k], fields, k) ? 0 : std::uint64_t{1} << k;
    }
    return without;
}

// The fields of the values that a faster path left, bit k for values[k], one by one.
template <int decimals, int min_width, typename value_type>
std::uint64_t fields_left(const value_type* values, std::uint64_t left, number_fields fields) {
    std::uint64_t without = 0;
    for (; left != 0; left &= left - 1) {
        const auto k = static_cast<std::size_t>(trailing_zero_bits(left));
        without |= write_field<decimals, min_width>(values[k], fields, k) ? 0 : std::uint64_t{1} << k;
    }
    return without;
}

template <int decimals, int min_width, typename value_type>
std::uint64_t make_fields(const value_type* values, std::size_t count, number_fields fields, number_text_path path,
                          std::uint64_t (*avx2_fields)(const value_type*, std::size_t, number_fields)) {
    if (path == number_text_path::avx2) {
        return fields_left<decimals, min_width>(values, avx2_fields(values, count, fields), fields);
    }
    return fields_one_by_one<decimals, min_width>(values, count, fields);
}

}  // namespace

number_text_path fastest_number_text_path() {
    static const number_text_path fastest = fastest_path(number_text_paths);
    return fastest;
}

std::uint64_t fixed_4_10_fields(const float* values, std::size_t count, number_fields fields, number_text_path path) {
    return make_fields<4, 10>(values, count, fields, path, fixed_4_10_fields_avx2);
}

std::uint64_t fixed_4_10_fields(const double* values, std::size_t count, number_fields fields, number_text_path path) {
    return make_fields<4, 10>(values, count, fields, path, fixed_4_10_fields_avx2);
}

std::uint64_t fixed_6_fields(const double* values, std::size_t count, number_fields fields, number_text_path path) {
    return make_fields<6, 0>(values, count, fields, path, fixed_6_fields_avx2);
}

std::uint64_t decimal_fields(const std::int32_t* values, std::size_t count, number_fields fields,
                             number_text_path path) {
    return make_fields<0, 0>(values, count, fields, path, decimal_fields_avx2);
}

}  // namespace window_residuals
