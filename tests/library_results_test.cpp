// The library's result files against the console program's: the records' text, the names, headers
// and trailers, and the three files begun, written, finished and put in place together, byte for
// byte as a console run on the same in.dat leaves them; with earlier results, with a name taken by a
// folder, left unfinished, and with another writer's bytes at offsets of the temporaries; and the
// records of parts, their lengths and their text written side by side at offsets, into room the
// results made, as the strips write them.
#include "window_residuals.h"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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

// The samples of in.dat as the library reads them, and their windows' figures.
struct figures {
    std::vector<float> x, y, z;
    std::vector<std::int32_t> npts_win;
    std::vector<double> mean, std_dev, residual;

    std::int64_t count() const { return static_cast<std::int64_t>(x.size()); }
};

figures library_figures(const std::string& in_dat, float dx, float dy) {
    testing::temporary_folder folder;
    testing::write_bytes(folder / "in.dat", in_dat);
    char message[256];
    wr_samples* samples = nullptr;
    figures read;
    EXPECT_EQ(wr_read_samples((folder / "in.dat").u8string().c_str(), 0, -1, &samples, message, sizeof message), WR_OK)
        << message;
    if (samples == nullptr) {
        return read;
    }
    const std::int64_t count = wr_samples_count(samples);
    const auto n = static_cast<std::size_t>(count);
    read.x.assign(wr_samples_x(samples), wr_samples_x(samples) + n);
    read.y.assign(wr_samples_y(samples), wr_samples_y(samples) + n);
    read.z.assign(wr_samples_z(samples), wr_samples_z(samples) + n);
    wr_samples_free(samples);
    read.npts_win.resize(n);
    read.mean.resize(n);
    read.std_dev.resize(n);
    read.residual.resize(n);
    EXPECT_EQ(wr_window_figures(read.x.data(), read.y.data(), read.z.data(), count, dx, dy, nullptr, 0,
                                read.npts_win.data(), read.mean.data(), read.std_dev.data(), read.residual.data(),
                                nullptr, nullptr, nullptr, nullptr, message, sizeof message),
              WR_OK)
        << message;
    return read;
}

// The records' text of samples `from` to `to` - 1 of `f`, as wr_records_text makes it.
records records_text_of(const figures& f, std::int64_t from, std::int64_t to) {
    const auto i = static_cast<std::size_t>(from);
    char message[256];
    wr_text* statistics = nullptr;
    wr_text* residuals = nullptr;
    records texts;
    EXPECT_EQ(wr_records_text(f.x.data() + i, f.y.data() + i, f.z.data() + i, f.npts_win.data() + i, f.mean.data() + i,
                              f.std_dev.data() + i, f.residual.data() + i, to - from, &statistics, &residuals, message,
                              sizeof message),
              WR_OK)
        << message;
    if (statistics != nullptr && residuals != nullptr) {
        texts.statistics.assign(wr_text_data(statistics), static_cast<std::size_t>(wr_text_length(statistics)));
        texts.residuals.assign(wr_text_data(residuals), static_cast<std::size_t>(wr_text_length(residuals)));
    }
    wr_text_free(statistics);
    wr_text_free(residuals);
    return texts;
}

