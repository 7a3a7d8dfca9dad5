// The library's reading of in.dat by byte ranges: the lines of ranges cut anywhere, joined, are
// what the console's loader and the plainest reading take from the whole file, sample for sample
// and line for line; and a file that cannot be read fails in the console's words.
#include "window_residuals.h"

#include "console_run/file_state.hpp"
#include "console_run/in_dat_file.hpp"
#include "console_run/sample_loading.hpp"
#include "messages.hpp"
#include "processor.hpp"

#include "plain_reading.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace window_residuals {
namespace {

// Byte ranges [begin, end), end -1 for the file's end.
struct byte_range {
    std::int64_t begin;
    std::int64_t end;
};

// What the ranges of a file give, joined as a caller joins them: line numbers counted on from the
// ranges before, and no range after one that a Ctrl-Z ended.
struct joined {
    sample_set samples;
    std::int64_t lines = 0;
    std::int64_t lines_skipped = 0;
    std::vector<std::int64_t> lines_shown;  // the skipped lines each range names, numbered in the file
};

std::string range_text(const std::vector<byte_range>& ranges) {
    std::string text;
    for (const byte_range& r : ranges) {
        text += "[" + std::to_string(r.begin) + ", " + std::to_string(r.end) + ") ";
    }
    return text;
}

// Reads the ranges of the file through the library and checks each range on its own against the
// plain reading of the whole file: its skipped lines are those of its own lines, the first of them
// named, and the file's state is the same before and after.
joined read_ranges(const std::filesystem::path& path, const std::vector<byte_range>& ranges,
                   const testing::reference_load& plain, const file_state& state) {
    joined all;
    const std::int64_t shown = wr_skipped_lines_shown();
    for (const byte_range& r : ranges) {
        wr_samples* samples = nullptr;
        char message[256] = "untouched";
        const int status = wr_read_samples(path.u8string().c_str(), r.begin, r.end, &samples, message, sizeof message);
        EXPECT_EQ(status, WR_OK) << message;
        if (status != WR_OK) {
            return all;
        }
        EXPECT_STREQ(message, "");
        const std::int64_t count = wr_samples_count(samples);
        const float* const x = wr_samples_x(samples);
        const float* const y = wr_samples_y(samples);
        const float* const z = wr_samples_z(samples);
        all.samples.x.append(x, static_cast<std::size_t>(count));
        all.samples.y.append(y, static_cast<std::size_t>(count));
        all.samples.z.append(z, static_cast<std::size_t>(count));

        const std::int64_t first = all.lines;
        const std::int64_t lines = wr_samples_lines(samples);
        std::vector<std::int64_t> own_skipped;
        for (const std::int64_t line : plain.skipped_lines) {
            if (line > first && line <= first + lines) {
                own_skipped.push_back(line - first);
            }
        }
        EXPECT_EQ(wr_samples_skipped(samples), static_cast<std::int64_t>(own_skipped.size()));
        own_skipped.resize(std::min(own_skipped.size(), static_cast<std::size_t>(shown)));
        const std::int64_t named = std::min(wr_samples_skipped(samples), shown);
        const std::vector<std::int64_t> shown_lines(wr_samples_skipped_lines(samples),
                                                    wr_samples_skipped_lines(samples) + named);
        EXPECT_EQ(shown_lines, own_skipped);
        for (const std::int64_t line : shown_lines) {
            all.lines_shown.push_back(first + line);
        }
        all.lines += lines;
        all.lines_skipped += wr_samples_skipped(samples);

        EXPECT_EQ(wr_samples_size_before(samples), state.size);
        EXPECT_EQ(wr_samples_modified_before(samples), state.modified);
        EXPECT_EQ(wr_samples_size_after(samples), state.size);
        EXPECT_EQ(wr_samples_modified_after(samples), state.modified);
        const bool ended = wr_samples_ends_file(samples) != 0;
        wr_samples_free(samples);
        if (ended) {
            break;
        }
    }
    return all;
}

void expect_same_samples(const sample_set& got, const sample_set& expected, const char* reference) {
    ASSERT_EQ(got.count(), expected.count()) << reference;
    for (std::size_t i = 0; i < got.x.size(); ++i) {
        EXPECT_EQ(bits_of(got.x[i]), bits_of(expected.x[i])) << reference << ", sample " << i;
        EXPECT_EQ(bits_of(got.y[i]), bits_of(expected.y[i])) << reference << ", sample " << i;
        EXPECT_EQ(bits_of(got.z[i]), bits_of(expected.z[i])) << reference << ", sample " << i;
    }
}

// The whole file as the console loads it, and as the plainest reading takes it.
class whole_file {
public:
    explicit whole_file(const std::string& bytes) : bytes_(bytes) {
        testing::write_bytes(path(), bytes);
        plain_ = testing::load_plainly(bytes);
        in_dat_file in_dat(path());
        EXPECT_TRUE(in_dat.follow_its_name());
        std::FILE* console = testing::temporary_stream();
        EXPECT_NE(in_dat.file(), nullptr);
        EXPECT_NE(console, nullptr);
        state_ = state_of(in_dat.file());
        const loading_outcome outcome = load_sample_set(in_dat.file(), state_, console_samples_, console);
        EXPECT_TRUE(outcome.complete);
        console_skipped_ = outcome.lines_skipped;
        console_text_ = testing::read_all(console);
        std::fclose(console);
    }

