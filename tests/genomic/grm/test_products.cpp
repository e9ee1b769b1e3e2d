// Genomic block products against the dense (B kron M) x worked out over the whole model in
// the test: every equation of the group is placed by hand and the full matrix applied.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/a22/a22.hpp"
#include "genomic/grm/products.hpp"
#include "pedigree/fixtures/ped_test_util.hpp"
#include "util/lapack.hpp"
#include "util/fio.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// A model of three effects, the group at effects 2..3 (ne 2) with nt 2 traits; levels of
// effect 1: 3, effects 2 and 3: 7 each (5 animals and 2 extra levels).
struct Case {
    params::parameter_data pd;
    std::unique_ptr<genomic_context> cx;
    Vec<i4> addr{0, 3, 10};
    i4 first = 2, ne = 2, nt = 2;
    i4 neq = 2 * 17;
    densem M;
    Case(i4 ne_ = 2, i4 nt_ = 2) : ne(ne_), nt(nt_) {
        pd.neff = 3;
        pd.ntrait = nt;
        pd.g_blocks.assign(3, Mat<r8>());
        neq = nt * 17;
        const i4 w = ne * nt;
        for (i4 i = 1; i <= w; ++i)
            for (i4 j = 1; j <= w; ++j) pd.g(first, i, j) = i == j ? 2.0 + i : 0.3 / (i + j);
        cx = std::make_unique<genomic_context>(pd);
        cx->ped.ngen = 4;
        cx->ped.genid = Vec<i4>{5, 2, 4, 1};
        M.n = 4;
        M.x = Mat<r8>(4, 4);
        for (i4 i = 1; i <= 4; ++i)
            for (i4 j = 1; j <= 4; ++j) M.x(i, j) = i == j ? 3.0 + i : 0.5 / (i + 2 * j);  // not symmetric
    }
    i4 pos(i4 i, i4 t, i4 level) const { return nt * (addr(first + i) + level - 1) + t; }
    Vec<r8> x() const {
        Vec<r8> v(neq);
        for (i4 k = 1; k <= neq; ++k) v(k) = std::sin(1.7 * k) + 0.1 * k;
        return v;
    }
    // y0 + alpha (B kron S) x over the genotyped positions, S given whole.
    Vec<r8> reference(const Mat<r8>& S, const Vec<r8>& x, r8 alpha) const {
        Vec<r8> y(neq, 1.0);
        const i4 w = ne * nt;
        for (i4 q2 = 1; q2 <= w; ++q2)
            for (i4 k = 1; k <= cx->ped.ngen; ++k) {
                r8 s = 0;
                for (i4 q1 = 1; q1 <= w; ++q1)
                    for (i4 l = 1; l <= cx->ped.ngen; ++l)
                        s += pd.g(first, q2, q1) * S(k, l) *
                             x(pos((q1 - 1) / nt, (q1 - 1) % nt + 1, cx->ped.genid(l)));
                y(pos((q2 - 1) / nt, (q2 - 1) % nt + 1, cx->ped.genid(k))) += alpha * s;
            }
        return y;
    }
    Mat<r8> upper_symmetric() const {
        Mat<r8> S(4, 4);
        for (i4 i = 1; i <= 4; ++i)
            for (i4 j = 1; j <= 4; ++j) S(i, j) = i <= j ? M.x(i, j) : M.x(j, i);
        return S;
    }
};

void expect_near(const Vec<r8>& a, const Vec<r8>& b, r8 tol = 1e-12) {
    ASSERT_EQ(a.size(), b.size());
    for (i8 k = 1; k <= a.size(); ++k) EXPECT_NEAR(a(k), b(k), tol) << "equation " << k;
}

using Member = void (*)(const densem&, Vec<r8>&, const Vec<r8>&, i4, const Vec<i4>&, i4, i4, r8,
                        std::optional<bool>, std::optional<i4>, genomic_context&);
const Member kMembers[] = {&Ax_g_usr_add_densem_mt, &Ax_g_usr_add_densem_mt_batch};

TEST(GenomicProducts, EveryKernelEqualsDenseKron) {
    for (Member f : kMembers)
        for (i4 which = 1; which <= 5; ++which) {
            Case c;
            c.cx->opt.g.whichMatVecMult = which;
            const Vec<r8> x = c.x();
            Vec<r8> y(c.neq, 1.0);
            f(c.M, y, x, c.first, c.addr, c.ne, c.nt, 0.7, std::nullopt, std::nullopt, *c.cx);
            // 2 and 4 use the upper triangle of the (non-symmetric) M, the others all of it
            const Mat<r8> S = (which == 2 || which == 4) ? c.upper_symmetric() : c.M.x;
            SCOPED_TRACE(which);
            expect_near(y, c.reference(S, x, 0.7));
        }
}

