// Faults injected for real into the built program: a full disk, a file size limit, result names
// taken by folders or by another user's files in a sticky folder, too little address space, an in.dat that cannot be opened (also one renamed
// over it while the questions wait), and runs stopped or killed part way. After each, the exact
// message or signal, the results of an earlier run intact and no temporary file left.
// POSIX only: the faults are made with resource limits, permissions, signals and terminals.
#include "fault_support.hpp"

#include "result_files/result_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace window_residuals {
namespace {

using testing::child_options;
using testing::earlier_results;
using testing::expect_earlier_results_intact;
using testing::folder_listing;
using testing::lattice_in_dat;
using testing::message_for;
using testing::prompts;
using testing::put_earlier_results;
using testing::read_bytes;
using testing::run_with;
using testing::start_program;
using testing::temporary_folder;
using testing::write_bytes;

// The sizes of the result files of a complete run of this in.dat.
std::map<std::string, std::uintmax_t> result_sizes(const std::string& in_dat, const std::string& answers) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", in_dat);
    EXPECT_EQ(run_with(folder.path(), answers, {}).exit_status, 0);
    std::map<std::string, std::uintmax_t> sizes;
    for (const std::string& name : result_names()) {
        sizes[name] = std::filesystem::file_size(folder / name);
    }
    return sizes;
}

// The file size limit is left with its default signal, as a shell's ulimit -f leaves it.
TEST(file_size_limit, fails_the_first_file_mid_records) {
    const std::string in_dat = lattice_in_dat(20000);
    const auto sizes = result_sizes(in_dat, "2\n2\n");
    temporary_folder folder;
    write_bytes(folder / "in.dat", in_dat);
    put_earlier_results(folder);
    child_options options;
    options.file_size_limit = sizes.at("statistics.dat") / 4;  // the largest file, hit mid-records
    const testing::program_result result = run_with(folder.path(), "2\n2\n", options);
    EXPECT_EQ(result.console, prompts + "\nFile statistics.dat could not be written: " + message_for(EFBIG));
    EXPECT_EQ(result.exit_status, 1);
    expect_earlier_results_intact(folder);
}

// The temporary files of the folder by the result each belongs to: "out.dat" for
// "out.dat.3f09a1c2.incomplete".
std::map<std::string, std::string> temporaries_of(const std::filesystem::path& folder) {
    std::map<std::string, std::string> temporaries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::size_t tag = name.size() > 20 ? name.size() - 20 : 0;  // ".XXXXXXXX.incomplete"
        if (name.find(".incomplete", tag) != std::string::npos) {
            temporaries[name.substr(0, tag)] = name;
        }
    }
    return temporaries;
}

// The earlier results byte for byte, in.dat, and the three temporaries beside them, nothing else.
void expect_earlier_results_and_temporaries(const temporary_folder& folder,
                                            const std::map<std::string, std::string>& temporaries) {
    std::map<std::string, std::string> expected = earlier_results;
    expected["in.dat"] = read_bytes(folder / "in.dat");
    std::map<std::string, std::string> found = testing::files_of(folder.path());
    for (const auto& [result, temporary] : temporaries) {
        EXPECT_EQ(found.erase(temporary), 1u) << temporary;
    }
    EXPECT_EQ(temporaries.size(), result_names().size());
    EXPECT_EQ(found, expected);
}

// The file size limit fails statistics.dat and every removal is refused: each temporary that
// stays is told after the failure's message, in the run's result order.
TEST(file_size_limit, with_temporaries_that_cannot_be_removed_tells_each) {
    if (testing::address_sanitizer) {
        GTEST_SKIP() << "not run in this build: the address sanitizer must come first among the preloaded libraries";
    }
    const std::string in_dat = lattice_in_dat(20000);
    const auto sizes = result_sizes(in_dat, "2\n2\n");
    temporary_folder folder;
    write_bytes(folder / "in.dat", in_dat);
    put_earlier_results(folder);
    child_options options;
    options.file_size_limit = sizes.at("statistics.dat") / 4;
    options.environment = {"LD_PRELOAD=" WINDOW_RESIDUALS_FAULTS_SHIM,
                           "WINDOW_RESIDUALS_FAULT=refuse 1+ " + std::to_string(EACCES)};
    const testing::program_result result = run_with(folder.path(), "2\n2\n", options);
    const std::map<std::string, std::string> temporaries = temporaries_of(folder.path());
    std::string expected = prompts + "\nFile statistics.dat could not be written: " + message_for(EFBIG);
    for (const std::string& name : result_names()) {
        const auto temporary = temporaries.find(name);
        ASSERT_NE(temporary, temporaries.end()) << name;
        expected += "\nThe temporary file " + temporary->second + " could not be removed: " + message_for(EACCES);
    }
    EXPECT_EQ(result.console, expected);
    EXPECT_EQ(result.exit_status, 1);
    expect_earlier_results_and_temporaries(folder, temporaries);
}

