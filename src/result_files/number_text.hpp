// Number text for the result files: the exact characters of "%10.4f", "%f" and "%d".
#pragma once

#include <cstddef>
#include <cstdint>

namespace window_residuals {

// Room for the text of any one number: "%f" of the largest double has 309 digits before the
// point, six after it, a sign and the point; and the slack below.
constexpr std::size_t longest_number_text = 330;

// Digits are stored eight at a time: past the end of a number's text, up to this many characters
// may be written over, so the room for a text must reach that far beyond it.
constexpr std::size_t number_text_slack = 16;

// Writes value as "%*.*f" writes it: `decimals` digits after the point, right-aligned in at
// least `min_width` characters, never cut. Returns the end of the text.
char* write_fixed(char* out, double value, int decimals, int min_width);

// The same for a single-precision value, widened to double as printf's arguments are; faster.
char* write_fixed_single(char* out, float value, int decimals, int min_width);

// Writes value as "%d" writes it. Returns the end of the text.
char* write_decimal(char* out, std::int32_t value);

}  // namespace window_residuals
