// The cell index against the plain scan: on many generated sets of every layout, with each kernel
// of the table of paths in turn (one the machine lacks is skipped, by its name), every field of
// every window must be identical, bit for bit. Each set names the ways through the search that it
// takes, so the tables show every way compared.
#include "window_statistics/window_index.hpp"

#include "processor.hpp"
#include "window_statistics/window_statistics.hpp"

#include "generated_sets.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace window_residuals {
namespace {

using testing::add;
using testing::set_case;
using testing::uniform;
using testing::with_seven_digit_z;
using namespace testing::paths;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Every not-a-number figure is the processor's own, as a lone sample's spread: one text for all.
void expect_one_not_a_number(const window_stats& stats, std::int32_t i) {
    const std::uint64_t lone = bits_of(default_not_a_number());
    for (const double figure : {stats.sum_z, stats.sum_z2, stats.mean, stats.std_dev, stats.residual}) {
        if (std::isnan(figure)) {
            EXPECT_EQ(bits_of(figure), lone) << "sample " << i;
        }
    }
}

void expect_identical(const window_stats& indexed, const window_stats& plain, std::int32_t i) {
    expect_one_not_a_number(indexed, i);
    EXPECT_EQ(indexed.npts_win, plain.npts_win) << "sample " << i;
    EXPECT_EQ(bits_of(indexed.sum_z), bits_of(plain.sum_z)) << "sample " << i;
    EXPECT_EQ(bits_of(indexed.sum_z2), bits_of(plain.sum_z2)) << "sample " << i;
    EXPECT_EQ(bits_of(indexed.mean), bits_of(plain.mean)) << "sample " << i;
    EXPECT_EQ(bits_of(indexed.std_dev), bits_of(plain.std_dev)) << "sample " << i;
    EXPECT_EQ(bits_of(indexed.residual), bits_of(plain.residual)) << "sample " << i;
}

unsigned paths_of(const window_index::search_paths& counts) {
    return (counts.cells_in_three_rows > 0 ? three_rows : 0u) |
           (counts.cells_reaching_further > 0 ? further : 0u) | (counts.windows_in_any_order > 0 ? any_order : 0u) |
           (counts.windows_in_sample_order > 0 ? sample_order : 0u) | (counts.windows_shared > 0 ? shared : 0u) |
           (counts.windows_in_groups > 0 ? grouped : 0u) | (counts.cells_in_place > 0 ? in_place : 0u) |
           (counts.large_counts > 0 ? large : 0u) | (counts.counts_kept_aside > 0 ? aside : 0u) |
           (counts.axes_in_stretches > 0 ? stretches : 0u) | (counts.axes_widened > 0 ? widened : 0u);
}

std::string names_of(unsigned paths) {
    std::string names;
    const char* const all[] = {"three_rows", "further", "any_order", "sample_order", "shared",   "grouped",
                               "in_place",   "large",   "aside",     "stretches",    "widened"};
    for (unsigned p = 0; p < 11; ++p) {
        if ((paths & (1u << p)) != 0) {
            names += names.empty() ? all[p] : std::string(" ") + all[p];
        }
    }
    return names.empty() ? "none" : names;
}

const window_size sizes[] = {
    {15, 15}, {1, 0.5f}, {0.3f, 0.3f}, {100, 3}, {1e-7f, 1e-7f}, {1e-45f, 1e-45f}, {1e30f, 1e30f},
    {inf, 2}, {2, inf}, {inf, inf}, {0, 1}, {1, -0.0f}, {-1, -1}, {nan, 1}, {1, nan}, {7, 7}, {3000, 0.75f},
};

// Each test runs once for every kernel of the table, named by it.
class window_index_with_kernel : public ::testing::TestWithParam<path_entry<window_kernel>> {};

// The plain scan of every sample, as compute_window_stats makes it; a window's sums depend on its
// point alone, so samples at one point take the sums of the first scan of it.
std::vector<window_stats> plain_scan(const sample_set& samples, window_size size) {
    std::vector<window_stats> plain;
    std::map<std::pair<std::uint32_t, std::uint32_t>, window_sums> scanned;
    for (std::int32_t i = 0; i < samples.count(); ++i) {
        const auto s = static_cast<std::size_t>(i);
        const auto point = std::make_pair(bits_of(samples.x[s]), bits_of(samples.y[s]));
        auto found = scanned.find(point);
        if (found == scanned.end()) {
            const window_sums sums = scan_every_sample(samples, bounds_around(samples.x[s], samples.y[s], size));
            found = scanned.emplace(point, sums).first;
        }
        plain.push_back(finish_window_stats(found->second, samples.z[s]));
    }
    return plain;
}

// Every sample through the index, with the given kernel; the samples given back as well.
// Returns the ways the index took.
unsigned expect_index_matches(const sample_set& samples, window_size size, window_kernel kernel,
                              const std::vector<window_stats>& plain) {
    window_index index(samples, size, kernel);
    index.find_windows();
    EXPECT_EQ(index.count(), samples.count());
    if (index.count() != samples.count()) {
        return 0;
    }
    for (std::int32_t i = 0; i < samples.count(); ++i) {
        const sample_result result = index.result_of(i);
        const auto s = static_cast<std::size_t>(i);
        EXPECT_EQ(bits_of(result.x), bits_of(samples.x[s])) << "sample " << i;
        EXPECT_EQ(bits_of(result.y), bits_of(samples.y[s])) << "sample " << i;
        EXPECT_EQ(bits_of(result.z), bits_of(samples.z[s])) << "sample " << i;
        expect_identical(result.stats, plain[s], i);
    }
    return paths_of(index.paths());
}

TEST_P(window_index_with_kernel, matches_the_plain_scan_bit_for_bit) {
    WINDOW_RESIDUALS_SKIP_WITHOUT(GetParam());
    const window_kernel kernel = GetParam().path;
    std::mt19937 random(20261222);
    unsigned every_set = 0;
    for (const set_case& set_case : testing::small_sets()) {
        const sample_set samples = set_case.make(random);
        // The set's own window first, whose ways through the search are checked, then every size.
        std::vector<window_size> all_sizes = {set_case.size};
        all_sizes.insert(all_sizes.end(), std::begin(sizes), std::end(sizes));
        for (std::size_t s = 0; s < all_sizes.size(); ++s) {
            const window_size size = all_sizes[s];
            SCOPED_TRACE(std::string(set_case.name) + ", dx " + std::to_string(size.dx) + ", dy " +
                         std::to_string(size.dy));
            const std::vector<window_stats> plain = plain_scan(samples, size);
            const unsigned taken = expect_index_matches(samples, size, kernel, plain);
            if (s == 0) {
                EXPECT_EQ(names_of(taken), names_of(set_case.paths));
                every_set |= taken;
            }
            if (::testing::Test::HasFailure()) {
                return;  // one failing set says enough
            }
        }
    }
    EXPECT_EQ(names_of(every_set),
              names_of(three_rows | further | any_order | sample_order | shared | grouped | stretches | widened));
    // Cells too crowded to copy are taken up by the large sets below.
}

TEST_P(window_index_with_kernel, large_sets_match_the_plain_scan) {
    WINDOW_RESIDUALS_SKIP_WITHOUT(GetParam());
    const window_kernel kernel = GetParam().path;
    std::mt19937 random(7);
    for (const set_case& set_case : testing::large_sets()) {
        SCOPED_TRACE(set_case.name);
        const sample_set samples = set_case.make(random);
        const std::vector<window_stats> plain = plain_scan(samples, set_case.size);
        EXPECT_EQ(names_of(expect_index_matches(samples, set_case.size, kernel, plain)), names_of(set_case.paths));
    }
}

TEST_P(window_index_with_kernel, large_window_sums_run_in_sample_order) {
    WINDOW_RESIDUALS_SKIP_WITHOUT(GetParam());
    // Large and small z alternate so that any other order of addition rounds differently.
    sample_set samples;
    for (int i = 0; i < 3000; ++i) {
        add(samples, static_cast<float>(i % 60), static_cast<float>(i / 60),
            i % 2 == 0 ? 1e8f + static_cast<float>(i) : 0.001f * static_cast<float>(i));
    }
    for (const window_size size : {window_size{5, 5}, window_size{20, 20}, window_size{1000, 1000}}) {
        SCOPED_TRACE("dx " + std::to_string(size.dx));
        expect_index_matches(samples, size, GetParam().path, plain_scan(samples, size));
    }
}

TEST(window_index, counts_kept_aside_one_by_one_match_the_plain_scan) {
    // A stray point holding most of the set: its samples' count too large to go beside their
    // numbers, and none told by place.
    std::mt19937 random(5);
    const set_case& crowded = testing::large_sets()[1];
    ASSERT_EQ(std::string(crowded.name), "crowded_far_point_with_whole_z");
    const sample_set samples = crowded.make(random);
    window_index index(samples, crowded.size, fastest_window_kernel());
    index.tell_few_large_counts(0);
    index.find_windows();
    EXPECT_EQ(index.paths().large_counts, 0);
    EXPECT_GT(index.paths().counts_kept_aside, 60000);
    const std::vector<window_stats> plain = plain_scan(samples, crowded.size);
    for (std::int32_t i = 0; i < samples.count(); ++i) {
        expect_identical(index.result_of(i).stats, plain[static_cast<std::size_t>(i)], i);
    }
}

TEST(window_index, progress_moves_while_sorting_and_within_a_cell_of_much_of_the_set) {
    // Every sample in one cell, with sums that round: its windows are summed a part at a time.
    std::mt19937 random(11);
    const sample_set samples = with_seven_digit_z(random, uniform(random, 5000, 0, 0, 10));
    const window_size size{100, 100};
    window_index index(samples, size, fastest_window_kernel());
    std::vector<std::int64_t> done;
    index.find_windows([&done](std::int64_t samples_done, std::int64_t total) {
        EXPECT_EQ(total, 2 * 5000);  // the sort into cells, then the windows
        done.push_back(samples_done);
    });
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_GE(std::count_if(done.begin(), done.end(), [](std::int64_t d) { return d > 0 && d < 5000; }), 2);
    EXPECT_GE(std::count_if(done.begin(), done.end(), [](std::int64_t d) { return d > 5000 && d < 2 * 5000; }), 3);
    EXPECT_EQ(names_of(paths_of(index.paths())), names_of(three_rows | sample_order | grouped));
    const std::vector<window_stats> plain = plain_scan(samples, size);
    for (std::int32_t i = 0; i < samples.count(); ++i) {
        expect_identical(index.result_of(i).stats, plain[static_cast<std::size_t>(i)], i);
    }
}

TEST(window_index, progress_moves_while_the_entries_go_back_in_sample_order) {
    // The figure's last eighth of the windows' half is theirs; nearly all of them move while the
    // first buckets are filled.
    std::mt19937 random(13);
    constexpr std::int64_t n = 400000;
    const sample_set samples = uniform(random, static_cast<int>(n), 400000, 7500000, 6000);
    window_index index(samples, {15, 15}, fastest_window_kernel());
    std::vector<std::int64_t> done;
    index.find_windows([&done](std::int64_t samples_done, std::int64_t) { done.push_back(samples_done); });
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_GE(std::count_if(done.begin(), done.end(), [](std::int64_t d) { return d > 2 * n - n / 8 && d < 2 * n; }), 4);
}

TEST(window_index, progress_moves_while_the_grid_is_placed_in_stretches) {
    // Far samples along both axes: their coordinates are placed in stretches before the samples go
    // into their cells, the figure's first 15 hundredths of the sort's half.
    std::mt19937 random(17);
    constexpr std::int64_t n = 400000;
    sample_set samples = uniform(random, static_cast<int>(n), 0, 0, 600);
    for (std::size_t i = 0; i + 1 < samples.x.size(); i += 100) {
        samples.x[i] = 1e30f;
        samples.y[i + 1] = -1e30f;
    }
    window_index index(samples, {1, 1}, fastest_window_kernel());
    std::vector<std::int64_t> done;
    index.find_windows([&done](std::int64_t samples_done, std::int64_t) { done.push_back(samples_done); });
    EXPECT_EQ(index.paths().axes_in_stretches, 2);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_GE(std::count_if(done.begin(), done.end(), [](std::int64_t d) { return d > 0 && d < n * 15 / 100; }), 4);
    EXPECT_GE(std::count_if(done.begin(), done.end(), [](std::int64_t d) { return d > n * 15 / 100 && d < n; }), 4);
}

INSTANTIATE_TEST_SUITE_P(paths, window_index_with_kernel, ::testing::ValuesIn(window_kernels), testing::path_name());

}  // namespace
}  // namespace window_residuals