    std::filesystem::path path() const { return folder_ / "in.dat"; }
    std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }

    // The ranges, read and joined, against the whole file's loading.
    void expect_ranges_join_to_it(const std::vector<byte_range>& ranges) const {
        SCOPED_TRACE(range_text(ranges));
        const joined all = read_ranges(path(), ranges, plain_, state_);
        expect_same_samples(all.samples, console_samples_, "the console's loader");
        expect_same_samples(all.samples, plain_.samples, "the plain reading");
        EXPECT_EQ(all.lines, plain_.lines);
        EXPECT_EQ(all.lines_skipped, console_skipped_);
        EXPECT_EQ(all.lines_skipped, plain_.lines_skipped);
        // The first ten named, as the console names them.
        std::string named;
        const std::int64_t shown = wr_skipped_lines_shown();
        for (std::size_t k = 0; k < all.lines_shown.size() && k < static_cast<std::size_t>(shown); ++k) {
            named += console_message(message_id::line_skipped, {std::to_string(all.lines_shown[k])});
        }
        if (all.lines_skipped > shown) {
            named += console_message(message_id::lines_skipped_in_all, {std::to_string(all.lines_skipped)});
        }
        EXPECT_EQ(named, console_text_);
    }

private:
    testing::temporary_folder folder_;
    std::string bytes_;
    testing::reference_load plain_;
    file_state state_;
    sample_set console_samples_;
    std::int64_t console_skipped_ = 0;
    std::string console_text_;
};

// The bytes of a literal, zero bytes within it included.
template <std::size_t size>
std::string bytes_of(const char (&text)[size]) {
    return std::string(text, size - 1);
}

struct hostile_file {
    const char* name;
    std::string bytes;
};

std::string many_skipped() {
    std::string bytes;
    for (int k = 0; k < 14; ++k) {
        bytes += k % 3 == 0 ? "1 2 3\n" : "";
        bytes += "not a sample " + std::to_string(k) + (k % 2 == 0 ? "\r\n" : "\r");
    }
    return bytes + "4 5 6";
}

const hostile_file hostile_files[] = {
    //          name, the bytes of in.dat
    hostile_file{"line_feeds", "1 2 3\n4 5 6\n\n7 8 9\n"},
    hostile_file{"crlf", "1 2 3\r\n4 5 6\r\n\r\n7 8 9\r\n"},
    hostile_file{"lone_carriage_returns", "1 2 3\r4 5 6\r\r7 8 9\r"},
    hostile_file{"every_line_end_mixed", "1 2 3\n\r4 5 6\r\n\n\r\r\n7 8 9\r\r\n10 11 12"},
    hostile_file{"byte_order_mark_at_the_start", "\xEF\xBB\xBF" "1 2 3\r\n4 5 6\n"},
    hostile_file{"byte_order_mark_alone_then_crlf", "\xEF\xBB\xBF\r\n1 2 3"},
    hostile_file{"byte_order_marks_inside", "1 2 3\n\xEF\xBB\xBF" "4 5 6\r7 8 9\xEF\xBB\xBF\n\xEF\xBB\xBF\n"},
    hostile_file{"blank_and_skipped_lines", "x y z\n\n  \t\n1 2 3\nbad\r\n1,5 2 3\n \r\n4 5 6\n1 2\n"},
    hostile_file{"more_skipped_than_named", many_skipped()},
    hostile_file{"nul_bytes", bytes_of("1 2 3\n4\0 5 6\n7 8 9\0\n\0\n1 2\0003\n\0")},
    hostile_file{"no_line_end_at_the_end", "1 2 3\n4 5 6"},
    hostile_file{"ctrl_z", "1 2 3\n\x1a" "4 5 6\n7 8 9\n"},
    hostile_file{"numbers_of_every_form", "0x1p3 inf -nan\n1e39 1e-50 -INFINITY\n7500000.37 100 1\n1-2-3\n12,5 1 2\n"},
    hostile_file{"only_line_ends", "\n\r\n\r\r"},
    hostile_file{"empty", ""},
};

