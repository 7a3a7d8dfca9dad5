// Loading in.dat: read in large blocks, split into whole lines of any length, each line parsed
// into one sample or skipped.
#include "console_run/sample_loading.hpp"

#include "bit_operations.hpp"
#include "block_size.hpp"
#include "console_run/number_reading.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#ifdef __linux__
#include <sys/mman.h>
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define WINDOW_RESIDUALS_X86_64 1
#include <emmintrin.h>
#endif

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace window_residuals {

namespace {

constexpr std::int64_t warnings_shown = 10;
constexpr char byte_order_mark[] = "\xEF\xBB\xBF";

#ifdef _WIN32
// A Ctrl-Z ends a text file on Windows, as the C library's text mode reads it.
constexpr bool ends_at_ctrl_z = true;
#else
constexpr bool ends_at_ctrl_z = false;
#endif

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// On Linux, large memory pages for a table's room where it spans them: each page of the tables
// is new memory, and the system sets up a large page at a fraction of the cost of as many small
// ones. Only advice: the table stays the vector's own.
void ask_for_large_pages(std::vector<float>& table) {
#ifdef __linux__
    constexpr std::uintptr_t large_page = std::uintptr_t{1} << 21;
    const auto first = reinterpret_cast<std::uintptr_t>(table.data());
    const std::uintptr_t last = first + table.capacity() * sizeof(float);
    const std::uintptr_t from = (first + large_page - 1) & ~(large_page - 1);
    const std::uintptr_t to = last & ~(large_page - 1);
    if (from < to) {
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
#else
    (void)table;
#endif
}

// Takes the lines of in.dat into the sample set; lines count from 1.
class line_taker {
public:
    line_taker(sample_set& samples, std::FILE* console, run_progress* progress)
        : samples_(samples), console_(console), progress_(progress) {}

    void add_sample(float x, float y, float z) {
        ++line_number_;
        if (samples_.x.size() == room_) {
            make_room();
        }
        samples_.x.push_back(x);
        samples_.y.push_back(y);
        samples_.z.push_back(z);
    }

    void add_blank() { ++line_number_; }

    // Room for `likely` samples set aside ahead, or as much of it as can be had.
    void set_room_aside(std::size_t likely) {
        for (std::size_t room = likely; room > 0; room /= 2) {
            try {
                reserve(room);
                return;
            } catch (const std::bad_alloc&) {
                for (std::vector<float>* table : {&samples_.x, &samples_.y, &samples_.z}) {
                    std::vector<float>().swap(*table);  // what one table took, let go for the next try
                }
            }
        }
    }

    // Any line, [line, end) with *end a terminating zero, read the general way.
    void take(const char* line, const char* end) {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        switch (parse_sample_line(line, end, x, y, z)) {
        case line_kind::sample:
            add_sample(x, y, z);
            break;
        case line_kind::blank:
            add_blank();
            break;
        case line_kind::not_a_sample:
            ++line_number_;
            if (++lines_skipped_ <= warnings_shown) {
                erase_progress();
                std::fprintf(console_, "\nLine %lld of in.dat skipped: it does not hold three numbers",
                             static_cast<long long>(line_number_));
            }
            break;
        }
    }

    std::int64_t lines_skipped() const { return lines_skipped_; }

    // The bytes of in.dat read so far, of `total`.
    void show_progress(std::int64_t read, std::int64_t total) {
        if (progress_ != nullptr) {
            progress_->show(run_progress::part::reading, read, total);
        }
    }
    // A message never stands after the progress figure.
    void erase_progress() {
        if (progress_ != nullptr) {
            progress_->erase();
        }
    }

private:
    // Room for as many samples again as are held, or where memory is short for fewer, down to
    // a small step; only when not even that can be had are the samples too many.
    void make_room() {
        constexpr std::size_t most = std::numeric_limits<std::int32_t>::max();
        constexpr std::size_t smallest_step = 4096;
        const std::size_t held = samples_.x.size();
        if (held == most) {
            throw std::bad_alloc();
        }
        for (std::size_t step = std::min(std::max(held, smallest_step), most - held);; step /= 2) {
            try {
                reserve(held + step);
                return;
            } catch (const std::bad_alloc&) {
                if (step <= smallest_step) {
                    throw;
                }
            }
        }
    }

    void reserve(std::size_t room) {
        for (std::vector<float>* table : {&samples_.x, &samples_.y, &samples_.z}) {
            table->reserve(room);
            ask_for_large_pages(*table);
        }
        room_ = room;
    }

    sample_set& samples_;
    std::FILE* console_;
    run_progress* progress_;
    std::size_t room_ = 0;  // samples that every table has room for
    std::int64_t line_number_ = 0;
    std::int64_t lines_skipped_ = 0;
};

const char* after_blanks(const char* next) {
    while (*next == ' ' || *next == '\t') {
        ++next;
    }
    return next;
}

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "12,5": a decimal comma right where a number stopped.
bool decimal_comma_at(const char* stop, const char* end) {
    return stop + 1 < end && stop[0] == ',' && is_digit(stop[1]);
}

// The first line feed or carriage return in [next, end), or end. Thirty-two characters are
// looked at together where the processor has vector registers (every x86-64 one), else eight in
// a 64-bit word, where a byte of the word is zero where it equals the one sought.
char* find_line_end(char* next, char* const end) {
#ifdef WINDOW_RESIDUALS_X86_64
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i carriage_return = _mm_set1_epi8('\r');
    for (; end - next >= 32; next += 32) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + 16));
        const auto ends_first = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(first, line_feed), _mm_cmpeq_epi8(first, carriage_return))));
        const auto ends_second = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(second, line_feed), _mm_cmpeq_epi8(second, carriage_return))));
        const std::uint64_t ends = ends_first | std::uint64_t{ends_second} << 16;  // bit k: character k
        if (ends != 0) {
            return next + trailing_zero_bits(ends);
        }
    }
