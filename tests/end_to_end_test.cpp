// The built program, run in a fresh folder with an in.dat and piped answers: console text, exit
// status and every file of the folder.
#include "end_to_end_cases.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace window_residuals {
namespace {

using namespace end_to_end;
using testing::banner;
using testing::folder_listing;
using testing::temporary_folder;
using testing::write_bytes;

// Each table row sets up a folder, feeds answers to the program and states the console text, exit
// status and complete folder content that must follow. program_runs takes every row through the
// same steps: write the earlier files, then in.dat, run, compare. The expected folder is built
// from the row alongside the real one, so a row names only the files the run makes, and the rest
// must survive byte for byte. A row can also change in.dat while the questions wait. Two separate
// tests cover a run with no standard input and the in-process run.
struct run_case {
    const char* name;
    // An empty string is not the same as none. With "" the program asks both questions, writes
    // results without records and exits 0; with no in.dat it stops before the first question and
    // exits 1.
    std::optional<std::string> in_dat;  // none: no in.dat
    // Need not hold one line for each question: "4\n" ends after dx and dy takes 4 as well, and "1
    // 2\n" gives both sizes on one line. After a refused dx no dy prompt is expected, even where a
    // second answer is waiting.
    std::string answers;
    // These are written before in.dat. A row that lists in.dat here as a folder must leave in_dat
    // as none, or the test would try to write a file over that folder.
    folder_files earlier;  // files of an earlier run, "<folder>" for a folder
    // Piped answers are not echoed, so text follows a prompt directly: without a note, "End of
    // program" stands right behind the dy prompt, while after a note it starts on a new line.
    std::string console;   // after the banner
    // In the table, 0 goes with all three result files and 1 with none of them.
    int exit_status;
    // Written with plain "\n"; the test passes the bytes through platform_text. Left empty for a
    // run that must make no file. Neither in.dat nor surviving earlier files belong here, since
    // the test adds those itself.
    folder_files result_files;  // the result names as they stand after the run
    // Done to the folder while the program waits for its answers; in.dat is then saved_in_dat.
    void (*while_asked)(const std::filesystem::path& folder) = nullptr;
};

// UTM coordinates as a survey gives them: eastings in steps of 1/32, northings of 0.5.
const std::string utm_pair = "401191.09 7503325.35 500.25\n401192 7503326 501\n";
// Shared by out.dat and out.spr. 401191.09 is held as 401191.09375 and printed as 401191.0938;
// 7503325.35 becomes 7503325.5. The mean is (500.25 + 501) / 2 = 500.625, which gives residuals of
// -0.375 and 0.375.
const std::string utm_pair_residuals =
    "\n401191.0938 7503325.5000    -0.3750"
    "\n401192.0000 7503326.0000     0.3750";
// Holds for windows of 15 and of 1 alike: as stored, the samples are 0.90625 apart in x and 0.5 in
// y, so each lies inside the other's window both times. The deviation is sqrt(0.5625 / 2) =
// 0.530330, from n * sum_z2 - sum_z * sum_z = 0.5625 over n(n - 1) = 2.
const folder_files utm_pair_results = {
    {"statistics.dat", header + "\n401191.0938 7503325.5000    -0.3750   500.2500 500.625000 0.530330 2"
                                "\n401192.0000 7503326.0000     0.3750   501.0000 500.625000 0.530330 2"},
    {"out.dat", utm_pair_residuals},
    {"out.spr", spring_file(utm_pair_residuals)}};
// Longitude and latitude in degrees, with windows of about ten metres.
const std::string degrees_pair_residuals =
    "\n  -47.1235   -23.5432    -0.8750"
    "\n  -47.1235   -23.5432     0.8750";
// Samples 0 and 1 are 3 apart along y, 1 and 2 another 3: dy decides what each window holds.
const std::string column = "0 0 1\n0 3 3\n0 6 5\n";
// Its residuals with dx = dy = 4.
const std::string column_residuals_4 =
    "\n    0.0000     0.0000    -1.0000"
    "\n    0.0000     3.0000     0.0000"
    "\n    0.0000     6.0000     1.0000";
// The window of the first sample reaches from y = -4 to 4 and holds z = 1 and 3: mean 2, deviation
// sqrt(2). The middle one reaches from -1 to 7 and holds all three: mean 3, deviation sqrt(24 / 6)
// = 2. The last holds 3 and 5, with mean 4 and residual 1.
const folder_files column_results_4 = {
    {"statistics.dat", header + "\n    0.0000     0.0000    -1.0000     1.0000 2.000000 1.414214 2"
                                "\n    0.0000     3.0000     0.0000     3.0000 3.000000 2.000000 3"
                                "\n    0.0000     6.0000     1.0000     5.0000 4.000000 1.414214 2"},
    {"out.dat", column_residuals_4},
    {"out.spr", spring_file(column_residuals_4)}};
// pair_and_lone's residuals when every window holds all three samples.
const std::string infinite_window_residuals =
    "\n  100.0000   200.0000    -0.6667"
    "\n  100.5000   200.5000     1.3333"
    "\n7500000.5000   100.0000    -0.6667";
// A comma-separated export of twelve samples: every line is skipped.
const std::string comma_export = [] {
    // The lines run from "400000,7500000,500" to "400011,7500000,511". Twelve is more than the ten
    // lines reported one by one, so the case also reaches the closing total.
    std::string text;
    for (int i = 0; i < 12; ++i) {
        text += std::to_string(400000 + i) + ",7500000," + std::to_string(500 + i) + "\n";
    }
    return text;
}();
const std::string ten_skipped_lines = [] {
    std::string text;
    for (int line = 1; line <= 10; ++line) {
        text += "\nLine " + std::to_string(line) + " of in.dat skipped: it does not hold three numbers";
    }
    return text;
}();

// in.dat as an editor saves it while the questions wait: written over in place, or written as a
// new file that is then renamed over the old one; or removed.
const std::string saved_in_dat = column;
// The name in.dat stays and its content changes from the row's "9 9 9" to three samples, so a run
// that used the earlier content would give one record instead of three.
void save_in_place(const std::filesystem::path& folder) { write_bytes(folder / "in.dat", saved_in_dat); }
// Differs from saving in place in that in.dat becomes another file. On POSIX systems, a handle
// opened before the rename would still read the old "9 9 9", so the case fails if the program
// keeps in.dat open from before the questions.
void save_by_renaming(const std::filesystem::path& folder) {
    write_bytes(folder / "in.dat.new", saved_in_dat);
    // Takes in.dat.new away as it replaces in.dat, so the expected folder needs no entry for the
    // temporary name. This overload throws if the rename fails.
    std::filesystem::rename(folder / "in.dat.new", folder / "in.dat");
}
// Doubles as a marker: the test compares while_asked with this very function to know that no
// in.dat may be left. A second function that removes the file would need the same treatment there.
void remove_in_dat(const std::filesystem::path& folder) { std::filesystem::remove(folder / "in.dat"); }

// Carries the row and no state of its own; the folder and the expected files are local to the test
// body, so rows share nothing through it.
class program_runs : public ::testing::TestWithParam<run_case> {};

// The order in which the expected map is filled decides which content wins: the run's results
// first, then earlier files where no result has that name, then in.dat, which overwrites any entry
// under its name.
TEST_P(program_runs, show_the_console_text_and_leave_exactly_these_files) {
    const run_case& c = GetParam();
    temporary_folder folder;
    folder_files expected;
    for (const auto& [name, bytes] : c.result_files) {
        // Only what the program writes is converted. Files the test writes itself are expected
        // back with exactly the bytes it gave them.
        expected[name] = testing::platform_text(bytes);
    }
    for (const auto& [name, bytes] : c.earlier) {
        // The same marker that files_in returns for a directory, so a folder made here compares
        // equal afterwards without its content being looked at.
        if (bytes == "<folder>") {
            std::filesystem::create_directory(folder / name);
        } else {
            write_bytes(folder / name, bytes);
        }
        // emplace leaves an existing entry alone, so a name already filled from result_files keeps
        // the new content. With no result files, as after a refused answer, every earlier file is
        // expected unchanged.
        expected.emplace(name, bytes);  // unless the run replaced it
    }
    if (c.in_dat) {
        write_bytes(folder / "in.dat", *c.in_dat);
        // Expects the input back as it was written: the program may read in.dat but not alter it.
        expected["in.dat"] = *c.in_dat;
    }
    testing::program_result result;
    if (c.while_asked != nullptr) {
        result = testing::run_program_changing(folder.path(), c.answers, c.while_asked);
        // The content written above no longer holds once the folder is changed during the run. The
        // entry is dropped first and put back only if a file remains.
        expected.erase("in.dat");
        // Any function but remove_in_dat is taken to leave saved_in_dat behind, so a new kind of
        // change with other content needs its own branch here.
        if (c.while_asked != remove_in_dat) {
            expected["in.dat"] = saved_in_dat;
        }
    } else {
        result = testing::run_program(folder.path(), c.answers);
    }
    // Compares the whole text, so an extra prompt, a missing note or a message in the wrong place
    // fails the row. The checks are EXPECT, so status and files are still compared after a
    // mismatch here.
    EXPECT_EQ(result.console, testing::platform_text(banner + c.console));
    EXPECT_EQ(result.exit_status, c.exit_status);
    // Map equality covers names and bytes in both directions: a leftover working file fails the
    // row just as a missing result does.
    EXPECT_EQ(files_in(folder.path()), expected);
}

// Where a row expects a note, the step follows from the single-precision value: 7500000 is held in
// steps of 0.5, 401191 in steps of 1/32. With windows of 15 the limit is 0.15, so only y is noted;
// with windows of 1 it is 0.01, and both are. GoogleTest needs the names from case_name() to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    table, program_runs,
    ::testing::Values(
        run_case{"normal_run", pair_and_lone, "1\n1\n", {}, prompts + pair_and_lone_end, 0, pair_and_lone_results},
        run_case{"crlf_line_ends_read_as_lf", "100 200 1\r\n100.5 200.5 3\r\n7500000.37 100 1\r\n", "1\n1\n", {},
                 prompts + pair_and_lone_end, 0, pair_and_lone_results},
        run_case{"earlier_results_are_replaced", pair_and_lone, "1\n1\n", earlier_results,
                 prompts + pair_and_lone_end, 0, pair_and_lone_results},
        run_case{"missing_in_dat", std::nullopt, "1\n1\n", earlier_results, "\nFile in.dat not found", 1, {}},
        run_case{"empty_in_dat", "", "1\n1\n", {}, prompts + "End of program", 0,
                 {{"statistics.dat", header}, {"out.dat", ""}, {"out.spr", spring_file("")}}},
        run_case{"lone_carriage_returns_end_lines", "100 200 1\r100.5 200.5 3\r7500000.37 100 1\r", "1\n1\n", {},
                 prompts + pair_and_lone_end, 0, pair_and_lone_results},
        // Window sizes that no sample can lie inside, and decimal commas, stop right after the answer.
        run_case{"zero_dx_is_refused", pair_and_lone, "0\n0\n", earlier_results,
                 dx_prompt + "\nThe window size dx must be greater than zero", 1, {}},
        run_case{"negative_dx_is_refused", pair_and_lone, "-5\n", earlier_results,
                 dx_prompt + "\nThe window size dx must be greater than zero", 1, {}},
        run_case{"not_a_number_dx_is_refused", pair_and_lone, "nan\n1\n", earlier_results,
                 dx_prompt + "\nThe window size dx must be greater than zero", 1, {}},
        run_case{"zero_dy_is_refused", pair_and_lone, "1\n0\n", earlier_results,
                 prompts + "\nThe window size dy must be greater than zero", 1, {}},
        run_case{"decimal_comma_in_dx_is_refused_before_its_value", pair_and_lone, "0,5\n", earlier_results,
                 dx_prompt + "\nThe window size dx must be written with a decimal point, as in 1.5", 1, {}},
        run_case{"both_sizes_joined_by_a_comma_are_refused", pair_and_lone, "150,150\n", earlier_results,
                 dx_prompt + "\nThe window size dx must be written with a decimal point, as in 1.5", 1, {}},
        run_case{"decimal_comma_in_dy_is_refused", pair_and_lone, "1\n1,5\n", earlier_results,
                 prompts + "\nThe window size dy must be written with a decimal point, as in 1.5", 1, {}},
        run_case{"comma_and_blank_after_dx_leave_dy_to_dx", column, "4, 1\n", {}, prompts + "End of program", 0,
                 {{"statistics.dat", header + "\n    0.0000     0.0000    -1.0000     1.0000 2.000000 1.414214 2"
                                              "\n    0.0000     3.0000     0.0000     3.0000 3.000000 2.000000 3"
                                              "\n    0.0000     6.0000     1.0000     5.0000 4.000000 1.414214 2"},
                  {"out.dat", column_residuals_4},
                  {"out.spr", spring_file(column_residuals_4)}}},
        // An infinite window is never narrower than a step of the coordinates: no note.
        run_case{"infinite_window_takes_in_every_sample", pair_and_lone, "inf\n", {}, prompts + "End of program", 0,
                 {{"statistics.dat", header + "\n  100.0000   200.0000    -0.6667     1.0000 1.666667 1.154701 3"
                                              "\n  100.5000   200.5000     1.3333     3.0000 1.666667 1.154701 3"
                                              "\n7500000.5000   100.0000    -0.6667     1.0000 1.666667 1.154701 3"},
                  {"out.dat", infinite_window_residuals},
                  {"out.spr", spring_file(infinite_window_residuals)}}},
        // dx = 0.25 near 7,500,000: both bounds round to the centre's own x, as the note warns first.
        run_case{"windows_narrower_than_the_coordinate_steps_hold_nothing", "7500000 100 1\n7500000 200 2\n",
                 "0.25\n", earlier_results, prompts + note("x", "0.5") + "\nNo sample lies inside any window", 1, {}},
        run_case{"not_a_number_coordinates_lie_in_no_window", "nan 1 1\n1 nan 2\n", "1\n", earlier_results,
                 prompts + "\nNo sample lies inside any window", 1, {}},
        run_case{"dx_not_a_number", pair_and_lone, "abc\n1\n", earlier_results,
                 dx_prompt + "\nThe window size dx must be a number", 1, {}},
        run_case{"dy_not_a_number_takes_dx", column, "4\nabc\n", {}, prompts + "End of program", 0,
                 {{"statistics.dat", header + "\n    0.0000     0.0000    -1.0000     1.0000 2.000000 1.414214 2"
                                              "\n    0.0000     3.0000     0.0000     3.0000 3.000000 2.000000 3"
                                              "\n    0.0000     6.0000     1.0000     5.0000 4.000000 1.414214 2"},
                  {"out.dat", column_residuals_4},
                  {"out.spr", spring_file(column_residuals_4)}}},
        run_case{"input_ends_after_dx_so_dy_takes_dx", column, "4\n", {}, prompts + "End of program", 0,
                 {{"statistics.dat", header + "\n    0.0000     0.0000    -1.0000     1.0000 2.000000 1.414214 2"
                                              "\n    0.0000     3.0000     0.0000     3.0000 3.000000 2.000000 3"
                                              "\n    0.0000     6.0000     1.0000     5.0000 4.000000 1.414214 2"},
                  {"out.dat", column_residuals_4},
                  {"out.spr", spring_file(column_residuals_4)}}},
        run_case{"two_answers_on_one_line", column, "1 2\n", {}, prompts + "End of program", 0,
                 {{"statistics.dat", header + "\n    0.0000     0.0000     0.0000     1.0000 1.000000 " +
                                              testing::lone_spread_text() + " 1"
                                              "\n    0.0000     3.0000     0.0000     3.0000 3.000000 " +
                                              testing::lone_spread_text() + " 1"
                                              "\n    0.0000     6.0000     0.0000     5.0000 5.000000 " +
                                              testing::lone_spread_text() + " 1"},
                  {"out.dat", "\n    0.0000     0.0000     0.0000"
                              "\n    0.0000     3.0000     0.0000"
                              "\n    0.0000     6.0000     0.0000"},
                  {"out.spr", spring_file("\n    0.0000     0.0000     0.0000"
                                          "\n    0.0000     3.0000     0.0000"
                                          "\n    0.0000     6.0000     0.0000")}}},
        run_case{"skipped_lines_are_reported", "x y z\n" + pair_and_lone + "1,2,3\n", "1\n1\n", {},
                 prompts + "\nLine 1 of in.dat skipped: it does not hold three numbers"
                           "\nLine 5 of in.dat skipped: it does not hold three numbers" + pair_and_lone_end,
                 0, pair_and_lone_results},
        run_case{"comma_separated_export_leaves_earlier_results", comma_export, "1\n1\n", earlier_results,
                 prompts + ten_skipped_lines + "\nLines of in.dat skipped in all: 12"
                           "\nNo sample could be read from in.dat",
                 1, {}},
        run_case{"decimal_comma_gives_no_sample", "1,5 2,5 10,25\n\n3,5 4,5 12,75\n", "1\n1\n", {},
                 prompts + "\nLine 1 of in.dat skipped: it does not hold three numbers"
                           "\nLine 3 of in.dat skipped: it does not hold three numbers"
                           "\nNo sample could be read from in.dat",
                 1, {}},
        // A spreadsheet's tab-separated text in a decimal-comma locale, with whole-metre coordinates.
        run_case{"decimal_comma_after_the_third_number_is_never_cut", "401191\t7503325\t12,5\n401192\t7503326\t13,25\n",
                 "1\n1\n", earlier_results,
                 prompts + "\nLine 1 of in.dat skipped: it does not hold three numbers"
                           "\nLine 2 of in.dat skipped: it does not hold three numbers"
                           "\nNo sample could be read from in.dat",
                 1, {}},
        run_case{"id_column_first_gives_no_sample", "P1 400000.5 7500000.5 12.5\nP2 400001.5 7500000.5 13\n",
                 "1\n1\n", earlier_results,
                 prompts + "\nLine 1 of in.dat skipped: it does not hold three numbers"
                           "\nLine 2 of in.dat skipped: it does not hold three numbers"
                           "\nNo sample could be read from in.dat",
                 1, {}},
        run_case{"blank_lines_only_give_empty_results", "\n  \n\t\r\n\r\n", "1\n1\n", earlier_results,
                 prompts + "End of program", 0,
                 {{"statistics.dat", header}, {"out.dat", ""}, {"out.spr", spring_file("")}}},
        run_case{"result_name_taken_by_a_folder", pair_and_lone, "1\n1\n",
                 with(earlier_results, "out.spr", "<folder>"),
                 prompts + note("x", "0.5") + "\nFile out.spr could not be written: " +
                     std::make_error_code(std::errc::is_a_directory).message(),
                 1, {}},
        // A folder opens, or is refused, as a file; either way it cannot be read.
        run_case{"in_dat_that_is_a_folder_cannot_be_read", std::nullopt, "1\n1\n",
                 with(earlier_results, "in.dat", "<folder>"), prompts + "\nFile in.dat could not be read", 1, {}},
        // Coordinates held in steps of more than a hundredth of the window: a note, and the same figures.
        run_case{"utm_northings_coarser_than_a_hundredth_of_dy", utm_pair, "15\n15\n", {},
                 prompts + note("y", "0.5") + "\nEnd of program", 0, utm_pair_results},
        run_case{"utm_eastings_and_northings_coarser_than_the_window", utm_pair, "1\n1\n", {},
                 prompts + note("x", "0.03125") + note("y", "0.5") + "\nEnd of program", 0, utm_pair_results},
        run_case{"degrees_coarser_than_a_window_of_metres", "-47.123456 -23.54321 731.5\n-47.12349 -23.54318 733.25\n",
                 "0.0001\n0.0001\n", {}, prompts + note("x", "3.8147e-06") + note("y", "1.90735e-06") + "\nEnd of program",
                 0,
                 {{"statistics.dat", header + "\n  -47.1235   -23.5432    -0.8750   731.5000 732.375000 1.237437 2"
                                              "\n  -47.1235   -23.5432     0.8750   733.2500 732.375000 1.237437 2"},
                  {"out.dat", degrees_pair_residuals},
                  {"out.spr", spring_file(degrees_pair_residuals)}}},
        // The first sample's y counts, its x not; the infinite x and y take no part.
        run_case{"not_a_number_and_infinite_coordinates_take_no_part_in_the_step",
                 "nan 7500000 1\ninf 2 2\n1 inf 3\n1 2 4\n", "1\n1\n", {},
                 prompts + note("y", "0.5") + "\nEnd of program", 0,
                 {{"statistics.dat", header + "\n    1.0000     2.0000     0.0000     4.0000 4.000000 " +
                                              testing::lone_spread_text() + " 1"},
                  {"out.dat", "\n    1.0000     2.0000     0.0000"},
                  {"out.spr", spring_file("\n    1.0000     2.0000     0.0000")}}},
        // y all zero, below any step: no note however thin the window along y.
        run_case{"coordinates_of_zero_have_no_step", "0 0 1\n0.5 0 3\n1 0 5\n", "1 1e-6\n", {},
                 prompts + "End of program", 0,
                 {{"statistics.dat", header + "\n    0.0000     0.0000    -1.0000     1.0000 2.000000 1.414214 2"
                                              "\n    0.5000     0.0000     0.0000     3.0000 3.000000 2.000000 3"
                                              "\n    1.0000     0.0000     1.0000     5.0000 4.000000 1.414214 2"},
                  {"out.dat", "\n    0.0000     0.0000    -1.0000"
                              "\n    0.5000     0.0000     0.0000"
                              "\n    1.0000     0.0000     1.0000"},
                  {"out.spr", spring_file("\n    0.0000     0.0000    -1.0000"
                                          "\n    0.5000     0.0000     0.0000"
                                          "\n    1.0000     0.0000     1.0000")}}},
        run_case{"coordinates_near_the_largest_value_noted_in_exponent_form", "1e38 0 1\n", "1e30 1e30\n",
                 earlier_results, prompts + note("x", "1.01412e+31") + "\nNo sample lies inside any window", 1, {}},
        // in.dat saved while the questions wait: the file read is the one saved.
        run_case{"in_dat_saved_in_place_while_asked", "9 9 9\n", "4\n4\n", earlier_results, prompts + "End of program", 0,
                 column_results_4, save_in_place},
        run_case{"in_dat_saved_by_renaming_a_new_file_over_it_while_asked", "9 9 9\n", "4\n4\n", earlier_results,
                 prompts + "End of program", 0,
                 column_results_4, save_by_renaming},
        run_case{"in_dat_removed_while_asked_is_not_found", "9 9 9\n", "4\n4\n", earlier_results,
                 prompts + "\nFile in.dat not found", 1, {}, remove_in_dat}),
    testing::case_name());

