// Where the lines of a block of in.dat end: at a line feed, a carriage return and line feed, or a
// carriage return alone.
#pragma once

#include "paths.hpp"

namespace window_residuals {

constexpr bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// The first line feed or carriage return in [next, end), or end.
template <line_reading_path path>
char* find_line_end(char* next, char* end);

// Where the line ending at `line_end` is followed by the next line: past a line feed, a carriage
// return alone, or both together.
inline char* after_line_end(char* line_end, const char* end) {
    return line_end + (line_end[0] == '\r' && line_end + 1 < end && line_end[1] == '\n' ? 2 : 1);
}

// Just past the last whole line end in [from, end), or null. A carriage return at the very end
// is not whole yet: a line feed may follow it in the next block.
char* after_last_line_end(char* from, char* end);

}  // namespace window_residuals
