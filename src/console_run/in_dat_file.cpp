// Opening in.dat, and telling whether its name still stands for the file opened.
#include "console_run/in_dat_file.hpp"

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

namespace {

#ifdef _WIN32
// The volume and the number that name one file on it, whatever its names.
bool same_file(HANDLE open_file, const std::filesystem::path& path) {
    const HANDLE named = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    const bool same = GetFileInformationByHandle(open_file, &a) && GetFileInformationByHandle(named, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}
#endif

}  // namespace

in_dat_file::in_dat_file(std::filesystem::path path) : path_(std::move(path)) { open(); }

in_dat_file::~in_dat_file() { close(); }

void in_dat_file::open() {
#ifdef _WIN32
    // Sharing delete lets an editor rename a new file over in.dat while the questions wait, as
    // it may on other systems; the file opened stays readable whatever happens to its name.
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
    if (file_ != nullptr) {
#ifdef _WIN32
        if (same_file(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_))), path_)) {
            return true;
        }
#else
        struct stat open_file;
        struct stat named;
        if (fstat(fileno(file_), &open_file) == 0 && ::stat(path_.c_str(), &named) == 0 &&
            open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino) {
            return true;
        }
#endif
    }
    close();
    open();
    return opened();
}

std::string in_dat_file::failure_message() const {
    if (state_ == state::refused) {
        return "\nFile in.dat could not be opened: " + reason_;
    }
    return state_ == state::missing ? "\nFile in.dat not found" : std::string();
}

void in_dat_file::close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

}  // namespace window_residuals
