// The window search, cell by cell: the windows of a cell's samples are found together from the
// cells around it, each row of cells copied side by side once for the windows of the rows around
// it. Where no addition over the candidates can round, each window is summed over lanes of
// candidates; otherwise the candidates are put in sample order once and the windows summed side
// by side, a group of neighbouring windows at a time over the candidates near them.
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

// Windows summed together over the candidates inside the box around them: more share the cost of
// finding those candidates, fewer leave out more of them.
constexpr std::size_t windows_a_group = 32;

// Bounds that hold nothing, from which the bounds around several windows are grown.
constexpr window_bounds no_bounds{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};

// The least bounds around both.
window_bounds around(const window_bounds& a, const window_bounds& b) {
    return {std::min(a.x_lo, b.x_lo), std::max(a.x_hi, b.x_hi), std::min(a.y_lo, b.y_lo), std::max(a.y_hi, b.y_hi)};
}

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

void fetch_for_writing(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address, 1);
#else
    (void)address;
#endif
}

// A candidate with its sample's index, while the candidates are put in sample order.
struct ordered_sample {
    std::int32_t index;
    float x;
    float y;
    float z;
};

// Merges [first, middle) and [middle, end), each in ascending index, into `into`. Without
// branches in the loop: which run the next candidate comes from is as good as random.
void merge_two_runs(const ordered_sample* first, const ordered_sample* middle, const ordered_sample* end,
                    ordered_sample* into) {
    const ordered_sample* a = first;
    const ordered_sample* b = middle;
    while (a != middle && b != end) {
        // The choice made with masks, which the compiler cannot turn back into a branch.
        const auto from_b = static_cast<std::uintptr_t>(b->index < a->index);
        const std::uintptr_t take_b = 0 - from_b;
        const std::uintptr_t chosen =
            (reinterpret_cast<std::uintptr_t>(a) & ~take_b) | (reinterpret_cast<std::uintptr_t>(b) & take_b);
        *into++ = *reinterpret_cast<const ordered_sample*>(chosen);
        a += 1 - from_b;
        b += from_b;
    }
    into = std::copy(a, middle, into);
    std::copy(b, end, into);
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

// One row of cells, its entries side by side, each cell with what the exactness of its sums
// takes; loaded once and used by the windows of the rows around it.
struct window_index::row_band {
    std::int64_t row = -1;
    std::size_t first = 0;  // of its samples among the entries
    std::vector<float> x;
    std::vector<float> y;
    std::vector<float> z;
    std::vector<std::int32_t> index;
    std::vector<std::int64_t> columns;  // of its cells, ascending
    std::vector<std::uint32_t> starts;  // of its cells in the band, and the end
    std::vector<exactness_check> exactness;
    std::size_t guess = 0;  // where the last search in `columns` ended
};

// The candidates of one cell's windows: runs of cells, each a stretch of one row that the windows
// reach, and what is made from them.
struct window_index::candidates {
    struct run {
        const row_band* band;
        std::size_t from;  // its cells [from, to) in the band
        std::size_t to;
        std::size_t first() const { return band->starts[from]; }
        std::size_t last() const { return band->starts[to]; }
    };
    std::vector<run> runs = std::vector<run>(3);  // room for those of three rows, the usual most
    std::size_t run_count = 0;
    // Each field set on its own: a run put together elsewhere and copied in makes the processor
    // wait for the parts it was written in.
    void add_run(const row_band& band, std::size_t from, std::size_t to) {
        if (run_count == runs.size()) {
            runs.resize(2 * run_count);
        }
        run& added = runs[run_count++];
        added.band = &band;
        added.from = from;
        added.to = to;
    }
    exactness_check exactness;  // of every candidate
    std::int64_t centre_row = 0;
    std::size_t centre_listed = 0;  // the centre row's place among the occupied rows
    // The rows near the centre row, each in the slot of its row modulo the count of slots, a power
    // of two: four for windows within the rows next to their cell, more once windows reach further.
    std::vector<row_band> bands = std::vector<row_band>(4);
    std::vector<candidate_view> views;
    std::vector<window_bounds> centre_bounds;
    std::vector<std::uint64_t> centre_points;   // of a crowded cell: x's bits, then y's
    std::vector<std::uint32_t> centre_order;    // of a crowded cell: by point
    std::vector<std::uint32_t> window_centres;  // the sample each window is found for, one for each point
    std::size_t window_count = 0;
    std::vector<window_bounds> windows;  // their bounds side by side
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shared;  // a sample, and an earlier one at its point
    std::size_t shared_count = 0;
    std::vector<window_sums> sums;  // by window
    std::vector<float> ordered_x;   // every candidate, in ascending sample order
    std::vector<float> ordered_y;
    std::vector<float> ordered_z;
    std::vector<std::uint32_t> window_order;  // of the windows as they are summed, in groups near one another
    std::vector<std::uint64_t> window_keys;   // the sort that makes that order
    std::vector<float> kept_x;                // the candidates inside one group's box, in sample order
    std::vector<float> kept_y;
    std::vector<float> kept_z;
    std::vector<ordered_sample> merged;   // the candidates while they are merged into sample order
    std::vector<ordered_sample> merging;  // the round being made
    std::vector<std::size_t> run_ends;    // of the runs in sample order so far
    const progress_report* report = nullptr;
};

void window_index::find_windows(const progress_report& report) {
    if (windows_empty_) {
        return;
    }
    const auto count = static_cast<std::size_t>(count_);
    npts_ = big_table<std::int32_t>(count);
    for (std::size_t p = static_cast<std::size_t>(finite_count_); p < count; ++p) {
        entries_[p].sum_z = 0.0;
        entries_[p].sum_z2 = 0.0;
        npts_[p] = 0;
    }
    paths_ = {};
    candidates near;
    near.report = report ? &report : nullptr;
    constexpr std::int64_t report_every = 1 << 16;
    std::int64_t next_report = 0;
    const std::size_t rows = rows_list_.size() - 1;  // the last one marks the end
    for (std::size_t r = 0; r < rows; ++r) {
        near.centre_row = rows_list_[r].row;
        near.centre_listed = r;
        for (row_band& band : near.bands) {
            band.guess = 0;
        }
        const row_band* centre = &band_of_row(near.centre_row, near);
        const std::size_t cells = centre->columns.size();
        for (std::size_t cell = 0; cell < cells; ++cell) {
            const auto done = static_cast<std::int64_t>(centre->first + centre->starts[cell]);
            if (report && done >= next_report) {
                report(done, count_);
                next_report = done + report_every;
            }
            centre = &find_windows_of_cell(*centre, cell, near);
        }
    }

    // From now on entries are found by sample, and an entry's index field holds its count.
    std::vector<occupied_row>().swap(rows_list_);
    entry_of_ = big_table<std::uint32_t>(count);
    constexpr std::size_t ahead = 64;  // the places written soon are brought in meanwhile
    for (std::size_t p = 0; p < count; ++p) {
        if (p + ahead < count) {
            fetch_for_writing(&entry_of_[static_cast<std::size_t>(entries_[p + ahead].sample.index)]);
        }
        entry_of_[static_cast<std::size_t>(entries_[p].sample.index)] = static_cast<std::uint32_t>(p);
        entries_[p].sample.index = npts_[p];
    }
    npts_ = {};
}

// The band of a row near the centre row, loaded when first asked for; an empty one for a row
// with no occupied cell.
window_index::row_band& window_index::band_of_row(std::int64_t row, candidates& near) const {
    row_band& band = near.bands[static_cast<std::size_t>(row) & (near.bands.size() - 1)];
    if (band.row != row) {
        load_row(row, near, band);
    }
    return band;
}

// Loads a row into its slot.
void window_index::load_row(std::int64_t row, const candidates& near, row_band& band) const {
    // Rows are listed in order, so a row near the centre row is listed near it.
    std::size_t listed = near.centre_listed;
    while (listed > 0 && rows_list_[listed].row > row) {
        --listed;
    }
    const std::size_t rows = rows_list_.size() - 1;
    while (listed < rows && rows_list_[listed].row < row) {
        ++listed;
    }
    const bool occupied = listed < rows && rows_list_[listed].row == row;
    const std::size_t from = occupied ? rows_list_[listed].first : 0;
    load_band(from, occupied ? rows_list_[listed + 1].first : from, band);
    band.row = row;
}

// The entries [first, end), all of one row, side by side, with their cells and what each cell's
// sums take.
void window_index::load_band(std::size_t first, std::size_t end, row_band& band) const {
    const std::size_t count = end - first;
    band.first = first;
    if (band.x.size() < count + candidate_padding) {
        band.x.resize(count + candidate_padding);
        band.y.resize(count + candidate_padding);
        band.z.resize(count + candidate_padding);
        band.index.resize(count + candidate_padding);
    }
    band.columns.clear();
    band.starts.clear();
    band.exactness.clear();
    band.guess = 0;
    exactness_check exactness;  // of the cell being read, in registers
    std::int64_t previous = -1;
    for (std::size_t k = 0; k < count; ++k) {
        const entry& e = entries_[first + k].sample;
        band.x[k] = e.x;
        band.y[k] = e.y;
        band.z[k] = e.z;
        band.index[k] = e.index;
        const std::int64_t column = columns_.cell_of_finite(e.x);
        if (column != previous) {
            if (previous >= 0) {
                band.exactness.push_back(exactness);
                exactness = {};
            }
            band.columns.push_back(column);
            band.starts.push_back(static_cast<std::uint32_t>(k));
            previous = column;
        }
        exactness.add(e.z);
    }
    if (previous >= 0) {
        band.exactness.push_back(exactness);
    }
    band.starts.push_back(static_cast<std::uint32_t>(count));
    // After the last: padding in no window, with z 0, that the kernels may run into.
    const float nowhere = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t k = count; k < count + candidate_padding; ++k) {
        band.x[k] = nowhere;
        band.y[k] = nowhere;
        band.z[k] = 0.0f;
        band.index[k] = 0;
    }
}

