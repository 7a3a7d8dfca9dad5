// The window search of the cell index, a row of cells at a time. The rows that the windows of a
// row reach are kept side by side as bands, each loaded once and let go once no later window can
// reach it; the windows of each cell are found from the cells around it. Where no addition over
// the candidates can round, each window is summed over lanes of candidates; otherwise the
// candidates are put in ascending sample order and the windows summed side by side, a group of
// neighbouring windows at a time over the candidates near them.
#pragma once

#include "window_statistics/exactness_check.hpp"
#include "window_statistics/window_index.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace window_residuals {

class row_search {
public:
    row_search(window_index& index, const window_index::progress_report& report);

    // Every window's sums and count into the index's entries, and each sample's entry found again.
    void find_every_window();

private:
    using entry_and_sums = window_index::entry_and_sums;

    // One occupied cell of a band.
    struct band_cell {
        std::int32_t column;
        std::uint32_t first;   // of its samples in the row
        std::uint32_t count;
        std::uint32_t copied;  // where its samples' copy begins in the band's tables, or in_place
        std::uint32_t held;    // in place: where its samples' counts wait in the band until it is let go
        float x_min;           // of its samples: where the windows of its samples reach, and which
        float x_max;           // windows can reach it
        float y_min;
        float y_max;
        std::uint32_t largest;  // the bits of its largest |z| (not-a-number above infinity above the rest)
        std::int32_t least_unit;  // the exponent of the lowest set bit among its z
    };
    static constexpr std::uint32_t in_place = 0xffffffffu;
    // Cells of no sample after a band's own, so that the few cells a window reaches are looked at
    // without a test for each.
    static constexpr std::size_t cells_after = 4;

    // What tells whether a set of cells' sums can round, for exactness_check::exact_by_bound.
    struct cells_held {
        std::uint32_t largest;
        std::int32_t least_unit;
    };

    // One occupied row of cells: its samples side by side, each cell with where its samples lie.
    struct row_band {
        std::int64_t row = 0;
        std::size_t first = 0;  // of its samples among the entries
        std::size_t count = 0;
        std::vector<band_cell> cells;  // ascending by column, and so by x; then cells_after of none
        std::size_t cell_count = 0;
        bool any_in_place = false;
        std::vector<float> x;          // the samples of the cells not in place
        std::vector<float> y;
        std::vector<float> z;
        std::vector<std::int32_t> index;
        std::vector<std::int32_t> npts;  // of the samples in place, until the band is let go
        float y_min = 0.0f;
        float y_max = 0.0f;
        // Where the row's cells are not far apart, totals along the row by column, from
        // first_column - 1 on: the first cell at or after each column, and what the cells of each
        // column and the columns either side hold.
        bool by_column = false;
        std::int64_t first_column = 0;
        std::vector<std::uint32_t> cell_at;
        std::vector<cells_held> around;
        std::size_t reach_from = 0;  // where rows are not: the first cell that the cells being searched reach
    };

    // A candidate with its sample's number, while the candidates are put in sample order.
    struct ordered_sample {
        std::int32_t index;
        float x;
        float y;
        float z;
    };

    void load_band(std::size_t listed);
    template <bool copy_as_read>
    void read_cells(row_band& band, entry_and_sums* entries);
    void copy_cells(row_band& band, entry_and_sums* entries);
    void total_by_column(row_band& band);
    void cells_reached(row_band& band, std::int64_t column, std::int64_t last_of_group, std::int64_t first_column,
                       std::int64_t last_column, const window_bounds& low, const window_bounds& high,
                       std::size_t& from, std::size_t& to, cells_held& held) const;
    std::size_t group_of_cells(const row_band& centre, std::size_t c, std::uint32_t samples);
    bool sums_are_exact(std::size_t candidates) const;
    void let_go_of_front();
    bool find_windows_of_cell(row_band& centre, const band_cell& cell, bool alone);
    std::size_t gather_sources(const window_bounds& low, const window_bounds& high);
    void add_sources_of(const row_band& band, std::size_t from, std::size_t to);
    void grow_sources();
    void windows_at_points(const row_band& centre, const band_cell& cell, std::size_t candidates);
    void make_room_for_windows(std::size_t windows);
    void sum_windows_in_any_order(std::size_t first);
    candidate_run candidates_in_sample_order();
    template <int passes>
    void gather_candidates(int digit_bits, std::size_t buckets);
    template <int passes>
    void sort_by_digits(int bits);
    void sum_windows_in_sample_order(const candidate_run& ordered, std::size_t first);
    void order_windows_by_position();
    void keep_windows(row_band& centre, const band_cell& cell, std::size_t from, std::size_t to);
    void tell_progress(std::size_t done, bool now);

    window_index& index_;
    const window_index::progress_report& report_;
    std::deque<std::unique_ptr<row_band>> bands_;  // loaded, in row order
    std::vector<row_band*> near_;                  // the same, for the row being searched
    std::vector<std::unique_ptr<row_band>> spare_;  // let go of, for the next rows to load
    // The candidates of the cell being searched: the first source_count_ of each.
    std::vector<candidate_run> runs_;
    std::vector<const std::int32_t*> run_numbers_;  // each run's sample numbers, at its stride
    std::vector<char> run_in_order_;                // a run of one cell, in ascending sample order
    std::size_t source_count_ = 0;

    // The windows of the cell being searched: one for each point, over the cell's samples taken
    // in `centre_order` (or in their own order when it is empty); window w is that of the samples
    // [window_first[w], window_first[w + 1]) of that order, which share its point.
    band_cell group_{};  // the cells searched together, as one
    std::int64_t group_last_column_ = 0;
    std::vector<std::uint32_t> centre_order_;
    std::vector<std::uint64_t> centre_points_;
    std::vector<std::uint32_t> window_first_;
    std::vector<window_bounds> windows_;
    std::vector<window_sums> sums_;
    std::size_t window_count_ = 0;

    std::vector<ordered_sample> unsorted_;  // the candidates while they are put in sample order
    std::vector<ordered_sample> sorting_;
    std::vector<std::uint32_t> digit_counts_;
    std::vector<float> ordered_x_;  // every candidate, in ascending sample order
    std::vector<float> ordered_y_;
    std::vector<float> ordered_z_;
    std::vector<std::uint32_t> window_order_;  // of the windows as they are summed, in groups near one another
    std::vector<std::uint64_t> window_keys_;   // the sort that makes that order
    std::vector<window_bounds> group_bounds_;
    std::vector<float> kept_x_;  // the candidates inside one group's box, in sample order
    std::vector<float> kept_y_;
    std::vector<float> kept_z_;
    std::uint32_t reached_largest_ = 0;  // over the candidates of the cell being searched
    std::int32_t reached_least_unit_ = 0;
    std::int64_t next_report_ = 0;
};

}  // namespace window_residuals
