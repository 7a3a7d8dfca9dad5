// The grid index over the samples and the window scan through it.
#include "window_statistics/window_index.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace window_residuals {

namespace {

void fetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// A hit keeps its sample's index in the high half, so hits sort into ascending sample order,
// and its z's bits in the low half.
std::uint64_t hit_of(std::int32_t index, float z) {
    std::uint32_t z_bits;
    std::memcpy(&z_bits, &z, sizeof z_bits);
    return static_cast<std::uint64_t>(index) << 32 | z_bits;
}

float z_of(std::uint64_t hit) {
    const auto z_bits = static_cast<std::uint32_t>(hit);
    float z;
    std::memcpy(&z, &z_bits, sizeof z);
    return z;
}

// The window test without a branch: all four comparisons are made, as plain scan makes them.
bool holds_all_four(const window_bounds& bounds, float x, float y) {
    return (x < bounds.x_hi) & (x > bounds.x_lo) & (y < bounds.y_hi) & (y > bounds.y_lo);
}

// 2^exponent for an exponent of a normal double, built from its bits.
double power_of_two(int exponent) {
    const std::uint64_t bits = static_cast<std::uint64_t>(exponent + 1023) << 52;
    double power;
    std::memcpy(&power, &bits, sizeof power);
    return power;
}

// Sums the hits in the order found and tells whether every addition was exact, in which case
// the sums are the same in any order, ascending sample order included.
//
// Each z is a multiple of 2^u, u the exponent of its last mantissa bit, and each z*z a multiple
// of 2^2u; with u the least over the hits, every partial sum, in any order, is a multiple of 2^u
// (of 2^2u) no larger than the sum of magnitudes. Below 2^53 units every such sum is a double,
// so no addition rounds. The computed sums are checked against that limit: the limit is itself
// a double and rounding is monotone, so a sum of non-negative terms that ever reached it in exact
// arithmetic would not come out below it.
bool sum_exactly(const std::uint64_t* first, const std::uint64_t* last, window_sums& sums) {
    double sum_of_magnitudes = 0.0;
    int least_exponent = 255;  // of the hits' biased single-precision exponents
    for (const std::uint64_t* hit = first; hit != last; ++hit) {
        const float z = z_of(*hit);
        sums.add(z);
        sum_of_magnitudes += std::fabs(static_cast<double>(z));
        const auto z_bits = static_cast<std::uint32_t>(*hit);
        int exponent = static_cast<int>((z_bits >> 23) & 0xffu);
        if (exponent == 0) {
            exponent = (z_bits & 0x7fffffu) == 0 ? 255 : 1;  // zero counts for nothing; subnormals step 2^-149
        }
        least_exponent = std::min(least_exponent, exponent);
    }
    // z = m * 2^(e - 150) with m a 24-bit integer, for a biased exponent e.
    const int unit_exponent = least_exponent - 150;
    return sum_of_magnitudes < power_of_two(53 + unit_exponent) &&
           sums.sum_z2 < power_of_two(53 + 2 * unit_exponent);
}

// Few hits per window: insertion sort beats the general sort.
void sort_hits(std::uint64_t* first, std::uint64_t* last) {
    if (last - first > 32) {
        std::sort(first, last);
        return;
    }
    for (std::uint64_t* next = first + 1; next < last; ++next) {
        const std::uint64_t hit = *next;
        std::uint64_t* slot = next;
        for (; slot > first && *(slot - 1) > hit; --slot) {
            *slot = *(slot - 1);
        }
        *slot = hit;
    }
}

// From the 0.5th to the 99.5th percentile of the values; all of them when there are few.
void bulk_range(std::vector<float>& values, double& low, double& high) {
    if (values.empty()) {
        low = high = 0.0;
        return;
    }
    const auto outliers = static_cast<std::ptrdiff_t>(values.size() / 200);
    const auto first = values.begin();
    std::nth_element(first, first + outliers, values.end());
    low = *(first + outliers);
    std::nth_element(first, values.end() - 1 - outliers, values.end());
    high = *(values.end() - 1 - outliers);
}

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
    for (std::int32_t i = 0; i < count; ++i) {
        finite_count += is_finite_point(samples.x[i], samples.y[i]) ? 1 : 0;
    }
    place_grid(finite_count);
    sort_into_cells(finite_count);
}

// Lays the grid over the bulk of the samples, with cells of about dx by dy.
void window_index::place_grid(std::int32_t finite_count) {
    const sample_set& samples = samples_;
    const std::int32_t count = samples.count();
    // The grid covers the bulk of the samples, found from a few thousand of them spread over the
    // set: a far outlier, such as a point at 0 0 in a survey in UTM coordinates, falls into an
    // edge cell instead of stretching every cell over the survey.
    constexpr std::int32_t picks = 4096;
    const std::int32_t stride = std::max(1, finite_count / picks);
    std::vector<float> picked_x;
    std::vector<float> picked_y;
    for (std::int32_t i = 0, finite = 0; i < count; ++i) {
        if (is_finite_point(samples.x[i], samples.y[i]) && finite++ % stride == 0) {
            picked_x.push_back(samples.x[i]);
            picked_y.push_back(samples.y[i]);
        }
    }
    double x_max = 0.0;
    double y_max = 0.0;
    bulk_range(picked_x, x_min_, x_max);
    bulk_range(picked_y, y_min_, y_max);

    // Cells of dx by dy, so a window spans about three by three cells; no more cells than half
    // the samples, so that tiny windows over a wide area cannot exhaust memory.
    const double x_extent = x_max - x_min_;
    const double y_extent = y_max - y_min_;
    double columns = x_extent / size_.dx;
    double rows = y_extent / size_.dy;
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
}

