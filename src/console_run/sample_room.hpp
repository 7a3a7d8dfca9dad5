// Room in the sample tables for the samples of in.dat: set aside ahead from in.dat's size where
// that much address space can be had, and otherwise grown in steps as the samples arrive, so
// that memory is short only when the samples read so far cannot be held.
#pragma once

#include "shared_types.hpp"

#include <cstddef>

namespace window_residuals {

class sample_room {
public:
    explicit sample_room(sample_set& samples) : samples_(samples) {}

    // Room for `likely` samples, or as much of it as can be had.
    void set_aside(std::size_t likely);

    // Whether every table is full, so that the next sample needs more room.
    bool full() const { return samples_.x.size() == room_; }

    // Room for as many samples again as are held, or where memory is short for fewer, down to a
    // small step; throws std::bad_alloc only when not even that can be had.
    void make_more();

private:
    void reserve(std::size_t room);

    sample_set& samples_;
    std::size_t room_ = 0;  // samples that every table has room for
};

}  // namespace window_residuals
