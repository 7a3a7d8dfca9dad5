// Helpers shared by the tests.
#include "test_support.hpp"

#include "console_run/console_run.hpp"
#include "result_files/result_files.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace window_residuals::testing {

namespace {

// The random number keeps apart test programs that run side by side, and the counter keeps apart
// the calls within one program, which count from 1.
std::filesystem::path unique_folder_name() {
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    return std::filesystem::temp_directory_path() /
           ("window-residuals-test-" + std::to_string(device()) + "-" + std::to_string(++counter));
}

// Makes a path one word for the shell that std::system or popen starts, so blanks and special
// characters in it do no harm.
std::string quoted(const std::filesystem::path& path) {
#ifdef _WIN32
    return "\"" + path.string() + "\"";
#else
    // Nothing is special to the shell inside single quotes except the closing quote itself, so
    // each one ends the quoting, adds an escaped quote and starts again: it's becomes 'it'\''s'.
    std::string text = "'";
    for (char c : path.string()) {
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
#endif
}

// On POSIX, std::system and pclose return a wait status, not the exit code: on Linux an exit with
// 3 arrives as 768. A program ended by a signal has no exit code and gives -1.
int exit_status_of(int system_status) {
#ifdef _WIN32
    return system_status;
#else
    return WIFEXITED(system_status) ? WEXITSTATUS(system_status) : -1;
#endif
}

// A command put before the program, such as a memory checker, from the environment.
std::string program_wrapper() {
    const char* wrapper = std::getenv("WINDOW_RESIDUALS_TEST_WRAPPER");
    // The wrapper goes in unquoted, so it may carry arguments of its own; the blank after it
    // separates it from the program's path.
    return wrapper != nullptr && *wrapper != '\0' ? std::string(wrapper) + " " : std::string();
}

// The program's console goes to a file beside the working folder, not inside it.
std::filesystem::path console_path_of(const std::filesystem::path& folder) { return folder.string() + ".console"; }

// The command that runs the program in `folder`, its console going to console_path_of(folder).
std::string program_command(const std::filesystem::path& folder, const std::string& input_redirect) {
#ifdef _WIN32
    const std::string change_folder = "cd /d ";
#else
    const std::string change_folder = "cd ";
#endif
    // The shell opens the redirected files after the cd, so `folder` must be an absolute path for
    // the console file to land where console_path_of names it. With && the program does not start
    // if the cd fails.
    return change_folder + quoted(folder) + " && " + program_wrapper() + quoted(WINDOW_RESIDUALS_EXE) + " " +
           input_redirect + " > " + quoted(console_path_of(folder));
}

// Returns once the command has ended, so the console file is complete when read. If the shell
// never created that file, read_bytes throws.
program_result run_command(const std::filesystem::path& folder, const std::string& input_redirect) {
    program_result result;
    result.exit_status = exit_status_of(std::system(program_command(folder, input_redirect).c_str()));
    result.console = read_bytes(console_path_of(folder));
    std::filesystem::remove(console_path_of(folder));
    return result;
}

}  // namespace

// The column is kept apart from the line's length, so a carriage return or backspace moves without
// erasing: "abc\rX" gives "Xbc". There is always at least one line, and "a\n" gives two, "a" and
// an empty one.
std::vector<std::string> screen_of(const std::string& output) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (const char c : output) {
        if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\b') {
            // A backspace at the start of a line stays there; the unsigned column would otherwise
            // wrap round.
            column = column > 0 ? column - 1 : 0;
        } else {
            std::string& line = lines.back();
            if (line.size() <= column) {
                // The column never passes the line's end, so this adds exactly one place.
                line.resize(column + 1, ' ');
            }
            line[column++] = c;
        }
    }
    for (std::string& line : lines) {
        // For a line of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, so
        // the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
    }
    return lines;
}

bool under_ci() {
    const char* ci = std::getenv("CI");
    // The null test comes first, since a std::string cannot be made from a null pointer.
    return ci != nullptr && std::string(ci) != "" && std::string(ci) != "0" && std::string(ci) != "false";
}

