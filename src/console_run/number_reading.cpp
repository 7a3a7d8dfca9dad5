// Reading numbers as strtof does. Plain decimal numbers of at most fifteen significant digits,
// nearly all of in.dat, are read here, eight digits at a time and rounded once in double
// precision, a whole line of three at once where the machine has SSE2; other plain decimals go
// through std::from_chars, which rounds as strtof does and stops at the same character; everything
// else (hexadecimal, infinity and not-a-number, values beyond the range of single precision) goes
// through strtof itself.
#include "console_run/number_reading.hpp"

#include "bit_operations.hpp"
#include "exact_arithmetic.hpp"
#include "processor.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace window_residuals {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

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

// The value of the first `count` of eight digits, each byte 0 to 9 with the first in the lowest:
// moved to the top bytes, zeros in front, and added up in pairs, fours and eights. This is the
// well-known eight-digit parse of simdjson (parse_eight_digits_unrolled), as fast_float has it:
// value * 10 + (value >> 8) makes each even byte its pair's value, at most 99, and the multipliers
// 100 + 10^6 * 2^32 and 1 + 10^4 * 2^32 gather the four pairs into the top 32 bits, below 10^8.
std::uint64_t value_of_digits(std::uint64_t offsets, int count) {
    if (count == 0) {
        return 0;
    }
    std::uint64_t value = offsets << (8 * (8 - count));
    value = value * 10 + (value >> 8);
    value = (((value & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
             (((value >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
            32;
    return value;
}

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
    return value_of_digits(offsets, count);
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

// The single-precision value of the digits times 10^power, as strtof gives it, for digits below
// 10^15; false where one rounding in double precision cannot tell it (see read_plain_decimal).
WINDOW_RESIDUALS_INLINE bool plain_decimal_value(std::uint64_t digits, int power, bool negative, float& value);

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
    return plain_decimal_value(digits, power, negative, value) ? next : nullptr;
}

namespace {

WINDOW_RESIDUALS_INLINE bool plain_decimal_value(std::uint64_t digits, int power, bool negative, float& value) {
    if (power < -largest_exact_power || power > largest_exact_power) {
        return false;
    }
    const auto whole = static_cast<double>(digits);  // exact: below 10^15
    const double wide = power >= 0 ? whole * powers_of_ten[power] : whole * inverse_powers_of_ten[-power];
    if (wide != 0.0) {
        const std::uint64_t bits = bits_of(wide);
        const int exponent = static_cast<int>(bits >> 52) - 1023;
        // The 29 mantissa bits that single precision drops; a midpoint has them 1000...0.
        const std::uint64_t dropped = bits & ((std::uint64_t{1} << 29) - 1);
        const std::uint64_t from_midpoint = dropped - (std::uint64_t{1} << 28) + 4;  // 0 to 8 when within four units
        if (exponent < -126 || exponent > 126) {
            return false;
        }
        // Near a midpoint the double will do only if it is the number itself, as 7500000.25 is.
        if (from_midpoint <= 8 && !(power >= 0 ? exact::product_is_exactly(whole, powers_of_ten[power], wide)
                                               : exact::product_is_exactly(wide, powers_of_ten[-power], whole))) {
            return false;
        }
    }
    const auto single = static_cast<float>(wide);
    value = negative ? -single : single;
    return true;
}

#ifdef WINDOW_RESIDUALS_X86_PATHS
// Which of the characters of a line are what, bit k for character k, up to and including the
// sixteen where the line ends; `line_end` is zero when it does not end within
// plain_line_lookahead characters.
struct line_characters {
    std::uint64_t line_end = 0;  // line feed or carriage return
    std::uint64_t blank = 0;     // blank or tab
    std::uint64_t number = 0;    // digit, point or sign
    std::uint64_t point = 0;
    std::uint64_t sign = 0;
    std::uint64_t minus = 0;
};

// The value of `count` decimal digits at text, at most fifteen, that are known to be digits.
WINDOW_RESIDUALS_INLINE std::uint64_t value_of_digits(const char* text, int count) {
    if (!little_endian) {
        std::uint64_t value = 0;
        for (int k = 0; k < count; ++k) {
            value = value * 10 + static_cast<std::uint64_t>(text[k] - '0');
        }
        return value;
    }
    std::uint64_t characters;
    if (count <= 8) {
        std::memcpy(&characters, text, sizeof characters);
        return value_of_digits(characters ^ 0x3030303030303030ULL, count);
    }
    const int first = count - 8;
    std::memcpy(&characters, text, sizeof characters);
    const std::uint64_t high = value_of_digits(characters ^ 0x3030303030303030ULL, first);
    std::memcpy(&characters, text + first, sizeof characters);
    return high * powers_of_ten_integer[8] + value_of_digits(characters ^ 0x3030303030303030ULL, 8);
}

// Sixteen characters at a time, each kind found by comparisons in vector lanes.
WINDOW_RESIDUALS_INLINE line_characters characters_of(const char* text) {
    std::uint64_t line_end = 0;
    std::uint64_t blank = 0;
    std::uint64_t number = 0;
    std::uint64_t point = 0;
    std::uint64_t sign = 0;
    std::uint64_t minus = 0;
    for (int part = 0; part < plain_line_lookahead / 16 && line_end == 0; ++part) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * part));
        const int shift = 16 * part;
        auto bits = [shift](__m128i flags) {
            return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(flags))} << shift;
        };
        auto equal = [c](char wanted) { return _mm_cmpeq_epi8(c, _mm_set1_epi8(wanted)); };
        // Signed comparisons: bytes from 0x80 on are below '0'.
        const __m128i digits =
            _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
        const __m128i points = equal('.');
        const __m128i minuses = equal('-');
        const __m128i signs = _mm_or_si128(minuses, equal('+'));
        line_end |= bits(_mm_or_si128(equal('\n'), equal('\r')));
        blank |= bits(_mm_or_si128(equal(' '), equal('\t')));
        number |= bits(_mm_or_si128(digits, _mm_or_si128(points, signs)));
        point |= bits(points);
        sign |= bits(signs);
        minus |= bits(minuses);
    }
    return {line_end, blank, number, point, sign, minus};
}
#endif

}  // namespace

