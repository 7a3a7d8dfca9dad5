// One axis of the cell index's grid. Its cells are a little wider than the window's half-width,
// so that a window reaches at most one cell past its centre's on either side. Where the samples
// lie too far apart for one run of such cells (a stray coordinate of 1e30 among coordinates of a
// kilometre), the cells come in stretches, one over each group of samples near one another, and
// the empty space between stretches takes no cell: however far apart the samples lie, the cells
// are about as many as the samples fill, and as wide.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace window_residuals {

class grid_axis {
public:
    // One cell over every value.
    grid_axis() = default;

    // Cells of `width` from `low` on, up to `high`, in one stretch.
    static grid_axis one_stretch(double low, double high, double width);

    // Whether samples from `low` to `high` take more cells of `width` than one stretch is given.
    static bool too_wide_for_one_stretch(double low, double high, double width);

    // Stretches of cells of `width` over the coordinates `along` of those of the `count` samples
    // whose x and y are finite (all, where x and y are null): a sample of them, sorted, tells
    // how far apart they lie (gap_beside) and where their bulk lies (bulk_of), and only the
    // others are sorted (stretches_over). `keys` and `spare` are room for `count` keys each;
    // `tell(done)` hears now and then how far it has come, of 5 * count.
    static grid_axis stretches_along(const float* along, const float* x, const float* y, std::size_t count,
                                     double width, std::uint32_t* keys, std::uint32_t* spare,
                                     const std::function<void(std::size_t)>& tell);

    // Coordinates from `low` to `high`, `samples` of them, with no gap between two of them that
    // begins a stretch.
    struct span {
        float low = std::numeric_limits<float>::infinity();
        float high = -std::numeric_limits<float>::infinity();
        std::size_t samples = 0;
    };

    // A gap between neighbouring coordinates far wider than their own spacing, of the `count`
    // whose keys (key_of_coordinate) are `sorted`, ascending: a multiple of the median gap.
    // Found on a sample of a set's coordinates, whose gaps are wider than the set's.
    static double gap_beside(const std::uint32_t* sorted, std::size_t count);

    // The span of the bulk of the `count` coordinates whose keys are `sorted`: the stretch of the
    // most different coordinates, stretches begun by gaps wider than a few cells of `width` and
    // than `apart`. Found on a sample of a set's coordinates, it holds the bulk of the set's too,
    // which need no sorting; the others are few, or few different ones, which sort fast.
    static span bulk_of(const std::uint32_t* sorted, std::size_t count, double width, double apart);

    // Stretches of cells of `width` over the coordinates within `inside` and the `count` others,
    // whose keys are `sorted`: a gap wider than a few cells and than `apart` between two
    // coordinates begins a new stretch. Where the stretches would take more than 2^30 cells
    // (windows tiny beside the samples' extent), the cells are made wider.
    static grid_axis stretches_over(const std::uint32_t* sorted, std::size_t count, const span& inside, double width,
                                    double apart);

    std::int64_t cells() const { return cells_; }
    std::size_t stretches() const { return stretches_; }
    // Whether the cells are wider than the width asked for: the samples spread over more than
    // 2^30 cells of it even in stretches.
    bool widened() const { return widened_; }

    // Any value maps to a cell, bounds beyond the samples and infinities included, and a larger
    // value never to an earlier cell. The stretch of the most samples is tried first as below.
    std::int64_t cell_of(double value) const {
        if (stretches_ == 1) {
            const double position = (value - origin_) * cells_per_unit_;
            if (!(position > 0.0)) {
                return 0;
            }
            return position >= main_cells_ - 1.0 ? static_cast<std::int64_t>(main_cells_) - 1
                                                 : static_cast<std::int64_t>(position);
        }
        return cell_in_stretches(value);
    }
    // The same with no stretch tried first: its stretch picked out by comparisons, or searched.
    std::int64_t cell_found_by_search(double value) const;

    // The same for a sample's coordinate; `one_stretch` where the caller knows there is one,
    // which then takes no test. Where nearly all samples lie in one stretch, that one is tried
    // first, without a search: a value whose place in it is one of its cells lies before the next
    // stretch, more than a few cells past its last sample, so the search would find that stretch
    // too. Otherwise a few stretches are picked out with no branch that depends on the value,
    // more by the search.
    template <bool one_stretch = false>
    std::int64_t cell_of_finite(float value) const {
        const auto at = static_cast<double>(value);
        if (one_stretch || stretches_ == 1) {
            const double position = (at - origin_) * cells_per_unit_;
            return static_cast<std::int64_t>(std::min(std::max(position, 0.0), main_cells_ - 1.0));
        }
        if (main_tried_first_) {
            const double position = (at - origin_) * cells_per_unit_;
            if (position >= 0.0 && position < main_cells_) {
                return main_first_ + static_cast<std::int64_t>(position);
            }
        }
        if (stretches_ <= few_stretches) {
            std::size_t k = 0;
            for (std::uint32_t j = 1; j < stretches_; ++j) {
                k += few_origins_[j] <= at ? 1 : 0;
            }
            const double position = (at - few_origins_[k]) * cells_per_unit_;
            return few_firsts_[k] + static_cast<std::int64_t>(std::min(std::max(position, 0.0), few_lasts_[k]));
        }
        return cell_found_by_search(at);
    }

    // A coordinate's key: keys are ordered as the values are, -0 just below +0.
    static std::uint32_t key_of_coordinate(float value);
    static float coordinate_of_key(std::uint32_t key);

    // The `count` keys at `keys` sorted, digit by digit, through `spare` (room for as many):
    // returns where they are, one or the other. `tell(done)` hears now and then how many of the
    // passes' keys are done, of 4 * count in all.
    static std::uint32_t* sort_keys(std::uint32_t* keys, std::uint32_t* spare, std::size_t count,
                                    const std::function<void(std::size_t)>& tell);

private:
    std::int64_t cell_in_stretches(double value) const;

    span place_stretches(const std::uint32_t* sorted, std::size_t count, const span& inside, double width,
                         double apart);

    // Stretches picked out one by one, with no search.
    static constexpr std::size_t few_stretches = 8;

    // What a sample's cell takes first, side by side: the stretch that most samples lie in, its
    // cells [main_first_, main_first_ + main_cells_) from origin_ on; with one stretch, the whole
    // axis. The count of stretches is 32 bits, so that no store of a 64-bit key can change it.
    double origin_ = 0.0;
    double cells_per_unit_ = 0.0;
    double main_cells_ = 1.0;
    std::int64_t main_first_ = 0;
    std::uint32_t stretches_ = 1;
    bool main_tried_first_ = false;
    bool widened_ = false;
    std::int64_t cells_ = 1;
    double counted_cells_ = 1.0;  // as the stretches were last placed, in double precision
    // Each stretch's least coordinate, its first cell, and the place of its last cell in it; of
    // the first few, side by side in the axis; of all, where they are more.
    double few_origins_[few_stretches] = {};
    std::int64_t few_firsts_[few_stretches] = {};
    double few_lasts_[few_stretches] = {};
    std::vector<double> origins_;
    std::vector<std::int64_t> firsts_;  // and after the last stretch, the cells of the axis
};

}  // namespace window_residuals
