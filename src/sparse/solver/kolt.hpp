// KOLT: supernodal sparse Cholesky / LDL' solver for large symmetric systems
// (mixed-model equations, inverse relationship matrices).
//
// Vocabulary
//   pattern        (n, ia, ja): the upper triangle of a symmetric matrix with its
//                  diagonal in compressed rows, 1-based.  ia has n+1 row pointers
//                  (32-bit or 64-bit: every routine that takes ia is one template over
//                  its type IA, with the ..._i4 / ..._i8 names as forwarders); ja holds
//                  nnz = ia(n+1)-1 column indices, 32-bit.  Bare arrays are passed as a
//                  pointer to element 1, so ia(i) is ia[i-1].
//   numbering      input numbering is the caller's; factor numbering is the order of
//                  elimination.  perm(k) = input equation at factor position k (new to
//                  old); iperm(i) = factor position of input equation i;
//                  iperm(perm(k)) = k.
//   status         iparm(1): 1 initial, 10 ordered (STAT_ORD), 20 symbolic done,
//                  30 factorized, 40 sparse inverse computed.
//   sx2            the supernodal factor storage (one definition, below): supernode s
//                  holds the consecutive columns snode(s)..snode(s+1)-1 of L; its block
//                  is ELNZ(EXTLNZ(s)) .. ELNZ(EXTLNZ(s+1)-1), either
//                    ordinary      w x w diagonal square (ld w), then the nb x w
//                                  rectangle of the rows BSUB(XBSUB(s)..) (ld nb);
//                    panel-packed  (nb < 1 and w > p) the lower block triangle of the
//                                  w x w square cut into K = ceil(w/p) panels of p
//                                  columns, panel J holding local rows J*p .. K*p-1
//                                  with ld (K-J)*p, starting at p*p*J*(2K-J+1)/2.
//                  Positions and sizes are 64-bit; row and column numbers 32-bit.
//
// Errors: every operation that can fail returns (or writes) a 32-bit error code, 0 for
// success; kolt_error_text gives its 60-character text.  Nothing here throws or stops,
// except kolt_print_error, which stops on purpose.
//
// Argument order: inputs, in/out, outputs, then the solver state last (defaulting to the
// process-wide instance kolt_default_state()).
//
// Thread safety: the solver state is one record without locks; operations on one state
// run one at a time.  Distinct kolt_state objects are independent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/array.hpp"

