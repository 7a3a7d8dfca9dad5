// The window search, a row of cells at a time: the rows that a row's windows reach loaded and let
// go in turn, each cell's reach and candidates from them, the windows of its points and where
// their sums go.
#include "window_statistics/row_search.hpp"

#include "processor.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace window_residuals {

namespace {

// A cell's samples are brought together by point, beyond those one after another at one point,
// only where each of its windows costs enough for the sort to pay.
constexpr std::size_t candidates_worth_sorting_points = 1u << 14;

constexpr std::int64_t report_every = 1 << 16;  // samples

// Room for the windows of a cell's samples is first made for this many at most.
constexpr std::size_t windows_at_first = 4096;

// Neighbouring cells are searched together until they hold this many samples.
constexpr std::uint32_t few_samples = 8;

std::uint64_t point_of(float x, float y) { return static_cast<std::uint64_t>(bits_of(x)) << 32 | bits_of(y); }

}  // namespace

row_search::row_search(window_index& index, const window_index::progress_report& report)
    : index_(index), report_(report) {}

void row_search::find_every_window() {
    window_index& index = index_;
    const auto count = static_cast<std::size_t>(index.count_);
    index.paths_ = {};
    // A sample with a coordinate that is not finite is in no window.
    for (std::size_t p = static_cast<std::size_t>(index.finite_count_); p < count; ++p) {
        entry_and_sums& e = index.entries_[p];
        e.sample.index = index.numbered_count(e.sample.index, 0);
        e.sum_z = 0.0;
        e.sum_z2 = 0.0;
    }
    const std::vector<window_index::occupied_row>& rows_list = index.rows_list_;
    const std::size_t rows = rows_list.size() - 1;  // the last one marks the end
    std::size_t next_to_load = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        if (next_to_load == r) {
            load_band(next_to_load++);
        }
        const std::int64_t centre_row = rows_list[r].row;
        row_band& centre = **std::find_if(bands_.begin(), bands_.end(), [centre_row](const std::unique_ptr<row_band>& b) {
            return b->row == centre_row;
        });
        // The rows that the windows of this row reach; no later row's windows reach lower, as a
        // larger coordinate never rounds to a lower bound.
        const window_size size = index.size_;
        const std::int64_t lowest = index.rows_.cell_of(centre.y_min - size.dy);
        const std::int64_t highest = index.rows_.cell_of(centre.y_max + size.dy);
        while (bands_.front()->row < lowest) {
            let_go_of_front();
        }
        while (next_to_load < rows && rows_list[next_to_load].row <= highest) {
            load_band(next_to_load++);
        }
        near_.clear();
        for (const std::unique_ptr<row_band>& band : bands_) {
            band->reach_from = 0;
            near_.push_back(band.get());
        }
        for (std::size_t c = 0; c < centre.cell_count;) {
            const std::size_t next = group_of_cells(centre, c, few_samples);
            tell_progress(centre.first + group_.first, false);
            if (!find_windows_of_cell(centre, group_, next == c + 1)) {
                // The cells together hold too many candidates for sums that cannot round: each
                // on its own may not.
                for (; c < next; ++c) {
                    group_of_cells(centre, c, 0);
                    find_windows_of_cell(centre, group_, true);
                }
            }
            c = next;
        }
        // Rounding may move the bounds of a row's windows past the rows next to it.
        const bool further = lowest < centre_row - 1 || highest > centre_row + 1;
        (further ? index.paths_.cells_reaching_further : index.paths_.cells_in_three_rows) +=
            static_cast<std::int64_t>(centre.cell_count);
    }
    while (!bands_.empty()) {
        let_go_of_front();
    }
    std::vector<window_index::occupied_row>().swap(index.rows_list_);
}

// The windows of every sample of one cell of the centre row. They all lie within the cells that
// the union of their windows reaches: a few cells in each of a few rows.
// The cells from `c` on whose windows are found together: neighbouring cells of few samples,
// whose windows then share the rows' runs, which hold a few more candidates at no more cost to
// the lanes. Returns the cell after them; group_ holds them as one cell, group_last_column_ the
// column of the last.
std::size_t row_search::group_of_cells(const row_band& centre, std::size_t c, std::uint32_t samples) {
    band_cell& group = group_;
    group = centre.cells[c];
    group_last_column_ = group.column;
    std::size_t next = c + 1;
    if (group.copied == in_place) {
        return next;
    }
    for (; next < centre.cell_count && group.count < samples; ++next) {
        const band_cell& more = centre.cells[next];
        if (more.copied == in_place || more.column > group.column + 3) {
            break;
        }
        group.count += more.count;
        group.x_min = std::min(group.x_min, more.x_min);
        group.x_max = std::max(group.x_max, more.x_max);
        group.y_min = std::min(group.y_min, more.y_min);
        group.y_max = std::max(group.y_max, more.y_max);
        group_last_column_ = more.column;
    }
    return next;
}

