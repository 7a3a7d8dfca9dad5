// The processor's facts that the fast paths lean on, each defined here alone: whether this is an
// x86-64 processor and whether its vector paths are built, what a path needs of the processor and
// whether this build and this machine have it, the fastest path of a job's table, the compiler's
// words for inlining and for code of a wider instruction set, a prefetch, the processor's own
// not-a-number, the bits of a value and the test for a decimal digit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#define WINDOW_RESIDUALS_X86_64 1
#endif

// The x86-64 vector paths are built unless the build asks for the portable paths alone
// (WINDOW_RESIDUALS_FORCE_PORTABLE), which are then the only ones, as on ARM64.
#if defined(WINDOW_RESIDUALS_X86_64) && !defined(WINDOW_RESIDUALS_FORCE_PORTABLE)
#define WINDOW_RESIDUALS_X86_PATHS 1
#include <immintrin.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
#define WINDOW_RESIDUALS_INLINE inline __attribute__((always_inline))
#define WINDOW_RESIDUALS_NOINLINE __attribute__((noinline))
// Code that may use AVX2, called only where machine_has(instruction_set::avx2).
#define WINDOW_RESIDUALS_AVX2 __attribute__((target("avx2")))
#define WINDOW_RESIDUALS_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))
// Code that may use AVX-512, called only where machine_has(instruction_set::avx512).
#define WINDOW_RESIDUALS_AVX512 __attribute__((target("avx512f,avx2,popcnt")))
#else
#define WINDOW_RESIDUALS_INLINE inline
#define WINDOW_RESIDUALS_NOINLINE
#define WINDOW_RESIDUALS_AVX2
#define WINDOW_RESIDUALS_AVX2_INLINE inline
#define WINDOW_RESIDUALS_AVX512
#endif

namespace window_residuals {

// What a path needs of the processor, from the least to the most.
enum class instruction_set {
    portable,  // plain C++: every processor
    sse2,      // every x86-64 processor
    avx2,      // x86-64 processors since about 2013
    avx512,    // AVX-512 Foundation with AVX2 and popcnt: some x86-64 processors since about 2017
};

// Whether this build holds the paths for `needs`: the portable build and other processors hold the
// portable ones alone, and AVX2 and AVX-512 also need the compiler's test of the processor.
constexpr bool build_has(instruction_set needs) {
    switch (needs) {
    case instruction_set::portable:
        return true;
    case instruction_set::sse2:
#ifdef WINDOW_RESIDUALS_X86_PATHS
        return true;
#else
        return false;
#endif
    case instruction_set::avx2:
    case instruction_set::avx512:
#if defined(WINDOW_RESIDUALS_X86_PATHS) && (defined(__GNUC__) || defined(__clang__))
        return true;
#else
        return false;
#endif
    }
    return false;
}

// Whether this build has the paths for `needs` and this processor runs them.
inline bool machine_has(instruction_set needs) {
    if (!build_has(needs)) {
        return false;
    }
    switch (needs) {
    case instruction_set::portable:
    case instruction_set::sse2:
        return true;
    case instruction_set::avx2:
#if defined(WINDOW_RESIDUALS_X86_PATHS) && (defined(__GNUC__) || defined(__clang__))
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    case instruction_set::avx512:
#if defined(WINDOW_RESIDUALS_X86_PATHS) && (defined(__GNUC__) || defined(__clang__))
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") &&
               __builtin_cpu_supports("popcnt");
#else
        return false;
#endif
    }
    return false;
}

// One way of doing a job, as a job's table of paths lists it (see paths.hpp).
template <typename path_type>
struct path_entry {
    path_type path;
    const char* name;
    instruction_set needs;
};

// Whether the machine has `path` of the table.
template <typename path_type, std::size_t count>
bool path_available(const path_entry<path_type> (&paths)[count], path_type path) {
    for (const path_entry<path_type>& entry : paths) {
        if (entry.path == path) {
            return machine_has(entry.needs);
        }
    }
    return false;
}

// The fastest path of the table that the machine has: the table lists them slowest first, the
// portable one, which every machine has, at its head.
template <typename path_type, std::size_t count>
path_type fastest_path(const path_entry<path_type> (&paths)[count]) {
    path_type fastest = paths[0].path;
    for (const path_entry<path_type>& entry : paths) {
        if (machine_has(entry.needs)) {
            fastest = entry.path;
        }
    }
    return fastest;
}

// Asks for the cache line at `address` ahead of a read; only a hint.
inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// The processor's own not-a-number, the one 0/0 gives (on x86 with its sign bit set), as every
// lone sample's spread holds it.
inline double default_not_a_number() {
    static const double value = [] {
        volatile double zero = 0.0;
        return zero / zero;
    }();
    return value;
}

inline std::uint32_t bits_of(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Only the ten ASCII digits, whatever the locale.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace window_residuals
