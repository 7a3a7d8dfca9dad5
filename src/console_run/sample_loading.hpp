// Loading in.dat into the sample set: one sample per line, x y z, read as the C library's
// strtof reads numbers; blank lines are passed over and other lines are skipped with a warning.
// A line ends at a line feed, a carriage return and line feed, or a carriage return alone.
#pragma once

#include "console_run/progress_line.hpp"
#include "shared_types.hpp"

#include <cstdint>
#include <cstdio>

namespace window_residuals {

enum class line_kind {
    sample,        // begins with three numbers
    blank,         // nothing, or only blanks, tabs and carriage returns
    not_a_sample,  // anything else
};

// Reads one line of in.dat, [line, end), where *end is a terminating zero. A number followed
// directly by a comma and a digit is written with a decimal comma: such a line is not a sample.
line_kind parse_sample_line(const char* line, const char* end, float& x, float& y, float& z);

// What shows that a file changed: its size and the time it was last written, in the system's
// finest unit. `known` is false for anything but a regular file.
struct file_state {
    bool known = false;
    std::int64_t size = 0;
    std::int64_t modified = 0;

    bool operator==(const file_state& other) const {
        return known == other.known && size == other.size && modified == other.modified;
    }
    bool operator!=(const file_state& other) const { return !(*this == other); }
};

file_state state_of(std::FILE* file);

// What the console shows when in.dat opens but cannot be read, as a folder of that name.
constexpr const char* in_dat_unreadable = "\nFile in.dat could not be read";

struct loading_outcome {
    bool complete = true;  // false: the failure was reported on the console
    std::int64_t lines_skipped = 0;
};

// Reads in.dat to its end into samples, reporting skipped lines and failures on the console;
// `before` is in.dat's state as loading begins, and a file that differs from it after loading
// was changed while it was read. Room for the samples is set aside ahead from its size, and
// where that much cannot be had, asked for in smaller steps as the samples arrive.
// `progress`, when given, shows the reading as the first part of the run's figure.
loading_outcome load_sample_set(std::FILE* in_dat, const file_state& before, sample_set& samples,
                                std::FILE* console, run_progress* progress = nullptr);

}  // namespace window_residuals
