// How many OpenMP threads a piece of work gets.
//
// Every parallel region of the library takes its team size from threads_for(work):
//
//     #pragma omp parallel for schedule(static) num_threads(kx::threads_for(n))
//
// `work` is the amount of work of the region in the caller's own unit (stored elements,
// rows, flops, ...).  Below `serial_below` units the region runs on the calling thread
// (a team of one: omp_in_parallel() stays false); from there on it gets the OpenMP
// maximum (omp_get_max_threads(), i.e. OMP_NUM_THREADS or the caller's setting), and
// when `per_thread` is set, no more threads than there are `per_thread`-sized shares.
// A region whose caller asks for a count (a thread option, a setting) passes it as `cap`:
// the count then takes the place of the OpenMP maximum, as a num_threads clause of that
// count would, and the work and share rules still apply below it:
//
//     const int team = kx::threads_for(n, {.serial_below = 0, .cap = threads});
//
// The result depends only on the work and the OpenMP setting, never on timing, so a
// region whose partition does not depend on the team size gives the same result on any
// count.  Thread safety: reads the calling thread's OpenMP settings only.
#pragma once

#include "util/array.hpp"

namespace kx {

struct ThreadRule {
    /// Work below which the region runs serially.
    i8 serial_below = 32768;
    /// Work each extra thread must at least have (0: no cap besides the ceiling).
    i8 per_thread = 0;
    /// The count the caller asks for; when 1 or more it is the ceiling in place of the
    /// OpenMP maximum (0 or less: the OpenMP maximum).
    int cap = 0;
};

/// Team size for `work` units under `rule` (at least 1).
int threads_for(i8 work, ThreadRule rule = {});

/// Sets the calling thread's OpenMP thread count (which the threaded BLAS also follows)
/// to `n` for the lifetime of the object; restores the previous value after.
/// Nothing changes when n is not below the current count.
class ThreadCap {
public:
    explicit ThreadCap(int n);
    ~ThreadCap();
    ThreadCap(const ThreadCap&) = delete;
    ThreadCap& operator=(const ThreadCap&) = delete;

private:
    int saved_ = 0;
};

}  // namespace kx