class library_reading_hostile : public ::testing::TestWithParam<hostile_file> {};

// Cut in two at every byte, and with a range of one byte at every byte, past the end included.
TEST_P(library_reading_hostile, in_ranges_cut_anywhere_joins_to_the_whole_files_loading) {
    const whole_file file(GetParam().bytes);
    const std::int64_t size = file.size();
    file.expect_ranges_join_to_it({{0, -1}});
    file.expect_ranges_join_to_it({{0, size + 10}});
    for (std::int64_t cut = 0; cut <= size + 1 && !::testing::Test::HasFailure(); ++cut) {
        file.expect_ranges_join_to_it({{0, cut}, {cut, -1}});
        file.expect_ranges_join_to_it({{0, cut}, {cut, cut + 1}, {cut + 1, size + 1}});
    }
}

INSTANTIATE_TEST_SUITE_P(table, library_reading_hostile, ::testing::ValuesIn(hostile_files), testing::case_name{});

// Lines longer than the loader's blocks of 1 MiB, crossing ranges and blocks: blanks before a
// sample, text after one, a line skipped, with the cuts about each line's ends and the blocks' edges.
TEST(library_reading, long_lines_across_ranges_join_to_the_whole_files_loading) {
    const std::string blanks(1500000, ' ');
    const std::string text(1200000, 'x');
    const std::string bytes = "1 2 3\r\n" + blanks + "4 5 6\r\n7 8 9 " + text + "\n" + text + "\r10 11 12";
    const whole_file file(bytes);
    std::vector<std::int64_t> cuts = {0, 1, 7, 8};
    for (const std::size_t line_end : {bytes.find('\r', 8), bytes.find('\n', 20), bytes.rfind('\r')}) {
        const auto at = static_cast<std::int64_t>(line_end);
        cuts.insert(cuts.end(), {at - 1, at, at + 1, at + 2});
    }
    for (const std::int64_t block : {std::int64_t{1} << 20, std::int64_t{2} << 20, std::int64_t{3} << 20}) {
        cuts.insert(cuts.end(), {block - 1, block, block + 1});
    }
    cuts.push_back(file.size() - 1);
    std::sort(cuts.begin(), cuts.end());
    for (std::size_t k = 0; k < cuts.size() && !::testing::Test::HasFailure(); ++k) {
        file.expect_ranges_join_to_it({{0, cuts[k]}, {cuts[k], -1}});
        if (k + 1 < cuts.size()) {
            file.expect_ranges_join_to_it({{0, cuts[k]}, {cuts[k], cuts[k + 1]}, {cuts[k + 1], -1}});
        }
    }
}

TEST(library_reading, of_the_example_survey_in_ranges_joins_to_the_whole_files_loading) {
    const whole_file file(testing::read_bytes(WINDOW_RESIDUALS_EXAMPLE));
    std::vector<byte_range> tenths;
    for (std::int64_t k = 0; k < 10; ++k) {
        tenths.push_back({file.size() * k / 10, k == 9 ? -1 : file.size() * (k + 1) / 10});
    }
    file.expect_ranges_join_to_it(tenths);
}

// The console's message for the in.dat of `folder`, after the banner or after the answers.
std::string console_message_for(const std::filesystem::path& folder) {
    const testing::program_result run = testing::run_in_process(folder, "1\n1\n");
    EXPECT_EQ(run.exit_status, 1) << run.console;
    return run.console.substr(run.console.rfind('\n') + 1);
}