records library_records(const std::string& in_dat, float dx, float dy) {
    const figures f = library_figures(in_dat, dx, dy);
    return records_text_of(f, 0, f.count());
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

// The results finished, put in place and let go: the lines told, or the failure.
std::string finished_and_in_place(wr_results* results) {
    char message[512] = "";
    if (wr_results_finish(results, message, sizeof message) != WR_OK) {
        wr_results_free(results);
        return message;
    }
    char told[512] = "untouched";
    const int status = wr_results_replace(results, told, sizeof told);
    wr_results_free(results);
    return status == WR_OK ? told : "failed: " + std::string(told);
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
    return finished_and_in_place(results);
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

// ---- Records written side by side, at offsets summed from their lengths ----------------------

// Windows left empty (x not a number, y infinite, x held coarser than the window), not-a-number
// figures (z not a number, a lone sample's spread) and numbers too long for a field (x, z, mean),
// among windows of two samples and of one.
const survey side_by_side{"side_by_side",
                          "0 0 1\n100 100 3\nnan 5 5\n5000 5000 nan\n5500 5500 2\n10000 0 1e30\n1e10 0 4\n"
                          "1.0000001e10 0 6\n20000 inf 7\n3e38 1 1\n-3e9 20000 -1\n30000 30000 -1e25\n"
                          "40000 40000 2.5\n",
                          2000, 2000, "2000\n2000\n"};

// Samples on a lattice of one metre, windows of nine: more records than the library makes the text
// of at once.
std::string lattice_in_dat(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += std::to_string(i % 150) + " " + std::to_string(i / 150) + " " + std::to_string(i * 7919 % 101) + ".25\n";
    }
    return text;
}

const survey lattice{"lattice", lattice_in_dat(20000), 1.5f, 1.5f, "1.5\n1.5\n"};

// The bytes of the records of each part, in statistics.dat and in out.dat (out.spr's the same).
struct part_lengths {
    std::vector<std::int64_t> statistics;
    std::vector<std::int64_t> residuals;

    const std::vector<std::int64_t>& of_file(std::int32_t file) const {
        return file == WR_STATISTICS ? statistics : residuals;
    }
};

// wr_records_lengths of the parts of `f` that end at `ends`.
part_lengths lengths_of(const figures& f, const std::vector<std::int64_t>& ends) {
    part_lengths lengths{std::vector<std::int64_t>(ends.size(), -1), std::vector<std::int64_t>(ends.size(), -1)};
    char message[256];
    EXPECT_EQ(wr_records_lengths(f.x.data(), f.y.data(), f.z.data(), f.npts_win.data(), f.mean.data(),
                                 f.std_dev.data(), f.residual.data(), ends.data(),
                                 static_cast<std::int64_t>(ends.size()), lengths.statistics.data(),
                                 lengths.residuals.data(), message, sizeof message),
              WR_OK)
        << message;
    return lengths;
}

std::string ends_text(const std::vector<std::int64_t>& ends) {
    std::string text = "parts ending at";
    for (const std::int64_t end : ends) {
        text += " " + std::to_string(end);
    }
    return text;
}

TEST(library_records_lengths, of_parts_cut_anywhere_are_those_of_the_parts_records_text) {
    const figures f = library_figures(side_by_side.in_dat, side_by_side.dx, side_by_side.dy);
    const std::int64_t n = f.count();
    ASSERT_EQ(n, 13);
    // The set holds what it stands for.
    EXPECT_EQ(std::count(f.npts_win.begin(), f.npts_win.end(), 0), 3);
    EXPECT_EQ(std::count_if(f.mean.begin(), f.mean.end(), [](double mean) { return std::isnan(mean); }), 5);
    EXPECT_EQ(std::count_if(f.mean.begin(), f.mean.end(), [](double mean) { return std::abs(mean) > 1e20; }), 2);
    EXPECT_EQ(std::count_if(f.x.begin(), f.x.end(), [](float x) { return std::abs(x) > 1e9f; }), 4);
    // The text of every stretch of samples, from `from` up to `to`.
    const auto stretches = static_cast<std::size_t>(n) + 1;
    std::vector<std::vector<records>> texts(stretches, std::vector<records>(stretches));
    for (std::int64_t from = 0; from <= n; ++from) {
        for (std::int64_t to = from; to <= n; ++to) {
            texts[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)] = records_text_of(f, from, to);
        }
    }
    auto expect_lengths_of_texts = [&](const std::vector<std::int64_t>& ends) {
        part_lengths expected;
        std::int64_t from = 0;
        for (const std::int64_t end : ends) {
            const records& part = texts[static_cast<std::size_t>(from)][static_cast<std::size_t>(end)];
            expected.statistics.push_back(static_cast<std::int64_t>(part.statistics.size()));
            expected.residuals.push_back(static_cast<std::int64_t>(part.residuals.size()));
            from = end;
        }
        const part_lengths got = lengths_of(f, ends);
        EXPECT_EQ(got.statistics, expected.statistics) << ends_text(ends);
        EXPECT_EQ(got.residuals, expected.residuals) << ends_text(ends);
    };
    // Bit k - 1 of `cuts` cuts after sample k; no bit, one part.
    for (std::uint32_t cuts = 0; cuts < std::uint32_t{1} << (n - 1); ++cuts) {
        std::vector<std::int64_t> ends;
        for (std::int64_t k = 1; k < n; ++k) {
            if ((cuts >> (k - 1) & 1u) != 0) {
                ends.push_back(k);
            }
        }
        ends.push_back(n);
        expect_lengths_of_texts(ends);
    }
    // Parts of no sample, first, among the others and last.
    expect_lengths_of_texts({0, n});
    expect_lengths_of_texts({0, 0, 4, 4, 9, n, n});
}

