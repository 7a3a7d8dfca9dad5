// A file's state, from the handle on Windows and from fstat elsewhere.
#include "console_run/file_state.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#endif

namespace window_residuals {

// Fills the state only after every query on the open file succeeds; otherwise the defaults stay,
// with known false, so two failed calls compare equal.
file_state state_of(std::FILE* file) {
    file_state state;
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION information;
    // A pipe or console is turned away here before its size and time are asked for.
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(handle, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        state.known = true;
        // The high half is widened to 64 bits first, since shifting a 32-bit value by 32 is
        // undefined; halves 1 and 5 give 4294967301.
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
        // Seconds become nanoseconds in 64 bits: 2 s and 5 ns give 2000000005.
        state.modified = static_cast<std::int64_t>(written.tv_sec) * 1000000000 + written.tv_nsec;
    }
#endif
    return state;
}

}  // namespace window_residuals
