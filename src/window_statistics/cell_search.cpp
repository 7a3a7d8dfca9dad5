// The window search, cell by cell: the windows of a cell's samples are found together from the
// cells around it, each row of cells copied side by side once for three rows of windows. Where
// no addition over the candidates can round, each window is summed over lanes of candidates;
// otherwise the candidates are put in sample order once and the windows summed side by side.
#include "window_statistics/window_index.hpp"

#include "bit_operations.hpp"
#include "window_statistics/window_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

namespace window_residuals {

namespace {

std::uint32_t bits_of(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// 2^exponent, for an exponent of a normal double.
double power_of_two(int exponent) {
    const std::uint64_t bits = static_cast<std::uint64_t>(exponent + 1023) << 52;
    double power;
    std::memcpy(&power, &bits, sizeof power);
    return power;
}

// The first of keys[0, count) not below target, searched outward from a guess: cells are visited
// in order, so the answer is mostly a step or two from the last one.
std::size_t lower_bound_near(const std::uint64_t* keys, std::size_t count, std::uint64_t target, std::size_t guess) {
    std::size_t low = 0;
    std::size_t high = count;
    guess = std::min(guess, count);
    if (guess == count || keys[guess] >= target) {
        high = guess;
        std::size_t step = 1;
        while (high >= step && keys[high - step] >= target) {
            high -= step;
            step *= 2;
        }
        low = high >= step ? high - step + 1 : 0;
    } else {
        low = guess + 1;
        std::size_t step = 1;
        while (low + step - 1 < count && keys[low + step - 1] < target) {
            low += step;
            step *= 2;
        }
        high = std::min(low + step - 1, count);
    }
    return static_cast<std::size_t>(std::lower_bound(keys + low, keys + high, target) - keys);
}

// Moves the least key of a binary heap that has just taken a new first key to its place.
void sift_down(std::uint64_t* heap, std::size_t size) {
    const std::uint64_t key = heap[0];
    std::size_t slot = 0;
    for (std::size_t child = 1; child < size; child = 2 * slot + 1) {
        if (child + 1 < size && heap[child + 1] < heap[child]) {
            ++child;
        }
        if (heap[child] >= key) {
            break;
        }
        heap[slot] = heap[child];
        slot = child;
    }
    heap[slot] = key;
}

}  // namespace

// Whether every partial sum of some z, in any order, is exact: the sums of z and of z*z are then
// the same whatever the order of addition, ascending sample order included.
//
// Each z is a multiple of 2^u, u the exponent of its lowest set bit, and each z*z of 2^2u; with u
// the least over the z, every partial sum of any of them is a multiple of 2^u (of 2^2u) no larger
// than the sum of magnitudes. Below 2^53 units every such sum is a double, so no addition rounds.
// The computed sums are checked against that limit: the limit is itself a double and rounding is
// monotone, so a sum of non-negative terms that ever reached it in exact arithmetic would not come
// out below it. What holds for a set holds for any of its subsets.
struct window_index::exactness_check {
public:
    void add(float z) {
        const double wide = z;
        magnitudes_ += std::fabs(wide);
        squares_ += wide * wide;
        const std::uint32_t bits = bits_of(z);
        const int exponent = static_cast<int>((bits >> 23) & 0xffu);
        const std::uint32_t significand = (bits & 0x7fffffu) | (exponent != 0 ? 0x800000u : 0u);
        if (significand != 0 && exponent != 0xff) {
            // z = significand * 2^(exponent - 150), and 2^-149 for subnormals
            least_unit_ = std::min(least_unit_, std::max(exponent, 1) - 150 + trailing_zero_bits(significand));
        }
    }

    void add(const exactness_check& other) {
        magnitudes_ += other.magnitudes_;
        squares_ += other.squares_;
        least_unit_ = std::min(least_unit_, other.least_unit_);
    }

