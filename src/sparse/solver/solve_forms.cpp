// Solve kernels that no task reaches: one-vector and block forms, the blocked forward and
// backward solves with dense routines on panel-packed supernodes, and the masked dense
// triangular solve they use.  Everything works in factor order.
#include <algorithm>
#include <string>

#include "sparse/solver/detail/solve_columns.hpp"
#include "sparse/solver/solve_forms.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"

namespace kx::kolt {

using detail::Col;
using detail::Rhs;

namespace {

/// Calls fn with the block X as a Rhs: equation stride and right-hand-side stride by the
/// orientation, with the unit-stride form when the values of an equation are contiguous.
template <class Fn>
void with_rhs(bool trans, i4 nrhs, double* x, i8 rs, i8 cs, Fn&& fn) {
    // se is the step between equations and sr the step between right-hand sides. With rs = 1 and
    // cs = ldx, trans gives sr = 1 and the contiguous form; otherwise se = 1 and sr = ldx. The
    // choice is made once, outside the loops over the factor.
    const i8 se = trans ? cs : rs, sr = trans ? rs : cs;
    if (sr == 1) fn(Rhs<true>{x, se, 1, nrhs});
    else fn(Rhs<false>{x, se, sr, nrhs});
}

template <bool U>
void forward_columns(const Sx2Ref& f, i4 s, const Rhs<U>& X, bool ldl) {
    // Columns must go upwards: a column's unknown has to be final before it is eliminated from the
    // equations after it.
    for (i4 t = 0; t < f.width(s); ++t) detail::forward_column(f, s, t, X, ldl, false);
}

template <bool U>
void backward_columns(const Sx2Ref& f, i4 s, const Rhs<U>& X, bool ldl) {
    // Columns go downwards here, because an unknown depends on those that follow it in the factor.
    for (i4 t = f.width(s) - 1; t >= 0; --t) detail::backward_column(f, s, t, X, ldl);
}

}  // namespace

// ---------------------------------------------------------------- one vector
i4 sx2_solve_lower_rhs1(const Sx2Ref& f, i4 nrhs, double* x, bool ldl) {
    // These forms accept exactly one right-hand side; an empty factor or any other nrhs returns 1
    // with x unchanged.
    if (f.neq < 1 || nrhs != 1) return 1;
    for (i4 s = 1; s <= f.ns; ++s) forward_columns(f, s, detail::grouped(x, 1), ldl);
    return 0;
}

i4 sx2_solve_upper_rhs1(const Sx2Ref& f, i4 nrhs, double* x, bool ldl) {
    if (f.neq < 1 || nrhs != 1) return 1;
    for (i4 s = f.ns; s >= 1; --s) backward_columns(f, s, detail::grouped(x, 1), ldl);
    return 0;
}

i4 sx2_solve_diag_rhs1(const Sx2Ref& f, i4 nrhs, double* x, bool ldl) {
    // This test comes first: without a separate diagonal the step is a successful no-op, even for
    // an empty factor.
    if (!ldl) return 0;
    if (f.neq < 1 || nrhs < 1) return 1;
    detail::diagonal_columns(f, detail::grouped(x, 1));
    return 0;
}

i4 sx2_solve_diag_skip(const Sx2Ref& f, const i8* exidiag, double* x, bool ldl) {
    if (!ldl) return 0;
    if (f.neq < 1) return 1;
    for (i4 s = f.ns; s >= 1; --s) {
        const double* b = f.block(s);
        for (i4 t = f.width(s) - 1; t >= 0; --t) {
            const i4 c = f.first(s) + t;
            double& xc = x[c - 1];
            // A flagged equation gets 0 without its pivot being read.
            if (xc == 0.0 || f.zero(c)) {
                xc = 0.0;
                continue;
            }
            // exidiag holds 1-based positions within the block of a packed supernode. In an
            // unpacked block the diagonal entries are width + 1 apart: with width 4, t = 2 reads
            // b[10].
            const double d = f.packed(s) ? b[exidiag[c - 1] - 1] : b[static_cast<i8>(t) * (f.width(s) + 1)];
            // The division is done for positive pivots only; a zero or negative one sets the
            // unknown to 0.
            xc = d > 0 ? xc / d : 0.0;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- blocks, column by column
i4 sx2_solve_lower_2d(const Sx2Ref& f, bool trans, i4 nrhs, Block2 x, bool ldl) {
    if (f.neq < 1 || nrhs < 1) return 1;
    with_rhs(trans, nrhs, x.data(), x.inc(), x.ld(), [&](const auto& X) {
        for (i4 s = 1; s <= f.ns; ++s) forward_columns(f, s, X, ldl);
    });
    return 0;
}

i4 sx2_solve_upper_2d(const Sx2Ref& f, bool trans, i4 nrhs, Block2 x, bool ldl) {
    if (f.neq < 1 || nrhs < 1) return 1;
    with_rhs(trans, nrhs, x.data(), x.inc(), x.ld(), [&](const auto& X) {
        for (i4 s = f.ns; s >= 1; --s) backward_columns(f, s, X, ldl);
    });
    return 0;
}

i4 sx2_solve_diag_2d(const Sx2Ref& f, bool trans, i4 nrhs, Block2 x, bool ldl) {
    // Also the middle step of kolt_msolve_trsm, where it runs between the two blocked sweeps.
    if (!ldl) return 0;
    if (f.neq < 1 || nrhs < 1) return 1;
    with_rhs(trans, nrhs, x.data(), x.inc(), x.ld(), [&](const auto& X) { detail::diagonal_columns(f, X); });
    return 0;
}

// ---------------------------------------------------------------- blocked, dense routines
i4 sx2_solve_lower_blas(const Sx2Ref& f, bool trans, i4 nrhs, double* x, i4 ldx, bool ldl) {
    if (f.neq < 1 || nrhs < 1) return 1;
    // For LDL the triangle counts as having a unit diagonal, so dtrsm does not read the stored one
    // and the diagonal step applies it separately. Otherwise both sweeps divide by the diagonal
    // themselves.
    const char dg = ldl ? 'U' : 'N';
    // X(j,k) at (j-1) + (k-1)*ldx (trans false) or (k-1) + (j-1)*ldx (trans true).
    auto eq = [&](i4 j) { return trans ? x + static_cast<i8>(j - 1) * ldx : x + (j - 1); };
    with_rhs(trans, nrhs, x, 1, ldx, [&](const auto& X) {
        for (i4 s = 1; s <= f.ns; ++s) {
            // Only panel-packed supernodes suit the dense routines; the others go column by column
            // through the same X, so both kinds can alternate within one sweep.
            if (!f.packed(s)) {
                forward_columns(f, s, X, ldl);
                continue;
            }
            detail::pieces(f, s, true, [&](const double* a, i4 ld, i4 c0, i4 wk, i4 below) {
                const i4 r0 = f.first(s) + c0;
                if (!trans) {
                    // Solves the wk unknowns of this piece, then subtracts their effect from the
                    // equations below. Those are consecutive from r0 + f.p on, so a single dgemm
                    // does it without index lists.
                    la::dtrsm('L', 'L', 'N', dg, wk, nrhs, 1.0, a, ld, eq(r0), ldx);
                    if (below > 0) la::dgemm('N', 'N', below, nrhs, wk, -1.0, a + f.p, ld, eq(r0), ldx, 1.0, eq(r0 + f.p), ldx);
                } else {
                    // In this layout the system is transposed, X * L' = B, so the triangle is
                    // applied from the right and the dgemm operands swap places.
                    la::dtrsm('R', 'L', 'T', dg, nrhs, wk, 1.0, a, ld, eq(r0), ldx);
                    if (below > 0) la::dgemm('N', 'T', nrhs, below, wk, -1.0, eq(r0), ldx, a + f.p, ld, 1.0, eq(r0 + f.p), ldx);
                }
            });
        }
        // The dense routines know nothing of the flags, so the flagged equations are cleared once
        // after the whole sweep.
        for (i4 j = 1; j <= f.neq; ++j)
            if (f.zero(j)) detail::zero_eq(X, j);
    });
    return 0;
}

i4 sx2_solve_upper_blas(const Sx2Ref& f, bool trans, i4 nrhs, double* x, i4 ldx, bool ldl) {
    if (f.neq < 1 || nrhs < 1) return 1;
    const char dg = ldl ? 'U' : 'N';
    auto eq = [&](i4 j) { return trans ? x + static_cast<i8>(j - 1) * ldx : x + (j - 1); };
    with_rhs(trans, nrhs, x, 1, ldx, [&](const auto& X) {
        for (i4 s = f.ns; s >= 1; --s) {
            if (!f.packed(s)) {
                backward_columns(f, s, X, ldl);
                continue;
            }
            const i4 p = f.p, P = static_cast<i4>(f.panels(s));
            const double* blk = f.block(s);
            for (i4 u = P - 1; u >= 0; --u) {
                // The last panel can be narrower than p: with width 10 and p = 4, panel u = 2
                // starts at first + 8 and has kc = 2 columns.
                const i4 c0 = f.first(s) + p * u, kc = std::min(p, f.width(s) - p * u);
                const double* au = blk + packed_start(u, p, P);
                const i4 ldu = static_cast<i4>(packed_ld(u, p, P));
                // iszero is indexed by equation from 1, so the mask starts at the panel's own
                // first equation.
                const i4* mask = f.iszero + (c0 - 1);
                // Flagged unknowns come out of this solve as 0, so they add nothing to the updates
                // of the earlier panels below.
                if (!trans) dtrsm_masked('L', 'L', 'T', dg, kc, nrhs, 1.0, au, ldu, eq(c0), ldx, mask);
                else dtrsm_masked('R', 'L', 'N', dg, nrhs, kc, 1.0, au, ldu, eq(c0), ldx, mask);
                // Once panel u is final, its share is removed from each earlier panel v. The rows
                // of u start (u - v) * p rows below the top of panel v: 8 rows for u = 2, v = 0, p
                // = 4. Earlier panels are full, hence p and not kc.
                for (i4 v = u - 1; v >= 0; --v) {
                    const i4 c1 = f.first(s) + p * v;
                    const i4 ldv = static_cast<i4>(packed_ld(v, p, P));
                    const double* luv = blk + packed_start(v, p, P) + static_cast<i8>(u - v) * p;
                    if (!trans) la::dgemm('T', 'N', p, nrhs, kc, -1.0, luv, ldv, eq(c0), ldx, 1.0, eq(c1), ldx);
                    else la::dgemm('N', 'N', nrhs, p, kc, -1.0, eq(c0), ldx, luv, ldv, 1.0, eq(c1), ldx);
                }
            }
        }
    });
    return 0;
}

// ---------------------------------------------------------------- masked triangular solve
void dtrsm_masked(char side, char uplo, char transa, char diag, i4 m, i4 n, double alpha, const double* a, i4 lda,
                  double* b, i4 ldb, const i4* mask) {
    auto up = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); };
    side = up(side), uplo = up(uplo), transa = up(transa), diag = up(diag);
    const bool left = side == 'L';
    // The order of A depends on the side: m from the left, n from the right. The mask needs that
    // many entries too.
    const i4 nrowa = left ? m : n;
    // The numbers are argument positions in the standard DTRSM interface, which is why lda is 9
    // and ldb is 11. The first bad argument is the one reported.
    i4 info = 0;
    if (side != 'L' && side != 'R') info = 1;
    else if (uplo != 'U' && uplo != 'L') info = 2;
    else if (transa != 'N' && transa != 'T' && transa != 'C') info = 3;
    else if (diag != 'U' && diag != 'N') info = 4;
    else if (m < 0) info = 5;
    else if (n < 0) info = 6;
    else if (lda < std::max(1, nrowa)) info = 9;
    else if (ldb < std::max(1, m)) info = 11;
    if (info != 0) {
        std::string msg = " ** On entry to DTRSM parameter number ";
        if (info < 10) msg += ' ';
        msg += std::to_string(info);
        msg += " had an illegal value";
        stop(msg);
    }
    if (m == 0 || n == 0) return;
    auto A = [&](i4 i, i4 j) { return a[(i - 1) + static_cast<i8>(j - 1) * lda]; };
    auto B = [&](i4 i, i4 j) -> double& { return b[(i - 1) + static_cast<i8>(j - 1) * ldb]; };
    // Only the lowest bit counts: 1 and -1 mark an unknown, 0 and 2 do not.
    auto masked = [&](i4 k) { return (mask[k - 1] & 1) != 0; };
    auto scale_col = [&](i4 j, double s) {
        for (i4 i = 1; i <= m; ++i) B(i, j) *= s;
    };
    auto zero_col = [&](i4 j) { std::fill(&B(1, j), &B(1, j) + m, 0.0); };
    // With alpha = 0 the result is zero whatever A holds, so neither A nor the mask is read.
    if (alpha == 0.0) {
        for (i4 j = 1; j <= n; ++j) zero_col(j);
        return;
    }
    const bool nounit = diag == 'N', upper = uplo == 'U', notrans = transa == 'N';
    if (left && notrans) {
        // B := alpha * inv(A) * B, unknowns down (lower) or up (upper) each column.
        for (i4 j = 1; j <= n; ++j) {
            if (alpha != 1.0) scale_col(j, alpha);
            for (i4 step = 0; step < m; ++step) {
                const i4 k = upper ? m - step : step + 1;
                // Skipping the rest of the step means that a masked pivot is never divided by and
                // its column of A changes no other row.
                if (masked(k)) {
                    B(k, j) = 0.0;
                    continue;
                }
                // A zero unknown has nothing to subtract, and its pivot is not read.
                if (B(k, j) == 0.0) continue;
                if (nounit) B(k, j) /= A(k, k);
                const i4 i0 = upper ? 1 : k + 1, i1 = upper ? k - 1 : m;
                for (i4 i = i0; i <= i1; ++i) B(i, j) -= B(k, j) * A(i, k);
            }
        }
    } else if (left) {
        // B := alpha * inv(A') * B.
        for (i4 j = 1; j <= n; ++j)
            for (i4 step = 0; step < m; ++step) {
                // Each unknown is formed from those already solved, so a lower triangle runs from
                // the bottom up. For m = 2, row 2 comes first, then t = alpha*B(1,j) -
                // A(2,1)*B(2,j).
                const i4 i = upper ? step + 1 : m - step;
                if (masked(i)) {
                    B(i, j) = 0.0;
                    continue;
                }
                double t = alpha * B(i, j);
                const i4 k0 = upper ? 1 : i + 1, k1 = upper ? i - 1 : m;
                for (i4 k = k0; k <= k1; ++k) t -= A(k, i) * B(k, j);
                if (nounit) t /= A(i, i);
                B(i, j) = t;
            }
    } else if (notrans) {
        // B := alpha * B * inv(A), columns left to right (upper) or right to left (lower).
        for (i4 step = 0; step < n; ++step) {
            const i4 j = upper ? step + 1 : n - step;
            if (masked(j)) {
                zero_col(j);
                continue;
            }
            // alpha is applied before the subtraction because the columns k used there are already
            // final and include it.
            if (alpha != 1.0) scale_col(j, alpha);
            const i4 k0 = upper ? 1 : j + 1, k1 = upper ? j - 1 : n;
            for (i4 k = k0; k <= k1; ++k)
                if (A(k, j) != 0.0)
                    for (i4 i = 1; i <= m; ++i) B(i, j) -= A(k, j) * B(i, k);
            if (nounit) scale_col(j, 1.0 / A(j, j));
        }
    } else {
        // B := alpha * B * inv(A'), columns right to left (upper) or left to right (lower).
        for (i4 step = 0; step < n; ++step) {
            const i4 k = upper ? n - step : step + 1;
            if (masked(k)) {
                if (upper) zero_col(k);
                else if (alpha != 1.0) scale_col(k, alpha);
                continue;
            }
            if (nounit) scale_col(k, 1.0 / A(k, k));
            const i4 j0 = upper ? 1 : k + 1, j1 = upper ? k - 1 : n;
            for (i4 j = j0; j <= j1; ++j)
                if (A(j, k) != 0.0)
                    for (i4 i = 1; i <= m; ++i) B(i, j) -= A(j, k) * B(i, k);
            // alpha comes last here: the updates above need the unscaled column k, as each later
            // column is scaled at its own turn. With alpha = 2, a solved value 3, a factor entry 1
            // and a later value 5, that column gets 5 - 3 = 2 and is scaled to 4 = 2*5 - 2*3 (for
            // a unit diagonal).
            if (alpha != 1.0) scale_col(k, alpha);
        }
    }
}

}  // namespace kx::kolt
