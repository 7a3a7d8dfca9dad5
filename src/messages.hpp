// Every message the program can write, each standing once, here: its key, its text with its parts
// in braces, and what else it is told with. The console run, the library's callers and the
// documents' tests all take them from this table.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace window_residuals {

enum class message_id {
    in_dat_not_found,
    in_dat_not_opened,
    dx_not_a_number,
    size_not_above_zero,
    size_with_decimal_comma,
    in_dat_not_read,
    in_dat_changed,
    no_sample_read,
    no_sample_in_any_window,
    no_memory,
    file_not_written,
    new_file_earlier_kept,
    missing_earlier_kept,
    new_file_no_earlier,
    earlier_not_removed,
    temporary_not_removed,
    line_skipped,
    lines_skipped_in_all,
    precision_note,
    end_of_program,
    press_enter,
};

// A message of the table. In `text` a part stands in braces: {NAME} a result file's name,
// {REASON} the system's words, {N} a line's number or a count, {SECOND} a result's second name,
// {TEMP} a temporary's name, {S} a step, {dx} the window size's name ("dx" or "dy") and {x} the
// axis ("x" or "y").
struct message_entry {
    message_id id;
    const char* key;
    const char* text;
    const char* also;  // what else it is told with, as the documents say: "(or dy)"
};

extern const message_entry message_table[];
extern const std::size_t message_count;

const message_entry& entry_of(message_id id);

// The message with its parts filled, in the order each part first stands in the text, without a
// line break before it.
std::string message_text(message_id id, std::initializer_list<std::string_view> parts = {});

// The same as the console writes it: after a line break.
inline std::string console_message(message_id id, std::initializer_list<std::string_view> parts = {}) {
    return "\n" + message_text(id, parts);
}

// The text as the documents write it: each part by its name, without braces.
std::string documented_text(const message_entry& entry);

// How many different parts the text has.
std::size_t part_count(const message_entry& entry);

// The message with its parts filled from `parts`, `count` of them; false for the wrong count.
bool fill_message(const message_entry& entry, const std::string_view* parts, std::size_t count, std::string& text);

}  // namespace window_residuals
