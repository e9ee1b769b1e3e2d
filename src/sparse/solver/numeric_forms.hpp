// Further forms of the numeric factorization that no task reaches: the self-contained and
// the debug left-looking factorizations with their trapezoid kernels, the extend-add and
// sorted-accumulation kernels, the relative indices of frontal matrices, and the two
// multifrontal factorizations with their kernels and their work-size estimator.
//
// Vocabulary (besides numeric.hpp)
//   front        frontal matrix of a supernode with w columns and nb rows below: positions
//                1..w are its own columns, w+1..w+nb its row list.  Split form: D (F11,
//                w x w, ld w) and B (F21, nb x w, ld nb) in place in the factor block, and
//                the update matrix U (F22, nb x nb, ld nb) outside it.
//   update       U after the supernode is factorized: U - B*B' (lower triangle).  It is
//   matrix       added into the parent's front at the relative indices ridx of its rows
//                (extend-add), and every entry read is cleared.
//   forms of U   full (ld = order), packed lower (column j holds rows j..m one after the
//                other), column-start (column j from its diagonal at colstart(j)),
//                panel-packed (the storage's panel rule, any order; pdiag(j) 1-based
//                diagonal positions, element (i,j) at pdiag(j) + (i-j)).
//   update       records (key, first index, last index, first value, last value), record
//   stack        0 all zero; the indices of a record are its rows' ridx in an int32
//                store, its values its packed lower triangle in a real64 store.
//   postorder    the supernodes of a multifrontal factorization must be numbered in a
//                postorder of the supernodal tree (every subtree on consecutive numbers,
//                each parent after its children); other numberings are refused.
//
// Argument order: inputs, in/out, outputs, workspace.  Indices in formulas are 1-based.
// Thread safety: nothing is kept between calls; the factorizations run on the calling
// thread and may run concurrently on distinct factors.
#pragma once

#include <cstdint>

#include "sparse/solver/numeric.hpp"

