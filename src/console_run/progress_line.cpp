// The progress figure of long runs.
#include "console_run/progress_line.hpp"

#include "console_run/stop_from_outside.hpp"

#include <algorithm>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace window_residuals {

namespace {
constexpr double quiet_seconds = 2.0;  // shorter runs show no progress at all
}  // namespace

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

void progress_line::show(std::int64_t done, std::int64_t total, double seconds) {
    if (!shown_ || seconds < quiet_seconds || total <= 0) {
        return;
    }
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == percent_) {
        return;
    }
    percent_ = percent;
    // Written over the last figure, then the cursor goes back to where it stood before.
    std::string text = " " + std::to_string(percent) + "% done";
    text.resize(std::max(text.size(), length_), ' ');
    length_ = text.size();
    text.append(length_, '\b');
    // Noted first: a stop that comes in between then erases a little more, never less.
    note_progress_figure(console_out_, length_);
    std::fputs(text.c_str(), console_out_);
    std::fflush(console_out_);
}

void progress_line::erase() {
    if (length_ == 0) {
        return;
    }
    std::fputs((std::string(length_, ' ') + std::string(length_, '\b')).c_str(), console_out_);
    std::fflush(console_out_);
    note_progress_figure(console_out_, 0);
    length_ = 0;
}

}  // namespace window_residuals
