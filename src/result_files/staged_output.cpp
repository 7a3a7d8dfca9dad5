// Whole-or-nothing file output through a temporary file in the same folder.
#include "result_files/staged_output.hpp"

#include "stop_from_outside/stop_from_outside.hpp"
#include "system_reason.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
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

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

namespace window_residuals {

namespace {

// Opens a new file for writing, in text mode or as bytes; fails, with errno EEXIST, if it already exists.
std::FILE* create_new_file(const std::filesystem::path& path, bool text) {
#ifdef _WIN32
    // The Windows C library ignores fopen's "x", so the exclusive create is asked of CreateFileW;
    // sharing delete lets a stop from outside remove the file while it is open.
    // A library's caller may have other processes write into it at offsets of their own.
    const DWORD shared = FILE_SHARE_READ | FILE_SHARE_DELETE | (text ? 0 : FILE_SHARE_WRITE);
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, shared, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | (text ? _O_TEXT : _O_BINARY));
    if (descriptor == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, text ? "wt" : "wb");
    if (file == nullptr) {
        _close(descriptor);
    }
    return file;
#else
    return std::fopen(path.c_str(), text ? "wx" : "wbx");  // "x": created anew or not at all
#endif
}

#ifdef _WIN32
std::string last_error_reason() { return windows_error_reason(GetLastError()); }
#endif

// The system's words for the failure of the call just made.
std::string last_reason() {
#ifdef _WIN32
    return last_error_reason();
#else
    return errno_reason(errno);
#endif
}

// Moves a file over another, replacing it; empty, or the system's reason.
std::string move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
    // Unlike rename on POSIX, MoveFileEx replaces an existing file only when asked to.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    return last_error_reason();
#else
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::string() : errno_reason(errno);
#endif
}

// Whether the name is gone afterwards: removed now, or not there at all.
bool remove_file(const std::filesystem::path& path) {
#ifdef _WIN32
    return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
#else
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
#endif
}

// How giving a file a second name went.
enum class second_naming { made, name_taken, no_file, no_links_here, failed };

// A hard link `to` for the file `from`: a second name that shares its contents.
second_naming link_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& reason) {
#ifdef _WIN32
    // A file that another program holds open without leave to delete it can be linked, but
    // neither replaced nor have that link removed again: it is found first.
    const HANDLE deletable = CreateFileW(from.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (deletable == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) {
            return second_naming::no_file;
        }
        reason = last_error_reason();
        return second_naming::failed;
    }
    CloseHandle(deletable);
    if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) {
        return second_naming::made;
    }
    switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return second_naming::name_taken;
    case ERROR_FILE_NOT_FOUND:
        return second_naming::no_file;
    case ERROR_INVALID_FUNCTION:  // FAT and other file systems without hard links
    case ERROR_NOT_SUPPORTED:
    case ERROR_TOO_MANY_LINKS:
        return second_naming::no_links_here;
    default:
        reason = last_error_reason();
        return second_naming::failed;
    }
#else
    if (::link(from.c_str(), to.c_str()) == 0) {
        return second_naming::made;
    }
    switch (errno) {
    case EEXIST:
        return second_naming::name_taken;
    case ENOENT:
        return second_naming::no_file;
    case EPERM:  // a file system without hard links, or a file that may not be linked
    case EOPNOTSUPP:
    case EMLINK:
    case ENOSYS:
        return second_naming::no_links_here;
    default:
        reason = errno_reason(errno);
        return second_naming::failed;
    }
#endif
}

// The file `from` renamed to `to`, where hard links cannot be made; `to` is never overwritten.
second_naming rename_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& reason) {
#ifdef _WIN32
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) {
        return second_naming::made;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        return second_naming::name_taken;
    }
    if (error == ERROR_FILE_NOT_FOUND) {
        return second_naming::no_file;
    }
    reason = last_error_reason();
    return second_naming::failed;
#else
    struct stat status;
    if (::lstat(to.c_str(), &status) == 0) {
        return second_naming::name_taken;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return second_naming::made;
    }
    if (errno == ENOENT) {
        return second_naming::no_file;
    }
    reason = errno_reason(errno);
    return second_naming::failed;