TEST(GenomicProducts, IdentitySingleCombinationTouchesOnlyGenotyped) {
    Case c(1, 1);
    for (i4 i = 1; i <= 4; ++i)
        for (i4 j = 1; j <= 4; ++j) c.M.x(i, j) = i == j;
    const Vec<r8> x = c.x();
    Vec<r8> y(c.neq, 1.0);
    Ax_g_usr_add_densem_mt(c.M, y, x, c.first, c.addr, 1, 1, 1.0, std::nullopt, std::nullopt, *c.cx);
    Vec<r8> want(c.neq, 1.0);
    for (i4 k = 1; k <= 4; ++k) want(3 + c.cx->ped.genid(k)) += 3.0 * x(3 + c.cx->ped.genid(k));  // B(1,1) = 3
    expect_near(y, want);
}

TEST(GenomicProducts, SolveAppliesTheInverse) {
    for (Member f : kMembers) {
        Case c;
        const Mat<r8> S = c.upper_symmetric();
        for (i4 i = 1; i <= 4; ++i)
            for (i4 j = 1; j <= 4; ++j) c.M.x(i, j) = S(i, j);  // symmetric positive definite
        const Vec<r8> x = c.x();
        Vec<r8> y(c.neq, 1.0);
        const auto r = test::run_captured(
            [&] { f(c.M, y, x, c.first, c.addr, c.ne, c.nt, 0.7, true, std::nullopt, *c.cx); });
        ASSERT_FALSE(r.stopped) << r.stop;
        // applying (B kron M) to the change of y gives back alpha (B kron B^-1 kron ...):
        // check instead y - 1 = alpha (B kron M^-1) x through M (y - 1) per combination
        // equals alpha sum B x, computed densely.
        const Vec<r8> ones(c.neq, 1.0);
        Mat<r8> I(4, 4);
        for (i4 i = 1; i <= 4; ++i) I(i, i) = 1.0;
        const Vec<r8> bx = c.reference(I, x, 0.7);  // 1 + alpha (B kron I) x
        for (i4 q = 1; q <= c.ne * c.nt; ++q)
            for (i4 k = 1; k <= 4; ++k) {
                r8 s = 0;
                for (i4 l = 1; l <= 4; ++l) {
                    const i4 p = c.pos((q - 1) / c.nt, (q - 1) % c.nt + 1, c.cx->ped.genid(l));
                    s += S(k, l) * (y(p) - 1.0);
                }
                const i4 p = c.pos((q - 1) / c.nt, (q - 1) % c.nt + 1, c.cx->ped.genid(k));
                EXPECT_NEAR(s, bx(p) - 1.0, 1e-4 * (1.0 + std::abs(s)));
            }
    }
}

TEST(GenomicProducts, ZeroPairInSolveModeSkipsOnlyThatPair) {
    Case c(1, 2);  // two traits; trait 1 of x is zero at every genotyped animal
    const Mat<r8> S = c.upper_symmetric();
    for (i4 i = 1; i <= 4; ++i)
        for (i4 j = 1; j <= 4; ++j) c.M.x(i, j) = S(i, j);
    for (i4 q = 1; q <= 2; ++q)
        for (i4 r = 1; r <= 2; ++r) c.pd.g(c.first, q, r) = q == r ? 2.0 : 0.0;
    Vec<r8> x = c.x();
    for (i4 k = 1; k <= 4; ++k) x(c.pos(0, 1, c.cx->ped.genid(k))) = 0.0;
    for (Member f : kMembers) {
        Vec<r8> y(c.neq, 0.0);
        const auto r =
            test::run_captured([&] { f(c.M, y, x, c.first, c.addr, 1, 2, 1.0, true, std::nullopt, *c.cx); });
        EXPECT_NE(r.out.find(fio::list_text(4, 4) + "\n"), std::string::npos) << r.out;
        // trait 2 is still solved: M y2 = 2 x2
        for (i4 k = 1; k <= 4; ++k) {
            r8 s = 0;
            for (i4 l = 1; l <= 4; ++l) s += S(k, l) * y(c.pos(0, 2, c.cx->ped.genid(l)));
            EXPECT_NEAR(s, 2.0 * x(c.pos(0, 2, c.cx->ped.genid(k))), 1e-4);
            EXPECT_EQ(y(c.pos(0, 1, c.cx->ped.genid(k))), 0.0);
        }
    }
}

