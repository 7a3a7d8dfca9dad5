// The axes of the cell index's grid: one stretch of cells over the samples, or stretches over the
// groups of samples near one another, placed from the samples' sorted coordinates.
#include "window_statistics/grid_axis.hpp"

#include "processor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace window_residuals {

namespace {

// At most this many cells over the samples' whole extent; samples farther apart take stretches.
constexpr double most_cells_in_one_stretch = 1048576.0;

// A gap of more empty cells than this between two samples begins a new stretch. Far more than one,
// so that a value in a stretch's cells lies well before the next stretch, however it rounds.
constexpr double gap_cells = 16.0;

// Coordinates of about so many samples, sorted, tell where the bulk of a set lies along an axis.
constexpr std::size_t bulk_sample = std::size_t{1} << 14;

// At most 2^30 cells along an axis, so that a cell's key fits in 64 bits.
constexpr std::int64_t most_cells = std::int64_t{1} << 30;

// So many stretches are searched in a few steps. More, where a sample's stretch holds fewer than
// a few samples a cell on average over the samples, make the cells wider: the samples lie far
// apart beside the window, so wider cells still hold few.
constexpr std::size_t many_stretches = 64;
constexpr double few_samples_a_cell = 4.0;

}  // namespace

grid_axis grid_axis::one_stretch(double low, double high, double width) {
    grid_axis along;
    along.cells_per_unit_ = std::isinf(width) ? 0.0 : 1.0 / width;
    along.cells_ = static_cast<std::int64_t>(std::floor((high - low) * along.cells_per_unit_)) + 1;
    along.few_origins_[0] = low;
    along.few_lasts_[0] = static_cast<double>(along.cells_ - 1);
    along.origin_ = low;
    along.main_cells_ = static_cast<double>(along.cells_);
    return along;
}

bool grid_axis::too_wide_for_one_stretch(double low, double high, double width) {
    return !((high - low) / width < most_cells_in_one_stretch);
}

grid_axis grid_axis::stretches_along(const float* along, const float* x, const float* y, std::size_t count,
                                     double width, std::uint32_t* keys, std::uint32_t* spare,
                                     const std::function<void(std::size_t)>& tell) {
    auto finite = [x, y](std::size_t i) { return std::isfinite(x[i]) && std::isfinite(y[i]); };
    const std::size_t step = std::max<std::size_t>(1, count / bulk_sample);
    std::size_t sampled = 0;
    for (std::size_t i = 0; i < count; i += step) {
        if (finite(i)) {
            keys[sampled++] = key_of_coordinate(along[i]);
        }
    }
    span bulk = bulk_of(sort_keys(keys, spare, sampled, [](std::size_t) {}), sampled, width);
    std::size_t others = 0;
    std::size_t in_bulk = 0;
    constexpr std::size_t every = std::size_t{1} << 16;
    for (std::size_t from = 0; from < count; from += every) {
        tell(from);
        const std::size_t to = std::min(count, from + every);
        for (std::size_t i = from; i < to; ++i) {
            const float at = along[i];
            // Without a branch: the bulk and the others are often mixed at random.
            const auto counted = static_cast<std::size_t>(finite(i));
            const auto inside = static_cast<std::size_t>(at >= bulk.low) & static_cast<std::size_t>(at <= bulk.high);
            keys[others] = key_of_coordinate(at);
            others += counted & (inside ^ 1);
            in_bulk += counted & inside;
        }
    }
    bulk.samples = in_bulk;
    const std::uint32_t* const sorted = sort_keys(keys, spare, others, [&](std::size_t done) { tell(count + done); });
    return stretches_over(sorted, others, bulk, width);
}

grid_axis::span grid_axis::bulk_of(const std::uint32_t* sorted, std::size_t count, double width) {
    grid_axis along;
    return along.place_stretches(sorted, count, span{}, width).most_values;
}

grid_axis grid_axis::stretches_over(const std::uint32_t* sorted, std::size_t count, const span& inside, double width) {
    grid_axis along;
    double cell = width;
    for (;;) {
        const placing placed = along.place_stretches(sorted, count, inside, cell);
        const bool scattered = along.stretches_ > many_stretches && placed.samples_a_cell < few_samples_a_cell;
        if (along.cells_ <= most_cells && !scattered) {
            break;
        }
        // Wider cells: at least twice as wide, and enough to close the least gap between stretches.
        // No gap within the span grows past the gap cells, so it stays in one stretch.
        cell = std::max(2 * cell, placed.least_gap / gap_cells);
        along.widened_ = true;
    }
    return along;
}

