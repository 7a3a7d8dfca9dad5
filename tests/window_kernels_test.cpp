// The kernels against the plain test of each candidate in turn, on large generated tables, each
// kernel of the table of paths in turn (one the machine lacks is skipped, by its name), bit for bit: the candidates inside a box, in their order; each
// window's sums in the candidates' order; each window's sums in any order where no sum rounds;
// and whether the sums can round. Runs of every length up to a few groups meet each kernel's last,
// short group, and runs in records (a stride of eight floats) their gathered reads.
#include "window_statistics/window_kernels.hpp"

#include "processor.hpp"
#include "window_statistics/exactness_check.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace window_residuals {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Each test runs once for every kernel of the table, named by it.
class kernels : public ::testing::TestWithParam<path_entry<window_kernel>> {};

// Candidates x, y and z, each table both side by side and, as the index keeps them, in records
// of eight floats.
struct candidate_table {
    std::vector<float> x;
    std::vector<float> y;
    std::vector<float> z;
    std::vector<float> records;

    void add(float cx, float cy, float cz) {
        x.push_back(cx);
        y.push_back(cy);
        z.push_back(cz);
        records.insert(records.end(), {cx, cy, cz, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    }
    // Candidates [first, first + count), side by side or in records.
    candidate_run run(std::size_t first, std::size_t count, bool in_records) const {
        if (in_records) {
            const float* r = records.data() + 8 * first;
            return {r, r + 1, r + 2, count, 8};
        }
        return {x.data() + first, y.data() + first, z.data() + first, count, 1};
    }
};

// Coordinates around the box of 0 to 10 by 0 to 5, many of them on its edges or next to them, all
// finite, as the index's candidates are; z as `make_z` gives.
template <class make_z>
candidate_table generated(std::mt19937& random, std::size_t count, make_z z_of) {
    const float odd[] = {0.0f, -0.0f, 10.0f, 5.0f, 1e-45f, -1e-45f, 3e38f, -3e38f, 9.999999f, 5.0000005f};
    std::uniform_real_distribution<float> around(-2.0f, 12.0f);
    candidate_table table;
    for (std::size_t k = 0; k < count; ++k) {
        const auto pick = static_cast<unsigned>(random() % 40);
        const float x = pick < 10 ? odd[pick] : around(random);
        const float y = pick >= 10 && pick < 20 ? odd[pick - 10] : around(random) / 2;
        table.add(x, y, z_of(random));
    }
    return table;
}

// Windows of every kind around the candidates, as the boxes of a group of them are.
std::vector<window_bounds> windows_of(std::mt19937& random, std::size_t count) {
    std::uniform_real_distribution<float> centre(-1.0f, 11.0f);
    std::uniform_real_distribution<float> half(0.1f, 4.0f);
    const window_bounds odd[] = {
        {0, 10, 0, 5},           // edges that candidates lie on: those are outside
        {-inf, inf, -inf, inf},  // every candidate
        {-inf, 10, 0, inf},      // half open
        {5, 1, 0, 5},            // empty: low above high
    };
    std::vector<window_bounds> windows;
    for (std::size_t w = 0; w < count; ++w) {
        if (random() % 8 == 0) {
            windows.push_back(odd[random() % 4]);
            continue;
        }
        const float cx = centre(random);
        const float cy = centre(random) / 2;
        const float dx = half(random);
        windows.push_back({cx - dx, cx + dx, cy - dx / 2, cy + dx / 2});
    }
    return windows;
}

// The plain scan's sums over the candidates in their order.
window_sums plainly(const std::vector<candidate_run>& runs, const window_bounds& b) {
    window_sums sums;
    for (const candidate_run& run : runs) {
        for (std::size_t k = 0; k < run.count; ++k) {
            const std::size_t at = k * run.stride;
            if (b.holds(run.x[at], run.y[at])) {
                sums.add(run.z[at]);
            }
        }
    }
    return sums;
}

void expect_same(const window_sums& actual, const window_sums& expected, const std::string& where) {
    EXPECT_EQ(actual.npts_win, expected.npts_win) << where;
    // Which of two not-a-numbers an addition keeps is the processor's; any not-a-number is one.
    if (std::isnan(expected.sum_z)) {
        EXPECT_TRUE(std::isnan(actual.sum_z)) << where;
    } else {
        EXPECT_EQ(bits_of(actual.sum_z), bits_of(expected.sum_z)) << where;
    }
    if (std::isnan(expected.sum_z2)) {
        EXPECT_TRUE(std::isnan(actual.sum_z2)) << where;
    } else {
        EXPECT_EQ(bits_of(actual.sum_z2), bits_of(expected.sum_z2)) << where;
    }
}

// Every length up to a few groups of sixteen, so that each kernel's last short group is met, then all.
std::vector<std::size_t> lengths(std::size_t all) {
    std::vector<std::size_t> counts;
    for (std::size_t n = 0; n <= 40; ++n) {
        counts.push_back(n);
    }
    counts.push_back(all);
    return counts;
}

TEST_P(kernels, keep_the_candidates_inside_a_box_in_their_order) {
    WINDOW_RESIDUALS_SKIP_WITHOUT(GetParam());
    const window_kernel kernel = GetParam().path;
    std::mt19937 random(20261222);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    const candidate_table table = generated(random, 100000, [&](std::mt19937& r) { return value(r); });
    const std::vector<window_bounds> boxes = windows_of(random, 12);
    const std::size_t room = table.x.size() + keep_padding;
    for (const bool in_records : {false, true}) {
        SCOPED_TRACE(in_records ? "in records" : "side by side");
        for (const window_bounds& box : boxes) {
            for (const std::size_t count : lengths(table.x.size())) {
                std::vector<std::uint32_t> expected;
                for (std::size_t k = 0; k < count; ++k) {
                    if (box.holds(table.x[k], table.y[k])) {
                        expected.insert(expected.end(), {bits_of(table.x[k]), bits_of(table.y[k]), bits_of(table.z[k])});
                    }
                }
                std::vector<float> x(room, 7.0f);
                std::vector<float> y(room, 7.0f);
                std::vector<float> z(room, 7.0f);
                const std::size_t kept =
                    keep_inside(kernel, table.run(0, count, in_records), box, x.data(), y.data(), z.data());
                std::vector<std::uint32_t> actual;
                for (std::size_t k = 0; k < kept && k < room; ++k) {
                    actual.insert(actual.end(), {bits_of(x[k]), bits_of(y[k]), bits_of(z[k])});
                }
                ASSERT_EQ(actual, expected) << "of " << count << " candidates";
            }
        }
    }
}

TEST_P(kernels, windows_side_by_side_add_in_the_candidates_order) {
    WINDOW_RESIDUALS_SKIP_WITHOUT(GetParam());
    const window_kernel kernel = GetParam().path;
    // z of seven digits and of every size, with infinities and not-a-numbers: sums that round.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> digits(1000000, 9999999);
    std::uniform_int_distribution<int> exponent(-20, 20);
    const candidate_table table = generated(random, 3000, [&](std::mt19937& r) {
        const auto pick = r() % 100;
        return pick == 0 ? inf : pick == 1 ? -nan : std::ldexp(static_cast<float>(digits(r)), exponent(r));
    });
    for (const bool in_records : {false, true}) {
        SCOPED_TRACE(in_records ? "in records" : "side by side");
        for (const std::size_t window_count : {1, 3, 8, 9, 16, 17, 31, 32, 33, 70}) {
            const std::vector<window_bounds> windows = windows_of(random, window_count);
            for (const std::size_t count : lengths(table.x.size())) {
                const candidate_run run = table.run(0, count, in_records);
                std::vector<window_sums> sums(window_count);
                sum_in_sample_order(kernel, run, windows.data(), window_count, sums.data());
                for (std::size_t w = 0; w < window_count; ++w) {
                    expect_same(sums[w], plainly({run}, windows[w]),
                                std::to_string(window_count) + " windows, " + std::to_string(count) +
                                    " candidates, window " + std::to_string(w));
                }
                if (::testing::Test::HasFailure()) {
                    return;
                }
            }
        }
    }
}

TEST_P(kernels, windows_over_lanes_of_candidates_where_no_sum_rounds) {
    WINDOW_RESIDUALS_SKIP_WITHOUT(GetParam());
    const window_kernel kernel = GetParam().path;
    // Whole z below 2^20: no sum of a few thousand rounds, so any order gives the plain scan's bits.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> whole(-(1 << 20), 1 << 20);
    const candidate_table table = generated(random, 3000, [&](std::mt19937& r) { return static_cast<float>(whole(r)); });
    for (const bool in_records : {false, true}) {
        SCOPED_TRACE(in_records ? "in records" : "side by side");
        for (const std::size_t window_count : {1, 2, 3, 4, 5, 7, 40}) {
            const std::vector<window_bounds> windows = windows_of(random, window_count);
            for (const std::size_t count : lengths(1000)) {
                // The candidates in three runs of their own lengths, as from three rows.
                const std::vector<candidate_run> runs = {table.run(0, count, in_records),
                                                         table.run(1000, count / 2, in_records),
                                                         table.run(2000, (count * 7) % 41, in_records)};
                ASSERT_TRUE(sums_are_exact(window_kernel::portable, runs.data(), runs.size()));
                std::vector<window_sums> sums(window_count);
                sum_each_inside(kernel, runs.data(), runs.size(), windows.data(), window_count, sums.data());
                for (std::size_t w = 0; w < window_count; ++w) {
                    expect_same(sums[w], plainly(runs, windows[w]),
                                std::to_string(window_count) + " windows, " + std::to_string(count) +
                                    " candidates, window " + std::to_string(w));
                }
                if (::testing::Test::HasFailure()) {
                    return;
                }
            }
        }
    }
}

// z on both sides of the limits of exact sums: large and small together, subnormals, zeros,
// not-a-numbers; each table of every count, most candidates `z` of either sign and the middle
// one `other` where that is not 0.
struct z_case {
    const char* name;
    float z;
    float other;
};
const z_case z_cases[] = {
    {"whole_metres", 500.0f, 0.0f},
    {"seven_digits", 1234.567f, 0.0f},
    {"a_small_one_among_large", 4.0e6f, 1.0e-3f},
    {"subnormal", 1e-45f, 0.0f},
    {"zeros_of_both_signs", 0.0f, -0.0f},
    {"an_infinity", 1.0f, inf},
    {"a_not_a_number", 1.0f, nan},
    {"near_the_limit", 8388607.0f, 0.5f},
};
const std::size_t z_counts[] = {1, 2, 15, 16, 17, 100, 3000, 70000};

candidate_table table_of(const z_case& c, std::size_t count, std::mt19937& random) {
    candidate_table table;
    for (std::size_t k = 0; k < count; ++k) {
        table.add(0.0f, 0.0f, k == count / 2 && c.other != 0.0f ? c.other : (random() % 2 != 0 ? c.z : -c.z));
    }
    return table;
}

exactness_check check_of(const candidate_table& table) {
    exactness_check check;
    for (const float z : table.z) {
        check.add(z);
    }
    return check;
}

TEST(exactness_check, bound_that_needs_no_sum_tells_no_sums_exact_that_the_check_does_not) {
    std::mt19937 random(5);
    for (const z_case& c : z_cases) {
        for (const std::size_t count : z_counts) {
            const candidate_table table = table_of(c, count, random);
            std::uint32_t largest = 0;
            int least_unit = exactness_check::no_unit;
            for (const float z : table.z) {
                largest = std::max(largest, bits_of(z) & 0x7fffffffu);
                least_unit = std::min(least_unit, exactness_check::unit_of(z));
            }
            // The bound may leave sums exact that it does not tell, never the reverse.
            float largest_z;
            std::memcpy(&largest_z, &largest, sizeof largest_z);
            if (exactness_check::exact_by_bound(count, largest_z, least_unit)) {
                EXPECT_TRUE(check_of(table).exact()) << c.name << ", " << count << " candidates";
            }
        }
    }
}

TEST_P(kernels, tell_sums_that_may_round_as_the_exactness_check_does) {
    WINDOW_RESIDUALS_SKIP_WITHOUT(GetParam());
    const window_kernel kernel = GetParam().path;
    std::mt19937 random(5);
    for (const z_case& c : z_cases) {
        for (const std::size_t count : z_counts) {
            const candidate_table table = table_of(c, count, random);
            const bool exact = check_of(table).exact();
            for (const bool in_records : {false, true}) {
                const candidate_run run = table.run(0, count, in_records);
                EXPECT_EQ(sums_are_exact(kernel, &run, 1), exact)
                    << c.name << ", " << count << " candidates" << (in_records ? ", in records" : "");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(paths, kernels, ::testing::ValuesIn(window_kernels), testing::path_name());

}  // namespace
}  // namespace window_residuals
