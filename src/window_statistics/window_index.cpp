// The index of occupied cells: the grid laid over the samples, the samples sorted into its cells,
// and each sample's window handed out again in sample order.
#include "window_statistics/window_index.hpp"

#include "bit_operations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace window_residuals {

namespace {

void fetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

bool is_finite_point(float x, float y) { return std::isfinite(x) && std::isfinite(y); }

int bits_for(std::uint64_t largest) { return largest == 0 ? 0 : 64 - leading_zero_bits(largest); }

// A cell a little wider than the window's half-width, so that a window reaches at most one cell
// past its centre's on either side.
constexpr double cell_width_factor = 1.0 + 1.0 / 1024;
// At most 2^30 cells along an axis, so that a cell's key fits in 64 bits however far apart the
// samples lie; only windows tiny beside the extent of the set get cells wider than that.
constexpr double most_cells_along = 1073741824.0;

}  // namespace

std::int64_t window_index::axis::cell_of(double value) const {
    const double position = (value - origin) * cells_per_unit;
    if (!(position > 0.0)) {
        return 0;
    }
    if (position >= static_cast<double>(cells - 1)) {
        return cells - 1;
    }
    return static_cast<std::int64_t>(position);
}

window_index::window_index(sample_set samples, window_size size, window_kernel kernel)
    : samples_(std::move(samples)), size_(size), kernel_(kernel_available(kernel) ? kernel : window_kernel::portable) {
    count_ = samples_.count();
    // A window of zero, negative or not-a-number size has its upper bound at or below its lower.
    windows_empty_ = !(size.dx > 0.0f) || !(size.dy > 0.0f);
    if (windows_empty_) {
        return;
    }
    place_grid();
    sort_into_cells();
}

// Cells of about dx by dy from the least coordinates on; only occupied ones will take memory.
void window_index::place_grid() {
    double x_min = std::numeric_limits<double>::infinity();
    double x_max = -x_min;
    double y_min = x_min;
    double y_max = x_max;
    for (std::int32_t i = 0; i < count_; ++i) {
        const float x = samples_.x[static_cast<std::size_t>(i)];
        const float y = samples_.y[static_cast<std::size_t>(i)];
        // A sample with a coordinate that is not finite is in no window: a comparison with
        // not-a-number is false, and no bound lies beyond an infinity. The grid leaves it out.
        if (is_finite_point(x, y)) {
            ++finite_count_;
            x_min = std::min(x_min, static_cast<double>(x));
            x_max = std::max(x_max, static_cast<double>(x));
            y_min = std::min(y_min, static_cast<double>(y));
            y_max = std::max(y_max, static_cast<double>(y));
        }
    }
    auto axis_over = [](double low, double high, float half_width) {
        axis along;
        if (!(low <= high)) {
            return along;  // no finite sample
        }
        const double extent = high - low;
        double width = static_cast<double>(half_width) * cell_width_factor;
        if (!(extent / width < most_cells_along)) {
            width = extent / most_cells_along;
        }
        along.origin = low;
        along.cells_per_unit = std::isinf(width) ? 0.0 : 1.0 / width;
        along.cells = static_cast<std::int64_t>(std::floor(extent * along.cells_per_unit)) + 1;
        return along;
    };
    columns_ = axis_over(x_min, x_max, size_.dx);
    rows_ = axis_over(y_min, y_max, size_.dy);
}

// The cell of a finite coordinate, without a branch.
std::int64_t window_index::axis::cell_of_finite(float value) const {
    const double position = (static_cast<double>(value) - origin) * cells_per_unit;
    return static_cast<std::int64_t>(std::min(std::max(position, 0.0), static_cast<double>(cells - 1)));
}

// A finite sample's cell, row by row; every sample that is not finite gets the key after all.
std::uint64_t window_index::key_of(float x, float y) const {
    const auto columns = static_cast<std::uint64_t>(columns_.cells);
    if (!is_finite_point(x, y)) {
        return static_cast<std::uint64_t>(rows_.cells) * columns;
    }
    return static_cast<std::uint64_t>(rows_.cell_of_finite(y)) * columns +
           static_cast<std::uint64_t>(columns_.cell_of_finite(x));
}