namespace kx::kolt {

// =====================================================================================
// Status values and error codes
// =====================================================================================

inline constexpr i8 STAT_NONE = 1;   ///< nothing done
inline constexpr i8 STAT_ORD = 10;   ///< ordered
inline constexpr i8 STAT_SYMB = 20;  ///< symbolic factorization done
inline constexpr i8 STAT_NUM = 30;   ///< factorized
inline constexpr i8 STAT_INV = 40;   ///< sparse inverse computed

enum ErrorCode : i4 {
    ERR_OK = 0,
    ERR_NO_MEMORY = 1,        ///< a memory request failed
    ERR_NO_FACTOR_MEMORY = 2,
    ERR_STEP = 3,             ///< phase called out of order
    ERR_ARGUMENTS = 4,        ///< abnormal parameters or arguments
    ERR_SIZE = 5,
    ERR_ORDERING = 6,         ///< unknown method or inconsistent perm/iperm
    ERR_SYMBOLIC = 7,
    ERR_NUMERIC = 8,
    ERR_INVERSION = 9,
    ERR_LOGDET = 10,
    ERR_FACTOR_TYPE = 11,
    ERR_KIND = 12,
    ERR_SOLUTION = 13,
    ERR_SAVE = 14,
    ERR_LOAD = 15,
    ERR_FACT_ALGORITHM = 16,
    ERR_INV_ALGORITHM = 17,
    ERR_MISSING_ARGUMENT = 20,
    ERR_SETC_GETC = 21,
    ERR_PARAM_CODE = 22,
    ERR_TASK_CODE = 23,
    ERR_METIS = 70,
    ERR_METIS_VERSION = 71,
    ERR_PARDISO = 80,
    ERR_PARDISO_VERSION = 81,
    ERR_OVERFLOW = 90,        ///< too many elements / too huge matrix
    ERR_INPUT = 91,           ///< illegal format of the input matrix
    ERR_ORDER_OVERFLOW = 92,  ///< too many elements to order the matrix
};

/// Length of an error text.
inline constexpr std::size_t ERROR_TEXT_LEN = 60;

/// The 60-character, blank-padded text of an error code (unknown codes: the generic
/// text with the code).  Needs no solver state.
std::string kolt_error_text(i4 code);
/// Prints message (trailing blanks removed) and, when code is given, "ERROR: " + its text
/// (trailing blanks removed), then stops the run.
[[noreturn]] void kolt_print_error(std::string_view message, std::optional<i4> code = std::nullopt);

// =====================================================================================
// Solver state
// =====================================================================================

/// An array of the state: absent (nullopt) or present with its own, possibly zero, length.
template <class T>
using StateArray = std::optional<Vec<T>>;

/// Number of parameter slots of iparm and rparm (1-based).
inline constexpr i4 NPARM = 128;

/// 4-byte logical true (all bits set); an entry counts as true when its bit 0 is set.
inline constexpr i4 LTRUE = -1;
inline constexpr bool is_true(i4 v) { return (v & 1) != 0; }

/// Named parameter slots (the table of the state record).
namespace slot {
inline constexpr i4 status = 1, constraints = 2, panel_detect = 3, nthreads = 4, panel = 10,
                    kachman_block = 11, nsplit = 12, method = 13, logdet = 14, kachman = 15,
                    limC = 16, blksz = 17, spdopt = 18, factor_type = 19, fact_algorithm = 20,
                    inv_algorithm = 21, skip_load = 22, postorder = 23, mmd_delta = 29,
                    metis_first = 30, metis_last = 37, neq = 41, nnz = 42, ns = 43, nLNZ = 44,
                    snode_rows = 45, nBSUB = 46, maxcolcnt = 47, method_used = 48, maxMEM = 49,
                    maxTMP = 50, rank = 51, nzero = 53, L0 = 54, ndense = 56, own_daxpy = 90;
}  // namespace slot
namespace rslot {
inline constexpr i4 tol2 = 10, tol1 = 11, amdpre_factor = 12, logdet = 41, order_cpu = 51,
                    order_wall = 52, symfac_cpu = 53, symfac_wall = 54, numfac_cpu = 55,
                    numfac_wall = 56, solve_cpu = 57, solve_wall = 58, spinv_cpu = 59,
                    spinv_wall = 60;
}  // namespace rslot

/// Work memory the symbolic analysis leaves with its state for the next analysis, so
/// that repeated analyses reuse pages already mapped instead of touching fresh ones: a
/// block of 8-byte words and the column counts.  Not part of the saved state: a copy of
/// a state starts without it.  Released when the factor values are set up (the numeric
/// steps need the memory) and with the state.
struct SymbolicWork {
    std::unique_ptr<i8[]> words;  ///< nwords words, left unset between analyses
    std::size_t nwords = 0;
    Vec<i8> colcount;
    SymbolicWork() = default;
    SymbolicWork(const SymbolicWork&) {}
    SymbolicWork& operator=(const SymbolicWork&) { return *this; }
    SymbolicWork(SymbolicWork&&) = default;
    SymbolicWork& operator=(SymbolicWork&&) = default;
    ~SymbolicWork() = default;
};

/// The KOLT solver state: status and parameters, the first-call flag and the eleven
/// state arrays (ordering and sx2 factor).  All arrays are 1-based kx::Vec.
struct kolt_state {
    bool first_call = true;       ///< while true, every state-reading operation resets first
    Vec<i8> iparm = Vec<i8>(NPARM);  ///< iparm(1..128); iparm(1) is the status
    Vec<r8> rparm = Vec<r8>(NPARM);  ///< rparm(1..128)