// Copies the samples with finite coordinates into their cells.
void window_index::sort_into_cells(std::int32_t finite_count) {
    const sample_set& samples = samples_;
    const std::int32_t count = samples.count();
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
    entries_.reset(new entry[static_cast<std::size_t>(finite_count)]);  // every entry is filled below
    entry_count_ = static_cast<std::size_t>(finite_count);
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

window_index::cell_span window_index::span_of(const window_bounds& bounds) const {
    return {static_cast<std::size_t>(column_of(bounds.x_lo)), static_cast<std::size_t>(column_of(bounds.x_hi)),
            row_of(bounds.y_lo), row_of(bounds.y_hi)};
}

window_stats window_index::stats_of(std::int32_t i) {
    window_stats stats;
    stats_of_block(i, 1, &stats);
    return stats;
}

void window_index::stats_of_block(std::int32_t first, std::int32_t count, window_stats* stats) {
    if (windows_empty_) {
        for (std::int32_t k = 0; k < count; ++k) {
            stats[k] = finish_window_stats({}, samples_.z[first + k]);
        }
        return;
    }
    // Three passes over a batch of windows, so that memory answers for many windows at once:
    // the cell starts of every window's rows are requested, then the entries of its cells, and
    // only then is each window scanned.
    constexpr std::int32_t batch_size = 64;
    window_bounds bounds[batch_size];
    cell_span spans[batch_size];
    for (std::int32_t batch = 0; batch < count; batch += batch_size) {
        const std::int32_t batch_count = std::min(batch_size, count - batch);
        for (std::int32_t k = 0; k < batch_count; ++k) {
            const std::int32_t i = first + batch + k;
            bounds[k] = bounds_around(samples_.x[i], samples_.y[i], size_);
            spans[k] = span_of(bounds[k]);
            for (std::int32_t row = spans[k].first_row; row <= spans[k].last_row; ++row) {
                fetch(&cell_start_[row_start(row) + spans[k].first_column]);
                fetch(&cell_start_[row_start(row) + spans[k].last_column + 1]);
            }
        }
        constexpr std::uint32_t entries_per_line = 64 / sizeof(entry);
        for (std::int32_t k = 0; k < batch_count; ++k) {
            for (std::int32_t row = spans[k].first_row; row <= spans[k].last_row; ++row) {
                const std::uint32_t end = cell_start_[row_start(row) + spans[k].last_column + 1];
                for (std::uint32_t e = cell_start_[row_start(row) + spans[k].first_column]; e < end;
                     e += entries_per_line) {
                    fetch(&entries_[e]);
                }
            }
        }
        for (std::int32_t k = 0; k < batch_count; ++k) {
            stats[batch + k] = window_of(bounds[k], spans[k], samples_.z[first + batch + k]);
        }
    }
}

window_stats window_index::window_of(const window_bounds& bounds, const cell_span& span, float centre_z) {
    std::size_t candidates = 0;
    for (std::int32_t row = span.first_row; row <= span.last_row; ++row) {
        candidates += cell_start_[row_start(row) + span.last_column + 1] -
                      cell_start_[row_start(row) + span.first_column];
    }
    // A window that takes in much of the set is cheaper to scan in sample order than to sort.
    if (candidates > entry_count_ / 8 + 64) {
        return finish_window_stats(scan_every_sample(samples_, bounds), centre_z);
    }

    // Every candidate is written; only those inside count, which spares a branch per test.
    if (hits_.size() < candidates) {
        hits_.resize(candidates);
    }
    std::uint64_t* const first = hits_.data();
    std::uint64_t* last = first;
    for (std::int32_t row = span.first_row; row <= span.last_row; ++row) {
        const std::uint32_t end = cell_start_[row_start(row) + span.last_column + 1];
        for (std::uint32_t k = cell_start_[row_start(row) + span.first_column]; k < end; ++k) {
            const entry& candidate = entries_[k];
            *last = hit_of(candidate.index, candidate.z);
            last += holds_all_four(bounds, candidate.x, candidate.y) ? 1 : 0;
        }
    }
    window_sums sums;
    if (sum_exactly(first, last, sums)) {
        return finish_window_stats(sums, centre_z);
    }
    // Sums run in ascending sample order so that every figure matches the plain scan bit for bit.
    sort_hits(first, last);
    sums = {};
    for (const std::uint64_t* hit = first; hit != last; ++hit) {
        sums.add(z_of(*hit));
    }
    return finish_window_stats(sums, centre_z);
}

}  // namespace window_residuals
