// The sample tables' room, and the advice on Linux that their memory take large pages.
#include "console_run/sample_room.hpp"

#include "large_pages.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

namespace window_residuals {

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
            fit();  // what the tables that grew took, given back for the next try
            if (step <= smallest_step) {
                throw;
            }
        }
    }
}

void sample_room::fit() {
    for (sample_table* table : {&samples_.x, &samples_.y, &samples_.z}) {
        table->shrink_to_fit();
    }
    room_ = samples_.x.size();
}

void sample_room::reserve(std::size_t room) {
    for (sample_table* table : {&samples_.x, &samples_.y, &samples_.z}) {
        table->reserve(room);
        const std::size_t bytes = table->capacity() * sizeof(float);
        ask_for_large_pages(table->data(), bytes, 3 * bytes);  // the three are read and let go together
    }
    room_ = room;
}

}  // namespace window_residuals
