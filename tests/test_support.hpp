// Helpers shared by the tests: temporary folders, whole-file reads and writes, and running the
// built program in a folder with piped answers.
#pragma once

#include "paths.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace window_residuals::testing {

// A fresh, empty folder that is removed with everything in it at the end of the test.
class temporary_folder {
public:
    temporary_folder();
    ~temporary_folder();
    temporary_folder(const temporary_folder&) = delete;
    temporary_folder& operator=(const temporary_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_bytes(const std::filesystem::path& path);
// A new temporary file, open for reading and writing and removed when closed, as std::tmpfile();
// null only if it fails time after time.
std::FILE* temporary_stream();
// Everything in a stream, from its start.
std::string read_all(std::FILE* stream);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// Names of the entries of a folder, sorted, one per line.
std::string folder_listing(const std::filesystem::path& folder);

// An earlier run's result files, each holding a line that names it, by name.
std::map<std::string, std::string> earlier_result_files();

// folder_listing of a folder that holds in.dat and the result files, and nothing else.
std::string in_dat_and_results_listing();

struct program_result {
    int exit_status = -1;
    std::string console;
    std::string input_left;  // of an in-process run: what it left unread of its answers
};

// Runs the built window-residuals in `folder` with `answers` as its standard input; the
// environment variable WINDOW_RESIDUALS_TEST_WRAPPER may name a command to run it under.
program_result run_program(const std::filesystem::path& folder, const std::string& answers);

// The same, but `while_asked(folder)` is called while the program waits for its first answer,
// and only then are the answers given.
program_result run_program_changing(const std::filesystem::path& folder, const std::string& answers,
                                    void (*while_asked)(const std::filesystem::path& folder));

// The same with no standard input at all: the stream is closed.
program_result run_program_without_input(const std::filesystem::path& folder);

// Runs the tool in-process in `folder` with the given answers; the console text and exit status
// are returned and the result files stay in `folder`. With wait_before_closing the run behaves as
// on a console that closes when the program ends.
program_result run_in_process(const std::filesystem::path& folder, const std::string& answers,
                              bool wait_before_closing = false);

// What a terminal shows for the given output: line breaks, carriage returns and backspaces
// move the cursor, other characters overwrite what stands under it; blanks at line ends go.
std::vector<std::string> screen_of(const std::string& output);

// Whether CI runs the tests: CI is set, and neither empty, "0" nor "false".
bool under_ci();

// Text as the platform's text mode writes it: each line break becomes CR LF on Windows.
std::string platform_text(const std::string& text);

// The program's opening lines, as the console shows them. Defined here, so that it is made before
// any constant of a test file that is made from it.
inline const std::string banner =
    "\nProgram to calculate the residual values"
    "\nof a sample set based in a mean value "
    "\nof the samples in a window with size dx x dy."
    "\nThe input sample set have to be in a text file"
    "\ncalled in.dat. The output residuals will be"
    "\nstored in a text file called out.dat"
    "\nThe program generates also two more files:"
    "\nstatistic.dat with statistics of calculations, and"
    "\nout.spr file ready to be imported in SPRING";

// The platform's "%f" text of a lone sample's spread, the processor's own not-a-number.
std::string lone_spread_text();

// Names each case of a parameterised table by its `name` field.
struct case_name {
    template <class table_case>
    std::string operator()(const ::testing::TestParamInfo<table_case>& row) const {
        return row.param.name;
    }
};

// Names each case of a table of paths by the path's name.
struct path_name {
    template <typename path_type>
    std::string operator()(const ::testing::TestParamInfo<path_entry<path_type>>& row) const {
        return row.param.name;
    }
};

// The entry of `path` in its job's table of paths.
template <typename path_type, std::size_t count>
const path_entry<path_type>& entry_of(const path_entry<path_type> (&paths)[count], path_type path) {
    for (const path_entry<path_type>& entry : paths) {
        if (entry.path == path) {
            return entry;
        }
    }
    throw std::logic_error("a path missing from its table");
}

#ifndef _WIN32
// What `work` tells, done in a process of its own: under a file-size limit of `file_size_limit`
// bytes (RLIM_INFINITY: none), with the signal for a file grown past it ignored, as the console
// run ignores it; and as the user nobody where `unprivileged`, since root reads and writes any file.
std::string told_in_a_child(rlim_t file_size_limit, bool unprivileged, const std::function<std::string()>& work);
#endif

}  // namespace window_residuals::testing

// In a test of one path: the test is skipped, and says which path and whether the build or the
// machine lacks it, where either does. This skip holds under CI too.
#define WINDOW_RESIDUALS_SKIP_WITHOUT(entry)                                                       \
    if (!::window_residuals::machine_has((entry).needs))                                           \
    GTEST_SKIP() << (::window_residuals::build_has((entry).needs) ? "this machine" : "this build") \
                 << " lacks the " << (entry).name << " path"

// In a test that cannot run for want of `what` (a right, a package, a file, a setting of the
// machine): the test is skipped, saying what it wants, or under CI, which must provide it, fails.
#define WINDOW_RESIDUALS_SKIP_OR_FAIL_FOR_WANT_OF(what)                                  \
    do {                                                                                  \
        if (::window_residuals::testing::under_ci()) {                                    \
            GTEST_FAIL() << "not run for want of " << what << "; under CI that fails";  \
        }                                                                                 \
        GTEST_SKIP() << "not run for want of " << what;                                  \
    } while (false)
