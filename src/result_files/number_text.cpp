// Number text for the result files, the same characters as printf's "%f" family writes.
// A finite value is scaled to |value| * 10^d and rounded half to even, as printf rounds: in
// doubles with Dekker's exact product below 2^52, else in 128-bit integers below 10^18; the
// integer is then printed with the point put in. Larger finite values go through std::to_chars,
// which is exact too; not-a-number and infinity go through the C library's own conversion so
// that their text stays the platform's; that of the processor's own not-a-number is made once.
// The fields of a column are made four numbers at a time in vector lanes where the processor has
// AVX2, by the same roundings, and otherwise one by one with the functions above.
#include "result_files/number_text.hpp"

#include "bit_operations.hpp"
#include "exact_arithmetic.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#define WINDOW_RESIDUALS_X86_64 1
#include <immintrin.h>
#endif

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
#define WINDOW_RESIDUALS_NOINLINE __attribute__((noinline))
#else
#define WINDOW_RESIDUALS_INLINE inline
#define WINDOW_RESIDUALS_NOINLINE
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

// Where the characters of a field come from, for one format and one count of zeros in front of
// the sixteen decimal digits of |value| * 10^decimals, rounded: the digits that are shown are
// shuffled into place, and the rest filled in with the leading blank, padding, sign and point.
struct field_layout {
    alignas(16) std::uint8_t shuffle[field_characters];  // the digit that each character takes, 0x80 for none
    alignas(16) char fill[field_characters];             // the other characters; 0 where a digit goes
    std::uint8_t length = 0;                              // 0: too long for a field
};

struct field_layouts {
    field_layout of[2][17];  // [negative][zeros in front of the digits]
};

constexpr field_layouts make_layouts(int decimals, int min_width) {
    field_layouts layouts{};
    const int units = 15 - decimals;  // the digit before the point, always shown
    for (int negative = 0; negative < 2; ++negative) {
        for (int zeros = 0; zeros <= 16; ++zeros) {
            field_layout& layout = layouts.of[negative][zeros];
            const int first = zeros < units ? zeros : units;
            const int text = negative + (units + 1 - first) + (decimals > 0 ? 1 + decimals : 0);
            const int width = text > min_width ? text : min_width;
            for (int i = 0; i < static_cast<int>(field_characters); ++i) {
                layout.shuffle[i] = 0x80;
                layout.fill[i] = 0;
            }
            if (width + 1 > static_cast<int>(field_characters)) {
                continue;
            }
            layout.length = static_cast<std::uint8_t>(width + 1);
            int at = 0;
            for (; at < 1 + width - text; ++at) {
                layout.fill[at] = ' ';
            }
            if (negative != 0) {
                layout.fill[at++] = '-';
            }
            for (int digit = first; digit < 16; ++digit) {
                if (digit == units + 1) {
                    layout.fill[at++] = '.';
                }
                layout.shuffle[at++] = static_cast<std::uint8_t>(digit);
            }
        }
    }
    return layouts;
}

// In the lanes, |value| * 10^decimals rounded is below 10^13: at least three zeros in front of
// its sixteen digits, and every such text fits in a field.
constexpr double lanes_limit = 1e13;
constexpr int fewest_zeros_in_lanes = 3;
static_assert(lanes_limit <= exact::powers_of_ten[16 - fewest_zeros_in_lanes], "digits below the limit");
constexpr bool all_fit(const field_layouts& layouts) {
    for (int negative = 0; negative < 2; ++negative) {
        for (int zeros = fewest_zeros_in_lanes; zeros <= 16; ++zeros) {
            if (layouts.of[negative][zeros].length == 0) {
                return false;
            }
        }
    }
    return true;
}

constexpr field_layouts layouts_4_10 = make_layouts(4, 10);
constexpr field_layouts layouts_6 = make_layouts(6, 0);
constexpr field_layouts layouts_decimal = make_layouts(0, 0);
static_assert(all_fit(layouts_4_10) && all_fit(layouts_6) && all_fit(layouts_decimal), "fields hold the lanes' texts");

