// The yardstick for the window search: a dense grid's search on the in.dat of the current folder,
// timed in turn with the index's search on the same samples. The grid is the plainest fast way:
// square cells dx by dy (a little wider, as the index's, so that a window always lies within the
// 3 x 3 cells around its centre's), every cell of the samples' extent in one table, the samples
// sorted into it in sample order, and for each cell its candidates from the 3 x 3 cells put in
// ascending sample order once, then each of its windows tested with the four comparisons and both
// sums added in that order, on one thread. Its results are then put in sample order.
// The grid's results are checked against the index's, so that both do the same work.
// Usage: window-residuals-search-floor DX DY [ROUNDS]
#include "in_dat_samples.hpp"
#include "processor.hpp"
#include "window_statistics/window_index.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

using namespace window_residuals;

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct grid_sums {
    std::int32_t npts_win;
    double sum_z;
    double sum_z2;
};

// The samples by cell of a dense grid, in sample order within each cell.
struct dense_grid {
    double x0 = 0.0;
    double y0 = 0.0;
    double per_x = 0.0;
    double per_y = 0.0;
    std::int64_t columns = 1;
    std::int64_t rows = 1;
    std::vector<std::uint32_t> starts;  // of each cell, row by row, and the end
    std::vector<float> x;
    std::vector<float> y;
    std::vector<float> z;
    std::vector<std::int32_t> index;

    std::int64_t cell(double value, double origin, double per, std::int64_t cells) const {
        const double position = (value - origin) * per;
        return position <= 0.0 ? 0 : std::min(cells - 1, static_cast<std::int64_t>(position));
    }
};

// Only for sets whose samples are finite and windows not wider than the set: what the yardstick is for.
dense_grid grid_of(const sample_set& samples, window_size size) {
    dense_grid grid;
    const auto [x_min, x_max] = std::minmax_element(samples.x.begin(), samples.x.end());
    const auto [y_min, y_max] = std::minmax_element(samples.y.begin(), samples.y.end());
    const double widen = 1.0 + 1.0 / 1024;
    grid.x0 = *x_min;
    grid.y0 = *y_min;
    grid.per_x = 1.0 / (size.dx * widen);
    grid.per_y = 1.0 / (size.dy * widen);
    grid.columns = static_cast<std::int64_t>((*x_max - grid.x0) * grid.per_x) + 1;
    grid.rows = static_cast<std::int64_t>((*y_max - grid.y0) * grid.per_y) + 1;
    const auto count = static_cast<std::size_t>(samples.count());
    std::vector<std::uint32_t> cell_of(count);
    grid.starts.assign(static_cast<std::size_t>(grid.columns * grid.rows) + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t c = grid.cell(samples.x[i], grid.x0, grid.per_x, grid.columns);
        const std::int64_t r = grid.cell(samples.y[i], grid.y0, grid.per_y, grid.rows);
        cell_of[i] = static_cast<std::uint32_t>(r * grid.columns + c);
        ++grid.starts[cell_of[i] + 1];
    }
    for (std::size_t c = 1; c < grid.starts.size(); ++c) {
        grid.starts[c] += grid.starts[c - 1];
    }
    std::vector<std::uint32_t> next(grid.starts.begin(), grid.starts.end() - 1);
    grid.x.resize(count);
    grid.y.resize(count);
    grid.z.resize(count);
    grid.index.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = next[cell_of[i]]++;
        grid.x[p] = samples.x[i];
        grid.y[p] = samples.y[i];
        grid.z[p] = samples.z[i];
        grid.index[p] = static_cast<std::int32_t>(i);
    }
    return grid;
}

struct candidate {
    std::int32_t index;
    float x;
    float y;
    float z;
};

