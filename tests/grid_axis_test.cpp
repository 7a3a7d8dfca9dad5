// The grid's axes: a value takes the cell that the search of the stretches finds, whether it is
// tried in the stretch of the most samples first or not; a larger value never takes an earlier
// cell; far samples take cells of their own and leave the bulk its cells, as many as it fills.
#include "window_statistics/grid_axis.hpp"

#include "processor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace window_residuals {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float largest = std::numeric_limits<float>::max();

std::vector<float> bulk(std::mt19937& random, int n, float extent) {
    std::uniform_real_distribution<float> position(0.0f, extent);
    std::vector<float> values;
    for (int i = 0; i < n; ++i) {
        values.push_back(position(random));
    }
    return values;
}

// Far from the bulk by distances from 1e3 to 1e38, log-uniform, of either sign.
std::vector<float> with_far(std::mt19937& random, std::vector<float> values, int n) {
    std::uniform_real_distribution<double> exponent(3.0, 38.0);
    for (int i = 0; i < n; ++i) {
        const double far = std::pow(10.0, exponent(random)) * (random() % 2 == 0 ? 1.0 : -1.0);
        values.push_back(static_cast<float>(std::max(-3.4e38, std::min(3.4e38, far))));
    }
    std::shuffle(values.begin(), values.end(), random);
    return values;
}

struct axis_case {
    const char* name;
    std::function<std::vector<float>(std::mt19937&)> coordinates;
    double width;
    std::size_t stretches;  // at least
    bool widened;
};

const axis_case axis_cases[] = {
    // name                          coordinates                                          width  stretches widened
    {"far_pair", [](std::mt19937& r) { auto v = bulk(r, 10000, 1000); v.push_back(1e30f); v.push_back(-largest); return v; },
     1.001, 3, false},
    {"many_far_samples", [](std::mt19937& r) { return with_far(r, bulk(r, 10000, 1000), 300); }, 1.001, 100, false},
    {"clusters_far_apart",
     // None holds most samples: more stretches than are picked out one by one, each found by the search.
     [](std::mt19937& r) {
         std::vector<float> v;
         for (int c = 0; c < 20; ++c) {
             for (const float at : bulk(r, 500, 100)) {
                 v.push_back(at + std::ldexp(1.0f, 4 * c));
             }
         }
         return v;
     }, 1.001, 12, false},
    {"half_at_one_far_point",
     [](std::mt19937& r) { auto v = bulk(r, 10000, 1000); v.resize(20000, 1e30f); return v; }, 1.001, 2, false},
    {"far_apart_beside_the_cells",
     [](std::mt19937& r) { auto v = bulk(r, 3000, 1e6f); v.push_back(largest); return v; }, 0.01, 2, false},
    {"cells_of_the_least_width", [](std::mt19937& r) { return bulk(r, 3000, 1000); }, 1.4e-45, 1, true},
};

grid_axis axis_over(const std::vector<float>& values, double width) {
    std::vector<std::uint32_t> keys(values.size());
    std::vector<std::uint32_t> spare(values.size());
    return grid_axis::stretches_along(values.data(), values.data(), values.data(), values.size(), width, keys.data(),
                                      spare.data(), [](std::size_t) {});
}

// The coordinates, the values next to them and their bounds, and values of every magnitude.
std::vector<float> values_near(std::mt19937& random, const std::vector<float>& coordinates, double width) {
    std::vector<float> values;
    const auto half = static_cast<float>(width / 1.001);
    for (const float v : coordinates) {
        values.insert(values.end(), {v, std::nextafter(v, inf), std::nextafter(v, -inf), v - half, v + half,
                                     static_cast<float>(v + width), static_cast<float>(v + 16 * width),
                                     static_cast<float>(v + 17 * width)});
    }
    for (int i = 0; i < 20000; ++i) {
        const auto bits = static_cast<std::uint32_t>(random());
        float v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    }
    values.insert(values.end(), {0.0f, -0.0f, largest, -largest, std::numeric_limits<float>::denorm_min()});
    values.erase(std::remove_if(values.begin(), values.end(), [](float v) { return !std::isfinite(v); }), values.end());
    return values;
}

class grid_axes : public ::testing::TestWithParam<axis_case> {};

