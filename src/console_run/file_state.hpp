// What shows that a file changed while it was read: its size and the time it was last written,
// as each platform keeps them.
#pragma once

#include <cstdint>
#include <cstdio>

namespace window_residuals {

// The size and the time of the last write, in the system's finest unit. `known` is false for
// anything but a regular file.
struct file_state {
    bool known = false;
    std::int64_t size = 0;
    std::int64_t modified = 0;

    bool operator==(const file_state& other) const {
        return known == other.known && size == other.size && modified == other.modified;
    }
    bool operator!=(const file_state& other) const { return !(*this == other); }
};

file_state state_of(std::FILE* file);

}  // namespace window_residuals
