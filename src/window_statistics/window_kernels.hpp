// The inner loops of the window search: candidates tested with the four single-precision
// comparisons and the z of those inside summed, either for one window many candidates at a
// time, or for many windows at a time, one window a vector lane, walking the candidates in
// ascending sample order. Every kernel gives the bits of the portable one, the reference.
#pragma once

#include "paths.hpp"
#include "window_statistics/window_statistics.hpp"

#include <cstddef>

namespace window_residuals {

// The kernels are the paths of window_kernels (paths.hpp), each giving the portable one's bits.
// The fastest that the machine has:
window_kernel fastest_window_kernel();

// Candidates one after another: candidate k's coordinates and z are x[k * stride], y[k * stride]
// and z[k * stride], so that a run may lie in a table of its own (stride 1) or in records.
// Nothing past the last candidate is read. Their coordinates are finite, as every candidate of the
// index's is, and no bound given with them is a not-a-number (bounds may be infinite): what the
// kernels' comparisons need to be the plain scan's.
struct candidate_run {
    const float* x;
    const float* y;
    const float* z;
    std::size_t count;
    std::size_t stride;
};

// Whether no addition of the candidates' z, or of their squares, can round, whatever the order
// and whichever of them are added: exactness_check over every candidate of the runs.
bool sums_are_exact(window_kernel kernel, const candidate_run* runs, std::size_t run_count);

// The count and sums of the candidates inside each of `window_count` windows, over one or more
// runs, `sums[w]` those of `bounds[w]`. The sums are added in lanes, in no particular order:
// only for candidates whose every partial sum, in any order, is exact.
void sum_each_inside(window_kernel kernel, const candidate_run* runs, std::size_t run_count,
                     const window_bounds* bounds, std::size_t window_count, window_sums* sums);

// The count and sums of each of `window_count` windows over the candidates, `sums[w]` those of
// `bounds[w]`: each added in the candidates' order, as the plain scan adds them, whatever the sums.
void sum_in_sample_order(window_kernel kernel, const candidate_run& candidates, const window_bounds* bounds,
                         std::size_t window_count, window_sums* sums);

// Room after the kept candidates that keep_inside may write into.
constexpr std::size_t keep_padding = 16;

// The candidates strictly inside `box`, copied in their order to `kept_x`, `kept_y` and `kept_z`,
// each with room for all the candidates and keep_padding more; returns how many are kept.
// Every kernel keeps the same candidates: those that the box's four comparisons hold.
std::size_t keep_inside(window_kernel kernel, const candidate_run& candidates, const window_bounds& box,
                        float* kept_x, float* kept_y, float* kept_z);

}  // namespace window_residuals
