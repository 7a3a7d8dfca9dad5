// Number text for the result files, through the C library's own conversions.
#include "result_files/number_text.hpp"

#include <cstdio>

namespace window_residuals {

namespace {
// "%f" of the largest double is 309 digits, a sign, a point and the decimals.
constexpr int longest_number_text = 400;
}  // namespace

void append_fixed(std::string& text, double value, int decimals, int min_width) {
    char digits[longest_number_text];
    const int length = std::snprintf(digits, sizeof digits, "%*.*f", min_width, decimals, value);
    text.append(digits, static_cast<std::size_t>(length));
}

void append_decimal(std::string& text, std::int32_t value) {
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
    text.append(digits, static_cast<std::size_t>(length));
}

}  // namespace window_residuals