// Returns false, having done nothing, for cells searched together whose sums may round.
bool row_search::find_windows_of_cell(row_band& centre, const band_cell& cell, bool alone) {
    const window_size size = index_.size_;
    // Rounding is monotone, so the cell's extreme samples give the extreme bounds of its windows.
    const window_bounds low = bounds_around(cell.x_min, cell.y_min, size);
    const window_bounds high = bounds_around(cell.x_max, cell.y_max, size);
    const std::size_t candidates = gather_sources(low, high);
    const bool exact = sums_are_exact(candidates);
    if (!exact && !alone) {
        return false;
    }
    windows_at_points(centre, cell, candidates);
    window_index::search_paths& paths = index_.paths_;
    paths.cells_in_place += cell.copied == in_place ? 1 : 0;
    paths.windows_shared += static_cast<std::int64_t>(cell.count - window_count_);
    const std::size_t first = centre.first + cell.first;
    if (exact) {
        // No addition over these candidates rounds, so any order of addition gives sample order's bits.
        sum_windows_in_any_order(first);
        paths.windows_in_any_order += static_cast<std::int64_t>(window_count_);
    } else {
        // Each lane adds its window's z in sample order and leaves out the rest: the plain scan's sums.
        sum_windows_in_sample_order(candidates_in_sample_order(), first);
        paths.windows_in_sample_order += static_cast<std::int64_t>(window_count_);
    }
    keep_windows(centre, cell, 0, window_count_);
    return true;
}

// Whether no addition over the cell's candidates can round: first from the largest |z| and the
// least unit of the cells they come from, then, where that bound does not tell, from the sums of
// the candidates themselves.
bool row_search::sums_are_exact(std::size_t candidates) const {
    float largest;
    std::memcpy(&largest, &reached_largest_, sizeof largest);
    return exactness_check::exact_by_bound(candidates, largest, reached_least_unit_) ||
           window_residuals::sums_are_exact(index_.kernel_, runs_.data(), source_count_);
}

// The candidates from the rows that the windows reach: in each, the cells they reach, as runs
// side by side in their band. A row or a cell whose samples all lie at or beyond the extreme
// bounds of the windows holds none of their samples.
std::size_t row_search::gather_sources(const window_bounds& low, const window_bounds& high) {
    source_count_ = 0;
    std::size_t candidates = 0;
    cells_held held{0, exactness_check::no_unit};
    // The columns that the windows reach, and the column of the cell: nearly always the cell's
    // column and the one either side.
    const std::int64_t first_column = index_.columns_.cell_of(low.x_lo);
    const std::int64_t last_column = index_.columns_.cell_of(high.x_hi);
    const std::int64_t column = group_.column;
    const std::int64_t last_of_group = group_last_column_;
    for (row_band* const near : near_) {
        row_band& band = *near;
        if (!(band.y_max > low.y_lo)) {
            continue;
        }
        if (!(band.y_min < high.y_hi)) {
            break;
        }
        std::size_t from;
        std::size_t to;
        cells_reached(band, column, last_of_group, first_column, last_column, low, high, from, to, held);
        const band_cell* const cells = band.cells.data();
        const std::uint32_t run_first = cells[from].first;
        const std::uint32_t run_end = cells[to].first;
        candidates += run_end - run_first;
        if (to == from) {
            continue;
        }
        if (band.any_in_place) {
            add_sources_of(band, from, to);
            continue;
        }
        if (source_count_ == runs_.size()) {
            grow_sources();
        }
        // The cells reached as one run. Each field set on its own: a run put together elsewhere
        // and copied in makes the processor wait for the parts it was written in.
        candidate_run& run = runs_[source_count_];
        run.x = band.x.data() + run_first;
        run.y = band.y.data() + run_first;
        run.z = band.z.data() + run_first;
        run.count = run_end - run_first;
        run.stride = 1;
        run_numbers_[source_count_] = band.index.data() + run_first;
        run_in_order_[source_count_++] = to == from + 1 ? 1 : 0;
    }
    reached_largest_ = held.largest;
    reached_least_unit_ = held.least_unit;
    return candidates;
}

