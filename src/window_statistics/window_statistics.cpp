// Moving-window statistics by the plain scan, and the arithmetic every scan shares.
#include "window_statistics/window_statistics.hpp"

#include "processor.hpp"

#include <cmath>

namespace window_residuals {

namespace {

// Which of two not-a-numbers an addition keeps is the compiler's choice of operand order, so
// every not-a-number figure is made the processor's own: a window writes the same text however
// its samples were found and summed.
double same_not_a_number(double value) { return std::isnan(value) ? default_not_a_number() : value; }

}  // namespace

window_stats finish_window_stats(const window_sums& sums, float centre_z) {
    window_stats stats;
    stats.npts_win = sums.npts_win;
    stats.sum_z = same_not_a_number(sums.sum_z);
    stats.sum_z2 = same_not_a_number(sums.sum_z2);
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
    stats.std_dev = same_not_a_number(std::sqrt(numerator / denominator));
    stats.mean = same_not_a_number(stats.mean);
    stats.residual = same_not_a_number(static_cast<double>(centre_z) - stats.mean);
    return stats;
}

window_sums scan_every_sample(const sample_set& samples, const window_bounds& bounds) {
    // Sums in local variables, so that they stay in registers through the loop.
    const float* const x = samples.x.data();
    const float* const y = samples.y.data();
    const float* const z = samples.z.data();
    const std::int32_t count = samples.count();
    std::int32_t npts_win = 0;
    double sum_z = 0.0;
    double sum_z2 = 0.0;
    for (std::int32_t j = 0; j < count; ++j) {
        if (bounds.holds(x[j], y[j])) {
            const double wide = z[j];
            sum_z += wide;
            sum_z2 += wide * wide;
            ++npts_win;
        }
    }
    window_sums sums;
    sums.npts_win = npts_win;
    sums.sum_z = sum_z;
    sums.sum_z2 = sum_z2;
    return sums;
}

window_stats compute_window_stats(const sample_set& samples, std::int32_t i, window_size size) {
    const window_bounds bounds = bounds_around(samples.x[i], samples.y[i], size);
    return finish_window_stats(scan_every_sample(samples, bounds), samples.z[i]);
}

}  // namespace window_residuals
