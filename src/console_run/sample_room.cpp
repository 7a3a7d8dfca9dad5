// The sample tables' room, and the advice on Linux that their memory take large pages.
#include "console_run/sample_room.hpp"

#include "large_pages.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace window_residuals {

// Call this before any sample is stored, since a failed try empties the tables. It never reports a
// shortage: if even room for one fails, room_ stays as it was and make_more takes over.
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
    // Doubles the room, capped at 2^31 - 1 samples, and halves the step on failure: with 10000
    // held it tries 20000, 15000, then 12500 before giving up. The tables keep their samples
    // throughout.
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
        ask_for_large_pages(table->data(), table->capacity() * sizeof(float));
    }
    // Reached only once all three tables have grown, so full() never promises room that one of
    // them lacks.
    room_ = room;
}

}  // namespace window_residuals
