// The library's C interface: each call checks what it is given, runs the same code as the console
// program, and turns every failure into a status and the program's message; no exception and no
// C++ type crosses it.
#include "window_residuals.h"

#include "console_run/in_dat_file.hpp"
#include "console_run/line_taker.hpp"
#include "console_run/precision_note.hpp"
#include "console_run/run_checks.hpp"
#include "console_run/sample_loading.hpp"
#include "console_run/window_answer.hpp"
#include "messages.hpp"
#include "processor.hpp"
#include "result_files/result_files.hpp"
#include "shared_types.hpp"
#include "system_reason.hpp"
#include "window_statistics/window_index.hpp"
#include "window_statistics/window_statistics.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

// The handle behind wr_read_samples: the tables read and what the loading noted about the file.
// The pointers that wr_samples_x, wr_samples_y, wr_samples_z and wr_samples_skipped_lines hand out
// go into it, so they end with wr_samples_free.
struct wr_samples {
    window_residuals::sample_set samples;
    window_residuals::range_loading loading;
};

// Text handed to the caller as a handle, so that its memory is given back by the library that took
// it, in wr_text_free.
struct wr_text {
    std::string bytes;
};

// The result files on their way into place: begun by wr_results_begin, filled while `now` is
// writing, closed by wr_results_finish and moved by wr_results_replace. `over` is the end for a
// failed finish and for a replace, whether it succeeded or not.
struct wr_results {
    window_residuals::run_results files;
    // Written until finished, then put in place once; a call out of that order is refused.
    enum class stage { writing, finished, over } now = stage::writing;
};

namespace window_residuals {
namespace {

// A status with its message copied into the caller's buffer, cut to fit.
int fail_with(int status, const std::string& text, char* message, std::size_t message_size) {
    // A caller that wants no message passes null or a size of zero and still gets the status.
    if (message != nullptr && message_size > 0) {
        // One byte is kept for the closing zero: "cancelled" in a buffer of 5 becomes "canc". The
        // cut counts bytes, so it can fall inside a character of several bytes.
        const std::size_t length = std::min(text.size(), message_size - 1);
        std::memcpy(message, text.data(), length);
        message[length] = '\0';
    }
    return status;
}

// Empties the caller's buffer too, so that a message from an earlier failed call does not stay in
// it.
int succeed(char* message, std::size_t message_size) { return fail_with(WR_OK, "", message, message_size); }

// For a call that breaks the interface's own rules. The text is given here in place and not taken
// from the message table, since the console program has no such message.
int bad_argument(const char* what, char* message, std::size_t message_size) {
    return fail_with(WR_BAD_ARGUMENT, what, message, message_size);
}

// A message of the table as a failure: the console's text without its line break.
int fail_as(message_id id, std::initializer_list<std::string_view> parts, char* message, std::size_t message_size) {
    return fail_with(WR_FAILED, message_text(id, parts), message, message_size);
}

// The console's lines, with their leading line breaks, cut to fit as a message is.
void copy_lines(const std::string& lines, char* text, std::size_t text_size) {
    // Only the copying is wanted, so the status is dropped; a caller that must know of a cut
    // compares the sizes itself, as wr_precision_notes does.
    fail_with(WR_OK, lines, text, text_size);
}

// Thrown by work_watch::report to leave the work from however deep it was called, and caught in
// wr_window_figures, which turns it into WR_CANCELLED. It carries nothing and must not pass the C
// interface.
struct cancelled {};

// The caller's progress and cancel, asked as the work reports how far it has come.
class work_watch {
public:
    // Either callback may be null: without `progress` nothing is told, without `cancel` the work
    // runs to its end.
    work_watch(wr_progress_callback progress, wr_cancel_callback cancel, void* user_data)
        : progress_(progress), cancel_(cancel), user_data_(user_data) {}

