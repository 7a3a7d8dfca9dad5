// A console window that closes with the program: after its last message the run asks for Enter
// and waits, so that the message can be read.
#include "end_to_end_cases.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace window_residuals {
namespace {

using namespace end_to_end;
using testing::banner;
using testing::temporary_folder;
using testing::write_bytes;

struct waiting_case {
    const char* name;
    std::optional<std::string> in_dat;  // none: no in.dat
    std::string answers;
    std::string console;  // after the banner
    int exit_status;
    std::string input_left;
};

class console_that_closes_with_the_program : public ::testing::TestWithParam<waiting_case> {};

// The answers' line is read to its end first, so that the wait takes a new Enter.
TEST_P(console_that_closes_with_the_program, waits_for_enter_after_the_last_message) {
    const waiting_case& c = GetParam();
    temporary_folder folder;
    if (c.in_dat) {
        write_bytes(folder / "in.dat", *c.in_dat);
    }
    const testing::program_result result = testing::run_in_process(folder.path(), c.answers, true);
    EXPECT_EQ(result.console, banner + c.console + "\nPress Enter to close this window");
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.input_left, c.input_left);
}

INSTANTIATE_TEST_SUITE_P(
    table, console_that_closes_with_the_program,
    ::testing::Values(
        waiting_case{"after_success", pair_and_lone, "1\n1\n\nleft", prompts + pair_and_lone_end, 0, "left"},
        waiting_case{"after_both_answers_on_one_line", pair_and_lone, "1 1 more\n\nleft", prompts + pair_and_lone_end,
                     0, "left"},
        waiting_case{"after_a_refused_answer", pair_and_lone, "0,5 more\n\nleft",
                     dx_prompt + "\nThe window size dx must be written with a decimal point, as in 1.5", 1, "left"},
        waiting_case{"with_no_question_asked", std::nullopt, "\nleft", "\nFile in.dat not found", 1, "left"},
        waiting_case{"until_the_input_ends", pair_and_lone, "1\n1", prompts + pair_and_lone_end, 0, ""}),
    testing::case_name());

}  // namespace
}  // namespace window_residuals
