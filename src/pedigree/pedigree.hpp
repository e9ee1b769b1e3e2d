// Pedigree processing and inbreeding.  Namespace kx::ped.
//
// Vocabulary
//   pedigree array  Mat<i4> of at least 2 rows and n columns: ped(1,i) sire and ped(2,i)
//                   dam of animal i (codes 1..n).  0 is an unknown parent; a code above n
//                   is an unknown parent group (treated as unknown) or, with a Gamma of
//                   order m, the metafounder code-n.  Negative codes count as unknown.
//                   Renumbered: every known parent code is below its progeny's code.
//   inbreeding vector  Vec<r8> with bounds 0..n (or 0..n+m): F(0) is the unknown parent
//                   (-1 while a method runs, so the Mendelian sampling variance
//                   1/2 - (F(s)+F(d))/4 is 1 for two unknown parents), F(1..n) animals.
//   metafounder layout  of a renumbered pedigree: codes 1..m metafounders (rows of Gamma,
//                   no parents), codes m+1..m+n the animals parents first.
//   D               Mendelian sampling variances.
//
// Argument order: inputs, in/out, outputs, then options; module state (timers) last.
// Status values of the inbreeding dispatcher: `InbStatus`.
//
// Thread safety: the hybrid solver opens its own OpenMP regions; the relationship
// kernels keep no state.  The module timers are shared words without a lock.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/array.hpp"
#include "util/threads.hpp"