    // Throws `cancelled` when the caller asks for it.
    void report(double fraction) {
        // Progress is told before cancel is asked, so a caller can decide on the figure it has
        // just been given. The fraction is held to 0 to 1, whatever the division before it gave.
        if (progress_ != nullptr) {
            progress_(std::min(std::max(fraction, 0.0), 1.0), user_data_);
        }
        if (cancel_ != nullptr && cancel_(user_data_) != 0) {
            throw cancelled{};
        }
    }

private:
    wr_progress_callback progress_;
    wr_cancel_callback cancel_;
    void* user_data_;
};

// The index's share of a call's figure; taking the results out is the rest.
constexpr double search_share = 0.95;
// Results taken out between two reports, 65536. Calling back for each one would put two calls of
// the caller's code into the inner loop.
constexpr std::int64_t results_told_every = std::int64_t{1} << 16;
// Samples copied between two reports: 2500000 samples go as 1048576, 1048576 and 402848.
constexpr std::size_t copied_at_once = std::size_t{1} << 20;

// The windows of the centres (every sample where `centres` is null) into the figures' tables;
// returns how many hold a sample. The index is let go of on return, before the caller's last
// report: its memory takes a while to give back.
std::int64_t figures_of(sample_set samples, window_size size, const std::int64_t* centres, std::int64_t wanted,
                        std::int32_t* npts_win, double* mean, double* std_dev, double* residual, work_watch& watch) {
    // The samples are moved in, so that a large input does not stand in memory twice.
    window_index windows(std::move(samples), size);
    windows.find_windows([&watch](std::int64_t done, std::int64_t total) {
        // The search fills the figure from 0 to 0.95: half of it done tells 0.475. A total of zero
        // is told as 0, as there is nothing to divide by.
        watch.report(total > 0 ? search_share * static_cast<double>(done) / static_cast<double>(total) : 0.0);
    });
    const double nothing = std::numeric_limits<double>::quiet_NaN();
    std::int64_t with_a_sample = 0;
    for (std::int64_t k = 0; k < wanted; ++k) {
        // At k = 0 nothing has been taken out yet, so the first report of this loop comes at
        // 65536; with 131072 wanted it tells 0.95 + 0.05 * 0.5 = 0.975.
        if (k % results_told_every == 0 && k > 0) {
            watch.report(search_share + (1.0 - search_share) * static_cast<double>(k) / static_cast<double>(wanted));
        }
        // The number fits 32 bits because wr_window_figures has already refused a count above that
        // range and any centre outside 0 to count - 1. A centre given twice is worked out twice,
        // each in its own place k.
        const auto i = static_cast<std::int32_t>(centres == nullptr ? k : centres[k]);
        const window_stats stats = windows.result_of(i).stats;
        npts_win[k] = stats.npts_win;
        // An empty window has no mean to give, so its three figures become not-a-number and a
        // caller cannot take them for real zeros; npts_win stays 0 and the window is left out of
        // the returned count.
        const bool empty = stats.npts_win == 0;
        mean[k] = empty ? nothing : stats.mean;
        std_dev[k] = empty ? nothing : stats.std_dev;
        residual[k] = empty ? nothing : stats.residual;
        with_a_sample += empty ? 0 : 1;
    }
    return with_a_sample;
}

// A path given in UTF-8.
std::filesystem::path folder_of(const char* folder) {
#ifdef _WIN32
    // A narrow string given to a path on Windows is read in the system's code page, which would
    // garble names beyond ASCII; u8path reads it as UTF-8.
    return std::filesystem::u8path(folder);
#else
    // The system takes a path here as plain bytes, so the UTF-8 goes through unchanged.
    return folder;
#endif
}

// Asked before a file number is used as an index; a negative number would otherwise turn into a
// huge one in the cast to std::size_t.
bool is_result_file(std::int32_t file) { return file >= 0 && file < WR_RESULT_FILES; }

// Each file's header and trailer as its bytes stand in the file, made once.
const std::vector<std::string>& ends_of_files(bool headers) {
    // Made on the first call, with the language seeing to it that threads calling at once wait for
    // one making. The strings then stay unchanged, which is what lets wr_result_header and
    // wr_result_trailer hand out pointers into them.
    static const std::array<std::vector<std::string>, 2> texts = [] {
        const run_results files;
        std::vector<std::string> trailers;
        std::vector<std::string> starts;
        for (const result_file* file : files) {
            trailers.push_back(file_bytes(file->trailer()));
            starts.push_back(file_bytes(file->header()));
        }
        // Trailers stand at 0 and headers at 1, the order that the choice by `headers` below
        // counts on.
        return std::array<std::vector<std::string>, 2>{trailers, starts};
    }();
    return texts[headers ? 1u : 0u];
}

// A result file's failure, in the console's words without their line break.
// The three discarded after `failed` failed: its failure's lines, then `told`, then a line for each
// temporary the system would not remove, as the console tells them.
std::string discarded_after(const run_results& files, const result_file& failed, const std::string& told = {}) {
    // `failed` is one of the files discarded below, so its message is taken while the file is
    // still as the failure left it.
    const std::string failure = failed.failure_message() + told;
    for (result_file* file : files) {
        file->discard();
    }
    // Asked after the discards, since only then is it known which temporaries stayed behind.
    return failure + temporaries_left(files.begin(), files.size());
}

int file_failure(const result_file& file, char* message, std::size_t message_size) {
    // substr(1) takes off the leading line break. It throws on an empty text, so this is for a
    // file that has a failure to tell.
    return fail_with(WR_FAILED, file.failure_message().substr(1), message, message_size);
}

}  // namespace
}  // namespace window_residuals

using namespace window_residuals;

