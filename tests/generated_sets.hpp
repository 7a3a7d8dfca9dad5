// Generated sample sets for the index tests: surveys of every layout the index must take in
// stride, with the window each is made for and the ways through the search that it takes.
#pragma once

#include "shared_types.hpp"

#include <functional>
#include <random>
#include <vector>

namespace window_residuals::testing {

using generator = std::function<sample_set(std::mt19937&)>;

// The ways through the search, as the index counts them.
namespace paths {
enum path : unsigned {
    three_rows = 1,     // windows within the rows above, of and below their cell
    further = 2,        // windows whose bounds rounding moves past those rows
    any_order = 4,      // sums exact in any order: summed over lanes of candidates
    sample_order = 8,   // sums that may round: windows side by side, in sample order
    shared = 16,        // a window taken from a sample at the same point
    grouped = 32,       // of the sample order's windows, groups summed over the candidates near them
    in_place = 64,      // a cell too crowded to copy, read where it lies
    large = 128,        // window counts too large to go beside the samples' numbers, told by place
    aside = 256,        // and those kept aside one by one
    stretches = 512,    // an axis whose samples lie too far apart for one stretch of cells
    widened = 1024,     // of those, cells wider than the window, the samples lying far apart beside it
};
}  // namespace paths

struct set_case {
    const char* name;
    generator make;
    window_size size;  // the window the set is made for
    unsigned paths;    // the ways the search takes with that window
};

void add(sample_set& set, float x, float y, float z);
// n samples spread evenly over a square of side `extent`, from (x0, y0), z about 500.
sample_set uniform(std::mt19937& random, int n, float x0, float y0, float extent);
// z of seven significant digits, as 1234.567: sums of such z round.
sample_set with_seven_digit_z(std::mt19937& random, sample_set set);

// Sets of a few thousand samples at most, one of each kind.
const std::vector<set_case>& small_sets();
// Sets large enough that cells of every kind occur, in random order.
const std::vector<set_case>& large_sets();

}  // namespace window_residuals::testing
