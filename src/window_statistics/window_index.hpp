// A uniform grid over the samples, with cells about dx by dy, so that a window is found by
// testing the samples of a few cells instead of every sample. The grid only narrows the search:
// the same four single-precision comparisons as the plain scan decide, and the sums run in
// ascending sample order, so every figure equals the plain scan's bit for bit.
#pragma once

#include "shared_types.hpp"
#include "window_statistics/window_statistics.hpp"

#include <cstdint>
#include <vector>

namespace window_residuals {

class window_index {
public:
    // The set must stay unchanged while the index is in use.
    window_index(const sample_set& samples, window_size size);

    // Equal to compute_window_stats(samples, i, size) in every field.
    window_stats stats_of(std::int32_t i);

private:
    struct entry {
        float x;
        float y;
        float z;
        std::int32_t index;
    };
    struct hit {
        std::int32_t index;
        float z;
    };

    std::int32_t column_of(double x) const;
    std::int32_t row_of(double y) const;
    window_sums plain_scan(const window_bounds& bounds) const;

    const sample_set& samples_;
    window_size size_;
    bool windows_empty_ = false;  // dx or dy not above zero: no window holds any sample
    double x_min_ = 0.0;
    double y_min_ = 0.0;
    double columns_per_unit_ = 0.0;
    double rows_per_unit_ = 0.0;
    std::int32_t columns_ = 1;
    std::int32_t rows_ = 1;
    std::vector<std::uint32_t> cell_start_;  // entries of cell c: [cell_start_[c], cell_start_[c + 1])
    std::vector<entry> entries_;             // by cell, row by row; ascending sample order within a cell
    std::vector<hit> hits_;                  // the current window's samples
};

}  // namespace window_residuals
