// Helpers of the fault-injection tests.
#include "fault_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace window_residuals::testing {

// No line break follows the last prompt, so whatever the program prints next stands directly after
// "dy: ".
const std::string prompts = banner + "\n\nEnter the window size dx: \nEnter the window size dy: ";

const std::map<std::string, std::string> earlier_results = earlier_result_files();

pid_t start_program(const std::filesystem::path& folder, const std::string& answers,
                    const std::filesystem::path& console_path, const child_options& options) {
    // The answers lie beside the folder, not in it: for /tmp/a the file is /tmp/a.answers.
    // Listings of the folder thus never show it.
    const std::filesystem::path answers_path = folder.string() + ".answers";
    write_bytes(answers_path, answers);
    // The pointers borrow the strings of options, which must stay unchanged until execv has read
    // them.
    std::vector<char*> argv{const_cast<char*>(options.program.c_str())};
    for (const std::string& argument : options.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = options.input >= 0 ? options.input : open(answers_path.c_str(), O_RDONLY);
        // The child inherits the writing end too. Left open, it would keep the program from ever
        // seeing the end of its input.
        if (options.input_writer >= 0) {
            close(options.input_writer);
        }
        // Opened before chdir, so a relative path still counts from the parent's directory, and
        // before the rights are dropped. Standard error stays the parent's.
        const int out = open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(folder.c_str()) != 0) {
            // _exit leaves the parent's exit handlers and buffered output, both copied by fork,
            // untouched. A failed setup shows as status 127.
            _exit(127);
        }
        // Signals as a shell leaves them for a program it starts in the foreground.
        for (const int signal_number : {SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) {
            // An ignored signal stays ignored across execv, so one that the test process ignores
            // would otherwise not stop the program.
            std::signal(signal_number, SIG_DFL);
        }
        // The signal mask also survives execv, so a signal blocked in the parent is unblocked
        // here.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.file_size_limit != RLIM_INFINITY) {
            // Soft and hard limit are equal, so an unprivileged program cannot raise it again. It
            // counts for the console file as well.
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
        // As setpriv --reuid --regid --clear-groups would: no group of root's stays.
        if (options.unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(other_user) != 0 || setuid(other_user) != 0)) {
            // The user id changes last, as the calls for groups and group id need root's rights.
            _exit(127);
        }
        for (const std::string& variable : options.environment) {
            // putenv keeps the pointer itself, not a copy; options outlives the call to execv.
            putenv(const_cast<char*>(variable.c_str()));
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails, since on success it does not return.
        _exit(127);
    }
    return pid;
}

