// KOLT symbolic analysis: permuted upper pattern, row structure of the factor,
// supernodes and their tree, panel size, and the driver that lays out the sx2 storage.
//
// Conventions as in kolt.hpp and ordering.hpp.  Column counts and every size of the
// factor are 64-bit.
#pragma once

#include <cstddef>
#include <limits>

#include "sparse/solver/kolt.hpp"

namespace kx::kolt {

// ---------------------------------------------------------------- permuted upper pattern

/// Row min(a,b) of the result holds max(a,b) for every stored entry, a = iperm(i),
/// b = iperm(ja(k)); an input row without entries adds its diagonal.  ia_perm(n+1),
/// ja_perm sized n + nnz + 1 by the caller.  sort: sort every row afterwards.
template <class IA>
void find_permuted_structure2(i4 n, const IA* ia, const i4* ja, const i4* iperm, IA* ia_perm, i4* ja_perm,
                              bool sort = false);
/// Sorts each row of two or more entries ascending (quicksort, insertion sort below 22).
template <class IA> void sort_matrix_indices(i4 n, const IA* ia_perm, i4* ja_perm);
/// Sorts x(1..m) ascending by the same rule (x points at element 1).
void sort_index_row(i4* x, i8 m);

// ---------------------------------------------------------------- row structure of L

/// Row lists of every column of L (compressed: one list per supernode), column counts
/// (colcount(1..n)), ns = owning columns, total = rows held in the owners' lists.
template <class IA>
void find_row_indices_compressed(i4 n, const IA* ia_perm, const i4* ja_perm, const i4* parent, Vec<i8>& colcount,
                                 Vec<RowIndices>& row_indices, i4& ns, i8& total);
/// Stores the m rows buf(1..m) of column j, sharing column j-1's owner list when it can.
/// Returns 1 when a new list was allocated, 0 when the column shares.
i4 store_compressed_row_list(Vec<RowIndices>& row_indices, i4 j, i4 m, const Vec<i4>& buf);
/// The same without compression (every column owns its list).
void find_row_indices(i4 n, const i4* ia_perm, const i4* ja_perm, const i4* parent, Vec<i8>& colcount,
                      Vec<RowIndices>& row_indices, i4 verbosity = 0);
/// Inserts the entries of list(1..m) not below head into the ascending linked list that
/// starts at head (link(r): the next larger entry; the list ends in a value above every
/// entry); list must be ascending.  The third argument is not read.  Arrays point at
/// element 1.
void merge_index_list(i8 m, const i4* list, const i4* unused, i4 head, i4* link);
/// Entry k gets count m and its own copy of list(1..m) (the entry holds no list on entry;
/// owner and start are left alone); done := 1.
void store_index_list(Vec<RowIndices>& row_indices, i4 k, i4 m, const i4* list, i4& done);
/// Prints the compressed and uncompressed totals (and, unless quiet, every list).
void print_row_index_statistics(const Vec<RowIndices>& row_indices, bool quiet = false);
/// The two total lines of print_row_index_statistics.
void print_row_index_totals(i8 compressed, i8 uncompressed);

/// The column counts of the same factor (diagonal included) without building its rows:
/// about linear work in the stored entries (the row lists above cost the nonzeros of L).
/// work: 3(n+1) entries of scratch the caller lends (allocated here when null).
template <class IA>
void count_factor_columns(i4 n, const IA* ia_perm, const i4* ja_perm, const i4* parent, Vec<i8>& colcount,
                          i4* work = nullptr);
/// The rows below the diagonal block of each supernode of a partition (tree
/// snode_parent, column -> supernode map sol2snode(1..n); each supernode a chain of
/// parent and child columns), ascending, from the lower structure of the permuted
/// pattern (lo_ptr(n+1), lows: row k lists the columns i < k of its stored entries, as
/// lower_structure gives it): supernode s's rows go to rows(xrow(s) .. xrow(s+1)-1)
/// (1-based), which the caller sized from the column counts.  Work about the stored
/// entries plus those rows.  False when the counts do not fit the pattern.  work:
/// 24(ns+1) bytes of scratch, 8-byte aligned, the caller lends (allocated here when null).
template <class IA>
bool find_supernode_rows(i4 n, const IA* lo_ptr, const i4* lows, i4 ns, const Vec<i4>& snode_parent,
                         const Vec<i4>& sol2snode, const Vec<i8>& xrow, i4* rows, std::byte* work = nullptr);
/// The same rows from the upper structure of the permuted pattern (up_ptr(n+1), highs:
/// row j lists the rows i > j of its stored entries) and the partition snode(1..ns+1):
/// each supernode gathers its columns' entries and its children's rows, then sorts
/// them.  More work than the walk above, but every supernode reads and writes memory
/// close to where the previous one did, which pays on large trees whose rows do not fit
/// in the cache.  Children must come before their parents (snode_parent(s) > s).
template <class IA>
bool gather_supernode_rows(i4 n, const IA* up_ptr, const i4* highs, i4 ns, const Vec<i4>& snode,
                           const Vec<i4>& snode_parent, const Vec<i8>& xrow, i4* rows);
/// The mirror of lower_structure: row r lists the neighbours above it, highs(ptr(r-1) ..
/// ptr(r)-1) in no particular order; as many entries as lower_structure gives.
template <class IA, class PA>
void upper_structure(i4 n, const IA* ia, const i4* ja, const i4* iperm, PA* ptr, i4* highs);
/// find_etree with the caller's scratch: ancestor(0..n), needs no clearing.
template <class PA> void find_etree_in(i4 n, const PA* ia_adj, const i4* ja_adj, i4* parent, i4* ancestor);
/// The transpose of a 1-based compressed structure of n rows with column numbers in
/// 1..n (ptr(n+1), idx): row c of (tptr, tidx) lists the rows holding c, ascending.
template <class PA>
void transpose_structure(i4 n, const PA* ptr, const i4* idx, PA* tptr, i4* tidx);

// ---------------------------------------------------------------- supernodes

/// Fundamental supernodes: columns d..d+i-1 while parent(c) = c+1 and colcount falls by one.
void count_maximal_supernodes(i4 n, const i4* parent, const Vec<i8>& colcount, i4& ns);
void find_maximal_supernode(i4 n, const i4* parent, const Vec<i8>& colcount, i4& ns, Vec<i4>* snode);
/// ns and the rows below the diagonal blocks of the fundamental supernodes (the sum of
/// colcount(first column) - width), without the partition itself.
void count_maximal_supernodes(i4 n, const i4* parent, const Vec<i8>& colcount, i4& ns, i8& rows_below);
/// The same partition written against each supernode's first column f (column j+1 joins
/// while parent(j) = j+1 and colcount(j+1) = colcount(f) - (j+1-f)): first(1..ns+1) like
/// snode when given, and with it map(1..n), the supernode of every column.
void find_supernode_partition(i4 n, const i4* parent, const Vec<i8>& colcount, i4& ns, Vec<i4>* first = nullptr,
                              Vec<i4>* map = nullptr);
/// Merges small supernodes into wider ones (their blocks then store some zeros).  A
/// supernode joins the supernode after it when that one is its parent in the supernodal
/// tree (snode_parent, as find_supernodal_etree_v1 gives it), so the merged columns stay
/// contiguous; it joins while the merged block stays narrow or mostly nonzero (see
/// symbolic_steps.cpp for the rule).  snode(1..ns+1) and ns are replaced by the merged
/// partition, and colcount(j) of every column of a merged supernode by the rows its block
/// stores for it (its diagonal block from j on and the rows below); the columns of an
/// unmerged supernode keep theirs.  No merged supernode gets wider than max_width (the
/// split width: a split merged supernode would lose rows its pieces store).  Returns the
/// zeros the merged blocks store.
i8 merge_supernodes(i4& ns, Vec<i4>& snode, const Vec<i4>& snode_parent, Vec<i8>& colcount,
                    i8 max_width = std::numeric_limits<i4>::max());
/// 0 when snode(1..ns+1) is strictly increasing, else the first bad s (after a line).
i4 check_supernodal_structure(i4 ns, const Vec<i4>& snode);
/// snode_parent(s) = supernode of parent(last column of s), 0 for a root.
void find_supernodal_etree_v1(const i4* parent, i4 ns, const Vec<i4>& snode, Vec<i4>& snode_parent);

// ---------------------------------------------------------------- storage sizing

struct FactorCounts {
    i8 nLNZ = 0;        ///< values of ELNZ
    i8 row_total = 0;   ///< sum over supernodes of width + rows below
    i8 nBSUB = 0;       ///< rows below the diagonal blocks
};
/// Sizes of the sx2 storage for a partition and panel size p.
FactorCounts count_factor_storage(i4 ns, const Vec<i4>& snode, const Vec<i8>& colcount, i8 p);

// ---------------------------------------------------------------- driver

/// Symbolic analysis of the pattern ordered before (status >= 10): lays out the sx2
/// storage in the state and sets status 20.  Returns the error code.
template <class IA>
i4 kolt_symfac(i4 n, const IA* ia, const i4* ja, i4 verbosity = 0, kolt_state& st = kolt_default_state());

/// The earlier form of the driver (32-bit row pointers): uncompressed row lists, no
/// error lines, no memory report, 11-column statistics; the same storage and cells.
/// Where the second phase of symbolic_fact_compressed8 writes the factor index.
struct SupernodeIndexOut {
    i4 ns = 0;
    const Vec<i4>* snode = nullptr;
    Vec<i8>* EXTLNZ = nullptr;
    Vec<i8>* XBSUB = nullptr;
    Vec<i4>* BSUB = nullptr;
    Vec<i4>* sol2snode = nullptr;
    i8 P = 256;
};
/// Compressed-subscript symbolic factorization of a graph already in the new numbering
/// (ia_adj, ja_adj: both triangles, no diagonal), 64-bit and with a subscript store that
/// grows by half when full.  capacity: in the first size (below 1: estimated from the
/// graph), out the subscripts stored.  colcount(1..n) out (diagonal included).  With
/// index, also fills EXTLNZ, XBSUB, BSUB and sol2snode of the given partition.  Returns 0,
/// or 1 when its own arrays cannot be allocated (nothing computed).
i4 symbolic_fact_compressed8(i4 n, const i4* ia_adj, const i4* ja_adj, i8& capacity, Vec<i8>& colcount,
                             const SupernodeIndexOut* index = nullptr);
/// The storage count from the column counts of the first column of each supernode
/// (assumes counts fall by one across a supernode); roots wider than P are panel-packed.
FactorCounts count_factor_storage2(i4 n, const Vec<i8>& colcount, i4 ns, const Vec<i4>& snode,
                                   const Vec<i4>& snode_parent, i8 P);
/// Symbolic analysis through the compressed-subscript factorization (32-bit pointers):
/// status 20 and the sx2 index without EXIDIAG; iparm(45) = subscripts stored.  Prints
/// only the statistics blocks (verbosity 3 or more).  Returns the error code.
i4 kolt_symfac_compressed(i4 n, const i4* ia, const i4* ja, i4 verbosity = 0, kolt_state& st = kolt_default_state());
i4 kolt_symfac_old(i4 n, const i4* ia, const i4* ja, i4 verbosity = 0, kolt_state& st = kolt_default_state());
inline i4 kolt_symfac_old_entry(i4 n, const i4* ia, const i4* ja, i4 verbosity = 0, kolt_state& st = kolt_default_state()) {
    return kolt_symfac_old(n, ia, ja, verbosity, st);
}

inline i4 kolt_symfac_i4(i4 n, const i4* ia, const i4* ja, i4 verbosity = 0, kolt_state& st = kolt_default_state()) {
    return kolt_symfac<i4>(n, ia, ja, verbosity, st);
}
inline i4 kolt_symfac_i8(i4 n, const i8* ia, const i4* ja, i4 verbosity = 0, kolt_state& st = kolt_default_state()) {
    return kolt_symfac<i8>(n, ia, ja, verbosity, st);
}

}  // namespace kx::kolt
