// The README's and the manual page's tables of the console's messages against the messages the
// program writes, as the library lists them: every failure, every line told after a failed undo,
// every note and warning, and the closing lines, each once, and nothing else. The opening lines,
// the two questions and the progress figure are no message of these tables. And the listing
// itself: one entry a key, in the documents' words, with its parts filled in order.
#include "window_residuals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace window_residuals {
namespace {

// A message as the tables write it: NAME a result file's name, REASON the system's words, N a
// line's number or a count, SECOND a result's second name, S a step; `also` names what else a
// message is told with, as "(or dy)".
struct message {
    std::string text;
    std::string also;

    bool operator==(const message& other) const { return text == other.text && also == other.also; }
    bool operator<(const message& other) const { return text < other.text || (text == other.text && also < other.also); }
};

std::ostream& operator<<(std::ostream& out, const message& m) {
    return out << '"' << m.text << '"' << (m.also.empty() ? "" : " " + m.also);
}

// Every message of the program, as the library lists them: the table that the program writes
// them from.
std::vector<message> program_messages() {
    std::vector<message> messages;
    for (std::int32_t entry = 0; entry < wr_message_count(); ++entry) {
        messages.push_back({wr_message_text(entry), wr_message_also(entry)});
    }
    return messages;
}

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
    EXPECT_EQ(sorted(readme_messages()), sorted(program_messages()));
}

TEST(message_tables, of_the_manual_page_hold_every_message_once_and_no_other) {
    EXPECT_EQ(sorted(manual_messages()), sorted(program_messages()));
}

TEST(message_listing, has_one_entry_a_key_each_in_the_documents_words) {
    ASSERT_GT(wr_message_count(), 0);
    std::vector<std::string> keys;
    for (std::int32_t entry = 0; entry < wr_message_count(); ++entry) {
        ASSERT_NE(wr_message_key(entry), nullptr) << entry;
        ASSERT_NE(wr_message_text(entry), nullptr) << entry;
        ASSERT_NE(wr_message_also(entry), nullptr) << entry;
        const std::string key = wr_message_key(entry);
        const std::string text = wr_message_text(entry);
        EXPECT_FALSE(key.empty()) << entry;
        EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << key;
        EXPECT_FALSE(text.empty()) << key;
        EXPECT_EQ(text.find_first_of("{}"), std::string::npos) << key << ": " << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << key << ": a line break is the console's, not the text's";
        keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "a key stands twice";
    for (const std::int32_t past : {std::int32_t{-1}, wr_message_count()}) {
        EXPECT_EQ(wr_message_key(past), nullptr);
        EXPECT_EQ(wr_message_text(past), nullptr);
        EXPECT_EQ(wr_message_also(past), nullptr);
    }
}

// The message of `key` filled with `parts`, or the status of a refusal.
std::string filled(const char* key, const std::vector<const char*>& parts, int* status = nullptr) {
    char text[512] = "untouched";
    const int got = wr_message(key, parts.data(), static_cast<std::int32_t>(parts.size()), text, sizeof text);
    if (status != nullptr) {
        *status = got;
    }
    return text;
}

// Each entry takes one number of parts alone, and each part, marked, stands where its name stood
// in the documents' text, in the order the parts are given.
TEST(message_listing, fills_each_message_with_its_parts_in_order) {
    const std::vector<std::string> markers = {"<1>", "<2>", "<3>", "<4>", "<5>", "<6>", "<7>", "<8>"};
    for (std::int32_t entry = 0; entry < wr_message_count(); ++entry) {
        const char* const key = wr_message_key(entry);
        std::vector<std::size_t> taken;
        std::string text;
        for (std::size_t count = 0; count <= markers.size(); ++count) {
            std::vector<const char*> parts;
            for (std::size_t p = 0; p < count; ++p) {
                parts.push_back(markers[p].c_str());
            }
            int status = -1;
            const std::string message = filled(key, parts, &status);
            EXPECT_TRUE(status == WR_OK || status == WR_BAD_ARGUMENT) << key << ", " << count << " parts";
            if (status == WR_OK) {
                taken.push_back(count);
                text = message;
            }
        }
        ASSERT_EQ(taken.size(), 1u) << key << " takes more than one number of parts, or none";
        std::size_t last = 0;
        for (std::size_t p = 0; p < taken[0]; ++p) {
            const std::size_t at = text.find(markers[p]);
            ASSERT_NE(at, std::string::npos) << key << ": part " << p + 1 << " missing from " << text;
            EXPECT_TRUE(p == 0 || at > last) << key << ": part " << p + 1 << " out of order in " << text;
            last = at;
        }
        // The documents' text is the filled one with a name of letters, the same each time, for each part.
        const std::string documented = wr_message_text(entry);
        std::vector<std::string> name_of(taken[0]);
        std::size_t in_documented = 0;
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t marker = std::min(text.find('<', at), text.size());
            ASSERT_EQ(documented.compare(in_documented, marker - at, text, at, marker - at), 0)
                << key << ": " << documented;
            in_documented += marker - at;
            if (marker == text.size()) {
                break;
            }
            std::size_t letters = in_documented;
            while (letters < documented.size() && std::isalpha(static_cast<unsigned char>(documented[letters])) != 0) {
                ++letters;
            }
            const std::string name = documented.substr(in_documented, letters - in_documented);
            std::string& part = name_of[static_cast<std::size_t>(text[marker + 1] - '1')];
            EXPECT_FALSE(name.empty()) << key << ": " << documented;
            EXPECT_TRUE(part.empty() || part == name) << key << ": " << part << " and " << name << " for one part";
            part = name;
            in_documented = letters;
            at = marker + 3;
        }
        EXPECT_EQ(in_documented, documented.size()) << key << ": " << documented;
    }
}

