// The step in which single precision holds an axis's coordinates, and the notes it gives.
#include "console_run/precision_note.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace window_residuals {
namespace {

// Pins down the spacing of single-precision values at an axis's largest magnitude, then the
// console notes that depend on it. A table of cases feeds coordinate_step directly, while
// notes_for runs write_precision_notes on a temporary stream and hands back the text for
// comparison with the exact wording.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct step_case {
    const char* name;
    sample_table values;
    double step;  // 2^(E-23) for the largest finite |value| m, 2^E <= m < 2^(E+1)
};

class coordinate_steps : public ::testing::TestWithParam<step_case> {};

TEST_P(coordinate_steps, follow_the_largest_finite_value) {
    // Exact comparison of doubles holds here because each expected step is zero or a power of two,
    // which a double stores without rounding.
    EXPECT_EQ(coordinate_step(GetParam().values), GetParam().step);
}

// For 7503326, 2^22 <= m < 2^23, so the step is 2^(22-23) = 0.5; at 8388608 = 2^23 it doubles to
// 1. Magnitudes below the smallest normal value give 0, as does a table with no finite value.
INSTANTIATE_TEST_SUITE_P(
    table, coordinate_steps,
    ::testing::Values(step_case{"utm_northing", {7503326.0f, 7500000.0f}, 0.5},
                      step_case{"a_power_of_two_begins_its_step", {8388608.0f}, 1.0},
                      step_case{"just_below_a_power_of_two", {8388607.5f}, 0.5},
                      step_case{"utm_easting", {401191.09f}, 0.03125},
                      step_case{"negative_values_by_their_size", {-7503326.0f, 3.0f}, 0.5},
                      step_case{"largest_finite_value", {std::numeric_limits<float>::max()}, std::ldexp(1.0, 104)},
                      step_case{"smallest_normal_value", {std::numeric_limits<float>::min()}, std::ldexp(1.0, -149)},
                      step_case{"subnormal_values_have_none", {1e-40f, -1e-39f}, 0.0},
                      step_case{"zeros_have_none", {0.0f, -0.0f}, 0.0},
                      step_case{"not_a_number_and_infinity_take_no_part", {nan, inf, -inf, 3.0f}, std::ldexp(1.0, -22)},
                      step_case{"no_finite_value", {nan, inf}, 0.0},
                      step_case{"no_value", {}, 0.0}),
    testing::case_name());

std::string notes_for(const sample_set& samples, window_size size) {
    std::FILE* console = testing::temporary_stream();
    const bool noted = write_precision_notes(samples, size, console);
    const std::string text = testing::read_all(console);
    std::fclose(console);
    // The returned flag must agree with the stream: true exactly when some text was written.
    EXPECT_EQ(noted, !text.empty());
    return text;
}

TEST(precision_notes, come_where_the_step_is_more_than_a_hundredth_of_the_window) {
    const sample_set utm{{401191.09f}, {7503325.35f}, {500.0f}};
    // The step 0.5 of y against dy / 100: exactly a hundredth is not more.
    EXPECT_EQ(notes_for(utm, {15.0f, 50.0f}), "");
    // Now dy / 100 is 0.49, below the step 0.5, while dx / 100 = 0.15 stays above x's step
    // 0.03125, so y alone is named.
    EXPECT_EQ(notes_for(utm, {15.0f, 49.0f}),
              "\nNote: y is held in steps of 0.5 (single precision), more than a hundredth of dy; "
              "subtract a common origin from x and y for a window this small");
    // 401191.09 lies between 2^18 and 2^19, hence the step 2^-5 = 0.03125, just over 3 / 100; an
    // infinite dy keeps y silent.
    EXPECT_EQ(notes_for(utm, {3.0f, inf}),
              "\nNote: x is held in steps of 0.03125 (single precision), more than a hundredth of dx; "
              "subtract a common origin from x and y for a window this small");
    EXPECT_EQ(notes_for(utm, {inf, inf}), "");
}

}  // namespace
}  // namespace window_residuals