TEST(GenomicProducts, RefusalsAndZeroBlock) {
    Case c;
    const Vec<r8> x = c.x();
    Vec<r8> y(c.neq, 1.0);
    densem empty;
    test::expect_stop([&] { Ax_g_usr_add_densem_mt(empty, y, x, 2, c.addr, 2, 2, 1.0, std::nullopt, std::nullopt, *c.cx); },
                      "Ax_g_usr_add_densem_mt: n=0");
    c.cx->opt.g.whichMatVecMult = 6;
    test::expect_stop([&] { Ax_g_usr_add_densem_mt(c.M, y, x, 2, c.addr, 2, 2, 1.0, std::nullopt, std::nullopt, *c.cx); },
                      fio::list_text("Matrix- Vector multiplication option not available (1-5)", 6));
    // B zero: the pairwise member never reaches the kernel, the batched one refuses first
    c.pd.g_blocks[1] = Mat<r8>();
    const auto r = test::run_captured(
        [&] { Ax_g_usr_add_densem_mt(c.M, y, x, 2, c.addr, 2, 2, 1.0, std::nullopt, std::nullopt, *c.cx); });
    EXPECT_FALSE(r.stopped);
    expect_near(y, Vec<r8>(c.neq, 1.0));
    test::expect_stop(
        [&] { Ax_g_usr_add_densem_mt_batch(c.M, y, x, 2, c.addr, 2, 2, 1.0, std::nullopt, std::nullopt, *c.cx); },
        fio::list_text("Matrix- Vector multiplication option not available (1-5)", 6));
    // a y too short for the equations is refused before anything is added
    Case d;
    Vec<r8> shorty(29, 1.0);  // the last equation of the group is 30
    const auto s = test::run_captured([&] {
        Ax_g_usr_add_densem_mt(d.M, shorty, x, 2, d.addr, 2, 2, 1.0, std::nullopt, std::nullopt, *d.cx);
    });
    EXPECT_TRUE(s.stopped);
    expect_near(shorty, Vec<r8>(29, 1.0));
}

TEST(GenomicProducts, MessageLevelHoldsForTheCallOnly) {
    Case c;
    const Vec<r8> x = c.x();
    Vec<r8> y(c.neq, 1.0);
    auto r = test::run_captured(
        [&] { Ax_g_usr_add_densem_mt(c.M, y, x, 2, c.addr, 2, 2, 1.0, std::nullopt, 10, *c.cx); });
    EXPECT_NE(r.out.find("Ay=z size y, z"), std::string::npos);
    EXPECT_EQ(c.cx->msg, 0);
    r = test::run_captured(
        [&] { Ax_g_usr_add_densem_mt(c.M, y, x, 2, c.addr, 2, 2, 1.0, std::nullopt, std::nullopt, *c.cx); });
    EXPECT_EQ(r.out.find("Ay=z"), std::string::npos);
}

TEST(GenomicProducts, CountActiveCombinations) {
    Case c;
    c.pd.g(2, 2, 2) = 0.0;
    c.pd.g(2, 3, 3) = std::nan("");
    EXPECT_EQ(count_active_combinations(2, 2, 2, c.pd), 3);
    EXPECT_EQ(count_active_combinations(1, 2, 2, c.pd), 0);  // no block at effect 1
}

// Extra levels 6..7 of effects 2 and 3 against the dense partitioned matrix [0 -P; -P' E].
TEST(GenomicProducts, ExtraLevelsEqualPartitionedMatrix) {
    for (i4 which : {2, 3}) {
        Case c;
        c.cx->opt.g.whichMatVecMult = which;
        c.pd.g(2, 2, 2) = 0.0;  // an inactive combination still receives
        const i4 next = 2, offset = 5;
        Mat<r8> P(4, next), E(next, next);
        for (i4 k = 1; k <= 4; ++k)
            for (i4 r = 1; r <= next; ++r) P(k, r) = 0.1 * k - 0.3 * r;
        E(1, 1) = 2.0;
        E(2, 2) = 3.0;
        E(2, 1) = 0.4;
        E(1, 2) = -9.0;  // not symmetric: which 2 reads the lower triangle
        const i4 n = 4 + next;
        Mat<r8> A(n, n);
        Vec<i4> lev(n);
        for (i4 k = 1; k <= 4; ++k) lev(k) = c.cx->ped.genid(k);
        for (i4 r = 1; r <= next; ++r) lev(4 + r) = offset + r;
        for (i4 k = 1; k <= 4; ++k)
            for (i4 r = 1; r <= next; ++r) A(k, 4 + r) = A(4 + r, k) = -P(k, r);
        for (i4 r = 1; r <= next; ++r)
            for (i4 m = 1; m <= next; ++m) A(4 + r, 4 + m) = which == 2 ? E(std::max(r, m), std::min(r, m)) : E(r, m);
        const Vec<r8> x = c.x();
        Vec<r8> want(c.neq, 1.0);
        const i4 w = c.ne * c.nt;
        for (i4 q2 = 1; q2 <= w; ++q2)
            for (i4 a = 1; a <= n; ++a) {
                r8 s = 0;
                for (i4 q1 = 1; q1 <= w; ++q1) {
                    if (c.pd.g(2, q1, q1) == 0.0) continue;
                    for (i4 b = 1; b <= n; ++b)
                        s += c.pd.g(2, q2, q1) * A(a, b) * x(c.pos((q1 - 1) / 2, (q1 - 1) % 2 + 1, lev(b)));
                }
                want(c.pos((q2 - 1) / 2, (q2 - 1) % 2 + 1, lev(a))) += 0.6 * s;
            }
        Vec<r8> y(c.neq, 1.0);
        Ax_g_usr_add_densem_mt_extra(P, E, y, x, 2, c.addr, 2, 2, 0.6, offset, next, std::nullopt, *c.cx);
        SCOPED_TRACE(which);
        expect_near(y, want);
        Vec<r8> y0(c.neq, 1.0);
        Ax_g_usr_add_densem_mt_extra(P, E, y0, x, 2, c.addr, 2, 2, 0.6, offset, 0, std::nullopt, *c.cx);
        expect_near(y0, Vec<r8>(c.neq, 1.0));
    }
}

