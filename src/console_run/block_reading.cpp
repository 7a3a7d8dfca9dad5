// Reading in.dat block after block. Only the bytes new in a block are searched for its last line
// end, and a line longer than a block is taken as soon as its first part settles its reading,
// the rest passed over unkept; so a line costs its length, however many blocks it spans.
#include "console_run/block_reading.hpp"

#include "block_size.hpp"
#include "console_run/line_parsing.hpp"
#include "console_run/line_splitting.hpp"
#include "console_run/number_reading.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

namespace window_residuals {

namespace {

constexpr char byte_order_mark[] = "\xEF\xBB\xBF";

#ifdef _WIN32
// A Ctrl-Z ends a text file on Windows, as the C library's text mode reads it.
constexpr bool ends_at_ctrl_z = true;
#else
constexpr bool ends_at_ctrl_z = false;
#endif

// After the data, room for a last line break and for the number readers' look ahead.
static_assert(plain_line_lookahead >= plain_decimal_lookahead, "one look ahead for both");
constexpr std::size_t room_after = 1 + plain_line_lookahead;

// The block buffer, grown with realloc: a large block then moves to its new size without being
// copied or touched, where the system can (Linux's mremap), so that a long line costs its length.
class read_buffer {
public:
    explicit read_buffer(std::size_t size) { grow(size); }
    ~read_buffer() { std::free(data_); }
    read_buffer(const read_buffer&) = delete;
    read_buffer& operator=(const read_buffer&) = delete;

    void grow(std::size_t size) {
        void* const grown = std::realloc(data_, size);
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        data_ = static_cast<char*>(grown);
        size_ = size;
    }
    char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Whether the reading of a line that runs on past `cut`, where *cut is a terminating zero, is
// settled by [line, cut): whether all that the reading of its three numbers looks at lies well
// before the cut, so that nothing after it can change the line's sample or its rejection.
bool reading_settled_before(const char* line, const char* cut) {
    constexpr std::ptrdiff_t margin = 64;  // beyond any number's look ahead, as "inity" after "inf"
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    const char* next = line;
    for (int k = 0; k < 3; ++k) {
        const char* start = next;
        while (is_space(*start)) {
            ++start;
        }
        if (cut - start <= margin) {
            return false;  // white space up to the cut: a number may yet follow
        }
        float value;
        const char* const stop = read_float(next, cut, value);
        if (stop == next) {
            return true;  // no number starts here, whatever follows
        }
        // "nan(" reads on through letters, digits and underscores up to a closing parenthesis.
        const char* reach = stop;
        if (*reach == '(') {
            do {
                ++reach;
            } while (std::isalnum(static_cast<unsigned char>(*reach)) || *reach == '_');
        }
        if (cut - reach <= margin) {
            return false;
        }
        if (decimal_comma_at(stop, cut)) {
            return true;
        }
        next = stop;
    }
    return true;
}

bool only_blanks(const char* first, const char* end) {
    for (; first < end; ++first) {
        if (*first != ' ' && *first != '\t') {
            return false;
        }
    }
    return true;
}

// What is known between two blocks: the start of a line that runs on into the next block, or
// that the rest of a line already taken is still to be passed over.
template <line_reading_path path>
class block_reader {
public:
    block_reader(std::FILE* in_dat, line_taker& taker, byte_range range)
        : in_dat_(in_dat), taker_(taker), buffer_(block_size + room_after), left_(range.length),
          at_start_(range.at_file_start) {}

    bool ended_early() const { return ended_early_; }

    bool read_all(std::int64_t size) {
        for (;;) {
            taker_.show_progress(read_, size);
            char* end = nullptr;
            bool last = false;
            if (!next_block(end, last)) {
                return false;
            }
            char* const first = first_line(end);
            if (first == nullptr) {
                if (last) {
                    return true;
                }
                continue;
            }
            if (last) {
                take_last_lines(first, end);
                return true;
            }
            if (!take_whole_lines(first, end)) {
                carry_long_line(first, end);
            }
        }
    }

private:
    // Reads the next block after the carried text, sets where it ends and whether in.dat ends
    // with it; false on a read error.
    bool next_block(char*& end, bool& last) {
        if (buffer_.size() < carried_ + block_size + room_after) {
            buffer_.grow(2 * (carried_ + block_size) + room_after);  // a line longer than a block
        }
        char* const data = buffer_.data();
        const std::size_t wanted =
            left_ < 0 ? block_size : static_cast<std::size_t>(std::min<std::int64_t>(left_, block_size));
        std::size_t got = wanted == 0 ? 0 : std::fread(data + carried_, 1, wanted, in_dat_);
        read_ += static_cast<std::int64_t>(got);
        if (left_ > 0) {
            left_ -= static_cast<std::int64_t>(got);
        }
        if (std::ferror(in_dat_)) {
            return false;
        }
        if (at_start_) {
            // fread fills the whole block unless the file ends, so a mark would be here whole.
            if (got >= 3 && std::memcmp(data, byte_order_mark, 3) == 0) {
                got -= 3;
                std::memmove(data, data + 3, got);
            }
            at_start_ = false;
        }
        end = data + carried_ + got;
        last = got == 0;
        if (ends_at_ctrl_z) {
            if (char* const ctrl_z = static_cast<char*>(std::memchr(data + carried_, '\x1a', got))) {
                end = ctrl_z;
                last = true;
                ended_early_ = true;
            }
        }
        return true;
    }

