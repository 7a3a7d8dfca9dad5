// Number text against the C library's own printf conversions, on a large table of values.
#include "result_files/number_text.hpp"

#include "processor.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace window_residuals {
namespace {

// The format takes the width before the decimals, the reverse of this function's parameters. The
// longest text, DBL_MAX with a sign and eight decimals, has 319 characters, so the buffer never
// cuts one short.
std::string printf_text(double value, int decimals, int width) {
    char text[512];
    std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
    return text;
}

// What write_fixed returns bounds the string, so the comparison does not depend on a terminating
// zero in the buffer.
std::string fast_text(double value, int decimals, int width) {
    char text[longest_number_text + 16];
    return std::string(text, write_fixed(text, value, decimals, width));
}

std::vector<double> values_to_compare() {
    std::vector<double> values = {
        0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1e-5, -1e-5, 5e-5, -4.9e-5, 0.99995, 0.999995, 9.99995,
        999999.99995, 9999999.99999995, 7500000.5, 400000.1875, 1e11, 999999999999.9999, 1e12, -1e12,
        1e12 + 0.5, 1.0000000000001e12, 4503599627370495.5, 4503599627370497.0, 9007199254740993.0, 1e15,
        1e20, -1e20, 1e300, DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN, 4.9e-324, -4.9e-324, 1e-300,
        static_cast<double>(FLT_MAX), static_cast<double>(FLT_MIN), static_cast<double>(FLT_TRUE_MIN),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    };
    // Exact ties at four and at six decimals: odd multiples of 2^-5 and of 2^-7.
    for (int k = -2001; k <= 2001; k += 2) {
        // 1/32 is 0.03125, halfway between 0.0312 and 0.0313, and 1/128 is 0.0078125, halfway at
        // six decimals. printf settles such ties to the even digit, giving 0.0312 and 0.007812.
        // The large offsets below keep the ties exact and put more digits before the point.
        values.push_back(k / 32.0);
        values.push_back(k / 128.0);
        values.push_back(1e6 + k / 32.0);
        values.push_back(123456789.0 + k / 128.0);
    }
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-40, 45);
    std::uniform_int_distribution<std::uint64_t> any_bits;
    for (int i = 0; i < 60000; ++i) {
        // Magnitudes run from far below the last decimal up to 2^45, about 3.5e13, so values on
        // both sides of 1e12 occur.
        const double scaled = std::ldexp(unit(random), exponent(random));
        values.push_back(scaled);
        values.push_back(static_cast<double>(static_cast<float>(scaled)));  // a coordinate as written
        // Raw bits bring in what scaling never gives: subnormals, NaNs with arbitrary bits, and
        // values with hundreds of digits before the point.
        const std::uint64_t bits = any_bits(random);
        double raw;
        std::memcpy(&raw, &bits, sizeof raw);
        values.push_back(raw);
    }
    return values;
}

