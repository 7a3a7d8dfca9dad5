// The library's result files against the console program's: the records' text, the names, headers
// and trailers, and the three files begun, written, finished and put in place together, byte for
// byte as a console run on the same in.dat leaves them; with earlier results, with a name taken by a
// folder, left unfinished, and with another writer's bytes at offsets of the temporaries.
#include "window_residuals.h"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace window_residuals {
namespace {

using folder_files = std::map<std::string, std::string>;

folder_files files_in(const std::filesystem::path& folder) {
    folder_files files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] =
            entry.is_directory() ? std::string("<folder>") : testing::read_bytes(entry.path());
    }
    return files;
}

// The same names, and each file's bytes the same; where they differ, told by the first byte that does.
void expect_same_files(const folder_files& got, const folder_files& expected) {
    std::vector<std::string> got_names;
    std::vector<std::string> expected_names;
    for (const auto& [name, bytes] : got) {
        got_names.push_back(name);
    }
    for (const auto& [name, bytes] : expected) {
        expected_names.push_back(name);
    }
    ASSERT_EQ(got_names, expected_names);
    for (const auto& [name, bytes] : expected) {
        const std::string& other = got.at(name);
        if (other != bytes) {
            const auto differ = std::mismatch(other.begin(), other.end(), bytes.begin(), bytes.end());
            const auto at = static_cast<std::size_t>(differ.first - other.begin());
            ADD_FAILURE() << name << ": " << other.size() << " bytes, not " << bytes.size() << "; from byte " << at
                          << ":\n" << other.substr(at, 80) << "\nnot\n" << bytes.substr(at, 80);
        }
    }
}

void write_files(const std::filesystem::path& folder, const folder_files& files) {
    for (const auto& [name, bytes] : files) {
        testing::write_bytes(folder / name, bytes);
    }
}

// The result files of the console program run on `in_dat` with `answers`, in a folder that holds
// `earlier` files beside in.dat.
folder_files console_results(const std::string& in_dat, const std::string& answers, const folder_files& earlier = {}) {
    testing::temporary_folder folder;
    testing::write_bytes(folder / "in.dat", in_dat);
    write_files(folder.path(), earlier);
    const testing::program_result run = testing::run_program(folder.path(), answers);
    EXPECT_EQ(run.exit_status, 0) << run.console;
    folder_files files = files_in(folder.path());
    files.erase("in.dat");
    return files;
}

// The records of in.dat's samples, as the library reads them and finds their windows.
struct records {
    std::string statistics;
    std::string residuals;
};

records library_records(const std::string& in_dat, float dx, float dy) {
    testing::temporary_folder folder;
    testing::write_bytes(folder / "in.dat", in_dat);
    char message[256];
    wr_samples* samples = nullptr;
    records texts;
    EXPECT_EQ(wr_read_samples((folder / "in.dat").u8string().c_str(), 0, -1, &samples, message, sizeof message), WR_OK)
        << message;
    if (samples == nullptr) {
        return texts;
    }
    const std::int64_t count = wr_samples_count(samples);
    const auto n = static_cast<std::size_t>(count);
    std::vector<std::int32_t> npts_win(n);
    std::vector<double> mean(n);
    std::vector<double> std_dev(n);
    std::vector<double> residual(n);
    EXPECT_EQ(wr_window_figures(wr_samples_x(samples), wr_samples_y(samples), wr_samples_z(samples), count, dx, dy,
                                nullptr, 0, npts_win.data(), mean.data(), std_dev.data(), residual.data(), nullptr,
                                nullptr, nullptr, nullptr, message, sizeof message),
              WR_OK)
        << message;
    wr_text* statistics = nullptr;
    wr_text* residuals = nullptr;
    EXPECT_EQ(wr_records_text(wr_samples_x(samples), wr_samples_y(samples), wr_samples_z(samples), npts_win.data(),
                              mean.data(), std_dev.data(), residual.data(), count, &statistics, &residuals, message,
                              sizeof message),
              WR_OK)
        << message;
    wr_samples_free(samples);
    if (statistics != nullptr && residuals != nullptr) {
        texts.statistics.assign(wr_text_data(statistics), static_cast<std::size_t>(wr_text_length(statistics)));
        texts.residuals.assign(wr_text_data(residuals), static_cast<std::size_t>(wr_text_length(residuals)));
    }
    wr_text_free(statistics);
    wr_text_free(residuals);
    return texts;
}