#endif
    if (little_endian) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        for (; end - next >= 8; next += 8) {
            std::uint64_t word;
            std::memcpy(&word, next, sizeof word);
            const std::uint64_t line_feeds = word ^ (ones * '\n');
            const std::uint64_t returns = word ^ (ones * '\r');
            // The lowest flagged byte is the first zero byte exactly; flags above it may be false.
            const std::uint64_t flags =
                ((line_feeds - ones) & ~line_feeds & highs) | ((returns - ones) & ~returns & highs);
            if (flags != 0) {
                return next + trailing_zero_bits(flags) / 8;
            }
        }
    }
    while (next < end && !is_line_end(*next)) {
        ++next;
    }
    return next;
}

// Where the line ending at `line_end` is followed by the next line: past a line feed, a
// carriage return alone, or both together.
char* after_line_end(char* line_end, const char* end) {
    return line_end + (line_end[0] == '\r' && line_end + 1 < end && line_end[1] == '\n' ? 2 : 1);
}

// Takes whole lines, [next, end), which ends with a whole line end and is followed by
// plain_line_lookahead readable characters. A line of three plain decimal numbers separated by
// blanks, nearly every line of in.dat, is read the fast way: the whole line at once where
// read_plain_line takes it, else number by number; any other line goes to the general reading.
void take_lines(char* next, char* const end, line_taker& taker) {
    while (next < end) {
        float values[3];
        if (const char* const plain_end = read_plain_line(next, values)) {
            taker.add_sample(values[0], values[1], values[2]);
            next = after_line_end(next + (plain_end - next), end);
            continue;
        }
        char* const line_end = find_line_end(next, end);
        char* const following = after_line_end(line_end, end);
        const char* fast = after_blanks(next);
        if (is_line_end(*fast)) {
            taker.add_blank();
        } else {
            for (float& value : values) {
                fast = fast != nullptr ? read_plain_decimal(after_blanks(fast), value) : nullptr;
            }
            // Anything after the third number belongs to the line and is ignored, but for a
            // decimal comma, which the general reading turns down.
            if (fast != nullptr && !decimal_comma_at(fast, line_end)) {
                taker.add_sample(values[0], values[1], values[2]);
            } else {
                *line_end = '\0';
                taker.take(next, line_end);
            }
        }
        next = following;
    }
}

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

// Just past the last whole line end in [from, end), or null. A carriage return at the very end
// is not whole yet: a line feed may follow it in the next block.
char* after_last_line_end(char* from, char* end) {
    if (end > from && end[-1] == '\n') {
        return end;
    }
    for (char* c = end - 1; c > from;) {
        if (is_line_end(*--c)) {
            return c + 1;
        }
    }
    return nullptr;
}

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