double with_mask(double value, bool kept) {
    const std::uint64_t bits = bits_of(value) & (0 - static_cast<std::uint64_t>(kept));
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Merges the ascending runs [first, middle) and [middle, end) into `into`, without branches.
void merge_runs(const candidate* first, const candidate* middle, const candidate* end, candidate* into) {
    const candidate* a = first;
    const candidate* b = middle;
    while (a != middle && b != end) {
        const auto from_b = static_cast<std::size_t>(b->index < a->index);
        const candidate* const runs[2] = {a, b};
        *into++ = *runs[from_b];
        a += 1 - from_b;
        b += from_b;
    }
    into = std::copy(a, middle, into);
    std::copy(b, end, into);
}

// The candidates of the 3 x 3 cells around one, in ascending sample order: each cell is in that
// order already, so they are merged two runs at a time.
std::size_t candidates_in_order(const dense_grid& grid, std::int64_t r, std::int64_t c, std::vector<candidate>& near,
                                std::vector<candidate>& other) {
    std::size_t ends[10];
    std::size_t runs = 0;
    std::size_t count = 0;
    for (std::int64_t row = std::max<std::int64_t>(r - 1, 0); row <= std::min(r + 1, grid.rows - 1); ++row) {
        for (std::int64_t column = std::max<std::int64_t>(c - 1, 0); column <= std::min(c + 1, grid.columns - 1);
             ++column) {
            const std::size_t cell = static_cast<std::size_t>(row * grid.columns + column);
            for (std::uint32_t p = grid.starts[cell]; p < grid.starts[cell + 1]; ++p) {
                near[count++] = {grid.index[p], grid.x[p], grid.y[p], grid.z[p]};
            }
            if (runs == 0 || ends[runs - 1] != count) {
                ends[runs++] = count;
            }
        }
    }
    while (runs > 1) {
        std::size_t from = 0;
        std::size_t kept = 0;
        for (std::size_t pair = 0; pair < runs; pair += 2) {
            const std::size_t middle = ends[pair];
            const std::size_t to = pair + 1 < runs ? ends[pair + 1] : middle;
            merge_runs(near.data() + from, near.data() + middle, near.data() + to, other.data() + from);
            ends[kept++] = to;
            from = to;
        }
        runs = kept;
        near.swap(other);
    }
    return count;
}

// Every window of the grid, into `sums` in the grid's order.
void grid_search(const dense_grid& grid, window_size size, std::vector<grid_sums>& sums, std::vector<candidate>& near,
                 std::vector<candidate>& other) {
    for (std::int64_t r = 0; r < grid.rows; ++r) {
        for (std::int64_t c = 0; c < grid.columns; ++c) {
            const std::size_t cell = static_cast<std::size_t>(r * grid.columns + c);
            const std::uint32_t from = grid.starts[cell];
            const std::uint32_t to = grid.starts[cell + 1];
            if (from == to) {
                continue;
            }
            const std::size_t count = candidates_in_order(grid, r, c, near, other);
            for (std::uint32_t p = from; p < to; ++p) {
                const window_bounds b = bounds_around(grid.x[p], grid.y[p], size);
                std::int32_t npts = 0;
                double sum_z = 0.0;
                double sum_z2 = 0.0;
                for (std::size_t k = 0; k < count; ++k) {
                    const candidate& n = near[k];
                    const bool inside = (n.x < b.x_hi) & (n.x > b.x_lo) & (n.y < b.y_hi) & (n.y > b.y_lo);
                    // +0.0 for a candidate outside, made with a mask: a branch would be as good as random.
                    const double wide = with_mask(static_cast<double>(n.z), inside);
                    sum_z += wide;
                    sum_z2 += wide * wide;
                    npts += static_cast<std::int32_t>(inside);
                }
                sums[p] = {npts, sum_z, sum_z2};
            }
        }
    }
}

// The same windows, each over the candidates of the three rows as they lie: each cell in sample
// order, the cells one after another. The plainest and fastest loop, with the plain scan's bits
// only where no addition rounds; the differences are counted.
void grid_search_by_rows(const dense_grid& grid, window_size size, std::vector<grid_sums>& sums) {
    for (std::int64_t r = 0; r < grid.rows; ++r) {
        const std::int64_t first_row = std::max<std::int64_t>(r - 1, 0);
        const std::int64_t last_row = std::min(r + 1, grid.rows - 1);
        for (std::int64_t c = 0; c < grid.columns; ++c) {
            const std::size_t cell = static_cast<std::size_t>(r * grid.columns + c);
            const std::uint32_t from = grid.starts[cell];
            const std::uint32_t to = grid.starts[cell + 1];
            const std::int64_t first_column = std::max<std::int64_t>(c - 1, 0);
            const std::int64_t last_column = std::min(c + 1, grid.columns - 1);
            for (std::uint32_t p = from; p < to; ++p) {
                const window_bounds b = bounds_around(grid.x[p], grid.y[p], size);
                std::int32_t npts = 0;
                double sum_z = 0.0;
                double sum_z2 = 0.0;
                for (std::int64_t row = first_row; row <= last_row; ++row) {
                    const std::uint32_t run_end = grid.starts[static_cast<std::size_t>(row * grid.columns + last_column) + 1];
                    for (std::uint32_t k = grid.starts[static_cast<std::size_t>(row * grid.columns + first_column)];
                         k < run_end; ++k) {
                        const float x = grid.x[k];
                        const float y = grid.y[k];
                        const bool inside = (x < b.x_hi) & (x > b.x_lo) & (y < b.y_hi) & (y > b.y_lo);
                        const double wide = with_mask(static_cast<double>(grid.z[k]), inside);
                        sum_z += wide;
                        sum_z2 += wide * wide;
                        npts += static_cast<std::int32_t>(inside);
                    }
                }
                sums[p] = {npts, sum_z, sum_z2};
            }
        }
    }
}

void grid_sample_order(const dense_grid& grid, const std::vector<grid_sums>& sums, std::vector<grid_sums>& by_sample) {
    for (std::size_t p = 0; p < sums.size(); ++p) {
        by_sample[static_cast<std::size_t>(grid.index[p])] = sums[p];
    }
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window-residuals-search-floor DX DY [ROUNDS]\n");
        return 2;
    }
    const window_size size{std::strtof(argv[1], nullptr), std::strtof(argv[2], nullptr)};
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    sample_set samples;
    if (!bench::read_in_dat(samples)) {
        return 1;
    }
    const auto count = static_cast<std::size_t>(samples.count());

    const dense_grid grid = grid_of(samples, size);
    // Room for the most candidates any cell has.
    std::size_t most = 0;
    for (std::int64_t r = 0; r < grid.rows; ++r) {
        for (std::int64_t c = 0; c < grid.columns; ++c) {
            std::size_t around = 0;
            for (std::int64_t row = std::max<std::int64_t>(r - 1, 0); row <= std::min(r + 1, grid.rows - 1); ++row) {
                const std::size_t first = static_cast<std::size_t>(row * grid.columns + std::max<std::int64_t>(c - 1, 0));
                const std::size_t last = static_cast<std::size_t>(row * grid.columns + std::min(c + 1, grid.columns - 1));
                around += grid.starts[last + 1] - grid.starts[first];
            }
            most = std::max(most, around);
        }
    }
    std::vector<candidate> near(most);
    std::vector<candidate> other(most);
    std::vector<grid_sums> sums(count);
    std::vector<grid_sums> by_sample(count);
    std::vector<grid_sums> by_rows(count);
    std::vector<grid_sums> taken(count);  // the index's, in sample order
    constexpr double never = std::numeric_limits<double>::infinity();
    double merged = never;
    double rows = never;
    double order = never;
    double search = never;
    double results = never;
    for (int round = 0; round < rounds; ++round) {
        auto start = clock_type::now();
        grid_search(grid, size, sums, near, other);
        merged = std::min(merged, seconds_since(start));
        start = clock_type::now();
        grid_sample_order(grid, sums, by_sample);
        order = std::min(order, seconds_since(start));
        start = clock_type::now();
        grid_search_by_rows(grid, size, sums);
        rows = std::min(rows, seconds_since(start));
        grid_sample_order(grid, sums, by_rows);

        window_index windows(samples, size);
        windows.build();
        start = clock_type::now();
        windows.find_windows();
        search = std::min(search, seconds_since(start));
        start = clock_type::now();
        for (std::size_t i = 0; i < count; ++i) {
            const window_stats stats = windows.result_of(static_cast<std::int32_t>(i)).stats;
            taken[i] = {stats.npts_win, stats.sum_z, stats.sum_z2};
        }
        results = std::min(results, seconds_since(start));
    }
    auto differing = [&](const std::vector<grid_sums>& a) {
        std::size_t differences = 0;
        for (std::size_t i = 0; i < count; ++i) {
            differences += a[i].npts_win != taken[i].npts_win || !same_bits(a[i].sum_z, taken[i].sum_z) ||
                           !same_bits(a[i].sum_z2, taken[i].sum_z2);
        }
        return differences;
    };
    const std::size_t differences = differing(by_sample);
    std::printf("samples %zu grid_merged %.4f grid_rows %.4f grid_order %.4f index_search %.4f index_results %.4f "
                "differences %zu rows_differences %zu\n",
                count, merged, rows, order, search, results, differences, differing(by_rows));
    return differences == 0 ? 0 : 1;
}
