// Large memory pages for large tables, on Linux: the system sets up a large page at a fraction of
// the cost of as many small ones, and a table reached all over misses the processor's page cache
// far less often on them. Only advice: the memory stays the table's own.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace window_residuals {

constexpr std::size_t large_page = std::size_t{1} << 21;

// A table of more bytes than this takes small pages. Large pages are cheap where the system has
// them ready, but not where it must first gather them: on the development machine, a virtual
// machine whose host takes back the memory that it frees, 300 MiB of new large pages took from
// 0.01 to 1.2 s (a whole run at 10^7 samples 0.8 s of system time at the median), 300 MiB of
// small pages 0.15 s, every time; a run at 10^6 samples, some 40 MiB, is faster on large pages.
constexpr std::size_t most_on_large_pages = std::size_t{64} << 20;

// For a table's memory [first, first + bytes): large pages for the whole large pages inside it
// where the table is not too large for them, and small ones for the rest. Tables that grow side
// by side, as the sample tables do, are judged by `together`, the bytes of all of them.
inline void ask_for_large_pages(void* first, std::size_t bytes, std::size_t together = 0) {
#ifdef __linux__
    const auto begin = reinterpret_cast<std::uintptr_t>(first);
    const std::uintptr_t from = (begin + large_page - 1) & ~(large_page - 1);
    const std::uintptr_t to = (begin + bytes) & ~(large_page - 1);
    const std::size_t judged = together != 0 ? together : bytes;
    if (from < to) {
        madvise(reinterpret_cast<void*>(from), to - from, judged <= most_on_large_pages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    }
#else
    (void)first;
    (void)bytes;
    (void)together;
#endif
}

}  // namespace window_residuals
