// Room in the sample tables for the samples of in.dat, grown as the samples arrive and, where
// memory is short, in smaller steps, so that memory is short only when the samples read so far
// cannot be held; once loading ends the tables hold what was read and no more.
#pragma once

#include "shared_types.hpp"

#include <cstddef>

namespace window_residuals {

class sample_room {
public:
    explicit sample_room(sample_set& samples) : samples_(samples) {}

    // Whether every table is full, so that the next sample needs more room.
    bool full() const { return samples_.x.size() == room_; }

    // Room for as many samples again as are held, or where memory is short for fewer, down to a
    // small step; throws std::bad_alloc only when not even that can be had.
    void make_more();

    // Gives back the room beyond the samples held.
    void fit();

private:
    void reserve(std::size_t room);

    sample_set& samples_;
    std::size_t room_ = 0;  // samples that every table has room for
};

}  // namespace window_residuals
