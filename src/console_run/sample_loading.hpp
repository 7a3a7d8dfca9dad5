// Loading in.dat into the sample set: one sample per line, x y z, read as the C library's
// strtof reads numbers; blank lines are passed over and other lines are skipped with a warning.
// A line ends at a line feed, a carriage return and line feed, or a carriage return alone.
#pragma once

#include "console_run/file_state.hpp"
#include "console_run/progress_line.hpp"
#include "paths.hpp"
#include "shared_types.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace window_residuals {

struct loading_outcome {
    bool complete = true;  // false: the failure was reported on the console
    std::int64_t lines_skipped = 0;
};

// Reads in.dat to its end into samples, reporting skipped lines and failures on the console;
// `before` is in.dat's state as loading begins, and a file that differs from it after loading
// was changed while it was read. Room for the samples grows as they arrive, in smaller steps
// where memory is short, and holds no more than the samples once loading ends.
// `progress`, when given, shows the reading as the first part of the run's figure. Every
// line-reading path loads the same samples and shows the same lines.
loading_outcome load_sample_set(std::FILE* in_dat, const file_state& before, sample_set& samples,
                                std::FILE* console, run_progress* progress = nullptr,
                                line_reading_path path = fastest_path(line_reading_paths));

// What the lines of a byte range of in.dat gave, beside their samples.
struct range_loading {
    bool read = true;                         // false: reading failed
    std::int64_t lines = 0;                   // that begin in the range: samples, blank and skipped
    std::int64_t lines_skipped = 0;
    std::vector<std::int64_t> lines_reported;  // the numbers of the first skipped, from 1 at the range's first line
    file_state before;                        // in.dat's state as reading began, and as it ended
    file_state after;
    bool ended_early = false;                 // a Ctrl-Z ended in.dat within the range, on Windows
};

// Reads the lines of in.dat that begin in [begin, end) into samples, end -1 for in.dat's end: a line
// begins at byte 0 or right after a line end, and one that begins in the range is read whole,
// however far past it it runs; a byte-order mark is passed over at byte 0 alone. Throws
// std::bad_alloc when the samples cannot be held.
range_loading load_sample_range(std::FILE* in_dat, std::int64_t begin, std::int64_t end, sample_set& samples,
                                line_reading_path path = fastest_path(line_reading_paths));

}  // namespace window_residuals
