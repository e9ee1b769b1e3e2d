// Diagonal-block kernels of the numeric factorization: the Kachman-modified Cholesky of a
// dense or panel-packed block, the plain panel Cholesky, and the small helpers that clear
// dropped pivots.
//
// A pivot is kept when g(j) > tol1 and m(j) > g(j)*tol2, g(j) being the diagonal after the
// updates from other supernodes and m(j) the pivot after the block's own earlier columns.
// A dropped column gets 1 on its diagonal and 0 in EVERY row below it, including rows that
// a blocked path produces later by a triangular solve: the result then does not depend on
// the block width or the panel size, and a dropped equation passes nothing on.
#include <algorithm>
#include <cmath>
#include <vector>

#include "sparse/solver/numeric.hpp"
#include "util/lapack.hpp"
#include "util/threads.hpp"

namespace kx::kolt {

i8 Sx2Ref::diag(i4 s, i8 t) const {
    if (packed(s)) return packed_offset(t + 1, t + 1, p, panels(s));
    return t * (static_cast<i8>(width(s)) + 1);
}

i8 Sx2Ref::locate(i4 s, i8 v, i8 d, i4 global_row) const {
    const i8 w = width(s);
    if (packed(s)) {
        if (v > w || d > w) return -1;
        return packed_offset(v, d, p, panels(s));
    }
    if (v <= w) return (d - 1) * w + (v - 1);
    // The row list is strictly increasing: the first match is the only one.
    const i4* b = bsub + (row0(s) - 1);
    const i8 nb = nrows(s);
    const i4* it = std::lower_bound(b, b + nb, global_row);
    if (it == b + nb || *it != global_row) return -1;
    return w * w + (d - 1) * nb + (it - b);
}

namespace {

/// Column-by-column Kachman rule on an n x n lower triangle (ld lda); rows below the block
/// are not touched.  dropped(j) := 1 for every column dropped here.
i4 kachman_columns(i4 n, double* a, i4 lda, double tol1, double tol2, const double* g, i4* flags, i4* dropped) {
    // One column's update is a few thousand flops: a threaded BLAS call per column would open
    // and close a team for each, and waits for the slowest thread every time.
    const ThreadCap serial(1);
    i4 lost = 0;
    for (i4 j = 0; j < n; ++j) {
        double* ajj = a + j + static_cast<i8>(j) * lda;
        const double s = j > 0 ? la::ddot(j, a + j, lda, a + j, lda) : 0.0;
        const double m = *ajj - s;
        const i4 below = n - j - 1;
        if (g[j] > tol1 && m > g[j] * tol2) {
            const double r = std::sqrt(m);
            *ajj = r;
            if (below > 0) {
                if (j > 0) la::dgemv('N', below, j, -1.0, a + j + 1, lda, a + j, lda, 1.0, ajj + 1, 1);
                la::dscal(below, 1.0 / r, ajj + 1, 1);
            }
        } else {
            *ajj = 1.0;
            flags[j] = -1;
            if (dropped) dropped[j] = 1;
            ++lost;
            std::fill(ajj + 1, ajj + 1 + below, 0.0);
        }
    }
    return lost;
}

/// Panel-by-panel factorization of a panel-packed block; diag(k, top, ld, wk) factorizes
/// the wk x wk diagonal block of panel k and returns a non-zero value to stop.
template <class Diag, class After>
i4 panel_sweep(i4 w, double* a, i4 p, i4 P, Diag&& diag, After&& after) {
    for (i4 k = 0; k < P; ++k) {
        const i8 lk = packed_ld(k, p, P);
        double* top = a + packed_start(k, p, P);
        const i4 mk = w - k * p;
        const i4 wk = std::min(p, mk);
        for (i4 q = 0; q < k; ++q) {
            const i8 lq = packed_ld(q, p, P);
            const double* src = a + packed_start(q, p, P) + static_cast<i8>(k - q) * p;
            la::dgemm('N', 'T', mk, p, p, -1.0, src, static_cast<blas_int>(lq), src, static_cast<blas_int>(lq), 1.0, top,
                      static_cast<blas_int>(lk));
        }
        if (const i4 st = diag(k, top, static_cast<i4>(lk), wk)) return st;
        if (k < P - 1) {
            la::dtrsm('R', 'L', 'T', 'N', static_cast<blas_int>(lk - p), wk, 1.0, top, static_cast<blas_int>(lk), top + p,
                      static_cast<blas_int>(lk));
            after(k, top + p, lk, wk);
        }
    }
    return 0;
}

}  // namespace

void clear_dropped_rows(i4 nr, i4 n, double* r, i8 ldr, const i4* dropped) {
    if (nr < 1) return;
    for (i4 j = 0; j < n; ++j)
        if (dropped[j]) std::fill(r + j * ldr, r + j * ldr + nr, 0.0);
}

i4 snode_diag_kachman_unblocked(i4 n, double* a, i4 lda, double tol1, double tol2, const double* g, i4* flags) {
    if (n < 1) return 0;
    return kachman_columns(n, a, lda, tol1, tol2, g, flags, nullptr);
}

i4 kachman_block_dense(i4 n, double* a, i4 lda, double tol1, double tol2, const double* g, i4* flags, i4 b, i4* dropped) {
    if (n < 1) return 0;
    std::vector<i4> local;
    if (!dropped) {
        local.assign(static_cast<std::size_t>(n), 0);
        dropped = local.data();
    }
    if (b <= 1 || b >= n) return kachman_columns(n, a, lda, tol1, tol2, g, flags, dropped);
    i4 lost = 0;
    const i4 nblk = (n + b - 1) / b;
    auto at = [&](i4 r, i4 c) { return a + (r - 1) + static_cast<i8>(c - 1) * lda; };
    for (i4 k = 0; k < nblk; ++k) {
        const i4 h = k * b, c0 = h + 1, wk = std::min(b, n - h);
        if (h > 0) la::dsyrk('L', 'N', wk, h, -1.0, at(c0, 1), lda, 1.0, at(c0, c0), lda);
        lost += kachman_columns(wk, at(c0, c0), lda, tol1, tol2, g + h, flags + h, dropped + h);
        if (n >= c0 + wk) {
            const i4 rows = n - c0 - wk + 1;
            if (h > 0) la::dgemm('N', 'T', rows, wk, h, -1.0, at(c0 + wk, 1), lda, at(c0, 1), lda, 1.0, at(c0 + wk, c0), lda);
            la::dtrsm('R', 'L', 'T', 'N', rows, wk, 1.0, at(c0, c0), lda, at(c0 + wk, c0), lda);
            clear_dropped_rows(rows, wk, at(c0 + wk, c0), lda, dropped + h);
        }
    }
    return lost;
}

i4 kachman_block_panel(i4 w, double* a, i4 p, i4 P, double tol1, double tol2, const double* g, i4* flags, i4* dropped) {
    if (P < 1) return 0;
    std::vector<i4> local;
    if (!dropped) {
        local.assign(static_cast<std::size_t>(w), 0);
        dropped = local.data();
    }
    i4 lost = 0;
    panel_sweep(
        w, a, p, P,
        [&](i4 k, double* top, i4 lk, i4 wk) {
            lost += kachman_columns(wk, top, lk, tol1, tol2, g + static_cast<i8>(k) * p, flags + static_cast<i8>(k) * p,
                                    dropped + static_cast<i8>(k) * p);
            return 0;
        },
        [&](i4 k, double* below, i8 lk, i4 wk) {
            clear_dropped_rows(static_cast<i4>(lk - p), wk, below, lk, dropped + static_cast<i8>(k) * p);
        });
    return lost;
}

i4 snode_diag_panel_potrf(i4 n, double* a, i4 p, i4 P) {
    if (P < 1) return 0;
    return panel_sweep(
        n, a, p, P, [](i4, double* top, i4 lk, i4 wk) { return static_cast<i4>(la::dpotrf('L', wk, top, lk)); },
        [](i4, double*, i8, i4) {});
}

void zero_dropped_diagonal(i4 n, double* a, i4 lda, const i4* flags) {
    for (i4 j = 0; j < n; ++j)
        if (flags[j] & 1) a[j + static_cast<i8>(j) * lda] = 0.0;
}

}  // namespace kx::kolt
