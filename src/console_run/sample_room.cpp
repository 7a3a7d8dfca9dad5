// The sample tables' room, and the advice on Linux that their memory take large pages.
#include "console_run/sample_room.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace window_residuals {

namespace {

// On Linux, large memory pages for a table's room where it spans them: each page of the tables
// is new memory, and the system sets up a large page at a fraction of the cost of as many small
// ones. Only advice: the table stays the vector's own.
void ask_for_large_pages(std::vector<float>& table) {
#ifdef __linux__
    constexpr std::uintptr_t large_page = std::uintptr_t{1} << 21;
    const auto first = reinterpret_cast<std::uintptr_t>(table.data());
    const std::uintptr_t last = first + table.capacity() * sizeof(float);
    const std::uintptr_t from = (first + large_page - 1) & ~(large_page - 1);
    const std::uintptr_t to = last & ~(large_page - 1);
    if (from < to) {
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
#else
    (void)table;
#endif
}

}  // namespace

void sample_room::set_aside(std::size_t likely) {
    for (std::size_t room = likely; room > 0; room /= 2) {
        try {
            reserve(room);
            return;
        } catch (const std::bad_alloc&) {
            for (std::vector<float>* table : {&samples_.x, &samples_.y, &samples_.z}) {
                std::vector<float>().swap(*table);  // what one table took, let go for the next try
            }
        }
    }
}

void sample_room::make_more() {
    constexpr std::size_t most = std::numeric_limits<std::int32_t>::max();
    constexpr std::size_t smallest_step = 4096;
    const std::size_t held = samples_.x.size();
    if (held == most) {
        throw std::bad_alloc();
    }
    for (std::size_t step = std::min(std::max(held, smallest_step), most - held);; step /= 2) {
        try {
            reserve(held + step);
            return;
        } catch (const std::bad_alloc&) {
            if (step <= smallest_step) {
                throw;
            }
        }
    }
}

void sample_room::reserve(std::size_t room) {
    for (std::vector<float>* table : {&samples_.x, &samples_.y, &samples_.z}) {
        table->reserve(room);
        ask_for_large_pages(*table);
    }
    room_ = room;
}

}  // namespace window_residuals