    // Where the block's lines begin: past a line feed that ends the line taken last, and past the
    // rest of a line already taken; null while that rest runs on past the block. Nothing is
    // carried while a line is passed over or just taken.
    char* first_line(char* const end) {
        char* first = buffer_.data();
        if (line_feed_may_follow_ && first < end) {
            first += *first == '\n' ? 1 : 0;
            line_feed_may_follow_ = false;
        }
        if (passing_over_) {
            char* const line_end = find_line_end<path>(first, end);
            if (line_end == end) {
                return nullptr;
            }
            passing_over_ = false;
            first = after_line_end(line_end, end);
            line_feed_may_follow_ = *line_end == '\r' && first == end;
        }
        return first;
    }

    // The lines of the block that ends in.dat.
    void take_last_lines(char* first, char* end) {
        if (end > first && !is_line_end(end[-1])) {
            *end++ = '\n';  // the last line, without a line end of its own
        }
        std::memset(end, 0, plain_line_lookahead);  // the readers look past the data: zeros there
        take_lines<path>(first, end, taker_);
    }

    // Takes the block's lines up to its last line end and carries the rest; false when the block
    // holds no whole line end. The carried text holds none, but for a carriage return at its very
    // end, so only the block's new bytes are searched.
    bool take_whole_lines(char* first, char* end) {
        char* const lines_end = after_last_line_end(first + (carried_ > 0 ? carried_ - 1 : 0), end);
        if (lines_end == nullptr) {
            return false;
        }
        std::memset(end, 0, plain_line_lookahead);
        take_lines<path>(first, lines_end, taker_);
        carried_ = static_cast<std::size_t>(end - lines_end);
        std::memmove(buffer_.data(), lines_end, carried_);
        settle_at_ = block_size;
        return true;
    }

    // Carries a line that runs on past the block, and takes it once its first part settles its
    // reading; tried again each time the line doubles, so that trying costs its length once more.
    void carry_long_line(char* first, char* end) {
        char* const data = buffer_.data();
        carried_ = static_cast<std::size_t>(end - first);
        if (first != data) {
            std::memmove(data, first, carried_);
        }
        if (carried_ < settle_at_) {
            return;
        }
        settle_at_ = 2 * carried_;
        char* const cut = data + carried_;
        *cut = '\0';
        if (only_blanks(data, cut)) {
            carried_ = 0;  // blanks that lead a line change nothing of its reading
            settle_at_ = block_size;
        } else if (reading_settled_before(data, cut)) {
            taker_.take(data, cut);
            carried_ = 0;
            // A carriage return that the cut left at the end of the block ended the line.
            passing_over_ = cut[-1] != '\r';
            line_feed_may_follow_ = !passing_over_;
            settle_at_ = block_size;
        }
    }

    std::FILE* in_dat_;
    line_taker& taker_;
    read_buffer buffer_;
    std::int64_t read_ = 0;              // bytes of in.dat read so far
    std::int64_t left_;                  // bytes still to read of a range, or -1 for all
    bool ended_early_ = false;
    std::size_t carried_ = 0;            // the start of a line that runs on into the next block
    std::size_t settle_at_ = block_size;  // the carried length at which to try to settle it
    bool at_start_;
    bool passing_over_ = false;          // the rest of a line already taken, up to its end
    bool line_feed_may_follow_ = false;  // after a line taken up to a carriage return
};

}  // namespace

template <line_reading_path path>
bool read_lines(std::FILE* in_dat, std::int64_t size, line_taker& taker, byte_range range, bool* ended_early) {
    block_reader<path> reader(in_dat, taker, range);
    const bool whole = reader.read_all(size);
    if (ended_early != nullptr) {
        *ended_early = reader.ended_early();
    }
    return whole;
}

template bool read_lines<line_reading_path::portable>(std::FILE*, std::int64_t, line_taker&, byte_range, bool*);
template bool read_lines<line_reading_path::sse2>(std::FILE*, std::int64_t, line_taker&, byte_range, bool*);

}  // namespace window_residuals
