// The table of messages, and their parts filled in.
#include "messages.hpp"

#include <vector>

namespace window_residuals {

// Holds the wording of each message and turns an entry into finished text. A lookup by id finds
// the entry, parts_of works out which distinct braced names its text holds, and fill_message
// copies the text with a value in place of each name. Values are matched by position, so rewording
// a text so that its parts first appear in another order changes what callers must pass. Each
// opening brace in a text needs its closing one, since the scans step from one to the other.
const message_entry message_table[] = {
    {message_id::in_dat_not_found, "in_dat_not_found", "File in.dat not found", ""},
    {message_id::in_dat_not_opened, "in_dat_not_opened", "File in.dat could not be opened: {REASON}", ""},
    {message_id::dx_not_a_number, "dx_not_a_number", "The window size {dx} must be a number", ""},
    {message_id::size_not_above_zero, "size_not_above_zero", "The window size {dx} must be greater than zero",
     "(or dy)"},
    {message_id::size_with_decimal_comma, "size_with_decimal_comma",
     "The window size {dx} must be written with a decimal point, as in 1.5", "(or dy)"},
    {message_id::in_dat_not_read, "in_dat_not_read", "File in.dat could not be read", ""},
    {message_id::in_dat_changed, "in_dat_changed", "File in.dat changed while it was read", ""},
    {message_id::no_sample_read, "no_sample_read", "No sample could be read from in.dat", ""},
    {message_id::no_sample_in_any_window, "no_sample_in_any_window", "No sample lies inside any window", ""},
    {message_id::no_memory, "no_memory", "Not enough memory for the samples of in.dat", ""},
    {message_id::file_not_written, "file_not_written", "File {NAME} could not be written: {REASON}", ""},
    {message_id::new_file_earlier_kept, "new_file_earlier_kept",
     "{NAME} is from this run; the earlier {NAME} is kept as {SECOND}", ""},
    {message_id::missing_earlier_kept, "missing_earlier_kept", "{NAME} is missing; the earlier {NAME} is kept as {SECOND}",
     ""},
    {message_id::new_file_no_earlier, "new_file_no_earlier", "{NAME} is from this run; there was no earlier {NAME}", ""},
    {message_id::earlier_not_removed, "earlier_not_removed", "The earlier {NAME} could not be removed: it stays as {SECOND}",
     ""},
    {message_id::temporary_not_removed, "temporary_not_removed",
     "The temporary file {TEMP} could not be removed: {REASON}", ""},
    {message_id::line_skipped, "line_skipped", "Line {N} of in.dat skipped: it does not hold three numbers", ""},
    {message_id::lines_skipped_in_all, "lines_skipped_in_all", "Lines of in.dat skipped in all: {N}", ""},
    {message_id::precision_note, "precision_note",
     "Note: {x} is held in steps of {S} (single precision), more than a hundredth of {dx}; subtract a common origin "
     "from x and y for a window this small",
     "(or y and dy)"},
    {message_id::end_of_program, "end_of_program", "End of program", ""},
    {message_id::press_enter, "press_enter", "Press Enter to close this window", ""},
};
// Computed here because the header declares the array without its bound, so sizeof works only
// where the initialiser is visible.
const std::size_t message_count = sizeof message_table / sizeof message_table[0];

namespace {

// The parts of a text, in braces, each once, in the order they first stand.
std::vector<std::string_view> parts_of(std::string_view text) {
    // These are views into the entry's own string literal, so they stay valid after the return.
    std::vector<std::string_view> parts;
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
        // In "Line {N} of in.dat", open is 5 and the closing brace is at 7, so one character from
        // 6 is taken: "N".
        const std::string_view part = text.substr(open + 1, text.find('}', open) - open - 1);
        bool known = false;
        for (const std::string_view earlier : parts) {
            known = known || earlier == part;
        }
        if (!known) {
            parts.push_back(part);
        }
    }
    return parts;
}

}  // namespace

const message_entry& entry_of(message_id id) {
    // The search goes by id, so the order of the table need not follow the enum.
    for (const message_entry& entry : message_table) {
        if (entry.id == id) {
            return entry;
        }
    }
    return message_table[0];  // every id has its entry: the documents' test lists them all
}

std::size_t part_count(const message_entry& entry) { return parts_of(entry.text).size(); }

// A wrong count returns before text is touched. The values must not be views into text, which is
// cleared before they are copied.
bool fill_message(const message_entry& entry, const std::string_view* parts, std::size_t count, std::string& text) {
    // For new_file_earlier_kept this gives NAME and SECOND, so count must be 2 although the text
    // has three places to fill.
    const std::vector<std::string_view> names = parts_of(entry.text);
    if (names.size() != count) {
        return false;
    }
    const std::string_view source = entry.text;
    text.clear();
    std::size_t from = 0;
    // The scan runs over source and not the growing result, so a value that itself contains braces
    // is copied as it is.
    for (std::size_t open = source.find('{'); open != std::string_view::npos; open = source.find('{', from)) {
        const std::size_t close = source.find('}', open);
        text.append(source.substr(from, open - from));
        const std::string_view name = source.substr(open + 1, close - open - 1);
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (names[k] == name) {
                // A repeated name finds the same k each time, so one value fills all its places.
                text.append(parts[k]);
            }
        }
        from = close + 1;
    }
    // Copies what follows the last part, or the whole text if it has none; when a part ends the
    // text, this appends nothing.
    text.append(source.substr(from));
    return true;
}

std::string message_text(message_id id, std::initializer_list<std::string_view> parts) {
    std::string text;
    // The result is not checked: with a wrong number of parts the returned string is empty.
    fill_message(entry_of(id), parts.begin(), parts.size(), text);
    return text;
}

std::string documented_text(const message_entry& entry) {
    const std::vector<std::string_view> names = parts_of(entry.text);
    std::string text;
    // Each name serves as its own value, so the count matches and only the braces vanish: "{dx}"
    // becomes "dx".
    fill_message(entry, names.data(), names.size(), text);
    return text;
}

}  // namespace window_residuals
