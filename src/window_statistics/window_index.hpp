// A uniform grid over the samples, with cells about dx by dy, so that a window is found by
// testing the samples of a few cells instead of every sample. The grid only narrows the search:
// the same four single-precision comparisons as the plain scan decide, and the sums run in
// ascending sample order, so every figure equals the plain scan's bit for bit.
#pragma once

#include "shared_types.hpp"
#include "window_statistics/window_statistics.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace window_residuals {

class window_index {
public:
    // The set must stay unchanged while the index is in use.
    window_index(const sample_set& samples, window_size size);

    // Equal to compute_window_stats(samples, i, size) in every field.
    window_stats stats_of(std::int32_t i);

    // The windows of samples first to first + count - 1, into stats[0] to stats[count - 1];
    // faster per window than one at a time.
    void stats_of_block(std::int32_t first, std::int32_t count, window_stats* stats);
    static constexpr std::int32_t block_size = 4096;

private:
    struct entry {
        float x;
        float y;
        float z;
        std::int32_t index;
    };

    // The cells that may hold samples of a window: rows and, in each row, a run of columns.
    struct cell_span {
        std::size_t first_column;
        std::size_t last_column;
        std::int32_t first_row;
        std::int32_t last_row;
    };

    void place_grid(std::int32_t finite_count);
    void sort_into_cells(std::int32_t finite_count);
    std::int32_t column_of(double x) const;
    std::int32_t row_of(double y) const;
    cell_span span_of(const window_bounds& bounds) const;
    std::size_t row_start(std::int32_t row) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_);
    }
    window_stats window_of(const window_bounds& bounds, const cell_span& span, float centre_z);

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
    std::unique_ptr<entry[]> entries_;       // by cell, row by row; ascending sample order within a cell
    std::size_t entry_count_ = 0;
    std::vector<std::uint64_t> hits_;        // the current window's samples: index, then z's bits
};

}  // namespace window_residuals
