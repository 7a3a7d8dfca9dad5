// The grid index over the samples and the window scan through it.
#include "window_statistics/window_index.hpp"

#include <algorithm>
#include <cmath>

namespace window_residuals {

namespace {

bool is_finite_point(float x, float y) { return std::isfinite(x) && std::isfinite(y); }

// Cell of a coordinate along one axis; any value, bounds beyond the samples and infinities
// included, maps to a cell, and a larger value never to an earlier cell.
std::int32_t cell_along(double value, double minimum, double cells_per_unit, std::int32_t cells) {
    const double position = (value - minimum) * cells_per_unit;
    if (!(position > 0.0)) {
        return 0;
    }
    if (position >= static_cast<double>(cells - 1)) {
        return cells - 1;
    }
    return static_cast<std::int32_t>(position);
}

}  // namespace

window_index::window_index(const sample_set& samples, window_size size) : samples_(samples), size_(size) {
    // A window of zero, negative or not-a-number size has its upper bound at or below its lower.
    windows_empty_ = !(size.dx > 0.0f) || !(size.dy > 0.0f);
    if (windows_empty_) {
        return;
    }
    // A sample with a coordinate that is not finite is in no window: a comparison with
    // not-a-number is false, and no bound lies beyond an infinity. The grid leaves it out.
    const std::int32_t count = samples.count();
    std::int32_t finite_count = 0;
    double x_max = 0.0;
    double y_max = 0.0;
    for (std::int32_t i = 0; i < count; ++i) {
        const float x = samples.x[i];
        const float y = samples.y[i];
        if (!is_finite_point(x, y)) {
            continue;
        }
        if (finite_count == 0) {
            x_min_ = x_max = x;
            y_min_ = y_max = y;
        }
        x_min_ = std::min(x_min_, static_cast<double>(x));
        x_max = std::max(x_max, static_cast<double>(x));
        y_min_ = std::min(y_min_, static_cast<double>(y));
        y_max = std::max(y_max, static_cast<double>(y));
        ++finite_count;
    }

    // Cells of dx by dy, so a window spans about three by three cells; no more cells than half
    // the samples, so that tiny windows over a wide area cannot exhaust memory.
    const double x_extent = x_max - x_min_;
    const double y_extent = y_max - y_min_;
    double columns = x_extent / size.dx;
    double rows = y_extent / size.dy;
    const double cell_limit = std::max(1.0, finite_count / 2.0);
    columns = std::min(columns, cell_limit);
    rows = std::min(rows, cell_limit);
    while (columns * rows > cell_limit) {
        (columns >= rows ? columns : rows) /= 2.0;
    }
    columns_ = static_cast<std::int32_t>(columns) + 1;
    rows_ = static_cast<std::int32_t>(rows) + 1;
    columns_per_unit_ = x_extent > 0.0 ? columns / x_extent : 0.0;
    rows_per_unit_ = y_extent > 0.0 ? rows / y_extent : 0.0;

    // Counting sort by cell, row by row; stable, so each cell keeps ascending sample order.
    const std::size_t cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
    cell_start_.assign(cells + 1, 0);
    auto cell_of = [this](float x, float y) {
        return static_cast<std::size_t>(row_of(y)) * static_cast<std::size_t>(columns_) +
               static_cast<std::size_t>(column_of(x));
    };
    for (std::int32_t i = 0; i < count; ++i) {
        if (is_finite_point(samples.x[i], samples.y[i])) {
            ++cell_start_[cell_of(samples.x[i], samples.y[i]) + 1];
        }
    }
    for (std::size_t c = 1; c <= cells; ++c) {
        cell_start_[c] += cell_start_[c - 1];
    }
    entries_.resize(static_cast<std::size_t>(finite_count));
    for (std::int32_t i = 0; i < count; ++i) {
        const float x = samples.x[i];
        const float y = samples.y[i];
        if (is_finite_point(x, y)) {
            // Uses the start of the next cell as this cell's cursor; shifted back below.
            entries_[cell_start_[cell_of(x, y)]++] = {x, y, samples.z[i], i};
        }
    }
    for (std::size_t c = cells; c > 0; --c) {
        cell_start_[c] = cell_start_[c - 1];
    }
    cell_start_[0] = 0;
}

std::int32_t window_index::column_of(double x) const { return cell_along(x, x_min_, columns_per_unit_, columns_); }

std::int32_t window_index::row_of(double y) const { return cell_along(y, y_min_, rows_per_unit_, rows_); }

window_sums window_index::plain_scan(const window_bounds& bounds) const {
    window_sums sums;
    const std::int32_t count = samples_.count();
    for (std::int32_t j = 0; j < count; ++j) {
        if (bounds.holds(samples_.x[j], samples_.y[j])) {
            sums.add(samples_.z[j]);
        }
    }
    return sums;
}

window_stats window_index::stats_of(std::int32_t i) {
    const float centre_z = samples_.z[i];
    if (windows_empty_) {
        return finish_window_stats({}, centre_z);
    }
    const window_bounds bounds = bounds_around(samples_.x[i], samples_.y[i], size_);
    // Every sample strictly between the bounds lies in the cells between the bounds' cells.
    const std::size_t first_column = static_cast<std::size_t>(column_of(bounds.x_lo));
    const std::size_t last_column = static_cast<std::size_t>(column_of(bounds.x_hi));
    const std::int32_t first_row = row_of(bounds.y_lo);
    const std::int32_t last_row = row_of(bounds.y_hi);
    const auto row_start = [this](std::int32_t row) {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_);
    };

    std::size_t candidates = 0;
    for (std::int32_t row = first_row; row <= last_row; ++row) {
        candidates += cell_start_[row_start(row) + last_column + 1] - cell_start_[row_start(row) + first_column];
    }
    // A window that takes in much of the set is cheaper to scan in sample order than to sort.
    if (candidates > entries_.size() / 8 + 64) {
        return finish_window_stats(plain_scan(bounds), centre_z);
    }

    hits_.clear();
    for (std::int32_t row = first_row; row <= last_row; ++row) {
        const std::uint32_t end = cell_start_[row_start(row) + last_column + 1];
        for (std::uint32_t k = cell_start_[row_start(row) + first_column]; k < end; ++k) {
            const entry& candidate = entries_[k];
            if (bounds.holds(candidate.x, candidate.y)) {
                hits_.push_back({candidate.index, candidate.z});
            }
        }
    }
    // Sums run in ascending sample order so that every figure matches the plain scan bit for bit.
    std::sort(hits_.begin(), hits_.end(), [](const hit& a, const hit& b) { return a.index < b.index; });
    window_sums sums;
    for (const hit& h : hits_) {
        sums.add(h.z);
    }
    return finish_window_stats(sums, centre_z);
}

}  // namespace window_residuals
