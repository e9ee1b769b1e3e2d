// Solver state: reset, parameter set rules, constraints, error texts and the small
// shared routines of the front end.
#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdio>
#include <string>

#include "sparse/solver/kolt.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::kolt {

namespace {

// Integer defaults by slot (all other slots 0); the status is written last.
constexpr std::array<std::pair<i4, i8>, 21> kIntDefaults{{
    {2, 0}, {3, 0}, {4, 0}, {10, 256}, {11, 256}, {12, 2147483647}, {13, 1}, {14, 0}, {15, 1},
    {16, 8192}, {17, 256}, {18, 0}, {19, 2}, {20, 2}, {21, 3}, {22, 0}, {23, 1}, {48, -1},
    {29, 0}, {90, 1}, {1, 1},
}};

// Works on anything that can be called with a 1-based slot and yields an assignable reference: the
// state's own parameter vector or the lambda in kolt_default_params. Entries are stored in table
// order, which is what puts slot 1 last.
template <class V>
void write_defaults(V&& ipar) {
    for (auto [k, v] : kIntDefaults) ipar(k) = v;
}

void store_real_defaults(Vec<r8>& r) {
    r(rslot::tol2) = 1e-10;
    r(rslot::tol1) = 1e-10;
    r(rslot::amdpre_factor) = 1.0;
}

// Codes 6, 7 and 10 are refused along with everything outside 0..11; a refused code leaves the
// previous method in place.
bool method_code_ok(i8 v) {
    switch (v) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 8: case 9: case 11: return true;
    default: return false;
    }
}

// The set rule of integer slot k applied to value v.
void apply_int_rule(i4 k, i8 v, Vec<i8>& ip) {
    // The analysis fixed the layout with its panel size, and the factorization its form:
    // a change afterwards would make every later reader address the blocks wrongly.
    if ((k == slot::panel || k == slot::panel_detect) && ip(slot::status) >= STAT_SYMB) return;
    if (k == slot::factor_type && ip(slot::status) >= STAT_NUM) return;
    switch (k) {
    // One-way switch: any nonzero value stores 1, and a zero is ignored rather than clearing the
    // slot, so only a reset brings it back to 0.
    case 3: if (v != 0) ip(3) = 1; break;
    case 4: ip(4) = v > 0 ? v : 0; break;
    case 10:
        // A positive value is taken as it is. Zero or a negative one restores 256 and also turns
        // slot 3 on, so this case changes two slots.
        if (v > 0) {
            ip(10) = v;
        } else {
            ip(10) = 256;
            ip(3) = 1;
        }
        break;
    // Values below the minimum are dropped silently and the old setting stays; the same holds for
    // the other guarded cases.
    case 11: case 12: case 16: case 17: if (v >= 2) ip(k) = v; break;
    case 13: if (method_code_ok(v)) ip(13) = v; break;
    case 14: case 15: case 18: case 20: case 21: case 22: if (v >= 0) ip(k) = v; break;
    case 19: if (v == 1 || v == 2) ip(19) = v; break;
    case 23: case 29: ip(k) = v; break;
    default:
        // Slots outside this range that have no case above cannot be changed through the set
        // rules.
        if (k >= slot::metis_first && k <= slot::metis_last && v >= 2) ip(k) = v;
        break;
    }
}

// A NaN fails the v >= 0.0 test and is ignored like a negative value.
void apply_real_rule(i4 k, r8 v, Vec<r8>& rp) {
    if ((k == 10 || k == 11 || k == 12) && v >= 0.0) rp(k) = v;
}

}  // namespace

void kolt_state::ensure_init() {
    if (first_call) kolt_reset_defaults(*this);
}

kolt_state& kolt_default_state() {
    static kolt_state st;
    return st;
}

// Drops the analysis and factor arrays together with the parameters, so the status never goes back
// to its default while old arrays remain. Clearing first_call at the end makes a direct call count
// as the initialisation; otherwise the next ensure_init would wipe settings made in between.
void kolt_reset_defaults(kolt_state& st) {
    for (StateArray<i4>* a : {&st.perm, &st.iperm, &st.snode, &st.sol2snode, &st.snode_parent}) a->reset();
    st.EXTLNZ.reset();
    st.XBSUB.reset();
    st.BSUB.reset();
    st.EXIDIAG.reset();
    st.ELNZ.reset();
    st.iszero.reset();
    st.factor_values.reset();
    st.iparm.resize(NPARM, 0);
    st.rparm.resize(NPARM, 0.0);
    write_defaults(st.iparm);
    store_real_defaults(st.rparm);
    st.method_given = false;
    st.first_call = false;
}

