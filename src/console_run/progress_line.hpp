// A progress figure for long runs at a terminal, such as " 45% done", written where the cursor
// stands and moved back over with backspaces, so that erasing it leaves the console exactly as
// it was. Nothing is written when the console is not a terminal, so piped output never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace window_residuals {

bool is_terminal(std::FILE* stream);

class progress_line {
public:
    // Shows nothing unless `at_terminal`.
    progress_line(std::FILE* console_out, bool at_terminal) : console_out_(console_out), shown_(at_terminal) {}

    // `done` of `total` samples after `seconds` of work; shown only after a couple of seconds.
    void show(std::int64_t done, std::int64_t total, double seconds);

    // Takes the figure off the console again.
    void erase();

private:
    std::FILE* console_out_;
    bool shown_;
    int percent_ = -1;
    std::size_t length_ = 0;  // characters now on the console
};

}  // namespace window_residuals
