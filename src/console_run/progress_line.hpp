// A progress figure for long runs at a terminal, such as " 45.3% done", written where the cursor
// stands and moved back over with backspaces, so that erasing it leaves the console exactly as
// it was. Nothing is written when the console is not a terminal, so piped output never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace window_residuals {

bool is_terminal(std::FILE* stream);

double steady_seconds();

class progress_line {
public:
    // Shows nothing unless `at_terminal`.
    progress_line(std::FILE* console_out, bool at_terminal) : console_out_(console_out), shown_(at_terminal) {}

    // `done` of `total` after `seconds` of work, as a percentage (the run's figure gives them in
    // ten-thousandths of the whole run); shown only after a couple of seconds.
    void show(std::int64_t done, std::int64_t total, double seconds);

    // Takes the figure off the console again; the next show writes it anew.
    void erase();

private:
    std::FILE* console_out_;
    bool shown_;
    int tenths_ = -1;  // of a percent, now on the console
    std::size_t length_ = 0;  // characters now on the console
};

// The figure of a whole run, from the reading of in.dat to the last record, each part measured
// by its own work and given the share of the figure that it takes of a usual run's time.
class run_progress {
public:
    enum class part { reading, searching, writing };

    // `clock` gives seconds; the steady clock's unless a test gives its own.
    run_progress(std::FILE* console_out, bool at_terminal, double (*clock)() = steady_seconds);

    // `done` of `total` units of the part's work: bytes of in.dat, samples searched, records.
    void show(part now, std::int64_t done, std::int64_t total);
    void erase() { line_.erase(); }

private:
    progress_line line_;
    double (*clock_)();
    double start_;
};

}  // namespace window_residuals