#ifdef WINDOW_RESIDUALS_X86_PATHS
// Where the characters of a line are digits, points and signs (the numbers) and where blanks, the
// three numbers and their parts are found from bits for the whole line, and each number's digits
// are read at once, as read_plain_decimal reads them: the line ends where strtof's three readings
// end but for blanks, and each value is the one read_plain_decimal gives.
const char* read_plain_line(const char* text, float (&values)[3]) {
    const line_characters line = characters_of(text);
    if (line.line_end == 0) {
        return nullptr;
    }
    const int length = trailing_zero_bits(line.line_end);
    const std::uint64_t in_line = (std::uint64_t{1} << length) - 1;  // length below 64
    const std::uint64_t number = line.number & in_line;
    if ((number | (line.blank & in_line)) != in_line) {
        return nullptr;  // anything else: letters, commas, other white space
    }
    std::uint64_t starts = number & ~(number << 1);  // each number's first character
    std::uint64_t lasts = number & ~(number >> 1);   // and its last
    const std::uint64_t after_first = starts & (starts - 1);
    const std::uint64_t after_second = after_first & (after_first - 1);
    if (after_second == 0 || (after_second & (after_second - 1)) != 0) {
        return nullptr;  // not three numbers
    }
    if ((line.sign & number & ~starts) != 0) {
        return nullptr;  // a sign inside a number, as in 1-2
    }
    for (float& value : values) {
        const int first = trailing_zero_bits(starts);
        const int last = trailing_zero_bits(lasts);
        starts &= starts - 1;
        lasts &= lasts - 1;
        const std::uint64_t points = line.point & ((std::uint64_t{2} << last) - (std::uint64_t{1} << first));
        if ((points & (points - 1)) != 0) {
            return nullptr;  // two points
        }
        const int digits_from = first + static_cast<int>(line.sign >> first & 1u);
        const int point = points != 0 ? trailing_zero_bits(points) : last + 1;
        const int whole_digits = point - digits_from;
        const int fraction_digits = points != 0 ? last - point : 0;
        // The limits of read_plain_decimal: digits that make an exact double, fitting in 64 bits.
        if (whole_digits + fraction_digits == 0 || whole_digits > most_digits || fraction_digits > most_digits ||
            whole_digits + fraction_digits > 19) {
            return nullptr;
        }
        const std::uint64_t digits = value_of_digits(text + digits_from, whole_digits) *
                                         powers_of_ten_integer[fraction_digits] +
                                     value_of_digits(text + point + 1, fraction_digits);
        if (digits >= powers_of_ten_integer[most_digits] ||
            !plain_decimal_value(digits, -fraction_digits, (line.minus >> first & 1u) != 0, value)) {
            return nullptr;
        }
    }
    return text + length;
}
#else
const char* read_plain_line(const char*, float (&)[3]) {
    return nullptr;  // the number-by-number way reads every line
}
#endif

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