// The cells [from, to) of a band that the windows reach, and what they hold added to `held`.
void row_search::cells_reached(row_band& band, std::int64_t column, std::int64_t last_of_group,
                               std::int64_t first_column, std::int64_t last_column, const window_bounds& low,
                               const window_bounds& high, std::size_t& from, std::size_t& to,
                               cells_held& held) const {
    const band_cell* const cells = band.cells.data();
    if (band.by_column) {
        // Looked up by column; a column beyond the band's takes its first or last place.
        const auto columns = static_cast<std::int64_t>(band.around.size());
        auto place = [&band, columns](std::int64_t c) {
            return static_cast<std::size_t>(std::min(std::max(c - band.first_column, std::int64_t{0}), columns));
        };
        from = band.cell_at[place(first_column)];
        to = band.cell_at[place(last_column + 1)];
        // The columns either side of the searched ones, each taken from what the cells of a
        // column and its neighbours hold: the first and the last searched cover them all.
        const std::int64_t k = column - band.first_column;
        const std::int64_t last_k = last_of_group - band.first_column;
        if (first_column == column - 1 && last_column == last_of_group + 1 && k >= 0 && last_k < columns) {
            const cells_held& first = band.around[static_cast<std::size_t>(k)];
            const cells_held& last = band.around[static_cast<std::size_t>(last_k)];
            held.largest = std::max(held.largest, std::max(first.largest, last.largest));
            held.least_unit = std::min(held.least_unit, std::min(first.least_unit, last.least_unit));
            return;
        }
    } else {
        // Cells follow one another along x, and so do the cells searched, so the first cell
        // reached only moves on. The cells after the band's own lie beyond any bound.
        from = band.reach_from;
        while (!(cells[from].x_max > low.x_lo)) {
            ++from;
        }
        to = from;
        while (to < band.cell_count && cells[to].x_min < high.x_hi) {
            ++to;
        }
        band.reach_from = from;
    }
    for (std::size_t c = from; c < to; ++c) {
        held.largest = std::max(held.largest, cells[c].largest);
        held.least_unit = std::min(held.least_unit, cells[c].least_unit);
    }
}

// The cells [from, to) of a band with cells read where they lie as runs of candidates: the
// copied ones that follow one another as one run, a cell read where it lies as a run of its own.
void row_search::add_sources_of(const row_band& band, std::size_t from, std::size_t to) {
    constexpr std::size_t stride = sizeof(entry_and_sums) / sizeof(float);
    static_assert(sizeof(entry_and_sums) % sizeof(float) == 0 && sizeof(window_index::entry) == 4 * sizeof(float),
                  "an entry's x, y, z and number one float apart, entries a whole number of floats apart");
    const band_cell* const cells = band.cells.data();
    for (std::size_t c = from; c < to;) {
        if (source_count_ == runs_.size()) {
            grow_sources();
        }
        candidate_run& run = runs_[source_count_];
        const band_cell& cell = cells[c];
        if (cell.copied == in_place) {
            const window_index::entry& e = index_.entries_[band.first + cell.first].sample;
            run.x = &e.x;
            run.y = &e.y;
            run.z = &e.z;
            run.count = cell.count;
            run.stride = stride;
            run_numbers_[source_count_] = &e.index;
            run_in_order_[source_count_++] = 1;
            ++c;
            continue;
        }
        std::size_t next = c + 1;
        while (next < to && cells[next].copied != in_place) {
            ++next;
        }
        const band_cell& last = cells[next - 1];
        run.x = band.x.data() + cell.copied;
        run.y = band.y.data() + cell.copied;
        run.z = band.z.data() + cell.copied;
        run.count = last.copied + last.count - cell.copied;
        run.stride = 1;
        run_numbers_[source_count_] = band.index.data() + cell.copied;
        run_in_order_[source_count_++] = next == c + 1 ? 1 : 0;
        c = next;
    }
}

void row_search::grow_sources() {
    runs_.resize(2 * runs_.size() + 8);
    run_numbers_.resize(runs_.size());
    run_in_order_.resize(runs_.size());
}

