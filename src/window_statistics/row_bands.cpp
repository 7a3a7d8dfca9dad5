// The bands of the window search: a row of cells loaded side by side for the windows of the rows
// around it, each cell with where its samples lie, and let go once no later window reaches it.
#include "window_statistics/row_search.hpp"

#include "processor.hpp"

#include <algorithm>
#include <limits>

namespace window_residuals {

namespace {

// A cell of more samples than this is read where it lies instead of being copied into its band:
// a stray point that holds much of the set then takes no more memory than its count.
constexpr std::uint32_t most_copied = 1u << 16;

}  // namespace

// Loads an occupied row: its cells and where their samples lie, and the samples of those not too
// crowded side by side.
void row_search::load_band(std::size_t listed) {
    std::unique_ptr<row_band> loaded;
    if (spare_.empty()) {
        loaded = std::make_unique<row_band>();
    } else {
        loaded = std::move(spare_.back());
        spare_.pop_back();
    }
    row_band& band = *loaded;
    window_index& index = index_;
    band.row = index.rows_list_[listed].row;
    band.first = index.rows_list_[listed].first;
    band.count = index.rows_list_[listed + 1].first - band.first;
    band.cells.clear();
    entry_and_sums* const entries = index.entries_.data() + band.first;
    if (band.count <= most_copied) {
        band.x.resize(band.count);
        band.y.resize(band.count);
        band.z.resize(band.count);
        band.index.resize(band.count);
        // No cell can be too crowded: each sample copied as it is read.
        read_cells<true>(band, entries);
        band.npts.clear();
    } else {
        read_cells<false>(band, entries);
        copy_cells(band, entries);
    }
    band.y_min = std::numeric_limits<float>::infinity();
    band.y_max = -band.y_min;
    band.any_in_place = false;
    for (const band_cell& cell : band.cells) {
        band.y_min = std::min(band.y_min, cell.y_min);
        band.y_max = std::max(band.y_max, cell.y_max);
        band.any_in_place = band.any_in_place || cell.copied == in_place;
    }
    band.cell_count = band.cells.size();
    const float beyond = std::numeric_limits<float>::infinity();
    const auto end = static_cast<std::uint32_t>(band.count);
    const auto after = static_cast<std::int32_t>(index.columns_.cells());
    for (std::size_t k = 0; k < cells_after; ++k) {
        band.cells.push_back({after, end, 0, end, 0, beyond, beyond, beyond, beyond, 0, exactness_check::no_unit});
    }
    total_by_column(band);
    bands_.push_back(std::move(loaded));
}

// Totals along the row by column, where its cells lie near one another: then the cells that a
// window reaches, and whether their sums can round, are looked up instead of sought.
void row_search::total_by_column(row_band& band) {
    const band_cell* const cells = band.cells.data();
    const std::size_t count = band.cell_count;
    const std::int64_t span = cells[count - 1].column - cells[0].column + 1;
    band.by_column = span <= static_cast<std::int64_t>(4 * count + 64);
    if (!band.by_column) {
        return;
    }
    band.first_column = cells[0].column - 1;
    const auto columns = static_cast<std::size_t>(span + 2);  // and one either side
    band.cell_at.resize(columns + 1);
    band.around.assign(columns, {0, exactness_check::no_unit});
    std::size_t c = 0;
    for (std::size_t k = 0; k <= columns; ++k) {
        while (c < count && cells[c].column < band.first_column + static_cast<std::int64_t>(k)) {
            ++c;
        }
        band.cell_at[k] = static_cast<std::uint32_t>(c);
    }
    for (std::size_t n = 0; n < count; ++n) {
        const auto k = static_cast<std::size_t>(cells[n].column - band.first_column);
        for (std::size_t j = k - 1; j <= k + 1; ++j) {
            band.around[j].largest = std::max(band.around[j].largest, cells[n].largest);
            band.around[j].least_unit = std::min(band.around[j].least_unit, cells[n].least_unit);
        }
    }
}

// The cells of a row and what each holds, from its entries; with copy_as_read each sample is
// copied into the band's tables at its place in the row, and found again by its number.
template <bool copy_as_read>
void row_search::read_cells(row_band& band, entry_and_sums* entries) {
    const grid_axis& columns = index_.columns_;
    const std::uint32_t count = static_cast<std::uint32_t>(band.count);
    // At most a cell a sample; room made as cells are found, for a row of few crowded cells.
    if (band.cells.size() < std::min<std::size_t>(band.count, 4096) + cells_after) {
        band.cells.resize(std::min<std::size_t>(band.count, 4096) + cells_after);
    }
    band_cell* cells = band.cells.data();
    std::size_t made = 0;
    // The cell being read in registers, added to the band as the next one begins.
    std::int64_t column = columns.cell_of_finite(entries[0].sample.x);
    std::uint32_t cell_first = 0;
    float x_min = entries[0].sample.x;
    float x_max = x_min;
    float y_min = entries[0].sample.y;
    float y_max = y_min;
    std::uint32_t largest = 0;
    int least_unit = exactness_check::no_unit;
    for (std::uint32_t k = 0; k < count; ++k) {
        const window_index::entry e = entries[k].sample;
        if (copy_as_read) {
            band.x[k] = e.x;
            band.y[k] = e.y;
            band.z[k] = e.z;
            band.index[k] = e.index;
        }
        const std::int64_t column_of_k = columns.cell_of_finite(e.x);
        if (column_of_k != column) {
            if (made + cells_after == band.cells.size()) {
                band.cells.resize(2 * band.cells.size());
                cells = band.cells.data();
            }
            cells[made++] = {static_cast<std::int32_t>(column), cell_first, k - cell_first, cell_first, 0, x_min, x_max,
                             y_min, y_max, largest, least_unit};
            column = column_of_k;
            cell_first = k;
            x_min = e.x;
            x_max = e.x;
            y_min = e.y;
            y_max = e.y;
            largest = 0;
            least_unit = exactness_check::no_unit;
        }
        x_min = std::min(x_min, e.x);
        x_max = std::max(x_max, e.x);
        y_min = std::min(y_min, e.y);
        y_max = std::max(y_max, e.y);
        largest = std::max(largest, bits_of(e.z) & 0x7fffffffu);
        least_unit = std::min(least_unit, exactness_check::unit_of(e.z));
    }
    cells[made++] = {static_cast<std::int32_t>(column), cell_first, count - cell_first, cell_first, 0, x_min, x_max,
                     y_min, y_max, largest, least_unit};
    band.cells.resize(made);
}

// The samples of the cells not too crowded, side by side; the others stay where they lie.
void row_search::copy_cells(row_band& band, entry_and_sums* entries) {
    std::size_t copies = 0;
    std::size_t held = 0;
    for (band_cell& cell : band.cells) {
        const bool crowded = cell.count > most_copied;
        cell.copied = crowded ? in_place : static_cast<std::uint32_t>(copies);
        cell.held = crowded ? static_cast<std::uint32_t>(held) : 0;
        (crowded ? held : copies) += cell.count;
    }
    band.x.resize(copies);
    band.y.resize(copies);
    band.z.resize(copies);
    band.index.resize(copies);
    band.npts.resize(held);
    for (const band_cell& cell : band.cells) {
        if (cell.copied == in_place) {
            continue;
        }
        const entry_and_sums* const from = entries + cell.first;
        for (std::uint32_t j = 0; j < cell.count; ++j) {
            const window_index::entry& e = from[j].sample;
            const std::uint32_t at = cell.copied + j;
            band.x[at] = e.x;
            band.y[at] = e.y;
            band.z[at] = e.z;
            band.index[at] = e.index;
        }
    }
}

// The first band, that no window from now on reaches. The counts of the samples of its crowded
// cells, read where they lie, go beside their numbers.
void row_search::let_go_of_front() {
    row_band& band = *bands_.front();
    window_index& index = index_;
    for (std::size_t c = 0; c < band.cell_count; ++c) {
        const band_cell& cell = band.cells[c];
        if (cell.copied != in_place) {
            continue;
        }
        entry_and_sums* const entries = index.entries_.data() + band.first + cell.first;
        for (std::uint32_t j = 0; j < cell.count; ++j) {
            entries[j].sample.index = index.numbered_count(entries[j].sample.index, band.npts[cell.held + j]);
        }
    }
    spare_.push_back(std::move(bands_.front()));
    bands_.pop_front();
}

}  // namespace window_residuals
