// The plain records that flow through a run: the loaded samples, the window size typed at the
// console, and the statistics of one sample's window.
#pragma once

#include "sample_table.hpp"

#include <cstddef>
#include <cstdint>

namespace window_residuals {

// The samples of in.dat in file order, as three parallel tables in single precision:
// sample i is (x[i], y[i], z[i]).
struct sample_set {
    sample_table x;
    sample_table y;
    sample_table z;

    std::int32_t count() const { return static_cast<std::int32_t>(x.size()); }
};

// Half-width of the window along x and half-height along y, as typed.
struct window_size {
    float dx = 0.0f;
    float dy = 0.0f;
};

// One sample's window: the count of samples strictly inside it and what follows from their z.
struct window_stats {
    std::int32_t npts_win = 0;
    double sum_z = 0.0;
    double sum_z2 = 0.0;
    double mean = 0.0;
    double std_dev = 0.0;
    double residual = 0.0;  // the centre's z minus mean
};

}  // namespace window_residuals
