// The exact arithmetic that reading and number text share, at the edges of its tables and ranges.
#include "exact_arithmetic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace window_residuals {
namespace {

TEST(exact_arithmetic, digit_count_at_every_power_of_ten_and_just_below) {
    EXPECT_EQ(exact::decimal_digit_count(0), 1);
    EXPECT_EQ(exact::decimal_digit_count(1), 1);
    for (int k = 1; k <= exact::largest_integer_power; ++k) {
        const std::uint64_t power = exact::powers_of_ten_integer[k];
        EXPECT_EQ(exact::decimal_digit_count(power - 1), k) << power - 1;
        EXPECT_EQ(exact::decimal_digit_count(power), k + 1) << power;
        EXPECT_EQ(exact::decimal_digit_count(power + 1), k + 1) << power + 1;
    }
    // The largest value takes the guess to the last entry of the table, and no further.
    EXPECT_EQ(exact::decimal_digit_count(std::numeric_limits<std::uint64_t>::max()), 20);
    for (int bits = 1; bits < 64; ++bits) {
        const std::uint64_t value = std::uint64_t{1} << bits;
        EXPECT_EQ(exact::decimal_digit_count(value), static_cast<int>(std::to_string(value).size())) << value;
        EXPECT_EQ(exact::decimal_digit_count(value - 1), static_cast<int>(std::to_string(value - 1).size()));
    }
}

TEST(exact_arithmetic, powers_of_ten_are_the_decimal_ones) {
    for (int k = 0; k <= exact::largest_exact_power; ++k) {
        EXPECT_EQ(exact::powers_of_ten[k], std::stod("1e" + std::to_string(k))) << k;
        EXPECT_EQ(exact::inverse_powers_of_ten[k], std::stod("1e-" + std::to_string(k))) << k;
    }
    for (int k = 0; k <= exact::largest_integer_power; ++k) {
        EXPECT_EQ(std::to_string(exact::powers_of_ten_integer[k]), "1" + std::string(static_cast<std::size_t>(k), '0'));
    }
}

struct product_row {
    const char* name;
    double a, b, product;
    bool exact;  // a * b is `product` in real arithmetic
};

class product_rows : public ::testing::TestWithParam<product_row> {};

TEST_P(product_rows, product_is_exactly_as_worked_out_by_hand) {
    const product_row& row = GetParam();
    EXPECT_EQ(exact::product_is_exactly(row.a, row.b, row.product), row.exact);
    EXPECT_EQ(exact::product_is_exactly(row.b, row.a, row.product), row.exact);
}

const double two_52 = std::ldexp(1.0, 52);
const double two_53 = std::ldexp(1.0, 53);
const double one_up = 1.0 + std::ldexp(1.0, -52);  // 1 + 2^-52, the double after 1

INSTANTIATE_TEST_SUITE_P(
    table, product_rows,
    ::testing::Values(
        //          name, a, b, product, exact
        product_row{"small_integers", 3, 5, 15, true},
        product_row{"not_the_product", 3, 5, 16, false},
        product_row{"halves", 0.5, 0.5, 0.25, true},
        // (2^53 - 1) * 2 only moves the point; * 3 = 3 * 2^53 - 3 needs 55 bits and rounds to 3 * 2^53 - 4.
        product_row{"widest_mantissa_doubled", two_53 - 1, 2, 2 * two_53 - 2, true},
        product_row{"widest_mantissa_tripled", two_53 - 1, 3, 3 * two_53 - 4, false},
        // (2^26 + 1)^2 = 2^52 + 2^27 + 1 fits in 53 bits; (2^27 + 1)^2 = 2^54 + 2^28 + 1 does not.
        product_row{"square_of_53_bits", 67108865, 67108865, two_52 + 134217729, true},
        product_row{"square_of_55_bits", 134217729, 134217729, 4 * two_52 + 268435456, false},
        // The double nearest 0.1 is 7205759403792794 * 2^-56: ten of it is 1 + 2^-54 exactly, rounded to 1.
        product_row{"a_tenth_times_ten", 0.1, 10, 1, false},
        // A quarter-step coordinate, as 7500000.25 is read: 750000025 * 10^-2 rounds onto it exactly.
        product_row{"quarter_step_coordinate", 7500000.25, 100, 750000025, true},
        // (1 + 2^-52)^2 = 1 + 2^-51 + 2^-104: its last bit is lost at any scale, down to where the
        // exponents add up to -969, whose error 2^-1073 is still a (subnormal) double.
        product_row{"error_of_one_bit", one_up, one_up, 1 + std::ldexp(1.0, -51), false},
        product_row{"error_at_the_low_end", one_up, std::ldexp(one_up, -969), std::ldexp(1 + std::ldexp(1.0, -51), -969),
                    false},
        product_row{"exact_at_the_low_end", 1.5, std::ldexp(1.5, -969), std::ldexp(2.25, -969), true},
        // The largest factors that still split: 2^995 times 2^27 + 1 stays below the largest double.
        product_row{"error_at_the_high_end", std::ldexp(one_up, 995), one_up, std::ldexp(1 + std::ldexp(1.0, -51), 995),
                    false},
        product_row{"exact_at_the_high_end", std::ldexp(1.5, 995), 1.5, std::ldexp(2.25, 995), true}),
    [](const ::testing::TestParamInfo<product_row>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace window_residuals
