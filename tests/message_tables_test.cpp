// The README's and the manual page's tables of the console's messages against the messages the
// program writes: every failure, every line told after a failed undo, every note and warning,
// and the closing lines, each once, and nothing else. The opening lines, the two questions and
// the progress figure are no message of these tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace window_residuals {
namespace {

// A message as the tables write it: NAME a result file's name, REASON the system's words, N a
// line's number or a count, SECOND a result's second name, TEMP a temporary's name, S a step;
// `also` names what else a message is told with, as "(or dy)".
struct message {
    std::string text;
    std::string also;

    bool operator==(const message& other) const { return text == other.text && also == other.also; }
    bool operator<(const message& other) const { return text < other.text || (text == other.text && also < other.also); }
};

std::ostream& operator<<(std::ostream& out, const message& m) {
    return out << '"' << m.text << '"' << (m.also.empty() ? "" : " " + m.also);
}

// Every message of the program.
const std::vector<message> program_messages = {
    {"File in.dat not found", ""},
    {"File in.dat could not be opened: REASON", ""},
    {"The window size dx must be a number", ""},
    {"The window size dx must be greater than zero", "(or dy)"},
    {"The window size dx must be written with a decimal point, as in 1.5", "(or dy)"},
    {"File in.dat could not be read", ""},
    {"File in.dat changed while it was read", ""},
    {"No sample could be read from in.dat", ""},
    {"No sample lies inside any window", ""},
    {"Not enough memory for the samples of in.dat", ""},
    {"File NAME could not be written: REASON", ""},
    {"NAME is from this run; the earlier NAME is kept as SECOND", ""},
    {"NAME is missing; the earlier NAME is kept as SECOND", ""},
    {"NAME is from this run; there was no earlier NAME", ""},
    {"The earlier NAME could not be removed: it stays as SECOND", ""},
    {"The temporary file TEMP could not be removed: REASON", ""},
    {"Line N of in.dat skipped: it does not hold three numbers", ""},
    {"Lines of in.dat skipped in all: N", ""},
    {"Note: x is held in steps of S (single precision), more than a hundredth of dx; subtract a common origin "
     "from x and y for a window this small",
     "(or y and dy)"},
    {"End of program", ""},
    {"Press Enter to close this window", ""},
};

std::vector<message> sorted(std::vector<message> messages) {
    std::sort(messages.begin(), messages.end());
    return messages;
}

std::vector<std::string> lines_of(const char* path) {
    std::ifstream file(path);
    EXPECT_TRUE(file) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool starts_with(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// The rows of the README's tables whose first cell quotes a message, in the section on what goes
// wrong and the one after it: `message` and what follows it in the cell.
std::vector<message> readme_messages() {
    std::vector<message> messages;
    bool inside = false;
    for (const std::string& line : lines_of(WINDOW_RESIDUALS_README)) {
        if (starts_with(line, "### When something goes wrong")) {
            inside = true;
        } else if (starts_with(line, "## ")) {
            inside = false;
        } else if (inside && starts_with(line, "| `")) {
            const std::size_t close = line.find('`', 3);
            const std::size_t cell_end = line.find(" |", close);
            messages.push_back({line.substr(3, close - 3), line.substr(close + 1, cell_end - close - 1)});
            std::string& also = messages.back().also;
            also.erase(0, also.find_first_not_of(' '));
        }
    }
    return messages;
}

// The lines in bold in the lists (.RS to .RE) of the manual page's EXIT STATUS, and a line of
// text right after one.
std::vector<message> manual_messages() {
    std::vector<message> messages;
    bool inside = false;
    bool in_list = false;
    for (const std::string& line : lines_of(WINDOW_RESIDUALS_MANUAL)) {
        if (starts_with(line, ".SH ")) {
            inside = line == ".SH EXIT STATUS";
            in_list = false;
        } else if (inside && (line == ".RS" || line == ".RE")) {
            in_list = line == ".RS";
        } else if (inside && in_list && starts_with(line, ".B ")) {
            std::string text = line.substr(3);
            if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
                text = text.substr(1, text.size() - 2);
            }
            for (std::size_t dash = text.find("\\-"); dash != std::string::npos; dash = text.find("\\-", dash)) {
                text.erase(dash, 1);  // roff's \- is a hyphen
            }
            messages.push_back({text, ""});
        } else if (inside && in_list && !messages.empty() && !starts_with(line, ".")) {
            messages.back().also = line;
        }
    }
    return messages;
}

TEST(message_tables, of_the_readme_hold_every_message_once_and_no_other) {
    EXPECT_EQ(sorted(readme_messages()), sorted(program_messages));
}

TEST(message_tables, of_the_manual_page_hold_every_message_once_and_no_other) {
    EXPECT_EQ(sorted(manual_messages()), sorted(program_messages));
}

}  // namespace
}  // namespace window_residuals
