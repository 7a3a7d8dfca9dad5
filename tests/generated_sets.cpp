// The generated sample sets of the index tests.
#include "generated_sets.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace window_residuals::testing {

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

}  // namespace

using namespace paths;

void add(sample_set& set, float x, float y, float z) {
    set.x.push_back(x);
    set.y.push_back(y);
    set.z.push_back(z);
}

sample_set uniform(std::mt19937& random, int n, float x0, float y0, float extent) {
    std::uniform_real_distribution<float> position(0.0f, extent);
    std::normal_distribution<float> value(500.0f, 30.0f);
    sample_set set;
    for (int i = 0; i < n; ++i) {
        // Drawn one by one: the order in which a call's arguments are made is the compiler's own.
        const float x = position(random);
        const float y = position(random);
        add(set, x0 + x, y0 + y, value(random));
    }
    return set;
}

// n samples spread evenly over a square of side `extent`, from (x0, y0).
sample_set uniform_block(std::mt19937& random, int n, float x0, float y0, float extent, sample_set set = {}) {
    const sample_set block = uniform(random, n, x0, y0, extent);
    set.x.append(block.x.data(), block.x.size());
    set.y.append(block.y.data(), block.y.size());
    set.z.append(block.z.data(), block.z.size());
    return set;
}

// Samples in random order, as files often hold them after a merge.
sample_set shuffled(std::mt19937& random, sample_set set) {
    for (std::size_t i = set.x.size(); i > 1; --i) {
        const std::size_t j = std::uniform_int_distribution<std::size_t>(0, i - 1)(random);
        std::swap(set.x[i - 1], set.x[j]);
        std::swap(set.y[i - 1], set.y[j]);
        std::swap(set.z[i - 1], set.z[j]);
    }
    return set;
}

// A share of the set moved onto one far point, as stray zero records are.
sample_set with_far_point(std::mt19937& random, int n, int per_thousand) {
    sample_set set = uniform(random, n, 400000, 7500000, 300);
    for (std::size_t i = 0; i < set.x.size(); ++i) {
        if (static_cast<int>(random() % 1000) < per_thousand) {
            set.x[i] = 0;
            set.y[i] = 0;
        }
    }
    return set;
}

// z of seven significant digits, as 1234.567: sums of such z round.
sample_set with_seven_digit_z(std::mt19937& random, sample_set set) {
    std::uniform_int_distribution<int> thousandths(1000000, 9999999);
    for (float& z : set.z) {
        z = static_cast<float>(thousandths(random)) / 1000.0f;
    }
    return set;
}

// z from 2^-27 to 2^28 of either sign, a few infinite or not a number.
sample_set with_mixed_magnitudes(std::mt19937& random, sample_set set) {
    std::uniform_real_distribution<float> significand(1.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-27, 27);
    const float odd[] = {inf, -inf, nan, -nan};
    for (float& z : set.z) {
        const auto pick = static_cast<unsigned>(random() % 100);
        const float sign = pick % 2 == 0 ? 1.0f : -1.0f;
        const float m = significand(random);
        z = pick < 4 ? odd[pick] : sign * std::ldexp(m, exponent(random));
    }
    return set;
}

// More samples at one far point than a cell is copied for, a few more spread in its cell, and a
// survey elsewhere; z as `z_of` makes them.
sample_set crowded_far_point(std::mt19937& random, sample_set (*z_of)(std::mt19937&, sample_set)) {
    sample_set set = uniform(random, 3000, 400000, 7500000, 300);
    std::uniform_real_distribution<float> in_cell(0.0f, 10.0f);
    for (int i = 0; i < 67000; ++i) {
        add(set, 0, 0, 0);
    }
    for (int i = 0; i < 40; ++i) {
        const float x = in_cell(random);
        add(set, x, in_cell(random), 0);
    }
    return z_of(random, shuffled(random, std::move(set)));
}