extern "C" {

const char* wr_version(void) { return WR_VERSION; }

// The number compiled into the library, which a caller can compare with the WR_INTERFACE of the
// header it was itself built with.
int32_t wr_interface(void) { return WR_INTERFACE; }

// All arguments are checked before the first output is written. Then the samples are copied,
// figures_of searches and fills the tables, and the callbacks are asked along the way. After
// WR_CANCELLED or a lack of memory the output arrays may be partly filled and are not to be used.
int wr_window_figures(const float* x, const float* y, const float* z, int64_t count, float dx, float dy,
                      const int64_t* centres, int64_t centre_count, int32_t* npts_win, double* mean, double* std_dev,
                      double* residual, int64_t* records, wr_progress_callback progress, wr_cancel_callback cancel,
                      void* user_data, char* message, size_t message_size) {
    // With a count of zero the three arrays may be null, as nothing is read from them.
    if (count < 0 || (count > 0 && (x == nullptr || y == nullptr || z == nullptr))) {
        return bad_argument("the samples must be given, count of them", message, message_size);
    }
    // Without a list of centres every sample is one, and centre_count is not looked at; the output
    // arrays then need `count` places.
    const std::int64_t wanted = centres == nullptr ? count : centre_count;
    if (wanted < 0 || (wanted > 0 && (npts_win == nullptr || mean == nullptr || std_dev == nullptr || residual == nullptr))) {
        return bad_argument("the figures need room, a value for each centre", message, message_size);
    }
    // A whole pass over the centres ahead of the work, so that a bad one is refused at once and
    // not after a long search. With no samples any centre is refused, as none is below a count of
    // zero.
    for (std::int64_t k = 0; centres != nullptr && k < centre_count; ++k) {
        if (centres[k] < 0 || centres[k] >= count) {
            return bad_argument("a centre is not the number of a sample", message, message_size);
        }
    }
    // The check writes its own message, so its status is passed on as it is. dx is judged first:
    // where both sizes are bad, the caller is told of dx.
    const int sizes = wr_check_window_size(dx, "dx", message, message_size);
    if (sizes != WR_OK) {
        return sizes;
    }
    const int dy_size = wr_check_window_size(dy, "dy", message, message_size);
    if (dy_size != WR_OK) {
        return dy_size;
    }
    // The index numbers samples in 32 bits, as the console program's tables do.
    if (count > std::numeric_limits<std::int32_t>::max()) {
        // Told with the message for lack of memory, since the tables cannot hold so many samples;
        // no cancel or progress has been asked yet.
        return fail_as(message_id::no_memory, {}, message, message_size);
    }
    try {
        work_watch watch(progress, cancel, user_data);
        // Gives the caller a chance to cancel before any memory is taken.
        watch.report(0.0);
        // The samples copied into the index's own tables a part at a time, each part told.
        sample_set samples;
        const auto n = static_cast<std::size_t>(count);
        // The full size is known, so each table is given its room before the first part is
        // appended.
        for (sample_table* table : {&samples.x, &samples.y, &samples.z}) {
            table->reserve(n);
        }
        for (std::size_t from = 0; from < n; from += copied_at_once) {
            const std::size_t part = std::min(n - from, copied_at_once);
            samples.x.append(x + from, part);
            samples.y.append(y + from, part);
            samples.z.append(z + from, part);
            // Copying has no share of the figure, which stays at 0; the call is there so that a
            // cancel is noticed between parts.
            watch.report(0.0);
        }
        const std::int64_t with_a_sample =
            figures_of(std::move(samples), {dx, dy}, centres, wanted, npts_win, mean, std_dev, residual, watch);
        // The count may be left out by passing null. It is what wr_check_records takes as its
        // `records`.
        if (records != nullptr) {
            *records = with_a_sample;
        }
        // The index is gone by now. A cancel at this last report still ends in WR_CANCELLED,
        // although the figures and the count have been written.
        watch.report(1.0);
    } catch (const cancelled&) {
        return fail_with(WR_CANCELLED, "cancelled", message, message_size);
    } catch (const std::bad_alloc&) {
        return fail_as(message_id::no_memory, {}, message, message_size);
    }
    return succeed(message, message_size);
}

// Bounds along one axis at a time: the centres stand in as x, with y and its size zero, and only
// the x bounds are kept. For the bounds in y the caller calls again with its y values and the size
// for y.
int wr_window_bounds(const float* centres, int64_t count, float half_width, float* lows, float* highs,
                     char* message, size_t message_size) {
    if (count < 0 || (count > 0 && (centres == nullptr || lows == nullptr || highs == nullptr))) {
        return bad_argument("the centres, count of them, and room for their bounds", message, message_size);
    }
    for (int64_t k = 0; k < count; ++k) {
        const window_bounds bounds = bounds_around(centres[k], 0.0f, {half_width, 0.0f});
        lows[k] = bounds.x_lo;
        highs[k] = bounds.x_hi;
    }
    return succeed(message, message_size);
}

// Also used by wr_window_figures, so a size accepted here is accepted there. The null test stands
// before the comparisons because strcmp must not be given null.
int wr_check_window_size(float value, const char* name, char* message, size_t message_size) {
    if (name == nullptr || (std::strcmp(name, "dx") != 0 && std::strcmp(name, "dy") != 0)) {
        return bad_argument("the name dx or dy", message, message_size);
    }
    // A float has no text after it, so the decimal comma cannot arise here and false is passed.
    // 0.25 is accepted; zero, a negative size and not-a-number are refused.
    const answer_fault fault = judge_window_size(value, false);
    return fault == answer_fault::none ? succeed(message, message_size)
                                       : fail_with(WR_FAILED, answer_fault_message(fault, name), message, message_size);
}

int wr_check_samples_read(int64_t samples, int64_t lines_skipped, char* message, size_t message_size) {
    // The judgement is no_sample_read's; here it becomes a status and the message of the table.
    return no_sample_read(samples, lines_skipped) ? fail_as(message_id::no_sample_read, {}, message, message_size)
                                                  : succeed(message, message_size);
}

int wr_check_records(int64_t samples, int64_t records, char* message, size_t message_size) {
    return no_record(samples, records) ? fail_as(message_id::no_sample_in_any_window, {}, message, message_size)
                                       : succeed(message, message_size);
}

// Reads one range of the file into a new handle. The caller's pointer is set to null once the
// arguments hold, so after a later failure there is nothing to free; after WR_OK the handle is the
// caller's until wr_samples_free.
int wr_read_samples(const char* path, int64_t begin, int64_t end, wr_samples** samples, char* message,
                    size_t message_size) {
    if (path == nullptr || samples == nullptr || begin < 0) {
        return bad_argument("a path, a place for the samples and a range from byte 0 on", message, message_size);
    }
    *samples = nullptr;
    // Opened as the console opens in.dat, so that a file refused is told in the system's same words.
    in_dat_file in_dat(folder_of(path));
    if (!in_dat.follow_its_name()) {
        return fail_with(WR_FAILED, in_dat.failure_message().substr(1), message, message_size);
    }
    // The stream belongs to in_dat, so it is not closed here, and in_dat has to outlive the
    // loading.
    std::FILE* const file = in_dat.file();
    if (file == nullptr) {
        return fail_as(message_id::in_dat_not_read, {}, message, message_size);  // a folder the system does not open
    }
    int status = WR_OK;
    try {
        // Held by a unique_ptr until the loading has succeeded, so that a failure or an exception
        // gives back the tables filled so far.
        auto read = std::make_unique<wr_samples>();
        read->loading = load_sample_range(file, begin, end, read->samples);
        // The file's state before the reading must be known as well: without it the size and time
        // that wr_samples_size_before and wr_samples_modified_before give would mean nothing.
        if (read->loading.read && read->loading.before.known) {
            *samples = read.release();
        } else {
            status = fail_as(message_id::in_dat_not_read, {}, message, message_size);
        }
    } catch (const std::bad_alloc&) {
        status = fail_as(message_id::no_memory, {}, message, message_size);
    }
    return status == WR_OK ? succeed(message, message_size) : status;
}

// This and the other questions about the samples answer a null handle with zero or null, so a
// caller need not test the handle before each one.
int64_t wr_samples_count(const wr_samples* samples) { return samples == nullptr ? 0 : samples->samples.count(); }
const float* wr_samples_x(const wr_samples* samples) { return samples == nullptr ? nullptr : samples->samples.x.data(); }
const float* wr_samples_y(const wr_samples* samples) { return samples == nullptr ? nullptr : samples->samples.y.data(); }
const float* wr_samples_z(const wr_samples* samples) { return samples == nullptr ? nullptr : samples->samples.z.data(); }
int64_t wr_samples_lines(const wr_samples* samples) { return samples == nullptr ? 0 : samples->loading.lines; }
int64_t wr_samples_skipped(const wr_samples* samples) {
    return samples == nullptr ? 0 : samples->loading.lines_skipped;
}
const int64_t* wr_samples_skipped_lines(const wr_samples* samples) {
    return samples == nullptr ? nullptr : samples->loading.lines_reported.data();
}
// Size and time of change are kept from before and after the loading. A caller that finds a
// difference between the two pairs knows that the file changed while it was read.
int64_t wr_samples_size_before(const wr_samples* samples) { return samples == nullptr ? 0 : samples->loading.before.size; }
int64_t wr_samples_modified_before(const wr_samples* samples) {
    return samples == nullptr ? 0 : samples->loading.before.modified;
}
int64_t wr_samples_size_after(const wr_samples* samples) { return samples == nullptr ? 0 : samples->loading.after.size; }
int64_t wr_samples_modified_after(const wr_samples* samples) {
    return samples == nullptr ? 0 : samples->loading.after.modified;
}
int32_t wr_samples_ends_file(const wr_samples* samples) { return samples != nullptr && samples->loading.ended_early; }
// Null is allowed, as delete does nothing with it.
void wr_samples_free(wr_samples* samples) { delete samples; }

int32_t wr_skipped_lines_shown(void) { return static_cast<int32_t>(skipped_lines_shown); }

// Once the arguments hold, value and stop are set even where the answer is refused, so a caller
// can show how far the reading came. "1,5" gives 1 and a stop of 1 with the decimal comma's
// message; "abc" gives 0 and 0. Text after the number is otherwise not judged: two spaces and
// "2.5x" succeed with a stop of 5.
int wr_read_window_size(const char* text, const char* name, float* value, size_t* stop, char* message,
                        size_t message_size) {
    if (text == nullptr || name == nullptr || value == nullptr || stop == nullptr ||
        (std::strcmp(name, "dx") != 0 && std::strcmp(name, "dy") != 0)) {
        return bad_argument("a text, the name dx or dy, and places for the value and the stop", message, message_size);
    }
    const text_answer answer = read_window_size(text);
    *value = answer.value;
    *stop = answer.stop;
    if (answer.fault != answer_fault::none) {
        return fail_with(WR_FAILED, answer_fault_message(answer.fault, name), message, message_size);
    }
    return succeed(message, message_size);
}

float wr_largest_magnitude(const float* values, int64_t count) {
    // The count is tested before the cast, which would turn a negative one into a huge size. No
    // values give 0.
    return values == nullptr || count <= 0 ? 0.0f : largest_magnitude(values, static_cast<std::size_t>(count));
}

// Returns how many line breaks the notes hold, 0 for no notes, or -1 where there are notes but the
// caller has not received them whole.
int32_t wr_precision_notes(float largest_x, float largest_y, float dx, float dy, char* text, size_t text_size) {
    const std::string notes = precision_notes(largest_x, largest_y, {dx, dy});
    copy_lines(notes, text, text_size);
    // The closing zero needs a place too: notes of 120 characters in a buffer of 120 count as cut,
    // and a buffer of 121 holds them.
    if (text == nullptr || notes.size() >= text_size) {
        return notes.empty() ? 0 : -1;
    }
    return static_cast<int32_t>(std::count(notes.begin(), notes.end(), '\n'));
}

const char* wr_result_name(int32_t file) {
    // Kept for the whole program, so that the pointer returned stays good after the call.
    static const std::vector<std::string> names = result_names();
    return is_result_file(file) ? names[static_cast<std::size_t>(file)].c_str() : nullptr;
}

const char* wr_result_header(int32_t file) {
    return is_result_file(file) ? ends_of_files(true)[static_cast<std::size_t>(file)].c_str() : nullptr;
}

const char* wr_result_trailer(int32_t file) {
    return is_result_file(file) ? ends_of_files(false)[static_cast<std::size_t>(file)].c_str() : nullptr;
}

namespace {

// Records whose text is made at a time: a few hundred kilobytes, reused.
constexpr std::int64_t records_at_a_time = 8192;

// The seven arrays are asked for together, because making a record's text reads from all of them.
bool figures_given(const float* x, const float* y, const float* z, const int32_t* npts_win, const double* mean,
                   const double* std_dev, const double* residual) {
    return x != nullptr && y != nullptr && z != nullptr && npts_win != nullptr && mean != nullptr &&
           std_dev != nullptr && residual != nullptr;
}

// A file that exists, opened to be written at offsets; -1 with errno set where it cannot be.
int open_to_write_at(const char* path) {
#ifdef _WIN32
    // Binary mode, because text mode would write each line break as two bytes and shift all that
    // follows it from its offset.
    return _wopen(std::filesystem::u8path(path).c_str(), _O_WRONLY | _O_BINARY);
#else
    // Neither creates nor empties the file: other parts of it may already have been written
    // through other calls.
    return ::open(path, O_WRONLY | O_CLOEXEC);
#endif
}

// For the ways out after a failure, where the first error is the one to tell and the result of
// closing is dropped. wr_records_write closes by itself, and checks, when all went well.
void close_descriptor(int descriptor) {
#ifdef _WIN32
    _close(descriptor);
#else
    ::close(descriptor);
#endif
}

// All of `length` bytes written at `offset`; false with errno set.
bool write_at(int descriptor, const char* data, std::size_t length, std::int64_t offset) {
#ifdef _WIN32
    // Windows has no pwrite here, so the position is set once and each _write moves it on;
    // `offset` is then no longer needed on this system.
    if (_lseeki64(descriptor, offset, SEEK_SET) < 0) {
        return false;
    }
#endif
    while (length > 0) {
        // At most 1 GiB a call, since _write takes an unsigned count and returns an int. 2.5 GiB
        // go as 1, 1 and 0.5 GiB.
        const std::size_t part = std::min<std::size_t>(length, std::size_t{1} << 30);
#ifdef _WIN32
        const int written = _write(descriptor, data, static_cast<unsigned>(part));
#else
        const ssize_t written = ::pwrite(descriptor, data, part, static_cast<off_t>(offset));
#endif
        // Interrupted by a signal before anything was written: the same part is tried again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write of nothing sets no errno, yet the caller makes its message from it, so a
            // plain input/output error is put there.
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        // The system may take less than it was given; the loop goes on with what is left, at the
        // place where it stopped.
        data += written;
        length -= static_cast<std::size_t>(written);
        offset += static_cast<std::int64_t>(written);
    }
    return true;
}

}  // namespace

// Part k holds the records from the end of the part before it up to part_ends[k]: ends of 3, 3 and
// 10 make parts of 3, 0 and 7 records. The texts are made, measured and dropped. With the lengths
// a caller can work out the offset of each part and have the parts written by separate calls of
// wr_records_write.
int wr_records_lengths(const float* x, const float* y, const float* z, const int32_t* npts_win, const double* mean,
                       const double* std_dev, const double* residual, const int64_t* part_ends, int64_t parts,
                       int64_t* statistics_lengths, int64_t* residuals_lengths, char* message, size_t message_size) {
    if (parts < 0 || (parts > 0 && (part_ends == nullptr || statistics_lengths == nullptr || residuals_lengths == nullptr))) {
        return bad_argument("the ends of the parts, and room for their lengths", message, message_size);
    }
    std::int64_t previous = 0;
    for (std::int64_t k = 0; k < parts; ++k) {
        // Equal ends are allowed and make an empty part of length 0. As `previous` starts at 0, a
        // negative first end is refused too.
        if (part_ends[k] < previous) {
            return bad_argument("ends of parts that do not go down", message, message_size);
        }
        previous = part_ends[k];
    }
    // `previous` is now the last end, the number of records in all parts together. Where it is 0,
    // no figures are read and the arrays may be null.
    if (previous > 0 && !figures_given(x, y, z, npts_win, mean, std_dev, residual)) {
        return bad_argument("the figures of the samples of the parts", message, message_size);
    }
    try {
        std::string statistics;
        std::string residuals;
        std::int64_t first = 0;
        for (std::int64_t k = 0; k < parts; ++k) {
            std::int64_t statistics_length = 0;
            std::int64_t residuals_length = 0;
            // A part of 20000 records is measured as 8192, 8192 and 3616, so the memory used does
            // not grow with the part.
            for (std::int64_t from = first; from < part_ends[k]; from += records_at_a_time) {
                const auto i = static_cast<std::size_t>(from);
                const auto n = static_cast<std::size_t>(std::min(records_at_a_time, part_ends[k] - from));
                // append_records_text adds to what is there, so both texts are emptied first;
                // their memory is kept for the next round.
                statistics.clear();
                residuals.clear();
                append_records_text(x + i, y + i, z + i, npts_win + i, mean + i, std_dev + i, residual + i, n, statistics,
                                    residuals);
                statistics_length += static_cast<std::int64_t>(statistics.size());
                residuals_length += static_cast<std::int64_t>(residuals.size());
            }
            statistics_lengths[k] = statistics_length;
            residuals_lengths[k] = residuals_length;
            first = part_ends[k];
        }
    } catch (const std::bad_alloc&) {
        return fail_as(message_id::no_memory, {}, message, message_size);
    }
    return succeed(message, message_size);
}

// Makes the records' text and writes it into existing files at the offsets given. A null path
// leaves that file out, and its offset is not judged. After a failure, what was already written
// stays in the files.
int wr_records_write(const char* const* paths, const int64_t* offsets, const float* x, const float* y, const float* z,
                     const int32_t* npts_win, const double* mean, const double* std_dev, const double* residual,
                     int64_t count, char* message, size_t message_size) {
    if (paths == nullptr || offsets == nullptr || count < 0 ||
        (count > 0 && !figures_given(x, y, z, npts_win, mean, std_dev, residual))) {
        return bad_argument("the paths and offsets of the files, and the figures of count samples", message,
                            message_size);
    }
    // Checked for all files before any is opened, so a refused call has changed nothing.
    for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
        if (paths[file] != nullptr && offsets[file] < 0) {
            return bad_argument("an offset from byte 0 on", message, message_size);
        }
    }
    const std::vector<std::string> names = result_names();
    std::array<int, WR_RESULT_FILES> descriptors{};
    // -1 stands for no open file: a path left out, one not opened yet, or one closed again. Zero
    // would not do, as it is a valid descriptor.
    descriptors.fill(-1);
    auto close_all = [&descriptors] {
        for (int& descriptor : descriptors) {
            if (descriptor >= 0) {
                close_descriptor(descriptor);
                descriptor = -1;
            }
        }
    };
    // The error number comes in as a value, taken before close_all runs, because closing may
    // change errno.
    auto fail_file = [&](std::int32_t file, int error) {
        close_all();
        return fail_as(message_id::file_not_written, {names[static_cast<std::size_t>(file)], errno_reason(error)},
                       message, message_size);
    };
    // All files are opened before the first byte is written, so a path that cannot be opened is
    // told while the files are still untouched.
    for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
        if (paths[file] != nullptr && (descriptors[static_cast<std::size_t>(file)] = open_to_write_at(paths[file])) < 0) {
            return fail_file(file, errno);
        }
    }
    try {
        // Where the next text goes in each file. The places move on separately, as the offsets and
        // the texts differ from file to file.
        std::array<std::int64_t, WR_RESULT_FILES> at{offsets[0], offsets[1], offsets[2]};
        std::string statistics;
        std::string residuals;
        for (std::int64_t from = 0; from < count; from += records_at_a_time) {
            const auto i = static_cast<std::size_t>(from);
            const auto n = static_cast<std::size_t>(std::min(records_at_a_time, count - from));
            statistics.clear();
            residuals.clear();
            append_records_text(x + i, y + i, z + i, npts_win + i, mean + i, std_dev + i, residual + i, n, statistics,
                                residuals);
            for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
                const int descriptor = descriptors[static_cast<std::size_t>(file)];
                // The statistics file gets one text and the other files share the second, which is
                // why wr_records_lengths gives two lengths and not one for each file.
                const std::string& text = file == WR_STATISTICS ? statistics : residuals;
                if (descriptor < 0) {
                    continue;
                }
                if (!write_at(descriptor, text.data(), text.size(), at[static_cast<std::size_t>(file)])) {
                    return fail_file(file, errno);
                }
                at[static_cast<std::size_t>(file)] += static_cast<std::int64_t>(text.size());
            }
        }
    } catch (const std::bad_alloc&) {
        // Descriptors are plain numbers that nothing closes on leaving, so each way out has to do
        // it.
        close_all();
        return fail_as(message_id::no_memory, {}, message, message_size);
    }
    for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
        int& descriptor = descriptors[static_cast<std::size_t>(file)];
