// Loading in.dat: its lines read block after block into the sample set, then the failures that
// end loading, and the count of skipped lines beyond those reported one by one.
#include "console_run/sample_loading.hpp"

#include "console_run/block_reading.hpp"
#include "console_run/line_taker.hpp"
#include "messages.hpp"

#include <algorithm>
#include <new>

namespace window_residuals {

namespace {

bool seek_to(std::FILE* file, std::int64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, offset, SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// The first place at or after `from` where a line begins, or `size` where none does: right after a
// line feed, after a carriage return and line feed, or after a carriage return alone. -1 on a read error.
std::int64_t line_start_from(std::FILE* file, std::int64_t from, std::int64_t size) {
    if (from <= 0 || from >= size) {
        return from <= 0 ? 0 : size;
    }
    if (!seek_to(file, from - 1)) {
        return -1;
    }
    const int before = std::getc(file);
    int c = std::getc(file);
    if (before == '\n' || (before == '\r' && c != '\n')) {
        return from;
    }
    std::int64_t at = from;
    if (before == '\r') {
        return at + 1;  // the line feed of a carriage return and line feed
    }
    for (; c != EOF; c = std::getc(file), ++at) {
        if (c == '\n') {
            return at + 1;
        }
        if (c == '\r') {
            return std::getc(file) == '\n' ? at + 2 : at + 1;
        }
    }
    return std::ferror(file) ? -1 : size;
}

}  // namespace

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
            std::fputs(console_message(message_id::in_dat_not_read).c_str(), console);
            outcome.complete = false;
        } else if (state_of(in_dat) != before) {
            // Cut or written to while it was read: what was read may be neither file.
            std::fputs(console_message(message_id::in_dat_changed).c_str(), console);
            outcome.complete = false;
        }
    } catch (const std::bad_alloc&) {
        taker.erase_progress();
        std::fputs(console_message(message_id::no_memory).c_str(), console);
        outcome.complete = false;
    }
    outcome.lines_skipped = taker.lines_skipped();
    if (outcome.complete && outcome.lines_skipped > skipped_lines_shown) {
        std::fputs(console_message(message_id::lines_skipped_in_all, {std::to_string(outcome.lines_skipped)}).c_str(),
                   console);
    }
    return outcome;
}

range_loading load_sample_range(std::FILE* in_dat, std::int64_t begin, std::int64_t end, sample_set& samples,
                                line_reading_path path) {
    range_loading outcome;
    outcome.before = state_of(in_dat);
    const std::int64_t size = outcome.before.size;
    const std::int64_t start = line_start_from(in_dat, begin, size);
    const std::int64_t stop = end < 0 ? size : line_start_from(in_dat, std::max(end, begin), size);
    if (start < 0 || stop < 0 || !seek_to(in_dat, start)) {
        outcome.read = false;
        return outcome;
    }
    if (start < stop) {
        line_taker taker(samples, nullptr, nullptr);
        const byte_range range{stop - start, start == 0};
        outcome.read = path == line_reading_path::sse2
                           ? read_lines<line_reading_path::sse2>(in_dat, size, taker, range, &outcome.ended_early)
                           : read_lines<line_reading_path::portable>(in_dat, size, taker, range, &outcome.ended_early);
        taker.fit_room();
        outcome.lines = taker.lines();
        outcome.lines_skipped = taker.lines_skipped();
        outcome.lines_reported = taker.lines_reported();
    }
    outcome.after = state_of(in_dat);
    return outcome;
}

}  // namespace window_residuals
