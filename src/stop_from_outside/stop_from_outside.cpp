// Stops from outside: the handlers, the holds that make a stop wait, the temporaries a stop
// removes, and the progress figure it erases.
#include "stop_from_outside/stop_from_outside.hpp"

#include <atomic>

#ifdef _WIN32
#include <io.h>
#include <mutex>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace window_residuals::stop_from_outside {

namespace {

using name_pointer = const std::filesystem::path::value_type*;

// A run has one temporary for each result file; the rest is room for tests that make more.
constexpr int slot_count = 8;
std::atomic<name_pointer> registered[slot_count];
static_assert(std::atomic<name_pointer>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

// The figure is a few characters; what a handler writes over it is prepared here.
constexpr std::size_t longest_figure = 32;
constexpr char blanks[longest_figure + 1] = "                                ";
constexpr char backspaces[longest_figure + 1] = "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";

std::atomic<int> figure_descriptor{-1};
std::atomic<std::size_t> figure_length{0};

void remove_registered_temporaries() noexcept {
    for (std::atomic<name_pointer>& slot : registered) {
        const name_pointer name = slot.exchange(nullptr);
        if (name != nullptr) {
#ifdef _WIN32
            // The file was opened with FILE_SHARE_DELETE: it goes when the process ends.
            DeleteFileW(name);
#else
            unlink(name);
#endif
        }
    }
}

void write_raw(int descriptor, const char* text, std::size_t length) {
#ifdef _WIN32
    // The C library's _write takes a lock that the working thread may hold.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    DWORD written = 0;
    if (handle != INVALID_HANDLE_VALUE) {
        WriteFile(handle, text, static_cast<DWORD>(length), &written, nullptr);
    }
#else
    while (length > 0) {
        const ssize_t written = write(descriptor, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
#endif
}

#ifdef _WIN32
// The console control handler runs on a thread of its own and takes the same lock.
std::recursive_mutex& hold_lock() {
    static std::recursive_mutex lock;
    return lock;
}

BOOL WINAPI on_console_stop(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    // Never let go: the working thread must not create or rename a file after the clean-up.
    const hold held;
    clean_up();
    // As the console's own handler ends a program at Ctrl-C.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}
#else
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction earlier_actions[sizeof stop_signals / sizeof stop_signals[0]];

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : stop_signals) {
        sigaddset(&set, signal_number);
    }
    return set;
}

extern "C" void on_stop_signal(int signal_number) {
    clean_up();
    // Then end as the signal ends a program, so that the caller sees it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    sigset_t this_signal;
    sigemptyset(&this_signal);
    sigaddset(&this_signal, signal_number);
    sigprocmask(SIG_UNBLOCK, &this_signal, nullptr);
    raise(signal_number);
}
#endif

}  // namespace

#ifdef _WIN32
handlers::handlers() { SetConsoleCtrlHandler(on_console_stop, TRUE); }
handlers::~handlers() { SetConsoleCtrlHandler(on_console_stop, FALSE); }

hold::hold(bool waits) : waits_(waits) {
    if (waits_) {
        hold_lock().lock();
    }
}
hold::~hold() {
    if (waits_) {
        hold_lock().unlock();
    }
}
#else
handlers::handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_mask = stop_signal_set();  // one clean-up at a time
    for (std::size_t k = 0; k < sizeof stop_signals / sizeof stop_signals[0]; ++k) {
        sigaction(stop_signals[k], nullptr, &earlier_actions[k]);
        if (earlier_actions[k].sa_handler != SIG_IGN) {
            sigaction(stop_signals[k], &action, nullptr);
        }
    }
}

handlers::~handlers() {
    for (std::size_t k = 0; k < sizeof stop_signals / sizeof stop_signals[0]; ++k) {
        sigaction(stop_signals[k], &earlier_actions[k], nullptr);
    }
}

hold::hold(bool waits) : waits_(waits) {
    if (waits_) {
        const sigset_t stops = stop_signal_set();
        sigprocmask(SIG_BLOCK, &stops, &saved_mask_);
    }
}
hold::~hold() {
    if (waits_) {
        sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    }
}
#endif

bool register_temporary(name_pointer name, int& slot) {
    for (int k = 0; k < slot_count; ++k) {
        if (registered[k].load() == nullptr) {
            registered[k].store(name);
            slot = k;
            return true;
        }
    }
    return false;
}

void drop_temporary(int slot, name_pointer name) {
    if (slot >= 0 && slot < slot_count) {
        registered[slot].compare_exchange_strong(name, nullptr);  // unless a stop took it already
    }
}

void note_progress_figure(std::FILE* console_out, std::size_t characters) {
#ifdef _WIN32
    figure_descriptor.store(_fileno(console_out));
#else
    figure_descriptor.store(fileno(console_out));
#endif
    figure_length.store(characters < longest_figure ? characters : longest_figure);
}

void clean_up() noexcept {
    remove_registered_temporaries();
    const std::size_t length = figure_length.exchange(0);
    const int descriptor = figure_descriptor.load();
    if (length > 0 && descriptor >= 0) {
        write_raw(descriptor, blanks, length);
        write_raw(descriptor, backspaces, length);
    }
}

}  // namespace window_residuals::stop_from_outside
