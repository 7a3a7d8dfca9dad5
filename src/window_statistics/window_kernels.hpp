// The inner loop of the window search: the candidates of a window tested with the four
// single-precision comparisons and the z of those inside summed, a few candidates at a time.
#pragma once

#include "window_statistics/window_index.hpp"
#include "window_statistics/window_statistics.hpp"

#include <cstddef>

namespace window_residuals {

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

// The count and sums of the candidates inside the window, over one or more views. The sums are
// added in lanes, in no particular order: only for candidates whose every partial sum, in any
// order, is exact.
window_sums sum_inside(window_kernel kernel, const candidate_view* views, std::size_t view_count,
                       const window_bounds& bounds);

}  // namespace window_residuals