int exit_status_of(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which no exit status from 0 to 255 can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

child_result run_child(const std::filesystem::path& folder, const std::string& answers, const child_options& options,
                       folder_change while_asked) {
    const std::filesystem::path console_path = folder.string() + ".console";
    child_result result;
    if (while_asked == nullptr) {
        // The raw status is kept, so that callers can tell a signal from an exit.
        waitpid(start_program(folder, answers, console_path, options), &result.wait_status, 0);
    } else {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) {
            throw std::runtime_error("no pipe for the answers");
        }
        child_options piped = options;
        piped.input = pipe_ends[0];
        piped.input_writer = pipe_ends[1];
        // The program reads the pipe here; the answers file is still made, but empty.
        const pid_t pid = start_program(folder, "", console_path, piped);
        close(pipe_ends[0]);
        // The prompt is flushed before the answer is read: from then on the program waits.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The child creates the console file some time after fork, so its existence is tested
        // before it is read. After 60 seconds the steps below go on even without a prompt.
        while ((!std::filesystem::exists(console_path) || read_bytes(console_path).find("dx: ") == std::string::npos) &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while_asked(folder);
        const ssize_t written = write(pipe_ends[1], answers.data(), answers.size());
        // Closing the last writing end lets the program read the end of its input after the
        // answers.
        close(pipe_ends[1]);
        waitpid(pid, &result.wait_status, 0);
        // Checked only after waitpid, so that the throw leaves no unreaped child.
        if (written != static_cast<ssize_t>(answers.size())) {
            throw std::runtime_error("the answers could not be given");
        }
    }
    result.console = read_bytes(console_path);
    std::filesystem::remove(console_path);
    std::filesystem::remove(folder.string() + ".answers");
    return result;
}

program_result run_with(const std::filesystem::path& folder, const std::string& answers, const child_options& options) {
    const child_result child = run_child(folder, answers, options);
    program_result result;
    result.exit_status = WIFEXITED(child.wait_status) ? WEXITSTATUS(child.wait_status) : -1;
    result.console = child.console;
    return result;
}

namespace {

// A copy of `file` at `copy` that every user may read and run.
void copy_for_everyone(const std::filesystem::path& file, const std::filesystem::path& copy) {
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    using std::filesystem::perms;
    // These bits replace the copied ones and add up to 0755.
    std::filesystem::permissions(copy, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                           perms::others_exec);
}

}  // namespace

child_result run_child_as_another_user(const std::filesystem::path& folder, const std::string& answers,
                                       child_options options, folder_change while_asked) {
    options.unprivileged = true;
    std::vector<std::filesystem::path> copies;
    // Any other program is run from where it lies, so other_user must be able to reach it.
    if (options.program == WINDOW_RESIDUALS_EXE) {
        options.program = folder.string() + ".program";
        copy_for_everyone(WINDOW_RESIDUALS_EXE, options.program);
        copies.emplace_back(options.program);
    }
    const std::string preload = "LD_PRELOAD=";
    for (std::string& variable : options.environment) {
        if (variable.compare(0, preload.size(), preload) == 0) {
            const std::filesystem::path copy = folder.string() + ".preload.so";
            // The whole value after the 11 characters of "LD_PRELOAD=" is taken as one path.
            copy_for_everyone(variable.substr(preload.size()), copy);
            copies.push_back(copy);
            variable = preload + copy.string();
        }
    }
    // The copies must last until the child has ended; run_child returns only then.
    const child_result result = run_child(folder, answers, options, while_asked);
    for (const std::filesystem::path& copy : copies) {
        std::filesystem::remove(copy);
    }
    return result;
}

program_result run_as_another_user(const std::filesystem::path& folder, const std::string& answers,
                                   child_options options) {
    const child_result child = run_child_as_another_user(folder, answers, std::move(options));
    program_result result;
    result.exit_status = WIFEXITED(child.wait_status) ? WEXITSTATUS(child.wait_status) : -1;
    result.console = child.console;
    return result;
}

std::string lattice_in_dat(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        // Rows hold 300 samples: i = 301 gives "1001 5001 519.25". The product is made in long
        // long, as int would overflow from i = 271182 on.
        text += std::to_string(1000 + i % 300) + " " + std::to_string(5000 + i / 300) + " " +
                std::to_string(500 + (static_cast<long long>(i) * 7919) % 101) + ".25\n";
    }
    return text;
}

void put_earlier_results(const temporary_folder& folder) {
    for (const auto& [name, bytes] : earlier_results) {
        write_bytes(folder / name, bytes);
    }
}

void expect_earlier_results_intact(const temporary_folder& folder) {
    for (const auto& [name, bytes] : earlier_results) {
        EXPECT_EQ(read_bytes(folder / name), bytes) << name;
    }
    // Also catches a temporary file left behind by a failed run.
    EXPECT_EQ(folder_listing(folder.path()), in_dat_and_results_listing());  // nothing else
}

std::string message_for(int error) { return std::error_code(error, std::generic_category()).message(); }

std::map<std::string, std::string> files_of(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] = read_bytes(entry.path());
    }
    return files;
}

std::map<std::string, std::string> complete_results(const std::string& in_dat, const std::string& answers) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", in_dat);
    // A failed run is recorded as a test failure, yet the files found are still returned.
    EXPECT_EQ(run_with(folder.path(), answers, {}).exit_status, 0);
    std::map<std::string, std::string> files = files_of(folder.path());
    // The input is dropped, so that only what the program wrote remains.
    files.erase("in.dat");
    return files;
}

}  // namespace window_residuals::testing