    StateArray<i4> perm;          ///< neq: input equation at each factor position
    StateArray<i4> iperm;         ///< neq: factor position of each input equation
    StateArray<i4> snode;         ///< ns+1: first column of each supernode, then neq+1
    StateArray<i4> sol2snode;     ///< neq: supernode of each column
    StateArray<i4> snode_parent;  ///< ns: parent supernode, 0 for a root
    StateArray<i8> EXTLNZ;        ///< ns+1: start of each supernode's block in ELNZ
    StateArray<i8> XBSUB;         ///< ns+1: start of each supernode's row list in BSUB
    StateArray<i4> BSUB;          ///< nBSUB: rows below each diagonal block, ascending
    StateArray<i8> EXIDIAG;       ///< neq: diagonal offset (1-based) inside the block
    StateArray<r8> ELNZ;          ///< nLNZ: factor values (the inverse after inversion)
    StateArray<i4> iszero;        ///< neq: 4-byte logical, equation excluded
    /// nnz: private copy of the input values the last numeric factorization loaded, so
    /// that a new factorization after the sparse inverse never reads the inverse
    /// written into the caller's values.  Not part of the saved state.
    StateArray<r8> factor_values;

    i8 status() const { return iparm(slot::status); }
    i4 neq() const { return static_cast<i4>(iparm(slot::neq)); }
    i4 ns() const { return static_cast<i4>(iparm(slot::ns)); }
    i8 nLNZ() const { return iparm(slot::nLNZ); }
    i8 nBSUB() const { return iparm(slot::nBSUB); }
    /// The panel size p the storage is laid out with (iparm(10)).
    i8 panel() const { return iparm(slot::panel); }
    /// Runs the pending first-call reset.
    void ensure_init();

    /// Fingerprint of the pattern of the last successful ordering (0: none), so that an
    /// ordering call on a different pattern starts over.  Not part of the saved state.
    std::uint64_t pattern_fingerprint = 0;
    /// The caller set the ordering method (tasks 2 and 4 since the last reset): the
    /// default method 1 is then kept as given, never replaced by QAMD on dense rows.
    /// Not part of the saved state.
    bool method_given = false;
    /// From this many equations on, the symbolic analysis merges small supernodes into
    /// wider ones, whose blocks then store some zeros (merge_supernodes): fewer, wider
    /// updates, which pays on large factors.  Smaller systems keep the fundamental
    /// supernodes, whose blocks store the entries of L only (0: merge always).  Not part
    /// of the saved state and kept by a reset.
    i4 merge_supernodes_from = 20000;

