// Private: the kernel families behind the ordering driver.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "sparse/solver/kolt.hpp"

namespace kx::kolt::detail {

/// Internal failure of an ordering kernel, turned into a returned error code.
struct KernelError {
    i4 code;
};

/// Work array with indices LB..LB+size-1 whose entries start unset: the kernels write
/// every entry before they read it, so the allocation is not paid for twice (zeroing a
/// list workspace of several times the graph's size cost as much as the ordering itself
/// on grid patterns).
template <class T, int LB = 1>
class WorkArray {
public:
    WorkArray() = default;
    explicit WorkArray(i8 n) : p_(std::make_unique_for_overwrite<T[]>(static_cast<std::size_t>(std::max<i8>(n, 0)))), n_(std::max<i8>(n, 0)) {}
    WorkArray(i8 n, T v) : WorkArray(n) { fill(v); }
    T& operator()(i8 i) { KX_CHECK_INDEX(i >= LB && i - LB < n_); return p_[i - LB]; }
    const T& operator()(i8 i) const { KX_CHECK_INDEX(i >= LB && i - LB < n_); return p_[i - LB]; }
    T* data() { return p_.get(); }
    i8 size() const { return n_; }
    i8 ub() const { return LB + n_ - 1; }
    void fill(T v) { std::fill_n(p_.get(), n_, v); }
    void swap(WorkArray& o) noexcept {
        std::swap(p_, o.p_);
        std::swap(n_, o.n_);
    }

private:
    std::unique_ptr<T[]> p_;
    i8 n_ = 0;
};

/// 1-based window of n entries on storage held elsewhere (a WorkArray or the caller's);
/// entry i is p[(i - 1) * Stride], so a Stride above 1 views one field of fixed-size
/// records.
template <class T, int Stride = 1>
class WorkSpan {
public:
    WorkSpan() = default;
    WorkSpan(T* p, i8 n) : p_(p), n_(n) {}
    T& operator()(i8 i) const { KX_CHECK_INDEX(i >= 1 && i <= n_); return p_[(i - 1) * Stride]; }
    T* data() const { return p_; }

private:
    T* p_ = nullptr;
    i8 n_ = 0;
};

/// Arrays of the approximate-minimum-degree kernels, 1-based, all of integer type I.
/// The list workspace iw, the node records and three plain per-node arrays are windows
/// on one block (one allocation, fewer fresh pages).  Five values of a node share a
/// record (20 bytes for 4-byte integers: list pointer and length, element count, the
/// degree-list links), so the kernels' scattered visits of a node mostly touch one cache
/// line; the supervariable sizes, element marks and degrees, read alone along long
/// lists (the dense rows of mixed models), stay plain arrays, where a list's neighbours
/// share cache lines.
inline constexpr int kNodeFields = 5;
template <class I>
using NodeSpan = WorkSpan<I, kNodeFields>;

template <class I>
struct AmdWork {
    WorkArray<I> block;
    WorkSpan<I> iw;
    NodeSpan<I> pe, len, iperm, perm, deglink;
    /// Supervariable sizes, element marks and degrees, arrays of their own behind the
    /// records: the scans of long lists (the dense rows of mixed models) read nothing
    /// else of a node, and read it with its neighbours' in one cache line.
    WorkSpan<I> svsize, wmark, degree;
    WorkArray<I, 0> deghead;      ///< degree lists 0..ub (also the hash buckets)
    Vec<I> dense_count;           ///< quasi-dense variant only
    Vec<std::int64_t> fillscore;  ///< approximate minimum fill only: scores and fill terms
    I n = 0, iwlen = 0, pfree = 0, ncompress = 0;
    // the quasi-dense kernel's modes (the wrappers' values by default)
    I total_weight = 0;      ///< summed sizes, the top of the degree range (0: n)
    int dense_variant = 2;   ///< 1: rows set aside only at the start, re-examined rows keep their degree
    I threshold_switch = 1;  ///< above 0: threshold from the list lengths; else total_weight
    bool given_sizes = false;  ///< svsize holds the caller's sizes on entry
};

/// Length of the list workspace of the wrappers for a graph ending at pfree - 1:
/// max(pfree + 2n, trunc(1.25 pfree)).
inline i8 amd_iwlen(i8 n, i8 pfree) { return std::max<i8>(pfree + 2 * n, static_cast<i8>(1.25 * static_cast<double>(pfree))); }
/// Entries of a block for the kernels: the list workspace, the node records
/// (kNodeFields entries a node, on a cache-line boundary), the supervariable sizes, the
/// element marks and the degrees.
inline i8 amd_block_length(i8 n, i8 pfree) { return amd_iwlen(n, pfree) + (kNodeFields + 3) * n + 16; }
/// The first node record of such a block: the first cache-line boundary at or after the
/// end of the list workspace (iwlen entries).
template <class I>
I* amd_records(I* block, i8 iwlen) {
    constexpr std::uintptr_t line = 64;
    I* q = block + iwlen;
    return q + ((line - reinterpret_cast<std::uintptr_t>(q) % line) % line) / sizeof(I);
}

/// Sizes the wrapper's workspace from a graph (pe(1..n+1) of type PE, iw) and copies
/// the graph in: iwlen = max(pfree + 2n, trunc(1.25 pfree)).
template <class I, class PE>
void amd_setup(i4 n, const PE* pe, const i4* iw, AmdWork<I>& w);
/// The same on a block of amd_block_length(n, pfree) entries that holds the graph
/// already: iw in front, pe(1..n+1) at amd_records (the records replace it).
void amd_setup_adopt(i4 n, i8 pfree, WorkArray<i4>& block, AmdWork<i4>& w);
/// The approximate-minimum-degree kernel on the workspace (perm, iperm out).
template <class I> void amd_kernel(AmdWork<I>& w);
/// The approximate-minimum-fill kernel on the same workspace.
template <class I> void amf_kernel(AmdWork<I>& w);
/// Approximate minimum degree with quasi-dense rows set aside.
template <class I> void qamd_kernel(AmdWork<I>& w);
/// The quasi-dense kernel on the caller's plain arrays, every mode (see ordering.hpp).
template <class I>
void qamd_kernel_arrays(I total_weight, I dense_variant, I threshold_switch, I* dense_count, I n, I iwlen, I* pe,
                        I& pfree, I* len, I* iw, I* svsize, I* iperm, I* perm, I& ncompress, I* degree, I* deghead,
                        I* deglink, I* wmark);

/// Runs method 1 (AMD), 2 (QAMD) or 3 (AMF) on a graph with pointers of type PE.
template <class PE> void run_amd_family(i4 method, i4 n, PE* pe, const i4* iw, i4* perm, i4* iperm);
/// The same on a 4-byte graph built in a block as amd_setup_adopt takes it (no private
/// copy); `block` comes back as scratch of the same size.
void run_amd_family_in_place(i4 method, i4 n, i8 pfree, WorkArray<i4>& block, i4* perm, i4* iperm);

/// The graph of build_graph (same lists in the same order) without clearing anything
/// first: pe(1..n+1) and iw(1..pe(n+1)-1) are written in full.
template <class IA, class PE>
void fill_graph(i4 n, const IA* ia, const i4* ja, PE* pe, i4* iw);

/// mmd_order with its bookkeeping tuned: the nodes whose list holds at least dense_min
/// entries, at most dense_max of them (longest lists first), keep their list and
/// external degree outside the quotient graph; a node whose degree computation reads more
/// than 4 w + track_extra entries (w: the weight of the element being processed) has its
/// degree kept up to date from then on.  The order does not depend on the three values
/// (mmd_order itself uses 10 sqrt(n), up to 16, and 256).
i4 mmd_order_tuned(i4 n, const i4* pe, i4* iw, i4* iperm, i4* perm, i4 delta, i4* degree_head, i4* node_size,
                   i4* elim_link, i4* marker, i4 max_tag, i4 dense_min, i4 dense_max, i4 track_extra);

}  // namespace kx::kolt::detail
