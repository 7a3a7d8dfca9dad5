// Opening in.dat, and telling whether its name still stands for the file opened.
#include "console_run/in_dat_file.hpp"

#include "messages.hpp"
#include "system_reason.hpp"

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace window_residuals {

in_dat_file::in_dat_file(std::filesystem::path path) : path_(std::move(path)) {
    open();
#ifdef _WIN32
    // Windows refuses to rename a file over one that is open, so that an editor saving in.dat
    // that way would fail while the questions wait: it is let go, and opened again after them.
    close();
#endif
}

in_dat_file::~in_dat_file() { close(); }

void in_dat_file::open() {
#ifdef _WIN32
    // Others may write, rename and remove it while it is read: a change is found after loading.
    const HANDLE handle = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (handle != INVALID_HANDLE_VALUE) {
        const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
        if (descriptor == -1) {
            CloseHandle(handle);
        } else if ((file_ = _fdopen(descriptor, "rb")) == nullptr) {
            _close(descriptor);
        }
    }
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    const std::string reason = error != ERROR_SUCCESS ? windows_error_reason(error) : errno_reason(errno);
#else
    file_ = std::fopen(path_.c_str(), "rb");
    const bool missing = errno == ENOENT;
    const std::string reason = errno_reason(errno);
#endif
    if (file_ != nullptr) {
        state_ = state::opened;
        return;
    }
    // A folder is reported when it is read, as everywhere, also where it cannot be opened.
    std::error_code ignored;
    if (std::filesystem::is_directory(path_, ignored)) {
        state_ = state::folder;
    } else if (missing) {
        state_ = state::missing;
    } else {
        state_ = state::refused;
        reason_ = reason;
    }
}

bool in_dat_file::follow_its_name() {
#ifndef _WIN32
    struct stat open_file;
    struct stat named;
    if (file_ != nullptr && fstat(fileno(file_), &open_file) == 0 && ::stat(path_.c_str(), &named) == 0 &&
        open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino) {
        return true;
    }
#endif
    close();
    open();
    return opened();
}

std::string in_dat_file::failure_message() const {
    if (state_ == state::refused) {
        return console_message(message_id::in_dat_not_opened, {reason_});
    }
    return state_ == state::missing ? console_message(message_id::in_dat_not_found) : std::string();
}

void in_dat_file::close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

}  // namespace window_residuals