// A small file system of its own, mounted over a temporary folder and unmounted after.
class small_file_system {
public:
    small_file_system(const std::filesystem::path& folder, std::uintmax_t pages) : folder_(folder) {
        const std::string options = "size=" + std::to_string(pages * page_size()) + ",mode=0777";
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~small_file_system() {
        if (mounted_) {
            umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    static std::uintmax_t page_size() { return static_cast<std::uintmax_t>(sysconf(_SC_PAGESIZE)); }
    static std::uintmax_t pages_of(std::uintmax_t bytes) { return (bytes + page_size() - 1) / page_size(); }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

struct full_disk_case {
    const char* name;
    std::size_t files_that_fit;  // of the run's result order; the next one fails
};

class full_disk : public ::testing::TestWithParam<full_disk_case> {};

// Each result file is written whole when it is finished (all are below the write buffer), in
// the run's result order, so a disk with room for the first files and not one page more fills
// up at the next one.
TEST_P(full_disk, fails_the_file_that_finds_no_room) {
    const std::string in_dat = lattice_in_dat(6000);
    const auto sizes = result_sizes(in_dat, "2\n2\n");
    std::uintmax_t pages = small_file_system::pages_of(in_dat.size()) + earlier_results.size();
    const std::vector<std::string> result_order = result_names();
    for (std::size_t k = 0; k <= GetParam().files_that_fit; ++k) {
        pages += small_file_system::pages_of(sizes.at(result_order[k]));
    }
    temporary_folder folder;
    small_file_system disk(folder.path(), pages - 1);
    if (!disk.mounted()) {
        WINDOW_RESIDUALS_SKIP_OR_FAIL_FOR_WANT_OF("the right to mount a small file system: " << std::strerror(errno));
    }
    write_bytes(folder / "in.dat", in_dat);
    put_earlier_results(folder);
    const testing::program_result result = run_with(folder.path(), "2\n2\n", {});
    EXPECT_EQ(result.console, prompts + "\nFile " + result_order[GetParam().files_that_fit] +
                                  " could not be written: " + message_for(ENOSPC));
    EXPECT_EQ(result.exit_status, 1);
    expect_earlier_results_intact(folder);
}

INSTANTIATE_TEST_SUITE_P(table, full_disk,
                         ::testing::Values(full_disk_case{"first_file", 0}, full_disk_case{"second_file_only", 1},
                                           full_disk_case{"third_file_only", 2}),
                         testing::case_name());

class result_name_taken_by_a_folder : public ::testing::TestWithParam<std::string> {};

TEST_P(result_name_taken_by_a_folder, is_found_before_anything_is_written) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", lattice_in_dat(100));
    for (const auto& [name, bytes] : earlier_results) {
        if (name == GetParam()) {
            std::filesystem::create_directory(folder / name);
        } else {
            write_bytes(folder / name, bytes);
        }
    }
    const testing::program_result result = run_with(folder.path(), "2\n2\n", {});
    EXPECT_EQ(result.console,
              prompts + "\nFile " + GetParam() + " could not be written: " + message_for(EISDIR));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(std::filesystem::is_directory(folder / GetParam()));
    EXPECT_EQ(folder_listing(folder.path()), testing::in_dat_and_results_listing());
}

INSTANTIATE_TEST_SUITE_P(each_name, result_name_taken_by_a_folder,
                         ::testing::ValuesIn(result_names()),
                         [](const ::testing::TestParamInfo<std::string>& row) {
                             std::string name = row.param;
                             name[name.find('.')] = '_';
                             return name;
                         });

TEST(faults, samples_beyond_memory_are_reported) {
    if (testing::address_sanitizer) {
        GTEST_SKIP() << "not run in this build: the address sanitizer needs more address space than the "
                        "limit leaves";
    }
    // Two million samples need some 25 MB as they load; the limit leaves far less.
    std::string in_dat;
    for (int i = 0; i < 2000000; ++i) {
        in_dat += std::to_string(i % 1000) + " " + std::to_string(i / 1000) + " 1\n";
    }
    temporary_folder folder;
    write_bytes(folder / "in.dat", in_dat);
    put_earlier_results(folder);
    child_options options;
    options.memory_limit = 40 << 20;
    const testing::program_result result = run_with(folder.path(), "0.5\n0.5\n", options);
    EXPECT_EQ(result.console, prompts + "\nNot enough memory for the samples of in.dat");
    EXPECT_EQ(result.exit_status, 1);
    expect_earlier_results_intact(folder);
}

// A large in.dat of two samples, 256 MiB of it a line of zero bytes: room for the samples
// comes from the samples, and two need next to nothing.
TEST(faults, room_for_a_large_in_dat_is_not_needed_ahead) {
    if (testing::address_sanitizer) {
        GTEST_SKIP() << "not run in this build: the address sanitizer needs more address space than the "
                        "limit leaves";
    }
    temporary_folder folder;
    write_bytes(folder / "in.dat", "1 2 3\n1.5 2.5 5\n");
    std::filesystem::resize_file(folder / "in.dat", std::uintmax_t{256} << 20);  // zero bytes, a line of them
    child_options options;
    options.memory_limit = 40 << 20;
    const testing::program_result result = run_with(folder.path(), "1\n1\n", options);
    EXPECT_EQ(result.console,
              prompts + "\nLine 3 of in.dat skipped: it does not hold three numbers\nEnd of program");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_bytes(folder / "out.dat"), "\n    1.0000     2.0000    -1.0000\n    1.5000     2.5000     1.0000");
}

// The same samples with a comment after the three numbers of each line, 73 bytes a line in place
// of 17: the longer file runs under the least address space, to 4 MiB, that the shorter needs.
TEST(faults, longer_lines_of_the_same_samples_need_no_more_address_space) {
    if (testing::address_sanitizer) {
        GTEST_SKIP() << "not run in this build: the address sanitizer needs more address space than the limits leave";
    }
    const std::string short_lines = lattice_in_dat(500000);
    std::string long_lines;
    for (std::size_t start = 0, end = 0; start < short_lines.size(); start = end + 1) {
        end = short_lines.find('\n', start);
        const std::string line = short_lines.substr(start, end - start);
        long_lines += line + " # " + std::string(72 - 3 - line.size(), '.') + "\n";
    }
    temporary_folder short_folder;
    temporary_folder long_folder;
    write_bytes(short_folder / "in.dat", short_lines);
    write_bytes(long_folder / "in.dat", long_lines);
    const std::string complete = prompts + "End of program";
    child_options options;
    for (options.memory_limit = 16 << 20;; options.memory_limit += 4 << 20) {
        ASSERT_LT(options.memory_limit, rlim_t{256} << 20) << "the shorter file never ran";
        if (run_with(short_folder.path(), "2\n2\n", options).exit_status == 0) {
            break;
        }
    }
    const testing::program_result result = run_with(long_folder.path(), "2\n2\n", options);
    EXPECT_EQ(result.console, complete) << "under " << (options.memory_limit >> 20) << " MiB";
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_bytes(long_folder / "out.dat"), read_bytes(short_folder / "out.dat"));
}

// in.dat is owned by root and the program runs as another user.
TEST(faults, in_dat_without_read_permission_cannot_be_opened) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", lattice_in_dat(10));
    std::filesystem::permissions(folder / "in.dat", std::filesystem::perms::none);
    put_earlier_results(folder);
    const testing::program_result result = testing::run_as_another_user(folder.path(), "2\n2\n");
    EXPECT_EQ(result.console, testing::banner + "\nFile in.dat could not be opened: " + message_for(EACCES));
    EXPECT_EQ(result.exit_status, 1);
    expect_earlier_results_intact(folder);
}

