// Update lists of the left-looking factorizations and the factorization of one
// supernode's diagonal block with the Kachman modification, shared by every form.
#pragma once

#include <algorithm>
#include <vector>

#include "sparse/solver/numeric.hpp"
#include "util/lapack.hpp"

namespace kx::kolt::detail {

/// link / nleft / rmap of the left-looking traversal.
struct Lists {
    std::vector<i4> link, nleft, rmap;
    explicit Lists(const Sx2Ref& f)
        : link(static_cast<std::size_t>(std::max(f.ns, 0)), 0), nleft(link.size(), 0),
          rmap(static_cast<std::size_t>(std::max(f.neq, 0)), 0) {}

    /// Structure row t of J (its columns, then its row list) gets rmap = T-1-t.
    void mark(const Sx2Ref& f, i4 J) {
        const i4 fj = f.first(J), w = f.width(J);
        const i8 T = w + f.nrows(J);
        for (i4 t = 0; t < w; ++t) rmap[fj + t - 1] = static_cast<i4>(T - 1 - t);
        for (i8 q = 0; q < f.nrows(J); ++q) rmap[f.row(f.row0(J) + q) - 1] = static_cast<i4>(T - 1 - (w + q));
    }
    void push(i4 S, i4 K) {
        link[K - 1] = link[S - 1];
        link[S - 1] = K;
    }
    /// Walks J's update list.  visit(K, X, q0, V, contiguous) sees K's X remaining rows
    /// (from row-list index q0), of which the first V fall into J; glist holds their rmap.
    /// after(K) runs once K has been relinked.
    template <class Visit, class After>
    void walk(const Sx2Ref& f, i4 J, i4* glist, Visit&& visit, After&& after) {
        const i4 lastcol = f.last(J);
        i4 K = link[J - 1];
        while (K > 0) {
            const i4 X = nleft[K - 1];
            const i8 q0 = f.xbsub[K] - X;
            i4 V = 0;
            while (V < X && f.row(q0 + V) <= lastcol) ++V;
            for (i4 l = 0; l < X; ++l) glist[l] = rmap[f.row(q0 + l) - 1];
            const bool contiguous = glist[0] - glist[X - 1] + 1 == X;
            visit(K, X, q0, V, contiguous);
            const i4 next = link[K - 1];
            if (V < X) push(f.owner(f.row(q0 + V)), K);
            nleft[K - 1] = std::max(X - V, 0);
            after(K);
            K = next;
        }
    }
    template <class Visit>
    void walk(const Sx2Ref& f, i4 J, i4* glist, Visit&& visit) {
        walk(f, J, glist, visit, [](i4) {});
    }
    /// After J is factorized: J waits in the list of the owner of its first row below.
    void park(const Sx2Ref& f, i4 J) {
        const i8 nb = f.nrows(J);
        if (nb > 0) {
            push(f.owner(f.row(f.row0(J))), J);
            nleft[J - 1] = static_cast<i4>(nb);
        }
    }
};

/// Size of the packed trapezoid of a dense supernode, 64-bit.
inline i8 trapezoid_size(i8 w, i8 nb) { return nb * w + w * (w + 1) / 2; }

/// Kachman factorization of J's diagonal block and, for a dense J, the solve of its rows
/// below, where the columns of dropped pivots are cleared.  g (w entries) receives the
/// diagonal as updated and is zeroed again; dropped (w entries) is scratch.  Returns the
/// number of dropped pivots.
inline i4 kachman_snode(const Sx2Ref& f, i4 J, double tol1, double tol2, i4 block_width, double* g, i4* dropped) {
    const i4 w = f.width(J);
    const i8 nb = f.nrows(J);
    double* bj = f.block(J);
    for (i4 t = 0; t < w; ++t) g[t] = bj[f.diag(J, t)];
    std::fill(dropped, dropped + w, 0);
    i4* flags = f.iszero + (f.first(J) - 1);
    i4 lost = 0;
    if (f.packed(J)) {
        lost = kachman_block_panel(w, bj, f.p, static_cast<i4>(f.panels(J)), tol1, tol2, g, flags, dropped);
    } else {
        lost = kachman_block_dense(w, bj, w, tol1, tol2, g, flags, block_width, dropped);
        if (nb > 0) {
            double* rect = bj + static_cast<i8>(w) * w;
            la::dtrsm('R', 'L', 'T', 'N', static_cast<blas_int>(nb), w, 1.0, bj, w, rect, static_cast<blas_int>(nb));
            clear_dropped_rows(static_cast<i4>(nb), w, rect, nb, dropped);
        }
    }
    std::fill(g, g + w, 0.0);
    return lost;
}

}  // namespace kx::kolt::detail
