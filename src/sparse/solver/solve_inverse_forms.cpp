// Further forms of the sparse inverse that no task reaches: the sweep with every step
// timed, the sweep with block-packed positions computed from the layout rule (and its own
// tiled inverse of a packed root), the sweep from a Cholesky factor, and small routines on
// block-packed matrices.
#include <algorithm>
#include <cmath>
#include <vector>

#include "sparse/solver/detail/invmf.hpp"
#include "sparse/solver/solve_forms.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

namespace kx::kolt {

namespace {

/// 0-based start and leading dimension of block (I, K), I >= K (1-based), of a
/// block-packed matrix with block size b and E block columns.
i8 block_at(i4 E, i4 b, i4 I, i4 K) { return packed_start(K - 1, b, E) + static_cast<i8>(I - K) * b; }
// Block column K stores only the blocks K..E stacked on each other, so the leading dimension falls
// by b from one column to the next: with E = 3 and b = 4 it is 12, 8, 4.
i4 block_ld(i4 E, i4 b, i4 K) { return (E - K + 1) * b; }

}  // namespace

// ---------------------------------------------------------------- timed sweep
InvmfResult supernodal_sx2_invmf_omp(const Sx2Ref& f, bool ldl, const InvmfOptions& o, const InvmfSizes& z) {
    // Written before the ldl test, so a refused call still leaves this line on standard output.
    fio::write(io::STDOUT, "(A)", "start supernodal_sx2_invmf_omp()");
    if (!ldl) return {InvStatus::not_ldl, 0, 0};
    detail::StepTimes total;
    // Both counts are turned to single precision before the division, as in the Lap clock of the
    // inner steps, so root and inner times are formed alike.
    auto seconds = [](std::int32_t c0) {
        return static_cast<double>(static_cast<float>(clk::tick_count() - c0) / static_cast<float>(clk::tick_rate()));
    };
    // Also adds the supernode's times to the totals, so it must run exactly once for each
    // supernode.
    auto report = [&](i4 s, const detail::StepTimes& t) {
        fio::write(units::solver_timing, "(I10,2I7,10F10.2)", s, f.width(s), f.nrows(s), t.t[0], t.t[1], t.t[2], t.t[3], t.t[4], t.t[5],
                   t.t[6], t.t[7], t.t[8]);
        for (int k = 0; k < 9; ++k) total.t[k] += t.t[k];
    };
    const InvmfResult res = detail::invmf_sweep(
        f, z,
        [&](i4 s, detail::InvmfWork& wk) {
            detail::StepTimes t;
            const i4 w = f.width(s);
            double* b = f.block(s);
            i4 info = 0;
            const std::int32_t c0 = clk::tick_count();
            if (f.packed(s)) {
                const i4 P = static_cast<i4>(f.panels(s));
                packed_ldl_to_chol(w, P, f.p, b);
                info = packed_potri_lower(w, b, P, f.p, wk.w.data());
                t.t[0] = seconds(c0);
            } else if (w == 1) {
                // The inverse of a 1 x 1 block needs no Cholesky form; a zero pivot stays 0
                // instead of becoming infinite. This branch records no time, so its line shows
                // zeros.
                if (b[0] != 0.0) b[0] = 1.0 / b[0];
            } else {
                // dpotri expects a Cholesky factor, and L D L' = C C' with C = L D^(1/2). A column
                // with d = 4 and an entry 0.5 below it becomes 2 and 1.0.
                dense_ldl_to_chol(w, b);
                info = static_cast<i4>(la::dpotri('L', w, b, w));
                t.t[1] = seconds(c0);
            }
            // Reported before info goes back to the sweep, so a root whose inversion fails still
            // gets its line.
            report(s, t);
            return info;
        },
        [&](i4 s, detail::InvmfWork& wk) {
            detail::StepTimes t;
            // Passing times also makes invert_inner solve for Z21 through invmf_adjust_z2; false
            // selects the position table wk.pd for a block-packed C.
            detail::invert_inner(f, o, s, wk, {&t, false});
            report(s, t);
        });
    // Only the lack of work memory skips the totals; after any other status they are printed for
    // the supernodes reported so far.
    if (res.status == InvStatus::no_memory) return res;
    // The order follows the indices of StepTimes::t: 0 and 1 are filled by the root step above, 2
    // to 8 by invert_inner.
    static const char* const labels[9] = {
        "tpanel  (root panel potri)   ", "troot   (root normal potri)  ", "tstep0  (preparations)       ",
        "tstep1  (Z2 <- C * T2)       ", "tstep1a (extract diag)       ", "tstep2  (adjust Z2)          ",
        "tstep3  (Z1 <- (Z2)**T * T2) ", "tstep4  (Z1 <- Z1 + inv(D))  ", "tstep5  (adjust Z1 )         "};
    for (int k = 0; k < 9; ++k) fio::write(io::STDOUT, "(A,F10.1)", labels[k], total.t[k]);
    return res;
}

// ---------------------------------------------------------------- computed positions
void packed_potri_tiled(i4 n, i4 E, i4 b, double* a) {
    auto blk = [&](i4 I, i4 K) { return a + block_at(E, b, I, K); };
    for (i4 I = 1; I <= E; ++I) {
        // The last block may be short: n = 10, b = 4, E = 3 gives orders 4, 4, 2. Only that part
        // is inverted; the products below run on full b x b blocks and rely on the zero padding.
        const i4 m = std::min(b, n - (I - 1) * b);
        if (la::dtrtri('L', 'N', m, blk(I, I), block_ld(E, b, I)) != 0) stop("ERROR: TRTRI");
    }
    // Off-diagonal blocks of X = inv(L), block column by block column, top to bottom.
    for (i4 K = 1; K < E; ++K)
        for (i4 I = K + 1; I <= E; ++I) {
            const i4 ldk = block_ld(E, b, K);
            la::dtrmm('R', 'L', 'N', 'N', b, b, -1.0, blk(K, K), ldk, blk(I, K), ldk);
            for (i4 M = K + 1; M < I; ++M)
                la::dgemm('N', 'N', b, b, b, -1.0, blk(I, M), block_ld(E, b, M), blk(M, K), ldk, 1.0, blk(I, K), ldk);
            la::dtrmm('L', 'L', 'N', 'N', b, b, 1.0, blk(I, I), block_ld(E, b, I), blk(I, K), ldk);
        }
    // X' X, block column by block column, top to bottom.  A diagonal block is multiplied
    // by itself through a copy (the dense routine does not allow the operands to overlap).
    std::vector<double> xkk(static_cast<std::size_t>(b) * b);
    for (i4 K = 1; K <= E; ++K)
        for (i4 I = K; I <= E; ++I) {
            const i4 ldk = block_ld(E, b, K), ldi = block_ld(E, b, I);
            const double* xii = blk(I, I);
            if (I == K) {
                for (i4 j = 0; j < b; ++j) std::copy_n(blk(K, K) + static_cast<i8>(j) * ldk, b, xkk.data() + static_cast<i8>(j) * b);
                la::dtrmm('L', 'L', 'T', 'N', b, b, 1.0, xkk.data(), b, blk(I, K), ldk);
            } else {
                la::dtrmm('L', 'L', 'T', 'N', b, b, 1.0, xii, ldi, blk(I, K), ldk);
            }
            for (i4 M = I + 1; M <= E; ++M)
                la::dgemm('T', 'N', b, b, b, 1.0, blk(M, I), block_ld(E, b, I), blk(M, K), ldk, 1.0, blk(I, K), ldk);
        }
}

void packed_symm_mult_v1(i4 m, i4 n, double* z, i4 ldz, const double* c, i4 E, i4 b, const double* bm) {
    if (n < 1) return;
    detail::zero_cols(m, n, z, ldz);
    // z is cleared first, so an empty C yields a zero product rather than old contents.
    if (E < 1) return;
    // The diagonal block is at the top of its block column, so the column's start is all
    // block_symm needs and no table is read.
    detail::block_symm(m, n, z, ldz, E, b, bm, [&](i4 k) { return c + packed_start(k - 1, b, E); });
}

void sx2_gather_ancestor_block_v1(const Sx2Ref& f, i4 nr, const i4* R, double* c) { sx2_gather_ancestor_block(f, nr, R, c); }

void sx2_gather_ancestor_packed_v1(const Sx2Ref& f, i4 nr, const i4* R, double* c, i4 E, i4 b) {
    for (i4 i = 1; i <= nr; ++i)
        detail::gather_column(f, nr, R, i, detail::layout_diag(f),
                              [&](i4 j, double val) { c[packed_offset(j, i, b, E)] = val; });
}

InvmfResult supernodal_sx2_invmf_v1(const Sx2Ref& f, bool ldl, const InvmfOptions& o, const InvmfSizes& z) {
    if (!ldl) return {InvStatus::not_ldl, 0, 0};
    return detail::invmf_sweep(
        f, z,
        [&](i4 s, detail::InvmfWork&) {
            const i4 w = f.width(s);
            double* b = f.block(s);
            if (f.packed(s)) {
                const i4 P = static_cast<i4>(f.panels(s));
                packed_ldl_to_chol(w, P, f.p, b);
                // Has no info to hand back: a singular diagonal block ends the run inside it,
                // hence the constant 0 that follows.
                packed_potri_tiled(w, P, f.p, b);
                return 0;
            }
            if (w == 1) {
                if (b[0] != 0.0) b[0] = 1.0 / b[0];
                return 0;
            }
            dense_ldl_to_chol(w, b);
            return static_cast<i4>(la::dpotri('L', w, b, w));
        },
        [&](i4 s, detail::InvmfWork& wk) { detail::invert_inner(f, o, s, wk, {nullptr, true}); });
}

// ---------------------------------------------------------------- from a Cholesky factor
InvmfResult supernodal_sx2_invmf_chol(const Sx2Ref& f, bool ldl, const InvmfOptions& o, const InvmfSizes& z) {
    if (ldl) return {InvStatus::not_ldl, 0, 0};
    return detail::invmf_sweep(
        f, z,
        [&](i4 s, detail::InvmfWork& wk) {
            const i4 w = f.width(s);
            double* b = f.block(s);
            // The block already is a Cholesky factor, so the scaling used by the LDL sweeps must
            // not be applied here.
            if (f.packed(s)) return packed_potri_lower(w, b, static_cast<i4>(f.panels(s)), f.p, wk.w.data());
            if (w == 1) {
                // The stored entry is the root of the pivot, so the inverse takes its square: 2
                // gives 0.25.
                if (b[0] != 0.0) b[0] = 1.0 / (b[0] * b[0]);
                return 0;
            }
            return static_cast<i4>(la::dpotri('L', w, b, w));
        },
        [&](i4 s, detail::InvmfWork& wk) {
            // invert_inner takes L11 as unit lower triangular with the pivots on the diagonal, so
            // the supernode is converted just before its step. Roots are not converted, since
            // their inversion wants the Cholesky form.
            sx2_snode_cholesky_to_ldl(f, s);
            detail::invert_inner(f, o, s, wk, {});
        });
}

// ---------------------------------------------------------------- packed-block routines
i4 packed_potri_lower(i4 n, double* a, i4 E, i4 b, double* w) {
    // Blocks are inverted from the last to the first and the first failure is kept, so info names
    // a column in the last singular block: 2 in block 3 with b = 4 gives 10. The product is then
    // skipped and a does not hold the inverse.
    const i4 info = packed_trtri_lower(n, a, E, b, w);
    return info != 0 ? info : packed_lauum_lower(n, a, E, b);
}

void packed_symm_scaled(i4 n, i4 m, double alpha, const double* s, const double* bm, i4 ldb, double* z, i4 ldz, i4 E,
                        i4 b) {
    detail::zero_cols(n, m, z, ldz);
    for (i4 K = E; K >= 1; --K) {
        const i4 r = (K - 1) * b, nK = std::min(b, n - r), q = n - K * b;
        const double* dk = s + packed_start(K - 1, b, E);
        const i4 ldk = block_ld(E, b, K);
        // Each stored block below the diagonal serves twice, as S(below,K) and, transposed, as
        // S(K,below). For n = 10, b = 4, K = 2 this gives r = 4 and q = 2. The results are added
        // to z while bm is still being read, so the two must not overlap.
        if (K < E && q > 0) {
            la::dgemm('N', 'N', q, m, b, alpha, dk + b, ldk, bm + r, ldb, 1.0, z + r + b, ldz);
            la::dgemm('T', 'N', b, m, q, alpha, dk + b, ldk, bm + r + b, ldb, 1.0, z + r, ldz);
        }
        la::dsymm('L', 'L', nK, m, alpha, dk, ldk, bm + r, ldb, 1.0, z + r, ldz);
    }
}

template <class T>
void packed_block_position_t(i4 E, i4 b, i4 I, i4 K, T& pos, T& ld) {
    // Valid positions start at 1, so 0 marks a block that is not stored.
    if (K > I) {
        pos = 0;
        ld = 0;
        return;
    }
    // Number of blocks in the columns before K, E + (E-1) + ...; one of the two factors is even,
    // so the halving is exact. For E = 3 and K = 3 it is 2 * 5 / 2 = 5.
    const i4 tri = (K - 1) * (2 * E - K + 2) / 2;
    // With E = 3, b = 4, I = 3, K = 2: tri = 3, so pos = 16 * 3 + 4 + 1 = 53 and ld = 8.
    pos = static_cast<T>(b) * static_cast<T>(b) * static_cast<T>(tri) + static_cast<T>((I - K) * b) + 1;
    ld = static_cast<T>((E - K + 1) * b);
}
// The header only declares the template, so its two inline wrappers link against these instances.
template void packed_block_position_t<i4>(i4, i4, i4, i4, i4&, i4&);
template void packed_block_position_t<i8>(i4, i4, i4, i4, i8&, i8&);

void sx2_gather_ancestor_block_i4(const Sx2Ref& f, const i4* diag, i4 nr, const i4* R, double* c) {
    // Turns the 1-based table entry into a 0-based offset, widened to 8 bytes first; the table is
    // indexed by u alone, so the first argument is ignored.
    auto d = [diag](i4, i4 u) { return static_cast<i8>(diag[u - 1]) - 1; };
    for (i4 i = 1; i <= nr; ++i)
        detail::gather_column(f, nr, R, i, d, [&](i4 j, double val) { c[static_cast<i8>(i - 1) * nr + (j - 1)] = val; });
}

void sx2_gather_ancestor_packed_i4(const Sx2Ref& f, const i4* diag, i4 nr, const i4* R, double* c, const i8* pd) {
    auto d = [diag](i4, i4 u) { return static_cast<i8>(diag[u - 1]) - 1; };
    // pd holds the 1-based position of each diagonal entry of c. A column runs contiguously
    // through its block column, so row j lies j - i places after it.
    for (i4 i = 1; i <= nr; ++i)
        detail::gather_column(f, nr, R, i, d, [&](i4 j, double val) { c[pd[i - 1] - 1 + (j - i)] = val; });
}

i4 kolt_one() { return 1; }

}  // namespace kx::kolt
