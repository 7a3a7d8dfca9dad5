// The kernels that pick out the candidates inside a box, against the plain test of each candidate
// in turn: the same candidates, in the same order, bit for bit, with every kernel the processor has.
#include "window_statistics/window_kernels.hpp"

#include <gtest/gtest.h>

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

std::uint32_t bits(float value) {
    std::uint32_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

struct candidate_table {
    std::vector<float> x;
    std::vector<float> y;
    std::vector<float> z;
};

// Coordinates around the box of 0 to 10 by 0 to 5, many of them on its edges or not finite.
candidate_table generated(std::mt19937& random, std::size_t count) {
    const float odd[] = {0.0f, -0.0f, 10.0f, 5.0f, nan, -nan, inf, -inf, 1e-45f, 9.999999f};
    std::uniform_real_distribution<float> around(-2.0f, 12.0f);
    candidate_table table;
    for (std::size_t k = 0; k < count; ++k) {
        const auto pick = static_cast<unsigned>(random() % 40);
        const float x = pick < 10 ? odd[pick] : around(random);
        const float y = pick >= 10 && pick < 20 ? odd[pick - 10] : around(random) / 2;
        table.x.push_back(x);
        table.y.push_back(y);
        table.z.push_back(pick == 20 ? nan : around(random) * 100);
    }
    return table;
}

TEST(window_kernels, keep_the_candidates_inside_a_box_in_their_order) {
    std::mt19937 random(20261222);
    const candidate_table table = generated(random, 100000);
    const window_bounds boxes[] = {
        {0, 10, 0, 5},           // edges that candidates lie on: those are outside
        {-1, 11, -0.5f, 5.5f},   // most inside
        {4, 4.001f, 2, 2.001f},  // almost none
        {5, 1, 0, 5},            // empty: low above high
        {-inf, inf, -inf, inf},  // every finite candidate
        {nan, 10, 0, 5},         // a bound not a number: none
    };
    // Every length up to a few groups of eight, so that each kernel's last short group is met, then all.
    std::vector<std::size_t> counts;
    for (std::size_t n = 0; n <= 20; ++n) {
        counts.push_back(n);
    }
    counts.push_back(table.x.size());
    const std::size_t room = table.x.size() + candidate_padding;
    for (const window_kernel kernel : {window_kernel::portable, window_kernel::sse2, window_kernel::avx2}) {
        if (!kernel_available(kernel)) {
            continue;
        }
        SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(kernel)));
        for (const window_bounds& box : boxes) {
            SCOPED_TRACE("box " + std::to_string(box.x_lo) + " " + std::to_string(box.x_hi) + " " +
                         std::to_string(box.y_lo) + " " + std::to_string(box.y_hi));
            for (const std::size_t count : counts) {
                std::vector<std::uint32_t> expected;
                for (std::size_t k = 0; k < count; ++k) {
                    if (box.holds(table.x[k], table.y[k])) {
                        expected.insert(expected.end(), {bits(table.x[k]), bits(table.y[k]), bits(table.z[k])});
                    }
                }
                std::vector<float> x(room, 7.0f);
                std::vector<float> y(room, 7.0f);
                std::vector<float> z(room, 7.0f);
                const ordered_candidates candidates{table.x.data(), table.y.data(), table.z.data(), count};
                const std::size_t kept = keep_inside(kernel, candidates, box, x.data(), y.data(), z.data());
                std::vector<std::uint32_t> actual;
                for (std::size_t k = 0; k < kept && k < room; ++k) {
                    actual.insert(actual.end(), {bits(x[k]), bits(y[k]), bits(z[k])});
                }
                ASSERT_EQ(actual, expected) << "of " << count << " candidates";
            }
        }
    }
}

}  // namespace
}  // namespace window_residuals
