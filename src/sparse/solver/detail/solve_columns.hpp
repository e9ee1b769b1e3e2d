// Column-by-column substitution steps on a block of right-hand sides, shared by every
// solve kernel of the folder.  A block is addressed as X[j,k] = x[(j-1)*se + k*sr] for
// equation j (1-based) and right-hand side k (0-based): se = nrhs, sr = 1 for the
// row-interleaved layout; se = 1, sr = ld for the column layout; any strides otherwise.
#pragma once

#include <algorithm>

#include "sparse/solver/detail/columns.hpp"

namespace kx::kolt::detail {

/// Right-hand-side block; Unit fixes sr = 1 at compile time (the values of one equation
/// contiguous).
template <bool Unit>
struct Rhs {
    double* x;
    i8 se;
    i8 sr;
    i4 nrhs;
    double* eq(i4 j) const { return x + (j - 1) * se; }
    i8 step() const {
        if constexpr (Unit) return 1;
        return sr;
    }
};

inline Rhs<true> grouped(double* x, i4 nrhs) { return {x, nrhs, 1, nrhs}; }

/// A column takes part when it is not flagged and its diagonal is > 0 (NaN is not).
inline bool active(const Sx2Ref& f, i4 c, const Col& k) { return !f.zero(c) && *k.d > 0; }

template <bool U>
void zero_eq(const Rhs<U>& X, i4 c) {
    double* xc = X.eq(c);
    const i8 st = X.step();
    for (i4 l = 0; l < X.nrhs; ++l) xc[l * st] = 0.0;
}

template <bool U>
void divide_eq(const Rhs<U>& X, i4 c, double d) {
    double* xc = X.eq(c);
    const i8 st = X.step();
    for (i4 l = 0; l < X.nrhs; ++l) xc[l * st] /= d;
}

/// X[r,.] -= L(r,c) * m[.] for the rows below column c (m read with the block's stride).
template <bool U>
void scatter_sub(const Sx2Ref& f, const Col& k, i4 c, const double* m, const Rhs<U>& X) {
    const i8 st = X.step();
    for (i8 i = 0; i < k.nbelow; ++i) {
        double* xr = X.eq(static_cast<i4>(c + 1 + i));
        const double l = k.below[i];
        for (i4 t = 0; t < X.nrhs; ++t) xr[t * st] -= m[t * st] * l;
    }
    for (i8 q = 0; q < k.nb; ++q) {
        double* xr = X.eq(f.row(k.q0 + q));
        const double l = k.rect[q];
        for (i4 t = 0; t < X.nrhs; ++t) xr[t * st] -= m[t * st] * l;
    }
}

/// X[c,.] -= the sum over the rows below c of L(r,c) * X[r,.], row by row in order.
template <bool U>
void gather_sub(const Sx2Ref& f, const Col& k, i4 c, const Rhs<U>& X) {
    const i8 st = X.step();
    double* xc = X.eq(c);
    for (i8 i = 0; i < k.nbelow; ++i) {
        const double* xr = X.eq(static_cast<i4>(c + 1 + i));
        const double l = k.below[i];
        for (i4 t = 0; t < X.nrhs; ++t) xc[t * st] -= l * xr[t * st];
    }
    for (i8 q = 0; q < k.nb; ++q) {
        const double* xr = X.eq(f.row(k.q0 + q));
        const double l = k.rect[q];
        for (i4 t = 0; t < X.nrhs; ++t) xc[t * st] -= l * xr[t * st];
    }
}

/// Forward step of column c (L y = b): a rejected column becomes 0 and passes nothing on;
/// skip_zero also rejects a single value that is exactly 0 (one right-hand side).
template <bool U>
void forward_column(const Sx2Ref& f, i4 s, i4 t, const Rhs<U>& X, bool ldl, bool skip_zero) {
    const i4 c = f.first(s) + t;
    const Col k = column(f, s, t);
    double* xc = X.eq(c);
    if (!active(f, c, k) || (skip_zero && xc[0] == 0.0)) {
        zero_eq(X, c);
        return;
    }
    if (!ldl) divide_eq(X, c, *k.d);
    scatter_sub(f, k, c, xc, X);
}

/// Backward step of column c (L' x = y).
template <bool U>
void backward_column(const Sx2Ref& f, i4 s, i4 t, const Rhs<U>& X, bool ldl) {
    const i4 c = f.first(s) + t;
    const Col k = column(f, s, t);
    if (!active(f, c, k)) {
        zero_eq(X, c);
        return;
    }
    gather_sub(f, k, c, X);
    if (!ldl) divide_eq(X, c, *k.d);
}

/// Diagonal step D z = y of an LDL factor: rejected columns become 0.
template <bool U>
void diagonal_columns(const Sx2Ref& f, const Rhs<U>& X) {
    for_columns(f, false, [&](i4 c, const Col& k) {
        if (active(f, c, k)) divide_eq(X, c, *k.d);
        else zero_eq(X, c);
    });
}

/// Calls fn(top, ld, c0, wk, below) for the diagonal pieces of s: the whole w x w block of
/// a dense supernode, or each panel of a panel-packed one (its wk x wk diagonal block at
/// top with leading dimension ld, local columns c0 .. c0+wk-1, and `below` real rows
/// under it, starting p rows further down).
template <class Fn>
void pieces(const Sx2Ref& f, i4 s, bool forward, Fn&& fn) {
    const i4 w = f.width(s);
    double* b = f.block(s);
    if (!f.packed(s)) {
        fn(b, w, 0, w, 0);
        return;
    }
    const i4 p = f.p, P = static_cast<i4>(f.panels(s));
    for (i4 i = 0; i < P; ++i) {
        const i4 k = forward ? i : P - 1 - i;
        const i4 c0 = k * p, wk = std::min(p, w - c0);
        fn(b + packed_start(k, p, P), static_cast<i4>(packed_ld(k, p, P)), c0, wk, std::max(w - c0 - p, 0));
    }
}

/// The diagonal step and the backward substitution of an LDL factor in one sweep (one
/// right-hand side; the same operations as the two steps one after the other).
i4 solve_diag_upper(const Sx2Ref& f, double* x);

}  // namespace kx::kolt::detail