TEST_P(grid_axes, a_value_takes_the_cell_the_search_finds_and_a_larger_value_no_earlier_cell) {
    std::mt19937 random(29);
    const axis_case& c = GetParam();
    const std::vector<float> coordinates = c.coordinates(random);
    const grid_axis axis = axis_over(coordinates, c.width);
    EXPECT_GE(axis.stretches(), c.stretches);
    EXPECT_EQ(axis.widened(), c.widened);
    std::vector<float> values = values_near(random, coordinates, c.width);
    for (const float v : values) {
        ASSERT_EQ(axis.cell_of_finite(v), axis.cell_found_by_search(v)) << v;
        ASSERT_EQ(axis.cell_of(v), axis.cell_found_by_search(v)) << v;
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(axis.cell_of(-inf), 0);
    EXPECT_EQ(axis.cell_of(inf), axis.cells() - 1);
    EXPECT_EQ(axis.cell_of(std::numeric_limits<double>::quiet_NaN()), 0);
    std::int64_t previous = 0;
    for (const float v : values) {
        const std::int64_t cell = axis.cell_of(v);
        ASSERT_GE(cell, previous) << v;
        ASSERT_LT(cell, axis.cells()) << v;
        previous = cell;
    }
}

INSTANTIATE_TEST_SUITE_P(axes, grid_axes, ::testing::ValuesIn(axis_cases),
                         [](const ::testing::TestParamInfo<axis_case>& axis) { return std::string(axis.param.name); });

TEST(grid_axis, far_samples_take_cells_of_their_own_and_leave_the_bulk_its_cells) {
    std::mt19937 random(31);
    const std::vector<float> alone = bulk(random, 10000, 1000);
    const auto low = static_cast<double>(*std::min_element(alone.begin(), alone.end()));
    const auto high = static_cast<double>(*std::max_element(alone.begin(), alone.end()));
    const grid_axis one = grid_axis::one_stretch(low, high, 1.001);
    ASSERT_FALSE(grid_axis::too_wide_for_one_stretch(low, high, 1.001));
    for (const float far : {1e10f, 1e30f, largest}) {
        SCOPED_TRACE(far);
        std::vector<float> values = alone;
        values.insert(values.begin() + 5000, {far, -far, far});
        ASSERT_TRUE(grid_axis::too_wide_for_one_stretch(-far, far, 1.001));
        const grid_axis axis = axis_over(values, 1.001);
        EXPECT_EQ(axis.stretches(), 3u);
        EXPECT_EQ(axis.cells(), one.cells() + 2);
        // Each bulk sample in the cell of the bulk alone's grid, one past the far one below it.
        for (const float v : alone) {
            ASSERT_EQ(axis.cell_of_finite(v), one.cell_of_finite(v) + 1) << v;
        }
        EXPECT_EQ(axis.cell_of_finite(-far), 0);
        EXPECT_EQ(axis.cell_of_finite(far), axis.cells() - 1);
    }
}

TEST(grid_axis, samples_spread_evenly_beside_tiny_cells_stay_in_one_stretch) {
    // On a lattice 0.01 apart, cells of 1e-4 and 1e-6: 10^7 and 10^9 cells, one stretch, and the far
    // sample's; past 2^30 cells, wider ones.
    std::mt19937 random(41);
    std::vector<float> values;
    for (int i = 0; i < 50000; ++i) {
        values.push_back(static_cast<float>(random() % 100000) / 100.0f);
    }
    values.push_back(1e30f);
    for (const double width : {1e-4, 1e-6, 1e-7}) {
        SCOPED_TRACE(width);
        const grid_axis axis = axis_over(values, width);
        EXPECT_EQ(axis.stretches(), 2u);
        EXPECT_EQ(axis.widened(), width < 1e-6);
        EXPECT_LE(axis.cells(), std::int64_t{1} << 30);
    }
}

TEST(grid_axis, keys_sort_as_their_coordinates) {
    std::mt19937 random(37);
    const float ordered[] = {-inf, -largest, -1e30f, -1.0f, -std::numeric_limits<float>::denorm_min(), -0.0f, 0.0f,
                             std::numeric_limits<float>::denorm_min(), 1.0f, 1e30f, largest, inf};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        EXPECT_LT(grid_axis::key_of_coordinate(ordered[i]), grid_axis::key_of_coordinate(ordered[i + 1])) << i;
        EXPECT_EQ(bits_of(grid_axis::coordinate_of_key(grid_axis::key_of_coordinate(ordered[i]))), bits_of(ordered[i]));
    }
    // Keys of every kind, many alike, and keys all alike, whose passes move nothing.
    for (const std::uint32_t alike : {0u, 0x80000001u}) {
        std::vector<std::uint32_t> keys(200000);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            keys[i] = alike != 0 ? alike : i % 3 == 0 ? static_cast<std::uint32_t>(random() % 50) : static_cast<std::uint32_t>(random());
        }
        std::vector<std::uint32_t> expected = keys;
        std::sort(expected.begin(), expected.end());
        std::vector<std::uint32_t> spare(keys.size());
        std::size_t told = 0;
        const std::uint32_t* const sorted =
            grid_axis::sort_keys(keys.data(), spare.data(), keys.size(), [&told](std::size_t done) { told = std::max(told, done); });
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sorted));
        EXPECT_GT(told, 0u);
        EXPECT_LT(told, 4 * keys.size());
    }
}

}  // namespace
}  // namespace window_residuals