// value8 wins when both values are given. ERR_OK only means that the code was in range: a value
// turned down by apply_int_rule is not reported, so a caller who needs certainty must read the
// slot back.
i4 kolt_set_iparm(i4 code, std::optional<i4> value4, std::optional<i8> value8, kolt_state& st) {
    st.ensure_init();
    if (!value4 && !value8) return ERR_PARAM_CODE;
    if (code < 1 || code > NPARM) return ERR_PARAM_CODE;
    apply_int_rule(code, value8 ? *value8 : static_cast<i8>(*value4), st.iparm);
    // Set whenever this slot is addressed, even if the rule kept the old value.
    if (code == slot::method) st.method_given = true;
    return ERR_OK;
}

i4 kolt_get_iparm(i4 code, i4* out4, i8* out8, kolt_state& st) {
    st.ensure_init();
    if (code < 1 || code > NPARM) return ERR_PARAM_CODE;
    // out4 has priority, and out8 is then left untouched. Only the low 32 bits are returned: -1
    // still reads as -1, but 4294967301 (2^32 + 5) reads as 5.
    if (out4) {
        *out4 = static_cast<i4>(static_cast<std::uint32_t>(st.iparm(code)));
    } else if (out8) {
        *out8 = st.iparm(code);
    }
    return ERR_OK;
}

i4 kolt_set_rparm(i4 code, r8 value, kolt_state& st) {
    st.ensure_init();
    if (code < 1 || code > NPARM) return ERR_PARAM_CODE;
    apply_real_rule(code, value, st.rparm);
    return ERR_OK;
}

i4 kolt_get_rparm(i4 code, r8& value, kolt_state& st) {
    st.ensure_init();
    if (code < 1 || code > NPARM) return ERR_PARAM_CODE;
    value = st.rparm(code);
    return ERR_OK;
}

// Integer vectors must hold NPARM entries, real ones at least 12. Slots are applied in ascending
// order, which matters because slot 10 can write slot 3: with 0 in both, slot 3 is first left
// alone, then slot 10 becomes 256 and slot 3 becomes 1. The 8-byte vector goes second, so its
// accepted values override the 4-byte ones.
void kolt_set_all_params(const i4* ivec4, const r8* rvec, const i8* ivec8, const r8* rvec2, kolt_state& st) {
    st.ensure_init();
    if (ivec4)
        for (i4 k = 1; k <= NPARM; ++k) apply_int_rule(k, ivec4[k - 1], st.iparm);
    if (ivec8)
        for (i4 k = 1; k <= NPARM; ++k) apply_int_rule(k, ivec8[k - 1], st.iparm);
    if (ivec4 || ivec8) st.method_given = true;
    for (const r8* rv : {rvec, rvec2})
        if (rv)
            for (i4 k = 10; k <= 12; ++k) apply_real_rule(k, rv[k - 1], st.rparm);
}

void kolt_get_all_params(i4* ivec4, r8* rvec, i8* ivec8, kolt_state& st) {
    st.ensure_init();
    for (i4 k = 1; k <= NPARM; ++k) {
        if (ivec4) ivec4[k - 1] = static_cast<i4>(static_cast<std::uint32_t>(st.iparm(k)));
        if (ivec8) ivec8[k - 1] = st.iparm(k);
        if (rvec) rvec[k - 1] = st.rparm(k);
    }
}

namespace {
// Shared guard of the two constraint routines: status, iszero present, sizes.
i4 constraint_guard(i4 n, std::size_t clen, i8 min_status, const kolt_state& st) {
    // Returns before the sizes are looked at, so the callers may dereference iszero and iperm once
    // the guard has passed.
    if (st.status() < min_status || !st.iszero || !st.iperm) return ERR_STEP;
    // n may be smaller than the number of equations. The n > 0 test keeps a negative n from
    // turning into a huge unsigned length; such an n passes and the callers' loops do nothing.
    if (n > st.neq() || (n > 0 && clen < static_cast<std::size_t>(n))) return ERR_ARGUMENTS;
    return ERR_OK;
}
}  // namespace