const std::string& records_of_file(const records& texts, std::int32_t file) {
    return file == WR_STATISTICS ? texts.statistics : texts.residuals;
}

std::string whole_file(const records& texts, std::int32_t file) {
    return wr_result_header(file) + records_of_file(texts, file) + wr_result_trailer(file);
}

struct survey {
    const char* name;
    std::string in_dat;
    float dx, dy;
    const char* answers;
};

const survey surveys[] = {
    //     name, in.dat, dx, dy, the same sizes as the console's answers
    survey{"example", testing::read_bytes(WINDOW_RESIDUALS_EXAMPLE), 150, 150, "150\n150\n"},
    // A lone sample's not-a-number spread, a pair, and a sample in no window (no record).
    survey{"pair_lone_and_none", "100 200 1\n100.5 200.5 3\n7500000.37 100 1\nnan 5 5\n", 1, 1, "1\n1\n"},
    // Not-a-number and infinite z in windows: every figure of theirs not a number.
    survey{"z_not_finite", "1 1 nan\n1.5 1.5 2\n10 10 inf\n10.5 10 -inf\n20 20 -nan\n", 1, 1, "1\n1\n"},
    // Files of their headers and trailers alone, each asked for room for no records.
    survey{"no_sample", "", 1, 1, "1\n1\n"},
};

class library_records_text : public ::testing::TestWithParam<survey> {};

TEST_P(library_records_text, with_header_and_trailer_are_the_console_runs_files) {
    const survey& s = GetParam();
    const folder_files console = console_results(s.in_dat, s.answers);
    const records texts = library_records(s.in_dat, s.dx, s.dy);
    ASSERT_EQ(console.size(), 3u);
    for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
        ASSERT_NE(wr_result_name(file), nullptr);
        ASSERT_EQ(console.count(wr_result_name(file)), 1u) << wr_result_name(file);
        EXPECT_EQ(whole_file(texts, file), console.at(wr_result_name(file))) << wr_result_name(file);
    }
}

INSTANTIATE_TEST_SUITE_P(table, library_records_text, ::testing::ValuesIn(surveys), testing::case_name{});

TEST(library_result_files, are_named_in_the_runs_order_and_no_other) {
    EXPECT_STREQ(wr_result_name(WR_STATISTICS), "statistics.dat");
    EXPECT_STREQ(wr_result_name(WR_RESIDUALS), "out.dat");
    EXPECT_STREQ(wr_result_name(WR_SPRING), "out.spr");
    for (const std::int32_t beyond : {-1, WR_RESULT_FILES}) {
        EXPECT_EQ(wr_result_name(beyond), nullptr);
        EXPECT_EQ(wr_result_header(beyond), nullptr);
        EXPECT_EQ(wr_result_trailer(beyond), nullptr);
    }
}

// The three files begun in `folder`, each given its records, finished and put in place; the lines
// told, or the first failure.
std::string write_results(const std::filesystem::path& folder, const records& texts) {
    char message[512] = "";
    wr_results* results = nullptr;
    if (wr_results_begin(folder.u8string().c_str(), &results, message, sizeof message) != WR_OK) {
        return message;
    }
    for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
        const std::string& bytes = records_of_file(texts, file);
        const auto length = static_cast<std::int64_t>(bytes.size());
        if (wr_results_reserve(results, file, length, message, sizeof message) != WR_OK ||
            wr_results_write(results, file, bytes.data(), length, message, sizeof message) != WR_OK) {
            wr_results_free(results);
            return message;
        }
    }
    if (wr_results_finish(results, message, sizeof message) != WR_OK) {
        wr_results_free(results);
        return message;
    }
    char told[512] = "untouched";
    const int status = wr_results_replace(results, told, sizeof told);
    wr_results_free(results);
    return status == WR_OK ? told : "failed: " + std::string(told);
}

