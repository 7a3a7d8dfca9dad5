// Faults injected for real into the built program: a full disk, a file size limit, result names
// taken by folders, an unreadable in.dat, and runs stopped or killed part way. After each, the
// exact message or signal, the results of an earlier run intact and no temporary file left.
// POSIX only: the faults are made with resource limits, permissions, signals and terminals.
#include "test_support.hpp"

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

using testing::folder_listing;
using testing::read_bytes;
using testing::temporary_folder;
using testing::write_bytes;

const std::string prompts = testing::banner + "\n\nEnter the window size dx: \nEnter the window size dy: ";

struct child_options {
    rlim_t file_size_limit = RLIM_INFINITY;
    rlim_t memory_limit = RLIM_INFINITY;  // of the address space
    bool unprivileged = false;  // drop root, so that file permissions hold
    std::string program = WINDOW_RESIDUALS_EXE;
    std::vector<std::string> environment;  // "NAME=value", added to the program's
    int input = -1;  // a pipe's end to read the answers from, instead of `answers`
    int input_writer = -1;  // the pipe's other end, closed in the child
};

// Starts the program in `folder` with `answers` on its standard input; returns its process id.
// Its console goes to the file console_path.
pid_t start_program(const std::filesystem::path& folder, const std::string& answers,
                    const std::filesystem::path& console_path, const child_options& options) {
    const std::filesystem::path answers_path = folder.string() + ".answers";
    write_bytes(answers_path, answers);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = options.input >= 0 ? options.input : open(answers_path.c_str(), O_RDONLY);
        if (options.input_writer >= 0) {
            close(options.input_writer);
        }
        const int out = open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        // Signals as a shell leaves them for a program it starts in the foreground.
        for (const int signal_number : {SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) {
            std::signal(signal_number, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.file_size_limit != RLIM_INFINITY) {
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(127);
            }
        }
        if (options.memory_limit != RLIM_INFINITY) {
            const rlimit limit{options.memory_limit, options.memory_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(127);
            }
        }
        if (options.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(127);
        }
        for (const std::string& variable : options.environment) {
            putenv(const_cast<char*>(variable.c_str()));
        }
        execl(options.program.c_str(), options.program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int exit_status_of(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

testing::program_result run_with(const std::filesystem::path& folder, const std::string& answers,
                                 const child_options& options) {
    const std::filesystem::path console_path = folder.string() + ".console";
    const pid_t pid = start_program(folder, answers, console_path, options);
    testing::program_result result;
    result.exit_status = exit_status_of(pid);
    result.console = read_bytes(console_path);
    std::filesystem::remove(console_path);
    std::filesystem::remove(folder.string() + ".answers");
    return result;
}

// Runs a copy of the program as user nobody, so that file permissions hold; the copy lies beside
// the folder, since the build may lie where an unprivileged user cannot reach.
testing::program_result run_as_another_user(const std::filesystem::path& folder, const std::string& answers) {
    child_options options;
    options.unprivileged = true;
    options.program = folder.string() + ".program";
    std::filesystem::copy_file(WINDOW_RESIDUALS_EXE, options.program);
    std::filesystem::permissions(options.program, std::filesystem::perms::owner_all |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::group_exec |
                                                      std::filesystem::perms::others_read |
                                                      std::filesystem::perms::others_exec);
    const testing::program_result result = run_with(folder, answers, options);
    std::filesystem::remove(options.program);
    return result;
}

// A survey of n samples on a regular lattice with one metre spacing.
std::string lattice_in_dat(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += std::to_string(400000 + i % 300) + " " + std::to_string(7500000 + i / 300) + " " +
                std::to_string(500 + (i * 7919) % 101) + ".25\n";
    }
    return text;
}

const std::map<std::string, std::string> earlier_results = {
    {"statistics.dat", "earlier statistics"}, {"out.dat", "earlier residuals"}, {"out.spr", "earlier spring"}};

void put_earlier_results(const temporary_folder& folder) {
    for (const auto& [name, bytes] : earlier_results) {
        write_bytes(folder / name, bytes);
    }
}

void expect_earlier_results_intact(const temporary_folder& folder) {
    for (const auto& [name, bytes] : earlier_results) {
        EXPECT_EQ(read_bytes(folder / name), bytes) << name;
    }
    EXPECT_EQ(folder_listing(folder.path()), "in.dat\nout.dat\nout.spr\nstatistics.dat\n");  // nothing else
}

std::string message_for(int error) { return std::error_code(error, std::generic_category()).message(); }

// The sizes of the three result files of a complete run of this in.dat.
std::map<std::string, std::uintmax_t> result_sizes(const std::string& in_dat, const std::string& answers) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", in_dat);
    EXPECT_EQ(run_with(folder.path(), answers, {}).exit_status, 0);
    std::map<std::string, std::uintmax_t> sizes;
    for (const char* name : {"statistics.dat", "out.dat", "out.spr"}) {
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
    const char* failing_file;
    int files_that_fit;  // of the run's result order
};

class full_disk : public ::testing::TestWithParam<full_disk_case> {};

// Each result file is written whole when it is finished (all are below the write buffer), in
// the run's result order, so a disk with room for the first files and not one page more fills
// up at the next one.
TEST_P(full_disk, fails_the_file_that_finds_no_room) {
    const std::string in_dat = lattice_in_dat(6000);
    const auto sizes = result_sizes(in_dat, "2\n2\n");
    std::uintmax_t pages = small_file_system::pages_of(in_dat.size()) + earlier_results.size();
    const char* const result_order[] = {"statistics.dat", "out.dat", "out.spr"};
    for (int k = 0; k <= GetParam().files_that_fit; ++k) {
        pages += small_file_system::pages_of(sizes.at(result_order[k]));
    }
    temporary_folder folder;
    small_file_system disk(folder.path(), pages - 1);
    if (!disk.mounted()) {
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    }
    write_bytes(folder / "in.dat", in_dat);
    put_earlier_results(folder);
    const testing::program_result result = run_with(folder.path(), "2\n2\n", {});
    EXPECT_EQ(result.console, prompts + "\nFile " + GetParam().failing_file + " could not be written: " +
                                  message_for(ENOSPC));
    EXPECT_EQ(result.exit_status, 1);
    expect_earlier_results_intact(folder);
}

INSTANTIATE_TEST_SUITE_P(table, full_disk,
                         ::testing::Values(full_disk_case{"first_file", "statistics.dat", 0},
                                           full_disk_case{"second_file_only", "out.dat", 1},
                                           full_disk_case{"third_file_only", "out.spr", 2}),
                         testing::case_name());

class result_name_taken_by_a_folder : public ::testing::TestWithParam<const char*> {};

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
    EXPECT_EQ(folder_listing(folder.path()), "in.dat\nout.dat\nout.spr\nstatistics.dat\n");
}

INSTANTIATE_TEST_SUITE_P(each_name, result_name_taken_by_a_folder,
                         ::testing::Values("statistics.dat", "out.dat", "out.spr"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                             std::string name = row.param;
                             name[name.find('.')] = '_';
                             return name;
                         });

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
constexpr bool address_sanitizer = __has_feature(address_sanitizer);
#else
constexpr bool address_sanitizer = false;
#endif

TEST(faults, samples_beyond_memory_are_reported) {
    if (address_sanitizer) {
        GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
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

TEST(faults, in_dat_that_is_a_folder_cannot_be_read) {
    temporary_folder folder;
    std::filesystem::create_directory(folder / "in.dat");
    put_earlier_results(folder);
    const testing::program_result result = run_with(folder.path(), "2\n2\n", {});
    EXPECT_EQ(result.console, prompts + "\nFile in.dat could not be read");
    EXPECT_EQ(result.exit_status, 1);
    for (const auto& [name, bytes] : earlier_results) {
        EXPECT_EQ(read_bytes(folder / name), bytes) << name;
    }
}

TEST(faults, in_dat_without_read_permission_is_not_found) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", lattice_in_dat(10));
    std::filesystem::permissions(folder / "in.dat", std::filesystem::perms::none);
    put_earlier_results(folder);
    const testing::program_result result = run_as_another_user(folder.path(), "2\n2\n");
    EXPECT_EQ(result.console, testing::banner + "\nFile in.dat not found");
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

// A run long enough to be stopped in the middle: windows of some 40,000 samples.
const std::string long_run_in_dat = lattice_in_dat(150000);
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

std::map<std::string, std::string> files_of(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] = read_bytes(entry.path());
    }
    return files;
}

// The three result files of a complete run of this in.dat.
std::map<std::string, std::string> complete_results(const std::string& in_dat, const std::string& answers) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", in_dat);
    EXPECT_EQ(run_with(folder.path(), answers, {}).exit_status, 0);
    std::map<std::string, std::string> files = files_of(folder.path());
    files.erase("in.dat");
    return files;
}

struct in_dat_change {
    const char* name;
    void (*change)(const std::filesystem::path& in_dat);
};

class in_dat_changing : public ::testing::TestWithParam<in_dat_change> {};

// in.dat is open from before the first question to the end of loading; the change comes while
// the program waits for its answers.
TEST_P(in_dat_changing, while_it_is_read_leaves_the_earlier_results) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", lattice_in_dat(3000));
    put_earlier_results(folder);
    int answers[2];
    ASSERT_EQ(pipe(answers), 0);
    child_options options;
    options.input = answers[0];
    options.input_writer = answers[1];
    const std::filesystem::path console_path = folder.path().string() + ".console";
    const pid_t pid = start_program(folder.path(), "", console_path, options);
    close(answers[0]);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((!std::filesystem::exists(console_path) || read_bytes(console_path).find("dx: ") == std::string::npos) &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    GetParam().change(folder / "in.dat");
    ASSERT_EQ(write(answers[1], "2\n2\n", 4), 4);
    close(answers[1]);
    EXPECT_EQ(exit_status_of(pid), 1);
    EXPECT_EQ(read_bytes(console_path), prompts + "\nFile in.dat changed while it was read");
    for (const auto& [name, bytes] : earlier_results) {
        EXPECT_EQ(read_bytes(folder / name), bytes) << name;
    }
    std::filesystem::remove(console_path);
    std::filesystem::remove(folder.path().string() + ".answers");
}

INSTANTIATE_TEST_SUITE_P(
    table, in_dat_changing,
    ::testing::Values(
        // Cut in the last number of line 46, "400045 7500000 5NN.25", as a copy still being written
        // may be: the line still reads as a sample.
        in_dat_change{"cut", [](const std::filesystem::path& in_dat) { std::filesystem::resize_file(in_dat, 45 * 22 + 17); }},
        in_dat_change{"grown", [](const std::filesystem::path& in_dat) {
                          std::FILE* file = std::fopen(in_dat.c_str(), "ab");
                          std::fputs("400000 7500000 536.552\n", file);
                          std::fclose(file);
                      }}),
    testing::case_name());

// Each file of the folder is an earlier result, a new one, or one of the names the README says a
// replacement cut short may leave: NAME.XXXXXXXX.previous with NAME's earlier bytes, or
// NAME.XXXXXXXX.incomplete with its new ones. A result name may be missing only where there are
// no hard links, and when the results are a mix, each new one's earlier file is kept beside it.
void expect_what_a_cut_short_replacement_may_leave(const std::filesystem::path& folder,
                                                   const std::map<std::string, std::string>& new_results,
                                                   const std::string& in_dat, bool hard_links) {
    const std::map<std::string, std::string> files = files_of(folder);
    EXPECT_EQ(files.at("in.dat"), in_dat);
    std::map<std::string, int> earlier_kept;
    int earlier_in_place = 0;
    int new_in_place = 0;
    for (const auto& [name, bytes] : files) {
        if (name == "in.dat") {
            continue;
        }
        if (earlier_results.count(name) != 0) {
            EXPECT_TRUE(bytes == earlier_results.at(name) || bytes == new_results.at(name)) << name;
            (bytes == earlier_results.at(name) ? earlier_in_place : new_in_place) += 1;
            continue;
        }
        const std::size_t dot = name.find('.', name.find('.') + 1);
        const std::string result_name = name.substr(0, dot);
        ASSERT_EQ(earlier_results.count(result_name), 1u) << name;
        if (name.size() > 9 && name.compare(name.size() - 9, 9, ".previous") == 0) {
            EXPECT_EQ(bytes, earlier_results.at(result_name)) << name;
            ++earlier_kept[result_name];
        } else {
            EXPECT_EQ(name.substr(name.size() - 11), ".incomplete") << name;
            EXPECT_EQ(bytes, new_results.at(result_name)) << name;
        }
    }
    for (const auto& [name, bytes] : earlier_results) {
        if (files.count(name) == 0) {
            EXPECT_FALSE(hard_links) << name << " is missing";
            EXPECT_EQ(earlier_kept[name], 1) << name << " is missing and its earlier file is not kept";
        } else if (earlier_in_place > 0 && files.at(name) != bytes) {
            EXPECT_EQ(earlier_kept[name], 1) << "a mix, and the earlier " << name << " is not kept";
        }
    }
    EXPECT_LE(earlier_in_place + new_in_place, 3);
}

struct replacement_case {
    const char* name;
    bool hard_links;
};

class replacement_cut_short : public ::testing::TestWithParam<replacement_case> {};

child_options with_faults(const std::string& fault, bool hard_links) {
    child_options options;
    options.environment = {"LD_PRELOAD=" WINDOW_RESIDUALS_FAULTS_SHIM, "WINDOW_RESIDUALS_FAULT=" + fault};
    if (!hard_links) {
        options.environment.push_back("WINDOW_RESIDUALS_NO_HARD_LINKS=1");
    }
    return options;
}

// The program is killed before each of its link, rename and unlink calls in turn, until a run
// makes them all and ends as usual.
TEST_P(replacement_cut_short, by_a_kill_at_any_step_leaves_what_the_readme_says) {
    if (address_sanitizer) {
        GTEST_SKIP() << "the address sanitizer must come first among the preloaded libraries";
    }
    const std::string in_dat = lattice_in_dat(2000);
    const std::map<std::string, std::string> new_results = complete_results(in_dat, "2\n2\n");
    int kills = 0;
    for (int call = 1; call <= 30; ++call) {
        temporary_folder folder;
        write_bytes(folder / "in.dat", in_dat);
        put_earlier_results(folder);
        const std::filesystem::path console_path = folder.path().string() + ".console";
        const pid_t pid = start_program(folder.path(), "2\n2\n", console_path,
                                        with_faults("kill " + std::to_string(call), GetParam().hard_links));
        int status = 0;
        waitpid(pid, &status, 0);
        std::filesystem::remove(console_path);
        std::filesystem::remove(folder.path().string() + ".answers");
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            std::map<std::string, std::string> expected = new_results;
            expected["in.dat"] = in_dat;
            EXPECT_EQ(files_of(folder.path()), expected);
            EXPECT_GE(kills, 6) << "fewer steps than a link or rename for each file and one of each";
            return;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        ++kills;
        SCOPED_TRACE("killed before call " + std::to_string(call));
        expect_what_a_cut_short_replacement_may_leave(folder.path(), new_results, in_dat, GetParam().hard_links);
    }
    FAIL() << "the run never got past its replacement";
}

INSTANTIATE_TEST_SUITE_P(table, replacement_cut_short,
                         ::testing::Values(replacement_case{"with_hard_links", true},
                                           replacement_case{"without_hard_links", false}),
                         testing::case_name());

class replacement_refused : public ::testing::TestWithParam<replacement_case> {};

// Each link, rename and unlink in turn fails; a failure before all three new files are in place
// puts the earlier three back, one after is only a second name left over.
TEST_P(replacement_refused, at_any_step_puts_the_earlier_results_back) {
    if (address_sanitizer) {
        GTEST_SKIP() << "the address sanitizer must come first among the preloaded libraries";
    }
    const std::string in_dat = lattice_in_dat(2000);
    const std::map<std::string, std::string> new_results = complete_results(in_dat, "2\n2\n");
    int refusals_reported = 0;
    for (int call = 1; call <= 30; ++call) {
        SCOPED_TRACE("refused call " + std::to_string(call));
        temporary_folder folder;
        write_bytes(folder / "in.dat", in_dat);
        put_earlier_results(folder);
        const testing::program_result result =
            run_with(folder.path(), "2\n2\n",
                     with_faults("refuse " + std::to_string(call) + " " + std::to_string(EACCES), GetParam().hard_links));
        if (result.exit_status == 1) {
            ++refusals_reported;
            const std::string reason = " could not be written: " + message_for(EACCES);
            EXPECT_TRUE(result.console == prompts + "\nFile statistics.dat" + reason ||
                        result.console == prompts + "\nFile out.dat" + reason ||
                        result.console == prompts + "\nFile out.spr" + reason)
                << result.console;
            expect_earlier_results_intact(folder);
            continue;
        }
        ASSERT_EQ(result.exit_status, 0) << result.console;
        // The refused call, if any, removed a second name: the new results stand whole.
        std::map<std::string, std::string> files = files_of(folder.path());
        for (const auto& [name, bytes] : new_results) {
            EXPECT_EQ(files[name], bytes) << name;
        }
        if (files.size() == 4) {
            EXPECT_EQ(refusals_reported, 6) << "a link or rename for each file and one of each";
            return;
        }
    }
    FAIL() << "the run never got past its replacement";
}

INSTANTIATE_TEST_SUITE_P(table, replacement_refused,
                         ::testing::Values(replacement_case{"with_hard_links", true},
                                           replacement_case{"without_hard_links", false}),
                         testing::case_name());

class refused_by_a_sticky_folder : public ::testing::TestWithParam<const char*> {};

// In a shared folder with the sticky bit, a file of another user's can be neither renamed nor
// replaced: the result of that name cannot be put in place, nor may the others be.
TEST_P(refused_by_a_sticky_folder, leaves_every_earlier_result) {
    std::FILE* protection = std::fopen("/proc/sys/fs/protected_hardlinks", "r");
    const int protected_hardlinks = protection != nullptr ? std::fgetc(protection) : EOF;
    if (protection != nullptr) {
        std::fclose(protection);
    }
    if (protected_hardlinks != '1') {
        GTEST_SKIP() << "without protected hard links the other user's file may be linked";
    }
    temporary_folder folder;
    write_bytes(folder / "in.dat", lattice_in_dat(100));
    put_earlier_results(folder);
    for (const auto& [name, bytes] : earlier_results) {
        if (name != GetParam()) {
            ASSERT_EQ(chown((folder / name).c_str(), 65534, 65534), 0);
        }
    }
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const testing::program_result result = run_as_another_user(folder.path(), "2\n2\n");
    EXPECT_EQ(result.console,
              prompts + "\nFile " + GetParam() + " could not be written: " + message_for(EPERM));
    EXPECT_EQ(result.exit_status, 1);
    expect_earlier_results_intact(folder);
}

INSTANTIATE_TEST_SUITE_P(each_name, refused_by_a_sticky_folder,
                         ::testing::Values("statistics.dat", "out.dat", "out.spr"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                             std::string name = row.param;
                             name[name.find('.')] = '_';
                             return name;
                         });

}  // namespace
}  // namespace window_residuals
