// The samples of the current folder's in.dat, read as a run reads them, for the timing programs.
#pragma once

#include "console_run/sample_loading.hpp"
#include "shared_types.hpp"

#include <cstdio>

namespace window_residuals::bench {

// False, with a message on standard error, when there is no in.dat to read.
inline bool read_in_dat(sample_set& samples) {
    std::FILE* in_dat = std::fopen("in.dat", "rb");
    if (in_dat == nullptr) {
        std::fprintf(stderr, "no in.dat\n");
        return false;
    }
    load_sample_set(in_dat, state_of(in_dat), samples, stderr);
    std::fclose(in_dat);
    return true;
}

}  // namespace window_residuals::bench
