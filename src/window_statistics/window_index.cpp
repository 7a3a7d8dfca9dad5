// The index of occupied cells: the grid laid over the samples, the samples sorted into its cells,
// and each sample's window handed out again in sample order.
#include "window_statistics/window_index.hpp"

#include "bit_operations.hpp"
#include "processor.hpp"
#include "window_statistics/row_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

namespace window_residuals {

namespace {

bool is_finite_point(float x, float y) { return std::isfinite(x) && std::isfinite(y); }

int bits_for(std::uint64_t largest) { return largest == 0 ? 0 : 64 - leading_zero_bits(largest); }

// A cell a little wider than the window's half-width, so that a window reaches at most one cell
// past its centre's on either side.
constexpr double cell_width_factor = 1.0 + 1.0 / 1024;

// The first half of the progress figure, pass by pass, in hundredths: where the samples lie too
// far apart for one stretch of cells, sorting their coordinates; then, sorting the samples into
// their cells, counting, making the room for their places present, placing, and the parts.
constexpr std::int64_t shares_in_one_stretch[] = {0, 0, 10, 25, 45, 100};
constexpr std::int64_t shares_in_stretches[] = {0, 15, 24, 36, 53, 100};

// Calls `work` with std::true_type where the grid is one stretch along each axis, else with
// std::false_type, so that a pass over the samples makes its choice once.
template <class function>
void with_grid(bool one_stretch_each, function work) {
    if (one_stretch_each) {
        work(std::true_type{});
    } else {
        work(std::false_type{});
    }
}

}  // namespace

window_index::window_index(sample_set samples, window_size size, window_kernel kernel)
    : samples_(std::move(samples)), size_(size), kernel_(path_available(window_kernels, kernel) ? kernel : window_kernel::portable) {
    count_ = samples_.count();
    number_bits_ = bits_for(count_ > 1 ? static_cast<std::uint64_t>(count_ - 1) : 0);
    number_mask_ = static_cast<std::uint32_t>((std::uint64_t{1} << number_bits_) - 1);
    count_mark_ = static_cast<std::uint32_t>((std::uint64_t{1} << (32 - number_bits_)) - 1);
    direct_below_ = static_cast<std::uint32_t>(std::uint64_t{1} << (31 - number_bits_));
    most_large_counts_ = count_mark_ - direct_below_;
    // A window of zero, negative or not-a-number size has its upper bound at or below its lower.
    windows_empty_ = !(size.dx > 0.0f) || !(size.dy > 0.0f);
}

void window_index::build(const progress_report& report) {
    if (built_ || windows_empty_) {
        return;
    }
    built_ = true;
    place_grid(report);
    sort_into_cells(report);
}

// Cells of about dx by dy from the least coordinates on; only occupied ones will take memory.
// Along an axis whose samples lie too far apart for one stretch of such cells, the cells come
// in stretches over the samples' sorted coordinates.
void window_index::place_grid(const progress_report& report) {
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
    if (finite_count_ == 0) {
        return;  // one cell along each axis
    }
    const double width_x = static_cast<double>(size_.dx) * cell_width_factor;
    const double width_y = static_cast<double>(size_.dy) * cell_width_factor;
    const bool x_sorted = grid_axis::too_wide_for_one_stretch(x_min, x_max, width_x);
    const bool y_sorted = grid_axis::too_wide_for_one_stretch(y_min, y_max, width_y);
    axes_sorted_ = (x_sorted ? 1 : 0) + (y_sorted ? 1 : 0);
    if (!x_sorted) {
        columns_ = grid_axis::one_stretch(x_min, x_max, width_x);
    }
    if (!y_sorted) {
        rows_ = grid_axis::one_stretch(y_min, y_max, width_y);
    }
    if (axes_sorted_ == 0) {
        return;
    }
    // Along each such axis, stretches over the coordinates: a pass over the samples and the
    // sort of those outside their bulk, told as the figure's first share.
    const auto count = static_cast<std::size_t>(count_);
    // Room for the keys of every sample, of which only those of the others are written.
    const std::unique_ptr<std::uint32_t[]> keys(new std::uint32_t[count]);
    const std::unique_ptr<std::uint32_t[]> spare(new std::uint32_t[count]);
    int axes_done = 0;
    auto tell = [&](std::size_t done) {
        if (report) {
            const auto n = static_cast<double>(count_);
            const double share = static_cast<double>(shares_in_stretches[1]) / 100.0;
            const double passes = 5.0 * n * axes_sorted_;
            const double of_passes = (5.0 * n * axes_done + static_cast<double>(done)) / passes;
            report(static_cast<std::int64_t>(n * share * of_passes), 2 * static_cast<std::int64_t>(count_));
        }
    };
    const bool all_finite = finite_count_ == count_;
    auto stretches_along = [&](const float* along, double width) {
        const grid_axis axis =
            grid_axis::stretches_along(along, all_finite ? nullptr : samples_.x.data(), all_finite ? nullptr : samples_.y.data(),
                                       count, width, keys.get(), spare.get(), tell);
        ++axes_done;
        return axis;
    };
    if (x_sorted) {
        columns_ = stretches_along(samples_.x.data(), width_x);
    }
    if (y_sorted) {
        rows_ = stretches_along(samples_.y.data(), width_y);
    }
}

namespace {

constexpr int widest_digit = 11;  // 2048 counters: they stay in the fastest cache

// A part of the sort of more samples than this does not keep their keys beside them.
constexpr std::size_t most_keys_kept = std::size_t{1} << 16;

// Counting-sort passes of `digit_bits` each over [first, end): `counts` holds, pass by pass, how
// many keys have each digit, and becomes where each digit's keys go.
struct digit_passes {
    int passes = 0;
    int digit_bits = 0;
    std::vector<std::uint32_t> starts;