// A bulk of 1500 samples over 100 by 100 from 0 0, about fifteen in a window of 10 by 10.
sample_set bulk(std::mt19937& random) { return uniform(random, 1500, 0, 0, 100); }

// The bulk and a sample far along x and one far along y, in random order.
sample_set with_far_pair(std::mt19937& random, float far_x, float far_y) {
    sample_set set = bulk(random);
    add(set, far_x, 50, 1);
    add(set, 50, far_y, 2);
    return shuffled(random, std::move(set));
}

// The bulk, 1 % of its samples moved by `move(random, x, y)`, picked at random.
template <typename move_far>
sample_set with_one_percent_moved(std::mt19937& random, move_far move) {
    sample_set set = bulk(random);
    for (std::size_t i = 0; i < set.x.size(); ++i) {
        if (random() % 100 == 0) {
            move(random, set.x[i], set.y[i]);
        }
    }
    return set;
}

// Whole metres from -500 to 3000: no sum of a few thousand of them rounds.
sample_set with_whole_z(std::mt19937& random, sample_set set) {
    std::uniform_int_distribution<int> metres(-500, 3000);
    for (float& z : set.z) {
        z = static_cast<float>(metres(random));
    }
    return set;
}

// Half of 2 * n samples over a square field of side `field`, the other half in a patch of side
// `patch` at `offset` from the field's corner, all in random order.
sample_set patch_in_a_field(std::mt19937& random, int n, float field, float offset, float patch) {
    sample_set set = uniform_block(random, n, 400000, 7500000, field);
    set = uniform_block(random, n, 400000 + offset, 7500000 + offset, patch, std::move(set));
    return shuffled(random, std::move(set));
}

// n samples along a strip `length` long from west to east and `width` across, z of seven digits.
sample_set thin_strip(std::mt19937& random, int n, float length, float width) {
    sample_set set;
    std::uniform_real_distribution<float> along(0.0f, length);
    std::uniform_real_distribution<float> across(0.0f, width);
    for (int i = 0; i < n; ++i) {
        const float x = 400000.0f + along(random);
        add(set, x, 7500000.0f + across(random), 0.0f);
    }
    return with_seven_digit_z(random, std::move(set));
}

