// The registry of temporary files and the handler of the ending signals.
#include "util/temp_cleanup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kx::io {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSlots = 1024;

// A slot goes Free -> Filling (its registrant writes name and owner) -> Live, and back to
// Free when unregistered.  The handler claims a Live slot (Live -> Claimed) before it
// reads the name, so no registrant can free or refill it under the handler.
enum : int { Free = 0, Filling = 1, Live = 2, Claimed = 3 };

struct Slot {
    std::atomic<int> state{Free};
    std::atomic<char*> name{nullptr};
    std::atomic<pid_t> owner{0};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<char*>::is_always_lock_free &&
              std::atomic<pid_t>::is_always_lock_free);

std::array<Slot, kSlots> slots;
std::atomic<int> next_hint{0};

void on_ending_signal(int sig) {
    const pid_t me = ::getpid();
    for (Slot& s : slots) {
        int live = Live;
        if (!s.state.compare_exchange_strong(live, Claimed)) continue;
        if (s.owner.load() == me) {
            if (const char* p = s.name.load()) ::unlink(p);
        }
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
    ::_exit(128 + sig);  // not reached: the default action of the three ends the process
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

}  // namespace

int register_temporary(const std::string& path) noexcept {
    static std::once_flag installed;
    try {
        std::call_once(installed, install_handlers);
    } catch (...) {
        return -1;
    }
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
        s.owner.store(::getpid());
        s.state.store(Live);
        next_hint.store((i + 1) % kSlots, std::memory_order_relaxed);
        return i;
    }
    std::free(copy);
    return -1;
}

void unregister_temporary(int slot) noexcept {
    if (slot < 0 || slot >= kSlots) return;
    Slot& s = slots[static_cast<std::size_t>(slot)];
    int live = Live;
    if (!s.state.compare_exchange_strong(live, Filling)) return;  // claimed by the handler: the process is ending
    char* p = s.name.exchange(nullptr);
    s.state.store(Free);
    std::free(p);
}

ExitSignalHold::ExitSignalHold() noexcept {
    sigset_t hold;
    sigemptyset(&hold);
    for (const int sig : kSignals) sigaddset(&hold, sig);
    ::pthread_sigmask(SIG_BLOCK, &hold, &old_);
}

ExitSignalHold::~ExitSignalHold() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace kx::io