    std::size_t buckets() const { return std::size_t{1} << digit_bits; }
    std::uint64_t digit(std::uint64_t key, int pass) const {
        return (key >> (pass * digit_bits)) & (buckets() - 1);
    }
    std::uint32_t* of_pass(int pass) { return &starts[static_cast<std::size_t>(pass) * buckets()]; }

    void reset(int bits) {
        passes = (bits + widest_digit - 1) / widest_digit;
        digit_bits = passes == 0 ? 0 : (bits + passes - 1) / passes;
        starts.assign(buckets() * static_cast<std::size_t>(passes), 0);
    }
    // After counting: where each digit's keys begin, from `first` on. False for a pass in which
    // every key has the same digit, which moves nothing.
    bool place(int pass, std::size_t first, std::size_t count) {
        std::uint32_t* const pass_starts = of_pass(pass);
        if (std::find(pass_starts, pass_starts + buckets(), count) != pass_starts + buckets()) {
            return false;
        }
        auto next = static_cast<std::uint32_t>(first);
        for (std::size_t b = 0; b < buckets(); ++b) {
            next += std::exchange(pass_starts[b], next);
        }
        return true;
    }
};

}  // namespace

// Sorts the samples by cell, keeping ascending sample order within a cell, in two steps that
// each stay in the caches: a counting sort by the highest bits of the cell's key (about a row of
// cells each) into the first half of the entries' room, then each such part by the rest of the
// key while it is in cache, spread out into whole entries. The second half of the room is first
// written after the sample set is let go, so it takes the set's memory again. A sample's key is
// worked out when it is counted, when it is placed and once more when its part is sorted, which
// costs less than keeping the keys: memory the run has not touched yet costs more than the sums.
void window_index::sort_into_cells(const progress_report& report) {
    const auto count = static_cast<std::size_t>(count_);
    // The passes over the samples, each told as its share of the sort: counting, making the
    // room for their places present, placing, and the parts.
    constexpr std::size_t every = std::size_t{1} << 16;
    const std::int64_t* const shares = (axes_sorted_ > 0 ? shares_in_stretches : shares_in_one_stretch) + 1;
    auto tell = [&report, count, shares](int pass, std::size_t done) {
        if (report) {
            const auto n = static_cast<std::int64_t>(count);
            const std::int64_t share = shares[pass + 1] - shares[pass];
            report((shares[pass] * n + share * static_cast<std::int64_t>(done)) / 100, 2 * n);
        }
    };
    const std::uint64_t beyond = static_cast<std::uint64_t>(rows_.cells()) * static_cast<std::uint64_t>(columns_.cells());
    const int bits = bits_for(beyond);
    const int top_bits = std::min(bits, widest_digit);
    const int low_bits = bits - top_bits;
    const std::size_t parts = std::size_t{1} << top_bits;
    const float* const x = samples_.x.data();
    const float* const y = samples_.y.data();
    const float* const z = samples_.z.data();
    // The passes over every sample and the parts' sorts, each once for a grid of one stretch
    // along each axis, whose cells are found without a test.
    const bool one_stretch_each = columns_.stretches() == 1 && rows_.stretches() == 1;
    std::vector<std::uint32_t> part_starts(parts + 1, 0);
    with_grid(one_stretch_each, [&](auto each) {
        for (std::size_t from = 0; from < count; from += every) {
            tell(0, from);
            for (std::size_t i = from; i < std::min(count, from + every); ++i) {
                ++part_starts[key_of<decltype(each)::value>(x[i], y[i]) >> low_bits];
            }
        }
    });
    std::uint32_t next = 0;
    for (std::size_t b = 0; b <= parts; ++b) {
        next += std::exchange(part_starts[b], next);
    }
    std::vector<std::uint32_t> part_next(part_starts.begin(), part_starts.end() - 1);
    entries_ = big_table<entry_and_sums>(count);
    entry* const scratch = entries_.room_for<entry>();
    // The first half of the entries, where the samples are placed.
    for (std::size_t from = 0; from < count; from += every) {
        tell(1, from);
        const std::size_t to = std::min(count, from + every);
        entries_.make_present(from / 2, (to + 1) / 2 - from / 2);  // two samples to an entry
    }
    with_grid(one_stretch_each, [&](auto each) {
        for (std::size_t from = 0; from < count; from += every) {
            tell(2, from);
            for (std::size_t i = from; i < std::min(count, from + every); ++i) {
                const std::uint64_t key = key_of<decltype(each)::value>(x[i], y[i]);
                const std::uint32_t to = part_next[key >> low_bits]++;
                scratch[to] = {x[i], y[i], z[i], static_cast<std::int32_t>(i)};
            }
        }
    });
    samples_ = sample_set{};
    // The last part first: entry p spreads over the places of samples 2p and 2p + 1 in the first
    // half, which belong to its own part or to later ones, all read already.
    std::size_t next_told = 0;
    rows_list_.clear();
    part_keys_.resize(2);
    for (std::size_t b = parts; b-- > 0;) {
        if (part_starts[b] < part_starts[b + 1]) {
            with_grid(one_stretch_each, [&](auto each) {
                sort_part<decltype(each)::value>(part_starts[b], part_starts[b + 1], low_bits, scratch);
            });
        }
        if (count - part_starts[b] >= next_told) {
            tell(3, count - part_starts[b]);
            next_told = count - part_starts[b] + every;
        }
    }
    // Each part listed its rows; a row over two parts is listed once, from its first sample.
    std::sort(rows_list_.begin(), rows_list_.end(),
              [](const occupied_row& a, const occupied_row& b) { return a.first < b.first; });
    rows_list_.erase(std::unique(rows_list_.begin(), rows_list_.end(),
                                 [](const occupied_row& a, const occupied_row& b) { return a.row == b.row; }),
                     rows_list_.end());
    std::vector<std::vector<std::uint64_t>>(2).swap(part_keys_);
    rows_list_.push_back({rows_.cells(), static_cast<std::uint32_t>(finite_count_)});
}

// Sorts the samples scratch[first, end), whose keys differ only in their lowest `low_bits`,
// passing them back and forth between their place and the spare room, into entries [first, end).
template <bool one_stretch_each>
void window_index::sort_part(std::size_t first, std::size_t end, int low_bits, entry* scratch) {
    const std::size_t count = end - first;
    if (count > most_keys_kept) {
        sort_large_part(first, end, low_bits, scratch);
        return;
    }
    const std::uint64_t low_mask = (std::uint64_t{1} << low_bits) - 1;
    // Each sample's key worked out once, its lowest bits kept beside it while the part is sorted.
    std::vector<std::uint64_t>& keys = part_keys_[0];
    std::vector<std::uint64_t>& moved_keys = part_keys_[1];
    keys.resize(count);
    moved_keys.resize(count);
    digit_passes digits;
    digits.reset(low_bits);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t key = key_of<one_stretch_each>(scratch[first + k].x, scratch[first + k].y) & low_mask;
        keys[k] = key;
        for (int pass = 0; pass < digits.passes; ++pass) {
            ++digits.of_pass(pass)[digits.digit(key, pass)];
        }
    }
    entry* in_place = scratch + first;
    entry* in_spare = spare_room(end, scratch);
    std::uint64_t* key_in_place = keys.data();
    std::uint64_t* key_in_spare = moved_keys.data();
    for (int pass = 0; pass < digits.passes; ++pass) {
        if (!digits.place(pass, 0, count)) {
            continue;
        }
        std::uint32_t* const starts = digits.of_pass(pass);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t to = starts[digits.digit(key_in_place[k], pass)]++;
            in_spare[to] = in_place[k];
            key_in_spare[to] = key_in_place[k];
        }
        std::swap(in_place, in_spare);
        std::swap(key_in_place, key_in_spare);
    }
    spread_part(first, end, scratch, in_place);
    // The rows of the part, where its keys pass from one row's to the next's.
    const std::uint64_t columns = static_cast<std::uint64_t>(columns_.cells());
    const std::uint64_t beyond = static_cast<std::uint64_t>(rows_.cells()) * columns;
    const std::uint64_t top = (key_of(entries_[first].sample.x, entries_[first].sample.y) >> low_bits) << low_bits;
    std::uint64_t next_row_begins = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t key = top | key_in_place[k];
        if (key >= next_row_begins && key < beyond) {
            const std::uint64_t row = key / columns;
            rows_list_.push_back({static_cast<std::int64_t>(row), static_cast<std::uint32_t>(first + k)});
            next_row_begins = (row + 1) * columns;
        }
    }
}

