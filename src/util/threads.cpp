/*
 * Derives a team size from an amount of work, and lowers the OpenMP thread count for a scope.
 */
#include "util/threads.hpp"

#include <algorithm>

#include <omp.h>

namespace kx {

int threads_for(i8 work, ThreadRule rule) {
    if (work < rule.serial_below) return 1;
    const int most = rule.cap >= 1 ? rule.cap : std::max(omp_get_max_threads(), 1);
    if (rule.per_thread <= 0) return most;
    // 100000 units in shares of 30000 give 3 threads, unless most is lower.
    return static_cast<int>(std::clamp<i8>(work / rule.per_thread, 1, most));
}

ThreadCap::ThreadCap(int n) {
    const int now = omp_get_max_threads();
    if (n >= 1 && n < now) {
        saved_ = now;
        omp_set_num_threads(n);
    }
}

ThreadCap::~ThreadCap() {
    if (saved_ > 0) omp_set_num_threads(saved_);
}

}  // namespace kx