i4 kolt_set_constraints(i4 n, std::span<const i4> c, kolt_state& st) {
    st.ensure_init();
    if (i4 e = constraint_guard(n, c.size(), STAT_SYMB, st)) return e;
    // Flags arrive in the caller's equation order and are stored at the permuted position
    // iperm(i). With n below the equation count, the flags of the remaining equations keep their
    // values.
    for (i4 i = 1; i <= n; ++i) (*st.iszero)((*st.iperm)(i)) = c[static_cast<std::size_t>(i - 1)];
    st.iparm(slot::constraints) = 1;
    return ERR_OK;
}

i4 kolt_get_constraints(i4 n, std::span<i4> c, kolt_state& st) {
    st.ensure_init();
    // Reading back needs the numerical factorization, whereas setting is already allowed after the
    // symbolic one.
    if (i4 e = constraint_guard(n, c.size(), STAT_NUM, st)) return e;
    for (i4 i = 1; i <= n; ++i) c[static_cast<std::size_t>(i - 1)] = (*st.iszero)((*st.iperm)(i));
    return ERR_OK;
}

// ---------------------------------------------------------------- error texts

std::string kolt_error_text(i4 code) {
    const char* t = nullptr;
    switch (code) {
    case 0: t = "Completed successfully."; break;
    case 1: t = "No temporary memory available."; break;
    case 2: t = "No enough memory for the factorization."; break;
    case 3: t = "Invalid step of operation: ordering>symfac>numfac>sol>spinv."; break;
    case 4: t = "Abnormal parameters or arguments."; break;
    case 5: t = "Size mismatch."; break;
    case 6: t = "Trouble in ordering (inconsistent perm and iperm)."; break;
    case 7: t = "Trouble in symbolic fact."; break;
    case 8: t = "Trouble in numerical fact (maybe BLAS/LAPACK error)."; break;
    case 9: t = "Trouble in sparse inversion (maybe BLAS/LAPACK error)."; break;
    case 10: t = "A trouble in computing the log-determinant."; break;
    case 11: t = "Invalid factor type - LDL or Cholesky."; break;
    case 12: t = "Mismatch kind of variables."; break;
    case 13: t = "A trouble in solution (unexpected modification on the factor)."; break;
    case 14: t = "A trouble in saving the current state to file."; break;
    case 15: t = "Trouble in loading the state from a file."; break;
    case 16: t = "Unknown algorithm specified for factorization."; break;
    case 17: t = "Unknown algorithm specified for sparse inversion."; break;
    case 20: t = "A trouble in KOLTPAK: the lack of argument(s)."; break;
    case 21: t = "A trouble in KOLTPAK: setc and getc are exclusive options."; break;
    case 22: t = "A trouble in KOLTPAK: invalid parameter code."; break;
    case 23: t = "A trouble in KOLTPAK: unknwon task code."; break;
    case 70: t = "METIS: error in METIS"; break;
    case 71: t = "METIS: unsupported version of METIS"; break;
    case 80: t = "PARDISO: error in PARDISO"; break;
    case 81: t = "PARDISO: unsupported version of PARDISO"; break;
    case 90: t = "OVERFLOW: too many elements / too huge matrix."; break;
    case 91: t = "INPUT ERROR: illegal format of input matrix (ia, ja, a)."; break;
    case 92: t = "OVERFLOW: too many elements to order the matrix."; break;
    default: break;
    }
    // A code without a text leaves t null and is reported by number.
    std::string s = t ? std::string(t) : "Unknown error --- please contact the author; code=" + std::to_string(code);
    // Fixed-length result: shorter texts are padded with blanks, longer ones cut. Callers that
    // print it trim it first.
    s.resize(ERROR_TEXT_LEN, ' ');
    return s;
}

namespace {
// Strips blanks only, not tabs or newlines. The result points into the argument's storage, which
// must outlive it.
std::string_view trim_right(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}
}  // namespace

void kolt_print_error(std::string_view message, std::optional<i4> code) {
    // Relies on stop() not returning, since *code below needs a value.
    if (!code) stop(trim_right(message));
    const std::string text = kolt_error_text(*code);
    stop_lines({trim_right(message), "ERROR: " + std::string(trim_right(text))});
}