// The windows of every sample of one cell of the centre row. They all lie within the cells that
// the union of their windows reaches: a few cells in each of a few rows. Returns the centre row's
// band, which moves when windows that reach further make room for more bands.
const window_index::row_band& window_index::find_windows_of_cell(const row_band& band, std::size_t cell,
                                                                 candidates& near) {
    const std::size_t from = band.starts[cell];
    const std::size_t to = band.starts[cell + 1];
    const std::size_t first = band.first + from;
    const cell_reach reach = reach_of_windows(band, from, to, near);
    if (reach.first_row >= near.centre_row - 1 && reach.last_row <= near.centre_row + 1) {
        ++paths_.cells_in_three_rows;
    } else {
        ++paths_.cells_reaching_further;
    }
    const std::size_t slots = near.bands.size();
    candidates_near(reach, near);
    const row_band& centre = near.bands.size() == slots ? band : band_of_row(near.centre_row, near);
    share_windows_at_one_point(centre, from, to, near);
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
        entries_[first + k].sum_z = entries_[first + earlier].sum_z;
        entries_[first + k].sum_z2 = entries_[first + earlier].sum_z2;
        npts_[first + k] = npts_[first + earlier];
    }
    paths_.windows_shared += static_cast<std::int64_t>(near.shared_count);
    return centre;
}

