// Self-contained and traced forms of the Kachman left-looking factorization.
//
// Both walk the update lists of the main kernel, but apply each descendant K to J column
// by column: the update of J's column r_l over K's remaining rows l..X-1 is accumulated
// with DAXPY in a scratch column.  For a dense J it is collected with a plus sign in a
// packed trapezoid of J (column t holds structure rows t..T-1) that is subtracted from
// J's block once its list is done; for a panel-packed J it is subtracted straight from
// the block, whose columns are contiguous below their diagonals.  The traced form prints
// the whole factor after every step and one timing line per supernode on channel 100.
#include <algorithm>
#include <vector>

#include "sparse/solver/detail/common.hpp"
#include "sparse/solver/detail/snll.hpp"
#include "sparse/solver/numeric_forms.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/units.hpp"

namespace kx::kolt {

namespace {

/// scratch(0..n-1) += L_K(l,c) * L_K(l..X-1, c) over K's U columns, n = X-l.
void accumulate_row(i4 X, i4 U, i4 l, i8 pos, i8 nbk, const double* elnz, double* scratch) {
    const i4 n = X - l;
    for (i4 c = 0; c < U; ++c) {
        const double* col = elnz + (pos - 1) + l + c * nbk;
        la::daxpy(n, col[0], col, 1, scratch, 1);
    }
}

/// Seconds between two 32-bit counts in single precision, without wrap correction.
double interval(std::int32_t c0, std::int32_t c1) {
    return static_cast<double>(static_cast<float>(static_cast<i8>(c1) - c0) / static_cast<float>(clk::tick_rate()));
}

SnllResult trapezoid_snll(const Sx2Ref& f, bool ldl, double tol1, double tol2, i4 block_width, i8 glist_len,
                          i8 tmp_len, bool traced) {
    SnllResult res;
    res.rank = f.neq;
    detail::Lists L(f);
    i4 maxw = 1;
    for (i4 s = 1; s <= f.ns; ++s) maxw = std::max(maxw, f.width(s));
    std::vector<i8> table(static_cast<std::size_t>(std::max(f.neq, 1)), 0);
    for (i4 s = 1; s <= f.ns; ++s)
        for (i4 t = 0; t < f.width(s); ++t) table[f.first(s) + t - 1] = f.diag(s, t) + 1;
    std::vector<i4> glist(static_cast<std::size_t>(std::max<i8>(glist_len, 1)));
    std::vector<double> tmp(static_cast<std::size_t>(std::max<i8>(tmp_len, 1)), 0.0);
    std::vector<i4> dropped(static_cast<std::size_t>(maxw), 0);

    if (traced) detail::say("OMP_TEST_VERSION");
    else fio::write(io::STDOUT, "(A,L2)", "SNLL LDL=", ldl);
    auto show = [&](std::string_view title) {
        if (traced) print_snode_block(f, title, "(G13.5)");
    };

    for (i4 J = 1; J <= f.ns; ++J) {
        const std::int32_t c0 = clk::tick_count();
        if (traced) fio::write(io::STDOUT, "(A,I8)", " Supernode", J);
        L.mark(f, J);
        const std::int32_t c1 = clk::tick_count();
        show("before");
        const i4 fj = f.first(J), w = f.width(J);
        const i8 nb = f.nrows(J), T = w + nb;
        const bool pk = f.packed(J);
        double* bj = f.block(J);
        double* trap = tmp.data();
        double* scratch = pk ? tmp.data() : tmp.data() + detail::trapezoid_size(w, nb);
        const i8* tj = table.data() + (fj - 1);
        bool trapezoid = false;
        i4 updates = 0;
        L.walk(
            f, J, glist.data(),
            [&](i4 K, i4 X, i8 q0, i4 V, bool contiguous) {
                if (traced) fio::write(io::STDOUT, "(A,2I4)", "gather SJ,SK=", J, K);
                ++updates;
                const i4 U = f.width(K);
                const i8 nbk = f.nrows(K);
                const i8 pos = f.extlnz[K - 1] + static_cast<i8>(U) * U + (q0 - f.row0(K));
                if (pk && contiguous) {
                    axpy_update_panel_table(X, U, V, pos, w, nbk, tj, f.elnz, bj, glist.data());
                } else if (pk) {
                    scatter_update_packed(X, U, V, pos, w, nbk, tj, f.elnz, bj, glist.data(), scratch);
                } else if (contiguous) {
                    const i8 t0 = f.row(q0) - fj;
                    axpy_update_trapezoid(X, U, V, pos, nbk, 1.0, f.elnz, trap + t0 * (2 * T - t0 + 1) / 2,
                                          static_cast<i4>(T - t0), scratch);
                    trapezoid = true;
                } else {
                    scatter_update_trapezoid(X, U, V, pos, w, nb, nbk, f.elnz, trap, glist.data(), scratch);
                    trapezoid = true;
                }
            },
            [&](i4) { show("intermediate"); });
        const std::int32_t c2 = clk::tick_count();
        show("end");
        if (trapezoid) subtract_trapezoid_update(w, nb, bj, trap);
        const std::int32_t c3 = clk::tick_count();
        res.rank -= detail::kachman_snode(f, J, tol1, tol2, block_width, tmp.data(), dropped.data());
        const std::int32_t c4 = clk::tick_count();
        if (traced) {
            fio::print(J, updates);
            fio::write(units::solver_timing, "(I8,2I7,I6,4F10.2)", J, w, nb, updates, interval(c0, c1), interval(c1, c2),
                       interval(c2, c3), interval(c3, c4));
            show("final_in_SJ");
        }
        L.park(f, J);
    }
    if (ldl) sx2_chol_to_ldl(f);
    else if (!traced) detail::say("* LDL conversion is not performed.");
    return res;
}

}  // namespace

SnllResult supernodal_sx2_snll_ldl(const Sx2Ref& f, bool ldl, double tol1, double tol2, i4 block_width, i8 glist_len,
                                   i8 tmp_len) {
    return trapezoid_snll(f, ldl, tol1, tol2, block_width, glist_len, tmp_len, false);
}

SnllResult supernodal_sx2_snll_omp_test(const Sx2Ref& f, bool ldl, double tol1, double tol2, i4 block_width,
                                        i8 glist_len, i8 tmp_len) {
    return trapezoid_snll(f, ldl, tol1, tol2, block_width, glist_len, tmp_len, true);
}

void scatter_update_packed(i4 X, i4 U, i4 V, i8 pos, i4 w, i8 nbk, const i8* table, const double* elnz, double* jb,
                           const i4* glist, double* scratch) {
    for (i4 l = 0; l < V; ++l) {
        accumulate_row(X, U, l, pos, nbk, elnz, scratch);
        const i8 dl = table[w - glist[l] - 1] - 1;  // 0-based diagonal of J's column r_l
        for (i4 k = l; k < X; ++k) jb[dl + (glist[l] - glist[k])] -= scratch[k - l];
        std::fill(scratch, scratch + (X - l), 0.0);
    }
}

void scatter_update_trapezoid(i4 X, i4 U, i4 V, i8 pos, i4 w, i8 nb, i8 nbk, const double* elnz, double* trap,
                              const i4* glist, double* scratch) {
    const i8 T = w + nb;
    for (i4 l = 0; l < V; ++l) {
        accumulate_row(X, U, l, pos, nbk, elnz, scratch);
        const i8 t = T - 1 - glist[l];
        const i8 E = (t + 1) * nb + (t + 1) * (2 * w - t) / 2;  // 1-based end of trapezoid column t
        for (i4 k = l; k < X; ++k) trap[E - glist[k] - 1] += scratch[k - l];
        std::fill(scratch, scratch + (X - l), 0.0);
    }
}

void subtract_trapezoid_update(i4 w, i8 nb, double* jb, double* trap) {
    double* src = trap;
    for (i4 t = 0; t < w; ++t) {
        double* d = jb + static_cast<i8>(t) * w;
        for (i4 r = t; r < w; ++r, ++src) {
            d[r] -= *src;
            *src = 0.0;
        }
        if (nb >= 1) {
            double* r = jb + static_cast<i8>(w) * w + t * nb;
            for (i8 q = 0; q < nb; ++q, ++src) {
                r[q] -= *src;
                *src = 0.0;
            }
        }
    }
}

i4 collect_update_list(i4 J, i4* link, i4* nleft, i4* list, i4* left, const i4* sol2snode, const i8* xbsub,
                       const i4* bsub, i4 lastcol) {
    i4 count = 0;
    i4 K = link[J - 1];
    while (K > 0) {
        list[count] = K;
        const i4 X = nleft[K - 1];
        const i8 q0 = xbsub[K] - X;
        i4 V = 0;
        while (V < X && bsub[q0 + V - 1] <= lastcol) ++V;
        const i4 next = link[K - 1];
        if (V < X) {
            const i4 S = sol2snode[bsub[q0 + V - 1] - 1];
            link[K - 1] = link[S - 1];
            link[S - 1] = K;
        }
        nleft[K - 1] = std::max(X - V, 0);
        left[count] = nleft[K - 1];
        ++count;
        K = next;
    }
    return count;
}

}  // namespace kx::kolt