TEST(library_results, in_a_fresh_folder_are_the_console_runs_files) {
    for (const survey& s : surveys) {
        SCOPED_TRACE(s.name);
        testing::temporary_folder folder;
        EXPECT_EQ(write_results(folder.path(), library_records(s.in_dat, s.dx, s.dy)), "");
        expect_same_files(files_in(folder.path()), console_results(s.in_dat, s.answers));
    }
}

TEST(library_results, over_earlier_results_are_the_console_runs_files) {
    const survey& s = surveys[1];
    const folder_files earlier = testing::earlier_result_files();
    testing::temporary_folder folder;
    write_files(folder.path(), earlier);
    EXPECT_EQ(write_results(folder.path(), library_records(s.in_dat, s.dx, s.dy)), "");
    expect_same_files(files_in(folder.path()), console_results(s.in_dat, s.answers, earlier));
}

// A folder named in UTF-8, on Windows too, where the system takes names in UTF-16.
TEST(library_results, in_a_folder_named_in_utf8_are_the_console_runs_files) {
    const survey& s = surveys[1];
    testing::temporary_folder folder;
    const std::filesystem::path survey_folder = folder.path() / std::filesystem::u8path("Ergebnisse \xC3\xBC \xE6\xB8\xAC");
    std::filesystem::create_directory(survey_folder);
    EXPECT_EQ(write_results(survey_folder, library_records(s.in_dat, s.dx, s.dy)), "");
    expect_same_files(files_in(survey_folder), console_results(s.in_dat, s.answers));
}

#ifdef __linux__
// The names made in a folder while it is watched.
class names_made_in {
public:
    explicit names_made_in(const std::filesystem::path& folder) : watch_(inotify_init1(IN_NONBLOCK)) {
        EXPECT_GE(watch_, 0);
        EXPECT_GE(inotify_add_watch(watch_, folder.c_str(), IN_CREATE), 0);
    }
    ~names_made_in() { close(watch_); }
    names_made_in(const names_made_in&) = delete;
    names_made_in& operator=(const names_made_in&) = delete;

    std::vector<std::string> names() const {
        std::vector<std::string> made;
        alignas(inotify_event) char events[4096];
        for (ssize_t got = read(watch_, events, sizeof events); got > 0; got = read(watch_, events, sizeof events)) {
            for (char* at = events; at < events + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                made.emplace_back(event->len > 0 ? event->name : "");
                at += sizeof(inotify_event) + event->len;
            }
        }
        return made;
    }

private:
    int watch_;
};
#endif

class library_results_name_taken : public ::testing::TestWithParam<std::int32_t> {};

// Each result's name in turn taken by a folder, the others by earlier results: the failure is
// found before any file is made, in the console's words, and the folder stays as it was.
TEST_P(library_results_name_taken, by_a_folder_fails_before_anything_is_written) {
    const std::string name = wr_result_name(GetParam());
    folder_files earlier = testing::earlier_result_files();
    earlier.erase(name);
    testing::temporary_folder console_folder;
    testing::write_bytes(console_folder / "in.dat", "1 2 3\n");
    write_files(console_folder.path(), earlier);
    std::filesystem::create_directory(console_folder / name);
    const testing::program_result run = testing::run_in_process(console_folder.path(), "1\n1\n");
    ASSERT_EQ(run.exit_status, 1);

    testing::temporary_folder folder;
    write_files(folder.path(), earlier);
    std::filesystem::create_directory(folder / name);
    const folder_files before = files_in(folder.path());
#ifdef __linux__
    const names_made_in made(folder.path());
#endif
    int marker = 0;
    wr_results* results = reinterpret_cast<wr_results*>(&marker);
    char message[256] = "";
    EXPECT_EQ(wr_results_begin(folder.path().u8string().c_str(), &results, message, sizeof message), WR_FAILED);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(message, run.console.substr(run.console.rfind('\n') + 1));
    EXPECT_EQ(std::string(message), "File " + name + " could not be written: Is a directory");
    EXPECT_EQ(files_in(folder.path()), before);
#ifdef __linux__
    EXPECT_EQ(made.names(), std::vector<std::string>{}) << "made and removed again";
#endif
}