// The window of each sample of the cell, and the cells that they reach together.
window_index::cell_reach window_index::reach_of_windows(const row_band& band, std::size_t from, std::size_t to,
                                                        candidates& near) const {
    const std::size_t centres = to - from;
    if (near.centre_bounds.size() < centres) {
        near.centre_bounds.resize(centres);
    }
    window_bounds reach = no_bounds;
    for (std::size_t k = 0; k < centres; ++k) {
        const window_bounds bounds = bounds_around(band.x[from + k], band.y[from + k], size_);
        near.centre_bounds[k] = bounds;
        reach = around(reach, bounds);
    }
    return {rows_.cell_of(reach.y_lo), rows_.cell_of(reach.y_hi), columns_.cell_of(reach.x_lo),
            columns_.cell_of(reach.x_hi)};
}

// The candidates from the rows that the windows reach: in each, the run of the cells they reach.
// A window's bounds lie within three times dy of its centre (a rounding moves a bound by at most
// half the step of single precision there, no more than twice dy unless the bound stays on the
// centre), so the rows reached are a few around the centre row.
void window_index::candidates_near(const cell_reach& reach, candidates& near) const {
    const auto rows_reached = static_cast<std::size_t>(reach.last_row - reach.first_row + 1);
    if (rows_reached > near.bands.size()) {
        std::size_t slots = near.bands.size();
        while (slots < rows_reached) {
            slots *= 2;
        }
        near.bands = std::vector<row_band>(slots);  // each row loaded again as it is asked for
    }
    near.run_count = 0;
    exactness_check exactness;  // in registers through the loop
    for (std::int64_t row = reach.first_row; row <= reach.last_row; ++row) {
        row_band& band = band_of_row(row, near);
        const std::int64_t* const columns = band.columns.data();
        const std::size_t cells = band.columns.size();
        // Cells are visited in order along the row, so the cells reached move on a step or two
        // at a time: a walk from where they were last time is the quickest search.
        std::size_t from = std::min(band.guess, cells);
        while (from > 0 && columns[from - 1] >= reach.first_column) {
            --from;
        }
        while (from < cells && columns[from] < reach.first_column) {
            ++from;
        }
        std::size_t to = from;
        while (to < cells && columns[to] <= reach.last_column) {
            ++to;
        }
        band.guess = from;
        if (to > from) {
            for (std::size_t c = from; c < to; ++c) {
                exactness.add(band.exactness[c]);
            }
            near.add_run(band, from, to);
        }
    }
    near.exactness = exactness;
}

