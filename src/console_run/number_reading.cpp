// Reading numbers as strtof does. Plain decimal numbers, nearly all of in.dat, go through
// std::from_chars, which rounds as strtof does and stops at the same character; everything else
// (hexadecimal, infinity and not-a-number, values beyond the range of single precision) goes
// through strtof itself.
#include "console_run/number_reading.hpp"

#include "bit_operations.hpp"
#include "exact_arithmetic.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

using exact::inverse_powers_of_ten;
using exact::largest_exact_power;
using exact::powers_of_ten;
using exact::powers_of_ten_integer;
constexpr int most_digits = 15;  // below 10^15 < 2^53: the digits make an exact double

// The value of the decimal digits at the start of text, at most eight, and their count. Eight
// characters are looked at together: which of them are digits, and then the digits' value, each
// found for all eight at once within one 64-bit integer.
std::uint64_t leading_digits(const char* text, int& count) {
    if (!little_endian) {
        std::uint64_t value = 0;
        for (count = 0; count < 8 && is_digit(text[count]); ++count) {
            value = value * 10 + static_cast<std::uint64_t>(text[count] - '0');
        }
        return value;
    }
    std::uint64_t characters;
    std::memcpy(&characters, text, sizeof characters);
    const std::uint64_t offsets = characters ^ 0x3030303030303030ULL;  // a digit's byte is 0 to 9
    // A byte's top bit is set unless it is a digit; no byte carries into the next.
    const std::uint64_t not_digits =
        (((offsets & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | offsets) & 0x8080808080808080ULL;
    count = not_digits == 0 ? 8 : trailing_zero_bits(not_digits) / 8;
    if (count == 0) {
        return 0;
    }
    // The digits moved to the top bytes, zeros in front, and added up in pairs, fours and eights.
    std::uint64_t value = offsets << (8 * (8 - count));
    value = value * 10 + (value >> 8);
    value = (((value & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
             (((value >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
            32;
    return value;
}

// Up to fifteen digits at the start of text, as leading_digits reads them; a count of sixteen
// says there may be more.
std::uint64_t plain_digits(const char* text, int& count) {
    std::uint64_t value = leading_digits(text, count);
    if (count == 8) {
        int more = 0;
        const std::uint64_t rest = leading_digits(text + 8, more);
        value = value * powers_of_ten_integer[more] + rest;
        count += more;
    }
    return value;
}

}  // namespace

// The digits make an integer m below 10^15, exact in double, and the number is m * 10^p. For
// p >= 0 one multiplication by the exact 10^p rounds once; for p < 0 a multiplication by the
// double nearest 10^p rounds twice, so that the double lies within 2^-52 of the number's own
// size from it: within two units of its last place. Every midpoint between two single-precision
// values is itself a double, and rounding to single precision changes only at a midpoint, so a
// double more than four units from every midpoint rounds to single precision as the number does,
// which is strtof's value; so does a double that is the number exactly. Other doubles near a
// midpoint, and any beyond the normal range of single precision, are left to the general way.
const char* read_plain_decimal(const char* text, float& value) {
    const char* next = text;
    const bool negative = *next == '-';
    next += (*next == '-' || *next == '+') ? 1 : 0;
    if (next[0] == '0' && (next[1] == 'x' || next[1] == 'X')) {
        return nullptr;  // hexadecimal
    }
    int whole_digits = 0;
    std::uint64_t digits = plain_digits(next, whole_digits);
    next += whole_digits;
    int fraction_digits = 0;
    std::uint64_t fraction = 0;
    if (*next == '.') {
        ++next;
        fraction = plain_digits(next, fraction_digits);
        next += fraction_digits;
    }
    // Fifteen significant digits at most, so that they make an exact double. A run of sixteen may
    // go on, and more than nineteen digits in all, leading zeros included, would not fit in 64
    // bits: those are left to the general way.
    if (whole_digits + fraction_digits == 0 || whole_digits > most_digits || fraction_digits > most_digits ||
        whole_digits + fraction_digits > 19) {
        return nullptr;
    }
    digits = digits * powers_of_ten_integer[fraction_digits] + fraction;
    if (digits >= powers_of_ten_integer[most_digits]) {
        return nullptr;
    }
    int power = -fraction_digits;
    if (*next == 'e' || *next == 'E') {
        const char* exponent = next + 1;
        const bool exponent_negative = *exponent == '-';
        exponent += (*exponent == '-' || *exponent == '+') ? 1 : 0;
        if (is_digit(*exponent)) {  // otherwise the number ends before the e
            int exponent_value = 0;
            for (int count = 0; is_digit(*exponent); ++exponent, ++count) {
                if (count == 4) {
                    return nullptr;
                }
                exponent_value = exponent_value * 10 + (*exponent - '0');
            }
            power += exponent_negative ? -exponent_value : exponent_value;
            next = exponent;
        }
    }
    if (power < -largest_exact_power || power > largest_exact_power) {
        return nullptr;
    }
    const auto whole = static_cast<double>(digits);  // exact: below 10^15
    const double wide = power >= 0 ? whole * powers_of_ten[power] : whole * inverse_powers_of_ten[-power];
    if (wide != 0.0) {
        std::uint64_t bits;
        std::memcpy(&bits, &wide, sizeof bits);
        const int exponent = static_cast<int>(bits >> 52) - 1023;
        // The 29 mantissa bits that single precision drops; a midpoint has them 1000...0.
        const std::uint64_t dropped = bits & ((std::uint64_t{1} << 29) - 1);
        const std::uint64_t from_midpoint = dropped - (std::uint64_t{1} << 28) + 4;  // 0 to 8 when within four units
        if (exponent < -126 || exponent > 126) {
            return nullptr;
        }
        // Near a midpoint the double will do only if it is the number itself, as 7500000.25 is.
        if (from_midpoint <= 8 && !(power >= 0 ? exact::product_is_exactly(whole, powers_of_ten[power], wide)
                                               : exact::product_is_exactly(wide, powers_of_ten[-power], whole))) {
            return nullptr;
        }
    }
    const auto single = static_cast<float>(wide);
    value = negative ? -single : single;
    return next;
}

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
