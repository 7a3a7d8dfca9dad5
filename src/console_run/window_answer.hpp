// A window size as the console reads an answer: white space skipped, one number read by the C
// library's "%f" into single precision, and then what a size may not be: written with a decimal
// comma (the number followed directly by a comma and a digit), or not above zero.
#pragma once

#include <cstddef>
#include <string>

namespace window_residuals {

enum class answer_fault {
    none,
    not_a_number,   // "%f" read no number
    decimal_comma,  // "1,5": "%f" stopped at the comma
    not_above_zero, // zero, negative or not-a-number: no window of that size holds a sample
};

// What a number read as an answer is, `comma_then_digit` telling whether a comma and a digit follow it.
answer_fault judge_window_size(float value, bool comma_then_digit);

// The console's message for a fault of the answer for `name` ("dx" or "dy"), without its line break.
std::string answer_fault_message(answer_fault fault, const char* name);

// An answer read from text, as the console reads it from its input: the size, and the characters
// taken (none when no number was read).
struct text_answer {
    answer_fault fault = answer_fault::not_a_number;
    float value = 0.0f;
    std::size_t stop = 0;
};
text_answer read_window_size(const char* text);

}  // namespace window_residuals
