// in.dat read in large blocks and handed on as whole lines of any length: a block is taken up to
// its last line end and the rest carried into the next one.
#pragma once

#include "console_run/line_taker.hpp"
#include "paths.hpp"

#include <cstdint>
#include <cstdio>

namespace window_residuals {

// Where and how far to read: from where the file stands, `length` bytes at most (-1: to its end),
// `at_file_start` where that is the file's first byte, at which alone a byte-order mark is passed over.
struct byte_range {
    std::int64_t length = -1;
    bool at_file_start = true;
};

// Reads in.dat from where it stands to its end, or the bytes of `range`, and hands their lines
// to the taker; false on a read error. `size`, in.dat's size as loading begins, only measures the
// progress. `ended_early`, when given, tells whether a Ctrl-Z ended the text on Windows.
template <line_reading_path path>
bool read_lines(std::FILE* in_dat, std::int64_t size, line_taker& taker, byte_range range = {},
                bool* ended_early = nullptr);

}  // namespace window_residuals
