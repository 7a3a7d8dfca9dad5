// What a stop from outside (Ctrl-C, a closed console, SIGINT, SIGTERM, SIGHUP) finds of the
// result files: the names of this run's temporary files, kept where a signal handler or a
// console control handler can reach them, and the few moments that a stop must wait for.
#pragma once

#include <filesystem>

#ifndef _WIN32
#include <signal.h>
#endif

namespace window_residuals {

// While one is alive, a stop from outside waits: on POSIX the stop signals are blocked, on
// Windows the console control handler waits for it. Holds nest.
class interruption_hold {
public:
    interruption_hold();
    ~interruption_hold();
    interruption_hold(const interruption_hold&) = delete;
    interruption_hold& operator=(const interruption_hold&) = delete;

private:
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

// Removes every registered temporary file, from a signal handler or a console control handler:
// it only calls unlink (POSIX) or DeleteFileW (Windows), which open files allow there.
void remove_registered_temporaries() noexcept;

}  // namespace window_residuals
