// The console run: banner, the check for in.dat, the two window sizes, loading, one pass of
// window statistics over every sample into the three result files, and the closing message.
#pragma once

#include <cstdio>
#include <filesystem>

namespace window_residuals {

// Runs the tool once with the dialogue on console_in and console_out, reading in.dat from
// `folder` and writing the result files there. Returns the exit status: 0 after
// "End of program", 1 after a failure message.
int run(std::FILE* console_in, std::FILE* console_out, const std::filesystem::path& folder);

}  // namespace window_residuals