    /// Work memory of the last symbolic analysis (see SymbolicWork).
    SymbolicWork symbolic_work;
};

/// The process-wide solver state used when no state is passed.
kolt_state& kolt_default_state();

/// Frees every present array (perm, iperm, snode, sol2snode, snode_parent, EXTLNZ, XBSUB,
/// BSUB, EXIDIAG, ELNZ, iszero), zeroes iparm and rparm, writes the defaults and clears
/// the first-call flag.
void kolt_reset_defaults(kolt_state& st = kolt_default_state());
/// The same reset under the name the older symbolic driver's unit gives it.
inline void kolt_reset_defaults_copy(kolt_state& st = kolt_default_state()) { kolt_reset_defaults(st); }

/// Sets iparm(code) by the slot's rule.  The value is value8 when given, else value4
/// widened.  Returns 22 for a code outside 1..128 or with no value, else 0 (a value the
/// slot's rule rejects is dropped silently).
i4 kolt_set_iparm(i4 code, std::optional<i4> value4, std::optional<i8> value8 = std::nullopt,
                  kolt_state& st = kolt_default_state());
/// Reads iparm(code): out4 (low 32 bits) when given, else out8.  22 for a bad code.
i4 kolt_get_iparm(i4 code, i4* out4, i8* out8 = nullptr, kolt_state& st = kolt_default_state());
/// Sets rparm(code) for code 10, 11 or 12 when value >= 0 (a NaN is ignored); 22 for a
/// code outside 1..128.
i4 kolt_set_rparm(i4 code, r8 value, kolt_state& st = kolt_default_state());
/// value := rparm(code); 22 (value untouched) for a code outside 1..128.
i4 kolt_get_rparm(i4 code, r8& value, kolt_state& st = kolt_default_state());
/// Applies the set rules to slots 1..128 with ivec4, then ivec8, then the real rules with
/// rvec, then rvec2 (each a pointer to 128 entries, or null when absent).
void kolt_set_all_params(const i4* ivec4, const r8* rvec, const i8* ivec8 = nullptr,
                         const r8* rvec2 = nullptr, kolt_state& st = kolt_default_state());
/// Copies iparm (low 32 bits into ivec4) and rparm into each given 128-entry output.
void kolt_get_all_params(i4* ivec4, r8* rvec, i8* ivec8 = nullptr, kolt_state& st = kolt_default_state());
/// iszero(iperm(i)) := c(i) for i = 1..n (the 4-byte values unchanged), iparm(2) := 1.
/// Error 3 below status 20 or without iszero; error 4 when n exceeds neq or c is short.
i4 kolt_set_constraints(i4 n, std::span<const i4> c, kolt_state& st = kolt_default_state());
/// c(i) := iszero(iperm(i)) for i = 1..n.  Error 3 below status 30 (or without iszero),
/// error 4 when n exceeds neq or c is short.
i4 kolt_get_constraints(i4 n, std::span<i4> c, kolt_state& st = kolt_default_state());

// =====================================================================================
// Small shared routines
// =====================================================================================

/// Per-column row-index record of the symbolic factorization: the number of row indices
/// of the column and, when its rows are a tail of another column's list, that column
/// (owner) and the position in its list where they start; idx is allocated only for a
/// column that keeps its own list.
struct RowIndices {
    i4 count = 0;
    i4 owner = 0;
    i4 start = 0;
    std::optional<Vec<i4>> idx;
};

/// Cuts every flagged equation (bit 0 of flags(i)) off the others in an IJA matrix:
/// a(k) := diag on its diagonal, 0 elsewhere in its row and column; rhs(i) := 0 when rhs
/// is given; when the state's iszero exists, iszero(iperm(i)) := flags(i) and iparm(2) := 1.
/// Returns info (always 0).
template <class IA>
i4 kolt_apply_constraints(i4 n, const IA* ia, const i4* ja, r8* a, const i4* flags, r8 diag,
                          r8* rhs = nullptr, kolt_state& st = kolt_default_state());
inline i4 kolt_apply_constraints8(i4 n, const i8* ia, const i4* ja, r8* a, const i4* flags, r8 diag,
                                  r8* rhs = nullptr, kolt_state& st = kolt_default_state()) {
    return kolt_apply_constraints<i8>(n, ia, ja, a, flags, diag, rhs, st);
}
/// Clears entries 1..n of both 128-entry vectors, then stores the default parameters.
void kolt_default_params(i4 n, i8* ivec, r8* rvec);
/// Description of a panel-packed block of m columns in K panels of width p.
struct PanelBlock {
    bool packed = false;
    i4 size_a = 0, size_b = 0, m = 0;
    Vec<i4> diagpos;  ///< m: 1-based position of each column's diagonal element
    Vec<i4> aux;      ///< m, zero
    Vec<r8> work_b;   ///< size_b, zero
    Vec<r8> work_a;   ///< size_a, zero
};
void kolt_panel_block_init(i4 size_a, i4 m, i4 K, i4 p, i4 size_b, PanelBlock& out);
/// Releases the index arrays of records 1..n and zeroes their counts.
void kolt_free_blocks(i4 n, Vec<RowIndices>& records);

/// Node nested dissection in the classic calling form: the graph as 1-based row pointers
/// xadj(1..n+1) and neighbour lists adjncy (both triangles, no diagonal), numflag 1,
/// eight options (first entry 0: library defaults), perm (new to old) and iperm (old to
/// new) out.  With the METIS library linked it orders the graph; otherwise it prints the
/// caution line and returns the identity in both arrays.
void METIS_NodeND(i4 n, const i4* xadj, const i4* adjncy, i4 numflag, const i4* options, i4* perm,
                  i4* iperm);
/// True when the build links the METIS library behind METIS_NodeND.
bool metis_available();

// =====================================================================================
// sx2 factor storage: the layout rules every reader and writer uses
// =====================================================================================

/// The one test for the panel-packed layout: no rows below the diagonal block and wider
/// than the panel size p (a supernode of width exactly p stays ordinary).
constexpr bool snode_panel_packed(i8 w, i8 nb, i8 p) { return nb < 1 && w > p; }
/// K = ceiling(w / p), computed in double and truncated to 32 bits.
i4 snode_panel_count(i8 w, i8 p);
/// Offset of the first value of panel J in a block of K panels of width p:
/// p*p*J*(2K-J+1)/2 (the halving before the multiplication by p*p, in 64 bits).
constexpr i8 panel_start(i8 J, i8 K, i8 p) { return (J * (2 * K - J + 1) / 2) * p * p; }
/// Size of a block packed in K panels of width p: p*p*K*(K+1)/2.
constexpr i8 panel_block_size(i8 K, i8 p) { return panel_start(K, K, p); }
/// 0-based offset of local (r, c), r >= c, inside a block packed in K panels of width p.
constexpr i8 panel_offset(i8 r, i8 c, i8 K, i8 p) {
    const i8 J = c / p;
    return panel_start(J, K, p) + (c % p) * (K - J) * p + (r - J * p);
}
/// Number of values of the block of a supernode of width w with nb rows below it.
i8 snode_block_size(i8 w, i8 nb, i8 p);
/// 1-based offset of the diagonal of local column t (0-based) inside the block.
i8 snode_diag_offset(i8 t, i8 w, i8 nb, i8 p);

/// Fills EXIDIAG (1..neq) from snode, XBSUB and p for supernodes 1..ns (EXTLNZ and neq
/// are accepted and not used).
void snode_diag_positions(i4 neq, const Vec<i8>& EXTLNZ, const Vec<i8>& XBSUB, i8 p, i4 ns,
                          const Vec<i4>& snode, Vec<i8>& EXIDIAG);

/// Read-only view of the sx2 arrays of a state (status 20 or more).
struct Sx2View {
    i4 neq = 0, ns = 0;
    i8 p = 256;
    const Vec<i4>* snode = nullptr;
    const Vec<i4>* sol2snode = nullptr;
    const Vec<i8>* EXTLNZ = nullptr;
    const Vec<i8>* XBSUB = nullptr;
    const Vec<i4>* BSUB = nullptr;

