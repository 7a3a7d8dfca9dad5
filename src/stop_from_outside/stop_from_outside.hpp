// A run stopped from outside while it works: Ctrl-C or Ctrl-Break at the console, the console
// window closed, SIGINT, SIGTERM or SIGHUP. The run's temporary files are removed, a progress
// figure on the screen is erased, the earlier result files stay as they were, and the program
// ends as the stop ends a program. The console run catches the stops; the result files tell which
// temporaries a stop must remove and when it must wait; the progress figure tells what to erase.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>

#ifndef _WIN32
#include <signal.h>
#endif

namespace window_residuals::stop_from_outside {

// Catches the stops for as long as it lives, and puts back what was there before. A stop
// signal that was ignored when the program started (as nohup leaves SIGHUP) stays ignored.
class handlers {
public:
    handlers();
    ~handlers();
    handlers(const handlers&) = delete;
    handlers& operator=(const handlers&) = delete;
};

// While one is alive, a stop waits: on POSIX the stop signals are blocked, on Windows the console
// control handler waits for it. Holds nest. One made with `waits` false holds nothing, for files
// that no stop of this program's removes (the library's callers mask their own).
class hold {
public:
    explicit hold(bool waits = true);
    ~hold();
    hold(const hold&) = delete;
    hold& operator=(const hold&) = delete;

private:
    bool waits_;
#ifndef _WIN32
    sigset_t saved_mask_;
#endif
};

// A temporary file that a stop must remove. Register a name only under a hold, in the same hold
// that created the file, and drop it in the same hold that renames or removes it, so that a stop
// never misses a temporary nor removes a file that was already put in place. The name must stay
// valid until it is dropped. Returns false when no slot is left.
bool register_temporary(const std::filesystem::path::value_type* name, int& slot);
void drop_temporary(int slot, const std::filesystem::path::value_type* name);

// What the progress figure has on the console now, so that a stop can take it off again.
void note_progress_figure(std::FILE* console_out, std::size_t characters);

// The work of a stop, shared by the POSIX signal handler and the Windows console control handler:
// removes every registered temporary (unlink or DeleteFileW alone, which open files allow there)
// and erases the progress figure. Async-signal-safe.
void clean_up() noexcept;

}  // namespace window_residuals::stop_from_outside