// ---------------------------------------------------------------- small routines

template <class IA>
i4 kolt_apply_constraints(i4 n, const IA* ia, const i4* ja, r8* a, const i4* flags, r8 diag, r8* rhs,
                          kolt_state& st) {
    st.ensure_init();
    for (i4 i = 1; i <= n; ++i) {
        // ia and ja are 1-based: row i owns entries ia[i-1] to ia[i]-1.
        for (IA k = ia[i - 1]; k < ia[i]; ++k) {
            const i4 j = ja[k - 1];
            // Clears the row and the column of a flagged equation, which keeps a symmetric matrix
            // symmetric. With flags {0, 1} and diag 1, the matrix [4 1; 1 3] becomes [4 0; 0 1].
            // Only stored entries are touched, so a diagonal absent from the structure is not
            // added.
            if (is_true(flags[i - 1]) || is_true(flags[j - 1])) a[k - 1] = (j == i) ? diag : 0.0;
        }
    }
    if (rhs)
        for (i4 i = 1; i <= n; ++i)
            if (is_true(flags[i - 1])) rhs[i - 1] = 0.0;
    // Before an analysis has provided these arrays, only the matrix and right-hand side are
    // changed and the constraints slot stays as it was.
    if (st.iszero && st.iperm) {
        // Sound behaviour: only the equations the factor has are copied.
        const i4 m = std::min(n, st.neq());
        for (i4 i = 1; i <= m; ++i) (*st.iszero)((*st.iperm)(i)) = flags[i - 1];
        st.iparm(slot::constraints) = 1;
    }
    return 0;
}
// The template body lives in this source file, so each index type used elsewhere needs its
// instantiation here.
template i4 kolt_apply_constraints<i4>(i4, const i4*, const i4*, r8*, const i4*, r8, r8*, kolt_state&);
template i4 kolt_apply_constraints<i8>(i4, const i8*, const i4*, r8*, const i4*, r8, r8*, kolt_state&);

void kolt_default_params(i4 n, i8* ivec, r8* rvec) {
    for (i4 k = 0; k < std::min(n, NPARM); ++k) {
        ivec[k] = 0;
        rvec[k] = 0.0;
    }
    // Maps the 1-based slot to the plain array. The explicit reference return type is needed for
    // the assignment to reach ivec.
    write_defaults([&](i4 k) -> i8& { return ivec[k - 1]; });
    rvec[rslot::tol2 - 1] = 1e-10;
    rvec[rslot::tol1 - 1] = 1e-10;
    rvec[rslot::amdpre_factor - 1] = 1.0;
}

void kolt_panel_block_init(i4 size_a, i4 m, i4 K, i4 p, i4 size_b, PanelBlock& out) {
    out.size_b = size_b;
    out.size_a = size_a;
    out.m = m;
    out.packed = K > 0;
    out.diagpos = Vec<i4>(std::max(m, 0), 0);
    if (K > 0)
        for (i4 k = 0; k < m; ++k) {
            const i4 l = k / p;
            // 1-based position of diagonal k in packed storage. Panel l has p columns of p*(K-l)
            // rows, so the panels before it take p*p*l*(2K-l+1)/2 values, and each step down the
            // diagonal moves one column plus one row. For p = 2, K = 3, k = 3: l = 1, the panel
            // starts at 13, and one step of 5 gives 18. The product is even, so the halving is
            // exact.
            out.diagpos(k + 1) = 1 + p * p * l * (2 * K - l + 1) / 2 + (k % p) * (p * (K - l) + 1);
        }
    out.aux = Vec<i4>(std::max(m, 0), 0);
    // Negative sizes give empty work arrays, although size_a and size_b keep the values passed in.
    out.work_b = Vec<r8>(std::max(size_b, 0), 0.0);
    out.work_a = Vec<r8>(std::max(size_a, 0), 0.0);
}

void kolt_free_blocks(i4 n, Vec<RowIndices>& records) {
    // The second bound lets n exceed the number of records. The records are emptied but stay in
    // the vector.
    for (i4 r = 1; r <= n && r <= records.size(); ++r) {
        RowIndices& x = records(r);
        x.count = x.owner = x.start = 0;
        x.idx.reset();
    }
}

}  // namespace kx::kolt