#ifdef _WIN32
        const bool closed = descriptor < 0 || _close(descriptor) == 0;
#else
        const bool closed = descriptor < 0 || ::close(descriptor) == 0;
#endif
        // Marked as closed before the result is looked at: fail_file closes what is still open,
        // and closing this number again could hit a file that another thread has since been given
        // under it.
        descriptor = -1;
        if (!closed) {
            return fail_file(file, errno);  // a write that the system took and then could not keep
        }
    }
    return succeed(message, message_size);
}

// The same text as wr_records_write makes, but whole in memory and for the caller to keep. Each of
// the two handles is given back with wr_text_free.
int wr_records_text(const float* x, const float* y, const float* z, const int32_t* npts_win, const double* mean,
                    const double* std_dev, const double* residual, int64_t count, wr_text** statistics,
                    wr_text** residuals, char* message, size_t message_size) {
    if (count < 0 || statistics == nullptr || residuals == nullptr ||
        (count > 0 && (x == nullptr || y == nullptr || z == nullptr || npts_win == nullptr || mean == nullptr ||
                       std_dev == nullptr || residual == nullptr))) {
        return bad_argument("the figures of count samples, and places for the two texts", message, message_size);
    }
    *statistics = nullptr;
    *residuals = nullptr;
    // Both texts are finished before either is handed over, so the caller gets both or, where
    // memory runs out, two null pointers.
    try {
        auto statistics_text = std::make_unique<wr_text>();
        auto residuals_text = std::make_unique<wr_text>();
        append_records_text(x, y, z, npts_win, mean, std_dev, residual, static_cast<std::size_t>(count),
                            statistics_text->bytes, residuals_text->bytes);
        *statistics = statistics_text.release();
        *residuals = residuals_text.release();
    } catch (const std::bad_alloc&) {
        return fail_as(message_id::no_memory, {}, message, message_size);
    }
    return succeed(message, message_size);
}