// The windows side by side over the candidates in sample order, a group of windows near one
// another at a time. A candidate outside the box around a group's windows is in none of them, so
// leaving it out for that group leaves each of its sums as adding +0.0 for it would: as they were.
void window_index::sum_windows_in_sample_order(std::size_t first, candidates& near) {
    const std::size_t windows = near.window_count;
    const std::size_t count = near.ordered_x.size();
    const ordered_candidates ordered{near.ordered_x.data(), near.ordered_y.data(), near.ordered_z.data(), count};
    // One group's box is about the cells that the candidates come from, and would leave out few.
    const bool grouped = windows > windows_a_group;
    if (grouped) {
        group_windows_by_position(near);
        paths_.windows_in_groups += static_cast<std::int64_t>(windows);
        near.kept_x.resize(count + candidate_padding);
        near.kept_y.resize(count + candidate_padding);
        near.kept_z.resize(count + candidate_padding);
    }
    const auto centre_of = [&near, grouped](std::size_t w) {
        return near.window_centres[grouped ? near.window_order[w] : w];
    };
    near.windows.resize(std::min(windows, windows_a_group));
    near.sums.resize(std::min(windows, windows_a_group));
    constexpr std::size_t report_every = 1024;  // windows, so that a cell of much of the set shows its progress
    std::size_t next_report = report_every;
    for (std::size_t from = 0; from < windows; from += windows_a_group) {
        const std::size_t to = std::min(windows, from + windows_a_group);
        window_bounds box = no_bounds;
        for (std::size_t w = from; w < to; ++w) {
            near.windows[w - from] = near.centre_bounds[centre_of(w)];
            box = around(box, near.windows[w - from]);
        }
        ordered_candidates inside = ordered;
        if (grouped) {
            inside = {near.kept_x.data(), near.kept_y.data(), near.kept_z.data(),
                      keep_inside(kernel_, ordered, box, near.kept_x.data(), near.kept_y.data(), near.kept_z.data())};
        }
        sum_in_sample_order(kernel_, inside, near.windows.data(), to - from, near.sums.data());
        for (std::size_t w = from; w < to; ++w) {
            keep(first + centre_of(w), near.sums[w - from]);
        }
        if (near.report != nullptr && to >= next_report && to < windows) {
            // Samples of the cell counted in the share of its windows summed.
            const std::size_t centres = near.window_count + near.shared_count;
            (*near.report)(static_cast<std::int64_t>(first + to * centres / windows), count_);
            next_report = to + report_every;
        }
    }
}

// The order in which the windows are summed: in strips across the cell, each strip from west to
// east, so that each group of windows taken together covers a patch about as wide as it is high.
void window_index::group_windows_by_position(candidates& near) const {
    const std::size_t windows = near.window_count;
    // Sorted as keys of a coordinate's bits, ordered as the values are, and the window.
    const auto ordered_bits = [](float value) -> std::uint64_t {
        const std::uint32_t b = bits_of(value);
        return (b & 0x80000000u) != 0 ? ~b : (b | 0x80000000u);
    };
    std::vector<std::uint64_t>& keys = near.window_keys;
    keys.resize(windows);
    for (std::size_t w = 0; w < windows; ++w) {
        keys[w] = ordered_bits(near.centre_bounds[near.window_centres[w]].y_lo) << 32 | w;
    }
    std::sort(keys.begin(), keys.end());
    const std::size_t groups = (windows + windows_a_group - 1) / windows_a_group;
    const auto strips = static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(groups))));
    const std::size_t strip = (groups + strips - 1) / strips * windows_a_group;  // windows, whole groups
    for (std::size_t from = 0; from < windows; from += strip) {
        const std::size_t to = std::min(windows, from + strip);
        for (std::size_t k = from; k < to; ++k) {
            const auto w = static_cast<std::uint32_t>(keys[k]);
            keys[k] = ordered_bits(near.centre_bounds[near.window_centres[w]].x_lo) << 32 | w;
        }
        std::sort(keys.begin() + static_cast<std::ptrdiff_t>(from), keys.begin() + static_cast<std::ptrdiff_t>(to));
    }
    near.window_order.resize(windows);
    for (std::size_t k = 0; k < windows; ++k) {
        near.window_order[k] = static_cast<std::uint32_t>(keys[k]);
    }
}

