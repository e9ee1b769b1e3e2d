// Substitutions and products with the supernodal factor, in factor order.
//
// A column c takes part only when iszero(c) is false and its diagonal entry d is > 0
// (a NaN is not); otherwise its value becomes 0 and it passes nothing on.  Blocks of
// right-hand sides are row-interleaved: the nrhs values of equation c lie at
// x[(c-1)*nrhs .. c*nrhs-1].
#include <cmath>
#include <algorithm>

#include <vector>

#include "sparse/solver/detail/solve_columns.hpp"
#include "sparse/solver/solve_forms.hpp"
#include "util/lapack.hpp"

namespace kx::kolt {

using detail::Col;
using detail::for_columns;

namespace {

using detail::active;
using detail::grouped;

/// True when every column of s takes part (none flagged, every diagonal > 0): the
/// supernode can then be solved by blocks.
bool clean(const Sx2Ref& f, i4 s) {
    const double* b = f.block(s);
    for (i4 t = 0; t < f.width(s); ++t)
        if (f.zero(f.first(s) + t) || !(b[f.diag(s, t)] > 0)) return false;
    return true;
}

/// Block forward substitution of a clean supernode on groups of nr values (the nr values
/// of an equation contiguous); tmp holds nr * nb values.
void lower_block(const Sx2Ref& f, i4 s, i4 nr, double* x, bool ldl, double* tmp) {
    const char dg = ldl ? 'U' : 'N';
    double* xj = x + static_cast<i8>(f.first(s) - 1) * nr;
    detail::pieces(f, s, true, [&](const double* top, i4 ld, i4 c0, i4 wk, i4 below) {
        double* xp = xj + static_cast<i8>(c0) * nr;
        if (nr == 1) {
            la::dtrsv('L', 'N', dg, wk, top, ld, xp, 1);
            if (below > 0) la::dgemv('N', below, wk, -1.0, top + f.p, ld, xp, 1, 1.0, xp + f.p, 1);
        } else {
            la::dtrsm('R', 'L', 'T', dg, nr, wk, 1.0, top, ld, xp, nr);
            if (below > 0) la::dgemm('N', 'T', nr, below, wk, -1.0, xp, nr, top + f.p, ld, 1.0, xp + static_cast<i8>(f.p) * nr, nr);
        }
    });
    const i4 nb = static_cast<i4>(f.packed(s) ? 0 : f.nrows(s));
    if (nb < 1) return;
    const i4 w = f.width(s);
    const double* l21 = f.block(s) + static_cast<i8>(w) * w;
    if (nr == 1) la::dgemv('N', nb, w, 1.0, l21, nb, xj, 1, 0.0, tmp, 1);
    else la::dgemm('N', 'T', nr, nb, w, 1.0, xj, nr, l21, nb, 0.0, tmp, nr);
    const i8 q0 = f.row0(s);
    for (i4 q = 0; q < nb; ++q) {
        double* xr = x + static_cast<i8>(f.row(q0 + q) - 1) * nr;
        for (i4 l = 0; l < nr; ++l) xr[l] -= tmp[static_cast<i8>(q) * nr + l];
    }
}

/// Block backward substitution of a clean supernode.
void upper_block(const Sx2Ref& f, i4 s, i4 nr, double* x, bool ldl, double* tmp) {
    const char dg = ldl ? 'U' : 'N';
    const i4 w = f.width(s);
    double* xj = x + static_cast<i8>(f.first(s) - 1) * nr;
    const i4 nb = static_cast<i4>(f.packed(s) ? 0 : f.nrows(s));
    if (nb > 0) {
        const i8 q0 = f.row0(s);
        for (i4 q = 0; q < nb; ++q) {
            const double* xr = x + static_cast<i8>(f.row(q0 + q) - 1) * nr;
            std::copy(xr, xr + nr, tmp + static_cast<i8>(q) * nr);
        }
        const double* l21 = f.block(s) + static_cast<i8>(w) * w;
        if (nr == 1) la::dgemv('T', nb, w, -1.0, l21, nb, tmp, 1, 1.0, xj, 1);
        else la::dgemm('N', 'N', nr, w, nb, -1.0, tmp, nr, l21, nb, 1.0, xj, nr);
    }
    detail::pieces(f, s, false, [&](const double* top, i4 ld, i4 c0, i4 wk, i4 below) {
        double* xp = xj + static_cast<i8>(c0) * nr;
        if (nr == 1) {
            if (below > 0) la::dgemv('T', below, wk, -1.0, top + f.p, ld, xp + f.p, 1, 1.0, xp, 1);
            la::dtrsv('L', 'T', dg, wk, top, ld, xp, 1);
        } else {
            if (below > 0) la::dgemm('N', 'N', nr, wk, below, -1.0, xp + static_cast<i8>(f.p) * nr, nr, top + f.p, ld, 1.0, xp, nr);
            la::dtrsm('R', 'L', 'N', dg, nr, wk, 1.0, top, ld, xp, nr);
        }
    });
}

std::vector<double> block_scratch(const Sx2Ref& f, i4 nr) {
    i8 nb = 1;
    for (i4 s = 1; s <= f.ns; ++s) nb = std::max(nb, f.nrows(s));
    return std::vector<double>(static_cast<std::size_t>(nb * nr));
}

/// Supernodes narrower than this are solved for one right-hand side by plain loops: the
/// call overhead of the dense routines outweighs their speed on such small blocks.
constexpr i4 kLoopWidth = 24;

bool by_loops(const Sx2Ref& f, i4 s) { return !f.packed(s) && f.width(s) < kLoopWidth; }

/// Forward substitution of a small dense supernode, one right-hand side: a rejected (or,
/// with skip_zero, zero) column becomes 0 and passes nothing on; the updates of the rows
/// below the supernode are summed in tmp and subtracted once.
void lower_loops(const Sx2Ref& f, i4 s, double* x, bool ldl, bool skip_zero, double* tmp) {
    const i4 w = f.width(s), f0 = f.first(s);
    const i8 nb = f.nrows(s);
    const double* b = f.block(s);
    const double* rect = b + static_cast<i8>(w) * w;
    std::fill(tmp, tmp + nb, 0.0);
    bool any = false;
    for (i4 t = 0; t < w; ++t) {
        const i4 c = f0 + t;
        const double* col = b + static_cast<i8>(t) * (w + 1);
        double& xc = x[c - 1];
        if (f.zero(c) || !(col[0] > 0) || (skip_zero && xc == 0.0)) {
            xc = 0.0;
            continue;
        }
        if (!ldl) xc /= col[0];
        const double v = xc;
        double* xb = x + c;
        for (i4 i = 0; i < w - 1 - t; ++i) xb[i] -= col[1 + i] * v;
        const double* r = rect + t * nb;
        for (i8 q = 0; q < nb; ++q) tmp[q] += r[q] * v;
        any = true;
    }
    if (!any) return;
    const i4* rows = f.bsub + (f.row0(s) - 1);
    for (i8 q = 0; q < nb; ++q) x[rows[q] - 1] -= tmp[q];
}

/// Backward substitution of a small dense supernode, one right-hand side; with diag, the
/// diagonal step of an LDL factor is applied to each column right before it is solved.
void upper_loops(const Sx2Ref& f, i4 s, double* x, bool ldl, bool diag, double* tmp) {
    const i4 w = f.width(s), f0 = f.first(s);
    const i8 nb = f.nrows(s);
    const double* b = f.block(s);
    const double* rect = b + static_cast<i8>(w) * w;
    const i4* rows = f.bsub + (f.row0(s) - 1);
    for (i8 q = 0; q < nb; ++q) tmp[q] = x[rows[q] - 1];
    for (i4 t = w - 1; t >= 0; --t) {
        const i4 c = f0 + t;
        const double* col = b + static_cast<i8>(t) * (w + 1);
        double& xc = x[c - 1];
        const double d = col[0];
        if (f.zero(c) || !(d > 0)) {
            xc = 0.0;
            continue;
        }
        double v = diag ? xc / d : xc;
        const double* xb = x + c;
        for (i4 i = 0; i < w - 1 - t; ++i) v -= col[1 + i] * xb[i];
        const double* r = rect + t * nb;
        for (i8 q = 0; q < nb; ++q) v -= r[q] * tmp[q];
        xc = ldl ? v : v / d;
    }
}

/// Forward substitution on groups of nr values.  A clean supernode is solved by blocks
/// (small ones of one right-hand side by loops); the others column by column, where a
/// flagged or non-positive column becomes 0 and passes nothing on (skip_zero also skips
/// a single value that is exactly zero).
void lower(const Sx2Ref& f, i4 nr, double* x, bool ldl, bool skip_zero) {
    std::vector<double> tmp = block_scratch(f, nr);
    const auto X = grouped(x, nr);
    for (i4 s = 1; s <= f.ns; ++s) {
        if (nr == 1 && by_loops(f, s)) {
            lower_loops(f, s, x, ldl, skip_zero, tmp.data());
            continue;
        }
        if (clean(f, s)) {
            lower_block(f, s, nr, x, ldl, tmp.data());
            continue;
        }
        for (i4 t = 0; t < f.width(s); ++t) detail::forward_column(f, s, t, X, ldl, skip_zero);
    }
}

/// Backward substitution; with diag (LDL factor, one right-hand side) the diagonal step
/// goes with it, column by column.
void upper(const Sx2Ref& f, i4 nr, double* x, bool ldl, bool diag = false) {
    std::vector<double> tmp = block_scratch(f, nr);
    const auto X = grouped(x, nr);
    for (i4 s = f.ns; s >= 1; --s) {
        if (nr == 1 && by_loops(f, s)) {
            upper_loops(f, s, x, ldl, diag, tmp.data());
            continue;
        }
        if (diag)
            for (i4 t = f.width(s) - 1; t >= 0; --t) {
                const detail::Col k = detail::column(f, s, t);
                const i4 c = f.first(s) + t;
                if (active(f, c, k)) x[c - 1] /= *k.d;
                else x[c - 1] = 0.0;
            }
        if (clean(f, s)) {
            upper_block(f, s, nr, x, ldl, tmp.data());
            continue;
        }
        for (i4 t = f.width(s) - 1; t >= 0; --t) detail::backward_column(f, s, t, X, ldl);
    }
}

}  // namespace

i4 sx2_solve_lower(const Sx2Ref& f, double* x, bool ldl) {
    if (f.neq <= 0) return 1;
    lower(f, 1, x, ldl, true);
    return 0;
}

void sx2_solve_diag(const Sx2Ref& f, double* x) { detail::diagonal_columns(f, grouped(x, 1)); }

i4 sx2_solve_upper(const Sx2Ref& f, double* x, bool ldl) {
    if (f.neq <= 0) return 1;
    upper(f, 1, x, ldl);
    return 0;
}

namespace detail {
i4 solve_diag_upper(const Sx2Ref& f, double* x) {
    if (f.neq <= 0) return 1;
    upper(f, 1, x, true, true);
    return 0;
}
}  // namespace detail

i4 sx2_solve_lower_mrhs(const Sx2Ref& f, i4 nrhs, double* x, bool ldl) {
    if (f.neq < 1 || nrhs < 1) return 1;
    lower(f, nrhs, x, ldl, false);
    return 0;
}

i4 sx2_solve_diag_mrhs(const Sx2Ref& f, i4 nrhs, double* x, bool ldl) {
    if (!ldl) return 0;
    if (f.neq < 1 || nrhs < 1) return 1;
    detail::diagonal_columns(f, grouped(x, nrhs));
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
    if (u != v) std::copy(u, u + f.neq, v);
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
        detail::scatter_sub(f, k, c, &m, grouped(v, 1));
    });
    return 0;
}

