// The window tests and sums in plain C++, the reference every other kernel gives the bits of,
// and the fastest of the kernels the machine has. Every lane makes the same four comparisons
// as the plain scan and leaves a sum as it was for a candidate outside its window: by adding +0.0,
// which changes no value a running sum can hold (a sum that starts at +0.0 never becomes -0.0, as
// x + -x is +0.0, and infinities and not-a-numbers pass through), or by not adding at all.
//
// Any order: a window's candidates are spread over lanes and the lanes added together at the
// end; the caller guarantees that no addition rounds, so the order cannot show in the bits.
// Sample order: each lane is one window and walks every candidate in ascending sample order, so
// it adds exactly the z that the plain scan adds, in the plain scan's order.
#include "window_statistics/window_kernels.hpp"

#include "window_statistics/exactness_check.hpp"
#include "window_statistics/window_kernels_x86.hpp"

#include <algorithm>
#include <cstdint>

namespace window_residuals {

namespace {

constexpr std::size_t portable_lanes = 4;

void sum_in_sample_order_portable(const candidate_run& c, const window_bounds* bounds, std::size_t window_count,
                                  window_sums* sums) {
    for (std::size_t w = 0; w < window_count; w += portable_lanes) {
        const std::size_t in_group = std::min(portable_lanes, window_count - w);
        float x_lo[portable_lanes];
        float x_hi[portable_lanes];
        float y_lo[portable_lanes];
        float y_hi[portable_lanes];
        for (std::size_t l = 0; l < portable_lanes; ++l) {
            // A lane past the last window repeats the first; its sums are not kept.
            const window_bounds& b = bounds[w + (l < in_group ? l : 0)];
            x_lo[l] = b.x_lo;
            x_hi[l] = b.x_hi;
            y_lo[l] = b.y_lo;
            y_hi[l] = b.y_hi;
        }
        std::int32_t npts_win[portable_lanes] = {};
        double sum_z[portable_lanes] = {};
        double sum_z2[portable_lanes] = {};
        for (std::size_t k = 0; k < c.count; ++k) {
            const float x = c.x[k * c.stride];
            const float y = c.y[k * c.stride];
            const double z = c.z[k * c.stride];
            const double z2 = z * z;
            for (std::size_t l = 0; l < portable_lanes; ++l) {
                const bool inside = (x < x_hi[l]) & (x > x_lo[l]) & (y < y_hi[l]) & (y > y_lo[l]);
                // +0.0 outside leaves the sum as it was; a branch-free loop the compiler may vectorize
                sum_z[l] += inside ? z : 0.0;
                sum_z2[l] += inside ? z2 : 0.0;
                npts_win[l] += inside ? 1 : 0;
            }
        }
        for (std::size_t l = 0; l < in_group; ++l) {
            sums[w + l] = {npts_win[l], sum_z[l], sum_z2[l]};
        }
    }
}

window_sums sum_inside_portable(const candidate_run* runs, std::size_t run_count, const window_bounds& b) {
    std::int32_t npts_win = 0;
    double sum_z = 0.0;
    double sum_z2 = 0.0;
    for (const candidate_run* c = runs; c != runs + run_count; ++c) {
        for (std::size_t k = 0, at = 0; k < c->count; ++k, at += c->stride) {
            const float x = c->x[at];
            const float y = c->y[at];
            const bool inside = (x < b.x_hi) & (x > b.x_lo) & (y < b.y_hi) & (y > b.y_lo);
            const double wide = inside ? static_cast<double>(c->z[at]) : 0.0;
            sum_z += wide;
            sum_z2 += wide * wide;
            npts_win += inside ? 1 : 0;
        }
    }
    return {npts_win, sum_z, sum_z2};
}

bool sums_are_exact_portable(const candidate_run* runs, std::size_t run_count) {
    exactness_check check;
    for (const candidate_run* c = runs; c != runs + run_count; ++c) {
        for (std::size_t k = 0, at = 0; k < c->count; ++k, at += c->stride) {
            check.add(c->z[at]);
        }
    }
    return check.exact();
}

std::size_t keep_inside_portable(const candidate_run& c, const window_bounds& box, float* kept_x, float* kept_y,
                                 float* kept_z) {
    std::size_t kept = 0;
    for (std::size_t k = 0, at = 0; k < c.count; ++k, at += c.stride) {
        const float x = c.x[at];
        const float y = c.y[at];
        kept_x[kept] = x;
        kept_y[kept] = y;
        kept_z[kept] = c.z[at];
        // Without branches: whether a candidate is kept is as good as random.
        kept += static_cast<std::size_t>((x < box.x_hi) & (x > box.x_lo) & (y < box.y_hi) & (y > box.y_lo));
    }
    return kept;
}

}  // namespace

window_kernel fastest_window_kernel() {
    static const window_kernel fastest = fastest_path(window_kernels);
    return fastest;
}

bool sums_are_exact(window_kernel kernel, const candidate_run* runs, std::size_t run_count) {
#ifdef WINDOW_RESIDUALS_X86_PATHS
    if (kernel == window_kernel::avx512) {
        return x86::sums_are_exact_avx512(runs, run_count);
    }
    if (kernel == window_kernel::avx2) {
        return x86::sums_are_exact_avx2(runs, run_count);
    }
#else
    (void)kernel;
#endif
    return sums_are_exact_portable(runs, run_count);
}

void sum_each_inside(window_kernel kernel, const candidate_run* runs, std::size_t run_count,
                     const window_bounds* bounds, std::size_t window_count, window_sums* sums) {
#ifdef WINDOW_RESIDUALS_X86_PATHS
    if (kernel == window_kernel::avx512) {
        x86::sum_each_inside_avx512(runs, run_count, bounds, window_count, sums);
        return;
    }
    if (kernel == window_kernel::avx2) {
        x86::sum_each_inside_avx2(runs, run_count, bounds, window_count, sums);
        return;
    }
#else
    (void)kernel;
#endif
    for (std::size_t w = 0; w < window_count; ++w) {
        sums[w] = sum_inside_portable(runs, run_count, bounds[w]);
    }
}

void sum_in_sample_order(window_kernel kernel, const candidate_run& candidates, const window_bounds* bounds,
                         std::size_t window_count, window_sums* sums) {
#ifdef WINDOW_RESIDUALS_X86_PATHS
    if (kernel == window_kernel::avx512) {
        x86::sum_in_sample_order_avx512(candidates, bounds, window_count, sums);
        return;
    }
    if (kernel == window_kernel::avx2) {
        x86::sum_in_sample_order_avx2(candidates, bounds, window_count, sums);
        return;
    }
#else
    (void)kernel;
#endif
    sum_in_sample_order_portable(candidates, bounds, window_count, sums);
}

std::size_t keep_inside(window_kernel kernel, const candidate_run& candidates, const window_bounds& box,
                        float* kept_x, float* kept_y, float* kept_z) {
#ifdef WINDOW_RESIDUALS_X86_PATHS
    if (kernel == window_kernel::avx512) {
        return x86::keep_inside_avx512(candidates, box, kept_x, kept_y, kept_z);
    }
    if (kernel == window_kernel::avx2) {
        return x86::keep_inside_avx2(candidates, box, kept_x, kept_y, kept_z);
    }
#else
    (void)kernel;
#endif
    return keep_inside_portable(candidates, box, kept_x, kept_y, kept_z);
}

namespace detail {
// For the x86 kernels: the rest of a run, or a run in records, the plain way.
std::size_t keep_inside_plainly(const candidate_run& candidates, const window_bounds& box, float* kept_x,
                                float* kept_y, float* kept_z) {
    return keep_inside_portable(candidates, box, kept_x, kept_y, kept_z);
}
}  // namespace detail

}  // namespace window_residuals
