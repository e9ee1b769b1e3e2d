// Private helpers of the storage module: stop messages, index and range checks,
// 32-bit count limits, and the slot finder of the hash matrix.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "storage/types.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::sparsem::detail {

/// Stops with one free-format line (leading blank) of the items.
template <class... Args>
[[noreturn]] void stop_list(const Args&... items) {
    kx::stop(fio::list_text(items...));
}

/// Element indices must lie in 1..n: a row 0 would land in a slot that the conversions
/// treat as empty, a row beyond n outside every row-indexed array.
inline void check_element(std::string_view routine, i4 i, i4 j, i4 n) {
    if (i < 1 || i > n || j < 1 || j > n) [[unlikely]]
        stop_list(routine, ": element outside the matrix: row=", i, " column=", j, " order=", n);
}

/// The largest element count a sparse_ija can hold: its last row pointer is nel + 1.
inline constexpr i8 kIja4MaxElements = std::numeric_limits<i4>::max() - 1;

/// A count computed in 64 bits must fit the 32-bit compressed-row type.
inline void check_ija4_count(std::string_view routine, i8 nel) {
    if (nel > kIja4MaxElements) [[unlikely]]
        kx::stop_lines({fio::list_text(routine, ": element count does not fit the 32-bit row pointers of sparse_ija"),
                        fio::list_text("The upper limit & actual number of elements", kIja4MaxElements, nel),
                        fio::list_text("Use the 64-bit type sparse_ija8 for this matrix")});
}

/// Block ranges: rows i1..i2 and columns j1..j2 inside 1..n, step >= 1.
inline void check_block_range(std::string_view routine, i4 i1, i4 i2, i4 j1, i4 j2, i4 step, i4 n) {
    if (step < 1 || i1 < 1 || j1 < 1 || i2 < i1 || j2 < j1 || i2 > n || j2 > n) [[unlikely]]
        kx::stop_lines({fio::list_text(routine, ": abnormal range specified"),
                        fio::list_text("i1,i2=", i1, i2, "; j1,j2=", j1, j2, "; step=", step, "; n=", n)});
}

/// Block order nb = (i2 - i1) / step + 1.
inline i4 block_order(i4 i1, i4 i2, i4 step) { return (i2 - i1) / step + 1; }

}  // namespace kx::sparsem::detail

namespace kx::sparsem::detail {

/// Slot of (i, j) in find mode (0 when absent, -1 after the probe limit); no checks.
/// Safe to run concurrently on a table nobody changes.
i8 find_slot(const sparse_hashm& A, i4 i, i4 j, const storage_settings& st);
/// Value of (i, j) as get_hashm reads it, without its status and index tests.
inline r8 hash_value(const sparse_hashm& A, i4 i, i4 j, const storage_settings& st) {
    if (A.kind != 'f' && j < i) return 0.0;
    const i8 s = find_slot(A, i, j, st);
    return s > 0 ? A.x(3, s) : 0.0;
}

}  // namespace kx::sparsem::detail

#include <algorithm>
#include <vector>

namespace kx::sparsem::detail {

/// Deterministic partition of rows 1..n into blocks of about equal stored-element
/// counts.  It depends on the matrix alone, so per-block partial sums added in block
/// order give the same result on any number of threads (and on one).  Block b holds
/// rows bounds[b] .. bounds[b+1]-1.
template <class P>
std::vector<i4> row_partition(const Vec<P>& ia, i4 n, i8 nel) {
    const i8 nblocks = std::clamp<i8>(nel / 65536, 1, std::max<i8>(std::min<i8>(256, n), 1));
    std::vector<i4> bounds(static_cast<std::size_t>(nblocks) + 1);
    bounds[0] = 1;
    const P* p = ia.data();
    for (i8 b = 1; b < nblocks; ++b) {
        const i8 target = 1 + b * nel / nblocks;
        // first row whose first position is at or beyond the target
        const P* it = std::lower_bound(p, p + n, static_cast<P>(target));
        bounds[static_cast<std::size_t>(b)] = std::max<i4>(bounds[static_cast<std::size_t>(b - 1)],
                                                            static_cast<i4>(it - p) + 1);
    }
    bounds[static_cast<std::size_t>(nblocks)] = n + 1;
    return bounds;
}

}  // namespace kx::sparsem::detail
