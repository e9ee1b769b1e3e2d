// The utilities of the KOLT package: printers of matrices, vectors, the factor and its
// permutations; factor dumps; element access and transfers between compressed rows and
// the sx2 factor storage; checks of compressed-row matrices and of a loaded factor;
// elimination-tree statistics; small kernels (lower solve, masks, integer sorts);
// sparse matrix files; the tree as graph text; sparsity pictures.
//
// Vocabulary
//   IJA        n, ia (n+1 row pointers, 4- or 8-byte: the template parameter IA), ja
//              (column indices), a (values), 1-based; bare arrays are passed as a
//              pointer to element 1.  As a rule the upper triangle by rows, diagonal first.
//   Sx2Ref     the explicit sx2 arrays (numeric.hpp): neq, ns, p, snode, sol2snode,
//              XBSUB, BSUB, EXTLNZ, ELNZ (iszero where a routine masks).
//   title      optional text written first as a line of its own, trailing blanks cut
//              (a blank title gives an empty line); absent = nothing written.
//   item format  one edit descriptor or group ("F11.5", "(G13.5)"); the row format
//              becomes "(100" + item + ")" (32 characters), default "(100F10.5)".
//   unit       a channel number of the io layer (6 = standard output).
//
// Argument order: inputs, in/out, outputs, optional texts and flags, state last.
// Broken input found by a check routine stops the run with its one-line message; the
// other routines report through result codes or not at all.
//
// Thread safety: the state-bound routines read the solver state without a lock; the
// others touch only their arguments (and the channels they are given).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sparse/solver/kolt.hpp"
#include "sparse/solver/numeric.hpp"