struct side_by_side_case {
    const char* name;
    const survey* of;
    std::vector<std::int64_t> ends;  // of the parts, each written at its offsets by a call of its own
};

const side_by_side_case side_by_side_cases[] = {
    {"one_part", &side_by_side, {13}},
    {"each_sample_a_part", &side_by_side, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
    {"parts_of_no_sample_among_them", &side_by_side, {0, 2, 2, 6, 11, 13, 13}},
    {"parts_of_thousands_of_records", &lattice, {7, 8199, 8200, 16390, 20000}},
    // Room of no byte in each file.
    {"no_sample", &surveys[3], {0, 0}},
};

// The records of `f`, in the parts that end at `ends`, each written by wr_records_write in an order
// of its own into the temporaries of results begun in `folder`, at offsets summed from
// wr_records_lengths after each header, in the room wr_results_extend made; then finished and put
// in place. The lines told, or the first failure.
std::string written_side_by_side(const std::filesystem::path& folder, const figures& f,
                                 const std::vector<std::int64_t>& ends) {
    const part_lengths lengths = lengths_of(f, ends);
    char message[512] = "";
    wr_results* results = nullptr;
    if (wr_results_begin(folder.u8string().c_str(), &results, message, sizeof message) != WR_OK) {
        return message;
    }
    std::vector<std::string> temporaries;
    std::vector<std::vector<std::int64_t>> offsets(WR_RESULT_FILES);  // of each file, part by part
    for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
        const auto header = static_cast<std::int64_t>(std::string(wr_result_header(file)).size());
        std::int64_t at = header;
        for (const std::int64_t length : lengths.of_file(file)) {
            offsets[static_cast<std::size_t>(file)].push_back(at);
            at += length;
        }
        if (wr_results_extend(results, file, at - header, message, sizeof message) != WR_OK) {
            wr_results_free(results);
            return message;
        }
        temporaries.emplace_back(wr_results_temporary(results, file));
    }
    const char* const paths[] = {temporaries[0].c_str(), temporaries[1].c_str(), temporaries[2].c_str()};
    std::vector<std::size_t> order(ends.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<std::uint32_t>(ends.size())));
    for (const std::size_t k : order) {
        const auto from = static_cast<std::size_t>(k == 0 ? 0 : ends[k - 1]);
        const std::int64_t at[] = {offsets[0][k], offsets[1][k], offsets[2][k]};
        if (wr_records_write(paths, at, f.x.data() + from, f.y.data() + from, f.z.data() + from,
                             f.npts_win.data() + from, f.mean.data() + from, f.std_dev.data() + from,
                             f.residual.data() + from, ends[k] - static_cast<std::int64_t>(from), message,
                             sizeof message) != WR_OK) {
            wr_results_free(results);
            return message;
        }
    }
    return finished_and_in_place(results);
}

class library_records_side_by_side : public ::testing::TestWithParam<side_by_side_case> {};

TEST_P(library_records_side_by_side, in_any_order_at_their_offsets_are_the_console_runs_files) {
    const side_by_side_case& c = GetParam();
    const figures f = library_figures(c.of->in_dat, c.of->dx, c.of->dy);
    ASSERT_EQ(f.count(), c.ends.back());
    testing::temporary_folder folder;
    EXPECT_EQ(written_side_by_side(folder.path(), f, c.ends), "");
    expect_same_files(files_in(folder.path()), console_results(c.of->in_dat, c.of->answers));
}