INSTANTIATE_TEST_SUITE_P(table, library_results_name_taken, ::testing::Values(WR_STATISTICS, WR_RESIDUALS, WR_SPRING),
                         [](const ::testing::TestParamInfo<std::int32_t>& row) {
                             std::string name = wr_result_name(row.param);
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// Results let go before they are put in place: after begin, after a write, after finish.
TEST(library_results, freed_before_they_are_in_place_leave_the_earlier_results_alone) {
    const folder_files earlier = testing::earlier_result_files();
    for (int steps = 0; steps < 3; ++steps) {
        SCOPED_TRACE(std::to_string(steps) + " steps");
        testing::temporary_folder folder;
        write_files(folder.path(), earlier);
        char message[256];
        wr_results* results = nullptr;
        ASSERT_EQ(wr_results_begin(folder.path().u8string().c_str(), &results, message, sizeof message), WR_OK);
        EXPECT_EQ(files_in(folder.path()).size(), 6u) << "a temporary beside each result";
        if (steps >= 1) {
            EXPECT_EQ(wr_results_write(results, WR_RESIDUALS, "\n1 2 3", 6, message, sizeof message), WR_OK);
        }
        if (steps >= 2) {
            EXPECT_EQ(wr_results_finish(results, message, sizeof message), WR_OK);
        }
        wr_results_free(results);
        EXPECT_EQ(files_in(folder.path()), earlier);
    }
}

// In a folder named in UTF-8: the temporaries' paths are given in UTF-8.
TEST(library_results, temporaries_stand_beside_their_results_by_name) {
    testing::temporary_folder top;
    const std::filesystem::path folder = top.path() / std::filesystem::u8path("Ergebnisse \xC3\xBC \xE6\xB8\xAC");
    std::filesystem::create_directory(folder);
    char message[256];
    wr_results* results = nullptr;
    ASSERT_EQ(wr_results_begin(folder.u8string().c_str(), &results, message, sizeof message), WR_OK);
    std::vector<std::string> names;
    for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
        ASSERT_NE(wr_results_temporary(results, file), nullptr);
        const std::filesystem::path temporary = std::filesystem::u8path(wr_results_temporary(results, file));
        EXPECT_EQ(temporary.parent_path(), folder);
        const std::string name = temporary.filename().string();
        const std::string result = wr_result_name(file) + std::string(".");
        const std::string suffix = ".incomplete";
        EXPECT_EQ(name.size(), result.size() + 8 + suffix.size()) << name;
        EXPECT_EQ(name.compare(0, result.size(), result), 0) << name;
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", result.size()), result.size() + 8) << name;
        EXPECT_EQ(name.compare(result.size() + 8, std::string::npos, suffix), 0) << name;
        EXPECT_TRUE(std::filesystem::is_regular_file(temporary)) << name;
        names.push_back(name);
    }
    std::vector<std::string> listed;
    for (const auto& [name, bytes] : files_in(folder)) {
        listed.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listed, names);
    EXPECT_EQ(wr_results_temporary(results, -1), nullptr);
    EXPECT_EQ(wr_results_temporary(results, WR_RESULT_FILES), nullptr);
    EXPECT_EQ(wr_results_temporary(nullptr, WR_STATISTICS), nullptr);
    wr_results_free(results);
}

// Writes `bytes` at `offset` of the file at `path` through a handle of its own, as another process
// writes into a temporary; empty, or what failed.
std::string write_at(const std::filesystem::path& path, std::int64_t offset, const std::string& bytes) {
#ifdef _WIN32
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "cannot open " + path.string() + " for writing: error " + std::to_string(GetLastError());
    }
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    const bool wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at) != 0 &&
                       written == bytes.size();
    CloseHandle(file);
    return wrote ? "" : "cannot write " + path.string();
