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
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

#ifdef _WIN32
std::string last_error_reason() {
    std::string reason = std::system_category().message(static_cast<int>(GetLastError()));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason;
}
#endif

// Moves a file over another, replacing it; empty, or the system's reason.
std::string move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
    // Unlike rename on POSIX, MoveFileEx replaces an existing file only when asked to.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    return last_error_reason();
#else
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::string() : std::strerror(errno);
#endif
}

void remove_file(const std::filesystem::path& path) {
#ifdef _WIN32
    DeleteFileW(path.c_str());
#else
    ::unlink(path.c_str());
#endif
}

// How giving a file a second name went.
enum class second_name { made, name_taken, no_file, no_links_here, failed };

// A hard link `to` for the file `from`: a second name that shares its contents.
second_name link_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& reason) {
#ifdef _WIN32
    // A file that another program holds open without leave to delete it can be linked, but
    // neither replaced nor have that link removed again: it is found first.
    const HANDLE deletable = CreateFileW(from.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (deletable == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) {
            return second_name::no_file;
        }
        reason = last_error_reason();
        return second_name::failed;
    }
    CloseHandle(deletable);
    if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) {
        return second_name::made;
    }
    switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return second_name::name_taken;
    case ERROR_FILE_NOT_FOUND:
        return second_name::no_file;
    case ERROR_INVALID_FUNCTION:  // FAT and other file systems without hard links
    case ERROR_NOT_SUPPORTED:
    case ERROR_TOO_MANY_LINKS:
        return second_name::no_links_here;
    default:
        reason = last_error_reason();
        return second_name::failed;
    }
#else
    if (::link(from.c_str(), to.c_str()) == 0) {
        return second_name::made;
    }
    switch (errno) {
    case EEXIST:
        return second_name::name_taken;
    case ENOENT:
        return second_name::no_file;
    case EPERM:  // a file system without hard links, or a file that may not be linked
    case EOPNOTSUPP:
    case EMLINK:
    case ENOSYS:
        return second_name::no_links_here;
    default:
        reason = std::strerror(errno);
        return second_name::failed;
    }
#endif
}

// The file `from` renamed to `to`, where hard links cannot be made; `to` is never overwritten.
second_name rename_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& reason) {
#ifdef _WIN32
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) {
        return second_name::made;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        return second_name::name_taken;
    }
    if (error == ERROR_FILE_NOT_FOUND) {
        return second_name::no_file;
    }
    reason = last_error_reason();
    return second_name::failed;
#else
    struct stat status;
    if (::lstat(to.c_str(), &status) == 0) {
        return second_name::name_taken;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return second_name::made;
    }
    if (errno == ENOENT) {
        return second_name::no_file;
    }
    reason = std::strerror(errno);
    return second_name::failed;
#endif
}

std::string errno_reason() { return std::strerror(errno); }

// A name such as "out.dat.3f09a1c2.incomplete": says whose it is and what it holds.
std::filesystem::path name_beside(const std::filesystem::path& final_path, std::uint32_t tag, const char* kind) {
    static const char hex_digits[] = "0123456789abcdef";
    std::string hex(8, '0');
    for (int i = 7; i >= 0; --i, tag >>= 4) {
        hex[static_cast<std::size_t>(i)] = hex_digits[tag & 0xfu];
    }
    std::filesystem::path name = final_path;
    name += "." + hex + kind;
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
        std::filesystem::path candidate = name_beside(final_path_, fresh_tag(), ".incomplete");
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
    if (file_ != nullptr && !failed() && waiting_ > 0) {
        if (!reserve(waiting_) || std::fwrite(text_.data(), 1, waiting_, file_) != waiting_) {
            fail(errno_reason());
        }
        written_ += waiting_;
    }
    waiting_ = 0;
}

bool staged_output::reserve(std::size_t characters) {
#ifdef __linux__
    // Blocks taken before the text is written: a file system that allocates them late (ext4)
    // would otherwise write the whole file out inside the rename that replaces an earlier one.
    while (reserving_ && fallocate(fileno(file_), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(written_),
                                   static_cast<off_t>(characters)) != 0) {
        if (errno == EOPNOTSUPP || errno == ENOSYS) {
            reserving_ = false;  // the write alone then
        } else if (errno != EINTR) {
            return false;  // a full disk, found before a byte is written
        }
    }
#else
    (void)characters;
#endif
    return true;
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

bool staged_output::keep_final() {
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::filesystem::path candidate = name_beside(final_path_, fresh_tag(), ".previous");
        std::string reason;
        second_name outcome = link_file(final_path_, candidate, reason);
        kept_as way = kept_as::link;
        if (outcome == second_name::no_links_here) {
            outcome = rename_file(final_path_, candidate, reason);
            way = kept_as::renamed;
        }
        switch (outcome) {
        case second_name::made:
            kept_path_ = std::move(candidate);
            kept_ = way;
            return true;
        case second_name::no_file:
            return true;  // no earlier file: nothing to keep
        case second_name::name_taken:
            continue;
        case second_name::no_links_here:
        case second_name::failed:
            fail(reason);
            return false;
        }
    }
    fail("no free name for the earlier file");
    return false;
}

bool staged_output::take_final_name() {
    const std::string reason = move_replacing(temporary_path_, final_path_);
    if (!reason.empty()) {
        fail(reason);
        return false;
    }
    forget_temporary();
    replaced_ = true;
    return true;
}

void staged_output::undo_replacement() {
    if (replaced_ && kept_ == kept_as::nothing) {
        remove_file(final_path_);  // there was no earlier file
    } else if (replaced_ || kept_ == kept_as::renamed) {
        // The earlier file back under its name; should even that fail, it stays under its second.
        if (move_replacing(kept_path_, final_path_).empty()) {
            kept_ = kept_as::nothing;
        }
    } else if (kept_ == kept_as::link) {
        remove_file(kept_path_);
        kept_ = kept_as::nothing;
    }
    replaced_ = false;
}

void staged_output::drop_kept_final() {
    if (kept_ != kept_as::nothing) {
        remove_file(kept_path_);  // frees the earlier file's space, which may take a moment
        kept_ = kept_as::nothing;
    }
}

staged_output* replace_finals_together(staged_output* const* outputs, std::size_t count) {
    // A stop from outside waits until all are in place or all are back, so that it never leaves
    // a mix of earlier and new files.
    const interruption_hold hold;
    staged_output* failed = nullptr;
    for (std::size_t k = 0; k < count && failed == nullptr; ++k) {
        failed = outputs[k]->keep_final() ? nullptr : outputs[k];
    }
    for (std::size_t k = 0; k < count && failed == nullptr; ++k) {
        failed = outputs[k]->take_final_name() ? nullptr : outputs[k];
    }
    for (std::size_t k = count; k-- > 0;) {
        if (failed != nullptr) {
            outputs[k]->undo_replacement();
        } else {
            outputs[k]->drop_kept_final();
        }
    }
    return failed;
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