#ifdef WINDOW_RESIDUALS_X86_64
#if defined(__GNUC__) || defined(__clang__)
#define WINDOW_RESIDUALS_AVX2 __attribute__((target("avx2")))
#define WINDOW_RESIDUALS_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))
#else
#define WINDOW_RESIDUALS_AVX2
#define WINDOW_RESIDUALS_AVX2_INLINE inline
#endif

WINDOW_RESIDUALS_AVX2_INLINE __m256d load_four(const float* values) { return _mm256_cvtps_pd(_mm_loadu_ps(values)); }
WINDOW_RESIDUALS_AVX2_INLINE __m256d load_four(const double* values) { return _mm256_loadu_pd(values); }
WINDOW_RESIDUALS_AVX2_INLINE __m256d load_four(const std::int32_t* values) {
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
}

// Groups of at most four digits, one in each 32-bit lane, as their four characters, the first in
// the lowest byte. g / 100 is (g * 5243) >> 19 and p / 10 is (p * 6554) >> 16, exact for every
// g below 10^4 and p below 100; the upper 16 bits of each lane stay zero until the pairs are made.
WINDOW_RESIDUALS_AVX2_INLINE __m256i group_characters(__m256i groups) {
    const __m256i hundreds = _mm256_srli_epi16(_mm256_mulhi_epu16(groups, _mm256_set1_epi32(5243)), 3);
    const __m256i rest = _mm256_sub_epi16(groups, _mm256_mullo_epi16(hundreds, _mm256_set1_epi32(100)));
    const __m256i pairs = _mm256_or_si256(hundreds, _mm256_slli_epi32(rest, 16));
    const __m256i tens = _mm256_mulhi_epu16(pairs, _mm256_set1_epi16(6554));
    const __m256i units = _mm256_sub_epi16(pairs, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
    return _mm256_add_epi8(_mm256_or_si256(tens, _mm256_slli_epi16(units, 8)), _mm256_set1_epi8('0'));
}

// n / 10^g for integers n below 10^13 and g of 4, 8 or 12: n * 10^-g lies within [q, q + 1 - 10^-g]
// for q the quotient, and adding half of 10^-g puts it at least that half from either end; the
// two roundings of the product and the sum err by far less (below 3 * 10^-7 for quotients below
// 10^9), so truncating gives q exactly.
WINDOW_RESIDUALS_AVX2_INLINE __m128i quotient(__m256d n, double inverse, double half_inverse) {
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(n, _mm256_set1_pd(inverse)), _mm256_set1_pd(half_inverse)));
}