const std::vector<set_case>& small_sets() {
    static const std::vector<set_case> sets = {

    {"random_survey", [](std::mt19937& r) { return uniform(r, 1500, 400000, 7500000, 1000); }, {15, 15},
     three_rows | any_order},
    {"random_small_coordinates", [](std::mt19937& r) { return uniform(r, 1500, 0, 0, 1e-6f); }, {1e-7f, 1e-7f},
     three_rows | sample_order},
    {"random_near_1e7", [](std::mt19937& r) { return uniform(r, 1000, 1e7f, 1e7f, 50); }, {1, 0.5f},
     three_rows | further | any_order | shared},
    {"clustered",
     [](std::mt19937& r) {
         sample_set set;
         std::normal_distribution<float> spread(0.0f, 2.0f);
         std::uniform_int_distribution<int> cluster(0, 4);
         for (int i = 0; i < 1500; ++i) {
             const float centre = 1000.0f * static_cast<float>(cluster(r));
             const float x = centre + spread(r);
             const float y = centre / 2 + spread(r);
             add(set, x, y, spread(r));
         }
         add(set, -1e6f, 1e6f, 3);  // a far outlier, in a cell of its own
         return set;
     }, {15, 15}, three_rows | any_order | sample_order | grouped},
    {"on_exact_grid_bounds",
     [](std::mt19937& r) {
         sample_set set;
         std::uniform_int_distribution<int> lattice(0, 30);
         for (int i = 0; i < 1200; ++i) {
             const auto x = static_cast<float>(lattice(r));
             const auto y = static_cast<float>(lattice(r)) * 0.5f;
             add(set, x, y, static_cast<float>(lattice(r)));
         }
         return set;
     }, {1, 0.5f}, three_rows | any_order | shared},
    {"duplicates_and_pathological_values",
     [](std::mt19937& r) {
         sample_set set = uniform(r, 800, -50, -50, 100);
         const float odd[] = {nan, inf, -inf, 0.0f, -0.0f, 1e-7f, -1e-7f, 1e7f, 3e38f, -3e38f};
         std::uniform_int_distribution<int> pick(0, 9);
         for (int i = 0; i < 300; ++i) {
             const float x = odd[pick(r)];
             const float y = odd[pick(r)];
             add(set, x, y, i % 7 == 0 ? odd[pick(r)] : 1.0f);
             add(set, 10, 10, 2);  // many samples at one point
         }
         return set;
     }, {15, 15}, three_rows | any_order | sample_order | shared | grouped | stretches},
    {"not_a_number_of_both_signs",
     [](std::mt19937& r) {
         // z of nan and -nan, inf and -inf in the same windows, summed by every path.
         sample_set set = uniform(r, 600, 0, 0, 40);
         const float odd[] = {nan, -nan, inf, -inf};
         std::uniform_int_distribution<int> pick(0, 3);
         for (std::size_t i = 0; i < set.z.size(); i += 3) {
             set.z[i] = odd[pick(r)];
         }
         return set;
     }, {15, 15}, three_rows | sample_order | grouped},
    {"blocks_far_apart",
     [](std::mt19937& r) {
         sample_set set;
         for (int b = 0; b < 6; ++b) {
             set = uniform_block(r, 250, 400000.0f + 200000.0f * static_cast<float>(b % 3),
                                 7500000.0f + 200000.0f * static_cast<float>(b / 3), 200, std::move(set));
         }
         return shuffled(r, std::move(set));
     }, {15, 15}, three_rows | any_order},
    {"survey_lines",
     [](std::mt19937& r) {
         sample_set set;
         std::uniform_real_distribution<float> along(0.0f, 30000.0f);
         std::normal_distribution<float> across(0.0f, 3.0f);
         for (int i = 0; i < 1500; ++i) {
             const float t = along(r);
             switch (i % 3) {
             case 0: add(set, 400000.0f + t, 7500000.0f + t * 0.7f + across(r), t * 0.01f); break;   // diagonal
             case 1: {  // north-south
                 const float x = 400000.0f + across(r);
                 add(set, x, 7500000.0f + t, 100.0f + across(r));
                 break;
             }
             default: add(set, 350000.0f + t, 7480000.0f + across(r), -t * 0.003f); break;           // east-west
             }
         }
         return set;
     }, {100, 3}, three_rows | any_order | sample_order},
    {"east_west_line_in_one_row",
     [](std::mt19937& r) {
         // One row of cells holds the whole set: it is copied side by side as any other row is.
         sample_set set;
         std::uniform_real_distribution<float> along(0.0f, 60000.0f);
         std::uniform_real_distribution<float> across(0.0f, 1.0f);
         for (int i = 0; i < 4500; ++i) {
             const float x = 400000.0f + along(r);
             const float y = 7500000.0f + across(r);
             add(set, x, y, 500.0f + across(r));
         }
         return set;
     }, {15, 15}, three_rows | any_order | shared},
    {"one_percent_at_a_far_point", [](std::mt19937& r) { return with_far_point(r, 1500, 10); }, {15, 15},
     three_rows | any_order | sample_order | shared},
    {"half_at_a_far_point", [](std::mt19937& r) { return with_far_point(r, 1500, 500); }, {15, 15},
     three_rows | any_order | sample_order | shared},
    {"two_samples_far_apart",
     [](std::mt19937& r) {
         sample_set set = uniform(r, 1200, 400000, 7500000, 300);
         add(set, -5e6f, -5e6f, 1);
         add(set, 5e6f, 5e6f, 2);
         return shuffled(r, std::move(set));
     }, {15, 15}, three_rows | any_order | sample_order},
    {"clusters_of_different_density",
     [](std::mt19937& r) {
         sample_set set = uniform_block(r, 900, 1000, 1000, 30);
         set = uniform_block(r, 300, 1100, 1000, 600, std::move(set));
         set = uniform_block(r, 300, -50000, 3000, 60000, std::move(set));
         return shuffled(r, std::move(set));
     }, {15, 15}, three_rows | any_order | sample_order | grouped},
    {"whole_metres_and_repeated_points",
     [](std::mt19937& r) {
         sample_set set;
         std::uniform_int_distribution<int> lattice(0, 40);
         for (int i = 0; i < 1500; ++i) {
             const auto x = static_cast<float>(lattice(r));
             const auto y = static_cast<float>(lattice(r));
             add(set, x, y, static_cast<float>(500 + lattice(r)));
         }
         return set;
     }, {15, 15}, three_rows | any_order | shared},
    {"dense_with_seven_digit_z",
     // About 270 samples a window of 30 by 30.
     [](std::mt19937& r) { return with_seven_digit_z(r, uniform(r, 3000, 400000, 7500000, 100)); }, {15, 15},
     three_rows | sample_order | grouped},
    {"dense_patch_in_a_field",
     // Half the samples in a patch 100 times denser than the field around it.
     [](std::mt19937& r) { return patch_in_a_field(r, 1500, 1000, 450, 100); }, {15, 15},
     three_rows | any_order | sample_order | grouped},
    {"thin_windows_across_a_wide_survey",
     // With dx 3000 and dy 0.75, about 45 samples a window.
     [](std::mt19937& r) { return thin_strip(r, 3000, 20000, 20); }, {3000, 0.75f},
     three_rows | further | sample_order | grouped},
    {"quarter_of_the_set_in_each_window",
     // With dx = dy = 15 a window holds a quarter of the samples on average.
     [](std::mt19937& r) { return with_seven_digit_z(r, uniform(r, 2000, 400000, 7500000, 51.2f)); }, {15, 15},
     three_rows | sample_order | grouped},
    {"mixed_magnitudes_inf_and_nan",
     [](std::mt19937& r) { return with_mixed_magnitudes(r, uniform(r, 2000, 400000, 7500000, 100)); }, {15, 15},
     three_rows | sample_order | grouped},
    {"far_pair_at_1e30", [](std::mt19937& r) { return with_far_pair(r, 1e30f, 1e30f); }, {5, 5},
     three_rows | any_order | sample_order | stretches},
    {"far_pair_at_the_largest_value",
     [](std::mt19937& r) { return with_far_pair(r, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max()); },
     {5, 5}, three_rows | any_order | sample_order | stretches},
    {"one_percent_of_lines_with_x_or_y_at_1e30",
     [](std::mt19937& r) {
         return with_one_percent_moved(r, [](std::mt19937& random, float& x, float& y) {
             const float far = random() % 2 == 0 ? 1e30f : -1e30f;
             (random() % 2 == 0 ? x : y) = far;
         });
     }, {5, 5}, three_rows | any_order | sample_order | stretches},
    {"one_percent_moved_by_log_uniform_distances",
     // From 1e3 to 1e30 in random directions: more stretches than are picked out one by one.
     [](std::mt19937& r) {
         return with_one_percent_moved(r, [](std::mt19937& random, float& x, float& y) {
             const double distance = std::pow(10.0, std::uniform_real_distribution<double>(3.0, 30.0)(random));
             const double angle = std::uniform_real_distribution<double>(0.0, 6.283185307179586)(random);
             x = static_cast<float>(x + distance * std::cos(angle));
             y = static_cast<float>(y + distance * std::sin(angle));
         });
     }, {5, 5}, three_rows | any_order | sample_order | stretches},
    {"half_moved_by_1e30",
     // Single precision holds the moved half at one point, whose windows are one empty window.
     [](std::mt19937& r) {
         sample_set set = bulk(r);
         for (std::size_t i = 0; i < set.x.size(); i += 2) {
             set.x[i] += 1e30f;
             set.y[i] += 1e30f;
         }
         return set;
     }, {5, 5}, three_rows | any_order | shared | stretches},
    {"far_apart_beside_the_window_with_a_far_sample",
     // Samples about 0.7 apart along each axis, windows of 0.02: one stretch still, and the far one.
     [](std::mt19937& r) {
         sample_set set = uniform(r, 1500, 0, 0, 1000);
         add(set, 3e38f, 3e38f, 1);
         return shuffled(r, std::move(set));
     }, {0.01f, 0.01f}, three_rows | any_order | stretches},
    {"windows_tiny_beside_the_extent",
     // More than 2^30 cells of 6e-8 from 0 to 100: wider cells.
     [](std::mt19937& r) { return uniform(r, 1500, 0, 0, 100); }, {6e-8f, 6e-8f},
     three_rows | any_order | stretches | widened},
    {"one_sample", [](std::mt19937&) { sample_set set; add(set, 1, 2, 3); return set; }, {15, 15},
     three_rows | any_order},
    {"no_sample", [](std::mt19937&) { return sample_set{}; }, {15, 15}, 0},
    };
    return sets;
}

