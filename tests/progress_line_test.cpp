// The progress figure: on a terminal it appears only in long runs, and once erased the console
// shows exactly what it showed without it.
#include "console_run/progress_line.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace window_residuals {
namespace {

using testing::screen_of;

std::string written_by(bool at_terminal, const std::vector<double>& seconds) {
    std::FILE* console = testing::temporary_stream();
    EXPECT_NE(console, nullptr);
    std::fputs("\nEnter the window size dy: 15 15", console);
    progress_line progress(console, at_terminal);
    for (std::size_t k = 0; k < seconds.size(); ++k) {
        progress.show(static_cast<std::int64_t>(k) * 1000, 7000, seconds[k]);
    }
    progress.erase();
    std::fputs("\nEnd of program", console);
    const std::string text = testing::read_all(console);
    std::fclose(console);
    return text;
}

const std::string without_progress = "\nEnter the window size dy: 15 15\nEnd of program";

TEST(progress_line, long_run_at_a_terminal_shows_progress_and_erases_it) {
    const std::string output = written_by(true, {0.5, 2.5, 3.0, 3.5, 4.0, 9.0});
    EXPECT_NE(output.find(" 42.8% done"), std::string::npos) << output;
    EXPECT_NE(output, without_progress);
    EXPECT_EQ(screen_of(output), screen_of(without_progress));
}

TEST(progress_line, shows_nothing_in_a_short_run_or_off_a_terminal) {
    EXPECT_EQ(written_by(true, {0.1, 0.5, 1.9}), without_progress);
    EXPECT_EQ(written_by(false, {0.5, 2.5, 9.0}), without_progress);
}

double test_seconds = 0.0;
double test_clock() { return test_seconds; }

// The figure run_progress shows for `done` of `total` units of a part, after a long while, in
// tenths of a percent.
int percent_shown(run_progress::part now, std::int64_t done, std::int64_t total) {
    std::FILE* console = testing::temporary_stream();
    EXPECT_NE(console, nullptr);
    test_seconds = 0.0;
    run_progress progress(console, true, test_clock);
    test_seconds = 10.0;
    progress.show(now, done, total);
    const std::string text = testing::read_all(console);
    std::fclose(console);
    int whole = -1;
    int tenth = -1;
    EXPECT_EQ(std::sscanf(text.c_str(), " %d.%d%% done", &whole, &tenth), 2) << text;
    return 10 * whole + tenth;
}

// Reading, search and records follow one another in one figure, from 0 to 100 and never back.
TEST(run_progress, covers_the_whole_run_part_after_part) {
    using part = run_progress::part;
    EXPECT_EQ(percent_shown(part::reading, 0, 1000), 0);
    EXPECT_EQ(percent_shown(part::reading, 1000, 1000), percent_shown(part::searching, 0, 7));
    EXPECT_EQ(percent_shown(part::searching, 7, 7), percent_shown(part::writing, 0, 3));
    EXPECT_EQ(percent_shown(part::writing, 3, 3), 1000);
    int last = -1;
    for (const part now : {part::reading, part::searching, part::writing}) {
        for (std::int64_t done = 0; done <= 10; ++done) {
            const int percent = percent_shown(now, done, 10);
            EXPECT_GE(percent, last);
            last = percent;
        }
    }
    EXPECT_LT(percent_shown(part::reading, 1, 2), percent_shown(part::reading, 2, 2));
}

}  // namespace
}  // namespace window_residuals