#else
    const int file = ::open(path.c_str(), O_WRONLY);
    if (file < 0) {
        return "cannot open " + path.string() + " for writing";
    }
    const bool wrote = ::pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                       static_cast<ssize_t>(bytes.size());
    ::close(file);
    return wrote ? "" : "cannot write " + path.string();
#endif
}

// The records written by another writer into each temporary after its header, the later half
// first; the library's finish then puts the trailer after them.
TEST(library_results, written_by_another_at_offsets_are_the_console_runs_files) {
    const survey& s = surveys[0];
    const records texts = library_records(s.in_dat, s.dx, s.dy);
    testing::temporary_folder folder;
    char message[256];
    wr_results* results = nullptr;
    ASSERT_EQ(wr_results_begin(folder.path().u8string().c_str(), &results, message, sizeof message), WR_OK);
    for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
        const std::filesystem::path temporary = std::filesystem::u8path(wr_results_temporary(results, file));
        const std::string& bytes = records_of_file(texts, file);
        const auto header = static_cast<std::int64_t>(std::string(wr_result_header(file)).size());
        const std::size_t half = bytes.size() / 2;
        EXPECT_EQ(write_at(temporary, header + static_cast<std::int64_t>(half), bytes.substr(half)), "");
        EXPECT_EQ(write_at(temporary, header, bytes.substr(0, half)), "");
    }
    ASSERT_EQ(wr_results_finish(results, message, sizeof message), WR_OK) << message;
    char told[256] = "untouched";
    EXPECT_EQ(wr_results_replace(results, told, sizeof told), WR_OK) << told;
    EXPECT_STREQ(told, "");
    wr_results_free(results);
    expect_same_files(files_in(folder.path()), console_results(s.in_dat, s.answers));
}

TEST(library_results, refuse_what_they_cannot_take) {
    testing::temporary_folder folder;
    char message[256];
    wr_results* results = nullptr;
    EXPECT_EQ(wr_results_begin(nullptr, &results, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_results_begin(folder.path().u8string().c_str(), nullptr, message, sizeof message), WR_BAD_ARGUMENT);
    ASSERT_EQ(wr_results_begin(folder.path().u8string().c_str(), &results, message, sizeof message), WR_OK);
    EXPECT_EQ(wr_results_write(results, WR_RESULT_FILES, "x", 1, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_results_write(results, -1, "x", 1, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_results_write(results, WR_RESIDUALS, "x", -1, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_results_write(results, WR_RESIDUALS, nullptr, 1, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_results_write(nullptr, WR_RESIDUALS, "x", 1, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_results_reserve(results, WR_RESIDUALS, -1, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_results_reserve(results, 3, 1, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_results_finish(nullptr, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_results_replace(nullptr, message, sizeof message), WR_BAD_ARGUMENT);
    // Out of order: put in place before they are finished, written to or finished again after.
    EXPECT_EQ(wr_results_replace(results, message, sizeof message), WR_BAD_ARGUMENT);
    ASSERT_EQ(wr_results_finish(results, message, sizeof message), WR_OK) << message;
    EXPECT_EQ(wr_results_write(results, WR_RESIDUALS, "x", 1, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_results_reserve(results, WR_RESIDUALS, 1, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_results_finish(results, message, sizeof message), WR_BAD_ARGUMENT);
    wr_results_free(results);
    wr_results_free(nullptr);
    EXPECT_EQ(files_in(folder.path()), folder_files{});
}

}  // namespace
}  // namespace window_residuals