TEST(message_listing, fills_messages_as_the_library_tells_them) {
    EXPECT_EQ(filled("file_not_written", {"out.dat", "Is a directory"}),
              "File out.dat could not be written: Is a directory");
    // A part that stands twice is given once.
    EXPECT_EQ(filled("new_file_earlier_kept", {"out.spr", "out.spr.0123abcd.previous"}),
              "out.spr is from this run; the earlier out.spr is kept as out.spr.0123abcd.previous");
    char told[256];
    ASSERT_EQ(wr_check_window_size(0, "dy", told, sizeof told), WR_FAILED);
    EXPECT_EQ(filled("size_not_above_zero", {"dy"}), told);
    ASSERT_EQ(wr_precision_notes(1, 7500000, 1, 1, told, sizeof told), 1);
    EXPECT_EQ("\n" + filled("precision_note", {"y", "0.5", "dy"}), told);
    ASSERT_EQ(wr_check_samples_read(0, 3, told, sizeof told), WR_FAILED);
    EXPECT_EQ(filled("no_sample_read", {}), told);
}

TEST(message_listing, refuses_an_unknown_key_and_the_wrong_parts) {
    int status = -1;
    filled("no_such_message", {}, &status);
    EXPECT_EQ(status, WR_BAD_ARGUMENT);
    filled("file_not_written", {"out.dat"}, &status);
    EXPECT_EQ(status, WR_BAD_ARGUMENT);
    filled("file_not_written", {"out.dat", "Is a directory", "more"}, &status);
    EXPECT_EQ(status, WR_BAD_ARGUMENT);
    filled("file_not_written", {"out.dat", nullptr}, &status);
    EXPECT_EQ(status, WR_BAD_ARGUMENT);
    filled("in_dat_not_found", {"in.dat"}, &status);
    EXPECT_EQ(status, WR_BAD_ARGUMENT);
    char text[16];
    EXPECT_EQ(wr_message(nullptr, nullptr, 0, text, sizeof text), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_message("in_dat_not_found", nullptr, -1, text, sizeof text), WR_BAD_ARGUMENT);
    // A text cut to the room given, and ended.
    EXPECT_EQ(wr_message("in_dat_not_found", nullptr, 0, text, 8), WR_OK);
    EXPECT_STREQ(text, "File in");
}

}  // namespace
}  // namespace window_residuals
