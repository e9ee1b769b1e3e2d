// The registry of temporary files and the handler of the ending signals.
#include "util/temp_cleanup.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kx::io {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT};
constexpr int kSlots = 1024;
constexpr int kPendingWaitSeconds = 5;  // how long the handler waits for a create under way
constexpr int kEndingWaitSeconds = 30;  // how long a thread waits for the end the handler brings

// The states of temp_cleanup.hpp, and two steps between them: Filling (the registrant
// writes or frees the name and owner; the handler passes such a slot by) and Claimed (the
// handler took a Live slot, so no registrant frees or refills it under the handler).
enum : int { Free = 0, Filling = 1, Pending = 2, Live = 3, Claimed = 4 };

struct Slot {
    std::atomic<int> state{Free};
    std::atomic<char*> name{nullptr};
    std::atomic<pid_t> owner{0};
    std::atomic<unsigned long long> dev{0}, ino{0};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<char*>::is_always_lock_free &&
              std::atomic<pid_t>::is_always_lock_free && std::atomic<unsigned long long>::is_always_lock_free);

std::array<Slot, kSlots> slots;
std::atomic<int> next_hint{0};
// Set by the handler before it looks at any slot: a create that begins afterwards is not made.
std::atomic<bool> ending{false};

double now_seconds() {
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Removes the file of a Live slot of this process when its name still holds that file.
void remove_live(Slot& s) {
    int live = Live;
    if (!s.state.compare_exchange_strong(live, Claimed)) return;
    const char* p = s.name.load();
    if (!p) return;
    const unsigned long long dev = s.dev.load(), ino = s.ino.load();
    struct stat st;
    if (::lstat(p, &st) != 0) return;  // gone already (placed, or removed by its writer)
    if ((dev != 0 || ino != 0) &&
        (static_cast<unsigned long long>(st.st_dev) != dev || static_cast<unsigned long long>(st.st_ino) != ino))
        return;  // not the file this process made
    ::unlink(p);
}

void on_ending_signal(int sig) {
    const int saved = errno;
    ending.store(true);
    const pid_t me = ::getpid();
    double deadline = -1;
    for (Slot& s : slots) {
        if (s.owner.load() != me) continue;  // free, or a parent's before a fork
        // A create under way on another thread: wait for its outcome.
        while (s.state.load() == Pending) {
            if (deadline < 0) deadline = now_seconds() + kPendingWaitSeconds;
            if (now_seconds() > deadline) break;
            struct timespec pause {0, 200000};
            ::nanosleep(&pause, nullptr);
        }
        if (s.owner.load() == me) remove_live(s);
    }
    // End as the signal's default action would have: the default back, the signal let
    // through, raised again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    errno = saved;
    ::_exit(128 + sig);  // not reached: the default action of each of them ends the process
}

void install_handlers() {
    for (const int sig : kSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;  // ignored, or someone's own
        struct sigaction sa {};
        sa.sa_handler = &on_ending_signal;
        sigemptyset(&sa.sa_mask);
        for (const int other : kSignals) sigaddset(&sa.sa_mask, other);
        ::sigaction(sig, &sa, nullptr);
    }
}

// Pending or Live back to Free: the name freed while no handler reads it.
void release(Slot& s, int from) {
    if (!s.state.compare_exchange_strong(from, Filling)) return;  // claimed by the handler: the process is ending
    char* p = s.name.exchange(nullptr);
    s.owner.store(0);
    s.dev.store(0);
    s.ino.store(0);
    s.state.store(Free);
    std::free(p);
}

}  // namespace

int claim_temporary(const std::string& path) noexcept {
    static std::once_flag installed;
    try {
        std::call_once(installed, install_handlers);
    } catch (...) {
        return -1;
    }
    if (ending.load()) return -2;
    char* copy = static_cast<char*>(std::malloc(path.size() + 1));
    if (!copy) return -1;
    std::memcpy(copy, path.c_str(), path.size() + 1);
    const int start = next_hint.load(std::memory_order_relaxed);
    for (int k = 0; k < kSlots; ++k) {
        const int i = (start + k) % kSlots;
        Slot& s = slots[static_cast<std::size_t>(i)];
        int free = Free;
        if (!s.state.compare_exchange_strong(free, Filling)) continue;
        s.name.store(copy);
        s.dev.store(0);
        s.ino.store(0);
        s.owner.store(::getpid());
        s.state.store(Pending);
        next_hint.store((i + 1) % kSlots, std::memory_order_relaxed);
        // Either the handler, which sets `ending` before it looks at the slots, sees this
        // slot Pending and waits for it, or this sees `ending` and makes no file.
        if (ending.load()) {
            release(s, Pending);
            return -2;
        }
        return i;
    }
    std::free(copy);
    return -1;
}

void temporary_made(int slot, const FileId& id) noexcept {
    if (slot < 0 || slot >= kSlots) return;
    Slot& s = slots[static_cast<std::size_t>(slot)];
    s.dev.store(id.known ? static_cast<unsigned long long>(id.dev) : 0);
    s.ino.store(id.known ? static_cast<unsigned long long>(id.ino) : 0);
    int pending = Pending;
    s.state.compare_exchange_strong(pending, Live);
}

void unregister_temporary(int slot) noexcept {
    if (slot < 0 || slot >= kSlots) return;
    Slot& s = slots[static_cast<std::size_t>(slot)];
    if (s.state.load() == Pending)
        release(s, Pending);
    else
        release(s, Live);
}

void wait_if_ending() noexcept {
    if (!ending.load()) return;
    for (int k = 0; k < kEndingWaitSeconds * 100; ++k) {
        const struct timespec pause {0, 10000000};
        ::nanosleep(&pause, nullptr);
    }
}

ExitSignalHold::ExitSignalHold() noexcept {
    sigset_t hold;
    sigemptyset(&hold);
    for (const int sig : kSignals) sigaddset(&hold, sig);
    ::pthread_sigmask(SIG_BLOCK, &hold, &old_);
}

ExitSignalHold::~ExitSignalHold() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace kx::io