namespace {

/// v = L~^-T u for the columns from startj on (the others keep u); diag(s, c, k) is the
/// pivot of column c.
template <class Diag>
void backward_cform(const Sx2Ref& f, const double* u, double* v, bool ldl, i4 startj, Diag&& diag) {
    if (startj < 1 || startj > f.neq) startj = 1;
    if (u != v) std::copy(u, u + f.neq, v);
    for (i4 s = f.ns; s >= 1; --s) {
        if (f.last(s) < startj) continue;
        for (i4 t = f.width(s) - 1; t >= 0 && f.first(s) + t >= startj; --t) {
            const i4 c = f.first(s) + t;
            const Col k = detail::column(f, s, t);
            const double d = diag(s, c, k);
            double& vc = v[c - 1];
            if (f.zero(c) || !(d > 0)) {
                vc = 0.0;
                continue;
            }
            double sum = 0.0;
            for (i8 i = 0; i < k.nbelow; ++i) sum += k.below[i] * v[c + i];
            for (i8 q = 0; q < k.nb; ++q) sum += k.rect[q] * v[f.row(k.q0 + q) - 1];
            if (ldl) {
                const double r = std::sqrt(d);
                vc = (vc - r * sum) / r;
            } else {
                vc = (vc - sum) / d;
            }
        }
    }
}

}  // namespace

