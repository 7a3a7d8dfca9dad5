// window-residuals: residuals of scattered samples against the mean of a moving window.
#include "console_run/console_run.hpp"

#include <cstdio>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A closed standard stream would hand its number to the next file opened, and in.dat would
// then be read as the console's answers: give each closed one an empty device instead.
void open_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened != fd && opened != -1) {
                close(opened);
            }
        }
    }
}

}  // namespace
#endif

int main() {
#ifndef _WIN32
    open_closed_standard_streams();
    // Past a file size limit a write then fails, and is reported by name, instead of a signal
    // ending the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    return window_residuals::run(stdin, stdout, {}, window_residuals::console_closes_at_exit());
}
