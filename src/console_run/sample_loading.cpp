// Loading in.dat: read in large blocks, split into whole lines of any length, each line parsed
// into one sample or skipped.
#include "console_run/sample_loading.hpp"

#include "console_run/number_reading.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace window_residuals {

namespace {

constexpr std::size_t block_size = std::size_t{1} << 20;
constexpr std::int64_t warnings_shown = 10;
constexpr char byte_order_mark[] = "\xEF\xBB\xBF";

#ifdef _WIN32
// A Ctrl-Z ends a text file on Windows, as the C library's text mode reads it.
constexpr bool ends_at_ctrl_z = true;
#else
constexpr bool ends_at_ctrl_z = false;
#endif

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Takes the lines of in.dat into the sample set; lines count from 1.
class line_taker {
public:
    line_taker(sample_set& samples, std::FILE* console) : samples_(samples), console_(console) {}

    void add_sample(float x, float y, float z) {
        ++line_number_;
        if (samples_.count() == std::numeric_limits<std::int32_t>::max()) {
            throw std::bad_alloc();
        }
        samples_.x.push_back(x);
        samples_.y.push_back(y);
        samples_.z.push_back(z);
    }

    void add_blank() { ++line_number_; }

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
                std::fprintf(console_, "\nLine %lld of in.dat skipped: it does not hold three numbers",
                             static_cast<long long>(line_number_));
            }
            break;
        }
    }

    std::int64_t lines_skipped() const { return lines_skipped_; }

private:
    sample_set& samples_;
    std::FILE* console_;
    std::int64_t line_number_ = 0;
    std::int64_t lines_skipped_ = 0;
};

// The size of a regular file, or 0.
std::int64_t size_of(std::FILE* file) {
#ifdef _WIN32
    struct _stat64 status;
    if (_fstat64(_fileno(file), &status) == 0 && (status.st_mode & _S_IFREG) != 0) {
        return status.st_size;
    }
#else
    struct stat status;
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
        return static_cast<std::int64_t>(status.st_size);
    }
#endif
    return 0;
}

const char* after_blanks(const char* next) {
    while (*next == ' ' || *next == '\t') {
        ++next;
    }
    return next;
}

// Takes whole lines, [next, end) with a line break at end[-1]. The line breaks are found
// first, so that each line is read on its own and the processor can work on several at once. A
// line of three plain decimal numbers separated by blanks, nearly every line of in.dat, is read
// the fast way; any other line goes to the general reading.
void take_lines(char* next, char* const end, line_taker& taker, std::vector<char*>& line_ends) {
    line_ends.clear();
    for (char* line = next; line < end;) {
        char* const line_end = static_cast<char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        line_ends.push_back(line_end);
        line = line_end + 1;
    }
    for (char* const line_end : line_ends) {
        const char* fast = after_blanks(next);
        if (*fast == '\n') {
            taker.add_blank();
        } else {
            float values[3];
            for (float& value : values) {
                fast = fast != nullptr ? read_plain_decimal(after_blanks(fast), value) : nullptr;
            }
            // Anything after the third number belongs to the line and is ignored.
            if (fast != nullptr) {
                taker.add_sample(values[0], values[1], values[2]);
            } else {
                *line_end = '\0';
                taker.take(next, line_end);
            }
        }
        next = line_end + 1;
    }
}

// The last line break in [first, end), or null.
char* last_line_break(char* first, char* end) {
    while (end > first) {
        if (*--end == '\n') {
            return end;
        }
    }
    return nullptr;
}

// Reads in.dat in blocks and hands its lines to the taker; false on a read error. A block is
// taken up to its last line break and the rest carried into the next one, so every line is
// read whole however long it is.
bool read_lines(std::FILE* in_dat, line_taker& taker) {
    // After the data, room for a last line break and for the number reader's look ahead.
    constexpr std::size_t room_after = 1 + plain_decimal_lookahead;
    std::vector<char> buffer(block_size + room_after);
    std::size_t carried = 0;  // the start of a line that runs on into the next block
    bool at_start = true;
    std::vector<char*> line_ends;
    for (;;) {
        if (buffer.size() < carried + block_size + room_after) {
            buffer.resize(2 * (carried + block_size) + room_after);  // a line longer than a block
        }
        char* const data = buffer.data();
        std::size_t got = std::fread(data + carried, 1, block_size, in_dat);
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
        if (last) {
            if (end > data && end[-1] != '\n') {
                *end++ = '\n';  // the last line, without a line break of its own
            }
            take_lines(data, end, taker, line_ends);
            return true;
        }
        char* const line_break = last_line_break(data, end);
        if (line_break == nullptr) {
            carried = static_cast<std::size_t>(end - data);
            continue;
        }
        take_lines(data, line_break + 1, taker, line_ends);
        carried = static_cast<std::size_t>(end - (line_break + 1));
        std::memmove(data, line_break + 1, carried);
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
        if (stop == next) {
            return line_kind::not_a_sample;
        }
        next = stop;
    }
    return line_kind::sample;
}

loading_outcome load_sample_set(std::FILE* in_dat, sample_set& samples, std::FILE* console) {
    line_taker taker(samples, console);
    loading_outcome outcome;
    try {
        // Room for the samples of lines of about 16 characters, so that the tables seldom grow.
        const std::size_t likely_samples = static_cast<std::size_t>(size_of(in_dat) / 16);
        samples.x.reserve(likely_samples);
        samples.y.reserve(likely_samples);
        samples.z.reserve(likely_samples);
        if (!read_lines(in_dat, taker)) {
            std::fputs("\nFile in.dat could not be read", console);
            outcome.complete = false;
        }
    } catch (const std::bad_alloc&) {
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