INSTANTIATE_TEST_SUITE_P(table, library_records_side_by_side, ::testing::ValuesIn(side_by_side_cases),
                         testing::case_name{});

struct call_result {
    int status;
    std::string message;
};

bool operator==(const call_result& a, const call_result& b) { return a.status == b.status && a.message == b.message; }

std::ostream& operator<<(std::ostream& out, const call_result& result) {
    return out << "status " << result.status << ": " << result.message;
}

// wr_records_write of the records of all of `f` into `paths` at `offsets`.
call_result records_written(const std::array<const char*, WR_RESULT_FILES>& paths,
                            const std::array<std::int64_t, WR_RESULT_FILES>& offsets, const figures& f) {
    char message[512] = "";
    const int status = wr_records_write(paths.data(), offsets.data(), f.x.data(), f.y.data(), f.z.data(),
                                        f.npts_win.data(), f.mean.data(), f.std_dev.data(), f.residual.data(),
                                        f.count(), message, sizeof message);
    return {status, message};
}

call_result not_written(std::int32_t file, int error) {
    return {WR_FAILED, "File " + std::string(wr_result_name(file)) + " could not be written: " + std::strerror(error)};
}

// Files of other names than the results', each a header of three bytes, room for the records and
// three bytes after it.
std::vector<std::string> files_with_room(const testing::temporary_folder& folder, const records& texts) {
    std::vector<std::string> paths;
    for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
        paths.push_back((folder / ("part-" + std::to_string(file))).u8string());
        testing::write_bytes(std::filesystem::u8path(paths.back()),
                             "abc" + std::string(records_of_file(texts, file).size(), '.') + "xyz");
    }
    return paths;
}

// The path of a file left out is not opened; the others take their records in their room, and
// what stands before and after it stays.
TEST(library_records_write, leaves_out_the_file_of_a_null_path) {
    const figures f = library_figures(side_by_side.in_dat, side_by_side.dx, side_by_side.dy);
    const records texts = records_text_of(f, 0, f.count());
    for (std::int32_t left_out = 0; left_out < WR_RESULT_FILES; ++left_out) {
        SCOPED_TRACE(wr_result_name(left_out));
        testing::temporary_folder folder;
        const std::vector<std::string> paths = files_with_room(folder, texts);
        std::array<const char*, WR_RESULT_FILES> given{paths[0].c_str(), paths[1].c_str(), paths[2].c_str()};
        given[static_cast<std::size_t>(left_out)] = nullptr;
        EXPECT_EQ(records_written(given, {3, 3, 3}, f), (call_result{WR_OK, ""}));
        for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
            const std::string& bytes = records_of_file(texts, file);
            const std::string expected = "abc" + (file == left_out ? std::string(bytes.size(), '.') : bytes) + "xyz";
            EXPECT_EQ(testing::read_bytes(std::filesystem::u8path(paths[static_cast<std::size_t>(file)])), expected)
                << wr_result_name(file);
        }
    }
}

// Each file in turn not there: the failure names the result file, not the path.
TEST(library_records_write, into_a_file_that_is_not_there_is_told_by_the_results_name) {
    const figures f = library_figures(side_by_side.in_dat, side_by_side.dx, side_by_side.dy);
    const records texts = records_text_of(f, 0, f.count());
    for (std::int32_t missing = 0; missing < WR_RESULT_FILES; ++missing) {
        SCOPED_TRACE(wr_result_name(missing));
        testing::temporary_folder folder;
        std::vector<std::string> paths = files_with_room(folder, texts);
        std::filesystem::remove(std::filesystem::u8path(paths[static_cast<std::size_t>(missing)]));
        EXPECT_EQ(records_written({paths[0].c_str(), paths[1].c_str(), paths[2].c_str()}, {3, 3, 3}, f),
                  not_written(missing, ENOENT));
    }
}

#ifndef _WIN32

