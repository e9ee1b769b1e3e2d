// Supernodal left-looking factorization, its workspace dry run, the conversion to LDL
// form and the log-determinant.
//
// Supernodes are factorized in increasing order.  Before J is factorized, every earlier
// supernode K with remaining rows in J's columns sits in J's update list (last in, first
// out).  K's remaining rows are the last nleft(K) entries of its row list; rows that fall
// into J's columns update J, and K then moves to the list of the owner of its next row.
// Each update is formed as one dense block by level-3 products and subtracted from J's
// block at the relative positions of its rows.  Structure row t of J (its columns, then
// its row list) has the relative position rmap = T-1-t.  The dry run still reports the
// sizes of the trapezoid-and-scratch scheme (maxMEM, scratch, LJ) that the statistics
// show, and the largest block update, which sizes the work block.
#include <algorithm>
#include <cmath>
#include <vector>

#include "sparse/solver/detail/snll.hpp"
#include "sparse/solver/numeric.hpp"
#include "util/lapack.hpp"
#include "util/platform.hpp"

namespace kx::kolt {

using detail::Lists;
using detail::trapezoid_size;


SnllSizes supernodal_sx2_snll_simulate(const Sx2Ref& f) {
    SnllSizes z;
    if (f.ns <= 0) return z;
    Lists L(f);
    std::vector<i4> glist(static_cast<std::size_t>(std::max(f.neq, 1)));
    for (i4 J = 1; J <= f.ns; ++J) {
        L.mark(f, J);
        const bool pk = f.packed(J);
        const i8 trap = pk ? 0 : trapezoid_size(f.width(J), f.nrows(J));
        L.walk(f, J, glist.data(), [&](i4, i4 X, i8, i4 V, bool contiguous) {
            z.update = std::max(z.update, static_cast<i8>(X) * V);
            const i8 scr = (pk && contiguous) ? 0 : X;
            z.lj = std::max(z.lj, trap);
            z.scratch = std::max(z.scratch, scr);
            z.max_mem = std::max(z.max_mem, trap + scr);
        });
        z.scratch = std::max<i8>(z.scratch, f.width(J));
        z.max_mem = std::max<i8>(z.max_mem, f.width(J));
        L.park(f, J);
    }
    return z;
}

SnllResult supernodal_sx2_snll(const Sx2Ref& f, const SnllOptions& o, i8 glist_len, i8 tmp_len) {
    SnllResult res;
    res.rank = f.neq;
    if (f.ns <= 0) return res;
    Lists L(f);
    i4 maxw = 0;
    for (i4 s = 1; s <= f.ns; ++s) maxw = std::max(maxw, f.width(s));
    std::vector<i4> glist(static_cast<std::size_t>(std::max<i8>(glist_len, 1)));
    std::vector<double> tmp(static_cast<std::size_t>(std::max<i8>(tmp_len, 1)), 0.0);
    std::vector<i4> dropped(static_cast<std::size_t>(std::max(maxw, 1)), 0);
    // the work block of the largest update: huge pages when large (see ensure_factor_values)
    std::vector<double> upd;
    const auto nupd = static_cast<std::size_t>(std::max<i8>(supernodal_sx2_snll_simulate(f).update, 1));
    upd.reserve(nupd);
    platform::advise_huge_pages(upd.data(), nupd * sizeof(double));
    upd.resize(nupd);

    for (i4 J = 1; J <= f.ns; ++J) {
        L.mark(f, J);
        const i4 fj = f.first(J), w = f.width(J);
        const i8 nb = f.nrows(J), T = w + nb;
        const bool pk = f.packed(J);
        const i4 P = static_cast<i4>(f.panels(J));
        double* bj = f.block(J);
        // Each descendant's update, sum over its columns c of L_K(k,c) L_K(l,c) for its
        // remaining rows k >= l and the rows l inside J, is formed as one block (a
        // symmetric rank-U product and a general product) and subtracted in place.
        L.walk(f, J, glist.data(), [&](i4 K, i4 X, i8 q0, i4 V, bool) {
            if (V < 1) return;
            const i4 U = f.width(K);
            const i8 nbk = f.nrows(K);
            const double* ck = f.block(K) + static_cast<i8>(U) * U + (q0 - f.row0(K));  // column c at ck + c*nbk
            double* u = upd.data();
            if (static_cast<i8>(U) * V * X < 2048) {
                // Column l of the update as a sum of K's columns scaled by their row l, the
                // columns in turn (the same sums in the same order as one dot product per
                // entry, but along contiguous rows).
                for (i4 l = 0; l < V; ++l) {
                    double* ul = u + static_cast<i8>(l) * X;
                    std::fill(ul + l, ul + X, 0.0);
                    for (i4 c = 0; c < U; ++c) {
                        const double* col = ck + c * nbk;
                        const double a = col[l];
                        for (i4 k = l; k < X; ++k) ul[k] += col[k] * a;
                    }
                }
            } else {
                la::dsyrk('L', 'N', V, U, 1.0, ck, static_cast<blas_int>(nbk), 0.0, u, X);
                if (X > V) la::dgemm('N', 'T', X - V, V, U, 1.0, ck + V, static_cast<blas_int>(nbk), ck, static_cast<blas_int>(nbk), 0.0, u + V, X);
            }
            for (i4 l = 0; l < V; ++l) {
                const i8 t = f.row(q0 + l) - fj;
                const double* ul = u + static_cast<i8>(l) * X;
                if (pk) {
                    for (i4 k = l; k < X; ++k) bj[packed_offset(w - glist[k], t + 1, f.p, P)] -= ul[k];
                    continue;
                }
                double* dcol = bj + t * w;
                double* rcol = bj + static_cast<i8>(w) * w + t * nb - w;
                for (i4 k = l; k < X; ++k) {
                    const i8 sr = T - 1 - glist[k];
                    (sr < w ? dcol : rcol)[sr] -= ul[k];
                }
            }
        });

        double* rect = bj + static_cast<i8>(w) * w;
        if (!o.kachman) {
            i4 info = pk ? snode_diag_panel_potrf(w, bj, f.p, P) : static_cast<i4>(la::dpotrf('L', w, bj, w));
            if (info != 0) {
                res.flag = info;
                return res;
            }
            if (!pk && nb > 0) la::dtrsm('R', 'L', 'T', 'N', static_cast<blas_int>(nb), w, 1.0, bj, w, rect, static_cast<blas_int>(nb));
        } else {
            res.rank -= detail::kachman_snode(f, J, o.tol1, o.tol2, o.block_width, tmp.data(), dropped.data());
        }
        L.park(f, J);
    }
    if (o.ldl) sx2_chol_to_ldl(f);
    return res;
}

SnllResult supernodal_sx2_snll_chol(const Sx2Ref& f, bool ldl, i8 glist_len, i8 tmp_len) {
    SnllOptions o;
    o.kachman = false;
    o.ldl = ldl;
    return supernodal_sx2_snll(f, o, glist_len, tmp_len);
}

SnllResult supernodal_sx2_snll_kachman(const Sx2Ref& f, bool ldl, double tol1, double tol2, i4 block_width, i8 glist_len,
                                       i8 tmp_len) {
    SnllOptions o;
    o.ldl = ldl;
    o.tol1 = tol1;
    o.tol2 = tol2;
    o.block_width = block_width;
    return supernodal_sx2_snll(f, o, glist_len, tmp_len);
}

void sx2_chol_to_ldl(const Sx2Ref& f) {
    for (i4 s = 1; s <= f.ns; ++s) sx2_snode_cholesky_to_ldl(f, s);
}

void sx2_snode_cholesky_to_ldl(const Sx2Ref& f, i4 s) {
    const i4 w = f.width(s);
    const i8 nb = f.packed(s) ? 0 : f.nrows(s);
    double* b = f.block(s);
    for (i4 t = 0; t < w; ++t) {
        double* d = b + f.diag(s, t);
        const double a = *d;
        if (!(a > 0)) continue;
        *d = a * a;
        if (w - 1 - t > 0) la::dscal(w - 1 - t, 1.0 / a, d + 1, 1);
        if (nb > 0) la::dscal(static_cast<blas_int>(nb), 1.0 / a, b + static_cast<i8>(w) * w + t * nb, 1);
    }
}

double sx2_logdet(const Sx2Ref& f, bool ldl) {
    double sum = 0.0;
    for (i4 s = f.ns; s >= 1; --s) {
        const double* b = f.block(s);
        for (i4 t = f.width(s) - 1; t >= 0; --t) {
            const double x = b[f.diag(s, t)];
            if (x > 0) sum += ldl ? std::log(x) : 2.0 * std::log(x);
        }
    }
    return sum;
}

}  // namespace kx::kolt