namespace kx::kolt {

using OptText = std::optional<std::string_view>;

// ---------------------------------------------------------------- matrix and vector printing
/// "(100" + item (leading blanks removed, trailing cut) + ")" in 32 characters, or
/// "(100F10.5)" when the item is absent or blank.
std::string kolt_row_format(OptText item_format);
/// Rows 1..n of a, each with all of a's columns.
void kolt_print_matrix(i4 n, const Mat<r8>& a, OptText title = {}, OptText item_format = {});
/// Rows and columns 1..n of an n x n column-major array.
void kolt_print_matrix_n(i4 n, const r8* a, OptText title = {}, OptText item_format = {});
/// Rows and columns 1..n of a; element (p(i), p(j)) when p is given.
void kolt_print_matrix_perm(i4 n, const Mat<r8>& a, const i4* p = nullptr, OptText title = {},
                            OptText item_format = {});
/// Lower triangle packed column by column, printed as a full lower triangle.
void kolt_print_packed(i4 n, const r8* packed, OptText title = {}, OptText item_format = {});
/// Lower triangle packed in c panels of d columns; every row on one line.
void kolt_print_panels(i4 n, const r8* x, i4 c, i4 d, OptText title = {}, OptText item_format = {});
/// The full symmetric matrix of an upper-triangle IJA (absent elements 0); (p(i), p(j))
/// when p is given.
template <class IA>
void kolt_print_ija_perm(i4 n, const IA* ia, const i4* ja, const r8* a, const i4* p = nullptr, OptText title = {},
                         OptText item_format = {});
template <class IA>
void kolt_print_ija(i4 n, const IA* ia, const i4* ja, const r8* a, OptText title = {}, OptText item_format = {}) {
    kolt_print_ija_perm<IA>(n, ia, ja, a, nullptr, title, item_format);
}
inline void kolt_print_ija8(i4 n, const i8* ia, const i4* ja, const r8* a, OptText title = {},
                            OptText item_format = {}) {
    kolt_print_ija<i8>(n, ia, ja, a, title, item_format);
}
inline void kolt_print_ija8_perm(i4 n, const i8* ia, const i4* ja, const r8* a, const i4* p = nullptr,
                                 OptText title = {}, OptText item_format = {}) {
    kolt_print_ija_perm<i8>(n, ia, ja, a, p, title, item_format);
}
/// v(1..n) on one line, or one value per line with one_per_line.
void kolt_print_vector(i4 n, const r8* v, OptText title = {}, OptText item_format = {},
                       std::optional<bool> one_per_line = std::nullopt);
/// v(i) or v(p(i)), one value per line.
void kolt_print_vector_perm(i4 n, const r8* v, const i4* p = nullptr, OptText title = {}, OptText item_format = {});
/// Pattern characters ("o" stored non-zero, "z" stored zero, "." absent; "o" for every
/// stored element when a is null) in fields of width 1..9 (default 2).
template <class IA>
void kolt_print_ija_pattern(i4 n, const IA* ia, const i4* ja, const r8* a = nullptr, const i4* p = nullptr,
                            OptText title = {}, std::optional<i4> width = std::nullopt);
template <class IA>
void kolt_print_ija_pattern_perm(i4 n, const IA* ia, const i4* ja, const r8* a, const i4* p, OptText title = {},
                                 std::optional<i4> width = std::nullopt) {
    kolt_print_ija_pattern<IA>(n, ia, ja, a, p, title, width);
}
inline void kolt_print_ija8_pattern(i4 n, const i8* ia, const i4* ja, const r8* a = nullptr, const i4* p = nullptr,
                                    OptText title = {}, std::optional<i4> width = std::nullopt) {
    kolt_print_ija_pattern<i8>(n, ia, ja, a, p, title, width);
}
inline void kolt_print_ija8_pattern_perm(i4 n, const i8* ia, const i4* ja, const r8* a, const i4* p,
                                         OptText title = {}, std::optional<i4> width = std::nullopt) {
    kolt_print_ija_pattern<i8>(n, ia, ja, a, p, title, width);
}
/// nrow x ncol block of x (column-major, leading dimension ld), by rows or by columns.
void kolt_print_dense_block(i4 nrow, i4 ncol, const r8* x, i4 ld, OptText title = {}, OptText value_format = {},
                            std::optional<bool> by_columns = std::nullopt);

// ---------------------------------------------------------------- factor printing and dumps
/// The held factor (status 30 or more) as values, positions or supernode numbers.
void kolt_print_factor(OptText title = {}, OptText item_format = {}, std::optional<bool> positions = std::nullopt,
                       std::optional<bool> snodes = std::nullopt, kolt_state& st = kolt_default_state());
/// perm then iperm (status 20 or more), whole format default "(30I3)".
void kolt_print_perm(OptText title = {}, OptText format = {}, kolt_state& st = kolt_default_state());
/// Position of each element (i, j), j <= i, in ELNZ (0 when not stored), "(I4)" default.
void kolt_print_factor_positions(const Sx2Ref& f, OptText title = {}, OptText item_format = {});
/// The supernode of column j where (i, j) is stored, 0 elsewhere.
void kolt_print_factor_snodes(const Sx2Ref& f, OptText title = {}, OptText item_format = {});
/// "o" where stored, "." elsewhere, "(A2)" default.
void kolt_print_sx2_pattern(const Sx2Ref& f, OptText title = {}, OptText item_format = {});

/// The storage block by block (title to unit, blocks to standard output), status >= 30.
void kolt_print_factor_layout(i4 unit, OptText title = {}, kolt_state& st = kolt_default_state());
/// Every stored element as a record (s, i, j, value) on unit, status >= 30.
void kolt_dump_factor(i4 unit, OptText title = {}, OptText value_format = {},
                      std::optional<bool> unformatted = std::nullopt, kolt_state& st = kolt_default_state());
void print_sx2_layout(i4 unit, const Sx2Ref& f, OptText title = {});
void dump_sx2_factor(i4 unit, const Sx2Ref& f, OptText title = {}, OptText value_format = {},
                     std::optional<bool> unformatted = std::nullopt);
void dump_sx2_snode(i4 unit, i4 s, const Sx2Ref& f, OptText title = {}, OptText value_format = {},
                    std::optional<bool> unformatted = std::nullopt);

// ---------------------------------------------------------------- element access and transfers
/// Position in ELNZ (1-based) of factor element (i, j), 1 <= j <= i <= neq, 0 when the
/// indices are out of range or the pattern has no slot.
i8 sx2_position(const Sx2Ref& f, i8 i, i8 j);
/// Value at (i, j) (0 and pos 0 when not stored).
r8 get_sx2_factor_element(i8 i, i8 j, const Sx2Ref& f, i8& pos);
/// ELNZ(locate(i, j)) := value; pos 0 and nothing written when not stored; an element
/// outside the area of a panel-packed block stops the run.
void set_sx2_factor_element(i8 i, i8 j, const Sx2Ref& f, i8& pos, r8 value);
/// kolt_state-bound get and set (status 30 or more; the pending first reset runs first).
r8 kolt_get_factor_element(i8 i, i8 j, i4* pos = nullptr, kolt_state& st = kolt_default_state());
void kolt_set_factor_element(i8 i, i8 j, r8 value, i4* pos = nullptr, kolt_state& st = kolt_default_state());
/// Loads an IJA matrix (input numbering) into the state's storage: err 3 below status
/// 20, 4 for n/nnz other than the state's, 5 for an entry without a slot, else 0.
void kolt_load_matrix(i4 n, const i4* ia, const i4* ja, const r8* a, i4& err, kolt_state& st = kolt_default_state());
/// Copies of perm and iperm (status 20 or more), as many entries as each span has.
void kolt_get_perm(std::span<i4> perm_out, std::span<i4> iperm_out, kolt_state& st = kolt_default_state());
/// sol2snode into out, or zeros when it is absent or out is shorter than neq.
void kolt_get_sol2snode(std::span<i4> out, const kolt_state& st = kolt_default_state());
/// "1.1.8" blank-padded to 16 characters.
std::string kolt_version();

/// IJA (input numbering, mapped through iperm) into ELNZ; iszero (may be null) turns
/// excluded equations into unit rows; err 1 on an entry without a slot.  pos (may be
/// null) receives the position of each entry.
template <class IA, class JA, class PI>
void kolt_ija_to_sx2(i8 n, const IA* ia, const JA* ja, const r8* a, const PI* iperm, const Sx2Ref& f,
                     const i4* iszero, i4& err, i8* pos = nullptr);
inline void kolt_ija_to_sx2_i8(i8 n, const i8* ia, const i8* ja, const r8* a, const i8* iperm, const Sx2Ref& f,
                               i4& err, i8* pos = nullptr) {
    kolt_ija_to_sx2<i8, i8, i8>(n, ia, ja, a, iperm, f, nullptr, err, pos);
}
inline void kolt_ija_to_sx2_ia4(i8 n, const i4* ia, const i4* ja, const r8* a, const i4* iperm, const Sx2Ref& f,
                                const i4* iszero, i4& err, i8* pos = nullptr) {
    kolt_ija_to_sx2<i4, i4, i4>(n, ia, ja, a, iperm, f, iszero, err, pos);
}
inline void kolt_ija_to_sx2_ia8(i8 n, const i8* ia, const i4* ja, const r8* a, const i4* iperm, const Sx2Ref& f,
                                const i4* iszero, i4& err, i8* pos = nullptr) {
    kolt_ija_to_sx2<i8, i4, i4>(n, ia, ja, a, iperm, f, iszero, err, pos);
}
/// The storage as an upper triangle by rows in factor numbering (row j = column j of L
/// from its diagonal down).  iszero given: rows flagged there are written with 0.0.
/// drop_zeros: slots holding exactly 0 are skipped.
template <class IA>
void kolt_sx2_to_ija(const Sx2Ref& f, const i4* iszero, IA* ia_out, i4* ja_out, r8* a_out,
                     std::optional<bool> drop_zeros = std::nullopt);
inline void kolt_sx2_to_ija_ia4(const Sx2Ref& f, i4* ia, i4* ja, r8* a, std::optional<bool> drop = std::nullopt) {
    kolt_sx2_to_ija<i4>(f, nullptr, ia, ja, a, drop);
}
inline void kolt_sx2_to_ija_ia8(const Sx2Ref& f, i8* ia, i4* ja, r8* a, std::optional<bool> drop = std::nullopt) {
    kolt_sx2_to_ija<i8>(f, nullptr, ia, ja, a, drop);
}
inline void kolt_sx2_to_ija_masked_ia4(const Sx2Ref& f, const i4* iszero, i4* ia, i4* ja, r8* a,
                                       std::optional<bool> drop = std::nullopt) {
    kolt_sx2_to_ija<i4>(f, iszero, ia, ja, a, drop);
}
inline void kolt_sx2_to_ija_masked_ia8(const Sx2Ref& f, const i4* iszero, i8* ia, i4* ja, r8* a,
                                       std::optional<bool> drop = std::nullopt) {
    kolt_sx2_to_ija<i8>(f, iszero, ia, ja, a, drop);
}
/// a_out(k) := stored value of entry k of the IJA pattern (input numbering); err 1 and
/// return at the first entry without a slot.
template <class I>
void kolt_sx2_gather(I n, const I* ia, const I* ja, r8* a_out, const I* iperm, const Sx2Ref& f, i4& err,
                     i8* pos = nullptr);
inline void kolt_sx2_gather_i4(i4 n, const i4* ia, const i4* ja, r8* a, const i4* iperm, const Sx2Ref& f, i4& err,
                               i8* pos = nullptr) {
    kolt_sx2_gather<i4>(n, ia, ja, a, iperm, f, err, pos);
}
inline void kolt_sx2_gather_i8(i8 n, const i8* ia, const i8* ja, r8* a, const i8* iperm, const Sx2Ref& f, i4& err,
                               i8* pos = nullptr) {
    kolt_sx2_gather<i8>(n, ia, ja, a, iperm, f, err, pos);
}
/// Stored elements of each row of L, diagonal included (cnt has neq entries).
void kolt_sx2_row_counts(const Sx2Ref& f, i4* cnt);

// Lower triangles packed in K panels of width p (positions 1-based).
i4 kolt_ceil_div(i4 a, i4 b);
i4 kolt_panel_storage_size(i4 n, i4 p);
void kolt_panel_set(r8 value, r8* x, i4 K, i4 p, i4 i, i4 j);
r8 kolt_panel_get(const r8* x, i4 K, i4 p, i4 i, i4 j);
i4 kolt_packed_index(i4 i, i4 j, i4 n);
void kolt_panel_index(i4 K, i4 p, i4 i, i4 j, i8& pos, i4& ld);
void kolt_panel_index8(i8 K, i8 i, i8 j, i4 p, i8& pos, i8& ld);
void kolt_panel_index_or_zero(i4 K, i4 p, i4 i, i4 j, i8& pos, i4& ld);
void kolt_panel_block_start(i4 K, i4 p, i4 I, i4 J, i8& pos, i4& ld);
void kolt_panel_block_start8(i8 K, i8 I, i8 J, i4 p, i8& pos, i8& ld);

// ---------------------------------------------------------------- IJA utilities
/// Counts of empty columns, zero single diagonals and the other entries; a column whose
/// one entry is off the diagonal stops the run.
void kolt_check_mme(i4 n, const i4* ia, const i4* ja, const r8* a, i4& n_empty, i4& n_zero_diag, i4& n_count);
/// Entry (i, j), j >= i, of row i: value (and pos), or 0 with pos 0.
template <class IA>
r8 kolt_ija_get(i4 i, i4 j, const IA* ia, const i4* ja, const r8* a, IA& pos);
template <class IA>
IA kolt_ija_find(i4 i, i4 j, const IA* ia, const i4* ja);
i4 kolt_ija_first_bad_column(i4 n, const i4* ia, const i4* ja);
/// 0 sound; -j row j's pointers wrong; k the first position with a column outside 1..n.
i4 kolt_ija_check_structure(i4 n, const i4* ia, const i4* ja);
/// Full adjacency (both directions, no diagonal); xadj n+1, adjncy 2*(off-diagonals).
void kolt_ija_to_graph_ia8(i4 n, const i8* ia, const i4* ja, i4* xadj, i4* adjncy, i4* err = nullptr);
/// Adjacency of the equations with map(i) > 0, numbered by map.
void kolt_ija_to_subgraph(i4 n, const i4* ia, const i4* ja, const i4* map, i8* xadj, i4* adjncy);
/// Upper-triangle structure of the matrix renumbered by the permutation map.
void kolt_ija_permute_structure(i4 n, const i4* ia, const i4* ja, const i4* map, i4* xadj, i4* adjncy);
void kolt_gather(i4 n, const i4* idx, const r8* x, r8* y);
void kolt_scatter(i4 n, const i4* idx, const r8* y, r8* x);
void kolt_scatter_columns_or_rows(bool by_columns, i4 n, i4 m, const i4* idx, const Mat<r8>& X, Mat<r8>& Y);
void kolt_scatter_columns_or_rows_fixed(bool by_columns, i4 n, i4 ld, i4 m, const i4* idx, const r8* X, r8* Y);

/// Structure check that stops at the first fault with its one-line message.
template <class IA>
void kolt_check_ija(i4 neq, const IA* ia, const i4* ja, const r8* a = nullptr,
                    std::optional<bool> print = std::nullopt);

// ---------------------------------------------------------------- factor check, inverse dump
/// Compares the storage with an IJA matrix (input numbering) exactly; a difference stops.
void kolt_check_factor(i8 neq, const i8* ia, const i8* ja, const r8* a, const i8* iperm, const Sx2Ref& f, i4& err,
                       i8* pos = nullptr);
/// Gathers the storage onto the IJA pattern into a, writing spinv.out3..6 and spinv.pos.
void kolt_spinv_dump(i8 neq, const i8* ia, const i8* ja, r8* a, const i8* iperm, const Sx2Ref& f, i4& err,
                     i8* pos = nullptr);

// ---------------------------------------------------------------- elimination trees
/// parent(i) in 1..n is the parent of i; anything else makes i a root.
void count_tree_children(i4 n, const i4* parent, i4* nchild, i4* nroots = nullptr);
void tree_child_pointers(i4 n, const i4* nchild, i4* start);
void tree_child_lists(i4 n, const i4* parent, const i4* start, i4* children);
void tree_levels(i4 n, const i4* parent, i4* nchild, i4* start, i4* children, i4* level, i4& groups, i4& max_level,
                 std::optional<i4> verbose = std::nullopt);
/// Nodes per level, total and one deepest path on standard output; child counts to
/// channel 120 (fort.120 when it is not open).
void kolt_tree_statistics(i4 n, const i4* parent);

// ---------------------------------------------------------------- small kernels
/// x := L^-1 x with L's columns in IJA form (diagonal first); ldl: values in LDL form.
/// A zero diagonal (a non-positive one in LDL form) drops the equation: x(i) := 0.
template <class CP>
void kolt_lower_solve(i4 n, const CP* cp, const i4* ri, const r8* v, r8* x, std::optional<bool> ldl = std::nullopt);
void zero_masked_rows_cols(bool by_columns, i4 n, i4 m, r8* x, i4 lda, const i4* mask);
void qsort_int(i4 n, i4* keys);
void qsort_int8_key(i4 n, i8* keys, i8* companions);
void partition_sort_int(i4 first, i4 last, i4* keys);
void insertion_sort_int(i4 first, i4 last, i4* keys);

// ---------------------------------------------------------------- sparse matrix files
/// Lowest channel from 10 to 1000 with no file open on it, -1 when none.
i4 kolt_free_unit();
/// Writes the matrix file (file "-" or "*...": standard output).  info: 0 done, -1 no
/// channel (or ia empty), -2 open failed, -3 header, 1..4 a section failed.  Each right-hand-side
/// vector starts on a new line.  A file is written whole: on a failing write or close (a
/// full disk) nothing of it is left and an earlier file of that name keeps its content.
template <class IA>
void kolt_write_matrix(std::string_view file, std::string_view title, std::string_view key, std::span<const IA> ia,
                       std::span<const i4> ja, std::span<const r8> a, i4& info, i4 nrhs = 0,
                       const r8* rhs = nullptr, OptText value_format = {});
/// Sizes from the header.  info 0, -1 no channel, -2 open, -3..-7 line 1..5 unreadable.
void kolt_read_matrix_header(std::string_view file, i4& nrow, i4& ncol, i8& nnz, i4& nrhs, i4& info);
/// Reads the file into the arrays.  info 0, -1, -2, -3 header, 1..4 a section unreadable
/// or disagreeing with the header's counts, -8 an array smaller than the header says.
/// rhs (optional) receives the right-hand sides, vector j in column j.
template <class IA>
void kolt_read_matrix(std::string_view file, std::span<IA> ia, std::span<i4> ja, std::span<r8> a, i4& info,
                      Mat<r8>* rhs = nullptr, std::string* title = nullptr, std::string* key = nullptr);
template <class IA>
void kolt_read_matrix_rhs(std::string_view file, std::span<IA> ia, std::span<i4> ja, std::span<r8> a, i4& info,
                          Mat<r8>& rhs, std::string* title = nullptr, std::string* key = nullptr) {
    kolt_read_matrix<IA>(file, ia, ja, a, info, &rhs, title, key);
}
/// Plain IJA text: "n nnz x", n+1 pointers, nnz (column, value) pairs, n right-hand sides.
void kolt_read_ija_text_header(std::string_view file, i4& n, i4& nnz, i4& info);
/// info 0, -1, -2, -3 record 1, -4 a later record, -8 arrays smaller than the header.
void kolt_read_ija_text(std::string_view file, std::span<i4> ia, std::span<i4> ja, std::span<r8> a,
                        std::span<r8> rhs, i4& info, i4* complete = nullptr);

// ---------------------------------------------------------------- tree graph, pictures
/// The tree of n nodes as dot graph text (edges node -> parent).
void kolt_write_tree_dot(std::string_view file, i4 n, const i4* parent);
/// The supernodal tree of the state (status 20 or more, state initialised).
void kolt_write_tree_dot(std::string_view file, const kolt_state& st = kolt_default_state());
/// Supernode numbers and sizes on standard output when ns <= 20.
void kolt_list_supernodes(kolt_state& st = kolt_default_state());

/// Black-and-white bitmap of the pattern (size x size pixels at most).
template <class IA>
void kolt_sparsity_xbm(i4 unit, i4 size, i4 neq, const IA* ia, const i4* ja, const i4* p = nullptr);
/// Density pixmap; scheme 1..3 picks a colour table; lower draws only the lower triangle.
template <class IA>
void kolt_sparsity_xpm(i4 unit, i4 size, i4 neq, const IA* ia, const i4* ja, const i4* p = nullptr,
                       std::optional<i4> scheme = std::nullopt, std::optional<bool> lower = std::nullopt);
/// Pixmap of the dominant group of each pixel (group(k) for stored element k).
template <class IA>
void kolt_sparsity_xpm_groups(i4 unit, i4 size, i4 neq, const IA* ia, const i4* ja, i4 ngroups, const i4* group,
                              const i4* p = nullptr, std::optional<i4> scheme = std::nullopt,
                              std::optional<bool> lower = std::nullopt);

}  // namespace kx::kolt
