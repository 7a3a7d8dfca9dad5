// A run stopped from outside while it works: Ctrl-C or Ctrl-Break at the console, the console
// window closed, SIGINT, SIGTERM or SIGHUP. The run's temporary files are removed, a progress
// figure on the screen is erased, the earlier result files stay as they were, and the program
// ends as the stop ends a program.
#pragma once

#include <cstddef>
#include <cstdio>

namespace window_residuals {

// Catches the stops for as long as it lives, and puts back what was there before. A stop
// signal that was ignored when the program started (as nohup leaves SIGHUP) stays ignored.
class stop_handlers {
public:
    stop_handlers();
    ~stop_handlers();
    stop_handlers(const stop_handlers&) = delete;
    stop_handlers& operator=(const stop_handlers&) = delete;
};

// What the progress figure has on the console now, so that a stop can take it off again.
void note_progress_figure(std::FILE* console_out, std::size_t characters);

// The work of a stop, shared by the POSIX signal handler and the Windows console control
// handler: removes the temporary files and erases the progress figure. Async-signal-safe.
void clean_up_after_stop() noexcept;

}  // namespace window_residuals
