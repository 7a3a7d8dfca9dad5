// The library's window sizes read from text, its precision notes and its checks of a whole run,
// against the console: the C library's "%f" on a stream as the console reads an answer, and the
// console program's own messages and notes for the same answers and the same in.dat.
#include "window_residuals.h"

#include "processor.hpp"
#include "window_statistics/window_statistics.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace window_residuals {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// These must match the console's output character for character, line breaks included, because
// console_after finds its place by searching for them.
const std::string dx_prompt = "\n\nEnter the window size dx: ";
const std::string dy_prompt = "\nEnter the window size dy: ";

// The console run on a one-sample in.dat with `answers`: what it writes after `prompt`.
std::string console_after(const std::string& answers, const std::string& prompt) {
    testing::temporary_folder folder;
    testing::write_bytes(folder / "in.dat", "1 2 3\n");
    const std::string console = testing::run_in_process(folder.path(), answers).console;
    // A missing prompt is recorded as a failure but does not stop the test: the whole console text
    // comes back, so the comparisons that follow still have something to show.
    const std::size_t at = console.find(prompt);
    EXPECT_NE(at, std::string::npos) << console;
    return at == std::string::npos ? console : console.substr(at + prompt.size());
}

// The console's failure for the answer, or empty where it goes on: the line right after its prompt.
std::string console_failure(const std::string& after_prompt, const std::string& name) {
    // The failure must begin at the very first character after the prompt. A failure naming the
    // other size, or one that comes later in the output, therefore gives an empty result.
    const std::string failure = "\nThe window size " + name + " ";
    if (after_prompt.compare(0, failure.size(), failure) != 0) {
        return {};
    }
    // The search starts at 1 to step over the line break that opens the failure. For "\nab\n" the
    // end is found at 3, and the 2 characters from index 1 are "ab". Without a second line break
    // the rest of the text is taken.
    const std::size_t end = after_prompt.find('\n', 1);
    return after_prompt.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// Serves two tables: in library_window_size_text the text is typed as an answer, in
// library_run_checks it is the whole content of in.dat.
struct answer {
    const char* name;
    std::string text;
};

class library_window_size_text : public ::testing::TestWithParam<answer> {};

TEST_P(library_window_size_text, is_read_as_the_console_reads_the_answer) {
    const std::string& text = GetParam().text;
    // The starting values of value, stop and message are ones that no case expects, so an output
    // the library leaves unwritten shows up as a mismatch.
    float value = -99;
    std::size_t stop = 99;
    char message[256] = "untouched";
    const int status = wr_read_window_size(text.c_str(), "dx", &value, &stop, message, sizeof message);

    // The number and where it ends, as "%f" reads them from a stream.
    std::FILE* stream = testing::temporary_stream();
    ASSERT_NE(stream, nullptr);
    // Written by length and then rewound, so that the scan starts at the first character; an empty
    // text leaves an empty stream.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    float read = 0;
    // A mismatch gives 0 and an empty stream gives EOF, so "abc" and "" both count as no number.
    const bool a_number = std::fscanf(stream, "%f", &read) == 1;
    // Taken before the stream is closed. The character that ended the number counts as unread:
    // "2abc" gives 1, and "  7\n" gives 3, the leading blanks included.
    const long read_to = std::ftell(stream);
    std::fclose(stream);
    // Value and stop are compared whenever a number was read, even if the size is then refused:
    // "-1" must still give -1 and its end along with the failure. Without a number stop must be 0,
    // while value is not checked.
    if (a_number) {
        EXPECT_EQ(bits_of(value), bits_of(read));
        EXPECT_EQ(stop, static_cast<std::size_t>(read_to));
    } else {
        EXPECT_EQ(status, WR_FAILED);
        EXPECT_EQ(stop, 0u);
    }

    // The message, as the console writes it right after the answer to dx.
    const std::string dx_failure = console_failure(console_after(text, dx_prompt), "dx");
    // The status is judged by the console's text alone: no failure right after the prompt means
    // WR_OK, and then the library's message must be empty too.
    EXPECT_EQ(status, dx_failure.empty() ? WR_OK : WR_FAILED);
    EXPECT_EQ(message, dx_failure);

    // And to dy, where the console goes on with dx's size when the answer holds no number.
    const int dy_status = wr_read_window_size(text.c_str(), "dy", &value, &stop, message, sizeof message);
    // The leading "1 " answers dx, and the blank ends that number, so the text under test is what
    // the console reads for dy. With "2abc" the console is given "1 2abc".
    const std::string dy_failure = console_failure(console_after("1 " + text, dy_prompt), "dy");
    // The two can be compared when a number was read or the console failed. In the remaining case
    // the console has quietly gone on, so there is no console message to hold the library to, and
    // its own is spelled out below.
    if (a_number || !dy_failure.empty()) {
        EXPECT_EQ(dy_status, dy_failure.empty() ? WR_OK : WR_FAILED);
        EXPECT_EQ(message, dy_failure);
    } else {
        EXPECT_EQ(dy_status, WR_FAILED);
        EXPECT_STREQ(message, "The window size dy must be a number");
    }
}

INSTANTIATE_TEST_SUITE_P(
    table, library_window_size_text,
    ::testing::Values(
        //     name, the answer's text
        answer{"exponent_without_digits", "1e"},
        answer{"point_and_exponent_without_digits", "1.5e"},
        answer{"exponent_sign_without_digits", "1e+"},
        answer{"exponent_then_text", "2e0x"},
        answer{"number_then_text", "2abc"},
        answer{"comma_at_the_end", "1,"},
        answer{"comma_at_the_end_of_two", "2,"},
        answer{"comma_then_blank", "150, 200"},
        answer{"comma_then_text", "2,x"},
        answer{"both_sizes", "150 200"},
        answer{"decimal_comma", "1,5"},
        answer{"decimal_comma_below_one", "0,5"},
        answer{"decimal_comma_after_exponent_without_digits", "2e,5"},
        answer{"text", "abc"},
        answer{"nothing", ""},
        answer{"blanks_and_a_line_end", "  7\n"},
        answer{"line_ends_first", "\r\n\t 7.25"},
        answer{"negative", "-1"},
        answer{"zero", "0"},
        answer{"not_a_number", "nan"},
        answer{"infinity", "inf"},
        answer{"hexadecimal", "0x1p3"},
        answer{"beyond_single_precision", "1e39"},
        answer{"below_single_precision", "1e-50"},
        answer{"sign_alone", "-"},
        answer{"point_alone", "."}),
    testing::case_name{});

TEST(library_window_size_text, refuses_what_it_cannot_take) {
    // Left unset on purpose: these calls are judged by their status alone, and nothing reads the
    // outputs afterwards. Each call spoils one argument and keeps the others valid, so each
    // refusal has a single cause.
    float value;
    std::size_t stop;
    char message[128];
    EXPECT_EQ(wr_read_window_size(nullptr, "dx", &value, &stop, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_read_window_size("1", "dz", &value, &stop, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_read_window_size("1", nullptr, &value, &stop, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_read_window_size("1", "dx", nullptr, &stop, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_read_window_size("1", "dx", &value, nullptr, message, sizeof message), WR_BAD_ARGUMENT);
}

// The samples of in.dat as the library reads them.
struct read_samples {
    // The three vectors run in parallel: index i in each belongs to the same sample.
    std::vector<float> x;
    std::vector<float> y;
    std::vector<float> z;
    std::int64_t skipped = 0;
};

read_samples samples_of(const std::filesystem::path& in_dat) {
    wr_samples* samples = nullptr;
    char message[256];
    read_samples read;
    EXPECT_EQ(wr_read_samples(in_dat.u8string().c_str(), 0, -1, &samples, message, sizeof message), WR_OK) << message;
    // If the read failed and gave no samples, the result stays empty and the failed expectation
    // above tells why. Otherwise everything is copied into vectors before wr_samples_free, so the
    // result does not depend on the library's memory.
    if (samples != nullptr) {
        const std::int64_t n = wr_samples_count(samples);
        read.x.assign(wr_samples_x(samples), wr_samples_x(samples) + n);
        read.y.assign(wr_samples_y(samples), wr_samples_y(samples) + n);
        read.z.assign(wr_samples_z(samples), wr_samples_z(samples) + n);
        read.skipped = wr_samples_skipped(samples);
        wr_samples_free(samples);
    }
    return read;
}

// The sizes stand here twice, as numbers for the library and as text for the console. The two must
// be changed together, or the notes compared would be for different windows.
struct note_case {
    const char* name;
    std::string in_dat;
    float dx, dy;
    const char* answers;  // the same sizes as the console's answers
};

class library_precision_notes : public ::testing::TestWithParam<note_case> {};

TEST_P(library_precision_notes, are_the_consoles_notes_for_the_same_samples) {
    const note_case& c = GetParam();
    testing::temporary_folder folder;
    testing::write_bytes(folder / "in.dat", c.in_dat);
    const std::string console = testing::run_in_process(folder.path(), c.answers).console;
    std::string console_notes;
    // Each note is taken with the line break before it and without the one after it, which may
    // open the next note. "\nNote: a\nNote: b\n" is gathered as "\nNote: a\nNote: b", with no
    // break taken twice.
    for (std::size_t at = console.find("\nNote: "); at != std::string::npos; at = console.find("\nNote: ", at + 1)) {
        console_notes += console.substr(at, console.find('\n', at + 1) - at);
    }
    const read_samples read = samples_of(folder / "in.dat");
    const float largest_x = wr_largest_magnitude(read.x.data(), static_cast<std::int64_t>(read.x.size()));
    const float largest_y = wr_largest_magnitude(read.y.data(), static_cast<std::int64_t>(read.y.size()));
    char notes[1024] = "untouched";
    const std::int32_t count = wr_precision_notes(largest_x, largest_y, c.dx, c.dy, notes, sizeof notes);
    EXPECT_EQ(notes, console_notes);
    // As each gathered note brings exactly its leading line break, counting the breaks counts the
    // notes.
    std::int32_t console_count = 0;
    for (const char ch : console_notes) {
        console_count += ch == '\n' ? 1 : 0;
    }
    EXPECT_EQ(count, console_count);
    if (count > 0) {
        // Cut to the room given, and told so.
        char cut[12];
        // Twelve characters leave room for eleven and the terminator, hence sizeof cut - 1 below.
        // The result -1 stands for text that did not fit, and no room at all counts the same way
        // when there are notes.
        EXPECT_EQ(wr_precision_notes(largest_x, largest_y, c.dx, c.dy, cut, sizeof cut), -1);
        EXPECT_EQ(cut, console_notes.substr(0, sizeof cut - 1));
        EXPECT_EQ(wr_precision_notes(largest_x, largest_y, c.dx, c.dy, nullptr, 0), -1);
    } else {
        // With nothing to write, even a null buffer of size 0 is enough, so the result is the
        // count 0 and not -1.
        EXPECT_EQ(wr_precision_notes(largest_x, largest_y, c.dx, c.dy, nullptr, 0), 0);
    }
}

// Neighbouring single-precision values lie 0.03125 apart near 401191 and 0.5 apart near 7503326,
// so the same size of 1 spans far fewer steps along y than along x in the first case.
INSTANTIATE_TEST_SUITE_P(
    table, library_precision_notes,
    ::testing::Values(
        //        name, in.dat, dx, dy, the console's answers
        note_case{"northings_of_utm", "401191 200 1\n7503326 100 2\n", 1, 1, "1\n1\n"},
        note_case{"both_axes", "400000 7500000 1\n", 1, 1, "1\n1\n"},
        note_case{"none_for_small_coordinates", "1 2 3\n-4 5 6\n", 1, 1, "1\n1\n"},
        note_case{"none_for_an_infinite_window", "7500000 7500000 1\n", inf, 1, "inf\n1\n"},
        note_case{"only_finite_coordinates_count", "nan inf 1\n-inf 5 2\n-3 nan 3\n", 1e-6f, 1e-6f, "1e-6\n1e-6\n"},
        note_case{"none_below_the_smallest_normal_value", "1e-40 -1e-40 1\n", 1e-45f, 1e-45f, "1e-45\n1e-45\n"},
        note_case{"the_largest_step", "3e38 1 1\n", 1, 1, "1\n1\n"},
        note_case{"none_without_a_sample", "x y z\n", 1e-30f, 1e-30f, "1e-30\n1e-30\n"}),
    testing::case_name{});

TEST(library_largest_magnitude, is_that_of_the_finite_values_alone) {
    struct magnitude_case {
        std::vector<float> values;
        float largest;
    };
    const magnitude_case cases[] = {
        //  values, the largest finite |value|
        {{1, -7500000.5f, 3}, 7500000.5f},
        {{nan, -inf, inf, -2}, 2},
        {{-0.0f, 1e-45f}, 1e-45f},
        {{nan, inf}, 0},
        {{-0.0f}, 0},
        {{}, 0},
    };
    for (const magnitude_case& c : cases) {
        const float largest = wr_largest_magnitude(c.values.data(), static_cast<std::int64_t>(c.values.size()));
        // Compared by bits because 0.0f == -0.0f: the case of -0.0f alone must give a positive
        // zero, which a plain comparison would not tell apart.
        EXPECT_EQ(bits_of(largest), bits_of(c.largest)) << c.largest;
    }
    // A null pointer gives 0 even with a count of 3, so the count alone must not lead to a read.
    EXPECT_EQ(wr_largest_magnitude(nullptr, 3), 0.0f);
}

// The checks of a whole run, on what the library read and found, against the console's run of the
// same in.dat.
class library_run_checks : public ::testing::TestWithParam<answer> {};

TEST_P(library_run_checks, fail_where_the_console_fails) {
    testing::temporary_folder folder;
    testing::write_bytes(folder / "in.dat", GetParam().text);
    const testing::program_result run = testing::run_in_process(folder.path(), "1\n1\n");
    // The failure is expected as the last line with no line break after it. If the output has no
    // line break at all, npos + 1 wraps to 0 and the whole text is taken.
    const std::string last_line = run.console.substr(run.console.rfind('\n') + 1);

    const read_samples read = samples_of(folder / "in.dat");
    const auto count = static_cast<std::int64_t>(read.x.size());
    char message[256] = "untouched";
    const int read_status = wr_check_samples_read(count, read.skipped, message, sizeof message);
    // Decides both the expected status and the expected message, so the library may report this
    // failure exactly when the console ends with it.
    const bool none_read = last_line == "No sample could be read from in.dat";
    EXPECT_EQ(read_status, none_read ? WR_FAILED : WR_OK);
    EXPECT_EQ(message, none_read ? last_line : "");

    std::vector<std::int32_t> npts_win(read.x.size());
    std::vector<double> mean(read.x.size());
    std::vector<double> std_dev(read.x.size());
    std::vector<double> residual(read.x.size());
    std::int64_t records = -1;
    // Runs even when no sample was read, with a count of 0 and empty vectors, and must still
    // succeed. The sizes 1 and 1 have to match the console's answers above.
    ASSERT_EQ(wr_window_figures(read.x.data(), read.y.data(), read.z.data(), count, 1, 1, nullptr, 0, npts_win.data(),
                                mean.data(), std_dev.data(), residual.data(), &records, nullptr, nullptr, nullptr,
                                message, sizeof message),
              WR_OK);
    // For an empty in.dat both count and records are 0, yet this check must pass: the console's
    // last line is then about reading, so the lack of samples is not reported a second time as a
    // lack of windows.
    const int records_status = wr_check_records(count, records, message, sizeof message);
    const bool no_window = last_line == "No sample lies inside any window";
    EXPECT_EQ(records_status, no_window ? WR_FAILED : WR_OK);
    EXPECT_EQ(message, no_window ? last_line : "");
    EXPECT_EQ(run.exit_status, none_read || no_window ? 1 : 0) << run.console;
}

// At 4e7 neighbouring values are 4 apart, so 4e7 - 1 and 4e7 + 1 both round back to 4e7. A sample
// on a bound is outside, so that sample is not even in its own window, and the run ends with no
// records.
INSTANTIATE_TEST_SUITE_P(
    table, library_run_checks,
    ::testing::Values(
        //     name, in.dat
        answer{"empty", ""},
        answer{"blank_lines_alone", "\n \r\n"},
        answer{"skipped_lines_alone", "x y z\n1,5 2 3\n"},
        answer{"skipped_lines_and_a_sample", "x y z\n1 2 3\n"},
        answer{"samples_inside_no_window", "nan 1 1\n1 nan 2\n"},
        answer{"a_window_narrower_than_its_coordinates_steps", "4e7 1 1\n"},
        answer{"a_sample", "1 2 3\n"}),
    testing::case_name{});

}  // namespace
}  // namespace window_residuals

namespace window_residuals {
namespace {

// A window's bounds along x as the library gives them, against the plain scan: a sample on a bound
// is outside, the next single-precision value inward is inside; and a larger centre never has a
// lower bound, which the strips rely on to know which samples a strip's windows reach.
TEST(library_window_bounds, are_those_the_plain_scan_holds_samples_between) {
    std::mt19937 random(28);
    // Kept in step with half_widths, entry by entry. The first two centres must stay 7500000, as
    // the check of two centres further down reads them. Values there are 0.5 apart, so 0.25 falls
    // back onto the centre while 0.3 rounds out to the next value.
    std::vector<float> centres = {7500000.0f, 7500000.0f, 0.0f, -3.5f, 1e30f, 401191.09f};
    std::vector<float> half_widths = {0.25f, 0.3f, 1.0f, 0.1f, 1e20f, 15.0f};
    std::uniform_real_distribution<float> anywhere(-1e7f, 1e7f);
    std::uniform_real_distribution<float> widths(1e-3f, 1e3f);
    for (int k = 0; k < 200; ++k) {
        centres.push_back(anywhere(random));
        half_widths.push_back(widths(random));
    }
    char message[256];
    for (std::size_t k = 0; k < centres.size(); ++k) {
        float low = 0.0f;
        float high = 0.0f;
        // One centre a call, because a call takes a single half-width and here each centre has its
        // own.
        ASSERT_EQ(wr_window_bounds(&centres[k], 1, half_widths[k], &low, &high, message, sizeof message), WR_OK);
        const window_size size{half_widths[k], 1.0f};
        // Where both bounds have rounded onto the centre, the value after low already lies beyond
        // high, so all four probes are expected outside.
        for (const float probe : {low, std::nextafter(low, inf), std::nextafter(high, -inf), high}) {
            // Sample 0 is the centre and sample 1 the probe. Both have y = 0 with a half-width of
            // 1, so y shuts neither out, and a count of 2 means that the probe is inside along x.
            const sample_set samples{{centres[k], probe}, {0.0f, 0.0f}, {1.0f, 2.0f}};
            const bool inside = compute_window_stats(samples, 0, size).npts_win == 2;
            EXPECT_EQ(inside, probe > low && probe < high) << centres[k] << " +- " << half_widths[k] << " at " << probe;
        }
    }
    // 7500000 +- 0.25 rounds both bounds onto the centre: no window at all.
    float lows[2];
    float highs[2];
    ASSERT_EQ(wr_window_bounds(centres.data(), 2, 0.25f, lows, highs, message, sizeof message), WR_OK);
    EXPECT_EQ(lows[0], 7500000.0f);
    EXPECT_EQ(highs[0], 7500000.0f);
    // Sorted centres with one shared half-width must give sorted bounds. Equal neighbours are
    // allowed, as the repeated 7500000 gives equal bounds.
    std::vector<float> sorted(centres.begin(), centres.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<float> sorted_lows(sorted.size());
    std::vector<float> sorted_highs(sorted.size());
    ASSERT_EQ(wr_window_bounds(sorted.data(), static_cast<std::int64_t>(sorted.size()), 15.0f, sorted_lows.data(),
                               sorted_highs.data(), message, sizeof message),
              WR_OK);
    EXPECT_TRUE(std::is_sorted(sorted_lows.begin(), sorted_lows.end()));
    EXPECT_TRUE(std::is_sorted(sorted_highs.begin(), sorted_highs.end()));
    EXPECT_EQ(wr_window_bounds(nullptr, 1, 1.0f, lows, highs, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_window_bounds(centres.data(), -1, 1.0f, lows, highs, message, sizeof message), WR_BAD_ARGUMENT);
    // With no centres there is nothing to read or write, so null pointers are accepted here,
    // though a null input with a count of 1 is refused above.
    EXPECT_EQ(wr_window_bounds(nullptr, 0, 1.0f, nullptr, nullptr, message, sizeof message), WR_OK);
}

}  // namespace
}  // namespace window_residuals
