// Window statistics: which samples a window holds, and the figures that follow.
#include "window_statistics/window_statistics.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace window_residuals {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// The float nan above goes into sample coordinates and window sizes; this one fills the double
// std_dev column, where it marks a window of exactly one sample.
constexpr double nan_std_dev = std::numeric_limits<double>::quiet_NaN();

struct sample {
    float x, y, z;
};

// Turns rows into three parallel arrays, pushing to all three for each row. Row i therefore ends
// up at index i in x, y and z, and a centre given as a row number picks the same sample in the
// set.
sample_set make_set(const std::vector<sample>& samples) {
    sample_set set;
    for (const sample& s : samples) {
        set.x.push_back(s.x);
        set.y.push_back(s.y);
        set.z.push_back(s.z);
    }
    return set;
}

// One row of the table below. Rows fill the fields by position, so a change of field order must be
// carried through every row.
struct window_case {
    const char* name;
    std::vector<sample> samples;
    window_size size;
    // Zero-based index into samples; the residual is that sample's z minus the window mean.
    std::int32_t centre;
    // expected; a not-a-number std_dev is written nan_std_dev
    std::int32_t npts_win;
    double mean;
    double std_dev;
    double residual;
};

class window_statistics_cases : public ::testing::TestWithParam<window_case> {};

// Figures are compared exactly, without a tolerance, so a change in the order or precision of the
// arithmetic can fail a row.
TEST_P(window_statistics_cases, match_the_expected_figures) {
    const window_case& c = GetParam();
    const window_stats stats = compute_window_stats(make_set(c.samples), c.centre, c.size);
    EXPECT_EQ(stats.npts_win, c.npts_win);
    // An empty window is checked only for its count and zero sums. The zeros its row gives for
    // mean, std_dev and residual are fillers that are never compared.
    if (c.npts_win == 0) {
        EXPECT_EQ(stats.sum_z, 0.0);
        EXPECT_EQ(stats.sum_z2, 0.0);
        return;
    }
    EXPECT_EQ(stats.mean, c.mean);
    // A not-a-number is unequal even to itself, so EXPECT_EQ could not match it.
    if (std::isnan(c.std_dev)) {
        EXPECT_TRUE(std::isnan(stats.std_dev)) << stats.std_dev;
    } else {
        EXPECT_EQ(stats.std_dev, c.std_dev);
    }
    EXPECT_EQ(stats.residual, c.residual);
}

// The samples lie 0.5 apart on both axes, so with size {1, 1} each is in the other's window. With
// z of 1 and 3 the mean is 2, the variance (2*10 - 4*4) / (2*1) = 2, and the residuals are -1 and
// 1.
const std::vector<sample> one_and_three = {{0, 0, 1}, {0.5f, 0.5f, 3}};

std::vector<sample> copies(sample s, int n) { return std::vector<sample>(static_cast<std::size_t>(n), s); }