// The bytes stay the handle's and end with wr_text_free; wr_text_length counts them without the
// closing zero.
const char* wr_text_data(const wr_text* text) { return text == nullptr ? nullptr : text->bytes.data(); }
int64_t wr_text_length(const wr_text* text) { return text == nullptr ? 0 : static_cast<int64_t>(text->bytes.size()); }
void wr_text_free(wr_text* text) { delete text; }

// Begins the three temporary files. The handle reaches the caller only when all of them could be
// begun; otherwise the caller's pointer stays null.
int wr_results_begin(const char* folder, wr_results** results, char* message, size_t message_size) {
    if (folder == nullptr || results == nullptr) {
        return bad_argument("a folder and a place for the results", message, message_size);
    }
    *results = nullptr;
    try {
        auto begun = std::make_unique<wr_results>();
        const std::filesystem::path path = folder_of(folder);
        // Every name is checked before any file is made, as the console run checks them.
        for (result_file* file : begun->files) {
            if (!file->can_take_its_name(path)) {
                // No file has been begun yet, so there is nothing to discard.
                return fail_with(WR_FAILED, file->failure_message().substr(1), message, message_size);
            }
        }
        for (result_file* file : begun->files) {
            if (!file->begin(path, staged_for::library)) {
                // One file that cannot be begun ends all three: those begun before it are
                // discarded, and the message also names temporaries that could not be removed.
                return fail_with(WR_FAILED, discarded_after(begun->files, *file).substr(1), message, message_size);
            }
        }
        *results = begun.release();
    } catch (const std::bad_alloc&) {
        return fail_as(message_id::no_memory, {}, message, message_size);
    }
    return succeed(message, message_size);
}

