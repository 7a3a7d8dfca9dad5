// The replacement of the results, step by step, in the built program: killed before each of its
// link, rename and unlink calls and then set right by the README's own steps; each call refused,
// and then each later one too, with what is left told name by name. POSIX only: the faults come
// from a preloaded shim and another user's rights.
#include "fault_support.hpp"

#include "result_files/result_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace window_residuals {
namespace {

using testing::child_options;
using testing::earlier_results;
using testing::files_of;
using testing::message_for;
using testing::prompts;
using testing::read_bytes;
using testing::temporary_folder;
using testing::write_bytes;

using folder_files = std::map<std::string, std::string>;

const std::vector<std::string> result_order = result_names();
const std::string in_dat = testing::lattice_in_dat(200);
const std::string answers = "2\n2\n";

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The result name that a temporary or second name belongs to: "out.dat" of "out.dat.3f09a1c2.previous".
std::string result_name_of(const std::string& name) { return name.substr(0, name.find('.', name.find('.') + 1)); }

// How the program meets the results of an earlier run.
struct replacement_case {
    const char* name;
    bool hard_links;       // else every link fails as on a file system without them
    bool another_user;     // the earlier results are root's, the program runs as another user
};

child_options with_faults(const std::string& fault, const replacement_case& c, const std::string& log = "") {
    child_options options;
    options.environment = {"LD_PRELOAD=" WINDOW_RESIDUALS_FAULTS_SHIM, "WINDOW_RESIDUALS_FAULT=" + fault};
    if (!c.hard_links) {
        options.environment.push_back("WINDOW_RESIDUALS_NO_HARD_LINKS=1");
    }
    if (!log.empty()) {
        options.environment.push_back("WINDOW_RESIDUALS_FAULT_LOG=" + log);
    }
    return options;
}

testing::child_result run_as(const replacement_case& c, const std::filesystem::path& folder,
                             const std::string& input, child_options options) {
    if (c.another_user) {
        return testing::run_child_as_another_user(folder, input, std::move(options));
    }
    return testing::run_child(folder, input, options);
}

// A folder with in.dat and the given earlier results; one that another user may write in.
void prepare(const temporary_folder& folder, const std::vector<std::string>& earlier_names, const replacement_case& c) {
    write_bytes(folder / "in.dat", in_dat);
    for (const std::string& name : earlier_names) {
        write_bytes(folder / name, earlier_results.at(name));
    }
    if (c.another_user) {
        std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    }
}

bool linking_another_users_file_is_refused() {
    std::ifstream protection("/proc/sys/fs/protected_hardlinks");
    char setting = '0';
    return protection >> setting && setting == '1';
}

// The README's commands after a kill: the loop that puts the earlier results back, and the line
// that removes what is left beside the new ones. Taken from the README itself, as a user would.
struct readme_steps {
    std::string back_to_earlier;
    std::string remove_left_overs;
};

readme_steps steps_from_readme() {
    std::ifstream readme(WINDOW_RESIDUALS_README);
    readme_steps steps;
    std::string line;
    bool in_loop = false;
    while (std::getline(readme, line)) {
        if (line == "    rm -f *.previous *.incomplete") {
            steps.remove_left_overs = line.substr(4);
        }
        if (line == "    for previous in *.previous; do") {
            in_loop = true;
        } else if (in_loop && line.compare(0, 4, "    ") != 0) {
            in_loop = false;
        }
        if (in_loop) {
            steps.back_to_earlier += line.substr(4) + "\n";
        }
    }
    return steps;
}

// Runs shell commands in the folder as the program's user; they must succeed.
void run_commands(const replacement_case& c, const std::filesystem::path& folder, const std::string& commands) {
    child_options options;
    options.program = "/bin/sh";
    options.arguments = {"-c", commands};
    const testing::child_result result = run_as(c, folder, "", options);
    EXPECT_TRUE(WIFEXITED(result.wait_status) && WEXITSTATUS(result.wait_status) == 0) << commands << result.console;
}

// What a kill in the replacement may leave, as the README says: each result name holds its
// earlier file or its new one, or is missing (only where its earlier file could not be linked)
// with the earlier file under its second name; where the names are a mix, each new one's earlier
// file is kept beside it; temporaries hold their new files whole.
// Returns whether a result name was missing.
bool expect_what_a_kill_may_leave(const std::filesystem::path& folder, const folder_files& new_results,
                                  bool may_go_missing) {
    const folder_files files = files_of(folder);
    EXPECT_EQ(files.at("in.dat"), in_dat);
    std::map<std::string, int> earlier_kept;
    int earlier_in_place = 0;
    for (const auto& [name, bytes] : files) {
        if (name == "in.dat") {
            continue;
        }
        if (earlier_results.count(name) != 0) {
            EXPECT_TRUE(bytes == earlier_results.at(name) || bytes == new_results.at(name)) << name;
            earlier_in_place += bytes == earlier_results.at(name) ? 1 : 0;
            continue;
        }
        const std::string result_name = result_name_of(name);
        EXPECT_EQ(earlier_results.count(result_name), 1u) << name;
        if (earlier_results.count(result_name) == 0) {
            continue;
        }
        if (ends_with(name, ".previous")) {
            EXPECT_EQ(bytes, earlier_results.at(result_name)) << name;
            ++earlier_kept[result_name];
        } else {
            EXPECT_TRUE(ends_with(name, ".incomplete")) << name;
            EXPECT_EQ(bytes, new_results.at(result_name)) << name;
        }
    }
    bool any_missing = false;
    for (const auto& [name, bytes] : earlier_results) {
        if (files.count(name) == 0) {
            any_missing = true;
            EXPECT_TRUE(may_go_missing) << name << " is missing";
            EXPECT_EQ(earlier_kept[name], 1) << name << " is missing and its earlier file is not kept";
        } else if (earlier_in_place > 0 && files.at(name) != bytes) {
            EXPECT_EQ(earlier_kept[name], 1) << "a mix, and the earlier " << name << " is not kept";
        }
    }
    return any_missing;
}

folder_files with_in_dat(folder_files files) {
    files["in.dat"] = in_dat;
    return files;
}

// When a kill comes, in the order of the README's story of a kill.
enum class moment {
    before_temporaries,     // before the new files are begun
    while_written,          // some or all of the temporaries made, none in place
    replacing,              // a step of the replacement
    removing_second_names,  // all three in place, the second names being removed
    undoing,                // a step of the undo after a failed step
    removing_temporaries,   // the failure told, its temporaries being removed
};

struct kill_point {
    std::string fault;  // WINDOW_RESIDUALS_FAULT
    moment when;
    int temporaries;  // made when the kill comes, or -1 for any number up to three
};

// The calls of a run under `fault`, as the shim logs them: "N call path [path]".
std::vector<std::string> calls_of(const replacement_case& c, const std::string& fault) {
    temporary_folder folder;
    prepare(folder, result_order, c);
    const std::string log = (folder / "calls.log").string();
    run_as(c, folder.path(), answers, with_faults(fault, c, log));
    std::vector<std::string> calls;
    std::ifstream logged(log);
    for (std::string call; std::getline(logged, call);) {
        calls.push_back(call);
    }
    return calls;
}

bool is_call(const std::string& call, const std::string& name, const std::string& path_end) {
    std::istringstream words(call);
    std::string number;
    std::string called;
    std::string path;
    words >> number >> called >> path;
    return called == name && ends_with(path, path_end);
}

// Every moment of the story: before each file is created, before each is written, before each
// call of the replacement, and after each step of it refused, before each call that follows.
std::vector<kill_point> kill_points(const replacement_case& c) {
    std::vector<kill_point> points;
    for (int created = 1; created <= 3; ++created) {
        points.push_back({"kill-create " + std::to_string(created),
                          created == 1 ? moment::before_temporaries : moment::while_written, created - 1});
    }
    for (int written = 1; written <= 3; ++written) {
        points.push_back({"kill-write " + std::to_string(written), moment::while_written, 3});
    }
    const std::vector<std::string> calls = calls_of(c, "");
    std::size_t last_taken = 0;  // the call that puts the last new file in place
    for (std::size_t k = 0; k < calls.size(); ++k) {
        last_taken = is_call(calls[k], "rename", ".incomplete") ? k + 1 : last_taken;
    }
    for (std::size_t call = 1; call <= calls.size(); ++call) {
        points.push_back({"kill " + std::to_string(call),
                          call <= last_taken ? moment::replacing : moment::removing_second_names, -1});
    }
    for (std::size_t refused = 1; refused <= last_taken; ++refused) {
        const std::string refusal = "refuse " + std::to_string(refused) + " " + std::to_string(EACCES);
        const std::vector<std::string> after = calls_of(c, refusal);
        for (std::size_t call = refused + 1; call <= after.size(); ++call) {
            const bool removing = is_call(after[call - 1], "unlink", ".incomplete");
            points.push_back({refusal + "; kill " + std::to_string(call),
                              removing ? moment::removing_temporaries : moment::undoing, -1});
        }
    }
    return points;
}

const char* moment_name(moment when) {
    switch (when) {
    case moment::before_temporaries: return "before the temporaries";
    case moment::while_written: return "while they are written";
    case moment::replacing: return "replacing";
    case moment::removing_second_names: return "removing the second names";
    case moment::undoing: return "undoing";
    case moment::removing_temporaries: return "removing the temporaries";
    }
    return "";
}

// Beside the earlier results, whole and in place: only temporaries, one a result at most.
void expect_earlier_results_and_temporaries(const folder_files& files, int temporaries) {
    std::set<std::string> temporary_of;
    for (const auto& [name, bytes] : files) {
        if (name == "in.dat" || earlier_results.count(name) != 0) {
            EXPECT_EQ(bytes, name == "in.dat" ? in_dat : earlier_results.at(name)) << name;
        } else {
            EXPECT_TRUE(ends_with(name, ".incomplete")) << name;
            EXPECT_TRUE(temporary_of.insert(result_name_of(name)).second) << name;
        }
    }
    EXPECT_EQ(files.size(), 1 + earlier_results.size() + temporary_of.size());
    if (temporaries >= 0) {
        EXPECT_EQ(static_cast<int>(temporary_of.size()), temporaries);
    }
}

class replacement_killed : public ::testing::TestWithParam<replacement_case> {};

// The program is killed at every moment of the README's story of a kill: before each temporary
// file is made, before each is written, before each link, rename and unlink call of the
// replacement, and, after each step of it refused, before each call of the undo and of the
// removal of the temporaries. After each kill the folder must hold what the README's line for
// that moment says, and is then set right with the README's steps as they stand there, twice
// over: as it says for what the kill left (the earlier results back while a temporary is left,
// else the left-overs removed beside results of one run) and by running the tool again.
TEST_P(replacement_killed, at_every_moment_leaves_what_the_readme_says_and_is_set_right_by_its_steps) {
    const replacement_case& c = GetParam();
    if (testing::address_sanitizer) {
        GTEST_SKIP() << "not run in this build: the address sanitizer must come first among the preloaded "
                        "libraries";
    }
    if (c.another_user && !linking_another_users_file_is_refused()) {
        WINDOW_RESIDUALS_SKIP_OR_FAIL_FOR_WANT_OF("protected hard links (fs.protected_hardlinks = 1): without "
                                                  "them another user's file may be linked");
    }
    const readme_steps steps = steps_from_readme();
    ASSERT_NE(steps.back_to_earlier, "");
    ASSERT_NE(steps.remove_left_overs, "");
    const folder_files new_results = testing::complete_results(in_dat, answers);
    const bool may_go_missing = !c.hard_links || c.another_user;
    bool any_missing = false;
    std::map<moment, int> moments;
    for (const kill_point& point : kill_points(c)) {
        for (const bool run_again : {false, true}) {
            SCOPED_TRACE(std::string(moment_name(point.when)) + ", " + point.fault + (run_again ? ", run again" : ""));
            temporary_folder folder;
            prepare(folder, result_order, c);
            const testing::child_result killed = run_as(c, folder.path(), answers, with_faults(point.fault, c));
            ASSERT_TRUE(WIFSIGNALED(killed.wait_status) && WTERMSIG(killed.wait_status) == SIGKILL)
                << "status " << killed.wait_status << killed.console;
            moments[point.when] += run_again ? 0 : 1;
            const folder_files left = files_of(folder.path());
            bool temporary_left = false;
            for (const auto& [name, bytes] : left) {
                temporary_left = temporary_left || ends_with(name, ".incomplete");
            }
            switch (point.when) {
            case moment::before_temporaries:
                EXPECT_EQ(left, with_in_dat(earlier_results)) << "nothing is left beside them";
                break;
            case moment::while_written:
                expect_earlier_results_and_temporaries(left, point.temporaries);
                break;
            case moment::replacing:
            case moment::undoing:
                any_missing = expect_what_a_kill_may_leave(folder.path(), new_results, may_go_missing) || any_missing;
                EXPECT_TRUE(temporary_left);
                break;
            case moment::removing_second_names:
                for (const auto& [name, bytes] : left) {
                    if (name != "in.dat") {
                        const bool result = earlier_results.count(name) != 0;
                        EXPECT_TRUE(result || ends_with(name, ".previous")) << name;
                        EXPECT_EQ(bytes, result ? new_results.at(name) : earlier_results.at(result_name_of(name)));
                    }
                }
                for (const auto& [name, bytes] : earlier_results) {
                    EXPECT_EQ(left.count(name), 1u) << name;
                }
                break;
            case moment::removing_temporaries:
                EXPECT_EQ(killed.console.compare(0, prompts.size(), prompts), 0) << killed.console;
                EXPECT_NE(killed.console.find(" could not be written: " + message_for(EACCES)), std::string::npos)
                    << "the failure is told before its temporaries are removed: " << killed.console;
                expect_earlier_results_and_temporaries(left, -1);
                break;
            }
            if (run_again) {
                EXPECT_EQ(run_as(c, folder.path(), answers, {}).wait_status, 0);
                run_commands(c, folder.path(), steps.remove_left_overs);
                EXPECT_EQ(files_of(folder.path()), with_in_dat(new_results));
                continue;
            }
            run_commands(c, folder.path(), temporary_left ? steps.back_to_earlier : steps.remove_left_overs);
            // With no temporary left, results of one run: the new ones once all three were in place.
            const bool new_ones = !temporary_left && point.when == moment::removing_second_names;
            EXPECT_EQ(files_of(folder.path()), with_in_dat(new_ones ? new_results : earlier_results));
        }
    }
    EXPECT_EQ(moments.size(), 6u) << "a moment of the story that no kill came at";
    EXPECT_GE(moments[moment::replacing], 6) << "fewer steps than a second name and a rename for each file";
    EXPECT_EQ(any_missing, may_go_missing) << "the earlier files were linked, or not, otherwise than planned";
    // And a run that none of this befalls ends as usual.
    temporary_folder folder;
    prepare(folder, result_order, c);
    EXPECT_EQ(run_as(c, folder.path(), answers, with_faults("", c)).wait_status, 0);
    EXPECT_EQ(files_of(folder.path()), with_in_dat(new_results));
}

INSTANTIATE_TEST_SUITE_P(table, replacement_killed,
                         ::testing::Values(replacement_case{"with_hard_links", true, false},
                                           replacement_case{"without_hard_links", false, false},
                                           replacement_case{"another_users_files_not_to_be_linked", true, true}),
                         testing::case_name());

// A line that tells what a name holds after a failed undo, a second name that stayed, or a
// temporary that stayed.
struct told_line {
    std::string kind;  // "from this run", "missing", "no earlier", "stays" or "temporary"
    std::string name;
    std::string second;  // NAME.XXXXXXXX.previous, or the temporary NAME.XXXXXXXX.incomplete
};

// NAME.XXXXXXXX followed by `kind`, XXXXXXXX eight hexadecimal digits.
bool is_name_beside(const std::string& name, const std::string& beside, const std::string& kind) {
    const std::string tag = beside.size() == name.size() + 9 + kind.size() ? beside.substr(name.size() + 1, 8) : "";
    return beside.compare(0, name.size() + 1, name + ".") == 0 && ends_with(beside, kind) && tag.size() == 8 &&
           tag.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool is_second_name_of(const std::string& name, const std::string& second) {
    return is_name_beside(name, second, ".previous");
}

std::optional<told_line> read_told_line(const std::string& line) {
    for (const std::string& name : result_order) {
        if (line == name + " is from this run; there was no earlier " + name) {
            return told_line{"no earlier", name, ""};
        }
        // The refusals are EACCES, then EROFS.
        for (const int error : {EACCES, EROFS}) {
            const std::string start = "The temporary file ";
            const std::string end = " could not be removed: " + message_for(error);
            if (line.size() > start.size() + end.size() && line.compare(0, start.size(), start) == 0 &&
                ends_with(line, end)) {
                const std::string temporary = line.substr(start.size(), line.size() - start.size() - end.size());
                if (is_name_beside(name, temporary, ".incomplete")) {
                    return told_line{"temporary", name, temporary};
                }
            }
        }
        const std::pair<const char*, std::string> forms[] = {
            {"from this run", name + " is from this run; the earlier " + name + " is kept as "},
            {"missing", name + " is missing; the earlier " + name + " is kept as "},
            {"stays", "The earlier " + name + " could not be removed: it stays as "},
        };
        for (const auto& [kind, start] : forms) {
            if (line.compare(0, start.size(), start) == 0 && is_second_name_of(name, line.substr(start.size()))) {
                return told_line{kind, name, line.substr(start.size())};
            }
        }
    }
    return std::nullopt;
}

// Which kinds of line a table of runs gave, to show that its faults reached what they are for.
struct lines_seen {
    std::set<std::string> kinds;
};

// The folder holds exactly what the console tells: after a failure each name its earlier file
// (or none, where it had none) unless a line tells otherwise, after success each name its new
// file, and beside them only the second names that the lines tell, each with its earlier file,
// and after a failure the temporaries told after those lines, each with its new file whole.
void expect_folder_as_told(const testing::child_result& result, const std::filesystem::path& folder,
                           const std::vector<std::string>& earlier_names, const folder_files& new_results,
                           lines_seen& seen) {
    ASSERT_TRUE(WIFEXITED(result.wait_status)) << result.wait_status;
    const bool failed = WEXITSTATUS(result.wait_status) == 1;
    ASSERT_TRUE(failed || WEXITSTATUS(result.wait_status) == 0) << result.console;
    ASSERT_EQ(result.console.compare(0, prompts.size(), prompts), 0) << result.console;
    std::string told = result.console.substr(prompts.size());
    if (failed) {
        // "\nFile NAME could not be written: REASON" for one of the three, then the lines.
        bool message_found = false;
        for (const std::string& name : result_order) {
            const std::string message = "\nFile " + name + " could not be written: " + message_for(EACCES);
            if (told.compare(0, message.size(), message) == 0) {
                told.erase(0, message.size());
                message_found = true;
                break;
            }
        }
        ASSERT_TRUE(message_found) << told;
    } else {
        ASSERT_TRUE(ends_with(told, "\nEnd of program")) << told;
        told.resize(told.size() - std::string("\nEnd of program").size());
    }
    folder_files expected = {{"in.dat", in_dat}};
    for (const std::string& name : result_order) {
        const bool had_earlier = std::find(earlier_names.begin(), earlier_names.end(), name) != earlier_names.end();
        if (!failed) {
            expected[name] = new_results.at(name);
        } else if (had_earlier) {
            expected[name] = earlier_results.at(name);
        }
    }
    std::size_t next_line = 0;
    std::string last_name;
    bool temporaries_told = false;
    while (next_line < told.size()) {
        ASSERT_EQ(told[next_line], '\n') << told;
        std::size_t end = told.find('\n', next_line + 1);
        end = end == std::string::npos ? told.size() : end;
        const std::optional<told_line> line = read_told_line(told.substr(next_line + 1, end - next_line - 1));
        next_line = end;
        if (!line || (!failed && line->kind != "stays") || (temporaries_told && line->kind != "temporary")) {
            ADD_FAILURE() << "not a line the program tells here: " << told;
            continue;
        }
        seen.kinds.insert(line->kind);
        if (line->kind == "temporary") {
            if (!temporaries_told) {
                last_name.clear();  // the temporaries in the run's result order again
            }
            temporaries_told = true;
            expected[line->second] = new_results.at(line->name);
        }
        if (line->kind == "from this run") {
            expected[line->name] = new_results.at(line->name);
        } else if (line->kind == "missing") {
            expected.erase(line->name);
        } else if (line->kind == "no earlier") {
            EXPECT_EQ(expected.count(line->name), 0u) << line->name << " had an earlier file";
            expected[line->name] = new_results.at(line->name);
        }
        if (!line->second.empty() && line->kind != "temporary") {
            expected[line->second] = earlier_results.at(line->name);
        }
        // One line a name at most, in the run's result order.
        const auto position = [](const std::string& name) {
            return std::find(result_order.begin(), result_order.end(), name) - result_order.begin();
        };
        EXPECT_TRUE(last_name.empty() || position(last_name) < position(line->name)) << told;
        last_name = line->name;
    }
    EXPECT_EQ(files_of(folder), expected) << result.console;
}

struct refusal_case {
    const char* name;
    bool hard_links;
    std::vector<std::string> earlier_names;  // the results of an earlier run that are there
    std::set<std::string> kinds;             // the kinds of line that the double faults must give
};

class replacement_refused : public ::testing::TestWithParam<refusal_case> {};

// Each link, rename and unlink call in turn is refused (EACCES): one before all three new files
// are in place is reported and undone, one after leaves a second name that is told. Then, after
// each such first refusal, each later call is refused too (EROFS), and every call from it on, as
// on a file system turned read-only: the undo's steps that fail leave each name as told.
TEST_P(replacement_refused, at_any_step_and_then_at_any_undo_step_leaves_each_name_told) {
    const refusal_case& r = GetParam();
    const replacement_case c{r.name, r.hard_links, false};
    if (testing::address_sanitizer) {
        GTEST_SKIP() << "not run in this build: the address sanitizer must come first among the preloaded "
                        "libraries";
    }
    const folder_files new_results = testing::complete_results(in_dat, answers);
    lines_seen seen;
    int refusals_reported = 0;
    for (int first = 1;; ++first) {
        ASSERT_LE(first, 30) << "the run never got past its replacement";
        // The first refusal alone, with each call logged, to learn the calls of the undo.
        temporary_folder folder;
        prepare(folder, r.earlier_names, c);
        const std::string log = folder.path().string() + ".calls";
        const std::string refusal = "refuse " + std::to_string(first) + " " + std::to_string(EACCES);
        const testing::child_result alone = run_as(c, folder.path(), answers, with_faults(refusal, c, log));
        std::vector<std::string> calls;
        {
            std::ifstream logged(log);
            for (std::string call; std::getline(logged, call);) {
                calls.push_back(call);
            }
        }
        std::filesystem::remove(log);
        if (static_cast<int>(calls.size()) < first) {
            EXPECT_EQ(refusals_reported, 6) << "a second name and a rename for each file";
            break;  // the run made fewer calls: each was refused once
        }
        SCOPED_TRACE("refused call " + calls[static_cast<std::size_t>(first - 1)]);
        refusals_reported += WIFEXITED(alone.wait_status) && WEXITSTATUS(alone.wait_status) == 1 ? 1 : 0;
        expect_folder_as_told(alone, folder.path(), r.earlier_names, new_results, seen);
        std::vector<std::string> second_refusals;
        for (std::size_t second = static_cast<std::size_t>(first) + 1; second <= calls.size(); ++second) {
            second_refusals.push_back(std::to_string(second) + " " + std::to_string(EROFS));
        }
        second_refusals.push_back(std::to_string(first + 1) + "+ " + std::to_string(EROFS));
        for (const std::string& second : second_refusals) {
            SCOPED_TRACE("and then call " + second);
            temporary_folder twice;
            prepare(twice, r.earlier_names, c);
            const testing::child_result result =
                run_as(c, twice.path(), answers, with_faults(refusal + "; refuse " + second, c));
            expect_folder_as_told(result, twice.path(), r.earlier_names, new_results, seen);
        }
    }
    EXPECT_EQ(seen.kinds, r.kinds);
}

INSTANTIATE_TEST_SUITE_P(
    table, replacement_refused,
    ::testing::Values(
        refusal_case{"with_hard_links", true, {"statistics.dat", "out.dat", "out.spr"},
                     {"from this run", "stays", "temporary"}},
        refusal_case{"without_hard_links", false, {"statistics.dat", "out.dat", "out.spr"},
                     {"from this run", "missing", "stays", "temporary"}},
        refusal_case{"no_earlier_results", true, {}, {"no earlier", "temporary"}},
        refusal_case{"only_an_earlier_out_dat_without_hard_links", false, {"out.dat"},
                     {"from this run", "missing", "no earlier", "stays", "temporary"}}),
    testing::case_name());

}  // namespace
}  // namespace window_residuals
