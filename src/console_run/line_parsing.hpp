// What a line of in.dat yields: three numbers read as the C library's strtof reads them make a
// sample, nothing but blanks makes a blank line, anything else is not a sample. A number followed
// directly by a comma and a digit is written with a decimal comma: such a line is not a sample.
#pragma once

#include "console_run/line_taker.hpp"
#include "paths.hpp"

namespace window_residuals {

enum class line_kind {
    sample,        // begins with three numbers
    blank,         // nothing, or only blanks, tabs and carriage returns
    not_a_sample,  // anything else
};

// Reads one line of in.dat, [line, end), where *end is a terminating zero: the general way, which
// every other way gives the same samples as.
line_kind parse_sample_line(const char* line, const char* end, float& x, float& y, float& z);

// "12,5": a decimal comma right where a number stopped.
bool decimal_comma_at(const char* stop, const char* end);

// Takes whole lines, [next, end), which ends with a whole line end and is followed by
// plain_line_lookahead readable characters, into the taker; the lines may be written over.
template <line_reading_path path>
void take_lines(char* next, char* end, line_taker& taker);

}  // namespace window_residuals
