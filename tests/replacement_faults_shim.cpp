// Preloaded into the program by the fault-injection tests, to fail or stop it at exact steps of
// writing its result files and putting them in place. The calls of link, rename and unlink are
// counted together; WINDOW_RESIDUALS_FAULT lists, separated by ";", what befalls which call:
//   "kill N"           the process is killed with SIGKILL before the N-th call is made;
//   "refuse N ERRNO"   the N-th call fails with that errno;
//   "refuse N+ ERRNO"  the N-th call and every one after it fail so, as on a file system that
//                      turned read-only;
//   "kill-create N"    the process is killed before it creates the N-th file anew (fopen "x"),
//                      counted apart, so before its first temporary file for N = 1;
//   "kill-write N"     the process is killed before its N-th fwrite, counted apart.
// With WINDOW_RESIDUALS_NO_HARD_LINKS set, every link fails with EPERM, as on a file system that
// has none; those calls are not counted. With WINDOW_RESIDUALS_FAULT_LOG naming a file, each
// counted call appends a line to it: its number, the call and its paths.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class counted { replacing, creating, writing };  // link, rename and unlink; fopen "x"; fwrite

struct fault {
    counted calls = counted::replacing;
    bool kill = false;
    long call = 0;  // the call it befalls, counting from 1; 0 for none
    bool onwards = false;  // and every call after it
    int error = 0;
};

constexpr int most_faults = 8;

struct fault_plan {
    fault faults[most_faults];
    int count = 0;
};

fault_plan planned_faults() {
    fault_plan plan;
    const char* text = std::getenv("WINDOW_RESIDUALS_FAULT");
    while (text != nullptr && *text != '\0' && plan.count < most_faults) {
        fault& planned = plan.faults[plan.count];
        char kind[16] = {};
        char call[24] = {};
        if (std::sscanf(text, " %15s %23s %d", kind, call, &planned.error) >= 2) {
            planned.kill = std::strncmp(kind, "kill", 4) == 0;
            planned.calls = std::strcmp(kind, "kill-create") == 0  ? counted::creating
                            : std::strcmp(kind, "kill-write") == 0 ? counted::writing
                                                                   : counted::replacing;
            planned.call = std::strtol(call, nullptr, 10);
            planned.onwards = std::strchr(call, '+') != nullptr;
            ++plan.count;
        }
        text = std::strchr(text, ';');
        text = text != nullptr ? text + 1 : nullptr;
    }
    return plan;
}

void log_call(long number, const char* name, const char* first, const char* second) {
    const char* log = std::getenv("WINDOW_RESIDUALS_FAULT_LOG");
    if (log == nullptr) {
        return;
    }
    const int file = open(log, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (file >= 0) {
        dprintf(file, "%ld %s %s%s%s\n", number, name, first, second != nullptr ? " " : "", second != nullptr ? second : "");
        close(file);
    }
}

const fault_plan& plan() {
    static const fault_plan planned = planned_faults();
    return planned;
}

// Kills the process when a fault plans it before this call of its kind, creating or writing.
void kill_before(counted kind) {
    static long calls[3] = {};
    const long call = ++calls[static_cast<int>(kind)];
    for (int k = 0; k < plan().count; ++k) {
        if (plan().faults[k].calls == kind && plan().faults[k].kill && plan().faults[k].call == call) {
            raise(SIGKILL);
        }
    }
}

// True when this call is to fail, with errno set; a call that is to be killed never returns.
bool fault_at_this_call(const char* name, const char* first, const char* second = nullptr) {
    static long calls = 0;
    ++calls;
    const int saved = errno;
    log_call(calls, name, first, second);
    errno = saved;
    for (int k = 0; k < plan().count; ++k) {
        const fault& planned = plan().faults[k];
        if (planned.calls != counted::replacing) {
            continue;
        }
        if (calls == planned.call || (planned.onwards && calls > planned.call)) {
            if (planned.kill) {
                raise(SIGKILL);
            }
            errno = planned.error;
            return true;
        }
    }
    return false;
}

template <class function>
function next_definition(const char* name) {
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int link(const char* from, const char* to) {
    if (std::getenv("WINDOW_RESIDUALS_NO_HARD_LINKS") != nullptr) {
        errno = EPERM;
        return -1;
    }
    static const auto real = next_definition<int (*)(const char*, const char*)>("link");
    return fault_at_this_call("link", from, to) ? -1 : real(from, to);
}

extern "C" int rename(const char* from, const char* to) {
    static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
    return fault_at_this_call("rename", from, to) ? -1 : real(from, to);
}

extern "C" std::FILE* fopen(const char* path, const char* mode) {
    static const auto real = next_definition<std::FILE* (*)(const char*, const char*)>("fopen");
    if (std::strchr(mode, 'x') != nullptr) {
        kill_before(counted::creating);
    }
    return real(path, mode);
}

extern "C" std::FILE* fopen64(const char* path, const char* mode) {
    static const auto real = next_definition<std::FILE* (*)(const char*, const char*)>("fopen64");
    if (std::strchr(mode, 'x') != nullptr) {
        kill_before(counted::creating);
    }
    return real(path, mode);
}

extern "C" std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* file) {
    static const auto real = next_definition<std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*)>("fwrite");
    if (file != stdout && file != stderr) {
        kill_before(counted::writing);
    }
    return real(data, size, count, file);
}

extern "C" int unlink(const char* path) {
    static const auto real = next_definition<int (*)(const char*)>("unlink");
    return fault_at_this_call("unlink", path) ? -1 : real(path);
}