// Where the system is not Windows, the pointer goes into the handle's own path. On Windows the
// files share one text for each thread, so the caller copies a path before it asks for the next.
const char* wr_results_temporary(const wr_results* results, int32_t file) {
    if (results == nullptr || !is_result_file(file)) {
        return nullptr;
    }
    const std::filesystem::path& path = results->files.begin()[file]->temporary_path();
#ifdef _WIN32
    static thread_local std::string text;  // the path in UTF-8, valid until the next call on this thread
    text = path.u8string();
    return text.c_str();
#else
    return path.c_str();
#endif
}

int wr_results_reserve(wr_results* results, int32_t file, int64_t length, char* message, size_t message_size) {
    if (results == nullptr || !is_result_file(file) || length < 0) {
        return bad_argument("the results, a file of them and a length", message, message_size);
    }
    if (results->now != wr_results::stage::writing) {
        return bad_argument("the results are finished: nothing more can be written", message, message_size);
    }
    result_file& result = *results->files.begin()[file];
    // Room for nothing is there already; the system refuses to be asked for it.
    if (length == 0) {
        // An earlier failure of the file is still told, even though nothing is asked of the
        // system.
        return result.failed() ? file_failure(result, message, message_size) : succeed(message, message_size);
    }
    return result.reserve_ahead(static_cast<std::size_t>(length)) ? succeed(message, message_size)
                                                                  : file_failure(result, message, message_size);
}