// The windows of the cell's samples, one for each point: the same point gives the same four
// bounds, so the same samples and sums. Samples at one point one after another always share
// their window; the rest are brought together by point where the windows cost enough.
void row_search::windows_at_points(const row_band& centre, const band_cell& cell, std::size_t candidates) {
    const std::size_t count = cell.count;
    const entry_and_sums* const in_place_samples =
        cell.copied == in_place ? index_.entries_.data() + centre.first + cell.first : nullptr;
    const float* const x_copied = cell.copied == in_place ? nullptr : centre.x.data() + cell.copied;
    const float* const y_copied = cell.copied == in_place ? nullptr : centre.y.data() + cell.copied;
    auto x_of = [&](std::size_t j) { return x_copied != nullptr ? x_copied[j] : in_place_samples[j].sample.x; };
    auto y_of = [&](std::size_t j) { return y_copied != nullptr ? y_copied[j] : in_place_samples[j].sample.y; };
    centre_order_.clear();
    // Samples all at one point, as the stray points of a crowded cell, are not sorted by point.
    bool one_point = true;
    if (count > 8 && candidates >= candidates_worth_sorting_points) {
        const std::uint64_t point = point_of(x_of(0), y_of(0));
        for (std::size_t j = 1; j < count && one_point; ++j) {
            one_point = point_of(x_of(j), y_of(j)) == point;
        }
    }
    if (count > 8 && candidates >= candidates_worth_sorting_points && !one_point) {
        centre_points_.resize(count);
        centre_order_.resize(count);
        for (std::size_t j = 0; j < count; ++j) {
            centre_points_[j] = point_of(x_of(j), y_of(j));
            centre_order_[j] = static_cast<std::uint32_t>(j);
        }
        const std::vector<std::uint64_t>& points = centre_points_;
        std::sort(centre_order_.begin(), centre_order_.end(),
                  [&points](std::uint32_t a, std::uint32_t b) { return points[a] < points[b]; });
    }
    // Room for as many windows as the samples, up to a bound: a crowded cell at few points needs
    // few, and takes more only as its points are found.
    make_room_for_windows(std::min<std::size_t>(count, windows_at_first));
    std::uint32_t* window_first = window_first_.data();
    window_bounds* windows = windows_.data();
    const std::uint32_t* const order = centre_order_.empty() ? nullptr : centre_order_.data();
    const window_size size = index_.size_;
    std::size_t made = 0;
    std::uint64_t previous = 0;
    auto take = [&](std::size_t t, float x, float y) {
        const std::uint64_t point = point_of(x, y);
        if (t == 0 || point != previous) {
            if (made == windows_.size()) {
                make_room_for_windows(2 * made);
                window_first = window_first_.data();
                windows = windows_.data();
            }
            window_first[made] = static_cast<std::uint32_t>(t);
            windows[made++] = bounds_around(x, y, size);
            previous = point;
        }
    };
    if (order == nullptr && x_copied != nullptr) {
        for (std::size_t t = 0; t < count; ++t) {
            take(t, x_copied[t], y_copied[t]);
        }
    } else {
        for (std::size_t t = 0; t < count; ++t) {
            const std::size_t j = order == nullptr ? t : order[t];
            take(t, x_of(j), y_of(j));
        }
    }
    window_first[made] = static_cast<std::uint32_t>(count);
    window_count_ = made;
}

void row_search::make_room_for_windows(std::size_t windows) {
    if (windows_.size() < windows) {
        window_first_.resize(windows + 1);
        windows_.resize(windows);
        sums_.resize(windows);
    }
}

// Each window summed over lanes of its candidates, which gives the sample order's bits only
// because no addition over these candidates can round. A cell of many windows is summed a part
// at a time, so that the progress figure moves.
void row_search::sum_windows_in_any_order(std::size_t first) {
    constexpr std::size_t part = 1024;
    for (std::size_t from = 0; from < window_count_; from += part) {
        const std::size_t to = std::min(window_count_, from + part);
        sum_each_inside(index_.kernel_, runs_.data(), source_count_, windows_.data() + from, to - from,
                        sums_.data() + from);
        if (to < window_count_) {
            tell_progress(first + window_first_[to], true);
        }
    }
}

// Each window's sums and count into the entries of its samples, the count beside the sample's
// number; the count of a sample read where it lies waits in its band, as its entry's number is
// still read as a candidate's, until the band is let go.
void row_search::keep_windows(row_band& centre, const band_cell& cell, std::size_t from, std::size_t to) {
    entry_and_sums* const entries = index_.entries_.data() + centre.first + cell.first;
    const std::uint32_t* const order = centre_order_.empty() ? nullptr : centre_order_.data();
    std::int32_t* const held = cell.copied == in_place ? centre.npts.data() + cell.held : nullptr;
    for (std::size_t w = from; w < to; ++w) {
        const window_sums& sums = sums_[w];
        for (std::uint32_t t = window_first_[w]; t < window_first_[w + 1]; ++t) {
            const std::size_t j = order == nullptr ? t : order[t];
            entries[j].sum_z = sums.sum_z;
            entries[j].sum_z2 = sums.sum_z2;
            if (held == nullptr) {
                entries[j].sample.index = index_.numbered_count(entries[j].sample.index, sums.npts_win);
            } else {
                held[j] = sums.npts_win;
            }
        }
    }
}

// `done` samples of the set searched; `now` for a report within a crowded cell.
void row_search::tell_progress(std::size_t done, bool now) {
    const auto at = static_cast<std::int64_t>(done);
    if (report_ && (now || at >= next_report_)) {
        // The second half of the figure but its last eighth, which putting the entries back in
        // sample order takes.
        const std::int64_t count = index_.count_;
        report_(count + at - at / 8, 2 * count);
        next_report_ = at + report_every;
    }
}

}  // namespace window_residuals
