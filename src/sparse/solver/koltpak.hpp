// KOLTPAK: the task front end of the supernodal solver.  One call performs one task
// (ordering, symbolic and numeric factorization, solves, determinant, rank, products
// with the factor, sparse inverse, parameters, constraints, state save and load); a
// task that needs earlier phases runs the missing ones first in the same call.
//
// Vocabulary
//   task       the task code (kolt_task_name gives its name); an unknown code is error 23.
//   args       every argument but the task is optional: a null pointer, or a span with
//              a null data pointer, is an absent argument.  The matrix arrays carry their
//              extents: ia must hold n+1 pointers, ja and a the ia(n+1)-1 entries they
//              delimit, or the task is refused with error 91 before anything reads them.
//   status     iparm(1) of the solver state: 1, 10, 20, 30, 40 (see kolt.hpp).
//   record     kolt_saved_state, a caller-owned copy of the solver state (tasks 71-73).
//   state file a sequential file of length-framed records on a numbered channel (tasks
//              74/75); "fort.<unit>" when the channel is not open.
//
// Argument order: task, then the argument record, then the solver state last.
//
// Thread safety: the solver state takes no lock; calls on one state must not overlap.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sparse/solver/kolt.hpp"

namespace kx::kolt {

/// Caller-owned copy of the solver state: ten of the eleven state arrays (EXIDIAG is
/// rebuilt on load), the parameters and the first-call flag.
struct kolt_saved_state {
    StateArray<i4> perm, iperm, snode, sol2snode, snode_parent;
    StateArray<i8> EXTLNZ, XBSUB, BSUB;
    StateArray<r8> ELNZ;
    StateArray<i4> iszero;
    Vec<i8> iparm = Vec<i8>(NPARM);
    Vec<r8> rparm = Vec<r8>(NPARM);
    bool first_call = true;
};

/// A column-major 2-D array with its extents (absent when data is null).
struct MatArg {
    r8* data = nullptr;
    i8 rows = 0, cols = 0;
    bool present() const { return data != nullptr; }
};

/// The optional arguments of one KOLTPAK call, in the order of the call.
template <class IA>
struct KoltpakArgs {
    const i4* n = nullptr;
    std::span<const IA> ia{};  ///< n+1 row pointers
    std::span<const i4> ja{};  ///< the ia(n+1)-1 column indices (or more)
    std::span<r8> a{};         ///< the ia(n+1)-1 values (or more)
    std::span<i4> perm{};
    std::span<i4> iperm{};
    std::span<const r8> rhs{};
    std::span<r8> sol{};
    const i4* trans = nullptr;
    const i4* nrhs = nullptr;
    MatArg mrhs{};
    MatArg msol{};
    std::span<const i4> setc{};
    std::span<i4> getc{};
    i4* iparm4 = nullptr;  ///< 128 entries
    r8* rparm = nullptr;   ///< 128 entries
    const i4* ipar = nullptr;
    i4* ival = nullptr;
    r8* rval = nullptr;
    i8* iparm8 = nullptr;  ///< 128 entries
    r8* rparm2 = nullptr;  ///< 128 entries
    i8* ival8 = nullptr;
    r8* rval2 = nullptr;
    i4* rank_unit = nullptr;
    r8* detval = nullptr;
    kolt_saved_state* state = nullptr;
    const i4* verbose = nullptr;
    i4* error = nullptr;
};

/// The task codes.  A caller names a task by this enum; the integer forms below take any
/// code (an unknown one is error 23).
enum class Task : i4 {
    init = 0,
    clear = 1,
    set_param = 2,
    get_param = 3,
    set_all_params = 4,
    get_all_params = 5,
    set_constraints = 6,
    get_constraints = 7,
    order = 10,
    set_order = 11,
    get_order = 12,
    symfac = 20,
    numfac = 40,
    solve = 50,
    det = 54,
    logdet = 55,
    rank = 56,
    spinv_60 = 60,  ///< the same task as spinv
    spinv = 61,
    state_init = 71,
    state_save = 72,
    state_load = 73,
    file_save = 74,
    file_load = 75,
    statistics = 80,
    mulinv_t = 90,  ///< inv(F') with both permutations; +1 without the post-, +2 without the pre-permutation
    mulinv_t_pre = 91,
    mulinv_t_post = 92,
    mulinv_t_none = 93,
    mulinv = 95,  ///< inv(F), the same variants
    mulinv_pre = 96,
    mulinv_post = 97,
    mulinv_none = 98,
    mulfac = 100,
};
/// The product task with inv(F') (transposed) or inv(F), with or without each permutation.
constexpr Task mulinv_task(bool transposed, bool preperm, bool postperm) {
    return static_cast<Task>((transposed ? 90 : 95) + (preperm ? 0 : 2) + (postperm ? 0 : 1));
}
/// The task of a code, or nothing for a code that names no task.
std::optional<Task> kolt_task(i8 code);

/// The task dispatcher, 4-byte and 8-byte row pointers.
template <class IA> void koltpak(Task task, KoltpakArgs<IA>& args, kolt_state& st = kolt_default_state());
void koltpak_ia4(i4 task, KoltpakArgs<i4>& args, kolt_state& st = kolt_default_state());
void koltpak_ia8(i8 task, KoltpakArgs<i8>& args, kolt_state& st = kolt_default_state());
/// Sets the ordering method (task 2, parameter 13) silently.
void koltpak_ia4_wrapper(i4 method, kolt_state& st = kolt_default_state());
/// The 64-character, blank-padded name of a task code ("something" when unknown).
std::string kolt_task_name(i4 task);

/// Natural log-determinant of the held factor into L (status must be 30: error 3).
void kolt_det(r8& L, i4& error, kolt_state& st = kolt_default_state());
/// Zeroes the factor values and moves status 30/40 back to 20 (structure kept).
void kolt_clear_factor(kolt_state& st = kolt_default_state());

/// Copies the factor storage (factor or sparse inverse, factor numbering) into the
/// one-triangle compressed-row arrays: line j holds column j of L from its diagonal
/// down.  ia needs neq+1 entries, ja and a iparm(54).  Below status 20 nothing is written.
/// Masking (status 30 or more, mask_excluded absent or true) zeroes rows of excluded equations.
void kolt_export_ija(i4* ia, i4* ja, r8* a, const i4* mask_excluded = nullptr, kolt_state& st = kolt_default_state());
void kolt_export_ija8(i8* ia, i4* ja, r8* a, const i4* mask_excluded = nullptr, kolt_state& st = kolt_default_state());

/// The statistics report on standard output (ia_bytes: row-pointer width, line left
/// out when absent).
void kolt_statistics_report(std::optional<i4> ia_bytes = std::nullopt, kolt_state& st = kolt_default_state());

/// Saved-state record operations (tasks 71, 72, 73).
void kolt_free_state_record(kolt_saved_state& rec);
void kolt_save_state_mem(kolt_saved_state& rec, i4& error, const kolt_state& st = kolt_default_state());
void kolt_load_state_mem(const kolt_saved_state& rec, i4& error, kolt_state& st = kolt_default_state());
/// The state file on channel unit (tasks 74, 75): errors 14 and 15.  A save on a channel
/// that is not open writes "fort.<unit>" whole (a failure keeps the previous file); any
/// failing write gives 14.  A load reads the whole file into temporaries and changes the
/// solver state only when all of it was read and is a state the solver could have made
/// (ordering a permutation, supernodes a partition, row lists sorted and closed under the
/// tree, block starts as the layout gives, sizes agreeing with the parameters).
void kolt_save_state_file(i4 unit, i4& error, const kolt_state& st = kolt_default_state());
void kolt_load_state_file(i4 unit, i4& error, kolt_state& st = kolt_default_state());

// ---------------------------------------------------------------- forms
// Products and forms with a symmetric matrix (n, ia, ja, a) holding each off-diagonal
// pair once, in either triangle; terms are added in storage order.  A vector of the
// wrong size stops the run with "ERROR: <routine>() size mismatch".  Entries whose
// indices fall outside the matrix or the vectors are skipped.  The step s defaults to
// 1; a value below 1 counts as 1.

/// y = A x.
template <class IA>
std::vector<r8> kolt_matmul(i4 n, const IA* ia, const i4* ja, const r8* a, std::span<const r8> x);
/// x'Ax.
template <class IA>
r8 kolt_quadform(i4 n, const IA* ia, const i4* ja, const r8* a, std::span<const r8> x);
/// x'Ay.
template <class IA>
r8 kolt_bilinear(i4 n, const IA* ia, const i4* ja, const r8* a, std::span<const r8> x, std::span<const r8> y);
/// x'Ax over the rows r1, r1+s, ..r2 and the columns c1, c1+s, ..c2 (x read at the
/// matrix indices themselves).
template <class IA>
r8 kolt_quadform_subset(i4 n, const IA* ia, const i4* ja, const r8* a, std::span<const r8> x, i4 r1, i4 c1, i4 r2,
                        i4 c2, std::optional<i4> s = std::nullopt);
/// x'Ay over the same block; x holds one entry per row of r1..r2 (index i at i-r1+1),
/// y one per column of c1..c2 (index j at j-c1+1); reads outside them are skipped.
template <class IA>
r8 kolt_bilinear_subset(i4 n, const IA* ia, const i4* ja, const r8* a, std::span<const r8> x, std::span<const r8> y,
                        i4 r1, i4 c1, i4 r2, i4 c2, std::optional<i4> s = std::nullopt);
/// trace(A Cs), Cs(i,j) = C(r1+(i-1)s, c1+(j-1)s), C read as its upper triangle.
template <class IA>
r8 kolt_trace_ac(i4 n, const IA* ia, const i4* ja, const r8* a, const IA* ic, const i4* jc, const r8* c, i4 r1, i4 c1,
                 i4 r2, i4 c2, std::optional<i4> s = std::nullopt);
/// Sum of C's diagonal over the rows r1, r1+s, ..r2.
template <class IA>
r8 kolt_trace_ac(const IA* ic, const i4* jc, const r8* c, i4 r1, i4 r2, std::optional<i4> s = std::nullopt);

// ---------------------------------------------------------------- dense input
/// Dense symmetric matrix to the upper triangle by rows: row i holds a(j, i), j = i..n,
/// that are not zero (a zero diagonal too with keep_diagonal).  error: 0, -1 not
/// square, -2 an output too small (outputs then untouched).
void kolt_dense_to_ija(const Mat<r8>& a, std::span<i4> ia, std::span<i4> ja, std::span<r8> values, i4& error,
                       std::optional<bool> keep_diagonal = std::nullopt);
void kolt_dense_to_ija8(const Mat<r8>& a, std::span<i8> ia, std::span<i4> ja, std::span<r8> values, i4& error,
                        std::optional<bool> keep_diagonal = std::nullopt);
/// Entries on and below the diagonal that the conversion takes.
i4 kolt_dense_nnz(const Mat<r8>& a, std::optional<bool> keep_diagonal = std::nullopt);
/// First channel from the start (10, or start1, or start2 when given) up to 1000 with no
/// file open on it; -1 when there is none.
i4 kolt_find_free_unit(std::optional<i4> start1 = std::nullopt, std::optional<i4> start2 = std::nullopt);

}  // namespace kx::kolt
