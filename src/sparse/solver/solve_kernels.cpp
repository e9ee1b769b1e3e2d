// Substitutions and products with the supernodal factor, in factor order.
//
// A column c takes part only when iszero(c) is false and its diagonal entry d is > 0
// (a NaN is not); otherwise its value becomes 0 and it passes nothing on.  Blocks of
// right-hand sides are row-interleaved: the nrhs values of equation c lie at
// x[(c-1)*nrhs .. c*nrhs-1].
#include <cmath>
#include <algorithm>

#include "sparse/solver/detail/columns.hpp"
#include "sparse/solver/numeric.hpp"

namespace kx::kolt {

using detail::Col;
using detail::for_columns;

namespace {

bool active(const Sx2Ref& f, i4 c, const Col& k) { return !f.zero(c) && *k.d > 0; }

/// x(r) -= m * L(r,c) for the rows below column c, on groups of nr values.
void scatter_sub(const Sx2Ref& f, i4 c, const Col& k, const double* m, i4 nr, double* x) {
    for (i8 i = 0; i < k.nbelow; ++i) {
        double* xr = x + (c + i) * static_cast<i8>(nr);
        for (i4 l = 0; l < nr; ++l) xr[l] -= m[l] * k.below[i];
    }
    for (i8 q = 0; q < k.nb; ++q) {
        double* xr = x + (f.row(k.q0 + q) - 1) * static_cast<i8>(nr);
        for (i4 l = 0; l < nr; ++l) xr[l] -= m[l] * k.rect[q];
    }
}

/// x(c) -= sum over the rows below c of L(r,c) * x(r), on groups of nr values.
void gather_sub(const Sx2Ref& f, i4 c, const Col& k, i4 nr, double* x) {
    double* xc = x + (c - 1) * static_cast<i8>(nr);
    for (i8 i = 0; i < k.nbelow; ++i) {
        const double* xr = x + (c + i) * static_cast<i8>(nr);
        for (i4 l = 0; l < nr; ++l) xc[l] -= k.below[i] * xr[l];
    }
    for (i8 q = 0; q < k.nb; ++q) {
        const double* xr = x + (f.row(k.q0 + q) - 1) * static_cast<i8>(nr);
        for (i4 l = 0; l < nr; ++l) xc[l] -= k.rect[q] * xr[l];
    }
}

void zero_group(double* x, i4 c, i4 nr) { std::fill(x + (c - 1) * static_cast<i8>(nr), x + c * static_cast<i8>(nr), 0.0); }

/// Forward substitution on groups of nr values; skip_zero skips a single value that is
/// exactly zero (one right-hand side).
void lower(const Sx2Ref& f, i4 nr, double* x, bool ldl, bool skip_zero) {
    for_columns(f, true, [&](i4 c, const Col& k) {
        double* xc = x + (c - 1) * static_cast<i8>(nr);
        if (!active(f, c, k) || (skip_zero && xc[0] == 0.0)) {
            zero_group(x, c, nr);
            return;
        }
        if (!ldl)
            for (i4 l = 0; l < nr; ++l) xc[l] /= *k.d;
        scatter_sub(f, c, k, xc, nr, x);
    });
}

void diagonal(const Sx2Ref& f, i4 nr, double* x) {
    for_columns(f, false, [&](i4 c, const Col& k) {
        if (!active(f, c, k)) {
            zero_group(x, c, nr);
            return;
        }
        double* xc = x + (c - 1) * static_cast<i8>(nr);
        for (i4 l = 0; l < nr; ++l) xc[l] = xc[l] != 0.0 ? xc[l] / *k.d : 0.0;
    });
}

void upper(const Sx2Ref& f, i4 nr, double* x, bool ldl) {
    for_columns(f, false, [&](i4 c, const Col& k) {
        if (!active(f, c, k)) {
            zero_group(x, c, nr);
            return;
        }
        gather_sub(f, c, k, nr, x);
        if (!ldl) {
            double* xc = x + (c - 1) * static_cast<i8>(nr);
            for (i4 l = 0; l < nr; ++l) xc[l] /= *k.d;
        }
    });
}

}  // namespace

i4 sx2_solve_lower(const Sx2Ref& f, double* x, bool ldl) {
    if (f.neq <= 0) return 1;
    lower(f, 1, x, ldl, true);
    return 0;
}

void sx2_solve_diag(const Sx2Ref& f, double* x) { diagonal(f, 1, x); }

i4 sx2_solve_upper(const Sx2Ref& f, double* x, bool ldl) {
    if (f.neq <= 0) return 1;
    upper(f, 1, x, ldl);
    return 0;
}

i4 sx2_solve_lower_mrhs(const Sx2Ref& f, i4 nrhs, double* x, bool ldl) {
    if (f.neq < 1 || nrhs < 1) return 1;
    lower(f, nrhs, x, ldl, false);
    return 0;
}

i4 sx2_solve_diag_mrhs(const Sx2Ref& f, i4 nrhs, double* x, bool ldl) {
    if (!ldl) return 0;
    if (f.neq < 1 || nrhs < 1) return 1;
    diagonal(f, nrhs, x);
    return 0;
}

i4 sx2_solve_upper_mrhs(const Sx2Ref& f, i4 nrhs, double* x, bool ldl) {
    if (f.neq < 1 || nrhs < 1) return 1;
    upper(f, nrhs, x, ldl);
    return 0;
}

i4 sx2_trsm_LN(const Sx2Ref& f, const double* u, double* v, bool ldl, i4 startj) {
    if (f.neq <= 0) return 1;
    if (startj < 1 || startj > f.neq) startj = 1;
    std::copy(u, u + f.neq, v);
    for_columns(f, true, [&](i4 c, const Col& k) {
        if (c < startj) return;
        double& vc = v[c - 1];
        if (vc == 0.0 || !active(f, c, k)) {
            vc = 0.0;
            return;
        }
        const double a = vc;
        vc = ldl ? a / std::sqrt(*k.d) : a / *k.d;
        const double m = ldl ? a : vc;
        scatter_sub(f, c, k, &m, 1, v);
    });
    return 0;
}

i4 sx2_trsm_LT(const Sx2Ref& f, const double* u, double* v, bool ldl) {
    if (f.neq <= 0) return 1;
    std::copy(u, u + f.neq, v);
    for_columns(f, false, [&](i4 c, const Col& k) {
        double& vc = v[c - 1];
        if (!active(f, c, k)) {
            vc = 0.0;
            return;
        }
        double s = 0.0;
        for (i8 i = 0; i < k.nbelow; ++i) s += k.below[i] * v[c + i];
        for (i8 q = 0; q < k.nb; ++q) s += k.rect[q] * v[f.row(k.q0 + q) - 1];
        if (ldl) {
            const double r = std::sqrt(*k.d);
            vc = (vc - r * s) / r;
        } else {
            vc = (vc - s) / *k.d;
        }
    });
    return 0;
}

i4 sx2_trmm_LN(const Sx2Ref& f, const double* u, double* v, bool ldl) {
    if (f.neq <= 0) return 1;
    std::fill(v, v + f.neq, 0.0);
    for_columns(f, true, [&](i4 c, const Col& k) {
        if (!active(f, c, k)) {
            v[c - 1] = 0.0;
            return;
        }
        const double t = ldl ? std::sqrt(*k.d) : 1.0;
        v[c - 1] += u[c - 1] * (ldl ? t : *k.d);
        const double m = -t * u[c - 1];
        scatter_sub(f, c, k, &m, 1, v);
    });
    return 0;
}

i4 sx2_trsm_LN_mrhs(const Sx2Ref& f, i4 n, double* x, bool ldl) {
    if (f.neq < 1 || n < 1) return 1;
    for_columns(f, true, [&](i4 c, const Col& k) {
        double* xc = x + (c - 1) * static_cast<i8>(n);
        if (!active(f, c, k)) {
            zero_group(x, c, n);
            return;
        }
        const double g = *k.d;
        const double rs = ldl ? 1.0 / std::sqrt(g) : 0.0;
        for (i4 l = 0; l < n; ++l) {
            const double h = xc[l];
            if (h == 0.0) continue;
            const double y = ldl ? h * rs : h / g;
            xc[l] = y;
            const double t = ldl ? h : y;
            for (i8 i = 0; i < k.nbelow; ++i) x[(c + i) * static_cast<i8>(n) + l] -= k.below[i] * t;
            for (i8 q = 0; q < k.nb; ++q) x[(f.row(k.q0 + q) - 1) * static_cast<i8>(n) + l] -= k.rect[q] * t;
        }
    });
    return 0;
}

}  // namespace kx::kolt
