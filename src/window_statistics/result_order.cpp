// The entries put back in sample order once every window is found, in place, so that the results
// are read one after another and no table of where each sample's entry lies is needed.
#include "window_statistics/window_index.hpp"

#include "processor.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace window_residuals {

namespace {

// Samples are first moved into buckets of this many numbers, each small enough for the
// processor's caches, then put in their places within each bucket there.
constexpr int bucket_bits = 12;

}  // namespace

// In two steps: each entry moved once into its bucket of consecutive numbers (the buckets' places
// are known, as each holds all the numbers of its range), the next place of each bucket brought
// in ahead, then each bucket copied out and every entry written back to its own place. Each
// entry's number field then takes its window's count alone.
void window_index::put_in_sample_order(const progress_report& report) {
    const auto count = static_cast<std::size_t>(count_);
    entry_and_sums* const entries = entries_.data();
    const int low_bits = std::min(number_bits_, bucket_bits);
    const std::size_t per_bucket = std::size_t{1} << low_bits;
    const std::size_t buckets = (count + per_bucket - 1) / per_bucket;
    auto bucket_of = [this, low_bits](const entry_and_sums& e) {
        return static_cast<std::size_t>(number_in(e.sample.index) >> low_bits);
    };
    // The figure's last eighth of the search's half, a tenth of it for the second step.
    auto tell = [&report, count](std::size_t done) {
        if (report) {
            const auto n = static_cast<std::int64_t>(count);
            report(2 * n - n / 8 + static_cast<std::int64_t>(done) / 8, 2 * n);
        }
    };
    std::vector<std::size_t> next(buckets);
    for (std::size_t b = 0; b < buckets; ++b) {
        next[b] = b * per_bucket;
    }
    constexpr std::size_t told_every = std::size_t{1} << 16;
    std::size_t next_told = told_every;
    // Several entries in hand at once, so that the processor waits for several places at a
    // time. Each was taken from a place of this bucket, held open for it until an entry of this
    // bucket comes to that hand; every other entry goes to the next place of its bucket, which
    // holds an entry not moved yet, taken into the hand in its stead.
    constexpr int hands = 8;
    entry_and_sums in_hand[hands];
    std::size_t open_place[hands];
    // Told by the entries placed: nearly all of them are placed while the first buckets are
    // filled, each of whose entries in hand goes round the other buckets until one of its own.
    std::size_t placed = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t end = std::min(count, (b + 1) * per_bucket);
        int busy = 0;
        for (; busy < hands && next[b] < end; ++busy) {
            open_place[busy] = next[b]++;
            in_hand[busy] = entries[open_place[busy]];
        }
        while (busy > 0) {
            for (int h = 0; h < busy;) {
                const std::size_t to = bucket_of(in_hand[h]);
                if (to != b) {
                    const std::size_t place = next[to]++;
                    prefetch(&entries[std::min(place + 2, count - 1)]);  // that bucket's next line
                    std::swap(in_hand[h], entries[place]);
                    ++placed;
                    ++h;
                    continue;
                }
                entries[open_place[h]] = in_hand[h];
                ++placed;
                if (next[b] < end) {
                    open_place[h] = next[b]++;
                    in_hand[h] = entries[open_place[h]];
                    ++h;
                } else {
                    --busy;  // the last hand's entry and place take this one's
                    in_hand[h] = in_hand[busy];
                    open_place[h] = open_place[busy];
                }
            }
            if (placed >= next_told) {
                tell(placed * 9 / 10);
                next_told = placed + told_every;
            }
        }
    }
    paths_.large_counts = static_cast<std::int64_t>(large_counts_.size());
    paths_.counts_kept_aside = static_cast<std::int64_t>(counts_aside_.size());
    std::sort(counts_aside_.begin(), counts_aside_.end());
    aside_ = 0;
    next_told = told_every;
    std::vector<entry_and_sums> bucket(per_bucket);
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t first = b * per_bucket;
        const std::size_t end = std::min(count, first + per_bucket);
        // Copied out one line after another, then each entry written back to its own place.
        std::copy(entries + first, entries + end, bucket.begin());
        for (std::size_t k = 0; k < end - first; ++k) {
            entries[number_in(bucket[k].sample.index)] = bucket[k];
        }
        for (std::size_t p = first; p < end; ++p) {
            const std::uint32_t held = static_cast<std::uint32_t>(entries[p].sample.index) >> number_bits_;
            entries[p].sample.index = count_in(held);
        }
        if (end >= next_told) {
            tell(count * 9 / 10 + end / 10);
            next_told = end + told_every;
        }
    }
    std::vector<std::pair<std::uint32_t, std::int32_t>>().swap(counts_aside_);
    std::vector<std::int32_t>().swap(large_counts_);
    large_count_places_.clear();
}

std::uint32_t window_index::large_count_field(std::int32_t number, std::int32_t npts_win) {
    const auto found = large_count_places_.find(npts_win);
    if (found != large_count_places_.end()) {
        return direct_below_ + found->second;
    }
    if (large_counts_.size() < most_large_counts_) {
        const auto place = static_cast<std::uint32_t>(large_counts_.size());
        large_counts_.push_back(npts_win);
        large_count_places_.emplace(npts_win, place);
        return direct_below_ + place;
    }
    counts_aside_.push_back({static_cast<std::uint32_t>(number), npts_win});
    return count_mark_;
}

// The count that the bits above a number hold, taken in sample order: the counts kept aside,
// sorted by number, are met in the same order.
std::int32_t window_index::count_in(std::uint32_t held) {
    if (held < direct_below_) {
        return static_cast<std::int32_t>(held);
    }
    if (held != count_mark_) {
        return large_counts_[held - direct_below_];
    }
    return counts_aside_[aside_++].second;
}

}  // namespace window_residuals
