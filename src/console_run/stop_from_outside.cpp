// Stops from outside: the handlers and the clean-up they share.
#include "console_run/stop_from_outside.hpp"

#include "result_files/interruption.hpp"

#include <atomic>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace window_residuals {

namespace {

// The figure is a few characters; what a handler writes over it is prepared here.
constexpr std::size_t longest_figure = 32;
constexpr char blanks[longest_figure + 1] = "                                ";
constexpr char backspaces[longest_figure + 1] = "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";

std::atomic<int> figure_descriptor{-1};
std::atomic<std::size_t> figure_length{0};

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
BOOL WINAPI on_console_stop(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    // Never let go: the working thread must not create or rename a file after the clean-up.
    const interruption_hold hold;
    clean_up_after_stop();
    // As the console's own handler ends a program at Ctrl-C.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}
#else
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction earlier_actions[sizeof stop_signals / sizeof stop_signals[0]];

extern "C" void on_stop_signal(int signal_number) {
    clean_up_after_stop();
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
stop_handlers::stop_handlers() { SetConsoleCtrlHandler(on_console_stop, TRUE); }
stop_handlers::~stop_handlers() { SetConsoleCtrlHandler(on_console_stop, FALSE); }
#else
stop_handlers::stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : stop_signals) {
        sigaddset(&action.sa_mask, signal_number);  // one clean-up at a time
    }
    for (std::size_t k = 0; k < sizeof stop_signals / sizeof stop_signals[0]; ++k) {
        sigaction(stop_signals[k], nullptr, &earlier_actions[k]);
        if (earlier_actions[k].sa_handler != SIG_IGN) {
            sigaction(stop_signals[k], &action, nullptr);
        }
    }
}

stop_handlers::~stop_handlers() {
    for (std::size_t k = 0; k < sizeof stop_signals / sizeof stop_signals[0]; ++k) {
        sigaction(stop_signals[k], &earlier_actions[k], nullptr);
    }
}
#endif

void note_progress_figure(std::FILE* console_out, std::size_t characters) {
#ifdef _WIN32
    figure_descriptor.store(_fileno(console_out));
#else
    figure_descriptor.store(fileno(console_out));
#endif
    figure_length.store(characters < longest_figure ? characters : longest_figure);
}

void clean_up_after_stop() noexcept {
    remove_registered_temporaries();
    const std::size_t length = figure_length.exchange(0);
    const int descriptor = figure_descriptor.load();
    if (length > 0 && descriptor >= 0) {
        write_raw(descriptor, blanks, length);
        write_raw(descriptor, backspaces, length);
    }
}

}  // namespace window_residuals
