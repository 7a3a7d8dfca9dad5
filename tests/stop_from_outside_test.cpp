// The clean-up that a stop from outside makes, on every platform: the POSIX signal handler and
// the Windows console control handler both come down to it. The signals themselves are sent to
// the real program in the fault-injection tests.
#include "stop_from_outside/stop_from_outside.hpp"

#include "console_run/progress_line.hpp"
#include "result_files/result_files.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace window_residuals {
namespace {

TEST(stop_from_outside, clean_up_removes_the_temporaries_and_erases_the_figure) {
    testing::temporary_folder folder;
    const std::map<std::string, std::string> earlier = testing::earlier_result_files();
    for (const auto& [name, bytes] : earlier) {
        testing::write_bytes(folder / name, bytes);
    }
    const run_results files;
    window_stats stats;
    stats.npts_win = 1;
    for (result_file* file : files) {
        ASSERT_TRUE(file->begin(folder.path()));
        file->add_record(1, 2, 3, stats);
    }
    std::FILE* console = testing::temporary_stream();
    ASSERT_NE(console, nullptr);
    std::fputs("\nEnter the window size dy: 15", console);
    progress_line progress(console, true);
    progress.show(450, 1000, 5.0);

    stop_from_outside::clean_up();

    // The files still open are closed, as the end of the process closes them.
    for (result_file* file : files) {
        file->finish();
    }
    std::map<std::string, std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        left[entry.path().filename().string()] = testing::read_bytes(entry.path());
    }
    EXPECT_EQ(left, earlier);
    EXPECT_EQ(testing::screen_of(testing::read_all(console)), testing::screen_of("\nEnter the window size dy: 15"));
    std::fclose(console);
}

}  // namespace
}  // namespace window_residuals
