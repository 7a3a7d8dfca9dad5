// Whole-or-nothing file output: text goes to a temporary file beside the final name, which
// replaces the final file only once it was written and closed without error.
#pragma once

#include "block_size.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace window_residuals {

// Who a staged file is written for: the console run, whose stops from outside remove its
// temporary and wait for its replacement, and which writes text with the platform's line ends;
// or a caller of the library, which masks its own stops and whose bytes are written as given,
// also by other processes at offsets of their own, its own writes going to the file's end.
enum class staged_for { console_run, library };

class staged_output {
public:
    explicit staged_output(std::filesystem::path final_path, staged_for writer = staged_for::console_run);
    ~staged_output();  // removes an unfinished temporary
    staged_output(const staged_output&) = delete;
    staged_output& operator=(const staged_output&) = delete;

    // Creates the temporary file; it never replaces a file that already exists.
    bool create();

    // Room for up to `characters` more at the end of the text waiting to be written; after
    // writing there, the writer hands back the end of what it wrote.
    char* room(std::size_t characters) {
        if (waiting_ + characters > text_.size()) {
            text_.resize(waiting_ + characters);
        }
        return text_.data() + waiting_;
    }
    void wrote(const char* end) {
        waiting_ = static_cast<std::size_t>(end - text_.data());
        if (waiting_ >= buffer_size) {
            write_buffer();
        }
    }
    void append(std::string_view text) { wrote(std::copy(text.begin(), text.end(), room(text.size()))); }

    // Writes what waits to the file now; false after a failure.
    bool write_out();

    // Room on the disk for `characters` more, asked ahead where the system can; false for a full disk.
    bool reserve_ahead(std::size_t characters);

    // The file made `characters` longer at once, after what was written, its room taken on the disk
    // where the system can: room that other processes fill at their offsets. False for a full disk
    // or a file-size limit.
    bool extend(std::size_t characters);

    staged_for writer() const { return writer_; }

    // The temporary's path while it stands.
    const std::filesystem::path& temporary_path() const { return temporary_path_; }

    // Writes what is left and closes the temporary file.
    bool close();

    // Putting the closed temporary in place of the final file, in steps that can be undone (see
    // replace_finals_together): first the final file, if there is one, gets a second name,
    // "NAME.XXXXXXXX.previous", so that the rename frees nothing and the file can be put back.
    bool keep_final();
    bool take_final_name();
    void undo_replacement();  // puts the final file back as it was before keep_final, as far as it can
    void drop_kept_final();   // removes the second name once every file is in place

    // What the final name holds once replace_finals_together is over: the earlier file (or, where
    // there was none, still nothing), this run's file, or nothing, the earlier file being under
    // its second name.
    enum class final_content { earlier, new_file, nothing };
    final_content final_holds() const;
    bool had_earlier() const { return had_earlier_; }
    // The earlier file's second name while it stands, else empty.
    const std::filesystem::path& second_name() const { return kept_path_; }
    // Whether the replacement failed and this output's steps were undone, as far as they could be.
    bool undone() const { return undone_; }

    // Closes and removes the temporary file, leaving the final file as it was.
    void discard();
    // The temporary that discard could not remove, and the system's words for why; else empty.
    const std::filesystem::path& temporary_left() const { return temporary_left_; }
    const std::string& why_temporary_left() const { return why_temporary_left_; }

    bool failed() const { return !failure_reason_.empty(); }
    // The system's own words for the first failure.
    const std::string& failure_reason() const { return failure_reason_; }

    static constexpr std::size_t buffer_size = block_size;

private:
    void write_buffer();
    bool reserve(std::size_t characters);  // room on disk for the next characters written
    void fail(std::string reason);
    void forget_temporary();
    void forget_kept_final();

    enum class kept_as { nothing, link, renamed };  // how the final file was given its second name

    std::filesystem::path final_path_;
    staged_for writer_;
    std::filesystem::path temporary_path_;
    std::filesystem::path kept_path_;
    kept_as kept_ = kept_as::nothing;
    bool had_earlier_ = false;
    bool replaced_ = false;
    bool undone_ = false;
    int slot_ = -1;  // of the temporary's name, for a stop from outside
    std::FILE* file_ = nullptr;
    std::vector<char> text_;
    std::size_t waiting_ = 0;  // characters of text_ not yet written
    std::size_t written_ = 0;  // characters handed to the file so far
    bool reserving_ = true;
    std::string failure_reason_;
    std::filesystem::path temporary_left_;
    std::string why_temporary_left_;
};

// Puts every closed temporary in place of its final file, in order, as one step: either all of
// them stand under their final names afterwards, or, when a step fails, every final file is as
// it was, but for what an undo step that failed too left (see final_holds and second_name). A
// stop from outside waits until it is over. Returns the output that failed, or null.
staged_output* replace_finals_together(staged_output* const* outputs, std::size_t count);

// Why the file at final_path, if there is one, could be neither replaced nor put back again, as
// the system will judge the steps: in a folder with the sticky bit that this user does not own,
// another user's file (unless this user may override ownership, as root may); on Windows, a file
// with the read-only attribute. The system's words for the refusal, or empty.
std::string why_final_cannot_be_replaced(const std::filesystem::path& final_path);

}  // namespace window_residuals
