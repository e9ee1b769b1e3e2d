// Sparse inverse on the factor's pattern (backward sweep over the supernodes).
//
// For supernode s with off-diagonal rows R, C = Z(R,R) is already final when s is
// reached (every row of R is a column of a later supernode).  Then
//   Z21 * L11 = -C * L21                                  (Z21 = Z(R, columns of s))
//   Z11 = D^-1 (where d > 0) - Z21' L21 - strictly-lower recurrence with L11.
// Roots (no rows below) are inverted directly from their Cholesky form by LAPACK, or,
// when panel-packed, by the blocked triangular inverse and product on the packed layout.
// C is gathered whole (nr < limC), block column by block column (panel-mem), or whole in
// block-packed layout (panel-spd).
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "sparse/solver/detail/columns.hpp"
#include "sparse/solver/detail/invmf.hpp"
#include "sparse/solver/solve_forms.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/lapack.hpp"

namespace kx::kolt {

using detail::Col;
using detail::for_columns;

// ---------------------------------------------------------------- dropped equations
void sx2_decouple_dropped(const Sx2Ref& f, double value) {
    for (i4 s = 1; s <= f.ns; ++s) {
        const i4 fs = f.first(s);
        for (i4 t = 0; t < f.width(s); ++t) {
            const Col k = detail::column(f, s, t);
            const i4 c = fs + t;
            if (f.zero(c)) {
                *k.d = value;
                std::fill(k.below, k.below + k.nbelow, 0.0);
                if (k.nb > 0) std::fill(k.rect, k.rect + k.nb, 0.0);
                continue;
            }
            for (i8 i = 0; i < k.nbelow; ++i)
                if (f.zero(static_cast<i4>(c + 1 + i))) k.below[i] = 0.0;
            for (i8 q = 0; q < k.nb; ++q)
                if (f.zero(f.row(k.q0 + q))) k.rect[q] = 0.0;
        }
    }
}

void sx2_clear_dropped_diagonal(const Sx2Ref& f, double value) {
    for_columns(f, false, [&](i4 c, const Col& k) {
        if (f.zero(c)) *k.d = value;
    });
}

// ---------------------------------------------------------------- work sizes
InvmfSizes sx2_invmf_work_sizes(const Sx2Ref& f, const InvmfOptions& o) {
    InvmfSizes z;
    const i8 b = std::max(o.blksz, 1);
    for (i4 s = 1; s <= f.ns; ++s) {
        const i8 w = f.width(s), nr = f.nrows(s);
        z.maxnd = std::max(z.maxnd, static_cast<i4>(w));
        z.maxnc = std::max(z.maxnc, static_cast<i4>(nr));
        if (f.packed(s)) continue;
        const i8 base = w * (w + nr);
        const i8 E = block_count(nr, b);
        const i8 full = base + std::max(nr * nr, w);
        const i8 pspd = base + std::max(b * b * (E * (E + 1) / 2), w);
        const i8 pmem = base + std::max(b * b * E, w);
        const i8 tmp = nr <= 0 ? base + w : nr < o.limC ? full : o.spdopt <= 0 ? pmem : pspd;
        z.full = std::max(z.full, full);
        z.pspd = std::max(z.pspd, pspd);
        z.pmem = std::max(z.pmem, pmem);
        z.max_tmp = std::max(z.max_tmp, tmp);
    }
    return z;
}

// ---------------------------------------------------------------- ancestor block
void sx2_gather_ancestor_block(const Sx2Ref& f, i4 nr, const i4* R, double* c) {
    for (i4 i = 1; i <= nr; ++i)
        detail::gather_column(f, nr, R, i, detail::layout_diag(f), [&](i4 j, double val) { c[static_cast<i8>(i - 1) * nr + (j - 1)] = val; });
}

void sx2_gather_ancestor_packed(const Sx2Ref& f, i4 nr, const i4* R, double* c, const i8* pd) {
    for (i4 i = 1; i <= nr; ++i) detail::gather_column(f, nr, R, i, detail::layout_diag(f), [&](i4 j, double val) { c[pd[i - 1] - 1 + (j - i)] = val; });
}

void sx2_packed_symm_mult(i4 m, i4 n, double* z21, i4 ldc, const double* cp, const i8* pd, i4 E, i4 b, const double* bm) {
    if (n < 1) return;
    detail::zero_cols(m, n, z21, ldc);
    if (E < 1) return;
    detail::block_symm(m, n, z21, ldc, E, b, bm, [&](i4 k) { return cp + (pd[(k - 1) * b] - 1); });
}

void sx2_gather_mult_panels(const Sx2Ref& f, i4 n, i4 m, const i4* R, double* work, i4 E, i4 b, double* z21,
                            const double* bm) {
    if (n < 1) return;
    detail::zero_cols(m, n, z21, m);
    if (m < 1) return;
    // Block column k is gathered right before its products, into the front of work.
    detail::block_symm(m, n, z21, m, E, b, bm, [&](i4 k) {
        const i8 ldk = static_cast<i8>(E - k + 1) * b;
        const i4 g0 = (k - 1) * b + 1, g1 = std::min(k * b, m);
        for (i4 g = g0; g <= g1; ++g)
            detail::gather_column(f, m, R, g, detail::layout_diag(f), [&](i4 j, double val) { work[(g - g0) * ldk + (j - g0)] = val; });
        return static_cast<const double*>(work);
    });
}

// ---------------------------------------------------------------- packed root inverse
void packed_trmm_lower(i4 m, i4 ncol, double alpha, const double* l, double* bm, i4 ldb, i4 nblk, i4 b, double* w) {
    if (nblk < 1) return;
    for (i4 t = nblk; t >= 1; --t) {
        const i4 r0 = (t - 1) * b;
        const i4 mb = std::min(b, m - r0);
        if (mb < 1) continue;
        const i4 after = m - r0 - mb;
        const double* lt = l + packed_start(t - 1, b, nblk);
        const i4 ldt = static_cast<i4>(packed_ld(t - 1, b, nblk));
        for (i4 j = 0; j < ncol; ++j)
            std::copy(bm + r0 + static_cast<i8>(j) * ldb, bm + r0 + static_cast<i8>(j) * ldb + mb, w + static_cast<i8>(j) * mb);
        la::dtrmm('L', 'L', 'N', 'N', mb, ncol, alpha, lt, ldt, bm + r0, ldb);
        if (t < nblk && after > 0) la::dgemm('N', 'N', after, ncol, mb, alpha, lt + b, ldt, w, mb, 1.0, bm + r0 + mb, ldb);
    }
}

i4 packed_trtri_lower(i4 n, double* a, i4 P, i4 b, double* w) {
    i4 first_info = 0;
    for (i4 k = P; k >= 1; --k) {
        const i4 ldk = static_cast<i4>(packed_ld(k - 1, b, P));
        double* akk = a + packed_start(k - 1, b, P);
        const i4 nbk = std::min(n - (k - 1) * b, b);
        const i4 below = n - k * b;
        if (k < P && below > 0) {
            packed_trmm_lower(below, b, 1.0, a + packed_start(k, b, P), akk + b, ldk, P - k, b, w);
            la::dtrsm('R', 'L', 'N', 'N', below, b, -1.0, akk, ldk, akk + b, ldk);
        }
        const i4 info = static_cast<i4>(la::dtrtri('L', 'N', nbk, akk, ldk));
        if (info != 0 && first_info == 0) first_info = info + (k - 1) * b;
    }
    return first_info;
}

i4 packed_lauum_lower(i4 n, double* a, i4 P, i4 b) {
    for (i4 i = 1; i <= P; ++i) {
        const i4 ldi = static_cast<i4>(packed_ld(i - 1, b, P));
        double* aii = a + packed_start(i - 1, b, P);
        const i4 nbi = std::min(n - (i - 1) * b, b);
        const i4 below = n - i * b;
        // A_ij sits in block column j at block row i: (i-j)*b rows below its top.
        auto aij = [&](i4 j) { return a + packed_start(j - 1, b, P) + static_cast<i8>(i - j) * b; };
        for (i4 j = 1; j < i; ++j)
            la::dtrmm('L', 'L', 'T', 'N', nbi, b, 1.0, aii, ldi, aij(j), static_cast<i4>(packed_ld(j - 1, b, P)));
        if (const i4 info = static_cast<i4>(la::dlauum('L', nbi, aii, ldi))) return info + (i - 1) * b;
        if (i < P && below > 0) {
            for (i4 j = 1; j < i; ++j)
                la::dgemm('T', 'N', nbi, nbi, below, 1.0, aii + b, ldi, aij(j) + b, static_cast<i4>(packed_ld(j - 1, b, P)), 1.0,
                          aij(j), static_cast<i4>(packed_ld(j - 1, b, P)));
            la::dsyrk('L', 'T', nbi, below, 1.0, aii + b, ldi, 1.0, aii, ldi);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- steps of a supernode
void dense_ldl_to_chol(i4 w, double* a) {
    for (i4 j = 0; j < w; ++j) {
        double* d = a + static_cast<i8>(j) * (w + 1);
        if (!(*d > 0)) continue;
        *d = std::sqrt(*d);
        if (j + 1 < w) la::dscal(w - j - 1, *d, d + 1, 1);
    }
}

void packed_ldl_to_chol(i4 w, i4 P, i4 p, double* a) {
    for (i4 j = 0; j < w; ++j) {
        double* d = a + packed_offset(j + 1, j + 1, p, P);
        if (!(*d > 0)) continue;
        *d = std::sqrt(*d);
        if (j + 1 < w) la::dscal(w - j - 1, *d, d + 1, 1);
    }
}

void invmf_adjust_z2(i4 nr, i4 w, const double* b, double* z2) {
    // X L11 = Z2 by one triangular solve from the right on L11 = I - strictly lower(b)
    if (nr < 1 || w < 2) return;
    std::vector<double> l(static_cast<std::size_t>(w) * w, 0.0);
    for (i4 j = 0; j < w; ++j)
        for (i4 i = j + 1; i < w; ++i) l[static_cast<std::size_t>(j) * w + i] = -b[static_cast<i8>(j) * w + i];
    la::dtrsm('R', 'L', 'N', 'U', nr, w, 1.0, l.data(), w, z2, nr);
}

void invmf_add_inv_d(i4 w, double* z1, const double* d) {
    for (i4 t = 0; t < w; ++t)
        if (d[t] > 0) z1[static_cast<i8>(t) * (w + 1)] += 1.0 / d[t];
}

// The recurrence, for the columns j from the last to the first and the rows i >= j:
//   Z(i,j) = Z1(i,j) + sum over k > j of Z(i,k) b(k,j),   Z symmetric,
// in blocks of columns J = j0..j1 from the last block to the first, K = j1+1..w done:
//   Z(K,J)  += Z(K,K) b(K,J)          (one product), then the columns of J in turn;
//   Z(J,J)  += Z(K,J)' b(K,J)         (one product), then the recurrence inside J;
//   Z(J,K)   = Z(K,J)'.
// Every long sum is a matrix product; only the sums inside a block of nb columns are
// written out.
void invmf_adjust_z1(i4 w, const double* b, double* z1) {
    auto z = [&](i4 i, i4 j) -> double& { return z1[static_cast<i8>(j - 1) * w + (i - 1)]; };
    auto ml = [&](i4 i, i4 j) { return b + static_cast<i8>(j - 1) * w + (i - 1); };
    constexpr i4 nb = 64;
    for (i4 j1 = w; j1 >= 1;) {
        const i4 j0 = std::max(1, j1 - nb + 1);
        const i4 jw = j1 - j0 + 1, kw = w - j1;
        if (kw > 0) {
            la::dgemm('N', 'N', kw, jw, kw, 1.0, &z(j1 + 1, j1 + 1), w, ml(j1 + 1, j0), w, 1.0, &z(j1 + 1, j0), w);
            for (i4 j = j1 - 1; j >= j0; --j)
                la::dgemv('N', kw, j1 - j, 1.0, &z(j1 + 1, j + 1), w, ml(j + 1, j), 1, 1.0, &z(j1 + 1, j), 1);
            la::dgemm('T', 'N', jw, jw, kw, 1.0, &z(j1 + 1, j0), w, ml(j1 + 1, j0), w, 1.0, &z(j0, j0), w);
        }
        for (i4 j = j1 - 1; j >= j0; --j) {
            for (i4 i = j1; i >= j + 1; --i) {
                double t = 0.0;
                for (i4 k = j + 1; k <= j1; ++k) t += z(i, k) * *ml(k, j);
                z(i, j) += t;
                z(j, i) = z(i, j);
            }
            double t = 0.0;
            for (i4 k = j + 1; k <= j1; ++k) t += *ml(k, j) * z(k, j);
            z(j, j) += t;
        }
        for (i4 j = j0; j <= j1; ++j)
            for (i4 i = j1 + 1; i <= w; ++i) z(j, i) = z(i, j);
        j1 = j0 - 1;
    }
}

// ---------------------------------------------------------------- the sweep
namespace detail {

bool InvmfWork::obtain(const Sx2Ref& f, const InvmfSizes& z) {
    try {
        tmp.assign(static_cast<std::size_t>(std::max<i8>(z.max_tmp, 1)), 0.0);
        w.assign(static_cast<std::size_t>(std::max<i8>(static_cast<i8>(f.p) * f.p, 1)), 0.0);
        pd.assign(static_cast<std::size_t>(std::max(z.maxnc, 1)), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

namespace {

/// Clock intervals of the timed form: (count after - count before) / rate, divided in
/// single precision; inactive when no times are wanted.
struct Lap {
    bool on;
    std::int32_t c0 = on ? clk::tick_count() : 0;
    double next() {
        if (!on) return 0.0;
        const std::int32_t c1 = clk::tick_count();
        const double t = static_cast<float>(c1 - c0) / static_cast<float>(clk::tick_rate());
        c0 = c1;
        return t;
    }
};

/// Supernodes this small are updated by plain loops: the call overhead of the dense
/// routines outweighs their speed on such blocks (most supernodes of a sparse factor).
bool small(i4 nr, i4 w) { return nr <= 64 && w <= 8; }

/// z (nr x w) := C * m, C symmetric with its lower triangle stored (ld nr).
void symm_small(i4 nr, i4 w, const double* c, const double* m, double* z) {
    for (i4 j = 0; j < w; ++j) {
        const double* mj = m + static_cast<i8>(j) * nr;
        double* zj = z + static_cast<i8>(j) * nr;
        std::fill(zj, zj + nr, 0.0);
        for (i4 k = 0; k < nr; ++k) {
            const double* ck = c + static_cast<i8>(k) * nr;
            const double v = mj[k];
            double t = ck[k] * v;
            for (i4 r = k + 1; r < nr; ++r) {
                zj[r] += ck[r] * v;
                t += ck[r] * mj[r];
            }
            zj[k] += t;
        }
    }
}

/// z (nr x w) := z * inv(L11), L11 the unit lower triangle of l (ld w).
void trsm_small(i4 nr, i4 w, const double* l, double* z) {
    for (i4 j = w - 2; j >= 0; --j) {
        double* zj = z + static_cast<i8>(j) * nr;
        for (i4 k = j + 1; k < w; ++k) {
            const double v = l[static_cast<i8>(j) * w + k];
            if (v == 0.0) continue;
            const double* zk = z + static_cast<i8>(k) * nr;
            for (i4 r = 0; r < nr; ++r) zj[r] -= v * zk[r];
        }
    }
}

/// out (w x w, ld w) := z' * m, z and m nr x w.
void gemm_tn_small(i4 nr, i4 w, const double* z, const double* m, double* out) {
    for (i4 j = 0; j < w; ++j)
        for (i4 i = 0; i < w; ++i) {
            const double* zi = z + static_cast<i8>(i) * nr;
            const double* mj = m + static_cast<i8>(j) * nr;
            double t = 0.0;
            for (i4 r = 0; r < nr; ++r) t += zi[r] * mj[r];
            out[static_cast<i8>(j) * w + i] = t;
        }
}

}  // namespace

void invert_inner(const Sx2Ref& f, const InvmfOptions& o, i4 s, InvmfWork& wk, const InnerOps& ops) {
    StepTimes scratch;
    double* tm = (ops.times ? ops.times : &scratch)->t;
    Lap lap{ops.times != nullptr};
    const i4 w = f.width(s);
    const i4 nr = static_cast<i4>(f.nrows(s));
    const i4* R = f.bsub + (f.row0(s) - 1);
    double* b = f.block(s);
    double* z21 = b + static_cast<i8>(w) * w;
    double* ml21 = wk.tmp.data();                      // -L21, nr x w
    double* work = ml21 + static_cast<i8>(w) * nr;     // C, then -L11 and the pivots
    const i8 wn = static_cast<i8>(w) * nr;
    for (i8 k = 0; k < wn; ++k) ml21[k] = -z21[k];
    tm[2] += lap.next();

    // Z21 = C * (-L21) with C = Z(R,R) whole, by block columns, or block-packed.
    const char* label = nullptr;
    double tg = 0.0;
    if (nr < o.limC) {
        sx2_gather_ancestor_block(f, nr, R, work);
        tg = lap.next();
        if (small(nr, w)) symm_small(nr, w, work, ml21, z21);
        else la::dsymm('L', 'L', nr, w, 1.0, work, nr, ml21, nr, 0.0, z21, nr);
        label = "FullC ";
    } else {
        const i4 bs = o.blksz;
        const i4 E = static_cast<i4>(block_count(nr, bs));
        if (o.spdopt <= 0) {
            sx2_gather_mult_panels(f, w, nr, R, work, E, bs, z21, ml21);
        } else if (ops.computed_positions) {
            sx2_gather_ancestor_packed_v1(f, nr, R, work, E, bs);
            tg = lap.next();
            packed_symm_mult_v1(nr, w, z21, nr, work, E, bs, ml21);
            label = "PanelC";
        } else {
            i8* pd = wk.pd.data();
            for (i4 t = 0; t < nr; ++t) pd[t] = packed_offset(t + 1, t + 1, bs, E) + 1;
            sx2_gather_ancestor_packed(f, nr, R, work, pd);
            tg = lap.next();
            sx2_packed_symm_mult(nr, w, z21, nr, work, pd, E, bs, ml21);
            label = "PanelC";
        }
    }
    const double tp = lap.next();
    tm[3] += tg + tp;
    if (ops.times && label && nr > 5000) fio::write(io::STDOUT, "(A,I6,2F10.2)", label, s, tg, tp);

    double* ml11 = work;
    double* piv = work + static_cast<i8>(w) * w;
    for (i8 k = 0; k < static_cast<i8>(w) * w; ++k) ml11[k] = -b[k];
    for (i4 t = 0; t < w; ++t) piv[t] = b[static_cast<i8>(t) * (w + 1)];
    tm[4] += lap.next();

    // Z21 L11 = C (-L21): a unit lower triangular solve from the right.
    if (ops.times) invmf_adjust_z2(nr, w, ml11, z21);
    else if (small(nr, w)) trsm_small(nr, w, b, z21);
    else la::dtrsm('R', 'L', 'N', 'U', nr, w, 1.0, b, w, z21, nr);
    tm[5] += lap.next();
    if (small(nr, w)) gemm_tn_small(nr, w, z21, ml21, b);
    else la::dgemm('T', 'N', w, w, nr, 1.0, z21, nr, ml21, nr, 0.0, b, w);
    tm[6] += lap.next();
    invmf_add_inv_d(w, b, piv);
    tm[7] += lap.next();
    invmf_adjust_z1(w, ml11, b);
    tm[8] += lap.next();
}

}  // namespace detail

namespace {

/// Root block of the LDL factor -> lower triangle of its inverse, through its Cholesky
/// form; returns the LAPACK info.
i4 invert_root(const Sx2Ref& f, i4 s, double* w) {
    const i4 wd = f.width(s);
    double* b = f.block(s);
    if (f.packed(s)) {
        const i4 P = static_cast<i4>(f.panels(s));
        packed_ldl_to_chol(wd, P, f.p, b);
        return packed_potri_lower(wd, b, P, f.p, w);
    }
    if (wd == 1) {
        if (b[0] != 0.0) b[0] = 1.0 / b[0];
        return 0;
    }
    dense_ldl_to_chol(wd, b);
    return static_cast<i4>(la::dpotri('L', wd, b, wd));
}

}  // namespace

InvmfResult supernodal_sx2_invmf(const Sx2Ref& f, bool ldl, const InvmfOptions& o, const InvmfSizes& z) {
    if (!ldl) return {InvStatus::not_ldl, 0, 0};
    return detail::invmf_sweep(
        f, z, [&](i4 s, detail::InvmfWork& wk) { return invert_root(f, s, wk.w.data()); },
        [&](i4 s, detail::InvmfWork& wk) { detail::invert_inner(f, o, s, wk, {}); });
}

}  // namespace kx::kolt