int wr_results_write(wr_results* results, int32_t file, const char* data, int64_t length, char* message,
                     size_t message_size) {
    if (results == nullptr || !is_result_file(file) || length < 0 || (length > 0 && data == nullptr)) {
        return bad_argument("the results, a file of them and its bytes", message, message_size);
    }
    if (results->now != wr_results::stage::writing) {
        return bad_argument("the results are finished: nothing more can be written", message, message_size);
    }
    result_file& result = *results->files.begin()[file];
    try {
        // append_bytes gives no result of its own: the file remembers a failure, and failed() is
        // asked for it below.
        result.append_bytes({data, static_cast<std::size_t>(length)});
    } catch (const std::bad_alloc&) {
        return fail_as(message_id::no_memory, {}, message, message_size);
    }
    return result.failed() ? file_failure(result, message, message_size) : succeed(message, message_size);
}

int wr_results_extend(wr_results* results, int32_t file, int64_t length, char* message, size_t message_size) {
    if (results == nullptr || !is_result_file(file) || length < 0) {
        return bad_argument("the results, a file of them and a length", message, message_size);
    }
    if (results->now != wr_results::stage::writing) {
        return bad_argument("the results are finished: nothing more can be written", message, message_size);
    }
    result_file& result = *results->files.begin()[file];
    // Unlike in wr_results_reserve, a length of zero goes to the file as well.
    return result.extend(static_cast<std::size_t>(length)) ? succeed(message, message_size)
                                                          : file_failure(result, message, message_size);
}

