// A line read the general way, and the warning for one that is not a sample.
#include "console_run/line_taker.hpp"

#include "console_run/line_parsing.hpp"
#include "messages.hpp"

#include <string>

namespace window_residuals {

void line_taker::take(const char* line, const char* end) {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    switch (parse_sample_line(line, end, x, y, z)) {
    case line_kind::sample:
        add_sample(x, y, z);
        break;
    case line_kind::blank:
        add_blank();
        break;
    case line_kind::not_a_sample:
        ++line_number_;
        if (++lines_skipped_ <= skipped_lines_shown) {
            lines_reported_.push_back(line_number_);
            if (console_ != nullptr) {
                erase_progress();
                std::fputs(console_message(message_id::line_skipped, {std::to_string(line_number_)}).c_str(), console_);
            }
        }
        break;
    }
}

}  // namespace window_residuals