// The fields of four values in the lanes: each value's field as the general way makes it, when
// |value| * 10^decimals rounds below lanes_limit. Returns a bit for each value so made.
//
// |value| * 10^decimals is rounded half to even by adding and taking away 2^52, exact below it,
// as the general way rounds. For a single-precision value or an integer the product is exact; for
// a double it is rounded, and at a half, Dekker's error of the product decides, as in the general
// way: the terms with the scale's low half, zero for 10^4 and 10^6, are zeros, which change no
// sum but the sign of a zero, and only the sign of a nonzero error is looked at.
template <int decimals, bool exact_product, typename value_type>
WINDOW_RESIDUALS_AVX2_INLINE unsigned four_fields_avx2(const value_type* four, const field_layouts& layouts,
                                                       number_fields fields, std::size_t first) {
    const __m256d values = load_four(four);
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), values);
    const auto negative = static_cast<unsigned>(_mm256_movemask_pd(values));
    __m256d scaled = magnitude;
    if (decimals > 0) {
        const __m256d scale = _mm256_set1_pd(exact::powers_of_ten[decimals]);
        const __m256d product = _mm256_mul_pd(magnitude, scale);
        const __m256d shift = _mm256_set1_pd(exact::two_to_52);
        scaled = _mm256_sub_pd(_mm256_add_pd(product, shift), shift);
        if (!exact_product) {
            const __m256d offset = _mm256_sub_pd(product, scaled);
            const __m256d split = _mm256_mul_pd(magnitude, _mm256_set1_pd(exact::splitter));
            const __m256d high = _mm256_sub_pd(split, _mm256_sub_pd(split, magnitude));
            const __m256d low = _mm256_sub_pd(magnitude, high);
            const __m256d error =
                _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(high, scale), product), _mm256_mul_pd(low, scale));
            const __m256d zero = _mm256_setzero_pd();
            const __m256d one = _mm256_set1_pd(1.0);
            const __m256d up = _mm256_and_pd(_mm256_cmp_pd(offset, _mm256_set1_pd(0.5), _CMP_EQ_OQ),
                                             _mm256_cmp_pd(error, zero, _CMP_GT_OQ));
            const __m256d down = _mm256_and_pd(_mm256_cmp_pd(offset, _mm256_set1_pd(-0.5), _CMP_EQ_OQ),
                                               _mm256_cmp_pd(error, zero, _CMP_LT_OQ));
            scaled = _mm256_sub_pd(_mm256_add_pd(scaled, _mm256_and_pd(up, one)), _mm256_and_pd(down, one));
        }
    }
    // Not-a-number, infinity and large values leave the lanes; their lanes go on with zero.
    const __m256d in_lanes = _mm256_cmp_pd(scaled, _mm256_set1_pd(lanes_limit), _CMP_LT_OQ);
    scaled = _mm256_and_pd(scaled, in_lanes);

    // The sixteen digits as four groups of four, g3 to g0, each from a quotient of scaled found
    // directly from it: q_k = scaled / 10^k, g0 = scaled - q_4 * 10^4 (in 32-bit integers that
    // wrap, whose low bits come from scaled + 2^52), g1 = q_4 - q_8 * 10^4, g2 = q_8 - q_12 * 10^4.
    const __m256i biased = _mm256_castpd_si256(_mm256_add_pd(scaled, _mm256_set1_pd(exact::two_to_52)));
    const __m128i low_bits =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(biased, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    const __m128i by_4 = quotient(scaled, 1e-4, 0.5e-4);
    const __m128i by_8 = quotient(scaled, 1e-8, 0.5e-8);
    const __m128i by_12 = quotient(scaled, 1e-12, 0.5e-12);
    const __m128i ten_thousand = _mm_set1_epi32(10000);
    const __m128i group_0 = _mm_sub_epi32(low_bits, _mm_mullo_epi32(by_4, ten_thousand));
    const __m128i group_1 = _mm_sub_epi32(by_4, _mm_mullo_epi32(by_8, ten_thousand));
    const __m128i group_2 = _mm_sub_epi32(by_8, _mm_mullo_epi32(by_12, ten_thousand));
    const __m256i ones = group_characters(_mm256_set_m128i(group_1, by_12));
    const __m256i zeros = group_characters(_mm256_set_m128i(group_0, group_2));
    // Each value's four groups side by side, two values to a register: [g3 g2 | g1 g0] of values
    // 0 and 1 in the 128-bit halves, then their 64-bit quarters put in order.
    const __m256i digits[2] = {_mm256_permute4x64_epi64(_mm256_unpacklo_epi32(ones, zeros), 0xD8),
                               _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(ones, zeros), 0xD8)};
    for (int pair = 0; pair < 2; ++pair) {
        const auto zero_digits =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(digits[pair], _mm256_set1_epi8('0'))));
        for (int half = 0; half < 2; ++half) {
            const int k = 2 * pair + half;
            const __m128i value_digits =
                half == 0 ? _mm256_castsi256_si128(digits[pair]) : _mm256_extracti128_si256(digits[pair], 1);
            // Zeros in front: the trailing ones of the bits, at most 16.
            const unsigned in_front = ~(zero_digits >> (16 * half)) | 0x10000u;
            const field_layout& layout = layouts.of[negative >> k & 1u][trailing_zero_bits(in_front)];
            const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(layout.shuffle));
            const __m128i fill = _mm_load_si128(reinterpret_cast<const __m128i*>(layout.fill));
            const __m128i field = _mm_or_si128(_mm_shuffle_epi8(value_digits, shuffle), fill);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(fields.characters[first + static_cast<std::size_t>(k)]), field);
            fields.lengths[first + static_cast<std::size_t>(k)] = layout.length;
        }
    }
    return static_cast<unsigned>(_mm256_movemask_pd(in_lanes));
}

