// Reading numbers as strtof does. Plain decimal numbers, nearly all of in.dat, go through
// std::from_chars, which rounds as strtof does and stops at the same character; everything else
// (hexadecimal, infinity and not-a-number, values beyond the range of single precision) goes
// through strtof itself.
#include "console_run/number_reading.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace window_residuals {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* read_with_strtof(const char* text, float& value) {
    char* stop = nullptr;
    value = std::strtof(text, &stop);
    return stop;
}

}  // namespace

const char* read_float(const char* text, const char* end, float& value) {
    const char* next = text;
    while (next < end && is_space(*next)) {
        ++next;
    }
    const bool negative = next < end && *next == '-';
    const char* digits = next + ((negative || (next < end && *next == '+')) ? 1 : 0);
    // A decimal number starts with a digit or a point; "0x" starts a hexadecimal one.
    const bool plain_decimal =
        digits < end && (is_digit(*digits) || *digits == '.') &&
        !(digits[0] == '0' && digits + 1 < end && (digits[1] == 'x' || digits[1] == 'X'));
    if (!plain_decimal) {
        return read_with_strtof(text, value);
    }
    float magnitude = 0.0f;
    const std::from_chars_result result = std::from_chars(digits, end, magnitude, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) {
        value = 0.0f;
        return text;  // a lone point
    }
    if (result.ec != std::errc()) {
        return read_with_strtof(text, value);  // beyond single precision: strtof's infinity or tiny value
    }
    value = negative ? -magnitude : magnitude;
    return result.ptr;
}

}  // namespace window_residuals
