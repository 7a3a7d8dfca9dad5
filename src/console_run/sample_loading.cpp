// Loading in.dat: read in large blocks, split into whole lines of any length, each line parsed
// into one sample or skipped.
#include "console_run/sample_loading.hpp"

#include "console_run/number_reading.hpp"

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

// Takes one line into the sample set; lines count from 1.
class line_taker {
public:
    line_taker(sample_set& samples, std::FILE* console) : samples_(samples), console_(console) {}

    void take(const char* line, const char* end) {
        ++line_number_;
        if (line_number_ == 1 && end - line >= 3 && std::memcmp(line, byte_order_mark, 3) == 0) {
            line += 3;
        }
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        switch (parse_sample_line(line, end, x, y, z)) {
        case line_kind::sample:
            if (samples_.count() == std::numeric_limits<std::int32_t>::max()) {
                throw std::bad_alloc();
            }
            samples_.x.push_back(x);
            samples_.y.push_back(y);
            samples_.z.push_back(z);
            break;
        case line_kind::blank:
            break;
        case line_kind::not_a_sample:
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

// Splits in.dat into lines and hands each to the taker; false on a read error.
bool read_lines(std::FILE* in_dat, line_taker& taker) {
    std::vector<char> block(block_size);
    std::string long_line;  // a line that runs on past the end of a block
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), in_dat);
        if (std::ferror(in_dat)) {
            return false;
        }
        if (got == 0) {
            break;
        }
        char* next = block.data();
        char* end = next + got;
        char* const ctrl_z = ends_at_ctrl_z ? static_cast<char*>(std::memchr(next, '\x1a', got)) : nullptr;
        if (ctrl_z != nullptr) {
            end = ctrl_z;
        }
        while (next < end) {
            char* const line_end = static_cast<char*>(std::memchr(next, '\n', static_cast<std::size_t>(end - next)));
            if (line_end == nullptr) {
                long_line.append(next, end);
                break;
            }
            if (long_line.empty()) {
                *line_end = '\0';
                taker.take(next, line_end);
            } else {
                long_line.append(next, line_end);
                taker.take(long_line.data(), long_line.data() + long_line.size());
                long_line.clear();
            }
            next = line_end + 1;
        }
        if (ctrl_z != nullptr) {
            break;
        }
    }
    if (!long_line.empty()) {
        taker.take(long_line.data(), long_line.data() + long_line.size());  // no final line break
    }
    return true;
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