void window_index::find_windows(const progress_report& report) {
    if (windows_empty_) {
        return;
    }
    build(report);
    row_search search(*this, report);
    search.find_every_window();
    paths_.axes_in_stretches = axes_sorted_;
    paths_.axes_widened = static_cast<std::int64_t>(columns_.widened()) + rows_.widened();
    put_in_sample_order(report);
}

// The room that the samples of a part ending at `end` move to and fro: the half of the entries'
// room between the samples not yet sorted and the entries already spread, which is free, as all
// of its samples are of parts sorted already, and holds at least `end` of them.
window_index::entry* window_index::spare_room(std::size_t end, entry* scratch) { return scratch + end; }

// The part's sorted samples, at `sorted`, spread into whole entries [first, end). From the last
// on, so that an entry spreads over no sample of the part not yet read: entry p covers the places
// of samples 2p and 2p + 1, past the part's own, and past the spare room's unread samples once p
// is at least the part's size. Where it is not, the samples are taken back to their own places first.
void window_index::spread_part(std::size_t first, std::size_t end, entry* scratch, const entry* sorted) {
    const std::size_t count = end - first;
    if (sorted != scratch + first && first < count) {
        std::copy(sorted, sorted + count, scratch + first);
        sorted = scratch + first;
    }
    for (std::size_t k = count; k-- > 0;) {
        const entry sample = sorted[k];
        entries_[first + k].sample = sample;
    }
}