std::string platform_text(const std::string& text) {
#ifdef _WIN32
    std::string converted;
    for (const char c : text) {
        converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return converted;
#else
    return text;
#endif
}

// Formatted at run time because C libraries spell a not-a-number differently, for example "nan",
// "-nan" or "-nan(ind)".
std::string lone_spread_text() {
    char text[32];
    std::snprintf(text, sizeof text, "%f", default_not_a_number());
    return text;
}

temporary_folder::temporary_folder() : path_(unique_folder_name()) {
    std::filesystem::create_directories(path_);
}

temporary_folder::~temporary_folder() {
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the test program.
    std::filesystem::remove_all(path_, ignored);
}

std::string read_bytes(const std::filesystem::path& path) {
    // Binary mode keeps CR LF as it stands on Windows, so tests compare the real bytes.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::FILE* temporary_stream() {
    // Windows' C library names the file from the clock and lets the name go before it opens it,
    // so two test programs started at the same moment can both take it, and one then fails (seen
    // under Wine, with tests side by side). Each further try takes another name.
    std::FILE* stream = nullptr;
    for (int attempt = 0; attempt < 100 && stream == nullptr; ++attempt) {
        stream = std::tmpfile();
    }
    return stream;
}

std::string read_all(std::FILE* stream) {
    // C requires a repositioning between writing and reading the same stream; this one also
    // flushes what was written. Afterwards the stream stands at its end.
    std::rewind(stream);
    std::string text;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
        text.append(chunk, got);
    }
    return text;
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    // A buffered write may fail only when it is flushed, and the destructor would hide that, so
    // the flush comes before the check.
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string folder_listing(const std::filesystem::path& folder) {
    // A directory iterator gives entries in no set order; the set sorts them, as in
    // in_dat_and_results_listing, so the two texts can be compared directly.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    std::string listing;
    for (const std::string& name : names) {
        listing += name + "\n";
    }
    return listing;
}

std::map<std::string, std::string> earlier_result_files() {
    std::map<std::string, std::string> files;
    for (const std::string& name : result_names()) {
        files[name] = "earlier " + name;
    }
    return files;
}

std::string in_dat_and_results_listing() {
    std::set<std::string> names = {"in.dat"};
    for (const std::string& name : result_names()) {
        names.insert(name);
    }
    std::string listing;
    for (const std::string& name : names) {
        listing += name + "\n";
    }
    return listing;
}

program_result run_program(const std::filesystem::path& folder, const std::string& answers) {
    // The answers lie beside the folder, not in it, so a listing of the folder does not show them.
    const std::filesystem::path answers_path = folder.string() + ".answers";
    write_bytes(answers_path, answers);
    program_result result = run_command(folder, "< " + quoted(answers_path));
    std::filesystem::remove(answers_path);
    return result;
}

program_result run_program_changing(const std::filesystem::path& folder, const std::string& answers,
                                    void (*while_asked)(const std::filesystem::path& folder)) {
#ifdef _WIN32
    // With no input redirection the program inherits the pipe as its standard input. Binary mode
    // keeps line feeds in the answers from becoming CR LF.
    std::FILE* input = _popen(program_command(folder, "").c_str(), "wb");
#else
    std::FILE* input = popen(program_command(folder, "").c_str(), "w");
#endif
    if (input == nullptr) {
        throw std::runtime_error("cannot start the program");
    }
    // The prompt is flushed before the answer is read: from then on the program waits.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        std::error_code ignored;
        // The shell creates the console file some time after popen returns, and read_bytes throws
        // on a missing file, so its existence is tested first.
        if (std::filesystem::exists(console_path_of(folder), ignored) &&
            read_bytes(console_path_of(folder)).find("dx: ") != std::string::npos) {
            break;
        }
        if (std::chrono::steady_clock::now() > give_up) {
            break;  // the answers go all the same, and the console shows what went wrong
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    while_asked(folder);
    std::fwrite(answers.data(), 1, answers.size(), input);
    program_result result;
#ifdef _WIN32
    result.exit_status = _pclose(input);
#else
    // pclose sends the answers still buffered, closes the pipe, so that reading past them meets
    // the end of the input, and waits for the program. Only then is the console file complete.
    result.exit_status = exit_status_of(pclose(input));
#endif
    result.console = read_bytes(console_path_of(folder));
    std::filesystem::remove(console_path_of(folder));
    return result;
}

program_result run_program_without_input(const std::filesystem::path& folder) {
#ifdef _WIN32
    return run_command(folder, "< NUL");
#else
    return run_command(folder, "0<&-");
#endif
}

program_result run_in_process(const std::filesystem::path& folder, const std::string& answers,
                              bool wait_before_closing) {
    std::FILE* console_in = temporary_stream();
    std::FILE* console_out = temporary_stream();
    if (console_in == nullptr || console_out == nullptr) {
        throw std::runtime_error("no temporary file for the console");
    }
    std::fwrite(answers.data(), 1, answers.size(), console_in);
    // Without this the run would start reading at the end of the answers just written.
    std::rewind(console_in);
    program_result result;
    result.exit_status = run(console_in, console_out, folder, wait_before_closing);
    // Reading goes on from where the run stopped: if it took "15\n" of "15\n20\n", "20\n" is left.
    for (int c = std::fgetc(console_in); c != EOF; c = std::fgetc(console_in)) {
        result.input_left += static_cast<char>(c);
    }
    result.console = read_all(console_out);
    std::fclose(console_in);
    std::fclose(console_out);
    return result;
}

#ifndef _WIN32
// The limit and the change of user cannot be undone by an unprivileged process, so a forked child
// takes them on and sends its text back through a pipe, leaving the test program as it was.
std::string told_in_a_child(rlim_t file_size_limit, bool unprivileged, const std::function<std::string()>& work) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // By default this signal ends the process; ignored, a write past the limit fails with an
        // error that `work` can meet.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{file_size_limit, file_size_limit};
        const uid_t nobody = 65534;
        // The user is changed last, because dropping root first would take away the right to
        // change the groups. A child that is not root keeps its user. Any failure here exits with
        // 2.
        if ((file_size_limit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ||
            (unprivileged && ::geteuid() == 0 &&
             (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))) {
            ::_exit(2);
        }
        const std::string told = work();
        // A text sent only in part exits with 3. The child leaves by _exit, so it does not flush
        // stdio buffers copied from the parent or run its exit handlers.
        const bool sent = ::write(ends[1], told.data(), told.size()) == static_cast<ssize_t>(told.size());
        ::_exit(sent ? 0 : 3);
    }
    ::close(ends[1]);
    std::string told;
    char chunk[256];
    // The read returns 0 only when every write end is closed, hence the parent closes its own
    // first. Reading before waitpid matters too: a child with more text than the pipe holds would
    // block while the parent waited for it.
    for (ssize_t got = ::read(ends[0], chunk, sizeof chunk); got > 0; got = ::read(ends[0], chunk, sizeof chunk)) {
        told.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The number told is the raw wait status, so on Linux a failed set-up, exit 2, shows as 512.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? told : "the child ended with " + std::to_string(status);
}
#endif

}  // namespace window_residuals::testing