std::string as_text(const call_result& result) { return std::to_string(result.status) + " " + result.message; }
#endif

// out.dat's file without leave to write, between two with it: the failure names out.dat.
TEST(library_records_write, into_a_file_without_leave_to_write_is_told_by_the_results_name) {
    const figures f = library_figures(side_by_side.in_dat, side_by_side.dx, side_by_side.dy);
    const records texts = records_text_of(f, 0, f.count());
    testing::temporary_folder folder;
    const std::vector<std::string> paths = files_with_room(folder, texts);
    const std::array<const char*, WR_RESULT_FILES> given{paths[0].c_str(), paths[1].c_str(), paths[2].c_str()};
    const std::filesystem::path read_only = std::filesystem::u8path(paths[WR_RESIDUALS]);
    const std::string before = testing::read_bytes(read_only);
#ifdef _WIN32
    // Held open by another reader that shares it with readers alone; Wine, as root, would let a
    // read-only attribute be written.
    const HANDLE held = CreateFileW(read_only.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(records_written(given, {3, 3, 3}, f), not_written(WR_RESIDUALS, EACCES));
    CloseHandle(held);
#else
    for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
        ASSERT_EQ(::chmod(paths[static_cast<std::size_t>(file)].c_str(), file == WR_RESIDUALS ? 0444 : 0666), 0);
    }
    EXPECT_EQ(testing::told_in_a_child(RLIM_INFINITY, true, [&] { return as_text(records_written(given, {3, 3, 3}, f)); }),
              as_text(not_written(WR_RESIDUALS, EACCES)));
#endif
    EXPECT_EQ(testing::read_bytes(read_only), before);
}

#ifndef _WIN32
// A write that the system refuses once the file is open: out.dat's part past the limit.
TEST(library_records_write, past_a_file_size_limit_is_told_by_the_results_name) {
    const figures f = library_figures(side_by_side.in_dat, side_by_side.dx, side_by_side.dy);
    testing::temporary_folder folder;
    testing::write_bytes(folder / "part", "abc");
    const std::string path = (folder / "part").string();
    EXPECT_EQ(testing::told_in_a_child(4096, false,
                              [&] { return as_text(records_written({nullptr, path.c_str(), nullptr}, {0, 8192, 0}, f)); }),
              as_text(not_written(WR_RESIDUALS, EFBIG)));
}

// Room asked past a file-size limit is refused by the extend, before any record's text is made; the
// finish then fails as well, and nothing is left.
TEST(library_results_extend, past_a_file_size_limit_fails_and_leaves_nothing) {
    for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
        SCOPED_TRACE(wr_result_name(file));
        testing::temporary_folder folder;
        const std::string told_there = testing::told_in_a_child(4096, false, [&] {
            char message[512] = "";
            wr_results* results = nullptr;
            if (wr_results_begin(folder.path().c_str(), &results, message, sizeof message) != WR_OK) {
                return "begin: " + std::string(message);
            }
            std::string said = std::to_string(wr_results_extend(results, file, 1 << 20, message, sizeof message));
            said += " " + std::string(message) + " | ";
            said += std::to_string(wr_results_finish(results, message, sizeof message)) + " " + message;
            wr_results_free(results);
            return said;
        });
        const std::string failure = as_text(not_written(file, EFBIG));
        EXPECT_EQ(told_there, failure + " | " + failure);
        EXPECT_EQ(files_in(folder.path()), folder_files{});
    }
}
#endif

