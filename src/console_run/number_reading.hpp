// Reading one number of in.dat exactly as the C library's strtof reads it in the "C" locale:
// the same single-precision value and the same character where the number stops.
#pragma once

namespace window_residuals {

// Reads the number that starts at `text`, after any white space; `end` is the end of the line
// and *end a terminating zero. Returns where the number stops, or `text` when there is none.
const char* read_float(const char* text, const char* end, float& value);

// The fast way for nearly all of in.dat: a plain decimal number right at `text` (an optional
// sign, at most 15 significant digits with an optional point, an optional exponent) that needs
// no more than one correctly rounded operation in double precision. Returns where the number
// stops, with the value strtof gives, or null to leave the text to read_float. Looks at eight
// characters at a time: the text must go on for at least eight readable characters past the
// first that cannot belong to such a number.
const char* read_plain_decimal(const char* text, float& value);
constexpr int plain_decimal_lookahead = 8;

// The fast way for a whole line of three numbers such as read_plain_decimal reads, without
// exponents, separated by blanks and tabs, with only blanks and tabs after them: nearly every
// line of in.dat. The line runs from `text` to its first line feed or carriage return, which must
// come within plain_line_lookahead characters. Returns where the line ends, with the three values
// strtof gives, or null to leave the line to the other ways. Looks at plain_line_lookahead
// characters from `text` on, which must be readable. It is the sse2 line-reading path: where the
// machine lacks that path, it leaves every line to the number-by-number way.
const char* read_plain_line(const char* text, float (&values)[3]);
constexpr int plain_line_lookahead = 64;

}  // namespace window_residuals
