// Preloaded into the program by the fault-injection tests, to fail or stop it at one exact step
// of putting its result files in place. The calls of link, rename and unlink are counted
// together; WINDOW_RESIDUALS_FAULT says what befalls the N-th:
//   "kill N"         the process is killed with SIGKILL before the call is made;
//   "refuse N ERRNO" the call fails with that errno.
// With WINDOW_RESIDUALS_NO_HARD_LINKS set, every link fails with EPERM, as on a file system that
// has none; those calls are not counted.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct fault {
    bool kill = false;
    long call = 0;  // the call it befalls, counting from 1; 0 for none
    int error = 0;
};

fault planned_fault() {
    fault planned;
    const char* text = std::getenv("WINDOW_RESIDUALS_FAULT");
    char kind[16] = {};
    if (text != nullptr && std::sscanf(text, "%15s %ld %d", kind, &planned.call, &planned.error) >= 2) {
        planned.kill = std::strcmp(kind, "kill") == 0;
    }
    return planned;
}

// True when this call is to fail, with errno set; a call that is to be killed never returns.
bool fault_at_this_call() {
    static const fault planned = planned_fault();
    static long calls = 0;
    if (++calls != planned.call) {
        return false;
    }
    if (planned.kill) {
        raise(SIGKILL);
    }
    errno = planned.error;
    return true;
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
    return fault_at_this_call() ? -1 : real(from, to);
}

extern "C" int rename(const char* from, const char* to) {
    static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
    return fault_at_this_call() ? -1 : real(from, to);
}

extern "C" int unlink(const char* path) {
    static const auto real = next_definition<int (*)(const char*)>("unlink");
    return fault_at_this_call() ? -1 : real(path);
}
