// Solves with an LDL' factor held in compressed rows.
//
// Glossary
//   row i of the factor: slot ia(i) holds D_i; slot k > ia(i) of the row holds
//   L(ja(k), i), ja(k) > i (row i of L' right of the diagonal).  The unit diagonal of L
//   is not stored.
//   X(1:nrhs, i), at X[(i-1)*ldx + l-1], holds the nrhs values of variable i.
//   A zero D_i is a zero pivot: each pass treats it as documented below and counts it
//   in the optional FactorSolveStatus.
//
// No routine keeps state or writes the factor: many threads may solve with one factor.
#include <cmath>
#include <vector>

#include "storage/sparsem.hpp"

namespace kx::sparsem {

namespace {

// Linear systems are solved with a ready LDL' factor by a forward pass down the rows and a
// backward pass up them, for one or several right-hand sides, in full or as half solves with the
// square root of D. Right-hand sides are overwritten by the results; permuted solves work on a
// reordered copy and scatter it back. Zero pivots do not stop a solve: they are counted in the
// caller's status, which accumulates over calls, and the first row is recorded only while the
// count is zero.
inline void note_zero_pivot(FactorSolveStatus* st, i4 i) {
    if (st == nullptr) return;
    if (st->zero_pivots++ == 0) st->first_zero_pivot = i;
}

/// y := L'^-1 D^-1 L^-1 y (y[i-1] is element i).  Rows whose forward value is zero
/// are skipped; a zero D_i leaves the value undivided and still applies column i.
template <class P>
void solve_core(i4 n, const P* ia, const i4* ja, const r8* a, r8* y, FactorSolveStatus* st) {
    // Forward pass, merged with the division by D. For D = (4, 2), L(2,1) = 0.5 and y = (8, 7):
    // row 1 leaves y1 = 2 and y2 = 7 - 0.5*8 = 3, row 2 leaves y2 = 1.5. The backward pass then
    // gives y1 = 2 - 0.5*1.5 = 1.25.
    for (i4 i = 1; i <= n; ++i) {
        const P d0 = ia[i - 1], e = ia[i];
        const r8 d = a[d0 - 1];
        // Noted before the zero-value skip, so the count depends on the factor and not on the
        // right-hand side.
        if (d == 0.0) note_zero_pivot(st, i);
        const r8 t = y[i - 1];
        if (t == 0.0) continue;
        if (d != 0.0) y[i - 1] = t / d;
        // Uses the undivided t: the update belongs to L^-1, before D is applied.
        for (P k = d0 + 1; k < e; ++k) y[ja[k - 1] - 1] -= a[k - 1] * t;
    }
    // Descending order matters: each ja in row i is greater than i, so those values are already
    // final.
    for (i4 i = n; i >= 1; --i) {
        r8 s = 0.0;
        for (P k = ia[i - 1] + 1; k < ia[i]; ++k) s += a[k - 1] * y[ja[k - 1] - 1];
        y[i - 1] -= s;
    }
}

}  // namespace

// perm[i-1] is the original variable at factor position i; iperm is the inverse map, and perm wins
// when both are given. With neither, x is solved in place. An empty factor returns without
// touching status.
template <class P>
void solve_ija_factor(const ija_matrix<P>& L, r8* x, const i4* perm, const i4* iperm, FactorSolveStatus* status) {
    const i4 n = L.n;
    if (n <= 0) return;
    const P* ia = L.ia.data();
    const i4* ja = L.ja.data();
    const r8* a = L.a.data();
    if (perm != nullptr) {
        std::vector<r8> t(static_cast<std::size_t>(n));
        for (i4 i = 0; i < n; ++i) t[i] = x[perm[i] - 1];
        solve_core(n, ia, ja, a, t.data(), status);
        for (i4 i = 0; i < n; ++i) x[perm[i] - 1] = t[i];
    } else if (iperm != nullptr) {
        std::vector<r8> t(static_cast<std::size_t>(n));
        for (i4 j = 0; j < n; ++j) t[iperm[j] - 1] = x[j];
        solve_core(n, ia, ja, a, t.data(), status);
        for (i4 j = 0; j < n; ++j) x[j] = t[iperm[j] - 1];
    } else {
        solve_core(n, ia, ja, a, x, status);
    }
}

// Same two passes as solve_core, with the inner loops over the right-hand sides of one variable.
// Rows are not skipped for zero values, since one zero says nothing about the other right-hand
// sides.
template <class P>
void solve_ija_factor_m_arr(i4 n, const P* ia, const i4* ja, const r8* a, i4 nrhs, r8* X, i8 ldx,
                            FactorSolveStatus* status) {
    if (n <= 0 || nrhs <= 0) return;
    std::vector<r8> w(static_cast<std::size_t>(nrhs));
    auto col = [&](i8 i) { return X + (i - 1) * ldx; };
    for (i4 i = 1; i <= n; ++i) {
        r8* xi = col(i);
        // Keeps the undivided forward values, which the updates below need after xi has been
        // divided.
        for (i4 l = 0; l < nrhs; ++l) w[l] = xi[l];
        const r8 d = a[ia[i - 1] - 1];
        if (d != 0.0) {
            for (i4 l = 0; l < nrhs; ++l) xi[l] /= d;
        } else {
            // One count per pivot, whatever nrhs is.
            note_zero_pivot(status, i);
        }
        for (P k = ia[i - 1] + 1; k < ia[i]; ++k) {
            r8* xj = col(ja[k - 1]);
            const r8 v = a[k - 1];
            for (i4 l = 0; l < nrhs; ++l) xj[l] -= w[l] * v;
        }
    }
    for (i4 i = n; i >= 1; --i) {
        r8* xi = col(i);
        // In the backward pass w gathers x_i minus the row's products and is written back once
        // complete.
        for (i4 l = 0; l < nrhs; ++l) w[l] = xi[l];
        for (P k = ia[i - 1] + 1; k < ia[i]; ++k) {
            const r8* xj = col(ja[k - 1]);
            const r8 v = a[k - 1];
            for (i4 l = 0; l < nrhs; ++l) w[l] -= xj[l] * v;
        }
        for (i4 l = 0; l < nrhs; ++l) xi[l] = w[l];
    }
}

template <class P>
void solve_ija_factor_m(const ija_matrix<P>& L, i4 nrhs, Mat<r8>& X, const i4* perm, const i4* iperm,
                        FactorSolveStatus* status) {
    const i4 n = L.n;
    if (n <= 0 || nrhs <= 0) return;
    const P* ia = L.ia.data();
    const i4* ja = L.ja.data();
    const r8* a = L.a.data();
    if (perm == nullptr && iperm == nullptr) {
        solve_ija_factor_m_arr(n, ia, ja, a, nrhs, X.data(), X.ld(), status);
        return;
    }
    // One column per variable, so a permutation moves whole columns.
    Mat<r8> T(nrhs, n);
    auto copy_col = [&](r8* dst, const r8* src) {
        for (i4 l = 0; l < nrhs; ++l) dst[l] = src[l];
    };
    if (perm != nullptr) {
        for (i4 i = 1; i <= n; ++i) copy_col(T.col(i), X.col(perm[i - 1]));
        solve_ija_factor_m_arr(n, ia, ja, a, nrhs, T.data(), T.ld(), status);
        for (i4 i = 1; i <= n; ++i) copy_col(X.col(perm[i - 1]), T.col(i));
    } else {
        for (i4 j = 1; j <= n; ++j) copy_col(T.col(iperm[j - 1]), X.col(j));
        solve_ija_factor_m_arr(n, ia, ja, a, nrhs, T.data(), T.ld(), status);
        for (i4 j = 1; j <= n; ++j) copy_col(X.col(j), T.col(iperm[j - 1]));
    }
}

// Computes D^-1/2 L^-1 x for rows first..last. Elements before first are neither read nor changed,
// so they must be zero for the result to match a solve from row 1. Rows beyond last still receive
// updates but are not scaled.
template <class P>
void halfsolve_ija_factor(i4 last, const P* ia, const i4* ja, const r8* a, r8* x, i4 first,
                          FactorSolveStatus* status) {
    for (i4 i = first; i <= last; ++i) {
        const P d0 = ia[i - 1], e = ia[i];
        const r8 d = a[d0 - 1];
        if (d == 0.0) note_zero_pivot(status, i);
        const r8 t = x[i - 1];
        if (t == 0.0) continue;
        // With D_i = 4 and t = 6 the result is 3, while the update below still uses 6. A zero
        // pivot leaves t unscaled and still applies its column.
        if (d != 0.0) x[i - 1] = t / std::sqrt(d);
        for (P k = d0 + 1; k < e; ++k) x[ja[k - 1] - 1] -= a[k - 1] * t;
    }
}

template <class P>
void halfsolve_ija_factor_back(i4 n, const P* ia, const i4* ja, const r8* a, r8* x, FactorSolveStatus* status) {
    // Solves D^1/2 L' x_new = x_old.
    for (i4 i = n; i >= 1; --i) {
        const r8 d = a[ia[i - 1] - 1];
        if (d == 0.0) {
            note_zero_pivot(status, i);
            // A zero pivot fixes this variable at 0, so it adds nothing to the rows above.
            x[i - 1] = 0.0;
            continue;
        }
        const r8 s = std::sqrt(d);
        r8 sum = 0.0;
        // Every product carries s, since row i of D^1/2 L' is scaled by it. With D_i = 4, one
        // element 0.5, x_j = 2 and x_i = 6: sum = 2 and x_i = (6 - 2)/2 = 2.
        for (P k = ia[i - 1] + 1; k < ia[i]; ++k) sum += (a[k - 1] * s) * x[ja[k - 1] - 1];
        x[i - 1] = (x[i - 1] - sum) / s;
    }
}

// Several right-hand sides of the forward half solve over rows first..last; X has a stride of ldx
// per variable.
template <class P>
void halfsolve_ija_factor_m(i4 last, const P* ia, const i4* ja, const r8* a, r8* X, i4 ldx, i4 nrhs, i4 first,
                            FactorSolveStatus* status) {
    if (last < first || nrhs <= 0) return;
    std::vector<r8> w(static_cast<std::size_t>(nrhs));
    auto col = [&](i8 i) { return X + (i - 1) * static_cast<i8>(ldx); };
    for (i4 i = first; i <= last; ++i) {
        r8* xi = col(i);
        for (i4 l = 0; l < nrhs; ++l) w[l] = xi[l];
        const r8 d = a[ia[i - 1] - 1];
        if (d == 0.0) {
            note_zero_pivot(status, i);
            // Here a zero pivot clears the row and skips its updates, whereas halfsolve_ija_factor
            // keeps the value and applies the column.
            for (i4 l = 0; l < nrhs; ++l) xi[l] = 0.0;
            continue;
        }
        const r8 r = 1.0 / std::sqrt(d);
        for (i4 l = 0; l < nrhs; ++l) xi[l] *= r;
        for (P k = ia[i - 1] + 1; k < ia[i]; ++k) {
            r8* xj = col(ja[k - 1]);
            const r8 v = a[k - 1];
            for (i4 l = 0; l < nrhs; ++l) xj[l] -= w[l] * v;
        }
    }
}

#define KX_FACTOR_SOLVE_INSTANTIATE(P)                                                                           \
    template void solve_ija_factor<P>(const ija_matrix<P>&, r8*, const i4*, const i4*, FactorSolveStatus*);     \
    template void solve_ija_factor_m<P>(const ija_matrix<P>&, i4, Mat<r8>&, const i4*, const i4*,               \
                                        FactorSolveStatus*);                                                    \
    template void solve_ija_factor_m_arr<P>(i4, const P*, const i4*, const r8*, i4, r8*, i8, FactorSolveStatus*); \
    template void halfsolve_ija_factor<P>(i4, const P*, const i4*, const r8*, r8*, i4, FactorSolveStatus*);     \
    template void halfsolve_ija_factor_back<P>(i4, const P*, const i4*, const r8*, r8*, FactorSolveStatus*);    \
    template void halfsolve_ija_factor_m<P>(i4, const P*, const i4*, const r8*, r8*, i4, i4, i4, FactorSolveStatus*);

// A new pointer width needs its own line here, because the template bodies are visible only in
// this source file.
KX_FACTOR_SOLVE_INSTANTIATE(i4)
KX_FACTOR_SOLVE_INSTANTIATE(i8)
#undef KX_FACTOR_SOLVE_INSTANTIATE

}  // namespace kx::sparsem
