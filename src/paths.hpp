// Every job of the program that has more than one way of being done, and its ways, its paths:
// the portable one first, which is the reference and which every machine has, then each faster
// one with what it needs of the processor. Every path of a job gives the portable one's bits for
// every input. The run takes the fastest path that the machine has; the tests take every path
// of each table in turn, and report a path that the machine lacks as skipped, by its name. A
// new path is added to its job's table here, and so reaches the run and the tests at once.
#pragma once

#include "processor.hpp"

namespace window_residuals {

// Splitting in.dat into lines and reading the numbers of a line.
enum class line_reading_path {
    portable,  // number by number, a line end sought eight characters at a time
    sse2,      // a line of three plain decimals read whole, sixteen characters at a time
};
inline constexpr path_entry<line_reading_path> line_reading_paths[] = {
    {line_reading_path::portable, "portable", instruction_set::portable},
    {line_reading_path::sse2, "sse2", instruction_set::sse2},
};

// Making the text of a column of numbers for the result files.
enum class number_text_path {
    portable,  // one number after another
    avx2,      // four numbers at a time in vector lanes
};
inline constexpr path_entry<number_text_path> number_text_paths[] = {
    {number_text_path::portable, "portable", instruction_set::portable},
    {number_text_path::avx2, "avx2", instruction_set::avx2},
};

// Testing the candidates of windows against their bounds and summing the z of those inside.
enum class window_kernel {
    portable,  // plain C++, four windows at a time
    avx2,      // eight lanes
    avx512,    // sixteen lanes and lane masks
};
inline constexpr path_entry<window_kernel> window_kernels[] = {
    {window_kernel::portable, "portable", instruction_set::portable},
    {window_kernel::avx2, "avx2", instruction_set::avx2},
    {window_kernel::avx512, "avx512", instruction_set::avx512},
};

}  // namespace window_residuals