// Width 10 tries the padding and width 0 its absence. The width is a minimum: a longer number,
// such as 999999999999.9999, must come out whole.
TEST(number_text, fixed_text_matches_printf) {
    const std::vector<double> values = values_to_compare();
    int mismatches = 0;
    for (const double value : values) {
        for (const int decimals : {4, 6}) {
            for (const int width : {10, 0}) {
                const std::string expected = printf_text(value, decimals, width);
                const std::string actual = fast_text(value, decimals, width);
                if (actual != expected && ++mismatches <= 10) {
                    // Hexadecimal shows the double exactly, where a decimal print could round away
                    // the very bit that decides a tie.
                    ADD_FAILURE() << "%" << width << "." << decimals << "f of " << std::hexfloat << value
                                  << ": printf \"" << expected << "\", fast \"" << actual << '"';
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(number_text, exact_conversion_holds_to_the_edge_of_its_range) {
    // Scaled values below 10^18 are converted in 64-bit integers; at and past that edge the
    // general conversion takes over. Each edge is tried from both sides, with ties after scaling.
    std::vector<double> edges = {9.99e11, -9.99e11, 9999999999.999999, 1e10, 10000000000.000002, 99999999999999.99,
                                 1e14, 1e14 + 0.015625, 999999999999.9999, 1e12, 1e12 + 0.5, 1e18, 1e17};
    // With k decimals a value is scaled by 10^k, so 10^(18-k) is the one that reaches 10^18: for
    // four decimals that is 10^14.
    for (int k = 1; k <= 8; ++k) {
        const double edge = std::pow(10.0, 18 - k);
        edges.push_back(std::nextafter(edge, 0.0));
        edges.push_back(edge);
        edges.push_back(std::nextafter(edge, 2 * edge));
        // At 10^16 and 10^17 neighbouring doubles are 2 and 16 apart, so taking off a half gives
        // the same neighbour again. The half counts from 10^15 downwards.
        edges.push_back(std::nextafter(edge, 0.0) - 0.5);
    }
    // Below 2^52 after scaling the value is scaled and rounded in doubles; above, in integers.
    for (const double decimals : {1e4, 1e6}) {
        // Here decimals holds the scale, 10^4 or 10^6, and not a number of decimals. The constant
        // is 2^52, from which on a double has no fraction, so the edges lie near 450359962737.0496
        // and 4503599627.370496.
        const double edge = 4503599627370496.0 / decimals;
        for (const double near : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 2 * edge),
                                  (4503599627370496.0 - 0.5) / decimals, (4503599627370496.0 - 1.5) / decimals}) {
            // The last two values aim at the highest ties below 2^52: ...495.5 goes up to the even
            // ...496 and ...494.5 down to the even ...494, so always rounding one way would show.
            // The negative values must mirror them.
            edges.push_back(near);
            edges.push_back(-near);
        }
    }
    // All the edges are tried with all the decimals from 0 to 8, so an edge made for one scale is
    // also converted well inside or well past the limit of another.
    for (const double value : edges) {
        for (int decimals = 0; decimals <= 8; ++decimals) {
            EXPECT_EQ(fast_text(value, decimals, 10), printf_text(value, decimals, 10))
                << std::hexfloat << value << " with " << decimals << " decimals";
        }
    }
}

TEST(number_text, single_precision_text_matches_printf) {
    // Every kind of single-precision value, widened as printf's arguments are.
    std::mt19937 random(3);
    std::uniform_int_distribution<std::uint32_t> any_bits;
    std::vector<float> values = {0.0f, -0.0f, 7500000.5f, 400000.1875f, 16777216.0f, 1e-5f, 5e-5f, 0.00005f, 3e38f};
    for (int i = 0; i < 200000; ++i) {
        const std::uint32_t bits = any_bits(random);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
        // The remainder is made an int before 10000 is taken off, as an unsigned difference would
        // wrap around. The results run from -312.5 to 312.5 in steps of 1/32, and the odd
        // multiples are ties.
        values.push_back(static_cast<float>(static_cast<int>(bits % 20001) - 10000) / 32.0f);  // ties at four decimals
        // Single-precision values near 400000 are 1/32 apart, so the sixteenths are held exactly,
        // and four decimals write them without rounding: 1/16 is 0.0625.
        values.push_back(400000.0f + static_cast<float>(bits % 100000) / 16.0f);
    }
    int mismatches = 0;
    for (const float value : values) {
        char text[longest_number_text + 16];
        const std::string actual(text, write_fixed_single(text, value, 4, 10));
        // printf has no conversion for single precision, so the widened value is the reference.
        // Widening is exact, and the digits must be those of the float itself.
        const std::string expected = printf_text(static_cast<double>(value), 4, 10);
        if (actual != expected && ++mismatches <= 10) {
            ADD_FAILURE() << "%10.4f of " << std::hexfloat << value << ": printf \"" << expected << "\", fast \""
                          << actual << '"';
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(number_text, decimal_text_matches_printf) {
    // The smallest value is written as a difference because 2147483648 does not fit an int: with a
    // minus before it, it would have a wider type and the list would no longer be of one type. Its
    // sign can't simply be dropped either, as its opposite does not fit.
    for (const std::int32_t value : {0, 1, -1, 9, 10, 99, 100, 12345, 2147483647, -2147483647 - 1}) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%d", static_cast<int>(value));
        char text[longest_number_text];
        EXPECT_EQ(std::string(text, write_decimal(text, value)), expected);
    }
}

// Values for the fields of each column: every kind of value the lanes take or leave, each in
// every lane position, in columns of every length, beside values of other kinds.
template <typename value_type>
std::vector<value_type> field_values(std::mt19937_64& random);

template <>
std::vector<double> field_values<double>(std::mt19937_64& random) {
    std::vector<double> values = {
        0.0, -0.0, 0.5, -0.5, 1e-5, -4e-5, 5e-5, 0.99995, 0.9999995, 2.5e-5, 3.5e-7, 0.00000049999999999999999,
        -0.0000005, 99999.99995, 999999999.99994, 999999999.99995, -99999999.99995, 9999999.9999995,
        -999999.9999995, 1e9, -1e9, 1e7, 1e8, -1e8, 99999999.99994, 1e6, -1e6, 999999.9999994, 123456789.125,
        7500000.5, 1e13, 1e300, 4.9e-324, DBL_MAX,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(), default_not_a_number(),
        std::nan("7"),
    };
    // Ties after scaling by 10^4 and by 10^6, and values a unit away from them.
    for (int k = -300; k <= 300; k += 3) {
        // The added multiple of 100000 keeps the tie and lengthens the number: k = 3 gives
        // 300000.09375, which must become 300000.0938.
        values.push_back(k / 32.0 + 1e5 * k);
        // Just above a tie the even digit no longer decides. 9/128 is 0.0703125 and goes to
        // 0.070312, but the next double above it must go to 0.070313.
        values.push_back(std::nextafter(k / 128.0, 1e9));
        values.push_back(1e6 + k / 128.0);
    }
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 35);
    std::uniform_int_distribution<std::uint64_t> any_bits;
    for (int i = 0; i < 6000; ++i) {
        values.push_back(std::ldexp(unit(random), exponent(random)));
        // Raw bits spread evenly over the exponents, so nearly half of these values are too long
        // for a field and nearly half are too small to show a digit. They put values with and
        // without a field side by side in a column.
        const std::uint64_t bits = any_bits(random);
        double raw;
        std::memcpy(&raw, &bits, sizeof raw);
        values.push_back(raw);
    }
    return values;
}

template <>
std::vector<float> field_values<float>(std::mt19937_64& random) {
    std::vector<float> values = {0.0f, -0.0f, 7500000.5f, 400000.1875f, 16777216.0f, 1e-5f, -5e-5f, 999999.94f,
                                 -99999992.0f, 99999992.0f, 1e8f, -1e8f, 999999936.0f, 1e9f, -1e9f, 3e38f, 1e-40f,
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
    std::uniform_int_distribution<std::uint32_t> any_bits;
    for (int i = 0; i < 6000; ++i) {
        const std::uint32_t bits = any_bits(random);
        float raw;
        std::memcpy(&raw, &bits, sizeof raw);
        values.push_back(raw);
        values.push_back(static_cast<float>(static_cast<int>(bits % 20001) - 10000) / 32.0f);  // ties at four decimals
        values.push_back(400000.0f + static_cast<float>(bits % 100000) / 16.0f);
    }
    return values;
}

template <>
std::vector<std::int32_t> field_values<std::int32_t>(std::mt19937_64& random) {
    std::vector<std::int32_t> values = {0, 1, -1, 9, 10, 99, 100, 2147483647, -2147483647 - 1, 999999999, -999999999};
    // Seven shares no factor with 10000, and the loop makes over 14,000 steps, so the last four
    // digits take all the values from 0000 to 9999.
    for (std::int32_t n = 0; n < 100000; n += 7) {  // every group of four digits, in each place
        values.push_back(n);
        // Multiplying by 1000 moves the same digits three places up. The largest product is
        // 99,995,000, well inside 32 bits.
        values.push_back(-n * 1000);
    }
    std::uniform_int_distribution<std::int32_t> any;
    for (int i = 0; i < 6000; ++i) {
        values.push_back(any(random));
    }
    return values;
}

// The field starts with the blank that parts it from the one before, so that blank counts in its
// length. A float picks this overload, since widening to double is preferred to a conversion to an
// integer.
std::string field_expected(double value, int decimals, int width) { return " " + printf_text(value, decimals, width); }
std::string field_expected(std::int32_t value, int, int) {
    char text[32];
    std::snprintf(text, sizeof text, " %d", static_cast<int>(value));
    return text;
}

// The name is used in messages alone. The decimals and the width are what printf gets, so they
// must agree with the function that makes the fields, or each comparison fails.
struct field_format {
    const char* name;
    int decimals;
    int width;
};

// Every way's fields against printf: a field for every text of at most fifteen characters, and
// none, told by its bit, for the others.
template <typename value_type, typename make_fields>
void expect_fields_match_printf(const field_format& format, number_text_path path, make_fields make) {
    std::mt19937_64 random(5);
    const std::vector<value_type> values = field_values<value_type>(random);
    std::uniform_int_distribution<std::size_t> column_length(1, most_fields);
    int mismatches = 0;
    int fields_made = 0;
    char characters[most_fields + 1][field_characters];  // room for one more, as the fields need
    std::uint8_t lengths[most_fields];
    // Columns that start at every offset, so that each value takes every lane position.
    for (std::size_t first = 0; first < values.size();) {
        // The random length is cut to what is left, so the last column never reads past the
        // values. A column has at least one value.
        const std::size_t count = std::min(column_length(random), values.size() - first);
        // The returned bits and the lengths tell the same thing twice: a value without a field has
        // its bit set and the length zero.
        const std::uint64_t without = make(values.data() + first, count, number_fields{characters, lengths}, path);
        for (std::size_t k = 0; k < count; ++k) {
            const value_type value = values[first + k];
            const std::string expected = field_expected(value, format.decimals, format.width);
            const std::string actual(characters[k], lengths[k]);
            // A missing field is right just when the text with its blank would not fit. With %f,
            // 1e7 gives 10000000.000000, fifteen characters, and has a field, while 1e8 gives
            // sixteen and must have none. In the second line the shift is done before the &, which
            // picks the bit of value k.
            const bool right = (lengths[k] == 0 ? expected.size() > field_characters : actual == expected) &&
                               (without >> k & 1u) == (lengths[k] == 0 ? 1u : 0u);
            fields_made += lengths[k] != 0 ? 1 : 0;
            if (!right && ++mismatches <= 10) {
                ADD_FAILURE() << format.name << " of " << std::hexfloat << static_cast<double>(value) << " in lane "
                              << k % 4 << ": printf \"" << expected << "\", field \"" << actual << "\", length "
                              << int{lengths[k]};
            }
        }
        // A column of one must still advance by one, or the loop would never end. With three
        // values left and a column of three, the next column holds the third alone, and then the
        // loop is done.
        first += count > 1 ? count - 1 : 1;  // the last value again, now first in its column
    }
    EXPECT_EQ(mismatches, 0);
    // A way that refused short texts fails above, but this also guards against a table in which
    // few values fit. Values that were repeated as the first of a column count again.
    EXPECT_GT(fields_made, static_cast<int>(values.size() / 2)) << "most values have a field";
}

// The parameter is an entry for one way of making fields, so the ways are run and reported as
// separate tests.
class number_text_fields : public ::testing::TestWithParam<path_entry<number_text_path>> {};

TEST_P(number_text_fields, match_printf_in_every_lane) {
    // The skip must come before the first conversion, which would otherwise run a way that this
    // machine may not have.
    WINDOW_RESIDUALS_SKIP_WITHOUT(GetParam());
    using path = number_text_path;
    const path p = GetParam().path;
    // The lambdas choose the function for the column's type. fixed_4_10_fields takes both float
    // and double columns, so its bare name could not be passed to a template that has to deduce
    // the type of make.
    expect_fields_match_printf<float>({"%10.4f", 4, 10}, p, [](const float* v, std::size_t n, number_fields f, path q) {
        return fixed_4_10_fields(v, n, f, q);
    });
    expect_fields_match_printf<double>({"%10.4f", 4, 10}, p, [](const double* v, std::size_t n, number_fields f, path q) {
        return fixed_4_10_fields(v, n, f, q);
    });
    expect_fields_match_printf<double>({"%f", 6, 0}, p, [](const double* v, std::size_t n, number_fields f, path q) {
        return fixed_6_fields(v, n, f, q);
    });
    expect_fields_match_printf<std::int32_t>({"%d", 0, 0}, p, [](const std::int32_t* v, std::size_t n, number_fields f,
                                                                 path q) { return decimal_fields(v, n, f, q); });
}

// The tests are drawn from the table of ways itself, so an entry added there is tested with no
// change here.
INSTANTIATE_TEST_SUITE_P(paths, number_text_fields, ::testing::ValuesIn(number_text_paths), testing::path_name());

}  // namespace
}  // namespace window_residuals
