// Number text for the result files: the exact characters of "%10.4f", "%f" and "%d".
#pragma once

#include "paths.hpp"

#include <cstddef>
#include <cstdint>

namespace window_residuals {

// Room for the text of any one number with at most eight decimals: "%.8f" of the largest double
// is a sign, 309 digits before the point, the point and eight after it, 319 characters. A text
// that long is copied as it stands; only the exact conversion's texts, of a few dozen characters
// at most, are written with the slack below past their end.
constexpr std::size_t longest_number_text = 330;
static_assert(longest_number_text >= 1 + 309 + 1 + 8, "the longest text of a double with eight decimals");

// Digits and padding are stored eight and sixteen at a time: past the end of a number's text, up
// to this many characters may be written over, so the room for a text must reach that far beyond it.
constexpr std::size_t number_text_slack = 16;

// Writes value as "%*.*f" writes it: `decimals` digits after the point, from 0 to 8, right-aligned
// in at least `min_width` characters, never cut. Returns the end of the text.
char* write_fixed(char* out, double value, int decimals, int min_width);

// The same for a single-precision value, widened to double as printf's arguments are; faster.
char* write_fixed_single(char* out, float value, int decimals, int min_width);

// Writes value as "%d" writes it. Returns the end of the text.
char* write_decimal(char* out, std::int32_t value);

// A number's text as a field of a record: a blank, then the text, stored as field_characters
// characters of which only the first `length` count. A longer text has no field.
constexpr std::size_t field_characters = 16;
struct number_fields {
    char (*characters)[field_characters];  // with room for one field more, which may be written over
    std::uint8_t* lengths;                 // 0: the text is longer than a field; write it with the functions above
};

// The paths that make the fields of a column of numbers are those of number_text_paths: every
// path gives the text of the functions above, and the portable one, which calls them, is the
// reference. The fastest that the machine has:
number_text_path fastest_number_text_path();

// The fields of values[0] to values[count - 1], count at most most_fields: as "%10.4f" writes a
// single-precision or a double-precision value, as "%f" writes one, and as "%d". Returns the
// values without a field, bit k for values[k].
constexpr std::size_t most_fields = 64;
std::uint64_t fixed_4_10_fields(const float* values, std::size_t count, number_fields fields, number_text_path path);
std::uint64_t fixed_4_10_fields(const double* values, std::size_t count, number_fields fields, number_text_path path);
std::uint64_t fixed_6_fields(const double* values, std::size_t count, number_fields fields, number_text_path path);
std::uint64_t decimal_fields(const std::int32_t* values, std::size_t count, number_fields fields,
                             number_text_path path);

}  // namespace window_residuals
