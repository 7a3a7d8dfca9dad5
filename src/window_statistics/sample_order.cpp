// Windows whose sums may round: their candidates put in ascending sample order once for the
// cell, then the windows summed side by side, one window a vector lane, a group of neighbouring
// windows at a time over only the candidates inside the box around them.
#include "window_statistics/row_search.hpp"

#include "bit_operations.hpp"
#include "processor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace window_residuals {

namespace {

// Windows summed together over the candidates inside the box around them: more share the cost of
// finding those candidates, fewer leave out more of them.
constexpr std::size_t windows_a_group = 32;

// Candidates put in order one by one; more are sorted by the digits of their numbers.
constexpr std::size_t inserted_at_most = 48;

// Bounds that hold nothing, from which the bounds around several windows are grown.
constexpr window_bounds no_bounds{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};

// The least bounds around both.
window_bounds around(const window_bounds& a, const window_bounds& b) {
    return {std::min(a.x_lo, b.x_lo), std::max(a.x_hi, b.x_hi), std::min(a.y_lo, b.y_lo), std::max(a.y_hi, b.y_hi)};
}

// Keys ordered as the coordinates are.
std::uint64_t ordered_bits(float value) {
    const std::uint32_t b = bits_of(value);
    return (b & 0x80000000u) != 0 ? ~b : (b | 0x80000000u);
}

}  // namespace

// Every candidate once, in ascending sample order. A run of one cell is in that order already and
// is taken as it lies; otherwise the candidates are sorted by their sample numbers: one by one when
// they are few, else by the digits of the numbers, least first, each pass keeping the order of the
// one before (a sort of as many steps as digits, with no comparison that could go either way).
candidate_run row_search::candidates_in_sample_order() {
    if (source_count_ == 1 && run_in_order_[0] != 0) {
        return runs_[0];
    }
    std::size_t count = 0;
    for (std::size_t s = 0; s < source_count_; ++s) {
        count += runs_[s].count;
    }
    ordered_x_.resize(count);
    ordered_y_.resize(count);
    ordered_z_.resize(count);
    unsorted_.resize(count);
    sorting_.resize(count);
    if (count <= inserted_at_most) {
        gather_candidates<0>(0, 0);
        for (std::size_t a = 1; a < count; ++a) {
            const ordered_sample moved = unsorted_[a];
            std::size_t b = a;
            for (; b > 0 && unsorted_[b - 1].index > moved.index; --b) {
                unsorted_[b] = unsorted_[b - 1];
            }
            unsorted_[b] = moved;
        }
        for (std::size_t a = 0; a < count; ++a) {
            ordered_x_[a] = unsorted_[a].x;
            ordered_y_[a] = unsorted_[a].y;
            ordered_z_[a] = unsorted_[a].z;
        }
    } else {
        // Digits of the sample numbers: wider ones for more candidates, so that the room for
        // their counts stays small beside the candidates.
        const auto numbers = static_cast<std::uint64_t>(index_.count_);
        const int bits = std::max(1, 64 - leading_zero_bits(std::max<std::uint64_t>(numbers - 1, 1)));
        const int widest = count < 512 ? 7 : count < 8192 ? 9 : 11;
        switch ((bits + widest - 1) / widest) {
        case 1:
            sort_by_digits<1>(bits);
            break;
        case 2:
            sort_by_digits<2>(bits);
            break;
        case 3:
            sort_by_digits<3>(bits);
            break;
        default:
            sort_by_digits<4>(bits);
            break;
        }
    }
    return {ordered_x_.data(), ordered_y_.data(), ordered_z_.data(), count, 1};
}

// Every candidate into unsorted_ with its sample number, each digit of which is counted.
template <int passes>
void row_search::gather_candidates(int digit_bits, std::size_t buckets) {
    std::uint32_t* const counts = digit_counts_.data();
    const std::uint32_t digit_mask = static_cast<std::uint32_t>(buckets - 1);
    ordered_sample* const into = unsorted_.data();
    std::size_t k = 0;
    for (std::size_t s = 0; s < source_count_; ++s) {
        const candidate_run& run = runs_[s];
        const std::int32_t* const numbers = run_numbers_[s];
        for (std::size_t j = 0, at = 0; j < run.count; ++j, ++k, at += run.stride) {
            const std::int32_t number = numbers[at];
            into[k].index = number;
            into[k].x = run.x[at];
            into[k].y = run.y[at];
            into[k].z = run.z[at];
            for (int pass = 0; pass < passes; ++pass) {
                const auto digit = static_cast<std::uint32_t>(number) >> (pass * digit_bits) & digit_mask;
                ++counts[static_cast<std::size_t>(pass) * buckets + digit];
            }
        }
    }
}