// Stretches of cells of `width` over the coordinates, in ascending order: the sorted ones below
// the span, the span, and the sorted ones above it. The main stretch is that of the most samples.
grid_axis::placing grid_axis::place_stretches(const std::uint32_t* sorted, std::size_t count, const span& inside,
                                              double width) {
    origins_.clear();
    firsts_.clear();
    cells_per_unit_ = std::isinf(width) ? 0.0 : 1.0 / width;
    const double gap = gap_cells * width;
    placing placed;
    std::size_t main = 0;
    std::size_t main_samples = 0;
    cells_ = 0;
    bool open = false;
    double origin = 0.0;
    double last = 0.0;
    std::size_t samples = 0;
    std::size_t values = 0;
    std::size_t most_values = 0;
    auto close = [&] {
        const std::int64_t cells = static_cast<std::int64_t>(std::floor((last - origin) * cells_per_unit_)) + 1;
        origins_.push_back(origin);
        firsts_.push_back(cells_);
        cells_ += cells;
        const auto many = static_cast<double>(samples);
        placed.samples_a_cell += many * many / static_cast<double>(cells);
        if (samples > main_samples) {
            main_samples = samples;
            main = origins_.size() - 1;
        }
        if (values > most_values) {
            placed.most_values = {static_cast<float>(origin), static_cast<float>(last), samples};
            most_values = values;
        }
    };
    // Coordinates from `low` to `high`, `more` samples, after all those taken already.
    auto take = [&](double low, double high, std::size_t more) {
        if (open && low - last > gap) {
            placed.least_gap = std::min(placed.least_gap, low - last);
            close();
            open = false;
        }
        if (!open) {
            origin = low;
            samples = 0;
            values = 0;
            open = true;
        }
        last = high;
        samples += more;
        values += low < high ? more : 1;
    };
    auto take_sorted = [&](const std::uint32_t* from, const std::uint32_t* to) {
        while (from < to) {
            const std::uint32_t* end = from + 1;
            while (end < to && *end == *from) {
                ++end;
            }
            const auto value = static_cast<double>(coordinate_of_key(*from));
            take(value, value, static_cast<std::size_t>(end - from));
            from = end;
        }
    };
    const std::uint32_t* const split = std::lower_bound(sorted, sorted + count, key_of_coordinate(inside.low));
    take_sorted(sorted, split);
    if (inside.samples > 0) {
        take(inside.low, inside.high, inside.samples);
    }
    take_sorted(split, sorted + count);
    if (open) {
        close();
    }
    if (origins_.empty()) {
        take(0.0, 0.0, 0);  // no coordinate: one cell
        close();
    }
    placed.samples_a_cell /= static_cast<double>(std::max<std::size_t>(count + inside.samples, 1));
    firsts_.push_back(cells_);
    stretches_ = static_cast<std::uint32_t>(origins_.size());
    for (std::size_t k = 0; k < std::min<std::size_t>(stretches_, few_stretches); ++k) {
        few_origins_[k] = origins_[k];
        few_firsts_[k] = firsts_[k];
        few_lasts_[k] = static_cast<double>(firsts_[k + 1] - firsts_[k] - 1);
    }
    origin_ = origins_[main];
    main_first_ = firsts_[main];
    main_cells_ = static_cast<double>(firsts_[main + 1] - firsts_[main]);
    return placed;
}

std::int64_t grid_axis::cell_of(double value) const {
    if (stretches_ > few_stretches) {
        // The stretch of the most samples first, as for a sample's coordinate (cell_of_finite).
        const double position = (value - origin_) * cells_per_unit_;
        if (position >= 0.0 && position < main_cells_) {
            return main_first_ + static_cast<std::int64_t>(position);
        }
    }
    return cell_found_by_search(value);
}

std::int64_t grid_axis::cell_found_by_search(double value) const {
    std::size_t k = 0;
    double from;
    std::int64_t first;
    std::int64_t last;
    if (stretches_ <= few_stretches) {
        for (std::uint32_t j = 1; j < stretches_; ++j) {
            k += few_origins_[j] <= value ? 1 : 0;
        }
        from = few_origins_[k];
        first = few_firsts_[k];
        last = first + static_cast<std::int64_t>(few_lasts_[k]);
    } else {
        // The last stretch that begins at or below the value, else the first, in as many steps
        // as the stretches take bits.
        const double* base = origins_.data();
        for (std::size_t left = stretches_; left > 1;) {
            const std::size_t half = left / 2;
            base = base[half] <= value ? base + half : base;
            left -= half;
        }
        k = static_cast<std::size_t>(base - origins_.data());
        from = *base;
        first = firsts_[k];
        last = firsts_[k + 1] - 1;
    }
    const double position = (value - from) * cells_per_unit_;
    if (!(position > 0.0)) {
        return first;
    }
    if (position >= static_cast<double>(last - first)) {
        return last;
    }
    return first + static_cast<std::int64_t>(position);
}

std::uint32_t grid_axis::key_of_coordinate(float value) {
    const std::uint32_t bits = bits_of(value);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

float grid_axis::coordinate_of_key(std::uint32_t key) {
    const std::uint32_t bits = (key & 0x80000000u) != 0 ? key & 0x7fffffffu : ~key;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint32_t* grid_axis::sort_keys(std::uint32_t* keys, std::uint32_t* spare, std::size_t count,
                                    const std::function<void(std::size_t)>& tell) {
    constexpr int digit_bits = 11;
    constexpr std::size_t buckets = std::size_t{1} << digit_bits;
    constexpr int passes = 3;  // 32 bits
    constexpr std::size_t every = std::size_t{1} << 16;
    std::vector<std::uint32_t> starts(passes * buckets, 0);
    for (std::size_t from = 0; from < count; from += every) {
        tell(from);
        for (std::size_t i = from; i < std::min(count, from + every); ++i) {
            for (int pass = 0; pass < passes; ++pass) {
                ++starts[static_cast<std::size_t>(pass) * buckets + (keys[i] >> (pass * digit_bits) & (buckets - 1))];
            }
        }
    }
    for (int pass = 0; pass < passes; ++pass) {
        std::uint32_t* const pass_starts = &starts[static_cast<std::size_t>(pass) * buckets];
        const std::size_t done = count * static_cast<std::size_t>(pass + 1);
        if (std::find(pass_starts, pass_starts + buckets, count) != pass_starts + buckets) {
            continue;  // every key has the same digit
        }
        std::uint32_t next = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            next += std::exchange(pass_starts[b], next);
        }
        for (std::size_t from = 0; from < count; from += every) {
            tell(done + from);
            for (std::size_t i = from; i < std::min(count, from + every); ++i) {
                spare[pass_starts[keys[i] >> (pass * digit_bits) & (buckets - 1)]++] = keys[i];
            }
        }
        std::swap(keys, spare);
    }
    return keys;
}

}  // namespace window_residuals
