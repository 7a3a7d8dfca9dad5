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

namespace window_residuals {

// What the console shows when in.dat opens but cannot be read, as a folder of that name.
constexpr const char* in_dat_unreadable = "\nFile in.dat could not be read";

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

}  // namespace window_residuals