    bool exact() const {
        if (least_unit_ == no_unit) {
            return magnitudes_ == 0.0;  // only zeros; infinity and not-a-number leave no unit and fail
        }
        return magnitudes_ < power_of_two(53 + least_unit_) && squares_ < power_of_two(53 + 2 * least_unit_);
    }

private:
    static constexpr int no_unit = 1000;
    double magnitudes_ = 0.0;
    double squares_ = 0.0;
    int least_unit_ = no_unit;
};

// Samples side by side, with the padding after them that the kernels may run into.
struct window_index::side_by_side {
    std::vector<float> x;
    std::vector<float> y;
    std::vector<float> z;
    std::vector<std::int32_t> index;
    std::size_t count = 0;

    // Room for `samples` of them, to be set one by one, and the padding after them.
    void reset(std::size_t samples) {
        count = samples;
        pad();
    }
    void set(std::size_t k, const entry& e) {
        x[k] = e.x;
        y[k] = e.y;
        z[k] = e.z;
        index[k] = e.index;
    }
    // After the last one: padding in no window, with z 0.
    void pad() {
        if (x.size() < count + candidate_padding) {
            make_room(count + candidate_padding);
        }
        const float nowhere = std::numeric_limits<float>::quiet_NaN();
        for (std::size_t k = count; k < count + candidate_padding; ++k) {
            set(k, {nowhere, nowhere, 0.0f, 0});
        }
    }

private:
    void make_room(std::size_t room) {
        x.resize(room);
        y.resize(room);
        z.resize(room);
        index.resize(room);
    }
};

// One occupied row of cells, its entries side by side, each cell with what the exactness of
// its sums takes; loaded once and used by the windows of three rows.
struct window_index::row_band {
    std::int64_t row = -1;
    bool usable = false;  // false: no such row, or too long a row to copy
    side_by_side samples;
    std::vector<std::uint64_t> columns;  // of its cells, ascending
    std::vector<std::uint32_t> starts;  // of its cells in `samples`, and the end
    std::vector<exactness_check> exactness;
    std::size_t guess = 0;  // where the last search in `columns` ended
};

// The candidates of one cell's windows: runs of samples side by side, each the cells of one row
// that the windows reach (or all of them, gathered), and what is made from them.
struct window_index::candidates {
    struct run {
        const side_by_side* samples;
        const std::uint32_t* starts;  // of its cells in `samples`, and the end
        std::size_t cells;
        std::size_t first() const { return starts[0]; }
        std::size_t last() const { return starts[cells]; }
    };
    run runs[3];
    std::size_t run_count = 0;
    exactness_check exactness;  // of every candidate
    side_by_side gathered;      // for windows the row bands cannot serve
    std::vector<std::uint32_t> gathered_starts;
    std::vector<std::pair<std::size_t, std::size_t>> gathered_cells;  // of each row reached, first and end
    std::vector<window_bounds> centre_bounds;
    std::vector<std::uint64_t> centre_points;  // of a crowded cell: x's bits, then y's
    std::vector<std::uint32_t> centre_order;   // of a crowded cell: by point
    std::vector<std::uint32_t> window_centres;  // the sample each window is found for, one for each point
    std::size_t window_count = 0;
    std::vector<window_bounds> windows;         // their bounds side by side, for the sums in sample order
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shared;  // a sample, and an earlier one at its point
    std::size_t shared_count = 0;
    std::vector<window_sums> sums;              // by window
    std::vector<float> ordered_x;               // every candidate, in ascending sample order
    std::vector<float> ordered_y;
    std::vector<float> ordered_z;
    std::vector<std::uint64_t> heads;           // of the merge into sample order: index, then cell
    std::vector<const side_by_side*> head_samples;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> head_spans;
    std::size_t guesses[3] = {0, 0, 0};  // where the rows above, of and below a cell were found last
    row_band bands[3];                   // rows r - 1, r and r + 1, each in the slot of its row modulo 3
    const progress_report* report = nullptr;
};

void window_index::find_windows(const progress_report& report) {
    if (windows_empty_) {
        return;
    }
    const auto count = static_cast<std::size_t>(count_);
    sums_ = spare_.size() == count ? big_table<sums_of_z>::taking_over(std::move(spare_)) : big_table<sums_of_z>(count);
    npts_ = big_table<std::int32_t>(count);
    for (std::size_t p = static_cast<std::size_t>(finite_count_); p < count; ++p) {
        sums_[p] = {0.0, 0.0};
        npts_[p] = 0;
    }
    paths_ = {};
    candidates near;
    near.report = report ? &report : nullptr;
    constexpr std::int64_t report_every = 1 << 16;
    std::int64_t next_report = 0;
    const std::size_t cells = cell_keys_.size();
    for (std::size_t cell = 0; cell < cells; ++cell) {
        const std::int64_t done = cell_starts_[cell];
        if (report && done >= next_report) {
            report(done, count_);
            next_report = done + report_every;
        }
        find_windows_of_cell(cell, near);
    }

    // From now on entries are found by sample, and an entry's index field holds its count.
    // Let go of the cell lists before the table by sample is made (assigning {} would keep them).
    std::vector<std::uint64_t>().swap(cell_keys_);
    std::vector<std::uint32_t>().swap(cell_starts_);
    entry_of_ = big_table<std::uint32_t>(count);
    for (std::size_t p = 0; p < count; ++p) {
        entry_of_[static_cast<std::size_t>(entries_[p].index)] = static_cast<std::uint32_t>(p);
        entries_[p].index = npts_[p];
    }
    npts_ = {};
}

// The windows of every sample of one cell. They all lie within the cells that the union of
// their windows reaches: a few cells in each of a few rows.
void window_index::find_windows_of_cell(std::size_t cell, candidates& near) {
    const cell_reach reach = reach_of_windows(cell, near);
    if (candidates_from_bands(reach, near)) {
        ++paths_.cells_from_bands;
    } else {
        gather_candidates(reach, near);
        ++paths_.cells_gathered;
    }
    share_windows_at_one_point(cell, near);
    const std::size_t first = cell_starts_[cell];
    const std::size_t windows = near.window_count;
    if (near.exactness.exact()) {
        // No addition over these candidates rounds, so any order of addition gives sample order's bits.
        sum_windows_in_any_order(first, near);
        paths_.windows_in_any_order += static_cast<std::int64_t>(windows);
    } else {
        // Each lane adds its window's z in sample order and +0.0 for the rest: the plain scan's sums.
        order_by_sample(near);
        sum_windows_in_sample_order(first, near);
        paths_.windows_in_sample_order += static_cast<std::int64_t>(windows);
    }
    // The same point gives the same four bounds, so the same samples and sums; in the order found,
    // so that the earlier sample's window is always there already.
    for (std::size_t n = 0; n < near.shared_count; ++n) {
        const auto [k, earlier] = near.shared[n];
        sums_[first + k] = sums_[first + earlier];
        npts_[first + k] = npts_[first + earlier];
    }
    paths_.windows_shared += static_cast<std::int64_t>(near.shared_count);
}

void window_index::keep(std::size_t p, const window_sums& sums) {
    sums_[p] = {sums.sum_z, sums.sum_z2};
    npts_[p] = sums.npts_win;
}

// The window of each sample of the cell, and the cells that they reach together.
window_index::cell_reach window_index::reach_of_windows(std::size_t cell, candidates& near) const {
    const std::size_t first = cell_starts_[cell];
    const std::size_t centres = cell_starts_[cell + 1] - first;
    if (near.centre_bounds.size() < centres) {
        near.centre_bounds.resize(centres);
    }
    window_bounds reach{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (std::size_t k = 0; k < centres; ++k) {
        const entry& centre = entries_[first + k];
        const window_bounds bounds = bounds_around(centre.x, centre.y, size_);
        near.centre_bounds[k] = bounds;
        reach = {std::min(reach.x_lo, bounds.x_lo), std::max(reach.x_hi, bounds.x_hi),
                 std::min(reach.y_lo, bounds.y_lo), std::max(reach.y_hi, bounds.y_hi)};
    }
    return {cell, rows_.cell_of(reach.y_lo), rows_.cell_of(reach.y_hi), columns_.cell_of(reach.x_lo),
            columns_.cell_of(reach.x_hi)};
}

// The band of one row, loaded when first asked for; null when the row cannot be served by a band.
window_index::row_band* window_index::band_of(std::int64_t row, std::size_t cell, candidates& near) const {
    row_band& band = near.bands[static_cast<std::size_t>(row % 3)];
    if (band.row == row) {
        return band.usable ? &band : nullptr;
    }
    band.row = row;
    band.usable = false;
    band.guess = 0;
    const auto columns = static_cast<std::uint64_t>(columns_.cells);
    const std::uint64_t row_key = static_cast<std::uint64_t>(row) * columns;
    const std::uint64_t* const keys = cell_keys_.data();
    const std::size_t cells = cell_keys_.size();
    const std::size_t from = lower_bound_near(keys, cells, row_key, cell);
    const std::size_t to = lower_bound_near(keys, cells, row_key + columns, from);
    // A row of much of the set, such as an east-west survey line, is not copied whole.
    const std::size_t longest = std::max<std::size_t>(4096, static_cast<std::size_t>(finite_count_) / 8);
    if (cell_starts_[to] - cell_starts_[from] > longest) {
        return nullptr;
    }
    const std::uint32_t first_entry = cell_starts_[from];
    band.samples.reset(cell_starts_[to] - first_entry);
    band.columns.resize(to - from);
    band.starts.resize(to - from + 1);
    band.exactness.resize(to - from);
    for (std::size_t c = from; c < to; ++c) {
        band.columns[c - from] = keys[c] - row_key;
        band.starts[c - from] = cell_starts_[c] - first_entry;
        exactness_check exactness;
        for (std::uint32_t e = cell_starts_[c]; e < cell_starts_[c + 1]; ++e) {
            band.samples.set(e - first_entry, entries_[e]);
            exactness.add(entries_[e].z);
        }
        band.exactness[c - from] = exactness;
    }
    band.starts[to - from] = cell_starts_[to] - first_entry;
    band.usable = true;
    return &band;
}

// The candidates from the row bands: in each of the rows r - 1 to r + 1 that the windows reach,
// the run of the cells they reach. False when the windows reach further, or a row has no band.
bool window_index::candidates_from_bands(const cell_reach& reach, candidates& near) const {
    const std::int64_t centre_row =
        static_cast<std::int64_t>(cell_keys_[reach.cell] / static_cast<std::uint64_t>(columns_.cells));
    if (reach.first_row < centre_row - 1 || reach.last_row > centre_row + 1) {
        return false;
    }
    row_band* bands[3] = {nullptr, nullptr, nullptr};
    for (std::int64_t row = reach.first_row; row <= reach.last_row; ++row) {
        // A row with no occupied cell gives an empty band.
        bands[row - reach.first_row] = band_of(row, reach.cell, near);
        if (bands[row - reach.first_row] == nullptr) {
            return false;
        }
    }
    near.run_count = 0;
    exactness_check exactness;  // in registers through the loop
    for (std::int64_t row = reach.first_row; row <= reach.last_row; ++row) {
        row_band& band = *bands[row - reach.first_row];
        const std::uint64_t* const columns = band.columns.data();
        const std::size_t cells = band.columns.size();
        // Cells are visited in order along the row, so the cells reached move on a step or two
        // at a time: a walk from where they were last time is the quickest search.
        const auto low = static_cast<std::uint64_t>(reach.first_column);
        const auto high = static_cast<std::uint64_t>(reach.last_column);
        std::size_t from = std::min(band.guess, cells);
        while (from > 0 && columns[from - 1] >= low) {
            --from;
        }
        while (from < cells && columns[from] < low) {
            ++from;
        }
        std::size_t to = from;
        while (to < cells && columns[to] <= high) {
            ++to;
        }
        band.guess = from;
        if (to > from) {
            for (std::size_t c = from; c < to; ++c) {
                exactness.add(band.exactness[c]);
            }
            near.runs[near.run_count++] = {&band.samples, band.starts.data() + from, to - from};
        }
    }
    near.exactness = exactness;
    return true;
}

// The candidates copied together from the entries, for windows that reach beyond the row bands.
void window_index::gather_candidates(const cell_reach& reach, candidates& near) const {
    const auto columns = static_cast<std::uint64_t>(columns_.cells);
    const std::int64_t centre_row = static_cast<std::int64_t>(cell_keys_[reach.cell] / columns);
    const std::uint64_t* const keys = cell_keys_.data();
    const std::size_t cells = cell_keys_.size();
    near.gathered_cells.clear();
    std::size_t count = 0;
    for (std::int64_t row = reach.first_row; row <= reach.last_row; ++row) {
        const std::int64_t offset = row - centre_row;
        std::size_t* const guess = offset >= -1 && offset <= 1 ? &near.guesses[offset + 1] : nullptr;
        const std::uint64_t row_key = static_cast<std::uint64_t>(row) * columns;
        const std::size_t from = lower_bound_near(keys, cells, row_key + static_cast<std::uint64_t>(reach.first_column),
                                                  guess ? *guess : reach.cell);
        const std::size_t to =
            lower_bound_near(keys, cells, row_key + static_cast<std::uint64_t>(reach.last_column) + 1, from);
        if (guess != nullptr) {
            *guess = from;
        }
        near.gathered_cells.emplace_back(from, to);
        count += cell_starts_[to] - cell_starts_[from];
    }
    near.gathered.reset(count);  // room for exactly these, so that a window of the whole set takes no more
    near.gathered_starts.clear();
    exactness_check exactness;
    std::size_t next = 0;
    for (const auto& [from, to] : near.gathered_cells) {
        for (std::size_t c = from; c < to; ++c) {
            near.gathered_starts.push_back(static_cast<std::uint32_t>(next));
            for (std::uint32_t e = cell_starts_[c]; e < cell_starts_[c + 1]; ++e) {
                near.gathered.set(next++, entries_[e]);
                exactness.add(entries_[e].z);
            }
        }
    }
    near.exactness = exactness;
    near.gathered_starts.push_back(static_cast<std::uint32_t>(next));
    near.runs[0] = {&near.gathered, near.gathered_starts.data(), near.gathered_starts.size() - 1};
    near.run_count = 1;
}

// The windows side by side over the candidates in sample order, a part of them at a time, so that
// a cell of much of the set needs little room and its progress shows.
void window_index::sum_windows_in_sample_order(std::size_t first, candidates& near) {
    const ordered_candidates ordered{near.ordered_x.data(), near.ordered_y.data(), near.ordered_z.data(),
                                     near.ordered_x.size()};
    constexpr std::size_t part = 1024;
    const std::size_t windows = near.window_count;
    near.windows.resize(std::min(windows, part));
    near.sums.resize(std::min(windows, part));
    for (std::size_t from = 0; from < windows; from += part) {
        const std::size_t to = std::min(windows, from + part);
        for (std::size_t w = from; w < to; ++w) {
            near.windows[w - from] = near.centre_bounds[near.window_centres[w]];
        }
        sum_in_sample_order(kernel_, ordered, near.windows.data(), to - from, near.sums.data());
        for (std::size_t w = from; w < to; ++w) {
            keep(first + near.window_centres[w], near.sums[w - from]);
        }
        if (near.report != nullptr && to < windows) {
            // Samples of the cell counted in the share of its windows summed.
            const std::size_t centres = near.window_count + near.shared_count;
            (*near.report)(static_cast<std::int64_t>(first + to * centres / windows), count_);
        }
    }
}

// Samples at one point share one window; in a crowded cell they are brought together first.
void window_index::share_windows_at_one_point(std::size_t cell, candidates& near) const {
    const std::size_t first = cell_starts_[cell];
    const std::size_t centres = cell_starts_[cell + 1] - first;
    near.centre_order.clear();
    if (centres > 8) {
        near.centre_points.resize(centres);
        near.centre_order.resize(centres);
        for (std::size_t k = 0; k < centres; ++k) {
            const entry& centre = entries_[first + k];
            near.centre_points[k] = static_cast<std::uint64_t>(bits_of(centre.x)) << 32 | bits_of(centre.y);
            near.centre_order[k] = static_cast<std::uint32_t>(k);
        }
        const std::vector<std::uint64_t>& points = near.centre_points;
        if (std::adjacent_find(points.begin(), points.end(), std::not_equal_to<>()) != points.end()) {
            std::sort(near.centre_order.begin(), near.centre_order.end(),
                      [&points](std::uint32_t a, std::uint32_t b) { return points[a] < points[b]; });
        }
    }
    // Sized once for the most a cell may need, then counted, which is cheaper than growing.
    if (near.window_centres.size() < centres) {
        near.window_centres.resize(centres);
        near.shared.resize(centres);
    }
    near.window_count = 0;
    near.shared_count = 0;
    std::size_t previous = centres;  // none yet
    for (std::size_t n = 0; n < centres; ++n) {
        const std::size_t k = near.centre_order.empty() ? n : near.centre_order[n];
        const entry& centre = entries_[first + k];
        if (previous != centres && bits_of(entries_[first + previous].x) == bits_of(centre.x) &&
            bits_of(entries_[first + previous].y) == bits_of(centre.y)) {
            near.shared[near.shared_count++] = {static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(previous)};
        } else {
            near.window_centres[near.window_count++] = static_cast<std::uint32_t>(k);
        }
        previous = k;
    }
}

// Each window summed over lanes of its candidates, which gives the sample order's bits only
// because no addition over these candidates can round.
void window_index::sum_windows_in_any_order(std::size_t first, candidates& near) {
    candidate_view views[3];
    for (std::size_t r = 0; r < near.run_count; ++r) {
        const candidates::run& run = near.runs[r];
        // Widened to whole groups of the kernels' size: what it takes in lies in other cells of
        // the row, or in the padding, and so in no window of this cell.
        const std::size_t from = run.first() / candidate_group * candidate_group;
        const std::size_t to = (run.last() + candidate_group - 1) / candidate_group * candidate_group;
        const side_by_side& samples = *run.samples;
        views[r] = {samples.x.data() + from, samples.y.data() + from, samples.z.data() + from, to - from};
    }
    for (std::size_t w = 0; w < near.window_count; ++w) {
        const std::uint32_t k = near.window_centres[w];
        keep(first + k, sum_inside(kernel_, views, near.run_count, near.centre_bounds[k]));
    }
}

// Every candidate once, in ascending sample order: the entries of each cell are in that order
// already, so the cells are merged, the next candidate always taken from the cell whose next
// sample comes first.
void window_index::order_by_sample(candidates& near) const {
    near.heads.clear();
    near.head_samples.clear();
    near.head_spans.clear();
    std::size_t count = 0;
    for (std::size_t r = 0; r < near.run_count; ++r) {
        const candidates::run& run = near.runs[r];
        for (std::size_t c = 0; c < run.cells; ++c) {
            if (run.starts[c] == run.starts[c + 1]) {
                continue;
            }
            const auto head = static_cast<std::uint64_t>(near.heads.size());
            const auto index = static_cast<std::uint32_t>(run.samples->index[run.starts[c]]);
            near.heads.push_back(static_cast<std::uint64_t>(index) << 32 | head);
            near.head_samples.push_back(run.samples);
            near.head_spans.emplace_back(run.starts[c], run.starts[c + 1]);
            count += run.starts[c + 1] - run.starts[c];
        }
    }
    near.ordered_x.resize(count);
    near.ordered_y.resize(count);
    near.ordered_z.resize(count);
    // Heads by their next sample, least first: a sorted list is a heap.
    std::sort(near.heads.begin(), near.heads.end());
    std::uint64_t* const heap = near.heads.data();
    std::size_t heads = near.heads.size();
    for (std::size_t k = 0; k < count; ++k) {
        const auto head = static_cast<std::size_t>(heap[0] & 0xffffffffu);
        const side_by_side& samples = *near.head_samples[head];
        auto& [next, end] = near.head_spans[head];
        near.ordered_x[k] = samples.x[next];
        near.ordered_y[k] = samples.y[next];
        near.ordered_z[k] = samples.z[next];
        if (++next < end) {
            heap[0] = static_cast<std::uint64_t>(static_cast<std::uint32_t>(samples.index[next])) << 32 | head;
        } else {
            heap[0] = heap[--heads];
        }
        sift_down(heap, heads);
    }
}

}  // namespace window_residuals