// Sorts the samples by cell with a stable least-significant-digit radix sort, keeping ascending
// sample order within a cell, and lists the occupied cells. The samples themselves move from
// pass to pass and their keys are worked out again each time, which takes less memory than
// keeping the keys and is faster than fetching the samples by index afterwards.
void window_index::sort_into_cells() {
    const auto count = static_cast<std::size_t>(count_);
    const int bits = bits_for(static_cast<std::uint64_t>(rows_.cells) * static_cast<std::uint64_t>(columns_.cells));
    constexpr int widest_digit = 11;  // 2048 counters: they stay in the fastest cache
    const int passes = std::max(1, (bits + widest_digit - 1) / widest_digit);
    const int digit_bits = (bits + passes - 1) / passes;
    const std::size_t buckets = std::size_t{1} << digit_bits;
    const std::uint64_t digit_mask = buckets - 1;
    std::vector<std::size_t> starts(buckets * static_cast<std::size_t>(passes), 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t key = key_of(samples_.x[i], samples_.y[i]);
        for (int pass = 0; pass < passes; ++pass) {
            ++starts[static_cast<std::size_t>(pass) * buckets + ((key >> (pass * digit_bits)) & digit_mask)];
        }
    }
    std::vector<bool> moves(static_cast<std::size_t>(passes));  // false: one digit for all, nothing to move
    for (int pass = 0; pass < passes; ++pass) {
        std::size_t* const pass_starts = &starts[static_cast<std::size_t>(pass) * buckets];
        moves[static_cast<std::size_t>(pass)] = std::find(pass_starts, pass_starts + buckets, count) == pass_starts + buckets;
        std::size_t next = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            next += std::exchange(pass_starts[b], next);
        }
    }

    // The first pass takes the samples from the set, which is then let go.
    entries_ = big_table<entry>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = samples_.x[i];
        const float y = samples_.y[i];
        entries_[starts[key_of(x, y) & digit_mask]++] = {x, y, samples_.z[i], static_cast<std::int32_t>(i)};
    }
    samples_ = sample_set{};
    if (passes > 1) {
        big_table<entry> sorted(count);
        for (int pass = 1; pass < passes; ++pass) {
            std::size_t* const pass_starts = &starts[static_cast<std::size_t>(pass) * buckets];
            if (!moves[static_cast<std::size_t>(pass)]) {
                continue;
            }
            const int shift = pass * digit_bits;
            for (std::size_t k = 0; k < count; ++k) {
                const entry& e = entries_[k];
                sorted[pass_starts[(key_of(e.x, e.y) >> shift) & digit_mask]++] = e;
            }
            entries_.swap(sorted);
        }
        spare_ = std::move(sorted);
    }

    const std::uint64_t beyond = static_cast<std::uint64_t>(rows_.cells) * static_cast<std::uint64_t>(columns_.cells);
    std::uint64_t previous = beyond;
    // Room for a cell to two samples, about what windows of ten samples give, so that the lists
    // seldom move as they grow.
    cell_keys_.reserve(static_cast<std::size_t>(finite_count_) / 2 + 1);
    cell_starts_.reserve(static_cast<std::size_t>(finite_count_) / 2 + 2);
    for (std::size_t p = 0; p < static_cast<std::size_t>(finite_count_); ++p) {
        const std::uint64_t key = key_of(entries_[p].x, entries_[p].y);
        if (key != previous) {
            cell_keys_.push_back(key);
            cell_starts_.push_back(static_cast<std::uint32_t>(p));
            previous = key;
        }
    }
    cell_starts_.push_back(static_cast<std::uint32_t>(finite_count_));
}

sample_result window_index::result_of(std::int32_t i) const {
    if (windows_empty_) {
        const auto s = static_cast<std::size_t>(i);
        const float z = samples_.z[s];
        return {samples_.x[s], samples_.y[s], z, finish_window_stats({}, z)};
    }
    // The entries of samples asked for soon are brought in meanwhile.
    constexpr std::int32_t ahead = 24;
    if (i + ahead < count_) {
        const std::uint32_t later = entry_of_[static_cast<std::size_t>(i + ahead)];
        fetch(&entries_[later]);
        fetch(&sums_[later]);
    }
    const std::uint32_t p = entry_of_[static_cast<std::size_t>(i)];
    const entry& e = entries_[p];
    window_sums sums;
    sums.npts_win = e.index;
    sums.sum_z = sums_[p].sum_z;
    sums.sum_z2 = sums_[p].sum_z2;
    return {e.x, e.y, e.z, finish_window_stats(sums, e.z)};
}

}  // namespace window_residuals
