// Private: the kernel families behind the ordering driver.
#pragma once

#include <limits>

#include "sparse/solver/kolt.hpp"

namespace kx::kolt::detail {

/// Internal failure of an ordering kernel, turned into a returned error code.
struct KernelError {
    i4 code;
};

/// Arrays of the approximate-minimum-degree kernels, 1-based, all of integer type I.
template <class I>
struct AmdWork {
    Vec<I> pe, len, iw, svsize, iperm, perm, degree, deghead, deglink, wmark;
    Vec<I> dense_count;           ///< quasi-dense variant only
    Vec<std::int64_t> fillscore;  ///< approximate minimum fill only: scores and fill terms
    I n = 0, iwlen = 0, pfree = 0, ncompress = 0;
};

/// Sizes the wrapper's workspace from a graph (pe(1..n+1) of type PE, iw) and copies
/// the graph in: iwlen = max(pfree + 2n, trunc(1.25 pfree)).
template <class I, class PE>
void amd_setup(i4 n, const PE* pe, const i4* iw, AmdWork<I>& w);
/// The approximate-minimum-degree kernel on the workspace (perm, iperm out).
template <class I> void amd_kernel(AmdWork<I>& w);
/// The approximate-minimum-fill kernel on the same workspace.
template <class I> void amf_kernel(AmdWork<I>& w);
/// Approximate minimum degree with quasi-dense rows set aside.
template <class I> void qamd_kernel(AmdWork<I>& w);

/// Runs method 1 (AMD), 2 (QAMD) or 3 (AMF) on a graph with pointers of type PE.
template <class PE> void run_amd_family(i4 method, i4 n, PE* pe, const i4* iw, i4* perm, i4* iperm);

/// mmd_order with its bookkeeping tuned: the nodes whose list holds at least dense_min
/// entries, at most dense_max of them (longest lists first), keep their list and
/// external degree outside the quotient graph; a node whose degree computation reads more
/// than 4 w + track_extra entries (w: the weight of the element being processed) has its
/// degree kept up to date from then on.  The order does not depend on the three values
/// (mmd_order itself uses 10 sqrt(n), up to 16, and 256).
i4 mmd_order_tuned(i4 n, const i4* pe, i4* iw, i4* iperm, i4* perm, i4 delta, i4* degree_head, i4* node_size,
                   i4* elim_link, i4* marker, i4 max_tag, i4 dense_min, i4 dense_max, i4 track_extra);

}  // namespace kx::kolt::detail
