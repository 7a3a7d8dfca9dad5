// in.dat read in large blocks and handed on as whole lines of any length: a block is taken up to
// its last line end and the rest carried into the next one.
#pragma once

#include "console_run/line_taker.hpp"
#include "paths.hpp"

#include <cstdint>
#include <cstdio>

namespace window_residuals {

// Reads in.dat from where it stands to its end and hands its lines to the taker; false on a read
// error. `size`, in.dat's size as loading begins, only measures the progress.
template <line_reading_path path>
bool read_lines(std::FILE* in_dat, std::int64_t size, line_taker& taker);

}  // namespace window_residuals
