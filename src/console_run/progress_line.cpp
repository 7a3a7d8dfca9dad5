// The progress figure of long runs.
#include "console_run/progress_line.hpp"

#include "stop_from_outside/stop_from_outside.hpp"

#include <algorithm>
#include <chrono>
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

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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
    // In tenths of a percent, so that the figure moves at least once a second through a run of
    // several minutes, whatever part of it takes longer than its share.
    const int tenths = static_cast<int>(done * 1000 / total);
    if (tenths == tenths_) {
        return;
    }
    tenths_ = tenths;
    // Written over the last figure, then the cursor goes back to where it stood before.
    std::string text = " " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "% done";
    text.resize(std::max(text.size(), length_), ' ');
    length_ = text.size();
    text.append(length_, '\b');
    // Noted first: a stop that comes in between then erases a little more, never less.
    stop_from_outside::note_progress_figure(console_out_, length_);
    std::fputs(text.c_str(), console_out_);
    std::fflush(console_out_);
}

void progress_line::erase() {
    tenths_ = -1;
    if (length_ == 0) {
        return;
    }
    std::fputs((std::string(length_, ' ') + std::string(length_, '\b')).c_str(), console_out_);
    std::fflush(console_out_);
    stop_from_outside::note_progress_figure(console_out_, 0);
    length_ = 0;
}

run_progress::run_progress(std::FILE* console_out, bool at_terminal, double (*clock)())
    : line_(console_out, at_terminal), clock_(clock), start_(clock()) {}

void run_progress::show(part now, std::int64_t done, std::int64_t total) {
    // Where each part begins in the figure, in ten-thousandths: the shares of a run of about ten
    // samples a window (reading a fifth, index and search a third, the records the rest).
    constexpr std::int64_t begins[] = {0, 2000, 5500, 10000};
    const auto k = static_cast<std::size_t>(now);
    const std::int64_t share = begins[k + 1] - begins[k];
    const std::int64_t at = begins[k] + (total > 0 ? share * std::min(done, total) / total : 0);
    line_.show(at, 10000, clock_() - start_);
}

}  // namespace window_residuals
