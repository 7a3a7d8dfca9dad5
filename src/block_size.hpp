// The size of the blocks in which in.dat is read and the result files are written: 1 MiB, or a
// few bytes in a build made to fuzz what happens at the edges of the blocks.
#pragma once

#include <cstddef>

namespace window_residuals {

#ifdef WINDOW_RESIDUALS_BLOCK_SIZE
constexpr std::size_t block_size = WINDOW_RESIDUALS_BLOCK_SIZE;
#else
constexpr std::size_t block_size = std::size_t{1} << 20;
#endif
static_assert(block_size >= 16, "a block holds a byte-order mark whole, and more");

}  // namespace window_residuals
