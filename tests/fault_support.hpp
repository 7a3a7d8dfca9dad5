// Helpers of the fault-injection tests (POSIX): the built program started in a child process
// with limits, another user's rights, a preloaded shim or a pipe for its answers, and the
// earlier results that a failed run must leave as they were.
#pragma once

#include "test_support.hpp"

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace window_residuals::testing {

// The user that runs the program where file permissions must hold, as root would override them.
constexpr uid_t other_user = 65534;

struct child_options {
    rlim_t file_size_limit = RLIM_INFINITY;
    rlim_t memory_limit = RLIM_INFINITY;  // of the address space
    bool unprivileged = false;  // as other_user, without root's groups, so that file permissions hold
    std::string program = WINDOW_RESIDUALS_EXE;
    std::vector<std::string> arguments;    // after the program's name
    std::vector<std::string> environment;  // "NAME=value", added to the program's
    int input = -1;  // a pipe's end to read the answers from, instead of `answers`
    int input_writer = -1;  // the pipe's other end, closed in the child
};

// Starts the program in `folder` with `answers` on its standard input; returns its process id.
// Its console goes to the file console_path.
pid_t start_program(const std::filesystem::path& folder, const std::string& answers,
                    const std::filesystem::path& console_path, const child_options& options);

// The exit status of a child that ended normally, else -1.
int exit_status_of(pid_t pid);

struct child_result {
    int wait_status = 0;  // as waitpid gives it
    std::string console;
};

// Runs the program to its end. With while_asked, that is done to the folder once the program
// waits for its first answer, and only then are the answers given.
using folder_change = void (*)(const std::filesystem::path& folder);
child_result run_child(const std::filesystem::path& folder, const std::string& answers, const child_options& options,
                       folder_change while_asked = nullptr);

program_result run_with(const std::filesystem::path& folder, const std::string& answers, const child_options& options);

// Runs as other_user, with copies of the program and of a preloaded library beside the folder,
// since the build may lie where an unprivileged user cannot reach.
child_result run_child_as_another_user(const std::filesystem::path& folder, const std::string& answers,
                                       child_options options = {}, folder_change while_asked = nullptr);
program_result run_as_another_user(const std::filesystem::path& folder, const std::string& answers,
                                   child_options options = {});

// A survey of n samples on a regular lattice with one metre spacing, near the origin.
std::string lattice_in_dat(int n);

extern const std::string prompts;
extern const std::map<std::string, std::string> earlier_results;

void put_earlier_results(const temporary_folder& folder);
// The earlier results byte for byte, in.dat, and nothing else.
void expect_earlier_results_intact(const temporary_folder& folder);

std::string message_for(int error);

// Every file of the folder by name, with its bytes.
std::map<std::string, std::string> files_of(const std::filesystem::path& folder);

// The three result files of a complete run of this in.dat.
std::map<std::string, std::string> complete_results(const std::string& in_dat, const std::string& answers);

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
constexpr bool address_sanitizer = __has_feature(address_sanitizer);
#else
constexpr bool address_sanitizer = false;
#endif

}  // namespace window_residuals::testing