// The candidates sorted by their sample numbers, least digit first, each pass keeping the order
// of the one before: a sort of as many steps as digits, with no comparison that could go either
// way; the last pass puts them in ordered_x_, ordered_y_ and ordered_z_.
template <int passes>
void row_search::sort_by_digits(int bits) {
    const int digit_bits = (bits + passes - 1) / passes;
    const std::size_t buckets = std::size_t{1} << digit_bits;
    const std::uint32_t digit_mask = static_cast<std::uint32_t>(buckets - 1);
    digit_counts_.assign(buckets * passes, 0);
    gather_candidates<passes>(digit_bits, buckets);
    for (int pass = 0; pass < passes; ++pass) {
        std::uint32_t* const starts = digit_counts_.data() + static_cast<std::size_t>(pass) * buckets;
        std::uint32_t next = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            next += std::exchange(starts[b], next);
        }
    }
    const std::size_t count = unsorted_.size();
    for (int pass = 0; pass < passes; ++pass) {
        std::uint32_t* const starts = digit_counts_.data() + static_cast<std::size_t>(pass) * buckets;
        const int shift = pass * digit_bits;
        const ordered_sample* const from = unsorted_.data();
        if (pass + 1 == passes) {
            float* const x = ordered_x_.data();
            float* const y = ordered_y_.data();
            float* const z = ordered_z_.data();
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint32_t at = starts[static_cast<std::uint32_t>(from[k].index) >> shift & digit_mask]++;
                x[at] = from[k].x;
                y[at] = from[k].y;
                z[at] = from[k].z;
            }
        } else {
            ordered_sample* const into = sorting_.data();
            for (std::size_t k = 0; k < count; ++k) {
                into[starts[static_cast<std::uint32_t>(from[k].index) >> shift & digit_mask]++] = from[k];
            }
            unsorted_.swap(sorting_);
        }
    }
}

// The windows side by side over the candidates in sample order; a cell of many windows a group of
// windows near one another at a time. A candidate outside the box around a group's windows is in
// none of them, so leaving it out for that group leaves each of their sums as it was.
void row_search::sum_windows_in_sample_order(const candidate_run& ordered, std::size_t first) {
    const std::size_t windows = window_count_;
    const window_kernel kernel = index_.kernel_;
    if (windows <= windows_a_group) {
        sum_in_sample_order(kernel, ordered, windows_.data(), windows, sums_.data());
        return;
    }
    order_windows_by_position();
    index_.paths_.windows_in_groups += static_cast<std::int64_t>(windows);
    kept_x_.resize(ordered.count + keep_padding);
    kept_y_.resize(ordered.count + keep_padding);
    kept_z_.resize(ordered.count + keep_padding);
    group_bounds_.resize(windows_a_group);
    window_sums group_sums[windows_a_group];
    constexpr std::size_t report_every = 1024;  // windows, so that a cell of much of the set shows its progress
    std::size_t next_report = report_every;
    for (std::size_t from = 0; from < windows; from += windows_a_group) {
        const std::size_t to = std::min(windows, from + windows_a_group);
        window_bounds box = no_bounds;
        for (std::size_t w = from; w < to; ++w) {
            group_bounds_[w - from] = windows_[window_order_[w]];
            box = around(box, group_bounds_[w - from]);
        }
        const std::size_t kept = keep_inside(kernel, ordered, box, kept_x_.data(), kept_y_.data(), kept_z_.data());
        const candidate_run inside{kept_x_.data(), kept_y_.data(), kept_z_.data(), kept, 1};
        sum_in_sample_order(kernel, inside, group_bounds_.data(), to - from, group_sums);
        for (std::size_t w = from; w < to; ++w) {
            sums_[window_order_[w]] = group_sums[w - from];
        }
        if (to >= next_report && to < windows) {
            // Samples of the cell counted in the share of its windows summed.
            const std::size_t samples = window_first_[windows];
            tell_progress(first + to * samples / windows, true);
            next_report = to + report_every;
        }
    }
}

// The order in which the windows are summed: in strips across the cell, each strip from west to
// east, so that each group of windows taken together covers a patch about as wide as it is high.
void row_search::order_windows_by_position() {
    const std::size_t windows = window_count_;
    // Sorted as keys of a coordinate's bits, ordered as the values are, and the window.
    std::vector<std::uint64_t>& keys = window_keys_;
    keys.resize(windows);
    for (std::size_t w = 0; w < windows; ++w) {
        keys[w] = ordered_bits(windows_[w].y_lo) << 32 | w;
    }
    std::sort(keys.begin(), keys.end());
    const std::size_t groups = (windows + windows_a_group - 1) / windows_a_group;
    const auto strips = static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(groups))));
    const std::size_t strip = (groups + strips - 1) / strips * windows_a_group;  // windows, whole groups
    for (std::size_t from = 0; from < windows; from += strip) {
        const std::size_t to = std::min(windows, from + strip);
        for (std::size_t k = from; k < to; ++k) {
            const auto w = static_cast<std::uint32_t>(keys[k]);
            keys[k] = ordered_bits(windows_[w].x_lo) << 32 | w;
        }
        std::sort(keys.begin() + static_cast<std::ptrdiff_t>(from), keys.begin() + static_cast<std::ptrdiff_t>(to));
    }
    window_order_.resize(windows);
    for (std::size_t k = 0; k < windows; ++k) {
        window_order_[k] = static_cast<std::uint32_t>(keys[k]);
    }
}

}  // namespace window_residuals
