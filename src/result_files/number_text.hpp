// Number text for the result files: the exact characters of "%10.4f", "%f" and "%d".
#pragma once

#include <cstdint>
#include <string>

namespace window_residuals {

// Appends value as "%*.*f" writes it: `decimals` digits after the point, right-aligned in at
// least `min_width` characters, never cut.
void append_fixed(std::string& text, double value, int decimals, int min_width);

// Appends value as "%d" writes it.
void append_decimal(std::string& text, std::int32_t value);

}  // namespace window_residuals
