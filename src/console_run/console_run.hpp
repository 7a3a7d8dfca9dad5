// The console run: banner, the check for in.dat, the two window sizes, loading, one pass of
// window statistics over every sample into the three result files, and the closing message.
#pragma once

#include <cstdio>
#include <filesystem>

namespace window_residuals {

// Runs the tool once with the dialogue on console_in and console_out, reading in.dat from
// `folder` and writing the result files there. Returns the exit status: 0 after
// "End of program", 1 after a failure message. With wait_before_closing, the last message is
// followed by "Press Enter to close this window" and a wait for Enter or the end of input.
int run(std::FILE* console_in, std::FILE* console_out, const std::filesystem::path& folder,
        bool wait_before_closing = false);

// Whether the console window goes when this program ends, so that its last message would
// vanish unread: on Windows, a program alone on its console (started from Explorer) whose
// standard input is that console. Never elsewhere.
bool console_closes_at_exit();

}  // namespace window_residuals
