// Loading in.dat: what each line yields, and what the console shows while loading.
#include "console_run/sample_loading.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace window_residuals {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

struct line_case {
    std::string text;
    line_kind kind;
    float x, y, z;  // for samples
};

class parse_line_cases : public ::testing::TestWithParam<line_case> {};

TEST_P(parse_line_cases, yield_the_expected_sample_or_skip) {
    const line_case& c = GetParam();
    std::string line = c.text;  // the terminating zero comes with the string
    float x = 0, y = 0, z = 0;
    const line_kind kind = parse_sample_line(line.data(), line.data() + line.size(), x, y, z);
    ASSERT_EQ(kind, c.kind) << '"' << c.text << '"';
    if (kind == line_kind::sample) {
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        if (std::isnan(c.z)) {
            EXPECT_TRUE(std::isnan(z));
        } else {
            EXPECT_EQ(z, c.z);
        }
    }
}

const std::string long_padding(1200, ' ');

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

loaded load_text(const std::string& in_dat) {
    std::FILE* file = std::tmpfile();
    std::FILE* console = std::tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_NE(console, nullptr);
    std::fwrite(in_dat.data(), 1, in_dat.size(), file);
    std::rewind(file);
    loaded result;
    result.outcome = load_sample_set(file, result.samples, console);
    std::rewind(console);
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, console)) > 0) {
        result.console.append(chunk, got);
    }
    std::fclose(file);
    std::fclose(console);
    return result;
}

TEST(sample_loading, keeps_file_order_and_skips_blank_and_bad_lines) {
    const loaded l = load_text("xi yi zi\n1 2 3\r\n\n \t\r\n4 5 6\r\n1,2,3\n7 8 9");
    ASSERT_EQ(l.samples.count(), 3);
    EXPECT_EQ(l.samples.x, (std::vector<float>{1, 4, 7}));
    EXPECT_EQ(l.samples.y, (std::vector<float>{2, 5, 8}));
    EXPECT_EQ(l.samples.z, (std::vector<float>{3, 6, 9}));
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
    const loaded l = load_text("1 2 3\n" + padding + "4 5 6" + padding + "\n" + padding + "7 8 9");
    EXPECT_EQ(l.samples.x, (std::vector<float>{1, 4, 7}));
    EXPECT_EQ(l.console, "");
}

TEST(sample_loading, empty_file_gives_no_samples) {
    const loaded l = load_text("");
    EXPECT_EQ(l.samples.count(), 0);
    EXPECT_TRUE(l.outcome.complete);
    EXPECT_EQ(l.console, "");
}

}  // namespace
}  // namespace window_residuals
