// The windows of every sample, found through an index of the occupied cells of a grid with cells
// about dx by dy. Only occupied cells take memory, so any layout of samples costs about the
// same per window. Windows are found a row of cells at a time, so that the samples near a cell
// stay in the processor's caches, then put back in sample order. The index only narrows the
// search: the same four single-precision comparisons as the plain scan decide, and the sums run
// in ascending sample order wherever an addition could round, so every figure equals the plain
// scan's bit for bit.
#pragma once

#include "shared_types.hpp"
#include "window_statistics/big_table.hpp"
#include "window_statistics/grid_axis.hpp"
#include "window_statistics/window_kernels.hpp"
#include "window_statistics/window_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace window_residuals {

// One sample and its window's statistics.
struct sample_result {
    float x;
    float y;
    float z;
    window_stats stats;
};

class row_search;

class window_index {
public:
    // Takes the samples over; the index keeps them in an order of its own.
    window_index(sample_set samples, window_size size, window_kernel kernel = fastest_window_kernel());

    std::int32_t count() const { return count_; }

    // `report(done, total)`, when given, hears now and then how far the work has come: sorting the
    // samples into their cells is the first half of `total`, finding the windows the second.
    using progress_report = std::function<void(std::int64_t done, std::int64_t total)>;

    // Sorts the samples into their cells, unless that is done already.
    void build(const progress_report& report = {});

    // Finds the window of every sample, after sorting them into their cells if need be.
    void find_windows(const progress_report& report = {});

    // For tests: at most `most` counts too large to go beside a sample's number are told by a
    // place among them, the others kept aside one by one. Before find_windows.
    void tell_few_large_counts(std::uint32_t most) { most_large_counts_ = most; }

    // Sample i as given and its window, equal in every field to compute_window_stats on the
    // samples as given. After find_windows; fastest when asked in ascending order.
    sample_result result_of(std::int32_t i) const;

    // Which ways find_windows took, counted, so that tests can show each way taken.
    struct search_paths {
        std::int64_t cells_in_three_rows = 0;      // windows within the rows above, of and below the cell
        std::int64_t cells_reaching_further = 0;   // windows whose bounds rounding moves past those rows
        std::int64_t cells_in_place = 0;           // a cell too crowded to copy, read where it lies
        std::int64_t windows_in_any_order = 0;     // summed over lanes of candidates: no addition rounds
        std::int64_t windows_in_sample_order = 0;  // summed one window a lane, in sample order
        std::int64_t windows_in_groups = 0;        // of those, over the candidates near a group of them
        std::int64_t windows_shared = 0;           // taken from a sample at the same point
        std::int64_t large_counts = 0;             // too large to go beside samples' numbers, told by place
        std::int64_t counts_kept_aside = 0;        // of samples whose count is none of those
        std::int64_t axes_in_stretches = 0;        // whose samples lie too far apart for one stretch of cells
        std::int64_t axes_widened = 0;             // of those, with cells wider than the window's, samples far apart
    };
    const search_paths& paths() const { return paths_; }

private:
    friend class row_search;

    struct entry {
        float x;
        float y;
        float z;
        // The sample's number; once its window is found, with its window's count above it (see
        // numbered_count); back in sample order, the count alone.
        std::int32_t index;
    };

    // A sample and its window's sums, the sample's whole result.
    struct entry_and_sums {
        entry sample;
        double sum_z;
        double sum_z2;
    };

    // An occupied row of cells and where its samples begin among the entries.
    struct occupied_row {
        std::int64_t row;
        std::uint32_t first;
    };

    void place_grid(const progress_report& report);
    // A sample's key, its cell's place row by row; `one_stretch_each` where each axis is known
    // to be one stretch of cells, so that the cells are found without a test.
    template <bool one_stretch_each = false>
    std::uint64_t key_of(float x, float y) const {
        const auto columns = static_cast<std::uint64_t>(columns_.cells());
        if (!(std::isfinite(x) && std::isfinite(y))) {
            return static_cast<std::uint64_t>(rows_.cells()) * columns;  // after every cell
        }
        return static_cast<std::uint64_t>(rows_.cell_of_finite<one_stretch_each>(y)) * columns +
               static_cast<std::uint64_t>(columns_.cell_of_finite<one_stretch_each>(x));
    }
    void sort_into_cells(const progress_report& report);
    template <bool one_stretch_each>
    void sort_part(std::size_t first, std::size_t end, int low_bits, entry* scratch);
    void sort_large_part(std::size_t first, std::size_t end, int low_bits, entry* scratch);
    static entry* spare_room(std::size_t end, entry* scratch);
    void spread_part(std::size_t first, std::size_t end, entry* scratch, const entry* sorted);

    // The number field of an entry whose window holds `npts_win` samples: the number, and above
    // it the count where it is small enough, else the count's place among the large ones.
    std::int32_t numbered_count(std::int32_t number, std::int32_t npts_win) {
        const auto count = static_cast<std::uint32_t>(npts_win);
        const std::uint32_t held = count < direct_below_ ? count : large_count_field(number, npts_win);
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(number) | held << number_bits_);
    }
    std::uint32_t large_count_field(std::int32_t number, std::int32_t npts_win);
    std::int32_t count_in(std::uint32_t held);
    std::uint32_t number_in(std::int32_t field) const { return static_cast<std::uint32_t>(field) & number_mask_; }
    void put_in_sample_order(const progress_report& report);

    sample_set samples_;  // as given, until the entries hold them
    window_size size_;
    window_kernel kernel_;
    std::int32_t count_ = 0;
    std::int32_t finite_count_ = 0;  // samples with finite coordinates, the only ones any window holds
    bool windows_empty_ = false;     // dx or dy not above zero: no window holds any sample
    bool built_ = false;
    grid_axis columns_;
    grid_axis rows_;
    int axes_sorted_ = 0;  // axes whose samples lie too far apart for one stretch of cells
    // Finite samples by cell, row by row, ascending sample order in a cell; then the rest.
    big_table<entry_and_sums> entries_;
    std::vector<occupied_row> rows_list_;  // and one after the last, where the samples not finite begin
    std::vector<std::vector<std::uint64_t>> part_keys_;  // while the samples are sorted
    // The bits of the number field below a window's count: enough for every sample's number.
    int number_bits_ = 0;
    std::uint32_t number_mask_ = 0;
    // Above the number: a count below direct_below_ as it is, direct_below_ + k for the k-th
    // large count, or count_mark_ for a count kept aside with its sample's number. A stray point
    // holding much of the set gives many samples one large count.
    std::uint32_t direct_below_ = 0;
    std::uint32_t count_mark_ = 0;
    std::uint32_t most_large_counts_ = 0;
    std::vector<std::int32_t> large_counts_;
    std::unordered_map<std::int32_t, std::uint32_t> large_count_places_;
    std::vector<std::pair<std::uint32_t, std::int32_t>> counts_aside_;  // number and count
    std::size_t aside_ = 0;  // the next of them, as the counts are taken in sample order
    search_paths paths_;
};

}  // namespace window_residuals