// The fields of up to most_fields values, four at a time; returns a bit for each value left to
// the general way.
template <int decimals, bool exact_product, typename value_type>
WINDOW_RESIDUALS_AVX2 std::uint64_t fields_avx2(const value_type* values, std::size_t count,
                                                const field_layouts& layouts, number_fields fields) {
    std::uint64_t in_lanes = 0;
    std::size_t first = 0;
    for (; first + 4 <= count; first += 4) {
        in_lanes |= std::uint64_t{four_fields_avx2<decimals, exact_product>(values + first, layouts, fields, first)}
                    << first;
    }
    if (first < count) {
        value_type last_four[4] = {};  // the lanes past the last value hold zeros
        std::memcpy(last_four, values + first, (count - first) * sizeof(value_type));
        in_lanes |= std::uint64_t{four_fields_avx2<decimals, exact_product>(last_four, layouts, fields, first)}
                    << first;
    }
    const std::uint64_t all = count == most_fields ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    return all & ~in_lanes;
}
#endif

template <int decimals, int min_width, bool exact_product, typename value_type>
std::uint64_t make_fields(const value_type* values, std::size_t count, const field_layouts& layouts,
                          number_fields fields, number_text_path path) {
    std::uint64_t without = 0;
#ifdef WINDOW_RESIDUALS_X86_64
    if (path == number_text_path::avx2) {
        for (std::uint64_t left = fields_avx2<decimals, exact_product>(values, count, layouts, fields); left != 0;
             left &= left - 1) {
            const auto k = static_cast<std::size_t>(trailing_zero_bits(left));
            without |= write_field<decimals, min_width>(values[k], fields, k) ? 0 : std::uint64_t{1} << k;
        }
        return without;
    }
#else
    (void)layouts;
    (void)path;
#endif
    for (std::size_t k = 0; k < count; ++k) {
        without |= write_field<decimals, min_width>(values[k], fields, k) ? 0 : std::uint64_t{1} << k;
    }
    return without;
}

}  // namespace

bool number_text_path_available(number_text_path path) {
    switch (path) {
    case number_text_path::portable:
        return true;
    case number_text_path::avx2:
#if defined(WINDOW_RESIDUALS_X86_64) && (defined(__GNUC__) || defined(__clang__))
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

number_text_path fastest_number_text_path() {
    static const number_text_path fastest =
        number_text_path_available(number_text_path::avx2) ? number_text_path::avx2 : number_text_path::portable;
    return fastest;
}

std::uint64_t fixed_4_10_fields(const float* values, std::size_t count, number_fields fields, number_text_path path) {
    return make_fields<4, 10, true>(values, count, layouts_4_10, fields, path);
}

std::uint64_t fixed_4_10_fields(const double* values, std::size_t count, number_fields fields, number_text_path path) {
    return make_fields<4, 10, false>(values, count, layouts_4_10, fields, path);
}

std::uint64_t fixed_6_fields(const double* values, std::size_t count, number_fields fields, number_text_path path) {
    return make_fields<6, 0, false>(values, count, layouts_6, fields, path);
}

std::uint64_t decimal_fields(const std::int32_t* values, std::size_t count, number_fields fields,
                             number_text_path path) {
    return make_fields<0, 0, true>(values, count, layouts_decimal, fields, path);
}

}  // namespace window_residuals
