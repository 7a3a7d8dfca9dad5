// The temporary files a stop from outside must remove, and the holds that make it wait.
#include "result_files/interruption.hpp"

#include <atomic>

#ifdef _WIN32
#include <mutex>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace window_residuals {

namespace {

using name_pointer = const std::filesystem::path::value_type*;

// A run has three temporaries at most; the rest is room for tests that make more.
constexpr int slot_count = 8;
std::atomic<name_pointer> registered[slot_count];
static_assert(std::atomic<name_pointer>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

#ifdef _WIN32
// The console control handler runs on a thread of its own and takes the same lock.
std::recursive_mutex& hold_lock() {
    static std::recursive_mutex lock;
    return lock;
}
#else
sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}
#endif

}  // namespace

#ifdef _WIN32
interruption_hold::interruption_hold() { hold_lock().lock(); }
interruption_hold::~interruption_hold() { hold_lock().unlock(); }
#else
interruption_hold::interruption_hold() {
    const sigset_t stops = stop_signal_set();
    sigprocmask(SIG_BLOCK, &stops, &saved_mask_);
}
interruption_hold::~interruption_hold() { sigprocmask(SIG_SETMASK, &saved_mask_, nullptr); }
#endif

bool register_temporary(name_pointer name, int& slot) {
    for (int k = 0; k < slot_count; ++k) {
        if (registered[k].load() == nullptr) {
            registered[k].store(name);
            slot = k;
            return true;
        }
    }
    return false;
}

void drop_temporary(int slot, name_pointer name) {
    if (slot >= 0 && slot < slot_count) {
        registered[slot].compare_exchange_strong(name, nullptr);  // unless a stop took it already
    }
}

void remove_registered_temporaries() noexcept {
    for (std::atomic<name_pointer>& slot : registered) {
        const name_pointer name = slot.exchange(nullptr);
        if (name != nullptr) {
#ifdef _WIN32
            // The file was opened with FILE_SHARE_DELETE: it goes when the process ends.
            DeleteFileW(name);
#else
            unlink(name);
#endif
        }
    }
}

}  // namespace window_residuals