TEST(faults, run_killed_part_way_leaves_earlier_results_complete) {
    // Large windows make the run slow enough to be caught while it writes.
    const std::string in_dat = lattice_in_dat(150000);
    for (int attempt = 0; attempt < 5; ++attempt) {
        temporary_folder folder;
        write_bytes(folder / "in.dat", in_dat);
        put_earlier_results(folder);
        const std::filesystem::path console_path = folder.path().string() + ".console";
        const pid_t pid = start_program(folder.path(), "40\n40\n", console_path, {});
        bool caught = false;
        for (int poll = 0; poll < 20000 && !caught; ++poll) {
            for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
                const std::string name = entry.path().filename().string();
                std::error_code ignored;
                if (name.rfind("statistics.dat.", 0) == 0 && entry.file_size(ignored) > 0) {
                    caught = kill(pid, SIGKILL) == 0;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::filesystem::remove(console_path);
        std::filesystem::remove(folder.path().string() + ".answers");
        if (!caught || !WIFSIGNALED(status)) {
            continue;  // the run ended first; try again
        }
        for (const auto& [name, bytes] : earlier_results) {
            EXPECT_EQ(read_bytes(folder / name), bytes) << name;
        }
        // What a killed run leaves says what it is.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            if (earlier_results.count(name) == 0 && name != "in.dat") {
                EXPECT_NE(name.find(".incomplete"), std::string::npos) << name;
            }
        }
        return;
    }
    FAIL() << "every run ended before it could be killed";
}