i4 sx2_trsm_LT(const Sx2Ref& f, const double* u, double* v, bool ldl) {
    if (f.neq <= 0) return 1;
    backward_cform(f, u, v, ldl, 1, [](i4, i4, const Col& k) { return *k.d; });
    return 0;
}

i4 sx2_solve_lower_cform(const Sx2Ref& f, i4 nrhs, const double* b, double* x, bool ldl, i4 j0) {
    if (f.neq < 1 || nrhs != 1) return 1;
    return sx2_trsm_LN(f, b, x, ldl, j0);
}

i4 sx2_solve_upper_cform(const Sx2Ref& f, const i8* exidiag, i4 nrhs, const double* b, double* x, bool ldl, i4 j0) {
    if (f.neq < 1 || nrhs != 1) return 1;
    backward_cform(f, b, x, ldl, j0, [&](i4 s, i4 c, const Col&) { return f.block(s)[exidiag[c - 1] - 1]; });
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
        detail::scatter_sub(f, k, c, &m, grouped(v, 1));
    });
    return 0;
}

i4 sx2_trsm_LN_mrhs(const Sx2Ref& f, i4 n, double* x, bool ldl) {
    if (f.neq < 1 || n < 1) return 1;
    for_columns(f, true, [&](i4 c, const Col& k) {
        double* xc = x + (c - 1) * static_cast<i8>(n);
        if (!active(f, c, k)) {
            detail::zero_eq(grouped(x, n), c);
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

// ---------------------------------------------------------------- right-hand-side moves
// Values are copied, never computed with, so NaN payloads survive.
void rhs_gather_rows(i4 ldx, i4 n, const i4* idx, i4 nrhs, const double* x, double* y) {
    if (n < 1 || nrhs < 1) return;
    for (i4 k = 0; k < nrhs; ++k)
        for (i4 j = 0; j < n; ++j) y[static_cast<i8>(k) * n + j] = x[static_cast<i8>(k) * ldx + (idx[j] - 1)];
}

void rhs_scatter_rows(i4 ldx, i4 n, const i4* idx, i4 nrhs, double* x, const double* y) {
    if (n < 1 || nrhs < 1) return;
    for (i4 k = 0; k < nrhs; ++k)
        for (i4 j = 0; j < n; ++j) x[static_cast<i8>(k) * ldx + (idx[j] - 1)] = y[static_cast<i8>(k) * n + j];
}

void rhs_gather_cols(i4, i4 n, const i4* idx, i4 m, const double* x, double* y) {
    if (m < 1) return;
    for (i4 i = 0; i < n; ++i) std::copy_n(x + static_cast<i8>(idx[i] - 1) * m, m, y + static_cast<i8>(i) * m);
}

void rhs_scatter_cols(i4, i4 n, const i4* idx, i4 m, double* x, const double* y) {
    if (m < 1) return;
    for (i4 i = 0; i < n; ++i) std::copy_n(y + static_cast<i8>(i) * m, m, x + static_cast<i8>(idx[i] - 1) * m);
}

}  // namespace kx::kolt
