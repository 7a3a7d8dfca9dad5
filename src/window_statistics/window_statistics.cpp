// Moving-window statistics by the plain scan, and the arithmetic every scan shares.
#include "window_statistics/window_statistics.hpp"

#include <cmath>

namespace window_residuals {

window_stats finish_window_stats(const window_sums& sums, float centre_z) {
    window_stats stats;
    stats.npts_win = sums.npts_win;
    stats.sum_z = sums.sum_z;
    stats.sum_z2 = sums.sum_z2;
    if (sums.npts_win == 0) {
        return stats;
    }
    const double n = sums.npts_win;
    stats.mean = sums.sum_z / n;
    // n(n - 1) in 64 bits: a window of more than 46,341 samples overflows 32 bits.
    const std::int64_t n_64 = sums.npts_win;
    const auto denominator = static_cast<double>((n_64 - 1) * n_64);
    double numerator = n * sums.sum_z2 - sums.sum_z * sums.sum_z;
    if (sums.npts_win > 1 && numerator < 0.0) {
        numerator = 0.0;  // rounding, not a negative spread; a lone sample keeps its 0/0
    }
    stats.std_dev = std::sqrt(numerator / denominator);
    stats.residual = static_cast<double>(centre_z) - stats.mean;
    return stats;
}

window_sums scan_every_sample(const sample_set& samples, const window_bounds& bounds) {
    window_sums sums;
    const std::int32_t count = samples.count();
    for (std::int32_t j = 0; j < count; ++j) {
        if (bounds.holds(samples.x[j], samples.y[j])) {
            sums.add(samples.z[j]);
        }
    }
    return sums;
}

window_stats compute_window_stats(const sample_set& samples, std::int32_t i, window_size size) {
    const window_bounds bounds = bounds_around(samples.x[i], samples.y[i], size);
    return finish_window_stats(scan_every_sample(samples, bounds), samples.z[i]);
}

}  // namespace window_residuals
