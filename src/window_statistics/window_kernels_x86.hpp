// The kernels of x86-64 processors, each compiled for its own instructions and called only where
// the machine has them; window_kernels.cpp calls the one it is asked for. None is built with the
// portable paths alone.
#pragma once

#include "processor.hpp"
#include "window_statistics/window_kernels.hpp"

#include <cstddef>
#include <limits>

namespace window_residuals::detail {
// The candidates inside a box the plain way, for what the vector kernels leave to it.
std::size_t keep_inside_plainly(const candidate_run& candidates, const window_bounds& box, float* kept_x,
                                float* kept_y, float* kept_z);
}  // namespace window_residuals::detail

#ifdef WINDOW_RESIDUALS_X86_PATHS
namespace window_residuals::x86 {

// Bounds that hold nothing, for the lanes past the last window: no coordinate is above +inf or
// below -inf, and a difference from them is never above zero.
constexpr window_bounds no_window{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};

// The bounds of `lanes` windows side by side, one window a lane, aligned for whole vector loads.
template <std::size_t lanes>
struct lane_bounds {
    alignas(4 * lanes) float x_lo[lanes];
    alignas(4 * lanes) float x_hi[lanes];
    alignas(4 * lanes) float y_lo[lanes];
    alignas(4 * lanes) float y_hi[lanes];

    lane_bounds(const window_bounds* bounds, std::size_t count) {
        for (std::size_t l = 0; l < lanes; ++l) {
            const window_bounds b = l < count ? bounds[l] : no_window;
            x_lo[l] = b.x_lo;
            x_hi[l] = b.x_hi;
            y_lo[l] = b.y_lo;
            y_hi[l] = b.y_hi;
        }
    }
};

bool sums_are_exact_avx2(const candidate_run* runs, std::size_t run_count);
void sum_each_inside_avx2(const candidate_run* runs, std::size_t run_count, const window_bounds* bounds,
                          std::size_t window_count, window_sums* sums);
void sum_in_sample_order_avx2(const candidate_run& candidates, const window_bounds* bounds, std::size_t window_count,
                              window_sums* sums);
std::size_t keep_inside_avx2(const candidate_run& candidates, const window_bounds& box, float* kept_x, float* kept_y,
                             float* kept_z);

bool sums_are_exact_avx512(const candidate_run* runs, std::size_t run_count);
void sum_each_inside_avx512(const candidate_run* runs, std::size_t run_count, const window_bounds* bounds,
                            std::size_t window_count, window_sums* sums);
void sum_in_sample_order_avx512(const candidate_run& candidates, const window_bounds* bounds,
                                std::size_t window_count, window_sums* sums);
std::size_t keep_inside_avx512(const candidate_run& candidates, const window_bounds& box, float* kept_x,
                               float* kept_y, float* kept_z);

}  // namespace window_residuals::x86
#endif
