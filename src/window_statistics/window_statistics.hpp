// Moving-window statistics: which samples lie strictly inside a sample's window, and their count,
// mean, sample standard deviation and the centre's residual.
#pragma once

#include "shared_types.hpp"

#include <cstdint>

namespace window_residuals {

// The open rectangle around one centre, each bound rounded to single precision.
struct window_bounds {
    float x_lo;
    float x_hi;
    float y_lo;
    float y_hi;

    // A comparison with a not-a-number is false, so such a sample is inside no window.
    bool holds(float x, float y) const { return x < x_hi && x > x_lo && y < y_hi && y > y_lo; }
};

// Single-precision sums: near 7500000 a dx of 0.25 rounds both x bounds onto the centre.
inline window_bounds bounds_around(float x, float y, window_size size) {
    return {x - size.dx, x + size.dx, y - size.dy, y + size.dy};
}

// Running sums over the samples inside one window, added in ascending sample order.
struct window_sums {
    std::int32_t npts_win = 0;
    double sum_z = 0.0;
    double sum_z2 = 0.0;

    void add(float z) {
        const double wide = z;
        sum_z += wide;
        sum_z2 += wide * wide;  // exact in double; only the sum rounds
        ++npts_win;
    }
};

// Mean, standard deviation and residual from a window's sums; centre_z is the centre's own z.
window_stats finish_window_stats(const window_sums& sums, float centre_z);

// Tests every sample of the set against the window, in ascending sample order.
window_sums scan_every_sample(const sample_set& samples, const window_bounds& bounds);

// The plain scan: tests every sample of the set against the window of sample i.
window_stats compute_window_stats(const sample_set& samples, std::int32_t i, window_size size);

}  // namespace window_residuals