namespace kx::ped {

using PedArray = Mat<i4>;
using InbVec = Vec<r8>;

/// Status of the inbreeding dispatcher.  Method 9 returns the status of read_inb_mf
/// (0 read to the end, 1 a code outside F, 2 a value outside [-1,1], 4 no file).
enum InbStatus : i4 {
    inb_done = 0,
    inb_loop = 1,            ///< the generation pass found a loop
    inb_incomplete = 2,      ///< the renumbering did not number every animal
    inb_method_failed = 3,   ///< the method reported a failure (or was refused)
    inb_no_file = 4,         ///< inb_mf.txt cannot be opened
};

/// Module state: the module timer and the phase timer of the hybrid solvers (tick counts,
/// 0 = never started).
struct ped_state {
    i4 timer_start = 0;
    i4 phase_start = 0;
};
ped_state& default_state();

inline i4 ncols(const PedArray& ped) { return static_cast<i4>(ped.cols()); }
/// A code in 1..n is an animal; everything else is an unknown parent.
inline bool is_animal(i4 code, i4 n) { return code >= 1 && code <= n; }
/// Mendelian sampling variance 1/2 - (F(s) + F(d))/4 of a pedigree with metafounders: every
/// code above 0 (animal or metafounder) has its F; an unknown parent (code 0 or below) counts
/// as F = -1, as in the A-inverse, whatever the vector holds at F(0).
inline r8 mendelian_variance_mf(i4 s, i4 d, const Vec<r8>& F) {
    return (2.0 - (s > 0 ? F(s) : -1.0) - (d > 0 ? F(d) : -1.0)) / 4.0;
}
/// F vector 0..n filled with v.
inline InbVec inb_vector(i8 n, r8 v = 0.0) { return InbVec::bounds(0, n, v); }

// ---- pedigree array, progeny lists and generations ---------------------------------------

/// start(0:n) and progeny(1..L), L = number of known-parent links.
void progeny_lists(i4 n, const PedArray& ped, Vec<i4>& start, Vec<i4>& progeny);
/// Generation numbers (-1 never reached) and the loop result (0, or the pass at which a
/// loop was found).  complete (0:n), when given, receives the completion flags.
void pedigree_generations(i4 n, const PedArray& ped, const Vec<i4>& start, const Vec<i4>& progeny,
                          Vec<i4>& gen, i4& loop, Vec<char>* complete = nullptr);
/// The first line of a pedigree text that a reader could not take as it stands (line 0:
/// none), with the reason in words and the line's text.
struct PedTextFault {
    i8 line = 0;
    std::string what;
    std::string text;
};
/// Largest id and largest code of an open pedigree text file: one record (id sire dam) per
/// line, values separated by blanks or commas; blank lines are skipped and values after the
/// third are ignored.  Reading stops at the first line that does not hold three integers;
/// fault, when given, names that line, or the first id below 1.
void scan_pedigree_file(int unit, i4& largest_id, i4& largest_code, PedTextFault* fault = nullptr);
/// Fills rows 1 and 2 of ped (sized by the caller) from an open pedigree text file, with the
/// reading rules of scan_pedigree_file.  Ids outside 1..n are skipped; a repeated id keeps its
/// later record.  fault names the first line that repeats an id, has an id below 1 or a
/// parent code above largest_parent, or stops the reading.
void read_pedigree_columns(int unit, PedArray& ped, PedTextFault* fault = nullptr,
                           i4 largest_parent = std::numeric_limits<i4>::max());

// ---- module timer and free channel -------------------------------------------------------

void pedsub_timer_start(std::string_view key, ped_state& st = default_state());
double pedsub_timer_stop(std::string_view key, ped_state& st = default_state());
/// Phase timer of the hybrid solvers (same rules, its own start value).
void phase_timer_start(std::string_view key, ped_state& st = default_state());
double phase_timer_stop(std::string_view key, ped_state& st = default_state());
/// Seconds between two tick counts, allowing one wrap of the counter.
double tick_seconds(i4 start, i4 now, i4 rate, i4 max);
int pedsub_free_channel(int low = 10, int high = 10000, bool downward = false);

// ---- renumbering parents before progeny -----------------------------------------------------

void renumber_within_family_lap(i4 n, const PedArray& ped, const Vec<i4>& gen, Vec<i4>& newc, i4& counter);
void renumber_within_family(i4 n, const PedArray& ped, Vec<i4>& newc, i4& counter);
void renumber_by_generation(i4 n, const PedArray& ped, const Vec<i4>& gen, Vec<i4>& newc, i4& counter);
void renumber_within_family_by_generation(i4 n, const PedArray& ped, const Vec<i4>& gen, Vec<i4>& newc,
                                          i4& counter);
/// Numbers the code's unnumbered ancestry (sire's line first) and then the code.  Works
/// with an explicit stack and on-path marks: a loop numbers nothing of the chain and
/// returns false (the chain is marked in `failed`, sized 1..n, when given).
bool number_parents_first(i4 code, const PedArray& ped, i4 n, Vec<i4>& newc, i4& counter,
                          std::vector<char>* failed = nullptr);
bool number_parents_first_unbounded(i4 code, const PedArray& ped, Vec<i4>& newc, i4& counter);
/// Sorts keys(low..high) ascending, moving companion alongside (quicksort of ranges above
/// 10 entries, then one stable insertion pass).
void sort_keys_with_companion(i8 low, i8 high, Vec<i4>& keys, Vec<i4>& companion);
void apply_renumbering(i4 n, const Vec<i4>& newc, const PedArray& ped, PedArray& rped);
void apply_renumbering_mf(i4 n, const Vec<i4>& newc, const PedArray& ped, PedArray& rped, i4 m);
void apply_renumbering_keep_groups(i4 n, const Vec<i4>& newc, const PedArray& ped, PedArray& rped, i4 m);
void apply_renumbering_split(i4 n, const Vec<i4>& newc, const PedArray& ped, Vec<i4>& sires, Vec<i4>& dams);
/// Renumbers by method `renumbering` (3 lap, 2 within family, other by generation).
void renumber_with(i4 renumbering, i4 n, const PedArray& ped, const Vec<i4>& gen, Vec<i4>& newc, i4& counter,
                   i4 verbosity);
/// Stand-alone driver: status 0, 1 (loop), 2 (incomplete).  rped gets n+m columns.
void renumber_pedigree(const PedArray& ped, i4& status, i4 verbosity, i4 renumbering, PedArray& rped,
                       Vec<i4>& newc, const Mat<r8>* gamma = nullptr, ped_state& st = default_state());

// ---- inbreeding methods (renumbered pedigree) ---------------------------------------------

/// Method 1.  Rewrites each column so row 1 holds the larger code.
void inbreeding_solver_meuwissen_luo(i4 n, PedArray& ped, InbVec& F, i4& status);
/// Method 2: generation stacks sized from the deepest generation; full-sib shortcut.
void inbreeding_solver_meuwissen_luo_modified(i4 n, const PedArray& ped, InbVec& F, i4& status);
/// Metafounder Meuwissen-Luo (codes 1..m metafounders).
void inbreeding_solver_meuwissen_luo_mf(i4 n, PedArray& ped, InbVec& F, const Mat<r8>& gamma, i4& status);
/// Cholesky factor of Gamma passing over pivots of magnitude below 1e-10.
Mat<r8> gamma_cholesky(const Mat<r8>& gamma);
/// One animal's step: writes D(i), returns F(i); x and link are left all zero.
r8 meuwissen_luo_step_mf(i4 i, const PedArray& ped, const InbVec& F, i4 m, const Mat<r8>& L, Vec<i4>& link,
                         Vec<r8>& x, Vec<r8>& D);
r8 meuwissen_luo_step(i4 i, const PedArray& ped, const InbVec& F, Vec<i4>& link, Vec<r8>& x, Vec<r8>& D);

r8 relationship_recursive(i4 i, i4 j, const PedArray& ped);
r8 relationship_recursive_mf(i4 i, i4 j, const PedArray& ped, const Mat<r8>& B);
r8 relationship_recursive_selfing(i4 i, i4 j, const PedArray& ped, const Vec<i4>& t);
r8 relationship_recursive_mf_first(i4 p, i4 q, const PedArray& ped, i4 m, const Mat<r8>& gamma);
/// Method 4.
void inbreeding_solver_recursive_tabular(i4 n, const PedArray& ped, InbVec& F, i4& status);
/// Method 7: t self-breeding generations; r(1..n) the sire-dam relationships.
void inbreeding_solver_recursive_selfing(i4 n, const PedArray& ped, InbVec& F, const Vec<i4>& t, Vec<r8>& r,
                                         i4& status);
void inbreeding_recursive_tabular_mf(i4 n, const PedArray& ped, InbVec& F, i4& status, const Mat<r8>* B = nullptr);
/// Dense A (order n, or n+m with Gamma, metafounders at n+1..n+m).
void relationship_matrix_tabular(const PedArray& ped, Mat<r8>& A, const Mat<r8>* gamma = nullptr);

/// Method 3.
void inbreeding_solver_colleau_modified(i4 n, const PedArray& ped, InbVec& F, i4& status);
/// Method 8 (metafounders; F(0) stays -1).
void inbreeding_solver_colleau_mf(i4 n, const PedArray& ped, const Vec<i4>& gen, InbVec& F, const Mat<r8>& gamma,
                                  i4& status, i4 verbosity = 0, i4 lapthr = 0, i4 threads = 0);

/// Team rule of method 6 through the dispatcher (and of the solver called without a count)
/// over its N codes: one thread below 100,000, then one thread per 50,000 codes up to the
/// count asked for (the OpenMP maximum when 0).  A small pedigree runs in well under a second
/// on one thread, and a team would only add its wake-ups and barriers, one set per
/// generation, which cost far more when other processes hold cores.
inline constexpr ThreadRule kHybridTeam{.serial_below = 100000, .per_thread = 50000};
/// Method 6 on `threads` threads (below 1: the team of kHybridTeam).  Results are bitwise
/// the same for every thread count.
void HYBRID_INBREEDING_SOLVER_STANDARD(i4 n, PedArray& ped, const Vec<i4>& gen, InbVec& F, i4& status,
                                       i4 verbosity = 0, i4 threads = 0, i4 lapthr = 8,
                                       ped_state& st = default_state());
void HYBRID_INBREEDING_SOLVER_METAFOUNDERS(i4 n, PedArray& ped, const Vec<i4>& gen, InbVec& F,
                                           const Mat<r8>& gamma, i4& status, i4 verbosity = 0, i4 threads = 0,
                                           i4 lapthr = 8, ped_state& st = default_state());

/// Method 5 (32-bit node numbers, 64-bit when the pairs need more).  status 1 when storage
/// cannot be obtained; F is then untouched when the set-up storage failed, else all 0.
void inbreeding_solver_tier(i4 n, const PedArray& ped, InbVec& F, i4& status, i4 verbosity = 0);
/// Tier with group codes: the numeric pass repeated until the coefficients settle.
void inbreeding_solver_tier_iterative(i4 n, const PedArray& ped, const Vec<i4>& groups, InbVec& F, i4& status,
                                      i4 verbosity = 0);

// ---- dispatcher ---------------------------------------------------------------------------

/// Optional arguments of compute_inbreeding_coefficients.
struct InbOptions {
    i4 method = 1;
    i4 verbosity = 0;
    i4 renumbering = 3;
    Vec<i4>* generations = nullptr;      ///< out (n), caller's codes
    PedArray* renumbered = nullptr;      ///< out (2, n+m)
    Vec<i4>* new_codes = nullptr;        ///< out (n)
    bool groups = false;                 ///< unknown parent groups: not supported (stops)
    const Mat<r8>* gamma = nullptr;      ///< m x m
    i4 threads = 0;
    i4 lapthr = 0;
    const Vec<i4>* self_generations = nullptr;  ///< method 7 (n), caller's codes
    Vec<r8>* sire_dam_rel = nullptr;     ///< method 7 out (n)
};

/// Loop test, renumbering, one method, results in the caller's codes.  The caller's
/// pedigree and F(0) are never written.
void compute_inbreeding_coefficients(const PedArray& ped, InbVec& F, i4& status, const InbOptions& opt = {},
                                     ped_state& st = default_state());
/// Reads (code, F) records of an open channel into F: status 0, 1 (code outside F),
/// 2 (value outside [-1,1]).
void read_inb_mf(int unit, InbVec& F, i4& status);

// ---- helpers ------------------------------------------------------------------------------

i4 inv_msv_x1000(i4 i, i4 n, const PedArray& ped, const InbVec& F);
r8 inv_msv_rounded(i4 i, i4 n, const PedArray& ped, const InbVec& F);
void grow_int_pair(Vec<i4>& a, Vec<i4>& b, i4& size, i4& status);
void insertion_sort_pair(i8 first, i8 last, Vec<i4>& key, Vec<i4>& companion);
Mat<r8> chol_fn_tol(const Mat<r8>& A, r8 tol, i4* rank = nullptr);

}  // namespace kx::ped
