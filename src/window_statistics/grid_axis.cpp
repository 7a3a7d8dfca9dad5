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

// A gap between two samples begins a new stretch where it is wider than this many cells, so that
// a value in a stretch's cells lies well before the next stretch, however it rounds, and wider
// than this many times the samples' own spacing, so that samples spread evenly, however sparse
// beside the window, stay in one stretch (whose look-up takes no search).
constexpr double gap_cells = 16.0;
constexpr double gap_spacings = 64.0;

// Coordinates of about so many samples, sorted, tell where the bulk of a set lies along an axis
// and how far apart its samples lie.
constexpr std::size_t bulk_sample = std::size_t{1} << 14;

// Where all but one in this many samples lie in one stretch, that one is tried first.
constexpr std::size_t nearly_all = 16;

// At most 2^30 cells along an axis, so that a cell's key fits in 64 bits; samples that need more
// take wider cells.
constexpr double most_cells = 1073741824.0;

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
    // Every sample's x and y finite where they are not given, so that only `along` is read.
    auto finite_at = [x, y](std::size_t i) { return x == nullptr || (std::isfinite(x[i]) && std::isfinite(y[i])); };
    const std::size_t step = std::max<std::size_t>(1, count / bulk_sample);
    std::size_t sampled = 0;
    for (std::size_t i = 0; i < count; i += step) {
        if (finite_at(i)) {
            keys[sampled++] = key_of_coordinate(along[i]);
        }
    }
    const std::uint32_t* const sample = sort_keys(keys, spare, sampled, [](std::size_t) {});
    const double apart = gap_beside(sample, sampled);
    span bulk = bulk_of(sample, sampled, width, apart);
    std::size_t others = 0;
    std::size_t in_bulk = 0;
    auto gather_others = [&](auto finite) {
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
    };
    if (x == nullptr) {
        gather_others([](std::size_t) { return true; });
    } else {
        gather_others([x, y](std::size_t i) { return std::isfinite(x[i]) && std::isfinite(y[i]); });
    }
    bulk.samples = in_bulk;
    const std::uint32_t* const sorted = sort_keys(keys, spare, others, [&](std::size_t done) { tell(count + done); });
    return stretches_over(sorted, others, bulk, width, apart);
}

double grid_axis::gap_beside(const std::uint32_t* sorted, std::size_t count) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < count; ++i) {
        if (sorted[i] != sorted[i - 1]) {
            gaps.push_back(static_cast<double>(coordinate_of_key(sorted[i])) -
                           static_cast<double>(coordinate_of_key(sorted[i - 1])));
        }
    }
    if (gaps.empty()) {
        return 0.0;
    }
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    return gap_spacings * gaps[gaps.size() / 2];
}

grid_axis::span grid_axis::bulk_of(const std::uint32_t* sorted, std::size_t count, double width, double apart) {
    grid_axis along;
    return along.place_stretches(sorted, count, span{}, width, apart);
}

grid_axis grid_axis::stretches_over(const std::uint32_t* sorted, std::size_t count, const span& inside, double width,
                                    double apart) {
    grid_axis along;
    double cell = width;
    for (;;) {
        along.place_stretches(sorted, count, inside, cell, apart);
        const double cells = along.counted_cells_;
        if (cells <= most_cells) {
            break;
        }
        // Wider cells, in proportion; no gap within the span grows past a gap that begins a
        // stretch, so it stays in one.
        cell *= std::max(2.0, cells / most_cells);
        along.widened_ = true;
    }
    return along;
}

// Stretches of cells of `width` over the coordinates, in ascending order: the sorted ones below
// the span, the span, and the sorted ones above it; a gap wider than `apart` and than a few cells
// begins a new one. The main stretch is that of the most samples; returns that of the most
// different coordinates.
grid_axis::span grid_axis::place_stretches(const std::uint32_t* sorted, std::size_t count, const span& inside,
                                           double width, double apart) {
    origins_.clear();
    firsts_.clear();
    cells_per_unit_ = std::isinf(width) ? 0.0 : 1.0 / width;
    const double gap = std::max(gap_cells * width, apart);
    span most_varied;
    std::size_t main = 0;
    std::size_t main_samples = 0;
    bool open = false;
    double origin = 0.0;
    double last = 0.0;
    std::size_t samples = 0;
    std::size_t values = 0;
    std::size_t most_values = 0;
    // The cells counted in double precision: a stretch of tiny cells may take more than 64 bits
    // can count, which then make the cells wider before the count is kept.
    double cells_before = 0.0;
    auto close = [&] {
        origins_.push_back(origin);
        firsts_.push_back(static_cast<std::int64_t>(std::min(cells_before, most_cells)));
        cells_before += std::floor((last - origin) * cells_per_unit_) + 1.0;
        if (samples > main_samples) {
            main_samples = samples;
            main = origins_.size() - 1;
        }
        if (values > most_values) {
            most_varied = {static_cast<float>(origin), static_cast<float>(last), samples};
            most_values = values;
        }
    };
    // Coordinates from `low` to `high`, `more` samples, after all those taken already.
    auto take = [&](double low, double high, std::size_t more) {
        if (open && low - last > gap) {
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
    firsts_.push_back(static_cast<std::int64_t>(std::min(cells_before, most_cells)));
    cells_ = firsts_.back();
    counted_cells_ = cells_before;
    stretches_ = static_cast<std::uint32_t>(origins_.size());
    for (std::size_t k = 0; k < std::min<std::size_t>(stretches_, few_stretches); ++k) {
        few_origins_[k] = origins_[k];
        few_firsts_[k] = firsts_[k];
        few_lasts_[k] = static_cast<double>(firsts_[k + 1] - firsts_[k] - 1);
    }
    origin_ = origins_[main];
    main_first_ = firsts_[main];
    main_cells_ = static_cast<double>(firsts_[main + 1] - firsts_[main]);
    const std::size_t all = count + inside.samples;
    main_tried_first_ = main_samples >= all - all / nearly_all;
    return most_varied;
}

std::int64_t grid_axis::cell_in_stretches(double value) const {
    if (main_tried_first_) {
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