// Reads in.dat in blocks and hands its lines to the taker; false on a read error. A block is
// taken up to its last line end and the rest carried into the next one, so every line is read
// whole however long it is. Only the bytes new in a block are searched for that line end, and a
// line longer than a block is taken as soon as its first part settles its reading, the rest
// passed over unkept; so a line costs its length, however many blocks it spans.
bool read_lines(std::FILE* in_dat, std::int64_t size, line_taker& taker) {
    // After the data, room for a last line break and for the number readers' look ahead.
    static_assert(plain_line_lookahead >= plain_decimal_lookahead, "one look ahead for both");
    constexpr std::size_t room_after = 1 + plain_line_lookahead;
    read_buffer buffer(block_size + room_after);
    std::size_t carried = 0;  // the start of a line that runs on into the next block
    std::size_t settle_at = block_size;  // the carried length at which to try to settle it
    bool at_start = true;
    bool passing_over = false;          // the rest of a line already taken, up to its end
    bool line_feed_may_follow = false;  // after a line taken up to a carriage return
    std::int64_t read = 0;
    for (;;) {
        taker.show_progress(read, size);
        if (buffer.size() < carried + block_size + room_after) {
            buffer.grow(2 * (carried + block_size) + room_after);  // a line longer than a block
        }
        char* const data = buffer.data();
        std::size_t got = std::fread(data + carried, 1, block_size, in_dat);
        read += static_cast<std::int64_t>(got);
        if (std::ferror(in_dat)) {
            return false;
        }
        if (at_start) {
            // fread fills the whole block unless the file ends, so a mark would be here whole.
            if (got >= 3 && std::memcmp(data, byte_order_mark, 3) == 0) {
                got -= 3;
                std::memmove(data, data + 3, got);
            }
            at_start = false;
        }
        char* end = data + carried + got;
        bool last = got == 0;
        if (ends_at_ctrl_z) {
            if (char* const ctrl_z = static_cast<char*>(std::memchr(data + carried, '\x1a', got))) {
                end = ctrl_z;
                last = true;
            }
        }
        char* first = data;  // nothing is carried while a line is passed over or just taken
        if (line_feed_may_follow && first < end) {
            first += *first == '\n' ? 1 : 0;
            line_feed_may_follow = false;
        }
        if (passing_over) {
            char* const line_end = find_line_end(first, end);
            if (line_end == end) {
                if (last) {
                    return true;
                }
                continue;
            }
            passing_over = false;
            first = after_line_end(line_end, end);
            line_feed_may_follow = *line_end == '\r' && first == end;
        }
        if (last) {
            if (end > first && !is_line_end(end[-1])) {
                *end++ = '\n';  // the last line, without a line end of its own
            }
            std::memset(end, 0, plain_line_lookahead);  // the readers look past the data: zeros there
            take_lines(first, end, taker);
            return true;
        }
        // The carried text holds no whole line end, but for a carriage return at its very end.
        char* const lines_end = after_last_line_end(first + (carried > 0 ? carried - 1 : 0), end);
        if (lines_end != nullptr) {
            std::memset(end, 0, plain_line_lookahead);
            take_lines(first, lines_end, taker);
            carried = static_cast<std::size_t>(end - lines_end);
            std::memmove(data, lines_end, carried);
            settle_at = block_size;
            continue;
        }
        carried = static_cast<std::size_t>(end - first);
        if (first != data) {
            std::memmove(data, first, carried);
        }
        if (carried >= settle_at) {
            // Tried again each time the line doubles, so that trying costs its length once more.
            settle_at = 2 * carried;
            *end = '\0';
            if (only_blanks(data, end)) {
                carried = 0;  // blanks that lead a line change nothing of its reading
                settle_at = block_size;
            } else if (reading_settled_before(data, end)) {
                taker.take(data, end);
                carried = 0;
                // A carriage return that the cut left at the end of the block ended the line.
                passing_over = end[-1] != '\r';
                line_feed_may_follow = !passing_over;
                settle_at = block_size;
            }
        }
    }
}

}  // namespace

line_kind parse_sample_line(const char* line, const char* end, float& x, float& y, float& z) {
    const char* first = line;
    while (first < end && is_blank(*first)) {
        ++first;
    }
    if (first == end) {
        return line_kind::blank;
    }
    float* const values[] = {&x, &y, &z};
    const char* next = line;
    for (float* value : values) {
        const char* const stop = read_float(next, end, *value);
        if (stop == next || decimal_comma_at(stop, end)) {
            return line_kind::not_a_sample;
        }
        next = stop;
    }
    return line_kind::sample;
}

file_state state_of(std::FILE* file) {
    file_state state;
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION information;
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(handle, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        state.known = true;
        state.size = static_cast<std::int64_t>((std::uint64_t{information.nFileSizeHigh} << 32) |
                                               information.nFileSizeLow);
        state.modified = static_cast<std::int64_t>((std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                                                   information.ftLastWriteTime.dwLowDateTime);
    }
#else
    struct stat status;
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
        state.known = true;
        state.size = static_cast<std::int64_t>(status.st_size);
#if defined(__APPLE__)
        const timespec written = status.st_mtimespec;
#else
        const timespec written = status.st_mtim;
#endif
        state.modified = static_cast<std::int64_t>(written.tv_sec) * 1000000000 + written.tv_nsec;
    }
#endif
    return state;
}

loading_outcome load_sample_set(std::FILE* in_dat, const file_state& before, sample_set& samples,
                                std::FILE* console, run_progress* progress) {
    line_taker taker(samples, console, progress);
    loading_outcome outcome;
    try {
        // Room for the samples of lines of about 16 characters, so that the tables seldom grow;
        // only address space until the samples fill it.
        taker.set_room_aside(static_cast<std::size_t>(before.size / 16));
        const bool read_whole = read_lines(in_dat, before.size, taker);
        taker.erase_progress();
        if (!read_whole) {
            std::fputs(in_dat_unreadable, console);
            outcome.complete = false;
        } else if (state_of(in_dat) != before) {
            // Cut or written to while it was read: what was read may be neither file.
            std::fputs("\nFile in.dat changed while it was read", console);
            outcome.complete = false;
        }
    } catch (const std::bad_alloc&) {
        taker.erase_progress();
        std::fputs("\nNot enough memory for the samples of in.dat", console);
        outcome.complete = false;
    }
    outcome.lines_skipped = taker.lines_skipped();
    if (outcome.complete && outcome.lines_skipped > warnings_shown) {
        std::fprintf(console, "\nLines of in.dat skipped in all: %lld",
                     static_cast<long long>(outcome.lines_skipped));
    }
    return outcome;
}

}  // namespace window_residuals