void expect_failure_as_the_console(const std::filesystem::path& folder) {
    int marker = 0;
    wr_samples* samples = reinterpret_cast<wr_samples*>(&marker);  // set to null on failure
    char message[256] = "";
    EXPECT_EQ(wr_read_samples((folder / "in.dat").u8string().c_str(), 0, -1, &samples, message, sizeof message),
              WR_FAILED);
    EXPECT_EQ(samples, nullptr);
    EXPECT_EQ(message, console_message_for(folder));
}

// On Windows too, where the system takes names in UTF-16.
TEST(library_reading, takes_its_path_in_utf8) {
    testing::temporary_folder folder;
    const std::filesystem::path survey = folder.path() / std::filesystem::u8path("Vermessung \xC3\xBC \xE6\xB8\xAC");
    std::filesystem::create_directory(survey);
    testing::write_bytes(survey / "in.dat", "1 2 3\n4 5 6\n");
    wr_samples* samples = nullptr;
    char message[256];
    ASSERT_EQ(wr_read_samples((survey / "in.dat").u8string().c_str(), 0, -1, &samples, message, sizeof message), WR_OK)
        << message;
    EXPECT_EQ(wr_samples_count(samples), 2);
    wr_samples_free(samples);
}

TEST(library_reading, of_a_missing_file_fails_as_the_console) {
    testing::temporary_folder folder;
    expect_failure_as_the_console(folder.path());
}

TEST(library_reading, of_a_folder_fails_as_the_console) {
    testing::temporary_folder folder;
    std::filesystem::create_directory(folder / "in.dat");
    expect_failure_as_the_console(folder.path());
}

// A name the system refuses on Windows (a wildcard), and on POSIX a folder that is not there.
TEST(library_reading, of_a_name_the_system_refuses_fails_as_the_console) {
    testing::temporary_folder folder;
    expect_failure_as_the_console(folder / "a*b");
}

#ifndef _WIN32
// A link that leads to itself: no one, root neither, can open it.
TEST(library_reading, of_a_link_to_itself_fails_as_the_console) {
    testing::temporary_folder folder;
    std::filesystem::create_symlink("in.dat", folder / "in.dat");
    expect_failure_as_the_console(folder.path());
}

// The library's message and the console's for the in.dat of `folder`, told to the user `nobody`
// in a process of its own: root reads any file.
std::string told_to_nobody(const std::filesystem::path& folder) {
    return testing::told_in_a_child(RLIM_INFINITY, true, [&] {
        char message[256] = "";
        wr_samples* samples = nullptr;
        wr_read_samples((folder / "in.dat").u8string().c_str(), 0, -1, &samples, message, sizeof message);
        wr_samples_free(samples);
        const std::string console = testing::run_in_process(folder, "1\n1\n").console;
        return std::string(message) + " | " + console.substr(console.rfind('\n') + 1);
    });
}

TEST(library_reading, of_a_file_without_leave_to_read_fails_as_the_console) {
    testing::temporary_folder folder;
    testing::write_bytes(folder / "in.dat", "1 2 3\n");
    ASSERT_EQ(::chmod((folder / "in.dat").c_str(), 0), 0);
    const std::string refused = "File in.dat could not be opened: " + std::string(std::strerror(EACCES));
    EXPECT_EQ(told_to_nobody(folder.path()), refused + " | " + refused);
}
#endif

TEST(library_reading, refuses_what_it_cannot_take) {
    testing::temporary_folder folder;
    testing::write_bytes(folder / "in.dat", "1 2 3\n");
    const std::string path = (folder / "in.dat").u8string();
    wr_samples* samples = nullptr;
    char message[128];
    EXPECT_EQ(wr_read_samples(nullptr, 0, -1, &samples, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_read_samples(path.c_str(), 0, -1, nullptr, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_read_samples(path.c_str(), -1, -1, &samples, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(samples, nullptr);
    // What a null set holds: nothing.
    EXPECT_EQ(wr_samples_count(nullptr), 0);
    EXPECT_EQ(wr_samples_x(nullptr), nullptr);
    EXPECT_EQ(wr_samples_lines(nullptr), 0);
    wr_samples_free(nullptr);
}

}  // namespace
}  // namespace window_residuals
