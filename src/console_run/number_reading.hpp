// Reading one number of in.dat exactly as the C library's strtof reads it in the "C" locale:
// the same single-precision value and the same character where the number stops.
#pragma once

namespace window_residuals {

// Reads the number that starts at `text`, after any white space; `end` is the end of the line
// and *end a terminating zero. Returns where the number stops, or `text` when there is none.
const char* read_float(const char* text, const char* end, float& value);

}  // namespace window_residuals