// Room of no byte and of three between the library's own writes, there on the disk before another
// writer fills it.
TEST(library_results_extend, makes_room_between_the_librarys_own_writes) {
    testing::temporary_folder folder;
    char message[256];
    wr_results* results = nullptr;
    ASSERT_EQ(wr_results_begin(folder.path().u8string().c_str(), &results, message, sizeof message), WR_OK);
    for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
        SCOPED_TRACE(wr_result_name(file));
        const std::filesystem::path temporary = std::filesystem::u8path(wr_results_temporary(results, file));
        const auto header = std::string(wr_result_header(file)).size();
        EXPECT_EQ(wr_results_write(results, file, "ab", 2, message, sizeof message), WR_OK) << message;
        EXPECT_EQ(wr_results_extend(results, file, 0, message, sizeof message), WR_OK) << message;
        EXPECT_EQ(std::filesystem::file_size(temporary), header + 2);
        EXPECT_EQ(wr_results_extend(results, file, 3, message, sizeof message), WR_OK) << message;
        EXPECT_EQ(std::filesystem::file_size(temporary), header + 5);
        EXPECT_EQ(wr_results_write(results, file, "c", 1, message, sizeof message), WR_OK) << message;
        EXPECT_EQ(wr_results_extend(results, file, 0, message, sizeof message), WR_OK) << message;
        EXPECT_EQ(std::filesystem::file_size(temporary), header + 6);
        EXPECT_EQ(write_at(temporary, static_cast<std::int64_t>(header) + 2, "XYZ"), "");
    }
    EXPECT_EQ(finished_and_in_place(results), "");
    for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
        EXPECT_EQ(testing::read_bytes(folder / wr_result_name(file)),
                  wr_result_header(file) + std::string("abXYZc") + wr_result_trailer(file))
            << wr_result_name(file);
    }
}

