// The avx2 number-text path: the fields of a column made four numbers at a time in vector lanes,
// by the roundings of the general way (number_text.cpp), and the characters of each field put in
// place by a table of where each comes from. A value the lanes do not take is left to the general
// way, which the path's caller then runs for it.
#include "result_files/number_text_avx2.hpp"

#include "bit_operations.hpp"
#include "exact_arithmetic.hpp"

#include <cstring>

#ifdef WINDOW_RESIDUALS_X86_PATHS

namespace window_residuals {

namespace {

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

}  // namespace

std::uint64_t fixed_4_10_fields_avx2(const float* values, std::size_t count, number_fields fields) {
    return fields_avx2<4, true>(values, count, layouts_4_10, fields);
}

std::uint64_t fixed_4_10_fields_avx2(const double* values, std::size_t count, number_fields fields) {
    return fields_avx2<4, false>(values, count, layouts_4_10, fields);
}

std::uint64_t fixed_6_fields_avx2(const double* values, std::size_t count, number_fields fields) {
    return fields_avx2<6, false>(values, count, layouts_6, fields);
}

std::uint64_t decimal_fields_avx2(const std::int32_t* values, std::size_t count, number_fields fields) {
    return fields_avx2<0, true>(values, count, layouts_decimal, fields);
}

}  // namespace window_residuals

#endif