namespace kx::kolt {

// ---------------------------------------------------------------- left-looking forms
/// Self-contained Kachman left-looking factorization with the packed-trapezoid update
/// scheme and its own table of diagonal positions.  Prints "SNLL LDL=" with the flag, and
/// "* LDL conversion is not performed." when ldl is false.  tmp_len >= the dry run's
/// max_mem, glist_len >= the largest column count.
SnllResult supernodal_sx2_snll_ldl(const Sx2Ref& f, bool ldl, double tol1, double tol2, i4 block_width, i8 glist_len,
                                   i8 tmp_len);
/// The same arithmetic, traced: prints the whole factor after every step (for small
/// matrices) and writes one timing line per supernode on channel 100.
SnllResult supernodal_sx2_snll_omp_test(const Sx2Ref& f, bool ldl, double tol1, double tol2, i4 block_width,
                                        i8 glist_len, i8 tmp_len);

/// Scattered update of a panel-packed J by K's remaining rows (L_K(l,c) =
/// ELNZ(pos + l + (c-1)*nbk)): table is J's diagonal table from its first column on.
void scatter_update_packed(i4 X, i4 U, i4 V, i8 pos, i4 w, i8 nbk, const i8* table, const double* elnz, double* jb,
                           const i4* glist, double* scratch);
/// Scattered update of a dense J (w columns, nb rows below) into its packed trapezoid.
void scatter_update_trapezoid(i4 X, i4 U, i4 V, i8 pos, i4 w, i8 nb, i8 nbk, const double* elnz, double* trap,
                              const i4* glist, double* scratch);
/// Subtracts the packed trapezoid from J's block (diagonal block, then the rectangle when
/// nb >= 1) and zeroes it.
void subtract_trapezoid_update(i4 w, i8 nb, double* jb, double* trap);
/// Walks J's update list without arithmetic: list gets the supernodes walked, left their
/// new remaining counts; K is relinked as the factorization does.  Returns the count.
i4 collect_update_list(i4 J, i4* link, i4* nleft, i4* list, i4* left, const i4* sol2snode, const i8* xbsub,
                       const i4* bsub, i4 lastcol);

// ---------------------------------------------------------------- extend-add
/// A record of the update stack (five int64 values).
struct UpdateRecord {
    i8 key = 0;     ///< the parent the update belongs to
    i8 first = 0;   ///< first / last position of its relative indices in the index store
    i8 last = 0;
    i8 start = 0;   ///< first / last position of its values in the value store
    i8 end = 0;
};

// Target(r,c) += source(j,i) for r = ind(j), c = ind(i), j >= i; every source entry read
// is cleared.  Split targets: F11 (w x w), F21 (nb x w), F22 (nb x nb), column-major.
void extend_add_packed(i4 w, i4 nb, double* f11, double* f21, double* f22, i4 m, const i4* ind, double* source);
void extend_add_full(i4 w, i4 nb, double* f11, double* f21, double* f22, i4 m, const i4* ind, double* source);
void extend_add_colstart(i4 w, i4 nb, double* f11, double* f21, double* f22, i4 m, const i4* ind, double* source,
                         const i4* colstart);
void extend_add_packed_sorted(i4 w, i4 nb, double* f11, double* f21, double* f22, i4 m, const i4* ind, double* source);
/// F22 element (r,c) at F22 position table(c-w) + (r-c).
void extend_add_packed_diagf22(i4 w, i4 nb, double* f11, double* f21, double* f22, const i8* table, i4 m,
                               const i4* ind, double* source);
void extend_add_packed_diagf22_sorted(i4 w, i4 nb, double* f11, double* f21, double* f22, const i4* table, i4 m,
                                      const i4* ind, double* source);
/// F22 panel-packed (p, P).
void extend_add_packed_panelf22(i4 w, i4 nb, i4 P, i4 p, double* f11, double* f21, double* f22, i4 m, const i4* ind,
                                double* source);
/// Panel-packed source (p, P).
void extend_add_panel_dense(i4 w, i4 nb, double* f11, double* f21, double* f22, i4 P, i4 p, i4 m, const i4* ind,
                            double* source);
void extend_add_panel_panelf22(i4 w, i4 nb, i4 P, i4 p, double* f11, double* f21, double* f22, i4 m, const i4* ind,
                               double* source);
/// Single panel-packed target (p, P).
void extend_add_packed_to_panel(i4 P, i4 p, double* target, i4 m, const i4* ind, double* source);
void extend_add_full_to_panel(i4 P, i4 p, double* target, i4 m, const i4* ind, double* source);
void extend_add_panel_to_panel(i4 P, i4 p, double* target, i4 m, i4 Ps, i4 ps, const i4* ind, double* source);
/// Single target through its diagonal table: (r,c) at table(c) + (r-c).
void extend_add_packed_to_block(double* target, const i8* table, i4 m, const i4* ind, double* source);
void extend_add_colstart_to_block(double* target, const i4* table, i4 m, const i4* ind, double* source,
                                  const i4* colstart);
/// Adds and pops every record on top whose key is key (record 0 must hold another key).
void extend_add_pop(i4 w, i4 nb, i4& top, const UpdateRecord* stack, const i4* istore, double* vstore, i8 key,
                    double* f11, double* f21, double* f22);
void extend_add_pop_panel(i4& top, const UpdateRecord* stack, const i4* istore, double* vstore, i8 key, i4 P, i4 p,
                          double* target);

// ---------------------------------------------------------------- sorted accumulation
/// Signed keys of the lower triangle of ind's positions in a front of order N (negative
/// for F11 entries): n*(n+1)/2 keys, column by column.
void front_position_keys(i4 n, i4 N, i4 w, const i4* ind, i4* keys);
/// Packed lower index of (r,c) in a triangle of order a+1, same order.
void packed_position_keys(i4 n, i4 a, const i4* ind, i4* keys);
/// Sorts keys ascending (not stable), values moved along.
void sort_keys_with_values(i4 n, i4* keys, double* values);
/// Adds the sum of every run of equal sorted keys once into the front; values kept.
void accumulate_sorted_updates(i4 w, i4 nb, double* f11, double* f21, double* f22, i4 n, const i4* keys,
                               const double* values);
/// Pops every record of key on top, sorts and accumulates their pairs.
void accumulate_popped_updates(i4 w, i4 nb, i4& top, const UpdateRecord* stack, double* vstore, i4* kstore, i8 key,
                               double* f11, double* f21, double* f22);
/// pairs (2 x N*(N+1)/2, column-major): (r, c) of every lower position, column by column.
void front_position_pairs(i4 w, i4 nb, i4* pairs);

// ---------------------------------------------------------------- frontal relative indices
/// ridx(i) := position of rows(i) in the front of a parent with columns first..first+w-1
/// and row list list(1..nb).  A row the front does not hold stops the run.
void set_relative_indices2(i4 n, const i4* rows, i4 first, i4 w, i4 nb, const i4* list, i4* ridx);
/// The same for child M and parent W read from the storage.
void set_relative_indices2_snode(const Sx2Ref& f, i4 W, i4 M, i4* ridx);
/// pos(j) := 1-based diagonal position of column j of a panel-packed matrix of order n.
void panel_diag_positions(i4 n, i4 P, i4 p, i4* pos);

// ---------------------------------------------------------------- multifrontal kernels
/// Pops every record of parent M on top into D, B and the full (or panel-packed) U.
void pop_updates_to_front(i4 w, i4 nb, i8& depth, const UpdateRecord* stack, const i4* istore, double* vstore, i4 M,
                          double* d, double* b, double* u);
void pop_updates_to_front_panel(i4 w, i4 nb, i8& depth, const UpdateRecord* stack, const i4* istore, double* vstore,
                                i4 M, double* d, double* b, double* u, const i4* pdiag_u);
/// Pops into a panel-packed block; pos = the block's diagonal positions from its first
/// column on (1-based).
void pop_updates_to_panel_block(i8& depth, const UpdateRecord* stack, const i4* istore, double* vstore, i4 M,
                                double* block, const i8* pos);
/// Pending matrix of order m (full, or panel-packed with pdiag_p) into a front.
void add_pending_to_front(i4 w, i4 nb, double* d, double* b, double* u, i4 m, const i4* ridx, double* pending);
void add_pending_to_front_panel(i4 w, i4 nb, double* d, double* b, double* u, const i4* pdiag_u, i4 m, const i4* ridx,
                                double* pending);
void add_pending_panel_to_front(i4 w, i4 nb, double* d, double* b, double* u, i4 m, const i4* ridx, double* pending,
                                const i4* pdiag_p);
void add_pending_panel_to_front_panel(i4 w, i4 nb, double* d, double* b, double* u, const i4* pdiag_u, i4 m,
                                      const i4* ridx, double* pending, const i4* pdiag_p);
void add_pending_to_panel_block(double* block, const i8* pos, i4 m, const i4* ridx, double* pending);
void add_pending_panel_to_panel_block(double* block, const i8* pos, i4 m, const i4* ridx, double* pending,
                                      const i4* pdiag_p);
/// One routine for every pending assembly: a = no rows below, b = panel-packed block,
/// c = panel-packed U, pending_panel = the pending matrix is panel-packed.
void add_pending_update(bool a, bool b, bool c, bool pending_panel, i4 w, i4 nb, double* d, double* bm, double* u,
                        const i8* pos, const i4* pdiag_u, i4 m, double* pending, const i4* ridx, const i4* pdiag_p);
/// U (full nb x nb, or panel-packed) -> packed lower at dest; U cleared.
void push_update(i4 nb, double* u, double* dest);
void push_update_panel(i4 unused, i4 nb, double* u, const i4* pdiag_u, double* dest);
void copy_diagonal_full(i4 w, const double* d, double* copy);
void copy_diagonal_panel(i4 w, const double* block, double* copy, i4 P, i4 p);
/// C := beta*C + alpha*A*A' on the lower panel triangle of the panel-packed C (order N).
void panel_syrk(i4 N, i4 K, double alpha, const double* a, i4 lda, double beta, double* c, i4 p, i4 P);
/// Form of an update matrix of order n: full (P = 0, size n*n) below the threshold,
/// else panel-packed (P = ceil(n/p)); size 1 for n < 1.
void update_storage_size(i4 n, i4 p, i4 threshold, i4& P, i8& size);
/// Modification step of a normal supernode: diagonal copy, Kachman block, the rows below
/// (a dropped column is cleared in them too) and U := U - B*B'.  dropped: w entries, zero
/// on entry and on return (nullptr: allocated here).  Returns the dropped count.
i4 factor_front(i4 w, i4 nb, double* d, double* b, double* u, double* copy, bool panel, i4 p, i4 Pu, double tol1,
                double tol2, i4 block_width, i4* iszero_f, i4* dropped = nullptr);

// ---------------------------------------------------------------- multifrontal factorizations
struct MfOptions {
    bool ldl = true;         ///< convert to LDL form at the end
    double tol1 = 1e-10;     ///< Kachman absolute floor (rparm(11))
    double tol2 = 1e-10;     ///< Kachman relative floor (rparm(10))
    i4 block_width = 256;    ///< block width of the dense Kachman routine
    bool report = true;      ///< print the timing report after the run
};
/// Work sizes of a multifrontal run (all 64-bit).
struct MfSizes {
    i8 buffer = 0;  ///< variant 1: one half (largest full U); variant 2: the whole buffer
    i8 nrec = 0;    ///< last record index of the update stack
    i8 nidx = 0;    ///< index store
    i8 nval = 0;    ///< value store
    i8 ndiag = 0;   ///< diagonal copy (largest w)
    i8 s = 0;       ///< relative indices (largest nb)
};
enum class MfStatus : i4 {
    done = 0,
    no_memory = 1,       ///< work arrays not allocated; the factor is untouched
    not_postorder = 2,   ///< the tree is not the structure's or not numbered in postorder
    work_too_small = 3,  ///< a work size below what the structure needs
};
struct MfResult {
    MfStatus status = MfStatus::done;
    i4 rank = 0;
    i4 handoffs = 0;  ///< next-supernode handoffs
    MfSizes used;     ///< the largest extents actually used
};
/// Multifrontal Kachman factorization in place, update matrices full in two buffer halves.
MfResult supernodal_sx2_mf_variant1(const Sx2Ref& f, const i4* parent, const MfOptions& o, const MfSizes& z);
/// The same with update matrices of order >= threshold panel-packed and one shared buffer.
MfResult supernodal_sx2_mf_variant2(const Sx2Ref& f, const i4* parent, const MfOptions& o, i4 threshold,
                                    const MfSizes& z);
/// True when parent is the supernodal tree of the structure (the owner of each
/// supernode's first row below, 0 without one) numbered in a postorder.
bool mf_tree_ok(const Sx2Ref& f, const i4* parent);

/// Largest update matrix, simultaneous buffer need, deepest stack, largest index and
/// value tops, widest supernode.
struct MfWorkSizes {
    i8 maxU = 0, nbuf = 0, depth = 0, itop = 0, vtop = 0, maxw = 0;
};
/// Sizes the multifrontal work arrays by the bookkeeping of variant 2 (for variant 1 give
/// a threshold above every nb).  Returns 1 when the simulated stack cannot be allocated.
i4 mf_work_sizes(const i8* xbsub, i4 ns, const i4* snode, const i4* parent, i4 p, i4 threshold, MfWorkSizes& out);
/// table(1,s) = w(s), table(2,s) = nb(s) (2 x ns, column-major).
void snode_dimensions(i4 ns, const i4* snode, const i8* xbsub, i4* table);
/// Sizes for variant 1 (threshold none) or 2, with s the largest nb.
MfSizes mf_sizes(const Sx2Ref& f, const i4* parent, i4 variant, i4 threshold = 0);

}  // namespace kx::kolt
