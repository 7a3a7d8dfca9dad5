// Loading in.dat: what each line yields, and what the console shows while loading.
#include "console_run/sample_loading.hpp"

#include "console_run/line_parsing.hpp"
#include "plain_reading.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>

namespace window_residuals {
namespace {

// Tests the reading of in.dat from a single line up to a whole file, and the table type that holds
// the samples read. One table calls the line parser directly. The loading tests write their text
// to a temporary stream, run the loader on it with a second stream as the console, and then
// compare samples, outcome and the exact console text. Odd and oversized inputs are run on each
// line-reading path and held against a plain reference reading instead of written-out results. The
// last tests cover a file changed between opening and loading, the room the tables keep, and the
// table's growth, copy, move and failed reservation.
constexpr float inf = std::numeric_limits<float>::infinity();

struct line_case {
    std::string text;
    line_kind kind;
    float x, y, z;  // for samples
};

class parse_line_cases : public ::testing::TestWithParam<line_case> {};

// The parser gets the line as a begin and an end pointer without a line break. The numbers are
// compared only when the line is a sample, so the zeros in the rows of the other kinds are fillers
// and promise nothing about what x, y and z hold after a rejected line.
TEST_P(parse_line_cases, yield_the_expected_sample_or_skip) {
    const line_case& c = GetParam();
    std::string line = c.text;  // the terminating zero comes with the string
    float x = 0, y = 0, z = 0;
    const line_kind kind = parse_sample_line(line.data(), line.data() + line.size(), x, y, z);
    ASSERT_EQ(kind, c.kind) << '"' << c.text << '"';
    if (kind == line_kind::sample) {
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        // NaN is unequal to itself, so EXPECT_EQ would fail even on the right result.
        if (std::isnan(c.z)) {
            EXPECT_TRUE(std::isnan(z));
        } else {
            EXPECT_EQ(z, c.z);
        }
    }
}

// Stands before the first number in one row and between the third number and a stray letter in
// another: the length of a line must change neither its kind nor its values.
const std::string long_padding(1200, ' ');

// The expected values are those of the nearest float. Around 7500000 floats lie 0.5 apart, so
// 7500000.37 becomes 7500000.5. 0x1p3 is 1 times 2 to the 3rd, 8. 1e39 is above the largest float,
// about 3.4e38, and gives infinity, while 1e-50 is below the smallest and gives 0. "1-2-3" is a
// sample because a sign that cannot continue a number starts the next one. A lone "\v" is not
// blank, unlike spaces, tabs and a carriage return.
INSTANTIATE_TEST_SUITE_P(
    table, parse_line_cases,
    ::testing::Values(
        //        text, kind, x, y, z
        line_case{"1 2 3", line_kind::sample, 1, 2, 3},
        line_case{"1\t2\t3\r", line_kind::sample, 1, 2, 3},
        line_case{"  -1.5   +2.25e1 3.", line_kind::sample, -1.5f, 22.5f, 3},
        line_case{"1 2 3 4", line_kind::sample, 1, 2, 3},
        line_case{"1 2 3 trailing text", line_kind::sample, 1, 2, 3},
        line_case{"1-2-3", line_kind::sample, 1, -2, -3},
        line_case{"7500000.37 100 1", line_kind::sample, 7500000.5f, 100, 1},
        line_case{"0x1p3 inf -NaN", line_kind::sample, 8, inf, std::nanf("")},
        line_case{"1e39 1e-50 -INFINITY", line_kind::sample, inf, 0, -inf},
        line_case{".5 5. 0", line_kind::sample, 0.5f, 5, 0},
        line_case{long_padding + "1 2 3", line_kind::sample, 1, 2, 3},
        line_case{"1 2 3" + long_padding + "x", line_kind::sample, 1, 2, 3},
        line_case{"", line_kind::blank, 0, 0, 0},
        line_case{" \t \r", line_kind::blank, 0, 0, 0},
        line_case{"xi yi zi", line_kind::not_a_sample, 0, 0, 0},
        line_case{"1,2,3", line_kind::not_a_sample, 0, 0, 0},
        // A decimal comma is never cut off, after the third number either; other commas end a number.
        line_case{"401191 7503325 12,5", line_kind::not_a_sample, 0, 0, 0},
        line_case{"1 2 1.234,5", line_kind::not_a_sample, 0, 0, 0},
        line_case{"1 2 inf,5", line_kind::not_a_sample, 0, 0, 0},
        line_case{"1 2 3, 5", line_kind::sample, 1, 2, 3},
        line_case{"1 2 3,x", line_kind::sample, 1, 2, 3},
        line_case{"1 2 3 4,5", line_kind::sample, 1, 2, 3},
        line_case{"1 2", line_kind::not_a_sample, 0, 0, 0},
        line_case{"1e 2 3", line_kind::not_a_sample, 0, 0, 0},  // "1" is read; "e 2 3" is not a number
        line_case{". 2 3", line_kind::not_a_sample, 0, 0, 0},
        line_case{"+-1 2 3", line_kind::not_a_sample, 0, 0, 0},
        line_case{"\v", line_kind::not_a_sample, 0, 0, 0}));

struct loaded {
    sample_set samples;
    loading_outcome outcome;
    std::string console;
};

// Runs the loader on a text as if it were in.dat and gathers all that it yields. Without a path
// argument the one that fastest_path picks is used, so only tests that name a path cover the
// others.
loaded load_text(const std::string& in_dat, line_reading_path path = fastest_path(line_reading_paths)) {
    std::FILE* file = testing::temporary_stream();
    std::FILE* console = testing::temporary_stream();
    EXPECT_NE(file, nullptr);
    EXPECT_NE(console, nullptr);
    std::fwrite(in_dat.data(), 1, in_dat.size(), file);
    // Rewinding writes out what is still buffered and puts the position back to the first byte. It
    // has to come before state_of, so that the state handed to the loader is that of the finished
    // file and no change is seen during loading.
    std::rewind(file);
    loaded result;
    result.outcome = load_sample_set(file, state_of(file), result.samples, console, nullptr, path);
    result.console = testing::read_all(console);
    std::fclose(file);
    std::fclose(console);
    return result;
}

TEST(sample_loading, keeps_file_order_and_skips_blank_and_bad_lines) {
    const loaded l = load_text("xi yi zi\n1 2 3\r\n\n \t\r\n4 5 6\r\n1,2,3\n7 8 9");
    ASSERT_EQ(l.samples.count(), 3);
    EXPECT_EQ(l.samples.x, (sample_table{1, 4, 7}));
    EXPECT_EQ(l.samples.y, (sample_table{2, 5, 8}));
    EXPECT_EQ(l.samples.z, (sample_table{3, 6, 9}));
    EXPECT_TRUE(l.outcome.complete);
    EXPECT_EQ(l.outcome.lines_skipped, 2);
    EXPECT_EQ(l.console,
              "\nLine 1 of in.dat skipped: it does not hold three numbers"
              "\nLine 6 of in.dat skipped: it does not hold three numbers");
}

TEST(sample_loading, shows_ten_warnings_then_the_total) {
    std::string in_dat;
    for (int i = 0; i < 12; ++i) {
        in_dat += "bad\n1 1 1\n";
    }
    const loaded l = load_text(in_dat);
    EXPECT_EQ(l.samples.count(), 12);
    EXPECT_EQ(l.outcome.lines_skipped, 12);
    std::string expected;
    for (int line = 1; line <= 19; line += 2) {
        expected += "\nLine " + std::to_string(line) + " of in.dat skipped: it does not hold three numbers";
    }
    expected += "\nLines of in.dat skipped in all: 12";
    EXPECT_EQ(l.console, expected);
}

TEST(sample_loading, ignores_a_byte_order_mark_at_the_start_only) {
    // Each literal is split after the mark because a hexadecimal escape takes in every hexadecimal
    // digit that follows: "\xBF1" would be read as one escape. On the second line the same three
    // bytes are ordinary characters, so no number starts there.
    const loaded l = load_text("\xEF\xBB\xBF" "1 2 3\n\xEF\xBB\xBF" "4 5 6\n");
    EXPECT_EQ(l.samples.count(), 1);
    EXPECT_EQ(l.console, "\nLine 2 of in.dat skipped: it does not hold three numbers");
}

TEST(sample_loading, takes_every_line_of_a_large_file) {
    std::string in_dat;
    for (int i = 0; i < 5000; ++i) {
        in_dat += std::to_string(i) + " " + std::to_string(2 * i) + " 1.5\n";
    }
    const loaded l = load_text(in_dat);
    ASSERT_EQ(l.samples.count(), 5000);
    EXPECT_EQ(l.samples.x[4999], 4999.0f);
    EXPECT_EQ(l.samples.y[4999], 9998.0f);
    EXPECT_EQ(l.console, "");
}

TEST(sample_loading, reads_lines_longer_than_a_read_block_whole) {
    // Lines of several megabytes run across the blocks in which in.dat is read.
    const std::string padding(3'000'000, ' ');
    // The second line is 6,000,005 characters long, with its numbers in the middle, and the third
    // has its numbers after 3,000,000 blanks and no line break at the end. A reader that parsed
    // each block by itself would lose or split them.
    const loaded l = load_text("1 2 3\n" + padding + "4 5 6" + padding + "\n" + padding + "7 8 9");
    EXPECT_EQ(l.samples.x, (sample_table{1, 4, 7}));
    EXPECT_EQ(l.console, "");
}

using testing::load_plainly;
using testing::reference_load;

// Compares bit for bit: a NaN equals a NaN of the same bits, which == would deny, and 0 differs
// from -0, which == would not see. The test for empty tables keeps memcmp from being called with
// the pointers of tables that may have no storage.
bool same_floats(const sample_table& a, const sample_table& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

struct hostile_case {
    const char* name;
    std::string in_dat;
};

// Each input on every line-reading path.
using hostile_row = std::tuple<hostile_case, path_entry<line_reading_path>>;
class hostile_inputs : public ::testing::TestWithParam<hostile_row> {};

// The expected result is worked out from the same text by load_plainly, so a new row needs only a
// name and its bytes. Strange content is never a failure of the loading itself: the outcome must
// be complete for each row.
TEST_P(hostile_inputs, load_as_the_plainest_reading_does) {
    const auto& [input, path] = GetParam();
    WINDOW_RESIDUALS_SKIP_WITHOUT(path);
    const loaded l = load_text(input.in_dat, path.path);
    const reference_load expected = load_plainly(input.in_dat);
    EXPECT_TRUE(l.outcome.complete);
    EXPECT_EQ(l.outcome.lines_skipped, expected.lines_skipped);
    EXPECT_EQ(l.console, expected.console);
    EXPECT_TRUE(same_floats(l.samples.x, expected.samples.x));
    EXPECT_TRUE(same_floats(l.samples.y, expected.samples.y));
    EXPECT_TRUE(same_floats(l.samples.z, expected.samples.z));
}

// An empty alphabet stands for all 256 byte values. The seed is fixed and the standard lays down
// the output of mt19937, so a row has the same bytes in each run; the remainder is used because
// the standard distributions may differ between libraries.
std::string random_bytes(std::size_t size, unsigned seed, const std::string& alphabet = "") {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = alphabet.empty() ? static_cast<char>(random() & 0xff) : alphabet[random() % alphabet.size()];
    }
    return bytes;
}

// Samples up to a line end whose first character is the last of the first 1 MiB read, then a
// line that is skipped and one more sample, so that a line end taken twice or missed shows in
// the line numbers and the samples.
std::string line_end_at_block_edge(const std::string& line_end) {
    constexpr std::size_t block = std::size_t{1} << 20;
    std::string text;
    // A line here has at most 13 characters: 7 digits, " 2 3" and a line end of two. The loop
    // stops at 1,048,544 characters or a little more, 1,048,556 at most, which leaves room for "4
    // 5 6" below. Without that margin the resize could cut the sample instead of padding it.
    while (text.size() + 32 < block) {
        text += std::to_string(text.size()) + " 2 3" + line_end;
    }
    text += "4 5 6";
    // Blanks fill up to 1,048,575 characters, so the line end starts at index 1,048,575, the last
    // of the first MiB. With "\r\n" the line feed is then the first character of the next block.
    text.resize(block - 1, ' ');
    return text + line_end + "bad" + line_end + "7 8 9" + line_end;
}

// A sample with a tail of letters up to a carriage return that is the last character of the
// `blocks`-th MiB read, then `rest`.
std::string long_line_to_block_edge(int blocks, const std::string& rest) {
    std::string text = "1 2 3 ";
    // For two blocks the text is 2,097,151 characters long, and the first character of `rest`
    // takes index 2,097,151, the last of the second MiB. The letters come after the third number,
    // so the line stays a sample.
    text.resize((std::size_t{1} << 20) * static_cast<std::size_t>(blocks) - 1, 'z');
    return text + rest;
}

// Some rows sit right at a limit. The digits of 184467.44073709551616 read without the point are 2
// to the 64th, one more than an unsigned 64-bit integer holds. 7e-46 lies just below half the
// smallest float, about 7.006e-46, and so rounds to 0. The 500 nines with e-480 are only about
// 1e20, an ordinary float, although the digits alone are far out of range. Text with zero bytes
// needs its length given, as it would otherwise end at the first of them.
INSTANTIATE_TEST_SUITE_P(
    table, hostile_inputs,
    ::testing::Combine(::testing::Values(
        hostile_case{"random_bytes", random_bytes(1 << 16, 1)},
        hostile_case{"random_number_characters", random_bytes(1 << 16, 2, "0123456789.eE+-xXpinfa() \t\r\n")},
        hostile_case{"zero_bytes_inside_lines", std::string("1 2\0 3\n4 5 6\0junk\n\0\n7 8 9\n", 20)},
        hostile_case{"line_of_ten_megabytes", "1 2 3" + std::string(10'000'000, 'x') + "\n4 5 6\n"},
        hostile_case{"only_line_breaks", std::string(100000, '\n') + "\r\n\r\n"},
        hostile_case{"numbers_of_hundreds_of_digits",
                     "0." + std::string(400, '0') + "1 " + std::string(300, '7') + " 1\n" + std::string(500, '9') +
                         "e-480 -" + std::string(200, '1') + ".5 2\n"},
        hostile_case{"out_of_range_numbers", "1e39 1e-50 -1e39\n3.5e38 1e-46 7e-46\n"},
        hostile_case{"twenty_digit_decimals", "184467.44073709551616 7500000.25 1\n0000000000000001.5 2 0.1234567890123456789\n"},
        hostile_case{"not_a_number_payloads", "nan(0x123) nan(abc_1) -nan(999)\nNAN(x y 1 2\n"},
        hostile_case{"only_signs_and_points", "+ - .\n...\n+-+-\n-. +. .e5\n"},
        hostile_case{"carriage_returns_alone_end_lines", "1 2 3\r4 5 6\rbad\r\r7 8 9\r\n\r10 11 12"},
        hostile_case{"random_decimal_commas", random_bytes(1 << 16, 3, "0123456789.,, \t\n")},
        // Line ends falling on the edge of the blocks in which in.dat is read.
        hostile_case{"cr_lf_split_across_blocks", line_end_at_block_edge("\r\n")},
        hostile_case{"lone_cr_at_the_end_of_a_block", line_end_at_block_edge("\r")},
        hostile_case{"two_crs_across_blocks", line_end_at_block_edge("\r\r")},
        hostile_case{"lf_at_the_end_of_a_block", line_end_at_block_edge("\n")},
        // Lines longer than a block: taken once their first part settles them, or kept whole.
        hostile_case{"long_blank_run_before_a_sample", std::string(3'000'000, ' ') + "\t 1 2 3\n4 5 6\n"},
        hostile_case{"long_white_space_between_numbers", "1 " + std::string(3'000'000, '\t') + "\v2 3\nbad\n4 5 6\n"},
        hostile_case{"long_number", "1 2 " + std::string(3'000'000, '5') + " 7\nbad\n8 9 10\n"},
        hostile_case{"long_not_a_number_sequence", "1 2 nan(" + std::string(3'000'000, 'a') + ")\nbad\n4 5 6\n"},
        hostile_case{"long_open_not_a_number_sequence", "1 2 nan(" + std::string(3'000'000, 'a') + " 9\nbad\n4 5\n"},
        hostile_case{"long_rejected_line", "x" + std::string(3'000'000, 'y') + "\nbad\n1 2 3\n"},
        hostile_case{"long_line_with_a_decimal_comma", "1 2 3,5" + std::string(3'000'000, 'x') + "\r\nbad\r\n1 2 3\r\n"},
        hostile_case{"long_line_ending_at_a_block_edge", long_line_to_block_edge(1, "\r\nbad\n4 5 6\n")},
        hostile_case{"long_line_ending_at_the_second_block_edge", long_line_to_block_edge(2, "\r\nbad\r7 8 9\n")},
        hostile_case{"long_line_ending_in_a_lone_cr_at_a_block_edge", long_line_to_block_edge(2, "\rbad\r7 8 9\n")},
        hostile_case{"ctrl_z_inside", "1 2 3\r\n\x1a" "4 5 6\r\n7 8 9\x1a\r\n"},
        hostile_case{"byte_order_mark_in_the_middle", "1 2 3\n\xEF\xBB\xBF" "4 5 6\n7 8\xEF\xBB\xBF 9\n"}),
        ::testing::ValuesIn(line_reading_paths)),
    [](const ::testing::TestParamInfo<hostile_row>& row) {
        // Each input occurs once for each path, and GoogleTest wants unique names, so the name of
        // the path is added to that of the input.
        return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
    });

struct change_case {
    const char* name;
    void (*change)(const std::filesystem::path& in_dat);
    // Whether the loading must still count as complete after the change; if not, the console must
    // show the message of a changed file and nothing else.
    bool complete;
};

class in_dat_changed : public ::testing::TestWithParam<change_case> {};

// The change comes between the opening of in.dat and the end of its loading.
TEST_P(in_dat_changed, while_it_is_read_is_a_failure) {
    testing::temporary_folder folder;
    const std::filesystem::path path = folder / "in.dat";
    testing::write_bytes(path, "1 2 3\n4 5 6\n7 8 9\n");
    std::FILE* in_dat = std::fopen(path.string().c_str(), "rb");
    ASSERT_NE(in_dat, nullptr);
    // Taken before the change is made: the loader is handed this earlier state, against which a
    // later change can show.
    const file_state as_opened = state_of(in_dat);
    EXPECT_TRUE(as_opened.known);
    GetParam().change(path);
    std::FILE* console = testing::temporary_stream();
    sample_set samples;
    const loading_outcome outcome = load_sample_set(in_dat, as_opened, samples, console);
    const std::string shown = testing::read_all(console);
    std::fclose(console);
    std::fclose(in_dat);
    EXPECT_EQ(outcome.complete, GetParam().complete);
    EXPECT_EQ(shown, GetParam().complete ? "" : "\nFile in.dat changed while it was read");
}

// Each change leaves lines that parse well, so the content alone gives nothing away. The cut to 6
// bytes keeps exactly "1 2 3\n", and the rewritten file has 18 bytes as before.
INSTANTIATE_TEST_SUITE_P(
    table, in_dat_changed,
    ::testing::Values(
        change_case{"unchanged", [](const std::filesystem::path&) {}, true},
        change_case{"cut", [](const std::filesystem::path& path) { std::filesystem::resize_file(path, 6); }, false},
        change_case{"grown",
                    [](const std::filesystem::path& path) {
                        std::FILE* file = std::fopen(path.string().c_str(), "ab");
                        std::fputs("10 11 12\n", file);
                        std::fclose(file);
                    },
                    false},
        change_case{"rewritten_to_the_same_size",
                    [](const std::filesystem::path& path) {
                        // The time is read before the rewrite and then set two seconds later than
                        // that. The rewrite could otherwise fall within the same tick of the file
                        // system's clock, leaving both size and time as they were.
                        const auto written = std::filesystem::last_write_time(path);
                        testing::write_bytes(path, "9 8 7\n6 5 4\n3 2 1\n");
                        std::filesystem::last_write_time(path, written + std::chrono::seconds(2));
                    },
                    false}),
    testing::case_name());

// The same samples with and without a long comment on each line: the tables hold the samples
// read, and at most a page of room more, however long the lines that held them.
struct room_case {
    const char* name;
    int samples;  // from 2 MiB of them each table is a mapping of its own
};

class room_after_loading : public ::testing::TestWithParam<room_case> {};

TEST_P(room_after_loading, follows_the_samples_not_the_length_of_the_lines) {
    const std::string comment = " # " + std::string(40, '.');
    std::string short_lines;
    std::string long_lines;
    for (int i = 0; i < GetParam().samples; ++i) {
        // The first two numbers are the remainder and quotient by 1000, so neighbouring samples
        // differ and a lost or doubled line shows in x.
        const std::string line = std::to_string(i % 1000) + " " + std::to_string(i / 1000) + " 1.5";
        short_lines += line + "\n";
        long_lines += line + comment + "\n";
    }
    const loaded from_short = load_text(short_lines);
    const loaded from_long = load_text(long_lines);
    ASSERT_EQ(from_long.samples.count(), GetParam().samples);
    EXPECT_EQ(from_long.samples.x, from_short.samples.x);
    constexpr std::size_t values_a_page = 4096 / sizeof(float);
    for (const sample_table* table : {&from_long.samples.x, &from_long.samples.y, &from_long.samples.z}) {
        // The three tables hold equally many values, so the x table of the short lines serves as
        // the measure for each of them.
        EXPECT_EQ(table->capacity(), from_short.samples.x.capacity());
        EXPECT_LT(table->capacity(), table->size() + values_a_page);
    }
}

// At 4 bytes a value, 200000 samples take 800,000 bytes a table, below the 2 MiB limit of
// 2,097,152, and 600000 take 2,400,000, above it. Keep a row on either side if the limit moves.
INSTANTIATE_TEST_SUITE_P(table, room_after_loading,
                         ::testing::Values(room_case{"a_few", 3}, room_case{"ordinary_memory", 200000},
                                           room_case{"a_mapping_of_its_own", 600000}),
                         testing::case_name());

// 700000 values take 2,800,000 bytes, so the table passes 2 MiB while it grows by push_back. Whole
// numbers below 2 to the 24th are exact as floats, which makes the plain comparison of each value
// valid.
TEST(sample_table, keeps_its_values_as_it_grows_into_a_mapping_and_gives_room_back) {
    sample_table table;
    for (int i = 0; i < 700000; ++i) {
        table.push_back(static_cast<float>(i));
    }
    table.shrink_to_fit();
    ASSERT_EQ(table.size(), 700000u);
    EXPECT_LT(table.capacity(), table.size() + 1024);
    bool in_order = true;
    for (std::size_t i = 0; i < table.size(); ++i) {
        in_order = in_order && table[i] == static_cast<float>(i);
    }
    EXPECT_TRUE(in_order);
    // The copy is made before the move and must have storage of its own, as it is the measure for
    // the moved values. The table moved from must be empty, not merely valid.
    const sample_table copy = table;
    EXPECT_EQ(copy, table);
    sample_table taken = std::move(table);
    EXPECT_EQ(taken, copy);
    EXPECT_TRUE(table.empty());
}

TEST(sample_table, room_that_cannot_be_had_leaves_it_as_it_was) {
    sample_table small{1, 2, 3};
    sample_table mapped(small);
    mapped.resize(2000000);  // 8 MB
    // Marks the far end, so that the comparison after the failed reservation also covers the last
    // value.
    mapped[1999999] = 4;
    for (sample_table* table : {&small, &mapped}) {
        const sample_table before = *table;
        // 2 to the 60th floats are 2 to the 62nd bytes: the product still fits a 64-bit size, but
        // no address space has that much room. The request therefore fails in the allocation
        // itself, and the table must keep its values.
        EXPECT_THROW(table->reserve(std::size_t{1} << 60), std::bad_alloc);
        EXPECT_EQ(*table, before);
    }
}

// No bytes means no lines: nothing is skipped or told, and the loading still counts as complete.
// Whether zero samples are enough is not the loader's decision.
TEST(sample_loading, empty_file_gives_no_samples) {
    const loaded l = load_text("");
    EXPECT_EQ(l.samples.count(), 0);
    EXPECT_TRUE(l.outcome.complete);
    EXPECT_EQ(l.console, "");
}

}  // namespace
}  // namespace window_residuals
