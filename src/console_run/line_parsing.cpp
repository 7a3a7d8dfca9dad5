// Which way each line is read: a line of three plain decimals separated by blanks, nearly every
// line of in.dat, the whole line at once on the sse2 path where read_plain_line takes it, else
// number by number with read_plain_decimal; any other line goes to the general reading.
#include "console_run/line_parsing.hpp"

#include "console_run/line_splitting.hpp"
#include "console_run/number_reading.hpp"
#include "processor.hpp"

namespace window_residuals {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

const char* after_blanks(const char* next) {
    while (*next == ' ' || *next == '\t') {
        ++next;
    }
    return next;
}

}  // namespace

bool decimal_comma_at(const char* stop, const char* end) {
    return stop + 1 < end && stop[0] == ',' && is_digit(stop[1]);
}

line_kind parse_sample_line(const char* line, const char* end, float& x, float& y, float& z) {
    const char* first = line;
    while (first < end && is_blank(*first)) {
        ++first;
    }
    if (first == end) {
        return line_kind::blank;
    }
    float* const values[] = {&x, &y, &z};
    const char* next = line;
    for (float* value : values) {
        const char* const stop = read_float(next, end, *value);
        if (stop == next || decimal_comma_at(stop, end)) {
            return line_kind::not_a_sample;
        }
        next = stop;
    }
    return line_kind::sample;
}

template <line_reading_path path>
void take_lines(char* next, char* const end, line_taker& taker) {
    while (next < end) {
        float values[3];
        if (path == line_reading_path::sse2) {
            if (const char* const plain_end = read_plain_line(next, values)) {
                taker.add_sample(values[0], values[1], values[2]);
                next = after_line_end(next + (plain_end - next), end);
                continue;
            }
        }
        char* const line_end = find_line_end<path>(next, end);
        char* const following = after_line_end(line_end, end);
        const char* fast = after_blanks(next);
        if (is_line_end(*fast)) {
            taker.add_blank();
        } else {
            for (float& value : values) {
                fast = fast != nullptr ? read_plain_decimal(after_blanks(fast), value) : nullptr;
            }
            // Anything after the third number belongs to the line and is ignored, but for a
            // decimal comma, which the general reading turns down.
            if (fast != nullptr && !decimal_comma_at(fast, line_end)) {
                taker.add_sample(values[0], values[1], values[2]);
            } else {
                *line_end = '\0';
                taker.take(next, line_end);
            }
        }
        next = following;
    }
}

template void take_lines<line_reading_path::portable>(char*, char*, line_taker&);
template void take_lines<line_reading_path::sse2>(char*, char*, line_taker&);

}  // namespace window_residuals
