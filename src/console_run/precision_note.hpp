// The note for coordinates that single precision holds coarser than the window: with a window
// of a few steps of the coordinates, samples near its edges fall in or out by rounding alone.
#pragma once

#include "shared_types.hpp"

#include <cstddef>
#include <cstdio>
#include <string>

namespace window_residuals {

// The largest absolute value among the finite values; 0 when none is.
float largest_magnitude(const float* values, std::size_t count);

// The step of single precision at m, the largest absolute value among finite values:
// 2^(E-23) for 2^E <= m < 2^(E+1). 0 when m is below the smallest normal value, 2^-126.
double coordinate_step(float largest);
inline double coordinate_step(const sample_table& values) {
    return coordinate_step(largest_magnitude(values.data(), values.size()));
}

// For x, then y, the note "\nNote: x is held in steps of S (single precision), more than a
// hundredth of dx; ..." where the step at the largest finite |x| (|y|) is more than the window
// size of that axis divided by 100; empty where there is none.
std::string precision_notes(float largest_x, float largest_y, window_size size);

// The notes of the samples, on the console. Returns whether a note was written.
bool write_precision_notes(const sample_set& samples, window_size size, std::FILE* console);

}  // namespace window_residuals