    i4 first(i4 s) const { return (*snode)(s); }
    i4 width(i4 s) const { return (*snode)(s + 1) - (*snode)(s); }
    i8 nb(i4 s) const { return (*XBSUB)(s + 1) - (*XBSUB)(s); }
    bool packed(i4 s) const { return snode_panel_packed(width(s), nb(s), p); }
    /// Position in ELNZ of factor element (i, j), i >= j (factor numbering), or 0 when
    /// the pattern has no slot for it.
    i8 locate(i4 i, i4 j) const;
    /// Position in ELNZ of the diagonal of column k.
    i8 diag(i4 k) const;
};
/// The view of st's storage (its arrays must be present).
Sx2View sx2_view(const kolt_state& st);
/// locate(i, j) on st's storage; either triangle (the larger index is the row).
i8 sx2_locate(i4 i, i4 j, const kolt_state& st = kolt_default_state());

}  // namespace kx::kolt

namespace kx::kolt {

/// Sets up the factor values ELNZ at their full length nLNZ.  The symbolic analysis
/// reserves the memory of ELNZ but leaves the array empty, so that laying out a factor
/// does not write every value of it; each step that reads or writes the values (matrix
/// loads, element access, factorization, export, printing, saving) first calls this,
/// which sets the values to zero inside the memory already reserved.  Later calls
/// change nothing; a state without ELNZ is left as it is.  Throws std::bad_alloc only
/// for a copy of a state taken before the values were set up (a copy holds no reserve).
void ensure_factor_values(kolt_state& st);

}  // namespace kx::kolt
