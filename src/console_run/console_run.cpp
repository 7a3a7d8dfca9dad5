// The console run, step by step in the order the user sees it.
#include "console_run/console_run.hpp"

#include "console_run/in_dat_file.hpp"
#include "console_run/precision_note.hpp"
#include "console_run/progress_line.hpp"
#include "console_run/run_checks.hpp"
#include "console_run/window_answer.hpp"
#include "console_run/sample_loading.hpp"
#include "messages.hpp"
#include "processor.hpp"
#include "result_files/result_files.hpp"
#include "shared_types.hpp"
#include "stop_from_outside/stop_from_outside.hpp"
#include "window_statistics/window_index.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <new>
#include <utility>

namespace window_residuals {

namespace {

constexpr const char* banner[] = {
    "\nProgram to calculate the residual values",
    "\nof a sample set based in a mean value ",
    "\nof the samples in a window with size dx x dy.",
    "\nThe input sample set have to be in a text file",
    "\ncalled in.dat. The output residuals will be",
    "\nstored in a text file called out.dat",
    "\nThe program generates also two more files:",
    "\nstatistic.dat with statistics of calculations, and",
    "\nout.spr file ready to be imported in SPRING",
};

// Whether the answer just read for `name` ("dx" or "dy") makes a window; false after saying why.
// A comma left after it that no digit follows, as in "150, 200", sets `comma_follows`.
bool answer_is_a_window(std::FILE* console_in, std::FILE* console_out, const char* name, float value,
                        bool& comma_follows) {
    comma_follows = false;
    bool comma_then_digit = false;
    const int after = std::fgetc(console_in);
    if (after == ',') {
        const int next = std::fgetc(console_in);
        comma_then_digit = next != EOF && is_digit(static_cast<char>(next));
        comma_follows = !comma_then_digit;
        if (comma_follows && next != EOF) {
            std::ungetc(next, console_in);
        }
    } else if (after != EOF) {
        std::ungetc(after, console_in);
    }
    const answer_fault fault = judge_window_size(value, comma_then_digit);
    if (fault != answer_fault::none) {
        std::fputs(("\n" + answer_fault_message(fault, name)).c_str(), console_out);
        return false;
    }
    return true;
}

// Asks for dx, then dy; dy stays equal to dx when its answer is not a number.
bool ask_window_size(std::FILE* console_in, std::FILE* console_out, window_size& size) {
    std::fputs("\n\nEnter the window size dx: ", console_out);
    std::fflush(console_out);
    if (std::fscanf(console_in, "%f", &size.dx) != 1) {
        std::fputs(("\n" + answer_fault_message(answer_fault::not_a_number, "dx")).c_str(), console_out);
        return false;
    }
    // A comma left after dx, as in "150, 200", is where the dy answer stops at once: not a number.
    bool comma_follows = false;
    if (!answer_is_a_window(console_in, console_out, "dx", size.dx, comma_follows)) {
        return false;
    }
    size.dy = size.dx;
    std::fputs("\nEnter the window size dy: ", console_out);
    std::fflush(console_out);
    if (!comma_follows && std::fscanf(console_in, "%f", &size.dy) == 1) {
        return answer_is_a_window(console_in, console_out, "dy", size.dy, comma_follows);
    }
    size.dy = size.dx;
    return true;
}

const result_file* first_failed(const run_results& files) {
    for (const result_file* file : files) {
        if (file->failed()) {
            return file;
        }
    }
    return nullptr;
}

struct records_written {
    const result_file* failed = nullptr;  // the first file that failed to write
    std::int64_t count = 0;
};

// Finds every window, then passes every sample whose window is not empty to the result files, in
// the run's result order.
records_written add_records(sample_set samples, window_size size, const run_results& files,
                            run_progress& progress) {
    window_index windows(std::move(samples), size);
    const std::int32_t count = windows.count();
    windows.find_windows([&](std::int64_t done, std::int64_t total) {
        progress.show(run_progress::part::searching, done, total);
    });
    records_written written;
    // Records go to the files a group at a time, so that the text of their numbers is made a
    // column of several records at a time, once for all the files.
    record_group group;
    auto add_group = [&] {
        group.make_text();
        for (result_file* file : files) {
            file->add_records(group);
        }
        written.count += static_cast<std::int64_t>(group.size());
        group.clear();
    };
    constexpr std::int32_t block = 4096;
    for (std::int32_t i = 0; i < count; ++i) {
        if (i % block == 0) {
            progress.show(run_progress::part::writing, i, count);
            if ((written.failed = first_failed(files)) != nullptr) {
                progress.erase();
                return written;  // a full disk: no point in going on
            }
        }
        const sample_result result = windows.result_of(i);
        if (result.stats.npts_win == 0) {
            continue;
        }
        group.add(result.x, result.y, result.z, result.stats);
        if (group.full()) {
            add_group();
        }
    }
    if (group.size() > 0) {
        add_group();
    }
    progress.erase();
    written.failed = first_failed(files);
    return written;
}

// Writes the result files and puts them in place only when all of them were written whole.
// `told` is set when lines were written that the closing message must not follow on their line.
bool write_result_files(sample_set samples, window_size size, const std::filesystem::path& folder,
                        std::FILE* console_out, run_progress& progress, bool& told) {
    const run_results files;

    // The failure's lines go out first: a kill while the temporaries are removed must not lose
    // what they tell.
    auto discard_all = [&] {
        std::fflush(console_out);
        for (result_file* file : files) {
            file->discard();
        }
        return false;
    };
    // After a failure's own lines, each temporary that the system would not remove.
    auto discard_all_telling = [&] {
        discard_all();
        std::fputs(temporaries_left(files.begin(), files.size()).c_str(), console_out);
        return false;
    };
    auto fail = [&](const result_file& failed) {
        std::fputs(failed.failure_message().c_str(), console_out);
        return discard_all_telling();
    };

    // A name taken by a folder, or an earlier result that could not be put back, is found
    // before anything is written.
    for (result_file* file : files) {
        if (!file->can_take_its_name(folder)) {
            return fail(*file);
        }
    }
    for (result_file* file : files) {
        if (!file->begin(folder)) {
            return fail(*file);
        }
    }
    const std::int64_t samples_given = samples.count();
    const records_written written = add_records(std::move(samples), size, files, progress);
    if (written.failed != nullptr) {
        return fail(*written.failed);
    }
    if (no_record(samples_given, written.count)) {
        std::fputs(console_message(message_id::no_sample_in_any_window).c_str(), console_out);
        return discard_all();
    }
    for (result_file* file : files) {
        if (!file->finish()) {
            return fail(*file);
        }
    }
    // Names that an undo could not put back, and second names that stay, are told by name; a stop
    // from outside waits until they are, as it waits for the replacement itself.
    const stop_from_outside::hold held;
    const result_file* failed = replace_earlier_results(files.begin(), files.size());
    const std::string left = left_otherwise(files.begin(), files.size());
    if (failed != nullptr) {
        std::fputs((failed->failure_message() + left).c_str(), console_out);
        discard_all_telling();
        std::fflush(console_out);
        return false;
    }
    std::fputs(left.c_str(), console_out);
    std::fflush(console_out);
    told = told || !left.empty();
    return true;
}

// The run up to its last message; `asked` tells whether an answer was read from console_in.
int run_to_last_message(std::FILE* console_in, std::FILE* console_out, const std::filesystem::path& folder,
                        bool& asked) {
    for (const char* line : banner) {
        std::fputs(line, console_out);
    }
    in_dat_file in_dat(folder / "in.dat");
    if (!in_dat.opened()) {
        std::fputs(in_dat.failure_message().c_str(), console_out);
        return 1;
    }
    window_size size;
    asked = true;
    if (!ask_window_size(console_in, console_out, size)) {
        return 1;
    }
    // A file saved while the questions waited is the one read, and its state is taken only now.
    if (!in_dat.follow_its_name()) {
        std::fputs(in_dat.failure_message().c_str(), console_out);
        return 1;
    }
    if (in_dat.file() == nullptr) {
        std::fputs(console_message(message_id::in_dat_not_read).c_str(), console_out);  // a folder the system does not open
        return 1;
    }
    // From here on the run may take long enough for a progress figure.
    run_progress progress(console_out, is_terminal(console_out));
    sample_set samples;
    const loading_outcome loading =
        load_sample_set(in_dat.file(), state_of(in_dat.file()), samples, console_out, &progress);
    in_dat.close();
    if (!loading.complete) {
        return 1;
    }
    if (no_sample_read(samples.count(), loading.lines_skipped)) {
        std::fputs(console_message(message_id::no_sample_read).c_str(), console_out);
        return 1;
    }
    // After skipped-line warnings and notes the closing message stands on a line of its own.
    bool told = loading.lines_skipped > 0;
    told = write_precision_notes(samples, size, console_out) || told;
    std::fflush(console_out);  // a stop from outside ends the program without flushing it
    try {
        if (!write_result_files(std::move(samples), size, folder, console_out, progress, told)) {
            return 1;
        }
    } catch (const std::bad_alloc&) {
        progress.erase();
        std::fputs(console_message(message_id::no_memory).c_str(), console_out);
        return 1;
    }
    const std::string closing = message_text(message_id::end_of_program);
    std::fputs(told ? ("\n" + closing).c_str() : closing.c_str(), console_out);
    return 0;
}

// Reads console_in up to the end of a line, or of the input.
void skip_line(std::FILE* console_in) {
    for (int c = std::fgetc(console_in); c != '\n' && c != EOF; c = std::fgetc(console_in)) {
    }
}

}  // namespace

bool console_closes_at_exit() {
#ifdef _WIN32
    // Alone on its console: Explorer made the console for this program, and closes it with it.
    DWORD processes[2];
    DWORD mode = 0;
    return GetConsoleProcessList(processes, 2) == 1 && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
    return false;
#endif
}

int run(std::FILE* console_in, std::FILE* console_out, const std::filesystem::path& folder,
        bool wait_before_closing) {
    const stop_from_outside::handlers stops;
    bool asked = false;
    const int status = run_to_last_message(console_in, console_out, folder, asked);
    if (wait_before_closing) {
        std::fputs(console_message(message_id::press_enter).c_str(), console_out);
        std::fflush(console_out);
        if (asked) {
            skip_line(console_in);  // what is left of the last answer's line
        }
        skip_line(console_in);
    }
    return status;
}

}  // namespace window_residuals