// Must come after the last write and before wr_results_replace. It can be called once: afterwards
// the stage is finished or over, and writing, reserving and extending are refused.
int wr_results_finish(wr_results* results, char* message, size_t message_size) {
    if (results == nullptr) {
        return bad_argument("the results", message, message_size);
    }
    if (results->now != wr_results::stage::writing) {
        return bad_argument("the results are finished already", message, message_size);
    }
    results->now = wr_results::stage::over;  // unless all three are finished whole
    for (result_file* file : results->files) {
        if (!file->finish()) {
            // The first file that fails ends the loop, and all three are discarded, including
            // those already finished, so that no incomplete set can be put in place.
            return fail_with(WR_FAILED, discarded_after(results->files, *file).substr(1), message, message_size);
        }
    }
    // Reached only with all three files finished, and the one stage that wr_results_replace
    // accepts.
    results->now = wr_results::stage::finished;
    return succeed(message, message_size);
}

// `told` can hold lines after WR_OK as well, so a caller reads it whatever the status. The lines
// keep their leading line breaks here, unlike the messages of the other calls on results.
int wr_results_replace(wr_results* results, char* told, size_t told_size) {
    if (results == nullptr) {
        return bad_argument("the results", told, told_size);
    }
    if (results->now != wr_results::stage::finished) {
        return bad_argument("only results finished whole, once, can be put in place", told, told_size);
    }
    // Set before the attempt, so that a second call is refused whether this one succeeds or not.
    results->now = wr_results::stage::over;
    const result_file* const failed = replace_earlier_results(results->files.begin(), results->files.size());
    // Taken before discarded_after discards the files, and passed to it on failure so that these
    // lines stand between the failure and the temporaries left.
    const std::string left = left_otherwise(results->files.begin(), results->files.size());
    if (failed == nullptr) {
        copy_lines(left, told, told_size);
        return WR_OK;
    }
    copy_lines(discarded_after(results->files, *failed, left), told, told_size);
    return WR_FAILED;
}

void wr_results_free(wr_results* results) { delete results; }

int32_t wr_message_count(void) { return static_cast<int32_t>(message_count); }

const char* wr_message_key(int32_t entry) {
    // Null outside 0 to the count less one, here and in the two calls below, so a caller can also
    // walk the entries until null comes.
    return entry >= 0 && entry < wr_message_count() ? message_table[entry].key : nullptr;
}

const char* wr_message_text(int32_t entry) {
    // Made once, in the table's order, so that an entry's number is also the index of its text and
    // the pointer stays good.
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all;
        for (std::size_t k = 0; k < message_count; ++k) {
            all.push_back(documented_text(message_table[k]));
        }
        return all;
    }();
    return entry >= 0 && entry < wr_message_count() ? texts[static_cast<std::size_t>(entry)].c_str() : nullptr;
}

const char* wr_message_also(int32_t entry) {
    return entry >= 0 && entry < wr_message_count() ? message_table[entry].also : nullptr;
}

// Finds the message by its key and fills in the parts. The failures of the call itself are told in
// the same buffer, so the status must be looked at before the text is used.
int wr_message(const char* key, const char* const* parts, int32_t part_count, char* text, size_t text_size) {
    if (key == nullptr || part_count < 0 || (part_count > 0 && parts == nullptr)) {
        return bad_argument("a key and its parts", text, text_size);
    }
    for (std::size_t k = 0; k < message_count; ++k) {
        if (std::strcmp(message_table[k].key, key) == 0) {
            // Views of the caller's strings, not copies; they are used only within this call.
            std::vector<std::string_view> filled;
            for (std::int32_t p = 0; p < part_count; ++p) {
                // A view cannot be made from null, as its length would be counted from there.
                // Parts are looked at once the key is found, so an unknown key is told first.
                if (parts[p] == nullptr) {
                    return bad_argument("a part that is null", text, text_size);
                }
                filled.emplace_back(parts[p]);
            }
            std::string message;
            if (!fill_message(message_table[k], filled.data(), filled.size(), message)) {
                return bad_argument("the wrong number of parts for the message", text, text_size);
            }
            // A text cut to fit still returns WR_OK, so the buffer should be large enough for the
            // parts put in.
            copy_lines(message, text, text_size);
            return WR_OK;
        }
    }
    return bad_argument("no message has that key", text, text_size);
}

}  // extern "C"