// Samples at one point share one window; in a crowded cell they are brought together first.
void window_index::share_windows_at_one_point(const row_band& band, std::size_t from, std::size_t to,
                                              candidates& near) const {
    const std::size_t centres = to - from;
    const float* const x = band.x.data() + from;
    const float* const y = band.y.data() + from;
    near.centre_order.clear();
    if (centres > 8) {
        near.centre_points.resize(centres);
        near.centre_order.resize(centres);
        for (std::size_t k = 0; k < centres; ++k) {
            near.centre_points[k] = static_cast<std::uint64_t>(bits_of(x[k])) << 32 | bits_of(y[k]);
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
        if (previous != centres && bits_of(x[previous]) == bits_of(x[k]) && bits_of(y[previous]) == bits_of(y[k])) {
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
    if (near.views.size() < near.run_count) {
        near.views.resize(near.run_count);
    }
    for (std::size_t r = 0; r < near.run_count; ++r) {
        const candidates::run& run = near.runs[r];
        const row_band& band = *run.band;
        // Widened to whole groups of the kernels' size: what it takes in lies in other cells of the
        // row, or in the padding, and so in no window of this cell.
        const std::size_t from = run.first() / candidate_group * candidate_group;
        const std::size_t to = (run.last() + candidate_group - 1) / candidate_group * candidate_group;
        candidate_view& view = near.views[r];
        view.x = band.x.data() + from;
        view.y = band.y.data() + from;
        view.z = band.z.data() + from;
        view.count = to - from;
    }
    const std::size_t windows = near.window_count;
    if (near.windows.size() < windows) {
        near.windows.resize(windows);
        near.sums.resize(windows);
    }
    for (std::size_t w = 0; w < windows; ++w) {
        near.windows[w] = near.centre_bounds[near.window_centres[w]];
    }
    sum_each_inside(kernel_, near.views.data(), near.run_count, near.windows.data(), windows, near.sums.data());
    for (std::size_t w = 0; w < windows; ++w) {
        keep(first + near.window_centres[w], near.sums[w]);
    }
}

// Every candidate once, in ascending sample order: the samples of each cell are in that order
// already, so the cells are merged two at a time, round by round, until one run is left.
void window_index::order_by_sample(candidates& near) const {
    if (near.run_count == 1 && near.runs[0].to - near.runs[0].from == 1) {
        // One cell, in that order already, and often a crowded one: no room taken for merging.
        const candidates::run& run = near.runs[0];
        const row_band& band = *run.band;
        near.ordered_x.assign(band.x.begin() + run.first(), band.x.begin() + run.last());
        near.ordered_y.assign(band.y.begin() + run.first(), band.y.begin() + run.last());
        near.ordered_z.assign(band.z.begin() + run.first(), band.z.begin() + run.last());
        return;
    }
    std::vector<ordered_sample>& merged = near.merged;
    std::vector<ordered_sample>& other = near.merging;
    near.run_ends.clear();
    std::size_t count = 0;
    for (std::size_t r = 0; r < near.run_count; ++r) {
        count += near.runs[r].last() - near.runs[r].first();
    }
    merged.resize(count);
    other.resize(count);
    for (std::size_t r = 0, k = 0; r < near.run_count; ++r) {
        const candidates::run& run = near.runs[r];
        const row_band& band = *run.band;
        for (std::size_t c = run.from; c < run.to; ++c) {
            for (std::size_t e = band.starts[c]; e < band.starts[c + 1]; ++e, ++k) {
                merged[k] = {band.index[e], band.x[e], band.y[e], band.z[e]};
            }
            near.run_ends.push_back(k);
        }
    }
    std::vector<std::size_t>& ends = near.run_ends;
    while (ends.size() > 1) {
        std::size_t from = 0;
        std::size_t kept = 0;
        for (std::size_t pair = 0; pair < ends.size(); pair += 2) {
            const std::size_t middle = ends[pair];
            const std::size_t to = pair + 1 < ends.size() ? ends[pair + 1] : middle;
            merge_two_runs(merged.data() + from, merged.data() + middle, merged.data() + to, other.data() + from);
            ends[kept++] = to;
            from = to;
        }
        ends.resize(kept);
        merged.swap(other);
    }
    near.ordered_x.resize(count);
    near.ordered_y.resize(count);
    near.ordered_z.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        near.ordered_x[k] = merged[k].x;
        near.ordered_y[k] = merged[k].y;
        near.ordered_z[k] = merged[k].z;
    }
}

void window_index::keep(std::size_t p, const window_sums& sums) {
    entries_[p].sum_z = sums.sum_z;
    entries_[p].sum_z2 = sums.sum_z2;
    npts_[p] = sums.npts_win;
}

}  // namespace window_residuals
