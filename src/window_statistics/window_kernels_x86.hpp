// The kernels of x86-64 processors, each compiled for its own instructions and called only where
// the machine has them; window_kernels.cpp calls the one it is asked for. None is built with the
// portable paths alone.
#pragma once

#include "processor.hpp"
#include "window_statistics/window_kernels.hpp"

namespace window_residuals::detail {
// The candidates inside a box the plain way, for what the vector kernels leave to it.
std::size_t keep_inside_plainly(const candidate_run& candidates, const window_bounds& box, float* kept_x,
                                float* kept_y, float* kept_z);
}  // namespace window_residuals::detail

#ifdef WINDOW_RESIDUALS_X86_PATHS
namespace window_residuals::x86 {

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
