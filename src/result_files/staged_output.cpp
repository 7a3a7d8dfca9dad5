// Whole-or-nothing file output through a temporary file in the same folder.
#include "result_files/staged_output.hpp"

#include "result_files/interruption.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#endif

namespace window_residuals {

namespace {

// Opens a new file for writing in text mode; fails, with errno EEXIST, if it already exists.
std::FILE* create_new_text_file(const std::filesystem::path& path) {
#ifdef _WIN32
    // The Windows C library ignores fopen's "x", so the exclusive create is asked of CreateFileW;
    // sharing delete lets a stop from outside remove the file while it is open.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_TEXT);
    if (descriptor == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "wt");
    if (file == nullptr) {
        _close(descriptor);
    }
    return file;
#else
    return std::fopen(path.c_str(), "wx");  // "x": created anew or not at all
#endif
}

// Moves the temporary file over the final one, replacing it; empty, or the system's reason.
std::string move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
    // Unlike rename on POSIX, MoveFileEx replaces an existing file only when asked to.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    std::string reason = std::system_category().message(static_cast<int>(GetLastError()));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason;
#else
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error ? error.message() : std::string();
#endif
}

std::string errno_reason() { return std::strerror(errno); }

// A name such as "out.dat.3f09a1c2.incomplete": says whose it is and that it is not finished.
std::filesystem::path temporary_name_for(const std::filesystem::path& final_path, std::uint32_t tag) {
    static const char hex_digits[] = "0123456789abcdef";
    std::string hex(8, '0');
    for (int i = 7; i >= 0; --i, tag >>= 4) {
        hex[static_cast<std::size_t>(i)] = hex_digits[tag & 0xfu];
    }
    std::filesystem::path name = final_path;
    name += "." + hex + ".incomplete";
    return name;
}

std::uint32_t fresh_tag() {
    static std::mt19937 generator = [] {
        std::random_device device;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::seed_seq seed{device(), device(), static_cast<std::uint32_t>(now),
                           static_cast<std::uint32_t>(now >> 32)};
        return std::mt19937(seed);
    }();
    return static_cast<std::uint32_t>(generator());
}

}  // namespace

staged_output::staged_output(std::filesystem::path final_path) : final_path_(std::move(final_path)) {}

staged_output::~staged_output() { discard(); }

bool staged_output::create() {
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::filesystem::path candidate = temporary_name_for(final_path_, fresh_tag());
        // A stop from outside finds the name from the moment the file exists.
        const interruption_hold hold;
        // Created anew or not at all, so that no file of the user's is ever overwritten.
        file_ = create_new_text_file(candidate);
        if (file_ != nullptr) {
            temporary_path_ = std::move(candidate);
            if (!register_temporary(temporary_path_.c_str(), slot_)) {
                discard();
                fail("too many files open at once");
                return false;
            }
            text_.resize(buffer_size + buffer_size / 8);
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    fail(errno_reason());
    return false;
}

void staged_output::write_buffer() {
    if (file_ != nullptr && !failed() && waiting_ > 0 && std::fwrite(text_.data(), 1, waiting_, file_) != waiting_) {
        fail(errno_reason());
    }
    waiting_ = 0;
}

bool staged_output::close() {
    write_buffer();
    if (file_ != nullptr) {
        const bool flushed = std::fflush(file_) == 0;
        if (!flushed && !failed()) {
            fail(errno_reason());
        }
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed && !failed()) {
            fail(errno_reason());
        }
    }
    return !failed();
}

bool staged_output::replace_final() {
    // A stop from outside waits for the rename and then finds the name gone.
    const interruption_hold hold;
    const std::string reason = move_replacing(temporary_path_, final_path_);
    if (!reason.empty()) {
        fail(reason);
        return false;
    }
    forget_temporary();
    return true;
}

void staged_output::discard() {
    const interruption_hold hold;
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(temporary_path_, ignored);
        forget_temporary();
    }
    waiting_ = 0;
}

void staged_output::forget_temporary() {
    drop_temporary(slot_, temporary_path_.c_str());
    slot_ = -1;
    temporary_path_.clear();
}

void staged_output::fail(std::string reason) {
    if (!failed()) {
        failure_reason_ = reason.empty() ? "unknown error" : std::move(reason);
    }
}

}  // namespace window_residuals