// A run long enough to be stopped in the middle, and to show its progress figure well after the
// couple of seconds it waits: windows of some 40,000 samples, about four seconds of work.
const std::string long_run_in_dat = lattice_in_dat(300000);
const std::string long_run_answers = "100\n100\n";

bool has_ended(pid_t pid, int& status) { return waitpid(pid, &status, WNOHANG) == pid; }

// Waits until the run has created all three of its temporary files; false if it ended first.
bool wait_for_temporaries(const std::filesystem::path& folder, pid_t pid, int& status) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        int temporaries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            temporaries += entry.path().filename().string().find(".incomplete") != std::string::npos ? 1 : 0;
        }
        if (temporaries == 3) {
            return true;
        }
        if (has_ended(pid, status)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Waits for the stopped run to end; a run that goes on is killed, so that the test fails fast.
int status_after_stop(pid_t pid) {
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!has_ended(pid, status)) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the run went on after it was stopped";
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

struct stop_case {
    const char* name;
    int signal_number;
};

class stopped_run : public ::testing::TestWithParam<stop_case> {};

TEST_P(stopped_run, removes_its_temporaries_and_ends_by_the_signal) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", long_run_in_dat);
    put_earlier_results(folder);
    const std::filesystem::path console_path = folder.path().string() + ".console";
    const pid_t pid = start_program(folder.path(), long_run_answers, console_path, {});
    int status = 0;
    ASSERT_TRUE(wait_for_temporaries(folder.path(), pid, status)) << "the run ended before it could be stopped";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // well into the work
    ASSERT_EQ(kill(pid, GetParam().signal_number), 0);
    status = status_after_stop(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signal_number) << "status " << status;
    EXPECT_EQ(read_bytes(console_path), prompts);
    expect_earlier_results_intact(folder);
    std::filesystem::remove(console_path);
    std::filesystem::remove(folder.path().string() + ".answers");
}

// A stop whose removals the system refuses says no more than any stop: its temporaries stay.
TEST(stopped_run, whose_temporaries_cannot_be_removed_says_nothing_more) {
    if (testing::address_sanitizer) {
        GTEST_SKIP() << "not run in this build: the address sanitizer must come first among the preloaded libraries";
    }
    temporary_folder folder;
    write_bytes(folder / "in.dat", long_run_in_dat);
    put_earlier_results(folder);
    const std::filesystem::path console_path = folder.path().string() + ".console";
    child_options options;
    options.environment = {"LD_PRELOAD=" WINDOW_RESIDUALS_FAULTS_SHIM,
                           "WINDOW_RESIDUALS_FAULT=refuse 1+ " + std::to_string(EACCES)};
    const pid_t pid = start_program(folder.path(), long_run_answers, console_path, options);
    int status = 0;
    ASSERT_TRUE(wait_for_temporaries(folder.path(), pid, status)) << "the run ended before it could be stopped";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    status = status_after_stop(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(read_bytes(console_path), prompts);
    std::filesystem::remove(console_path);
    std::filesystem::remove(folder.path().string() + ".answers");
    expect_earlier_results_and_temporaries(folder, temporaries_of(folder.path()));
}

INSTANTIATE_TEST_SUITE_P(each_signal, stopped_run,
                         ::testing::Values(stop_case{"interrupt", SIGINT}, stop_case{"terminate", SIGTERM},
                                           stop_case{"hang_up", SIGHUP}),
                         testing::case_name());

// Everything the terminal receives until the far end closes, or until `until` appears.
std::string read_terminal(int terminal, const std::string& until, int timeout_ms) {
    std::string output;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < give_up && (until.empty() || output.find(until) == std::string::npos)) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t got = read(terminal, chunk, sizeof chunk);
        if (got <= 0) {
            break;  // the program's end of the terminal is closed
        }
        output.append(chunk, static_cast<std::size_t>(got));
    }
    return output;
}

