// Loading in.dat: its lines read block after block into the sample set, then the failures that
// end loading, and the count of skipped lines beyond those reported one by one.
#include "console_run/sample_loading.hpp"

#include "console_run/block_reading.hpp"
#include "console_run/line_taker.hpp"

#include <new>

namespace window_residuals {

loading_outcome load_sample_set(std::FILE* in_dat, const file_state& before, sample_set& samples,
                                std::FILE* console, run_progress* progress, line_reading_path path) {
    line_taker taker(samples, console, progress);
    loading_outcome outcome;
    try {
        const bool read_whole = path == line_reading_path::sse2
                                    ? read_lines<line_reading_path::sse2>(in_dat, before.size, taker)
                                    : read_lines<line_reading_path::portable>(in_dat, before.size, taker);
        // Room from the samples, not from in.dat's bytes: what the index takes over is what was read.
        taker.fit_room();
        taker.erase_progress();
        if (!read_whole) {
            std::fputs(in_dat_unreadable, console);
            outcome.complete = false;
        } else if (state_of(in_dat) != before) {
            // Cut or written to while it was read: what was read may be neither file.
            std::fputs("\nFile in.dat changed while it was read", console);
            outcome.complete = false;
        }
    } catch (const std::bad_alloc&) {
        taker.erase_progress();
        std::fputs("\nNot enough memory for the samples of in.dat", console);
        outcome.complete = false;
    }
    outcome.lines_skipped = taker.lines_skipped();
    if (outcome.complete && outcome.lines_skipped > skipped_lines_shown) {
        std::fprintf(console, "\nLines of in.dat skipped in all: %lld",
                     static_cast<long long>(outcome.lines_skipped));
    }
    return outcome;
}

}  // namespace window_residuals