const std::vector<set_case>& large_sets() {
    static const std::vector<set_case> sets = {

    {"crowded_far_point_with_seven_digit_z",
     [](std::mt19937& r) { return crowded_far_point(r, with_seven_digit_z); }, {15, 15},
     three_rows | sample_order | shared | grouped | in_place | large},
    {"crowded_far_point_with_whole_z", [](std::mt19937& r) { return crowded_far_point(r, with_whole_z); }, {15, 15},
     three_rows | any_order | shared | in_place | large},
    {"survey_of_ten_a_window",
     [](std::mt19937& r) { return uniform(r, 20000, 400000, 7500000, 1350); }, {15, 15},
     three_rows | any_order | sample_order},
    {"survey_of_a_hundred_a_window_with_seven_digit_z",
     [](std::mt19937& r) { return with_seven_digit_z(r, uniform(r, 12000, 400000, 7500000, 329)); }, {15, 15},
     three_rows | sample_order | shared | grouped},
    {"dense_patch_in_a_field",
     [](std::mt19937& r) { return patch_in_a_field(r, 6000, 1350, 600, 135); }, {15, 15},
     three_rows | any_order | sample_order | shared | grouped},
    {"thin_windows",
     [](std::mt19937& r) { return thin_strip(r, 12000, 60000, 24); }, {3000, 0.75f},
     three_rows | further | sample_order | grouped},
    {"quarter_of_the_set_in_each_window",
     [](std::mt19937& r) { return with_seven_digit_z(r, uniform(r, 8000, 400000, 7500000, 51.2f)); }, {15, 15},
     three_rows | sample_order | grouped},
    {"mixed_magnitudes_inf_and_nan",
     [](std::mt19937& r) { return with_mixed_magnitudes(r, uniform(r, 12000, 400000, 7500000, 329)); }, {15, 15},
     three_rows | sample_order | shared | grouped},
    {"crowded_point_beyond_one_stretch",
     // At 2e8 single precision holds x and y 16 apart: a window of 15 still holds its point.
     [](std::mt19937& r) {
         sample_set set = uniform(r, 3000, 400000, 7500000, 300);
         for (int i = 0; i < 67000; ++i) {
             add(set, 2e8f, -2e8f, 0);
         }
         for (int i = 0; i < 40; ++i) {
             add(set, 2e8f + 16.0f * static_cast<float>(i % 5), -2e8f + 16.0f * static_cast<float>(i % 3), 0);
         }
         return with_whole_z(r, shuffled(r, std::move(set)));
     }, {15, 15}, three_rows | any_order | shared | in_place | large | stretches},
    };
    return sets;
}

}  // namespace window_residuals::testing
