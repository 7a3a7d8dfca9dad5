// Line ends found many characters at a time: 32 in vector registers on the sse2 path, else
// eight in a 64-bit word, in which a byte is zero where it equals the one sought.
#include "console_run/line_splitting.hpp"

#include "bit_operations.hpp"

#include <cstdint>
#include <cstring>

namespace window_residuals {

template <line_reading_path path>
char* find_line_end(char* next, char* const end) {
#ifdef WINDOW_RESIDUALS_X86_PATHS
    if (path == line_reading_path::sse2) {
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

template char* find_line_end<line_reading_path::portable>(char*, char*);
template char* find_line_end<line_reading_path::sse2>(char*, char*);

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

}  // namespace window_residuals
