// KOLT orderings: the ordering driver, the adjacency graph, the fill-reducing kernels,
// the elimination tree and its postorder.
//
// Conventions as in kolt.hpp: bare arrays point at element 1; routines over a pattern or
// a graph are templates over the pointer type (IA for ia, PE for the graph pointers),
// with the specified ..._i4 / ..._i8 names as forwarders.  perm is new-to-old, iperm
// old-to-new.
#pragma once

#include "sparse/solver/kolt.hpp"

namespace kx::kolt {

// ---------------------------------------------------------------- pattern checks, sizes

/// 0 for an acceptable pattern; -1 when ia(1) != 1; -k for the first k in 2..n+1 with
/// ia(k) < 1 or ia(k) < ia(k-1); k for the first position with ja(k) outside 1..n.
template <class IA> i8 check_ija_structure(i4 n, const IA* ia, const i4* ja);
/// Obsolete size routine: prints its two lines and stops the run (status 1; the
/// replacement is graph_length).
[[noreturn]] void get_size_for_graph(i4 n, i4 nnz);
/// glen: 2 for every stored entry off the diagonal.
template <class IA> i8 graph_length(i4 n, const IA* ia, const i4* ja);
/// iperm(perm(k)) = k; entries of perm outside 1..n are skipped.
void kolt_invert_perm(i4 n, const i4* perm, i4* iperm);
/// Seconds between two tick counts, allowing one wrap of the counter.
double kolt_elapsed_time(i4 t0, i4 t1);

// ---------------------------------------------------------------- adjacency graph

/// Symmetric adjacency lists without self-loops (duplicates kept): pe(1..n+1), iw.
/// iwsize is the allocated length of iw (zeroed first).  status (optional) receives 0:
/// the counts are kept in pe, no memory is requested.
template <class IA, class PE>
void build_graph(i4 n, const IA* ia, const i4* ja, PE* pe, i4* iw, i8 iwsize, i4* status = nullptr);

// ---------------------------------------------------------------- elimination tree

/// Both triangles of P A P' without the diagonal: ia_adj(1..n+1), ja_adj(glen).
template <class IA, class PA>
void permute_structure(i4 n, const IA* ia, const i4* ja, const i4* iperm, PA* ia_adj, i4* ja_adj);
/// Each row's neighbours below it in P A P' (A given by its pattern, P by iperm; the
/// diagonal left out): row r is lows(ptr(r-1) .. ptr(r)-1), ptr(0) = 1; lows holds
/// graph_length / 2 entries.
template <class IA, class PA>
void lower_structure(i4 n, const IA* ia, const i4* ja, const i4* iperm, PA* ptr, i4* lows);
/// Elimination tree of a structure (only neighbours below the row are read).
template <class PA> void find_etree(i4 n, const PA* ia_adj, const i4* ja_adj, i4* parent);
/// Postorder of a forest: roots ascending, children ascending, each node after its subtree.
void postorder_etree(i4 n, const i4* parent, i4* post);
/// Renumbers tree and pair by the postorder: perm(k) := perm(post(k)), iperm its inverse.
void relabel_etree(i4 n, i4* parent, i4* post, i4* perm, i4* iperm);
/// Elimination tree of P A P' (A given by its pattern, P by iperm).  Returns 0, or a
/// nonzero status when memory runs out (parent unwritten).
template <class IA> i4 find_tree(i4 n, const IA* ia, const i4* ja, const i4* iperm, i4* parent);

// ---------------------------------------------------------------- ordering kernels

/// Approximate minimum degree on a graph (pe(1..n+1) of type PE, iw); pe is overwritten.
template <class PE> void amd_order(i4 n, PE* pe, const i4* iw, i4* perm, i4* iperm);
/// Approximate minimum degree with quasi-dense rows set aside, on the same graph form.
template <class PE> void qamd_order(i4 n, PE* pe, const i4* iw, i4* perm, i4* iperm);
/// The quasi-dense kernel itself on plain arrays (all 4-byte or all 8-byte; arrays point
/// at element 1): the wrappers' call is (n, 2, 1, ..., svsize(1) = -1).  total_weight is
/// the sum of the sizes and the top of the degree range; dense_variant 1 sets rows aside
/// only at the start and lets a re-examined row keep its last approximate degree;
/// threshold_switch <= 0 sets aside only rows adjacent to everything; svsize(1) >= 0 on
/// entry gives the sizes (their positions are then packed into 1..n).  pe comes back as
/// the assembly tree, pfree as the peak length, perm/iperm as the order; iw is
/// destroyed; deghead and deglink are the kernel's own work (not read or written).
void qamd_kernel_i4(i4 total_weight, i4 dense_variant, i4 threshold_switch, i4* dense_count, i4 n, i4 iwlen,
                           i4* pe, i4& pfree, i4* len, i4* iw, i4* svsize, i4* iperm, i4* perm, i4& ncompress,
                           i4* degree, i4* deghead, i4* deglink, i4* wmark);
void qamd_kernel_i8(i8 total_weight, i8 dense_variant, i8 threshold_switch, i8* dense_count, i8 n, i8 iwlen,
                           i8* pe, i8& pfree, i8* len, i8* iw, i8* svsize, i8* iperm, i8* perm, i8& ncompress,
                           i8* degree, i8* deghead, i8* deglink, i8* wmark);
/// Approximate minimum fill on the same graph form.
template <class PE> void amf_order(i4 n, PE* pe, const i4* iw, i4* perm, i4* iperm);
/// Dense-row pre-pass and AMD on the rest (the graph pe, iw is overwritten by the reduced
/// graph).  factor: the threshold is trunc(factor sqrt(n)); ndense (optional) receives the
/// number of dense rows; intkind 8 runs the 8-byte kernel.
template <class IA>
void amdpre_order(i4 n, const IA* ia, const i4* ja, i4* pe, i4* iw, i4* perm, i4* iperm, r8 factor = 1.0,
                  i4* ndense = nullptr, i4 verbosity = 0, i4 intkind = 4);
/// Ordering code 11 (the original dense-row variant): not offered.  Prints "original
/// amdpre:" and "Not supported in this version." and returns error 6 (the run goes on).
i4 amdpre_original(i4 n, const i4* pe, const i4* iw, i4* perm, i4* iperm);
/// The graph of the rows with redmap(i) > 0, renumbered by redmap, into pe and iw.
template <class IA, class PE>
void build_reduced_graph(i4 n, const IA* ia, const i4* ja, const i4* redmap, PE* pe, i4* iw);
inline void build_reduced_graph_i4(i4 n, const i4* ia, const i4* ja, const i4* redmap, i4* pe, i4* iw) {
    build_reduced_graph<i4, i4>(n, ia, ja, redmap, pe, iw);
}
/// The pre-pass without the ordering (amdpre_order runs the same code): finds the dense
/// rows of the graph pe, iw (denselist, in the order found; n entries of room), numbers
/// the kept rows (redmap: 1..nsparse, 0 for a dense row) and, when a row was dense,
/// writes the reduced graph into pe and iw ("found a reduced graph" at verbosity 3).
/// The _i4to8 form reads and writes an 8-byte pe.
void reduce_dense_rows_i4(i4 n, const i4* ia, const i4* ja, i4* pe, i4* iw, i4* redmap, i4* denselist,
                          r8 factor = 1.0, i4* ndense = nullptr, i4* nsparse = nullptr, i4 verbosity = 0);
void reduce_dense_rows_i4to8(i4 n, const i4* ia, const i4* ja, i8* pe, i4* iw, i4* redmap, i4* denselist,
                             r8 factor = 1.0, i4* ndense = nullptr, i4* nsparse = nullptr, i4 verbosity = 0);
/// From the order of the reduced graph (perm, iperm(1..nsparse)) to the full pair: the
/// kept rows in that order, then the dense rows, the first found last.
void expand_reduced_order(i4 n, const i4* redmap, const i4* denselist, i4* perm, i4* iperm, i4 ndense, i4 nsparse);
/// Multiple minimum degree on the graph pe(1..n+1), iw (both triangles, no diagonal; iw
/// is overwritten by the quotient graph).  iperm (old to new) and perm (new to old) out;
/// delta: nodes up to the step's minimum degree + delta are eliminated in one step
/// (negative: one node per step; clamped to [-1, n]); the four work arrays have n
/// entries; max_tag > n + delta + 1.  Returns the bound on the number of row subscripts
/// a compressed-subscript symbolic factorization of the ordered pattern needs.
i4 mmd_order(i4 n, const i4* pe, i4* iw, i4* iperm, i4* perm, i4 delta, i4* degree_head, i4* node_size,
             i4* elim_link, i4* marker, i4 max_tag);
/// The stand-alone steps of mmd_order (it runs the same code): initialisation of the
/// degree lists (fwd = iperm, bwd = perm), elimination of one node, the degree update
/// after a multiple-elimination step (ehead: the step's first element; min_index and tag
/// in/out), and the final numbering (perm, iperm out from the links and node_size).
void mmd_init(i4 n, const i4* pe, const i4* iw, i4* degree_head, i4* fwd, i4* bwd, i4* node_size, i4* elim_link,
              i4* marker);
void mmd_eliminate(i4 node, const i4* pe, i4* iw, i4* degree_head, i4* fwd, i4* bwd, i4* node_size, i4* elim_link,
                   i4* marker, i4 max_tag, i4 tag);
void mmd_update(i4 ehead, i4 n, const i4* pe, i4* iw, i4 delta, i4& min_index, i4* degree_head, i4* fwd, i4* bwd,
                i4* node_size, i4* elim_link, i4* marker, i4 max_tag, i4& tag);
void mmd_number(i4 n, i4* perm, i4* iperm, const i4* node_size);
/// mmd_order with its own work arrays and max_tag 2147483647; returns the bound.
i4 mmd_order_i4(i4 n, const i4* pe, i4* iw, i4* perm, i4* iperm, i4 delta = 0);
/// Quotient minimum degree on the graph pe(1..n+1), iw (both triangles, no diagonal, no
/// elbow room; iw is overwritten by the quotient graph).  perm (new to old) and iperm (old
/// to new) out; degree, marker, reach_set, neighbour_set, node_size and node_link are work
/// arrays of n entries; subscript_bound receives the sum of the pivots' degrees.  Checks
/// nothing; n < 1 returns at once.
void qmd_order(i4 n, const i4* pe, i4* iw, i4* perm, i4* iperm, i4* degree, i4* marker, i4* reach_set,
               i4* neighbour_set, i4* node_size, i4* node_link, i4& subscript_bound);
/// Degree update (and merging of indistinguishable nodes) of the count nodes in list.
void qmd_update(const i4* pe, const i4* iw, i4 count, const i4* list, i4* degree, i4* node_size, i4* node_link,
                i4* marker, i4* reach_scratch, i4* neighbour_scratch);
/// Merges the indistinguishable nodes adjacent to the count eliminated nodes in list.
void qmd_merge(const i4* pe, const i4* iw, i4* degree, i4* node_size, i4* node_link, i4* marker, i4 base_degree,
               i4 count, const i4* list, i4* reach_scratch, i4* overlap);
/// Reachable set of root through eliminated nodes, and root's eliminated neighbours.
void qmd_reach(i4 root, const i4* pe, const i4* iw, const i4* degree, i4* marker, i4& reach_count, i4* reach_set,
               i4& neighbour_count, i4* neighbour_set);
/// Quotient-graph transformation after root's elimination.
void qmd_transform(i4 root, const i4* pe, i4* iw, const i4* marker, i4 reach_count, const i4* reach_set,
                   const i4* neighbour_set);

/// Placeholders of 8-byte-index forms of the outside orderings (no driver calls them):
/// each prints its "not implemented yet" line and returns the identity in perm and iperm
/// (n entries); GENMMD8 ignores delta and sets flag (when given) to 1.
void METIS_NodeND8(i8 n, const i8* xadj, const i8* adjncy, i8* perm, i8* iperm);
void GENMMD8(i8 n, const i8* xadj, const i8* adjncy, i8* perm, i8* iperm, i8 delta, i8* flag = nullptr);

// ---------------------------------------------------------------- classic column routines

/// Factor column pointers factor_ptr(1..n+1) and compressed row subscripts of the graph
/// (pe, iw in the old numbering) under perm/iperm.  subscript_bound: in the capacity of
/// subscripts, out subscript_ptr(n).  Work arrays of n entries.  Returns the flag: 0 done,
/// 1 when the capacity is too small (outputs partly written).
i4 symbolic_fact_compressed(i4 n, const i4* pe, const i4* iw, const i4* perm, const i4* iperm, i4* factor_ptr,
                            i4& factor_size, i4* subscript_ptr, i4* subscripts, i4& subscript_bound,
                            i4* sorted_rows, i4* feeder_list, i4* row_owner);
/// Single-precision left-looking Cholesky on that structure: values (below-diagonal
/// entries, overwritten by L), diag (overwritten by the diagonal of L).  Returns 1 at the
/// first pivot that is not positive, else 0.  Adds its operations to `ops` (by default the
/// process-wide counter below).
double& operation_count();
i4 numeric_fact_single(i4 n, const i4* factor_ptr, r4* values, const i4* subscript_ptr, const i4* subscripts,
                       r4* diag, i4* update_link, i4* update_pos, r4* update_sum, double& ops = operation_count());

// ---------------------------------------------------------------- default method

/// The dense-row test of the default ordering: the first row that QAMD would set aside
/// at its start (its degree d in the adjacency graph, duplicates counted, with d + 1 at or
/// above QAMD's threshold from the list lengths: t = max(1, longest list), a = the
/// average list length, 10 a + (t - a)/10 + 1, or n when that lies outside 2..n); 0 when
/// there is none.  degree and threshold receive the row's degree and the threshold.
/// Columns outside 1..n are skipped (the ordering refuses such a pattern).
template <class IA> i4 first_quasi_dense_row(i4 n, const IA* ia, const i4* ja, i8& degree, i8& threshold);

// ---------------------------------------------------------------- driver

/// Orders the pattern with method (0 METIS, 1 AMD, 2 QAMD, 3 AMF, 4 MMD, 5 AMDPRE,
/// 8 natural, 9 user, 11 AMDpre0), postorders it (iparm(23) > 0, not for 8 and 9),
/// checks the pair and leaves it in the state with status 10.  perm_arg is read for
/// method 9 and receives perm on success; iperm_arg receives iperm.  Returns the error.
template <class IA>
i4 kolt_order(i4 n, const IA* ia, const i4* ja, i4 method, i4* perm_arg = nullptr, i4* iperm_arg = nullptr,
              i4 verbosity = 0, kolt_state& st = kolt_default_state());

// ---------------------------------------------------------------- specified names

inline i8 check_ija8_structure(i4 n, const i8* ia, const i4* ja) { return check_ija_structure<i8>(n, ia, ja); }
inline i8 graph_length_i4(i4 n, const i4* ia, const i4* ja) { return graph_length<i4>(n, ia, ja); }
inline i8 graph_length_i8(i4 n, const i8* ia, const i4* ja) { return graph_length<i8>(n, ia, ja); }
inline void build_graph_i4(i4 n, const i4* ia, const i4* ja, i4* pe, i4* iw, i8 iwsize, i4* status = nullptr) {
    build_graph<i4, i4>(n, ia, ja, pe, iw, iwsize, status);
}
inline void build_graph_i4to8(i4 n, const i4* ia, const i4* ja, i8* pe, i4* iw, i8 iwsize, i4* status = nullptr) {
    build_graph<i4, i8>(n, ia, ja, pe, iw, iwsize, status);
}
inline void build_graph_i8(i4 n, const i8* ia, const i4* ja, i8* pe, i4* iw, i8 iwsize, i4* status = nullptr) {
    build_graph<i8, i8>(n, ia, ja, pe, iw, iwsize, status);
}
inline void permute_structure_i4(i4 n, const i4* ia, const i4* ja, const i4* iperm, i4* ia_adj, i4* ja_adj) {
    permute_structure<i4, i4>(n, ia, ja, iperm, ia_adj, ja_adj);
}
inline void permute_structure_i4p8(i4 n, const i4* ia, const i4* ja, const i4* iperm, i8* ia_adj, i4* ja_adj) {
    permute_structure<i4, i8>(n, ia, ja, iperm, ia_adj, ja_adj);
}
inline void permute_structure_i8p4(i4 n, const i8* ia, const i4* ja, const i4* iperm, i4* ia_adj, i4* ja_adj) {
    permute_structure<i8, i4>(n, ia, ja, iperm, ia_adj, ja_adj);
}
inline void permute_structure_i8(i4 n, const i8* ia, const i4* ja, const i4* iperm, i8* ia_adj, i4* ja_adj) {
    permute_structure<i8, i8>(n, ia, ja, iperm, ia_adj, ja_adj);
}
inline void find_etree_i4(i4 n, const i4* ia_adj, const i4* ja_adj, i4* parent) { find_etree<i4>(n, ia_adj, ja_adj, parent); }
inline void find_etree_i8(i4 n, const i8* ia_adj, const i4* ja_adj, i4* parent) { find_etree<i8>(n, ia_adj, ja_adj, parent); }
inline void amd_order_i4(i4 n, i4* pe, const i4* iw, i4* perm, i4* iperm) { amd_order<i4>(n, pe, iw, perm, iperm); }
inline void amd_order_i8(i4 n, i8* pe, const i4* iw, i4* perm, i4* iperm) { amd_order<i8>(n, pe, iw, perm, iperm); }
inline void qamd_order_i4(i4 n, i4* pe, const i4* iw, i4* perm, i4* iperm) { qamd_order<i4>(n, pe, iw, perm, iperm); }
inline void qamd_order_i8(i4 n, i8* pe, const i4* iw, i4* perm, i4* iperm) { qamd_order<i8>(n, pe, iw, perm, iperm); }
inline void amf_order_i4(i4 n, i4* pe, const i4* iw, i4* perm, i4* iperm) { amf_order<i4>(n, pe, iw, perm, iperm); }
inline void amf_order_i8(i4 n, i8* pe, const i4* iw, i4* perm, i4* iperm) { amf_order<i8>(n, pe, iw, perm, iperm); }
inline i4 kolt_order_i4(i4 n, const i4* ia, const i4* ja, i4 method, i4* perm = nullptr, i4* iperm = nullptr,
                        i4 verbosity = 0, kolt_state& st = kolt_default_state()) {
    return kolt_order<i4>(n, ia, ja, method, perm, iperm, verbosity, st);
}
inline i4 kolt_order_i8(i4 n, const i8* ia, const i4* ja, i4 method, i4* perm = nullptr, i4* iperm = nullptr,
                        i4 verbosity = 0, kolt_state& st = kolt_default_state()) {
    return kolt_order<i8>(n, ia, ja, method, perm, iperm, verbosity, st);
}

}  // namespace kx::kolt
