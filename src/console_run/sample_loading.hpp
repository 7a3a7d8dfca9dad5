// Loading in.dat into the sample set: one sample per line, x y z, read as the C library's
// strtof reads numbers; blank lines are passed over and other lines are skipped with a warning.
#pragma once

#include "shared_types.hpp"

#include <cstdint>
#include <cstdio>

namespace window_residuals {

enum class line_kind {
    sample,        // begins with three numbers
    blank,         // nothing, or only blanks, tabs and carriage returns
    not_a_sample,  // anything else
};

// Reads one line of in.dat, [line, end), where *end is a terminating zero.
line_kind parse_sample_line(const char* line, const char* end, float& x, float& y, float& z);

struct loading_outcome {
    bool complete = true;  // false: the failure was reported on the console
    std::int64_t lines_skipped = 0;
};

// Reads in.dat to its end into samples, reporting skipped lines and failures on the console.
loading_outcome load_sample_set(std::FILE* in_dat, sample_set& samples, std::FILE* console);

}  // namespace window_residuals