// A part too large for its keys to be kept beside it (a set crowded into few parts of a wide
// grid): each key worked out again at each pass.
void window_index::sort_large_part(std::size_t first, std::size_t end, int low_bits, entry* scratch) {
    digit_passes digits;
    digits.reset(low_bits);
    for (std::size_t k = first; k < end; ++k) {
        const std::uint64_t key = key_of(scratch[k].x, scratch[k].y);
        for (int pass = 0; pass < digits.passes; ++pass) {
            ++digits.of_pass(pass)[digits.digit(key, pass)];
        }
    }
    entry* in_place = scratch + first;
    entry* in_spare = spare_room(end, scratch);
    const std::size_t count = end - first;
    for (int pass = 0; pass < digits.passes; ++pass) {
        if (!digits.place(pass, 0, count)) {
            continue;
        }
        std::uint32_t* const starts = digits.of_pass(pass);
        for (std::size_t k = 0; k < count; ++k) {
            const entry& e = in_place[k];
            in_spare[starts[digits.digit(key_of(e.x, e.y), pass)]++] = e;
        }
        std::swap(in_place, in_spare);
    }
    spread_part(first, end, scratch, in_place);
    const std::uint64_t columns = static_cast<std::uint64_t>(columns_.cells());
    const std::uint64_t beyond = static_cast<std::uint64_t>(rows_.cells()) * columns;
    std::uint64_t next_row_begins = 0;
    for (std::size_t p = first; p < end; ++p) {
        const std::uint64_t key = key_of(entries_[p].sample.x, entries_[p].sample.y);
        if (key >= next_row_begins && key < beyond) {
            const std::uint64_t row = key / columns;
            rows_list_.push_back({static_cast<std::int64_t>(row), static_cast<std::uint32_t>(p)});
            next_row_begins = (row + 1) * columns;
        }
    }
}

sample_result window_index::result_of(std::int32_t i) const {
    const auto s = static_cast<std::size_t>(i);
    if (windows_empty_) {
        const float z = samples_.z[s];
        return {samples_.x[s], samples_.y[s], z, finish_window_stats({}, z)};
    }
    const entry_and_sums& e = entries_[s];
    window_sums sums;
    sums.npts_win = e.sample.index;
    sums.sum_z = e.sum_z;
    sums.sum_z2 = e.sum_z2;
    return {e.sample.x, e.sample.y, e.sample.z, finish_window_stats(sums, e.sample.z)};
}

}  // namespace window_residuals