// The bounds are strict: a sample exactly dx or dy away is outside. Near 7500000 adjacent floats
// are 0.5 apart, so adding or subtracting 0.25 is a tie that rounds back to 7500000; both bounds
// then equal the centre and shut it out. With 0.3 they round to 7499999.5 and 7500000.5, which
// hold it.
INSTANTIATE_TEST_SUITE_P(
    table, window_statistics_cases,
    ::testing::Values(
        //          name, samples, {dx, dy}, centre, npts_win, mean, std_dev, residual
        window_case{"sample_on_x_bound_is_outside", {{0, 0, 1}, {1, 0, 5}}, {1, 1}, 0, 1, 1, nan_std_dev, 0},
        window_case{"sample_on_y_bound_is_outside", {{0, 0, 1}, {0, -1, 5}}, {1, 1}, 0, 1, 1, nan_std_dev, 0},
        window_case{"sample_just_inside_x_bound", {{0, 0, 1}, {0.999f, 0, 3}}, {1, 1}, 0, 2, 2, std::sqrt(2.0), -1},
        window_case{"sample_just_inside_y_bound", {{0, 0, 1}, {0, -0.999f, 3}}, {1, 1}, 1, 2, 2, std::sqrt(2.0), 1},
        window_case{"window_spans_twice_dx", {{0, 0, 1}, {1.5f, 0, 3}}, {2, 2}, 0, 2, 2, std::sqrt(2.0), -1},
        window_case{"bounds_rounded_onto_centre_leave_window_empty", {{7500000, 0, 1}}, {0.25f, 1}, 0, 0, 0, 0, 0},
        window_case{"bounds_rounded_apart_hold_the_centre", {{7500000, 0, 1}}, {0.3f, 1}, 0, 1, 1, nan_std_dev, 0},
        window_case{"lone_sample_has_no_spread", {{100, 200, 5}}, {1, 1}, 0, 1, 5, nan_std_dev, 0},
        window_case{"pair_first", one_and_three, {1, 1}, 0, 2, 2, std::sqrt(2.0), -1},
        window_case{"pair_second", one_and_three, {1, 1}, 1, 2, 2, std::sqrt(2.0), 1},
        window_case{"zero_dx_holds_nothing", one_and_three, {0, 1}, 0, 0, 0, 0, 0},
        window_case{"zero_dy_holds_nothing", one_and_three, {1, 0}, 0, 0, 0, 0, 0},
        window_case{"negative_dx_holds_nothing", one_and_three, {-1, 1}, 0, 0, 0, 0, 0},
        window_case{"not_a_number_dx_holds_nothing", one_and_three, {nan, 1}, 0, 0, 0, 0, 0},
        window_case{"infinite_window_holds_every_finite_sample", {{0, 0, 1}, {1e30f, -1e30f, 3}, {inf, 0, 9}},
                    {inf, inf}, 0, 2, 2, std::sqrt(2.0), -1},
        window_case{"not_a_number_coordinate_is_in_no_window", {{0, 0, 1}, {nan, 0, 9}, {0, nan, 9}}, {1, 1}, 0, 1,
                    1, nan_std_dev, 0},
        window_case{"centre_with_not_a_number_coordinate_has_empty_window", {{nan, 0, 1}, {0, 0, 9}}, {1, 1}, 0, 0,
                    0, 0, 0},
        window_case{"infinite_coordinate_is_in_no_window", {{0, 0, 1}, {inf, 0, 9}}, {inf, 1}, 0, 1, 1,
                    nan_std_dev, 0},
        window_case{"centre_at_infinity_has_empty_window", {{inf, 0, 1}, {0, 0, 9}}, {inf, 1}, 0, 0, 0, 0, 0},
        // 40 equal values: rounding leaves n*sum_z2 - sum_z*sum_z at -0.1875, taken as no spread.
        window_case{"negative_variance_from_rounding_is_zero", copies({3, 4, 502744.15625f}, 40), {1, 1}, 7, 40,
                    502744.15625, 0, 0}),
    testing::case_name());

TEST(window_statistics, lone_sample_spread_is_the_invalid_division_result) {
    // With n = 1 and z = 2 the numerator is 1*4 - 2*2 = 0 and the denominator 1*0 = 0.
    const window_stats stats = compute_window_stats(make_set({{1, 1, 2}}), 0, {1, 1});
    // 0/0 on IEEE hardware: a not-a-number, never a number the report could mistake for a spread.
    EXPECT_TRUE(std::isnan(stats.std_dev));
    EXPECT_EQ(stats.sum_z, 2.0);
    EXPECT_EQ(stats.sum_z2, 4.0);
}

TEST(window_statistics, large_window_denominator_does_not_overflow) {
    // 50,000 samples in one window: n(n - 1) is past the range of 32 bits.
    std::vector<sample> samples;
    for (int i = 0; i < 50000; ++i) {
        samples.push_back({0, 0, i % 2 == 0 ? 0.0f : 2.0f});
    }
    const window_stats stats = compute_window_stats(make_set(samples), 1, {1, 1});
    // Stops the test on a wrong count, since the figures below all assume 50,000 samples.
    ASSERT_EQ(stats.npts_win, 50000);
    EXPECT_EQ(stats.mean, 1.0);
    // sum_z is 50,000 and sum_z2 is 100,000, so the numerator is 5e9 - 2.5e9 = 2.5e9. The
    // denominator 50,000 * 49,999 = 2,499,950,000 exceeds the signed 32-bit maximum of
    // 2,147,483,647.
    EXPECT_EQ(stats.std_dev, std::sqrt(2.5e9 / 2499950000.0));
    EXPECT_EQ(stats.residual, 1.0);
}

TEST(window_statistics, sums_run_in_ascending_sample_order) {
    // Double addition is not associative: 2^53 + 1 rounds back to 2^53, so the order shows.
    const float big = 9007199254740992.0f;  // 2^53
    const window_stats stats = compute_window_stats(make_set({{0, 0, big}, {0, 0, 1}, {0, 0, 1}}), 0, {1, 1});
    EXPECT_EQ(stats.sum_z, 9007199254740992.0);
    // Here the ones add up to 2 first, and 2^53 + 2 is exact in a double, so the total ends in 994
    // rather than 992.
    const window_stats reversed = compute_window_stats(make_set({{0, 0, 1}, {0, 0, 1}, {0, 0, big}}), 0, {1, 1});
    EXPECT_EQ(reversed.sum_z, 9007199254740994.0);
}

}  // namespace
}  // namespace window_residuals
