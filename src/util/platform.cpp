/*
 * Answers questions about the process and its machine, and passes huge-page advice to the system.
 * set_args() fills one mutex-guarded copy of the command line that the other argument functions
 * read, so it has to run before them; until then they report no arguments. The remaining functions
 * keep no state of their own.
 */
#include "util/platform.hpp"

#include <omp.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace kx::platform {

namespace {
struct Args {
    std::mutex mu;
    std::vector<std::string> argv;
};
// Built on the first call, so it is ready even for a caller that runs during static
// initialisation.
Args& args() {
    static Args a;
    return a;
}
}  // namespace

void set_args(int argc, char** argv) {
    auto& a = args();
    std::lock_guard lk(a.mu);
    a.argv.assign(argv, argv + argc);
}

int arg_count() {
    auto& a = args();
    std::lock_guard lk(a.mu);
    // Without the empty test, a call before set_args() would return -1.
    return a.argv.empty() ? 0 : static_cast<int>(a.argv.size()) - 1;
}

std::string arg(int n) {
    auto& a = args();
    std::lock_guard lk(a.mu);
    if (n < 0 || n >= static_cast<int>(a.argv.size())) return {};
    return a.argv[static_cast<std::size_t>(n)];
}

std::string command_line() {
    auto& a = args();
    std::lock_guard lk(a.mu);
    std::string r;
    for (std::size_t i = 1; i < a.argv.size(); ++i) {
        if (i > 1) r += ' ';
        r += a.argv[i];
    }
    return r;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

char path_separator() {
    for (const char* var : {"PATH", "windir", "HOME"}) {
        std::string v = env(var);
        // "/usr/bin:/bin" gives '/'; a value holding neither character passes the choice to the
        // next variable.
        auto p = v.find_first_of("/\\");
        if (p != std::string::npos) return v[p];
    }
    return '/';
}

std::string temp_dir() {
    for (const char* var : {"TMPPATH", "TEMP", "TMP"}) {
        std::string v = env(var);
        if (!v.empty()) return v;
    }
    return {};
}

int num_procs() { return omp_get_num_procs(); }

long long cache_size(int level) {
    // Index directories describe one cache each: level, type and size ("32K").
    for (int i = 0; i < 16; ++i) {
        std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/";
        std::ifstream lv(dir + "level");
        if (!lv) break;
        int l = 0;
        lv >> l;
        std::ifstream ty(dir + "type");
        std::string type;
        ty >> type;
        // Level 1 usually has separate data and instruction caches; unified ones pass this test.
        if (l != level || type == "Instruction") continue;
        std::ifstream sz(dir + "size");
        std::string s;
        sz >> s;
        if (s.empty()) continue;
        // atoll stops at the suffix: "32K" gives 32, and the factor below makes it 32768.
        long long v = std::atoll(s.c_str());
        char u = s.back();
        if (u == 'K') v *= 1024;
        else if (u == 'M') v *= 1024 * 1024;
        else if (u == 'G') v *= 1024LL * 1024 * 1024;
        if (v > 0) return v;
    }
    // Reached when no directory gave a usable size; levels other than 1 and 2 share the last
    // value.
    switch (level) {
        case 1: return 32LL * 1024;
        case 2: return 1024LL * 1024;
        default: return 8LL * 1024 * 1024;
    }
}

void advise_huge_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    if (p == nullptr || bytes < 4 * huge) return;
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    // The start is rounded up and the end down to 2 MB borders, so memory outside the region is
    // never advised. With p at 3 MB and 8 MB of bytes, b is 4 MB and e is 10 MB.
    const std::uintptr_t b = (a + huge - 1) & ~(huge - 1), e = (a + bytes) & ~(huge - 1);
    if (e > b) (void)madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);  // advice only
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace kx::platform