TEST(stopped_run, at_a_terminal_erases_its_progress_figure) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", long_run_in_dat);
    put_earlier_results(folder);
    write_bytes(folder.path().string() + ".answers", long_run_answers);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string far_end = ptsname(terminal);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int console = open(far_end.c_str(), O_RDWR);
        const int in = open((folder.path().string() + ".answers").c_str(), O_RDONLY);
        if (console < 0 || in < 0 || dup2(in, 0) < 0 || dup2(console, 1) < 0 || chdir(folder.path().c_str()) != 0) {
            _exit(127);
        }
        std::signal(SIGINT, SIG_DFL);
        execl(WINDOW_RESIDUALS_EXE, WINDOW_RESIDUALS_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    // The figure appears after a couple of seconds of work.
    std::string output = read_terminal(terminal, "% done", 60000);
    ASSERT_NE(output.find("% done"), std::string::npos) << "no progress figure was shown";
    ASSERT_EQ(kill(pid, SIGINT), 0);
    output += read_terminal(terminal, "", 20000);
    const int status = status_after_stop(pid);
    close(terminal);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    // The terminal writes each line break as CR LF; the screen is the same.
    EXPECT_EQ(testing::screen_of(output), testing::screen_of(prompts));
    expect_earlier_results_intact(folder);
    std::filesystem::remove(folder.path().string() + ".answers");
}

// While the questions wait, a new in.dat that this user may not read is renamed over the one
// opened: the name is followed, and the file it now stands for cannot be opened.
TEST(faults, in_dat_replaced_while_asked_by_one_that_cannot_be_opened) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", lattice_in_dat(10));
    put_earlier_results(folder);
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    const testing::child_result result =
        testing::run_child_as_another_user(folder.path(), "2\n2\n", {}, [](const std::filesystem::path& path) {
            write_bytes(path / "in.dat.new", lattice_in_dat(20));
            std::filesystem::permissions(path / "in.dat.new", std::filesystem::perms::none);
            std::filesystem::rename(path / "in.dat.new", path / "in.dat");
        });
    EXPECT_EQ(result.console, prompts + "\nFile in.dat could not be opened: " + message_for(EACCES));
    EXPECT_TRUE(WIFEXITED(result.wait_status) && WEXITSTATUS(result.wait_status) == 1) << result.wait_status;
    for (const auto& [name, bytes] : earlier_results) {
        EXPECT_EQ(read_bytes(folder / name), bytes) << name;
    }
}

struct sticky_case {
    const char* name;
    const char* result_name;  // the one result of another user's
    std::filesystem::perms mode;
};

class refused_by_a_sticky_folder : public ::testing::TestWithParam<sticky_case> {};

// In a shared folder with the sticky bit, another user's earlier result can be neither replaced
// nor given a second name that could be removed again, whether its mode lets it be linked (0666)
// or not (0644): the run fails before any step, and nothing is linked, renamed or left.
TEST_P(refused_by_a_sticky_folder, before_any_step_and_leaves_every_earlier_result) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", lattice_in_dat(200));
    put_earlier_results(folder);
    for (const auto& [name, bytes] : earlier_results) {
        if (name != GetParam().result_name) {
            ASSERT_EQ(chown((folder / name).c_str(), testing::other_user, testing::other_user), 0);
        }
    }
    std::filesystem::permissions(folder / GetParam().result_name, GetParam().mode);
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const std::string log = folder.path().string() + ".calls";
    child_options options;
    // The shim logs every link, rename and unlink; the address sanitizer would have to come first.
    if (!testing::address_sanitizer) {
        options.environment = {"LD_PRELOAD=" WINDOW_RESIDUALS_FAULTS_SHIM, "WINDOW_RESIDUALS_FAULT_LOG=" + log};
    }
    const testing::program_result result = testing::run_as_another_user(folder.path(), "2\n2\n", options);
    EXPECT_EQ(result.console, prompts + "\nFile " + GetParam().result_name +
                                  " could not be written: " + message_for(EPERM));
    EXPECT_EQ(result.exit_status, 1);
    expect_earlier_results_intact(folder);
    EXPECT_FALSE(std::filesystem::exists(log)) << read_bytes(log);  // not one link, rename or unlink
    std::filesystem::remove(log);
}

constexpr auto mode_0644 = static_cast<std::filesystem::perms>(0644);
constexpr auto mode_0666 = static_cast<std::filesystem::perms>(0666);
INSTANTIATE_TEST_SUITE_P(each_name, refused_by_a_sticky_folder,
                         ::testing::Values(sticky_case{"statistics_dat_0644", "statistics.dat", mode_0644},
                                           sticky_case{"out_dat_0644", "out.dat", mode_0644},
                                           sticky_case{"out_spr_0644", "out.spr", mode_0644},
                                           sticky_case{"statistics_dat_0666", "statistics.dat", mode_0666},
                                           sticky_case{"out_dat_0666", "out.dat", mode_0666},
                                           sticky_case{"out_spr_0666", "out.spr", mode_0666}),
                         testing::case_name());

}  // namespace
}  // namespace window_residuals
