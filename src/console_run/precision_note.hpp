// The note for coordinates that single precision holds coarser than the window: with a window
// of a few steps of the coordinates, samples near its edges fall in or out by rounding alone.
#pragma once

#include "shared_types.hpp"

#include <cstdio>

namespace window_residuals {

// The step of single precision at m, the largest absolute value among the finite `values`:
// 2^(E-23) for 2^E <= m < 2^(E+1). 0 when m is below the smallest normal value, 2^-126, or no
// value is finite.
double coordinate_step(const sample_table& values);

// For x, then y, the note "Note: x is held in steps of S (single precision), more than a
// hundredth of dx; ..." where the step is more than the window size of that axis divided by 100.
// Returns whether a note was written.
bool write_precision_notes(const sample_set& samples, window_size size, std::FILE* console);

}  // namespace window_residuals