// The A22-inverse through the components of a small pedigree against the inverse of the
// tabular A22 of the genotyped animals 6, 3 and 5.
TEST(GenomicProducts, A22InverseThroughComponentsEqualsDenseInverse) {
    using namespace kx::test::pedigree;
    const ped::PedArray p = make_ped({{0, 0}, {0, 0}, {1, 2}, {1, 3}, {3, 2}, {4, 5}});
    ped::InbVec F = ped::inb_vector(6);
    i4 st = -1;
    ped::compute_inbreeding_coefficients(p, F, st);
    ASSERT_EQ(st, 0);
    F(0) = 0;
    const Vec<i4> gid{6, 3, 5};
    a22::a22ic r;
    (void)test::captured([&] { a22::get_a22_inverse_components(gid, p, F, r); });
    const std::vector<double> A = dense_A(p, {1, 2, 3, 4, 5, 6});
    std::vector<double> a22(9);
    for (i4 k = 0; k < 3; ++k)
        for (i4 j = 0; j < 3; ++j) a22[k + 3 * j] = A[static_cast<size_t>(gid(k + 1)) * 7 + gid(j + 1)];
    ASSERT_EQ(la::dpotrf('L', 3, a22.data(), 3), 0);
    ASSERT_EQ(la::dpotri('L', 3, a22.data(), 3), 0);
    Mat<r8> S(3, 3);
    for (i4 i = 1; i <= 3; ++i)
        for (i4 j = 1; j <= 3; ++j) S(i, j) = a22[(std::max(i, j) - 1) + 3 * (std::min(i, j) - 1)];
    for (const bool inactive : {false, true}) {
        Case c;
        c.cx->ped.ngen = 3;
        c.cx->ped.genid = gid;
        if (inactive) c.pd.g(2, 2, 2) = 0.0;  // no column, still receives from the others
        const Vec<r8> x = c.x();
        Vec<r8> y(c.neq, 1.0);
        Ax_g_usr_add_densem_mt_noA22i_sparse1(r.Ai11f, r.Ai21, r.Ai22, r.iperm, y, x, 2, c.addr, 2, 2, -0.8,
                                              std::nullopt, *c.cx);
        Vec<r8> want = c.reference(S, x, -0.8);
        if (inactive)  // the reference without the inactive input combination 2
            for (i4 q2 = 1; q2 <= 4; ++q2)
                for (i4 k = 1; k <= 3; ++k) {
                    r8 s = 0;
                    for (i4 l = 1; l <= 3; ++l) s += c.pd.g(2, q2, 2) * S(k, l) * x(c.pos(0, 2, gid(l)));
                    want(c.pos((q2 - 1) / 2, (q2 - 1) % 2 + 1, gid(k))) -= -0.8 * s;
                }
        SCOPED_TRACE(inactive);
        expect_near(y, want, 1e-10);
    }
    Case c;
    Vec<r8> y(c.neq, 1.0);
    test::expect_stop([&] {
        Ax_g_usr_add_densem_mt_noA22i_sparse1(r.Ai11f, r.Ai21, sparsem::sparse_ija(), r.iperm, y, c.x(), 2, c.addr, 2,
                                              2, 1.0, std::nullopt, *c.cx);
    }, "Ax_g_usr_add_densem_mt_noA22i_sparse1: n=0");
}

}  // namespace
