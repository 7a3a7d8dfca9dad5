// The inner loops of the window search: candidates tested with the four single-precision
// comparisons and the z of those inside summed, either for one window a few candidates at a
// time, or for a few windows at a time, one window a vector lane, walking the candidates in
// ascending sample order. Every kernel gives the bits of the portable one, the reference.
#pragma once

#include "window_statistics/window_statistics.hpp"

#include <cstddef>

namespace window_residuals {

// The ways the candidates of a window are tested and summed; all give the same bits.
enum class window_kernel {
    portable,  // plain C++
    sse2,      // four at a time, on every x86-64 processor
    avx2,      // eight at a time, where the processor has AVX2
};

bool kernel_available(window_kernel kernel);
window_kernel fastest_window_kernel();

// Candidates side by side, their count a multiple of `candidate_group`. Arrays of candidates
// end with `candidate_padding` more that lie in no window (not-a-number coordinates), with z 0.
struct candidate_view {
    const float* x;
    const float* y;
    const float* z;
    std::size_t count;
};
constexpr std::size_t candidate_group = 4;
constexpr std::size_t candidate_padding = 8;

// The count and sums of the candidates inside each of `window_count` windows, over one or more
// views, `sums[w]` those of `bounds[w]`. The sums are added in lanes, in no particular order:
// only for candidates whose every partial sum, in any order, is exact.
void sum_each_inside(window_kernel kernel, const candidate_view* views, std::size_t view_count,
                     const window_bounds* bounds, std::size_t window_count, window_sums* sums);

// Candidates one after another in ascending sample order, without padding.
struct ordered_candidates {
    const float* x;
    const float* y;
    const float* z;
    std::size_t count;
};

// The count and sums of each of `window_count` windows over the candidates, `sums[w]` those of
// `bounds[w]`: each added in the candidates' order, as the plain scan adds them, whatever the sums.
void sum_in_sample_order(window_kernel kernel, const ordered_candidates& candidates, const window_bounds* bounds,
                         std::size_t window_count, window_sums* sums);

// The candidates strictly inside `box`, copied in their order to `kept_x`, `kept_y` and `kept_z`,
// each with room for all the candidates and `candidate_padding` more; returns how many are kept.
// Every kernel keeps the same candidates: those that the box's four comparisons hold.
std::size_t keep_inside(window_kernel kernel, const ordered_candidates& candidates, const window_bounds& box,
                        float* kept_x, float* kept_y, float* kept_z);

}  // namespace window_residuals
