// The window sizes' answers judged once, for the console and for text.
#include "console_run/window_answer.hpp"

#include "messages.hpp"
#include "processor.hpp"

#include <cstdio>

namespace window_residuals {

answer_fault judge_window_size(float value, bool comma_then_digit) {
    // "1,5" comes first: "0,5" is a decimal comma, not a size of zero.
    if (comma_then_digit) {
        return answer_fault::decimal_comma;
    }
    // Not-a-number fails this test too.
    return value > 0.0f ? answer_fault::none : answer_fault::not_above_zero;
}

std::string answer_fault_message(answer_fault fault, const char* name) {
    switch (fault) {
    case answer_fault::not_a_number:
        return message_text(message_id::dx_not_a_number, {name});
    case answer_fault::decimal_comma:
        return message_text(message_id::size_with_decimal_comma, {name});
    case answer_fault::not_above_zero:
        return message_text(message_id::size_not_above_zero, {name});
    case answer_fault::none:
        break;
    }
    return {};
}

text_answer read_window_size(const char* text) {
    text_answer answer;
    int taken = 0;
    // The console's own conversion, on text: the C library reads a string as it reads a stream.
    if (std::sscanf(text, "%f%n", &answer.value, &taken) != 1) {
        return answer;
    }
    answer.stop = static_cast<std::size_t>(taken);
    const char* const after = text + taken;
    answer.fault = judge_window_size(answer.value, after[0] == ',' && is_digit(after[1]));
    return answer;
}

}  // namespace window_residuals