// A refused call leaves the results as they were: the files of no record are put in place after it.
TEST(library_results_extend, refuses_what_it_cannot_take) {
    testing::temporary_folder folder;
    char message[256];
    wr_results* results = nullptr;
    EXPECT_EQ(wr_results_extend(nullptr, WR_RESIDUALS, 1, message, sizeof message), WR_BAD_ARGUMENT);
    ASSERT_EQ(wr_results_begin(folder.path().u8string().c_str(), &results, message, sizeof message), WR_OK);
    EXPECT_EQ(wr_results_extend(results, -1, 1, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_results_extend(results, WR_RESULT_FILES, 1, message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_results_extend(results, WR_RESIDUALS, -1, message, sizeof message), WR_BAD_ARGUMENT);
    ASSERT_EQ(wr_results_finish(results, message, sizeof message), WR_OK) << message;
    for (const std::int64_t length : {0, 1}) {
        EXPECT_EQ(wr_results_extend(results, WR_RESIDUALS, length, message, sizeof message), WR_BAD_ARGUMENT);
    }
    char told[256] = "untouched";
    EXPECT_EQ(wr_results_replace(results, told, sizeof told), WR_OK) << told;
    EXPECT_EQ(wr_results_extend(results, WR_RESIDUALS, 1, message, sizeof message), WR_BAD_ARGUMENT);
    wr_results_free(results);
    expect_same_files(files_in(folder.path()), console_results("", "1\n1\n"));
}

// The seven columns of figures of `f`, one of them null where `missing` is its place.
struct columns {
    const float* x;
    const float* y;
    const float* z;
    const std::int32_t* npts_win;
    const double* mean;
    const double* std_dev;
    const double* residual;
};
constexpr int column_count = 7;

columns columns_of(const figures& f, int missing = -1) {
    return {missing == 0 ? nullptr : f.x.data(),       missing == 1 ? nullptr : f.y.data(),
            missing == 2 ? nullptr : f.z.data(),       missing == 3 ? nullptr : f.npts_win.data(),
            missing == 4 ? nullptr : f.mean.data(),    missing == 5 ? nullptr : f.std_dev.data(),
            missing == 6 ? nullptr : f.residual.data()};
}

TEST(library_records_lengths, refuses_what_it_cannot_take) {
    const figures f = library_figures(side_by_side.in_dat, side_by_side.dx, side_by_side.dy);
    const columns all = columns_of(f);
    std::int64_t statistics[2] = {-1, -1};
    std::int64_t residuals[2] = {-1, -1};
    char message[256];
    auto lengths = [&](const columns& c, const std::int64_t* ends, std::int64_t parts, std::int64_t* of_statistics,
                       std::int64_t* of_residuals) {
        return wr_records_lengths(c.x, c.y, c.z, c.npts_win, c.mean, c.std_dev, c.residual, ends, parts, of_statistics,
                                  of_residuals, message, sizeof message);
    };
    const std::int64_t ends[] = {4, 13};
    EXPECT_EQ(lengths(all, ends, -1, statistics, residuals), WR_BAD_ARGUMENT);
    EXPECT_EQ(lengths(all, nullptr, 2, statistics, residuals), WR_BAD_ARGUMENT);
    EXPECT_EQ(lengths(all, ends, 2, nullptr, residuals), WR_BAD_ARGUMENT);
    EXPECT_EQ(lengths(all, ends, 2, statistics, nullptr), WR_BAD_ARGUMENT);
    for (int missing = 0; missing < column_count; ++missing) {
        EXPECT_EQ(lengths(columns_of(f, missing), ends, 2, statistics, residuals), WR_BAD_ARGUMENT) << missing;
    }
    // Ends that go down, or begin below the first sample.
    const std::int64_t going_down[] = {5, 4};
    const std::int64_t below_the_first[] = {-1, 13};
    EXPECT_EQ(lengths(all, going_down, 2, statistics, residuals), WR_BAD_ARGUMENT);
    EXPECT_EQ(lengths(all, below_the_first, 2, statistics, residuals), WR_BAD_ARGUMENT);
    EXPECT_EQ(statistics[0], -1);
    EXPECT_EQ(residuals[1], -1);
    // No part, and parts of no sample, need neither figures nor (for no part) room.
    EXPECT_EQ(lengths(columns{}, nullptr, 0, nullptr, nullptr), WR_OK) << message;
    const std::int64_t no_samples[] = {0, 0};
    EXPECT_EQ(lengths(columns{}, no_samples, 2, statistics, residuals), WR_OK) << message;
    EXPECT_EQ(std::vector<std::int64_t>(statistics, statistics + 2), std::vector<std::int64_t>(2, 0));
    EXPECT_EQ(std::vector<std::int64_t>(residuals, residuals + 2), std::vector<std::int64_t>(2, 0));
}

// A call refused opens no file: what the files held stays.
TEST(library_records_write, refuses_what_it_cannot_take) {
    const figures f = library_figures(side_by_side.in_dat, side_by_side.dx, side_by_side.dy);
    const records texts = records_text_of(f, 0, f.count());
    testing::temporary_folder folder;
    const std::vector<std::string> paths = files_with_room(folder, texts);
    std::map<std::string, std::string> before;
    for (const std::string& path : paths) {
        before[path] = testing::read_bytes(std::filesystem::u8path(path));
    }
    const char* const given[] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str()};
    std::int64_t offsets[] = {3, 3, 3};
    char message[256];
    auto write = [&](const char* const* to, const std::int64_t* at, const columns& c, std::int64_t count) {
        return wr_records_write(to, at, c.x, c.y, c.z, c.npts_win, c.mean, c.std_dev, c.residual, count, message,
                                sizeof message);
    };
    const columns all = columns_of(f);
    EXPECT_EQ(write(nullptr, offsets, all, f.count()), WR_BAD_ARGUMENT);
    EXPECT_EQ(write(given, nullptr, all, f.count()), WR_BAD_ARGUMENT);
    EXPECT_EQ(write(given, offsets, all, -1), WR_BAD_ARGUMENT);
    for (int missing = 0; missing < column_count; ++missing) {
        EXPECT_EQ(write(given, offsets, columns_of(f, missing), f.count()), WR_BAD_ARGUMENT) << missing;
    }
    for (std::int32_t file = 0; file < WR_RESULT_FILES; ++file) {
        offsets[file] = -1;
        EXPECT_EQ(write(given, offsets, all, f.count()), WR_BAD_ARGUMENT) << wr_result_name(file);
        offsets[file] = 3;
    }
    // No sample needs no figures.
    EXPECT_EQ(write(given, offsets, columns{}, 0), WR_OK) << message;
    for (const std::string& path : paths) {
        EXPECT_EQ(testing::read_bytes(std::filesystem::u8path(path)), before[path]) << path;
    }
}

}  // namespace
}  // namespace window_residuals
