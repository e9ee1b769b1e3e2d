// Task entry points of the solves (task 50), the products with the factor (tasks 90-100
// and the product for the sparse factorization interface) and the sparse inverse
// (tasks 60/61).  Vectors arrive in the caller's numbering: position j of factor order
// holds the caller's equation perm(j).
#include <algorithm>
#include <new>
#include <vector>

#include "sparse/solver/detail/solve_columns.hpp"
#include "sparse/solver/detail/task.hpp"
#include "sparse/solver/numeric.hpp"
#include "sparse/solver/solve_forms.hpp"
#include "util/fio.hpp"

namespace kx::kolt {

namespace {

// The status must be exactly STAT_NUM. A successful kolt_spinv moves it to STAT_INV, so from then
// on the entry points here answer ERR_STEP until the status is STAT_NUM again.
bool factorized(kolt_state& st) {
    st.ensure_init();
    return st.status() == STAT_NUM && st.ELNZ && st.iszero && st.perm && st.snode;
}

void say(bool on, const char* text) {
    if (on) fio::write(io::STDOUT, "(A)", text);
}

/// Zeroes the groups of nr values of the flagged equations (factor order) when user
/// constraints are in force.
void zero_constrained(const kolt_state& st, const Sx2Ref& f, i4 nr, r8* x) {
    if (st.iparm(slot::constraints) <= 0) return;
    // Equation j owns the nr consecutive values that start at (j-1)*nr: with nr = 3, equation 2
    // clears x[3] to x[5]. The offsets are formed in i8 because j * nr can exceed the i4 range for
    // large blocks.
    for (i4 j = 1; j <= f.neq; ++j)
        if (f.zero(j)) std::fill(x + static_cast<i8>(j - 1) * nr, x + static_cast<i8>(j) * nr, 0.0);
}

// Every factor_type except 1 is treated as LDL here, whereas kolt_spinv is stricter and accepts
// exactly 2.
bool ldl_form(const kolt_state& st) { return st.iparm(slot::factor_type) != 1; }

// The sign of the verbosity makes no difference: -3 prints as much as 3.
bool loud3(i4 verbosity) { return verbosity >= 3 || verbosity <= -3; }

/// Header lines of a solve with several right-hand sides.
void msolve_header(bool loud, i4 nrhs, bool trans, i8 rows, i8 cols) {
    if (!loud) return;
    fio::write(io::STDOUT, "(A)", " multiple-solution -----");
    fio::write(io::STDOUT, "(A,I5)", "   nrhs       = ", nrhs);
    fio::write(io::STDOUT, "(A,L5)", "   trans      = ", trans);
    fio::write(io::STDOUT, "(A,I10)", "   rows order = ", rows);
    fio::write(io::STDOUT, "(A,I10)", "   cols order = ", cols);
}

}  // namespace

// ---------------------------------------------------------------- one right-hand side
i4 kolt_solve(Strided rhs, Strided sol, kolt_state& st) {
    if (!factorized(st)) return ERR_STEP;
    const i4 neq = st.neq();
    // Both vectors must have exactly neq entries; a longer one is refused as well, before anything
    // is written.
    if (rhs.size() != neq || sol.size() != neq) return ERR_ARGUMENTS;
    const detail::TaskTimer timer;
    std::vector<r8> u;
    try {
        u.resize(static_cast<std::size_t>(neq));
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
    Sx2Ref f = sx2_ref(st);
    const i4* perm = st.perm->data();
    // Gathers into factor order. With perm = (3, 1, 2), u becomes rhs(3), rhs(1), rhs(2), and the
    // scatter at the end puts u[0] back into sol(3).
    for (i4 j = 1; j <= neq; ++j) u[j - 1] = rhs(perm[j - 1]);
    zero_constrained(st, f, 1, u.data());
    // The right-hand side is fully copied into u by now, so sol may share storage with rhs.
    // Clearing sol before the sweeps means that a failed sweep leaves zeros in it and not half a
    // solution.
    for (i4 j = 1; j <= neq; ++j) sol(j) = 0.0;
    const bool ldl = ldl_form(st);
    if (sx2_solve_lower(f, u.data(), ldl) != 0) return ERR_SOLUTION;
    // For LDL the diagonal step and the backward sweep are one combined call; the other factor
    // type has no separate diagonal step.
    if ((ldl ? detail::solve_diag_upper(f, u.data()) : sx2_solve_upper(f, u.data(), ldl)) != 0) return ERR_SOLUTION;
    for (i4 j = 1; j <= neq; ++j) sol(perm[j - 1]) = u[j - 1];
    // The times are stored on success only, so after an error these slots still hold what an
    // earlier solve put there.
    st.rparm(rslot::solve_cpu) = timer.cpu();
    st.rparm(rslot::solve_wall) = timer.wall();
    return ERR_OK;
}

// ---------------------------------------------------------------- several right-hand sides
i4 kolt_msolve(bool trans, i4 nrhs, std::span<r8> x, bool preperm, bool postperm, i4 verbosity, kolt_state& st) {
    if (!factorized(st)) return ERR_STEP;
    const i4 neq = st.neq();
    // In the trans layout a row is one right-hand side, so the shape is nrhs x neq; otherwise each
    // column is one. The product rows * cols is taken in i8.
    const i8 rows = trans ? nrhs : neq, cols = trans ? neq : nrhs;
    const bool loud = loud3(verbosity);
    msolve_header(loud, nrhs, trans, rows, cols);
    // The length is tested only for a positive nrhs; x may be longer than needed, and the surplus
    // is not part of the solve.
    if (nrhs > 0 && static_cast<i8>(x.size()) < rows * cols) return ERR_SIZE;
    const detail::TaskTimer timer;
    std::vector<r8> w;
    // The work array exists only when something is permuted. The code below may therefore touch w
    // only under preperm or postperm.
    if (preperm || postperm) {
        try {
            w.resize(static_cast<std::size_t>(std::max<i8>(rows * cols, 0)));
        } catch (const std::bad_alloc&) {
            return ERR_NO_MEMORY;
        }
    }
    Sx2Ref f = sx2_ref(st);
    const i4* perm = st.perm->data();
    const bool constraints = st.iparm(slot::constraints) > 0;
    // Element (equation i, right-hand side k), both 1-based, in a layout.
    auto at = [&](r8* base, bool inter, i8 i, i8 k) -> r8& {
        // With neq = 1000 and nrhs = 4, element (3, 2) lies at 2*4 + 1 = 9 in the interleaved
        // layout and at 1*1000 + 2 = 1002 in the column layout.
        return inter ? base[(i - 1) * nrhs + (k - 1)] : base[(k - 1) * neq + (i - 1)];
    };
    // With both permutations the work array is laid out row-interleaved whatever the
    // caller's layout, so that every right-hand side is solved by blocks in one sweep.
    const bool inter = trans || (preperm && postperm && nrhs > 1);
    // The sweeps run in w only when the caller's columns are turned into the interleaved layout.
    // That needs both permutations, so w is sure to be allocated. In the other cases they run
    // directly in x.
    r8* sx = (inter && !trans) ? w.data() : x.data();
    if (preperm && nrhs > 0) {
        if (trans && !constraints) fio::print(rows, cols, neq);
        // Gathers into w, since permuting inside x would overwrite values that are still to be
        // read. Without preperm this whole step is skipped and x is taken as being in factor order
        // already.
        for (i4 j = 1; j <= neq; ++j)
            for (i4 k = 1; k <= nrhs; ++k)
                at(w.data(), inter, j, k) = (constraints && f.zero(j)) ? 0.0 : at(x.data(), trans, perm[j - 1], k);
        // If the sweeps run in x, the permuted values have to go back there; w and x have the same
        // layout in that case.
        if (sx == x.data()) std::copy(w.begin(), w.end(), x.begin());
    }
    const bool ldl = ldl_form(st);
    // Each kernel overwrites sx with its result, and the next one starts from it, so the order
    // lower, diagonal, upper is fixed. An error return after this point can leave x partly solved
    // when the sweeps run in x.
    if (inter) {
        say(loud, " - lower solution; multiple rhs");
        if (sx2_solve_lower_mrhs(f, nrhs, sx, ldl) != 0) return ERR_SOLUTION;
        say(loud, " - diagonal solution; multiple rhs");
        if (sx2_solve_diag_mrhs(f, nrhs, sx, ldl) != 0) return ERR_SOLUTION;
        say(loud, " - upper solution; multiple rhs");
        if (sx2_solve_upper_mrhs(f, nrhs, sx, ldl) != 0) return ERR_SOLUTION;
    } else {
        // One full solve per column, in place. With nrhs = 0 in the column layout the loop does
        // nothing and the call ends with ERR_OK.
        for (i4 t = 1; t <= nrhs; ++t) {
            r8* col = x.data() + static_cast<i8>(t - 1) * neq;
            if (loud) fio::write(io::STDOUT, "(A,I5)", " - lower solution;    rhs=", t);
            if (sx2_solve_lower(f, col, ldl) != 0) return ERR_SOLUTION;
            if (loud) fio::write(io::STDOUT, "(A,I5)", " - diagonal solution; rhs=", t);
            if (ldl) sx2_solve_diag(f, col);
            if (loud) fio::write(io::STDOUT, "(A,I5)", " - upper solution;    rhs=", t);
            if (sx2_solve_upper(f, col, ldl) != 0) return ERR_SOLUTION;
        }
    }
    if (postperm && nrhs > 0) {
        // The scatter writes all over x, so a solution that sits in x is first saved in w and read
        // from there. A solution already in w needs no copy.
        if (sx == x.data()) {
            std::copy(x.begin(), x.begin() + static_cast<i8>(w.size()), w.begin());
            sx = w.data();
        }
        for (i4 j = 1; j <= neq; ++j)
            for (i4 k = 1; k <= nrhs; ++k) at(x.data(), trans, perm[j - 1], k) = at(sx, inter, j, k);
    }
    st.rparm(rslot::solve_cpu) = timer.cpu();
    st.rparm(rslot::solve_wall) = timer.wall();
    return ERR_OK;
}

// ---------------------------------------------------------------- blocked solve
i4 kolt_msolve_trsm(bool trans, i4 nrhs, ConstBlock2 b, Block2 x, i4 verbosity, kolt_state& st) {
    if (!factorized(st)) return ERR_STEP;
    const i4 neq = st.neq();
    const i8 rows = b.rows(), cols = b.cols();  // never below 0
    if (rows != x.rows() || cols != x.cols()) return ERR_SIZE;
    // The blocks may be larger than neq and nrhs require. The entries beyond them are not read
    // from b and come out as zero in x.
    if (trans ? (cols < neq || rows < nrhs) : (rows < neq || cols < nrhs)) return ERR_SIZE;
    const bool loud = loud3(verbosity);
    msolve_header(loud, nrhs, trans, rows, cols);
    const detail::TaskTimer timer;
    std::vector<r8> w;
    try {
        // resize fills w with zeros, so the surplus rows or columns that are never gathered still
        // hold defined values.
        w.resize(static_cast<std::size_t>(rows * cols));
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
    Sx2Ref f = sx2_ref(st);
    const i4* perm = st.perm->data();
    const bool constraints = st.iparm(slot::constraints) >= 1;
    // Equation j of right-hand side k of the work array (leading dimension rows).
    auto we = [&](i8 j, i8 k) -> r8& { return trans ? w[(j - 1) * rows + (k - 1)] : w[(k - 1) * rows + (j - 1)]; };
    // b has to be read completely before x is cleared below; in this order the two blocks may
    // share storage.
    for (i4 j = 1; j <= neq; ++j)
        for (i4 k = 1; k <= nrhs; ++k)
            we(j, k) = (constraints && f.zero(j)) ? 0.0 : (trans ? b(k, perm[j - 1]) : b(perm[j - 1], k));
    for (i8 j = 1; j <= cols; ++j)
        for (i8 i = 1; i <= rows; ++i) x(i, j) = 0.0;
    const bool ldl = ldl_form(st);
    // The dense routines demand a leading dimension of at least 1, even for an empty block.
    const i4 ld = static_cast<i4>(std::max<i8>(rows, 1));
    say(loud, " - lower solution");
    // This kernel returns non-zero for nrhs < 1, so a call with no right-hand sides ends in
    // ERR_SOLUTION, after x has been cleared.
    if (sx2_solve_lower_blas(f, trans, nrhs, w.data(), ld, ldl) != 0) return ERR_SOLUTION;
    say(loud, " - diagonal solution");
    // Same memory as w in the sweeps, now seen as a rows x cols block. It must run between them,
    // because for LDL both sweeps treat the diagonal as 1.
    if (sx2_solve_diag_2d(f, trans, nrhs, Block2(w.data(), rows, cols), ldl) != 0) return ERR_SOLUTION;
    say(loud, " - upper solution");
    if (sx2_solve_upper_blas(f, trans, nrhs, w.data(), ld, ldl) != 0) return ERR_SOLUTION;
    for (i4 j = 1; j <= neq; ++j)
        for (i4 k = 1; k <= nrhs; ++k) (trans ? x(k, perm[j - 1]) : x(perm[j - 1], k)) = we(j, k);
    st.rparm(rslot::solve_cpu) = timer.cpu();
    st.rparm(rslot::solve_wall) = timer.wall();
    return ERR_OK;
}

// ---------------------------------------------------------------- products with the factor
i4 kolt_mulinv_drv(Strided x, Strided y, bool inverse, bool trans, bool preperm, bool postperm, i4 startj, i4 verbosity,
                   kolt_state& st) {
    if (!factorized(st)) return ERR_STEP;
    const i4 neq = st.neq();
    if (x.size() != neq || y.size() != neq) return ERR_ARGUMENTS;
    // A starting position outside 1..neq is not an error; it falls back to the first equation.
    if (startj < 1 || startj > neq) startj = 1;
    const bool v2 = verbosity >= 2 || verbosity <= -2, v3 = verbosity >= 3 || verbosity <= -3;
    // The input is copied to z and the kernels deliver into out. So y is written only after
    // success, and it may be the same vector as x.
    std::vector<r8> z, out;
    try {
        z.resize(static_cast<std::size_t>(neq));
        out.resize(static_cast<std::size_t>(neq));
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
    Sx2Ref f = sx2_ref(st);
    const i4* perm = st.perm->data();
    if (preperm) {
        say(v2, "* pre-permutation of the right hand side");
        for (i4 j = 1; j <= neq; ++j) z[j - 1] = x(perm[j - 1]);
        // A starting position counted in the order of the incoming x no longer fits once x is
        // permuted, so the product starts at equation 1.
        startj = 1;
        say(v3, "* reset starting position");
    } else {
        say(v2, "* NO pre-permutation");
        for (i4 j = 1; j <= neq; ++j) z[j - 1] = x(j);
    }
    zero_constrained(st, f, 1, z.data());
    if (v3) fio::write(io::STDOUT, "(A,I10)", "* startj=", startj);
    const bool ldl = ldl_form(st);
    i4 ierr = 0;
    // startj matters in the non-transposed inverse product only. Without inverse the value of
    // trans is not looked at: the plain product runs for both.
    if (inverse && trans) {
        say(v2, "* mult_sx2_inv_LT (TRSM_LT) transposed");
        ierr = sx2_trsm_LT(f, z.data(), out.data(), ldl);
    } else if (inverse) {
        say(v2, "* mult_sx2_inv_LT (TRSM_LN) non-transposed");
        ierr = sx2_trsm_LN(f, z.data(), out.data(), ldl, startj);
    } else {
        say(v2, "* mult_sx2_fact (TRMM_LN) non-transposed");
        ierr = sx2_trmm_LN(f, z.data(), out.data(), ldl);
    }
    if (ierr != 0) return ERR_SOLUTION;
    if (postperm) {
        say(v2, "* post-permutation of solutions");
        for (i4 j = 1; j <= neq; ++j) y(perm[j - 1]) = out[j - 1];
    } else {
        say(v2, "* NO post-permutation");
        for (i4 j = 1; j <= neq; ++j) y(j) = out[j - 1];
    }
    return ERR_OK;
}

i4 kolt_mult_factor(i4 n, r8* x, i8 rs, i8 cs, i4 cols, bool inverse, bool transposed, bool preperm, bool postperm,
                    i4 verbosity, kolt_state& st) {
    if (!factorized(st)) return ERR_STEP;
    const i4 neq = st.neq();
    // x holds n rows of neq values, one column per equation, so cols must equal neq exactly.
    if (cols != neq) return ERR_SIZE;
    const bool v2 = verbosity >= 2 || verbosity <= -2;
    std::vector<r8> w;
    try {
        w.resize(static_cast<std::size_t>(std::max<i8>(static_cast<i8>(n) * neq, 0)));
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
    // Only the inverse, non-transposed product exists.
    if (inverse && transposed) {
        say(v2, "* mult_sx2_inv_LT (TRSM_LT) transposed");
        return ERR_ARGUMENTS;
    }
    // Both refusals come before x is read, so x is unchanged after them.
    if (!inverse) {
        say(v2, "* mult_sx2_fact (TRMM_LN) non-transposed");
        return ERR_ARGUMENTS;
    }
    Sx2Ref f = sx2_ref(st);
    const i4* perm = st.perm->data();
    // Any row and column stride fits: with rs = 1 and cs = 10, element (2, 3) is x[21]. In w with
    // n = 4 the same element is at 2*4 + 1 = 9.
    auto xe = [&](i8 l, i8 k) -> r8& { return x[(l - 1) * rs + (k - 1) * cs]; };
    // The kernel runs on the contiguous n x neq block w (values of one equation together).
    auto we = [&](i8 l, i8 k) -> r8& { return w[static_cast<std::size_t>((k - 1) * n + (l - 1))]; };
    say(v2, preperm ? "* pre-permutation of the right hand side" : "* NO pre-permutation");
    for (i4 k = 1; k <= neq; ++k)
        for (i4 l = 1; l <= n; ++l) we(l, k) = xe(l, preperm ? perm[k - 1] : k);
    // Passing n as the group size matches the layout of w, where the n values of one equation are
    // adjacent.
    zero_constrained(st, f, n, w.data());
    say(v2, "* mult_sx2_inv_LT (TRSM_LN) non-transposed");
    if (sx2_trsm_LN_mrhs(f, n, w.data(), ldl_form(st)) != 0) return ERR_SOLUTION;
    say(v2, postperm ? "* post-permutation of solutions" : "* NO post-permutation");
    // x is overwritten only here, after the kernel has succeeded.
    for (i4 k = 1; k <= neq; ++k)
        for (i4 l = 1; l <= n; ++l) xe(l, postperm ? perm[k - 1] : k) = we(l, k);
    return ERR_OK;
}

// ---------------------------------------------------------------- sparse inverse
template <class IA>
i4 kolt_spinv(i4 n, const IA* ia, const i4* ja, r8* a, i4 verbosity, kolt_state& st) {
    st.ensure_init();
    const bool loud = verbosity >= 3 || verbosity <= -3;
    if (!factorized(st)) {
        if (loud) fio::write(io::STDOUT, "(A,I10)", "   ERR_STEP: status<STAT_ORD", st.status());
        return ERR_STEP;
    }
    // The row pointers are 1-based, so the last one is the entry count plus 1: ia = (1, 3, 5, 6)
    // with n = 3 gives 5 entries. For n <= 0 only ia[0] is read, and the comparison below then
    // decides.
    const i8 nnz = static_cast<i8>(ia[n > 0 ? n : 0]) - 1;
    if (n != st.neq() || nnz != st.iparm(slot::nnz)) {
        if (loud)
            fio::write(io::STDOUT, "(A,4I10)", "   ERR_PARAM: n/=neq.or.nnz/=ia(n+1)-1", n, st.neq(), st.iparm(slot::nnz), nnz);
        return ERR_ARGUMENTS;
    }
    if (st.iparm(slot::factor_type) != 2) {
        if (loud) fio::write(io::STDOUT, "(A,4I10)", "   ERR_FACTTYPE: type/=type_LDL", st.iparm(slot::factor_type), 2);
        return ERR_FACTOR_TYPE;
    }
    const detail::TaskTimer timer;
    Sx2Ref f = sx2_ref(st);
    InvmfOptions o;
    o.limC = static_cast<i4>(st.iparm(slot::limC));
    o.blksz = static_cast<i4>(st.iparm(slot::blksz));
    o.spdopt = static_cast<i4>(st.iparm(slot::spdopt));
    const InvmfSizes z = sx2_invmf_work_sizes(f, o);
    if (loud) {
        // Sizes count values of 8 bytes, so 1048576 values print as 8 MB.
        const float mb = 8.0f / 1048576.0f;
        fio::write(io::STDOUT, "(A,I11)", "   maxnd    =", z.maxnd);
        fio::write(io::STDOUT, "(A,I11)", "   maxnc    =", z.maxnc);
        fio::write(io::STDOUT, "(A,I11)", "   maxTMP   =", z.max_tmp);
        fio::write(io::STDOUT, "(A,F11.3)", "       MB   =", static_cast<float>(z.max_tmp) * mb);
        fio::write(io::STDOUT, "(A,F11.3)", "maxTMP/|Lx|=",
                   static_cast<float>(z.max_tmp) / static_cast<float>(std::max<i8>(st.nLNZ(), 1)));
        fio::write(io::STDOUT, "(A,3I11)", "size: full, panel-spd, panel-mem", z.full, z.pspd, z.pmem);
        fio::write(io::STDOUT, "(A,3F11.3)", "MB  : full, panel-spd, panel-mem", static_cast<float>(z.full) * mb,
                   static_cast<float>(z.pspd) * mb, static_cast<float>(z.pmem) * mb);
        fio::write(io::STDOUT, "(A,I11)", "   limC     =", o.limC);
        fio::write(io::STDOUT, "(A,I11)", "   blksz    =", o.blksz);
        fio::write(io::STDOUT, "(A,I11)", "   spdopt   =", o.spdopt);
        fio::write(io::STDOUT, "(A,I11)", "nthreads  =", st.iparm(slot::nthreads));
    }
    // Everything the caller handed over is checked before the factor is touched.
    if (!detail::pattern_ok(n, ia, ja)) return ERR_INPUT;
    const i4* iperm = st.iperm->data();
    std::vector<i8> where;
    try {
        where.resize(static_cast<std::size_t>(std::max<i8>(nnz, 0)));
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
    // Finds for each entry of the pattern its 0-based place in elnz. A negative place means the
    // factor does not hold that entry. Doing this now keeps such a failure from appearing once the
    // factor has been replaced by the inverse.
    for (i4 i = 1; i <= n; ++i)
        for (i8 k = ia[i - 1]; k < static_cast<i8>(ia[i]); ++k)
            if ((where[k - 1] = detail::element_position(f, iperm, i, ja[k - 1])) < 0) return ERR_SIZE;
    // The inverse is formed in place.  The one failure that comes after the factor has been
    // touched, a root block whose triangular inverse meets an exact zero pivot, is found
    // beforehand, so that a failure leaves the factor as it was.
    for (i4 s = 1; s <= f.ns; ++s) {
        // Only supernodes with no rows below their diagonal block and more than one column are
        // looked at. Pivots of flagged equations may be zero and do not count as a failure.
        if (f.nrows(s) >= 1 || f.width(s) == 1) continue;  // a single pivot is inverted by hand
        for (i4 t = 0; t < f.width(s); ++t)
            if (!f.zero(f.first(s) + t) && f.block(s)[f.diag(s, t)] == 0.0) return ERR_INVERSION;
    }
    InvmfResult r;
    try {
        r = supernodal_sx2_invmf(f, true, o, z);
    } catch (const std::bad_alloc&) {
        return ERR_NUMERIC;
    }
    if (r.status == InvStatus::root_failed) {
        // Not expected after the check above: rebuild the factor from the values it was
        // made of, where the solver still holds them.
        i4 rank = 0;
        // The rebuild must not change the reported factorization times, so they are saved here and
        // put back after it. The call ends in ERR_INVERSION whether or not the rebuild was
        // possible.
        const r8 cpu = st.rparm(rslot::numfac_cpu), wall = st.rparm(rslot::numfac_wall);
        if (st.factor_values && st.iparm(slot::skip_load) <= 0) kolt_refactorize(n, ia, ja, rank, 0, st);
        st.rparm(rslot::numfac_cpu) = cpu;
        st.rparm(rslot::numfac_wall) = wall;
        return ERR_INVERSION;
    }
    if (r.status != InvStatus::done) return ERR_NUMERIC;
    // elnz now holds the inverse and no longer the factor. The new status is what keeps later
    // solves from using it as a factor.
    st.iparm(slot::status) = STAT_INV;
    // The values in a are never read, and they are written only on success; the result follows the
    // order of the caller's pattern.
    for (i8 k = 0; k < nnz; ++k) a[k] = f.elnz[where[k]];
    st.iparm(slot::maxTMP) = z.max_tmp;
    st.rparm(rslot::spinv_cpu) = timer.cpu();
    st.rparm(rslot::spinv_wall) = timer.wall();
    return ERR_OK;
}

// The template body is in this source file, so a further row pointer type needs its own line here.
template i4 kolt_spinv<i4>(i4, const i4*, const i4*, r8*, i4, kolt_state&);
template i4 kolt_spinv<i8>(i4, const i8*, const i4*, r8*, i4, kolt_state&);

}  // namespace kx::kolt