#endif
}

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

// Drawn afresh each time, from nothing that two calls share, so that calls may run at once.
std::uint32_t fresh_tag() {
    std::random_device device;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::seed_seq seed{device(), device(), static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(now >> 32)};
    std::mt19937 generator(seed);
    return static_cast<std::uint32_t>(generator());
}

}  // namespace

staged_output::staged_output(std::filesystem::path final_path, staged_for writer)
    : final_path_(std::move(final_path)), writer_(writer) {}

staged_output::~staged_output() { discard(); }

bool staged_output::create() {
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::filesystem::path candidate = name_beside(final_path_, fresh_tag(), ".incomplete");
        // A stop from outside finds the name from the moment the file exists.
        const bool stops_remove_it = writer_ == staged_for::console_run;
        const stop_from_outside::hold held(stops_remove_it);
        // Created anew or not at all, so that no file of the user's is ever overwritten.
        file_ = create_new_file(candidate, stops_remove_it);
        if (file_ != nullptr) {
            temporary_path_ = std::move(candidate);
            if (stops_remove_it && !stop_from_outside::register_temporary(temporary_path_.c_str(), slot_)) {
                discard();
                fail("too many files open at once");
                return false;
            }
            // Only set aside: its memory is first touched when the records are written, after
            // the windows are found, and not while the run holds the most.
            text_.reserve(buffer_size + buffer_size / 8);
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    fail(errno_reason(errno));
    return false;
}

void staged_output::write_buffer() {
    if (file_ != nullptr && !failed() && waiting_ > 0) {
        // Others may have written beyond what this file's own writes reached.
        const bool at_end = writer_ == staged_for::console_run || std::fseek(file_, 0, SEEK_END) == 0;
        if (!at_end || !reserve(waiting_) || std::fwrite(text_.data(), 1, waiting_, file_) != waiting_) {
            fail(errno_reason(errno));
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

bool staged_output::write_out() {
    write_buffer();
    if (file_ != nullptr && !failed() && std::fflush(file_) != 0) {
        fail(errno_reason(errno));
    }
    return file_ != nullptr && !failed();
}

bool staged_output::reserve_ahead(std::size_t characters) {
    if (file_ == nullptr || failed()) {
        return false;
    }
    if (!reserve(characters)) {
        fail(errno_reason(errno));
        return false;
    }
    return true;
}

bool staged_output::extend(std::size_t characters) {
    write_buffer();  // the text waiting goes before the room
    if (file_ == nullptr || failed()) {
        return false;
    }
    if (std::fflush(file_) != 0) {
        fail(errno_reason(errno));
        return false;
    }
    if (characters == 0) {
        return true;
    }
    const int descriptor = fileno(file_);
    const std::size_t length = written_ + characters;
#ifdef _WIN32
    const errno_t status = _chsize_s(descriptor, static_cast<__int64>(length));
    if (status != 0) {
        fail(errno_reason(status));
        return false;
    }
#else
    int status = -1;
#ifdef __linux__
    // Allocated now, so that a full disk is found here and not by the processes that fill the room.
    while ((status = fallocate(descriptor, 0, static_cast<off_t>(written_), static_cast<off_t>(characters))) != 0 &&
           errno == EINTR) {
    }
    if (status != 0 && (errno == EOPNOTSUPP || errno == ENOSYS))
#endif
    {
        status = ftruncate(descriptor, static_cast<off_t>(length));
    }
    if (status != 0) {
        fail(errno_reason(errno));
        return false;
    }
#endif
    written_ = length;
    return true;
}

bool staged_output::close() {
    write_buffer();
    if (file_ != nullptr) {
        const bool flushed = std::fflush(file_) == 0;
        if (!flushed && !failed()) {
            fail(errno_reason(errno));
        }
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed && !failed()) {
            fail(errno_reason(errno));
        }
    }
    return !failed();
}

bool staged_output::keep_final() {
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::filesystem::path candidate = name_beside(final_path_, fresh_tag(), ".previous");
        std::string reason;
        second_naming outcome = link_file(final_path_, candidate, reason);
        kept_as way = kept_as::link;
        if (outcome == second_naming::no_links_here) {
            outcome = rename_file(final_path_, candidate, reason);
            way = kept_as::renamed;
        }
        switch (outcome) {
        case second_naming::made:
            kept_path_ = std::move(candidate);
            kept_ = way;
            had_earlier_ = true;
            return true;
        case second_naming::no_file:
            return true;  // no earlier file: nothing to keep
        case second_naming::name_taken:
            continue;
        case second_naming::no_links_here:
        case second_naming::failed:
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

// Each step is taken only when the one before it worked, and what it could not do stays as it
// is: nothing that holds the only copy of the earlier file is removed.
void staged_output::undo_replacement() {
    undone_ = true;
    if (replaced_ && !had_earlier_) {
        replaced_ = !remove_file(final_path_);  // there was no earlier file
    } else if (replaced_ || kept_ == kept_as::renamed) {
        // The earlier file back under its name; should even that fail, it stays under its second.
        if (move_replacing(kept_path_, final_path_).empty()) {
            forget_kept_final();
            replaced_ = false;
        }
    } else if (kept_ == kept_as::link) {
        drop_kept_final();  // the final name holds the earlier file still
    }
}

void staged_output::drop_kept_final() {
    // Frees the earlier file's space, which may take a moment.
    if (kept_ != kept_as::nothing && remove_file(kept_path_)) {
        forget_kept_final();
    }
}

void staged_output::forget_kept_final() {
    kept_ = kept_as::nothing;
    kept_path_.clear();
}

staged_output::final_content staged_output::final_holds() const {
    if (replaced_) {
        return final_content::new_file;
    }
    return kept_ == kept_as::renamed ? final_content::nothing : final_content::earlier;
}

staged_output* replace_finals_together(staged_output* const* outputs, std::size_t count) {
    // A stop from outside waits until all are in place or all are back, so that it never leaves
    // a mix of earlier and new files.
    const stop_from_outside::hold held(count > 0 && outputs[0]->writer() == staged_for::console_run);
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

#if defined(__linux__)
// Whether this process may act on files it does not own as if it owned them (CAP_FOWNER).
bool may_override_ownership() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return geteuid() == 0;
    }
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}
#elif !defined(_WIN32)
bool may_override_ownership() { return geteuid() == 0; }
#endif

std::string why_final_cannot_be_replaced(const std::filesystem::path& final_path) {
#ifdef _WIN32
    // DeleteFileW refuses a read-only file, so its second name could never be removed again.
    const DWORD attributes = GetFileAttributesW(final_path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return windows_error_reason(ERROR_ACCESS_DENIED);
    }
#else
    // In a folder with the sticky bit, only a file's owner, the folder's owner or one who may
    // override ownership can rename or remove any name of that file.
    struct stat file;
    if (::lstat(final_path.c_str(), &file) != 0 || file.st_uid == geteuid()) {
        return {};
    }
    const std::filesystem::path parent = final_path.has_parent_path() ? final_path.parent_path() : ".";
    struct stat folder;
    if (::stat(parent.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && folder.st_uid != geteuid() &&
        !may_override_ownership()) {
        return errno_reason(EPERM);
    }
#endif
    return {};
}

void staged_output::discard() {
    const stop_from_outside::hold held(writer_ == staged_for::console_run);
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_path_.empty()) {
        if (!remove_file(temporary_path_)) {
            temporary_left_ = temporary_path_;
            why_temporary_left_ = last_reason();
        }
        forget_temporary();
    }
    waiting_ = 0;
}

void staged_output::forget_temporary() {
    stop_from_outside::drop_temporary(slot_, temporary_path_.c_str());
    slot_ = -1;
    temporary_path_.clear();
}

void staged_output::fail(std::string reason) {
    if (!failed()) {
        failure_reason_ = reason.empty() ? "unknown error" : std::move(reason);
    }
}

}  // namespace window_residuals
