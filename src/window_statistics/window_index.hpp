// The windows of every sample, found through an index of the occupied cells of a grid with cells
// about dx by dy. Only occupied cells take memory, so any layout of samples costs about the
// same per window. Windows are found cell by cell, so that the samples near a cell stay in the
// processor's caches, and handed out in sample order. The index only narrows the search: the same
// four single-precision comparisons as the plain scan decide, and the sums run in ascending sample
// order wherever an addition could round, so every figure equals the plain scan's bit for bit.
#pragma once

#include "shared_types.hpp"
#include "window_statistics/big_table.hpp"
#include "window_statistics/window_kernels.hpp"
#include "window_statistics/window_statistics.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace window_residuals {

// One sample and its window's statistics.
struct sample_result {
    float x;
    float y;
    float z;
    window_stats stats;
};

class window_index {
public:
    // Takes the samples over; the index keeps them in an order of its own.
    window_index(sample_set samples, window_size size, window_kernel kernel = fastest_window_kernel());

    std::int32_t count() const { return count_; }

    // Finds the window of every sample. `report(done, total)`, when given, hears now and then how
    // many samples' windows are found.
    using progress_report = std::function<void(std::int64_t done, std::int64_t total)>;
    void find_windows(const progress_report& report = {});

    // Sample i as given and its window, equal in every field to compute_window_stats on the
    // samples as given. After find_windows; fastest when asked in ascending order.
    sample_result result_of(std::int32_t i) const;

    // Which ways find_windows took, counted, so that tests can show each way taken.
    struct search_paths {
        std::int64_t cells_in_three_rows = 0;      // windows within the rows above, of and below the cell
        std::int64_t cells_reaching_further = 0;   // windows that reach further rows
        std::int64_t windows_in_any_order = 0;     // summed over lanes of candidates: no addition rounds
        std::int64_t windows_in_sample_order = 0;  // summed one window a lane, in sample order
        std::int64_t windows_in_groups = 0;        // of those, over the candidates near a group of them
        std::int64_t windows_shared = 0;           // taken from a sample at the same point
    };
    const search_paths& paths() const { return paths_; }

private:
    struct entry {
        float x;
        float y;
        float z;
        std::int32_t index;  // the sample's; once the windows are found, its window's npts_win
    };

    // A sample and its window's sums, in one line of the processor's cache when it is asked for.
    struct entry_and_sums {
        entry sample;
        double sum_z;
        double sum_z2;
    };

    // One axis of the grid: cells of equal width from the least coordinate on.
    struct axis {
        double origin = 0.0;
        double cells_per_unit = 0.0;
        std::int64_t cells = 1;
        // Any value maps to a cell, bounds beyond the samples and infinities included, and a
        // larger value never to an earlier cell.
        std::int64_t cell_of(double value) const;
        // The same for a finite sample coordinate, without a branch.
        std::int64_t cell_of_finite(float value) const {
            const double position = (static_cast<double>(value) - origin) * cells_per_unit;
            return static_cast<std::int64_t>(
                position > 0.0 ? (position < static_cast<double>(cells - 1) ? position : static_cast<double>(cells - 1))
                               : 0.0);
        }
    };

    // An occupied row of cells and where its samples begin among the entries.
    struct occupied_row {
        std::int64_t row;
        std::uint32_t first;
    };

    struct exactness_check;
    struct row_band;
    // The candidates of one cell's windows, and what is made from them.
    struct candidates;
    // The cells that the windows of one cell reach: rows and columns, first to last.
    struct cell_reach {
        std::int64_t first_row;
        std::int64_t last_row;
        std::int64_t first_column;
        std::int64_t last_column;
    };

    void place_grid();
    std::uint64_t key_of(float x, float y) const {
        const auto columns = static_cast<std::uint64_t>(columns_.cells);
        if (!(std::isfinite(x) && std::isfinite(y))) {
            return static_cast<std::uint64_t>(rows_.cells) * columns;  // after every cell
        }
        return static_cast<std::uint64_t>(rows_.cell_of_finite(y)) * columns +
               static_cast<std::uint64_t>(columns_.cell_of_finite(x));
    }
    void sort_into_cells();
    void sort_part(std::size_t first, std::size_t end, int low_bits, entry* scratch, big_table<entry>& spare);
    void list_rows(std::size_t first, std::size_t end);
    inline row_band& band_of_row(std::int64_t row, candidates& near) const;
    void load_row(std::int64_t row, const candidates& near, row_band& band) const;
    void load_band(std::size_t first, std::size_t end, row_band& band) const;
    const row_band& find_windows_of_cell(const row_band& band, std::size_t cell, candidates& near);
    cell_reach reach_of_windows(const row_band& band, std::size_t from, std::size_t to, candidates& near) const;
    void candidates_near(const cell_reach& reach, candidates& near) const;
    void share_windows_at_one_point(const row_band& band, std::size_t from, std::size_t to, candidates& near) const;
    void sum_windows_in_any_order(std::size_t first, candidates& near);
    void order_by_sample(candidates& near) const;
    void sum_windows_in_sample_order(std::size_t first, candidates& near);
    void group_windows_by_position(candidates& near) const;
    void keep(std::size_t p, const window_sums& sums);

    sample_set samples_;  // as given, until the entries hold them
    window_size size_;
    window_kernel kernel_;
    std::int32_t count_ = 0;
    std::int32_t finite_count_ = 0;  // samples with finite coordinates, the only ones any window holds
    bool windows_empty_ = false;     // dx or dy not above zero: no window holds any sample
    axis columns_;
    axis rows_;
    // Finite samples by cell, row by row, ascending sample order in a cell; then the rest.
    big_table<entry_and_sums> entries_;
    std::vector<occupied_row> rows_list_;  // and one after the last, where the samples not finite begin
    big_table<std::int32_t> npts_;         // by entry, while the windows are found
    big_table<std::uint32_t> entry_of_;    // by sample, once the windows are found
    search_paths paths_;
};

}  // namespace window_residuals