// Unlike input that ends after dx, where dy can fall back on dx, nothing here can stand in for the
// first answer, so the run must stop with the message that "abc" also gets.
TEST(program, no_standard_input_at_all_is_not_a_number) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", pair_and_lone);
    const testing::program_result result = testing::run_program_without_input(folder.path());
    EXPECT_EQ(result.console,
              testing::platform_text(banner + "\n\nEnter the window size dx: \nThe window size dx must be a number"));
    EXPECT_EQ(result.exit_status, 1);
    // The listing holds in.dat alone: the run must end before it creates any result file.
    EXPECT_EQ(folder_listing(folder.path()), "in.dat\n");
}

// Uses the input and answers of the normal_run row, so that tests built on run_in_process, such as
// those of the closing console window, rest on a run shown to behave like the real program.
TEST(program, in_process_run_matches_the_program) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", pair_and_lone);
    const testing::program_result result = testing::run_in_process(folder.path(), "1\n1\n");
    // Compared without platform_text, unlike the console of the built program. No request for
    // Enter is expected either, as the call leaves out the third argument that the closing-window
    // tests set to true.
    EXPECT_EQ(result.console, banner + prompts + pair_and_lone_end);
    EXPECT_EQ(result.exit_status, 0);
    folder_files expected;
    for (const auto& [name, bytes] : pair_and_lone_results) {
        // The result files are still converted, since the in-process run writes them to a real
        // folder as the program does.
        expected[name] = testing::platform_text(bytes);
    }
    expected["in.dat"] = pair_and_lone;
    EXPECT_EQ(files_in(folder.path()), expected);
}

}  // namespace
}  // namespace window_residuals
