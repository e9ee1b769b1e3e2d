// Genomic block products against the dense (B kron M) x worked out over the whole model in
// the test: every equation of the group is placed by hand and the full matrix applied.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/fuzz_seed.hpp"
#include "common/kx_test.hpp"
#include "genomic/a22/a22.hpp"
#include "genomic/products/detail/products_common.hpp"
#include "genomic/setup/products_forms.hpp"
#include "pedigree/fixtures/ped_test_util.hpp"
#include "util/lapack.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "storage/sparsem.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// A model of three effects, the group at effects 2..3 (ne 2) with nt 2 traits; levels of
// effect 1: 3, effects 2 and 3: 7 each (5 animals and 2 extra levels).
struct Case {
    // Declared before cx because the context is built from it and must not outlive it. Tests
    // change pd.g after construction and expect the products to see the new values.
    params::parameter_data pd;
    std::unique_ptr<genomic_context> cx;
    // Number of levels ahead of each effect: 0 before effect 1, 3 before effect 2 and 10 before
    // effect 3.
    Vec<i4> addr{0, 3, 10};
    i4 first = 2, ne = 2, nt = 2;
    // 3 + 7 + 7 = 17 levels, each with nt equations.
    i4 neq = 2 * 17;
    densem M;
    // A smaller ne or nt shrinks B to ne * nt rows, but the level layout stays the same, so neq
    // depends on nt alone.
    Case(i4 ne_ = 2, i4 nt_ = 2) : ne(ne_), nt(nt_) {
        pd.neff = 3;
        pd.ntrait = nt;
        // All three blocks start empty and only the one of the group's first effect is filled
        // below. Lookups at effect 1 therefore find no block.
        pd.g_blocks.assign(3, Mat<r8>());
        neq = nt * 17;
        const i4 w = ne * nt;
        // B is symmetric with diagonal 3, 4, 5, 6 for four combinations. All its entries are
        // non-zero, so each input combination reaches each output combination.
        for (i4 i = 1; i <= w; ++i)
            for (i4 j = 1; j <= w; ++j) pd.g(first, i, j) = i == j ? 2.0 + i : 0.3 / (i + j);
        cx = std::make_unique<genomic_context>(pd);
        cx->ped.ngen = 4;
        // Deliberately unsorted and with level 3 left out, so a product that used the genotype
        // position as the level would write to the wrong equations.
        cx->ped.genid = Vec<i4>{5, 2, 4, 1};
        M.n = 4;
        M.x = Mat<r8>(4, 4);
        // For instance M(1,2) = 0.5 / 5 = 0.1 while M(2,1) = 0.5 / 4 = 0.125, so reading the wrong
        // triangle or a transposed M changes the result.
        for (i4 i = 1; i <= 4; ++i)
            for (i4 j = 1; j <= 4; ++j) M.x(i, j) = i == j ? 3.0 + i : 0.5 / (i + 2 * j);  // not symmetric
    }
    // Equation number of trait t at a level, traits running fastest. The effect offset i counts
    // from 0, t and level from 1. With nt 2, pos(1, 2, 7) = 2 * (10 + 7 - 1) + 2 = 34, the last
    // equation.
    i4 pos(i4 i, i4 t, i4 level) const { return nt * (addr(first + i) + level - 1) + t; }
    Vec<r8> x() const {
        Vec<r8> v(neq);
        // The values differ from equation to equation, so mixed-up positions do not cancel out.
        for (i4 k = 1; k <= neq; ++k) v(k) = std::sin(1.7 * k) + 0.1 * k;
        return v;
    }
    // y0 + alpha (B kron S) x over the genotyped positions, S given whole (B is symmetric).
    Vec<r8> reference(const Mat<r8>& S, const Vec<r8>& x, r8 alpha) const {
        return reference_at(S, x, alpha, cx->ped.genid, cx->ped.genid);
    }
    // The same with the output and input levels of genotyped animal k given (lev_out, lev_in).
    Vec<r8> reference_at(const Mat<r8>& S, const Vec<r8>& x, r8 alpha, const Vec<i4>& lev_out,
                         const Vec<i4>& lev_in) const {
        // Starts from 1 as the tests' own y does. A kernel that overwrites y instead of adding to
        // it would then miss by 1.
        Vec<r8> y(neq, 1.0);
        const i4 w = ne * nt;
        // Combination q stands for effect offset (q - 1) / nt and trait (q - 1) % nt + 1. With nt
        // 2, q = 3 is trait 1 of the group's second effect.
        for (i4 q2 = 1; q2 <= w; ++q2)
            for (i4 k = 1; k <= cx->ped.ngen; ++k) {
                r8 s = 0;
                for (i4 q1 = 1; q1 <= w; ++q1)
                    for (i4 l = 1; l <= cx->ped.ngen; ++l)
                        s += pd.g(first, q1, q2) * S(k, l) * x(pos((q1 - 1) / nt, (q1 - 1) % nt + 1, lev_in(l)));
                y(pos((q2 - 1) / nt, (q2 - 1) % nt + 1, lev_out(k))) += alpha * s;
            }
        return y;
    }
    // What a kernel sees when it reads only the upper triangle: S(2,1) takes M(1,2) = 0.1 instead
    // of M(2,1) = 0.125.
    Mat<r8> upper_symmetric() const {
        Mat<r8> S(4, 4);
        for (i4 i = 1; i <= 4; ++i)
            for (i4 j = 1; j <= 4; ++j) S(i, j) = i <= j ? M.x(i, j) : M.x(j, i);
        return S;
    }
};

void expect_near(const Vec<r8>& a, const Vec<r8>& b, r8 tol = 1e-12) {
    // A failed ASSERT leaves only this helper, which is enough to keep the loop from reading past
    // the shorter vector.
    ASSERT_EQ(a.size(), b.size());
    for (i8 k = 1; k <= a.size(); ++k) EXPECT_NEAR(a(k), b(k), tol) << "equation " << k;
}

using Member = void (*)(const densem&, Vec<r8>&, const Vec<r8>&, i4, const Vec<i4>&, i4, i4, r8,
                        std::optional<bool>, std::optional<i4>, genomic_context&);
// Both members share one signature, so the same checks run on the pairwise and on the batched
// form.
const Member kMembers[] = {&Ax_g_usr_add_densem_mt, &Ax_g_usr_add_densem_mt_batch};

// In a scratch directory: the A22-inverse through its components orders by the sparse
// package, which writes its ordering file (dorvikm.ord) into the working directory.
class GenomicProducts : public test::ScratchDir {};

TEST_F(GenomicProducts, EveryKernelEqualsDenseKron) {
    for (Member f : kMembers)
        for (i4 which = 1; which <= 5; ++which) {
            // A new case for each kernel, so no option set for one carries over to the next.
            Case c;
            c.cx->opt.g.whichMatVecMult = which;
            const Vec<r8> x = c.x();
            Vec<r8> y(c.neq, 1.0);
            // The first nullopt leaves the solve mode off, the second keeps the context's own
            // message level.
            f(c.M, y, x, c.first, c.addr, c.ne, c.nt, 0.7, std::nullopt, std::nullopt, *c.cx);
            // 2 and 4 use the upper triangle of the (non-symmetric) M, the others all of it
            const Mat<r8> S = (which == 2 || which == 4) ? c.upper_symmetric() : c.M.x;
            SCOPED_TRACE(which);
            expect_near(y, c.reference(S, x, 0.7));
        }
}

TEST_F(GenomicProducts, IdentitySingleCombinationTouchesOnlyGenotyped) {
    // One effect and one trait: B is the single value 3 and level l of effect 2 sits at equation 3
    // + l.
    Case c(1, 1);
    for (i4 i = 1; i <= 4; ++i)
        for (i4 j = 1; j <= 4; ++j) c.M.x(i, j) = i == j;
    const Vec<r8> x = c.x();
    Vec<r8> y(c.neq, 1.0);
    Ax_g_usr_add_densem_mt(c.M, y, x, c.first, c.addr, 1, 1, 1.0, std::nullopt, std::nullopt, *c.cx);
    // Equations outside the genotyped levels keep their 1, so a stray write anywhere in y is
    // caught.
    Vec<r8> want(c.neq, 1.0);
    for (i4 k = 1; k <= 4; ++k) want(3 + c.cx->ped.genid(k)) += 3.0 * x(3 + c.cx->ped.genid(k));  // B(1,1) = 3
    expect_near(y, want);
}

TEST_F(GenomicProducts, SolveAppliesTheInverse) {
    for (Member f : kMembers) {
        Case c;
        const Mat<r8> S = c.upper_symmetric();
        // M is made equal to its mirrored upper triangle, so that the check below can multiply by
        // S whichever triangle the solver reads.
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
        // With the identity in place of M this is the right-hand side of the systems solved, plus
        // the starting 1.
        const Vec<r8> bx = c.reference(I, x, 0.7);  // 1 + alpha (B kron I) x
        for (i4 q = 1; q <= c.ne * c.nt; ++q)
            for (i4 k = 1; k <= 4; ++k) {
                r8 s = 0;
                for (i4 l = 1; l <= 4; ++l) {
                    const i4 p = c.pos((q - 1) / c.nt, (q - 1) % c.nt + 1, c.cx->ped.genid(l));
                    // Takes the starting 1 off y to get the solved part, then multiplies it by M.
                    // The result must return the right-hand side.
                    s += S(k, l) * (y(p) - 1.0);
                }
                const i4 p = c.pos((q - 1) / c.nt, (q - 1) % c.nt + 1, c.cx->ped.genid(k));
                // The bound grows with the value compared: 1e-4 near zero and 1e-3 when s is 9.
                EXPECT_NEAR(s, bx(p) - 1.0, 1e-4 * (1.0 + std::abs(s)));
            }
    }
}

TEST_F(GenomicProducts, ZeroPairInSolveModeSkipsOnlyThatPair) {
    Case c(1, 2);  // two traits; trait 1 of x is zero at every genotyped animal
    const Mat<r8> S = c.upper_symmetric();
    for (i4 i = 1; i <= 4; ++i)
        for (i4 j = 1; j <= 4; ++j) c.M.x(i, j) = S(i, j);
    // A diagonal B keeps the traits apart, so trait 1 cannot receive anything from trait 2 and its
    // zero input stays visible in y.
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
            // Exact equality is right here: y starts at 0, the pair with zero input is skipped,
            // and the covariance with trait 2 is 0.
            EXPECT_EQ(y(c.pos(0, 1, c.cx->ped.genid(k))), 0.0);
        }
    }
}

TEST_F(GenomicProducts, RefusalsAndZeroBlock) {
    Case c;
    const Vec<r8> x = c.x();
    Vec<r8> y(c.neq, 1.0);
    densem empty;
    test::expect_stop([&] { Ax_g_usr_add_densem_mt(empty, y, x, 2, c.addr, 2, 2, 1.0, std::nullopt, std::nullopt, *c.cx); },
                      "Ax_g_usr_add_densem_mt: n=0");
    // One past the last valid choice. It stays set for the calls that follow, which rely on it.
    c.cx->opt.g.whichMatVecMult = 6;
    test::expect_stop([&] { Ax_g_usr_add_densem_mt(c.M, y, x, 2, c.addr, 2, 2, 1.0, std::nullopt, std::nullopt, *c.cx); },
                      fio::list_text("Matrix- Vector multiplication option not available (1-5)", 6));
    // B zero: the pairwise member never reaches the kernel, the batched one refuses first
    c.pd.g_blocks[1] = Mat<r8>();
    // The option is still 6, so finishing without a stop shows that no kernel was chosen for a
    // missing B.
    const auto r = test::run_captured(
        [&] { Ax_g_usr_add_densem_mt(c.M, y, x, 2, c.addr, 2, 2, 1.0, std::nullopt, std::nullopt, *c.cx); });
    EXPECT_FALSE(r.stopped);
    expect_near(y, Vec<r8>(c.neq, 1.0));
    test::expect_stop(
        [&] { Ax_g_usr_add_densem_mt_batch(c.M, y, x, 2, c.addr, 2, 2, 1.0, std::nullopt, std::nullopt, *c.cx); },
        fio::list_text("Matrix- Vector multiplication option not available (1-5)", 6));
    // a y too short for the equations is refused before anything is added
    Case d;
    // The highest genotyped level is 5, and trait 2 of effect 3 there is 2 * (10 + 5 - 1) + 2 =
    // 30. The check must look at this equation rather than at neq = 34, and 29 is just one short
    // of it.
    Vec<r8> shorty(29, 1.0);  // the last equation of the group is 30
    const auto s = test::run_captured([&] {
        Ax_g_usr_add_densem_mt(d.M, shorty, x, 2, d.addr, 2, 2, 1.0, std::nullopt, std::nullopt, *d.cx);
    });
    EXPECT_TRUE(s.stopped);
    // The earlier equations would have fitted, so an unchanged vector shows that the length is
    // tested ahead of the first addition.
    expect_near(shorty, Vec<r8>(29, 1.0));
}

TEST_F(GenomicProducts, MessageLevelHoldsForTheCallOnly) {
    Case c;
    const Vec<r8> x = c.x();
    Vec<r8> y(c.neq, 1.0);
    auto r = test::run_captured(
        [&] { Ax_g_usr_add_densem_mt(c.M, y, x, 2, c.addr, 2, 2, 1.0, std::nullopt, 10, *c.cx); });
    EXPECT_NE(r.out.find("Ay=z size y, z"), std::string::npos);
    // The level of 10 was given for one call, and the context is back at its own level of 0
    // afterwards.
    EXPECT_EQ(c.cx->msg, 0);
    r = test::run_captured(
        [&] { Ax_g_usr_add_densem_mt(c.M, y, x, 2, c.addr, 2, 2, 1.0, std::nullopt, std::nullopt, *c.cx); });
    EXPECT_EQ(r.out.find("Ay=z"), std::string::npos);
}

TEST_F(GenomicProducts, CountActiveCombinations) {
    Case c;
    c.pd.g(2, 2, 2) = 0.0;
    // NaN is not equal to zero, so this combination still counts as active. Only the zero at
    // combination 2 is left out, giving 3 of 4.
    c.pd.g(2, 3, 3) = std::nan("");
    EXPECT_EQ(count_active_combinations(2, 2, 2, c.pd), 3);
    EXPECT_EQ(count_active_combinations(1, 2, 2, c.pd), 0);  // no block at effect 1
}

// Extra levels 6..7 of effects 2 and 3 against the dense partitioned matrix [0 -P; -P' E].
TEST_F(GenomicProducts, ExtraLevelsEqualPartitionedMatrix) {
    for (i4 which : {2, 3}) {
        Case c;
        c.cx->opt.g.whichMatVecMult = which;
        c.pd.g(2, 2, 2) = 0.0;  // an inactive combination still receives
        // Extra level r sits at level offset + r, here 6 and 7, directly after the five animals.
        const i4 next = 2, offset = 5;
        Mat<r8> P(4, next), E(next, next);
        for (i4 k = 1; k <= 4; ++k)
            for (i4 r = 1; r <= next; ++r) P(k, r) = 0.1 * k - 0.3 * r;
        E(1, 1) = 2.0;
        E(2, 2) = 3.0;
        E(2, 1) = 0.4;
        E(1, 2) = -9.0;  // not symmetric: which 2 reads the lower triangle
        // The dense matrix puts the 4 genotyped animals first and the extra levels after them; lev
        // gives the model level of each row.
        const i4 n = 4 + next;
        Mat<r8> A(n, n);
        Vec<i4> lev(n);
        for (i4 k = 1; k <= 4; ++k) lev(k) = c.cx->ped.genid(k);
        for (i4 r = 1; r <= next; ++r) lev(4 + r) = offset + r;
        // Fills only the two off-diagonal parts. The genotyped by genotyped part stays zero,
        // because this member adds nothing from M.
        for (i4 k = 1; k <= 4; ++k)
            for (i4 r = 1; r <= next; ++r) A(k, 4 + r) = A(4 + r, k) = -P(k, r);
        // With kernel 2 both off-diagonal entries become E(2,1) = 0.4. With kernel 3 the upper one
        // stays -9, so the two kernels have different expected results.
        for (i4 r = 1; r <= next; ++r)
            for (i4 m = 1; m <= next; ++m) A(4 + r, 4 + m) = which == 2 ? E(std::max(r, m), std::min(r, m)) : E(r, m);
        const Vec<r8> x = c.x();
        Vec<r8> want(c.neq, 1.0);
        const i4 w = c.ne * c.nt;
        for (i4 q2 = 1; q2 <= w; ++q2)
            for (i4 a = 1; a <= n; ++a) {
                r8 s = 0;
                for (i4 q1 = 1; q1 <= w; ++q1) {
                    // Only the input side is dropped for an inactive combination. The output loop
                    // still covers it, and its covariances with the active ones bring it values.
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
        // With no extra levels the call must leave y alone, although P and E still hold numbers.
        Vec<r8> y0(c.neq, 1.0);
        Ax_g_usr_add_densem_mt_extra(P, E, y0, x, 2, c.addr, 2, 2, 0.6, offset, 0, std::nullopt, *c.cx);
        expect_near(y0, Vec<r8>(c.neq, 1.0));
    }
}

// The A22-inverse through the components of a small pedigree against the inverse of the
// tabular A22 of the genotyped animals 6, 3 and 5.
TEST_F(GenomicProducts, A22InverseThroughComponentsEqualsDenseInverse) {
    using namespace kx::test::pedigree;
    // Animals 3 = (1, 2), 4 = (1, 3), 5 = (3, 2) and 6 = (4, 5). The last one has related parents,
    // so inbreeding enters the inverse.
    const ped::PedArray p = make_ped({{0, 0}, {0, 0}, {1, 2}, {1, 3}, {3, 2}, {4, 5}});
    ped::InbVec F = ped::inb_vector(6);
    // Starts at a non-zero value, so the 0 checked below must have been set by the call.
    i4 st = -1;
    ped::compute_inbreeding_coefficients(p, F, st);
    ASSERT_EQ(st, 0);
    // Slot 0 belongs to the unknown parent and is set to 0 before F is handed to the component
    // routine.
    F(0) = 0;
    // Neither ascending nor descending, so iperm has to bring the components back to this order.
    const Vec<i4> gid{6, 3, 5};
    a22::a22ic r;
    (void)test::captured([&] { a22::get_a22_inverse_components(gid, p, F, r); });
    const std::vector<double> A = dense_A(p, {1, 2, 3, 4, 5, 6});
    std::vector<double> a22(9);
    // The dense matrix keeps a row and a column 0, so its rows are 7 long: the pair 6, 3 is at 6 *
    // 7 + 3 = 45.
    for (i4 k = 0; k < 3; ++k)
        for (i4 j = 0; j < 3; ++j) a22[k + 3 * j] = A[static_cast<size_t>(gid(k + 1)) * 7 + gid(j + 1)];
    // Cholesky factor first, then the inverse from it. dpotri needs the factor in place, and both
    // work on the lower triangle only.
    ASSERT_EQ(la::dpotrf('L', 3, a22.data(), 3), 0);
    ASSERT_EQ(la::dpotri('L', 3, a22.data(), 3), 0);
    Mat<r8> S(3, 3);
    // Only the lower triangle holds the inverse, so (1, 3) is read from row 3, column 1, which is
    // a22[2].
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
        // This reference takes in all four input combinations, so the share of an inactive one has
        // to be removed afterwards.
        Vec<r8> want = c.reference(S, x, -0.8);
        if (inactive)  // the reference without the inactive input combination 2
            for (i4 q2 = 1; q2 <= 4; ++q2)
                for (i4 k = 1; k <= 3; ++k) {
                    r8 s = 0;
                    for (i4 l = 1; l <= 3; ++l) s += c.pd.g(2, q2, 2) * S(k, l) * x(c.pos(0, 2, gid(l)));
                    // Subtracting -0.8 * s takes back exactly what the reference added for input
                    // combination 2, in each output combination including 2 itself.
                    want(c.pos((q2 - 1) / 2, (q2 - 1) % 2 + 1, gid(k))) -= -0.8 * s;
                }
        SCOPED_TRACE(inactive);
        // Wider than the default bound, as the two sides reach the inverse by different
        // factorizations and round differently.
        expect_near(y, want, 1e-10);
    }
    Case c;
    Vec<r8> y(c.neq, 1.0);
    // The components are all valid except Ai22, which is empty, and that alone must be enough for
    // the n=0 stop.
    test::expect_stop([&] {
        Ax_g_usr_add_densem_mt_noA22i_sparse1(r.Ai11f, r.Ai21, sparsem::sparse_ija(), r.iperm, y, c.x(), 2, c.addr, 2,
                                              2, 1.0, std::nullopt, *c.cx);
    }, "Ax_g_usr_add_densem_mt_noA22i_sparse1: n=0");
}

// Level blocks: pedigree codes 1..5 (maxcode 5), block A at levels 6..9, block G at 10..13;
// the group's effects get 16 levels each.  Every code against the dense product at its levels.
TEST_F(GenomicProducts, LevelBlocksEqualDenseKronAtTheirLevels) {
    // The first letter of a code names the block that receives, the second the block that is read.
    // The pair out and in repeats them for the reference.
    struct Row {
        const char* code;
        char out, in;
    };
    const Row rows[] = {{"AA", 'A', 'A'}, {"GG", 'G', 'G'}, {"0A", '0', 'A'}, {"A0", 'A', '0'},
                        {"0G", '0', 'G'}, {"G0", 'G', '0'}, {"00", '0', '0'}};
    for (const Row& row : rows) {
        Case c;
        // Effect 2 starts after 3 levels and effect 3 after 3 + 16 = 19, so there are 35 levels
        // and 70 equations.
        c.addr = Vec<i4>{0, 3, 19};
        c.neq = c.nt * (19 + 16);
        // The level blocks are placed from maxcode: A starts at 5 + 1 and G, after the 4 animals
        // of A, at 9 + 1.
        c.cx->ped.maxcode = 5;
        // Kernel 3 reads the whole of M, so the reference can use c.M.x as it stands.
        c.cx->opt.g.whichMatVecMult = 3;
        auto levels = [&](char b) {
            Vec<i4> l(4);
            // Blocks A and G follow the genotype order, position k at the k-th level of the block.
            // Only block 0 goes through the genotyped codes.
            for (i4 k = 1; k <= 4; ++k) l(k) = b == '0' ? c.cx->ped.genid(k) : (b == 'A' ? 5 + k : 9 + k);
            return l;
        };
        const Vec<r8> x = c.x();
        Vec<r8> y(c.neq, 1.0);
        Ax_g_usr_add_densem_mt_genidx(c.M, y, x, c.first, c.addr, c.ne, c.nt, 0.7, row.code, std::nullopt,
                                      std::nullopt, *c.cx);
        SCOPED_TRACE(row.code);
        expect_near(y, c.reference_at(c.M.x, x, 0.7, levels(row.out), levels(row.in)));
        // Code 00 reads and writes at the genotyped codes, as the ordinary product does, so the
        // two must agree exactly and not just within a tolerance.
        if (std::string_view(row.code) == "00") {
            Vec<r8> base(c.neq, 1.0);
            Ax_g_usr_add_densem_mt(c.M, base, x, c.first, c.addr, c.ne, c.nt, 0.7, std::nullopt, std::nullopt, *c.cx);
            for (i8 k = 1; k <= c.neq; ++k) EXPECT_EQ(y(k), base(k));
        }
    }
}

TEST_F(GenomicProducts, LevelBlocksRefuseUnknownCodeAndWriteTheirLines) {
    Case c;
    c.cx->ped.maxcode = 5;
    const Vec<r8> x = c.x();
    Vec<r8> y(c.neq, 1.0);
    // Covers a wrong second letter, a lower-case letter, an empty code and a valid code with one
    // character too many. Comparing only the first two characters would let the last one through.
    for (const char* code : {"0X", "a0", "", "000"})
        test::expect_stop(
            [&] {
                Ax_g_usr_add_densem_mt_genidx(c.M, y, x, 2, c.addr, 2, 2, 1.0, code, std::nullopt, std::nullopt,
                                              *c.cx);
            },
            "Ax_g_usr_add_densem_mt_genidx: unknown block code \"" + std::string(code) +
                "\" (the codes are AA, GG, 0A, A0, 0G, G0 and 00)");
    expect_near(y, Vec<r8>(c.neq, 1.0));
    // level 10: four lines per added pair, each opening with the code; no size line
    Case d(1, 1);
    d.cx->ped.maxcode = 5;
    Vec<r8> y1(d.neq, 0.0);
    const Vec<r8> x1 = d.x();
    const auto r = test::run_captured([&] {
        Ax_g_usr_add_densem_mt_genidx(d.M, y1, x1, 2, d.addr, 1, 1, 1.0, "00", std::nullopt, 10, *d.cx);
    });
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_EQ(r.out.find("Ay=z"), std::string::npos);
    // The numbers are equations, not levels: with one trait they are 3 + genid, so 5, 2, 4, 1
    // becomes 8, 5, 7, 4.
    EXPECT_NE(r.out.find("00 genidx1: 8 5 7 4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("00 genidx2: 8 5 7 4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("00 x: "), std::string::npos);
    EXPECT_NE(r.out.find("00 ygenid: "), std::string::npos);
    EXPECT_EQ(d.cx->msg, 0);
}

TEST_F(GenomicProducts, PackedMemberIsNotBuilt) {
    Case c;
    Vec<r8> y(c.neq, 1.0);
    sparsem::dense_symm S;
    test::expect_stop(
        [&] { Ax_g_usr_add_mt_dense_symm(S, y, c.x(), 2, c.addr, 2, 2, 1.0, std::nullopt, std::nullopt, *c.cx); },
        "Ax_g_usr_add_mt_dense_symm  NOT implemeted");
}

// APY record over the 4 genotyped animals of Case: nCore core animals, the file index of APY
// position p at iperm(p); Gpp with a different upper triangle (only the lower one counts).
apy::apy apy_record(i4 ncore, const Vec<i4>& iperm) {
    apy::apy a;
    a.nGen = 4;
    a.nCore = ncore;
    a.nNoncore = 4 - ncore;
    a.iperm = iperm;
    a.Gpp = Mat<r8>(ncore, ncore);
    // The 99 above the diagonal is far from the true values, such as 0.3 * 2 - 0.2 = 0.4 at (2,
    // 1), so reading it spoils the result clearly.
    for (i4 i = 1; i <= ncore; ++i)
        for (i4 j = 1; j <= ncore; ++j) a.Gpp(i, j) = i == j ? 2.0 + i : (i > j ? 0.3 * i - 0.2 * j : 99.0);
    // With all 4 animals in the core there is no Gpy to fill and it stays empty.
    if (a.nNoncore > 0) {
        a.Gpy = Mat<r8>(ncore, a.nNoncore);
        for (i4 i = 1; i <= ncore; ++i)
            for (i4 j = 1; j <= a.nNoncore; ++j) a.Gpy(i, j) = 0.1 * i - 0.25 * j;
    }
    a.gyy = Vec<r8>(a.nNoncore);
    for (i4 r = 1; r <= a.nNoncore; ++r) a.gyy(r) = 1.5 + r;
    return a;
}

// The assembled M in genotype-file order: M(iperm(p1), iperm(p2)) = [Gpp Gpy; Gpy' diag(gyy)](p1, p2).
Mat<r8> assembled(const apy::apy& a) {
    Mat<r8> Mapy(4, 4), M(4, 4);
    const i4 p = a.nCore;
    for (i4 i = 1; i <= 4; ++i)
        for (i4 j = 1; j <= 4; ++j) {
            // Ordering the indices by max and min reads the lower triangle of Gpp for both halves.
            // The 99 values never get into the reference.
            if (i <= p && j <= p) Mapy(i, j) = a.Gpp(std::max(i, j), std::min(i, j));
            else if (i <= p) Mapy(i, j) = a.Gpy(i, j - p);
            else if (j <= p) Mapy(i, j) = a.Gpy(j, i - p);
            else Mapy(i, j) = i == j ? a.gyy(i - p) : 0.0;
        }
    // Moves from APY order to file order. With iperm 3, 1, 4, 2 the entry at (1, 2) goes to (3,
    // 1).
    for (i4 i = 1; i <= 4; ++i)
        for (i4 j = 1; j <= 4; ++j) M(a.iperm(i), a.iperm(j)) = Mapy(i, j);
    return M;
}

TEST_F(GenomicProducts, ApyBlocksEqualAssembledMatrix) {
    const Vec<i4> iperm{3, 1, 4, 2};
    // Covers two core and two non-core animals, no non-core animals at all, and a single core
    // animal.
    for (i4 ncore : {2, 4, 1})
        for (bool in_memory : {true, false}) {
            Case c;
            c.cx->opt.apy.gpy_in_memory = in_memory;
            // Combination 3 is trait 1 of effect 3. Its covariances stay non-zero, so skipping it
            // as input changes what the others receive.
            c.pd.g(2, 3, 3) = 0.0;  // an inactive combination still receives
            const apy::apy a = apy_record(ncore, iperm);
            const Vec<r8> x = c.x();
            Vec<r8> y(c.neq, 1.0);
            Ax_g_usr_add_mt_apy_blocks(a, y, x, c.first, c.addr, c.ne, c.nt, -0.6, std::nullopt, *c.cx);
            // the reference without the inactive input combination 3
            Mat<r8> M = assembled(a);
            Vec<r8> want = c.reference(M, x, -0.6);
            for (i4 q2 = 1; q2 <= 4; ++q2)
                for (i4 k = 1; k <= 4; ++k) {
                    r8 s = 0;
                    for (i4 l = 1; l <= 4; ++l) s += c.pd.g(2, q2, 3) * M(k, l) * x(c.pos(1, 1, c.cx->ped.genid(l)));
                    // The reference included input combination 3, so its part is subtracted with
                    // the same factor of -0.6.
                    want(c.pos((q2 - 1) / 2, (q2 - 1) % 2 + 1, c.cx->ped.genid(k))) -= -0.6 * s;
                }
            SCOPED_TRACE(testing::Message() << ncore << " core, in memory " << in_memory);
            expect_near(y, want);
        }
}

TEST_F(GenomicProducts, ApyGpyBlocksOfAnyLengthEqualDenseProducts) {
    // nCore 2, nNoncore 3 over 5 animals, 2 columns: R random, X starts from a known Xc
    apy::apy a;
    a.nCore = 2;
    a.nNoncore = 3;
    a.Gpy = Mat<r8>(2, 3);
    for (i4 i = 1; i <= 2; ++i)
        for (i4 j = 1; j <= 3; ++j) a.Gpy(i, j) = std::cos(1.3 * i + 0.7 * j);
    Mat<r8> R(5, 2);
    for (i4 k = 1; k <= 5; ++k)
        for (i4 c = 1; c <= 2; ++c) R(k, c) = std::sin(0.9 * k - 0.4 * c);
    // For 3 non-core columns these give single columns, a short last block, one exact block, and a
    // block longer than the data. All must give the same products.
    for (i8 L : {1, 2, 3, 7}) {
        Mat<r8> X(5, 2, 0.0);
        // The two non-zero core entries show that the core rows of X are added to, while the
        // non-core rows set to 42 below are replaced.
        X(1, 1) = 1.0;
        X(2, 2) = -2.0;
        for (i4 k = 3; k <= 5; ++k) X(k, 1) = 42.0;  // overwritten
        detail::apy_gpy_products_blocked(a, R, X, 2, L);
        for (i4 c = 1; c <= 2; ++c) {
            for (i4 i = 1; i <= 2; ++i) {
                // Begins with what X held in the core row: 1 at (1, 1), -2 at (2, 2) and 0
                // elsewhere.
                r8 s = (i == c) ? (c == 1 ? 1.0 : -2.0) : 0.0;
                // Non-core animal j is row nCore + j = 2 + j of R and X.
                for (i4 j = 1; j <= 3; ++j) s += a.Gpy(i, j) * R(2 + j, c);
                EXPECT_NEAR(X(i, c), s, 1e-14) << L;
            }
            for (i4 j = 1; j <= 3; ++j) {
                r8 s = 0;
                for (i4 i = 1; i <= 2; ++i) s += a.Gpy(i, j) * R(i, c);
                EXPECT_NEAR(X(2 + j, c), s, 1e-14) << L;
            }
        }
    }
    // However large the core, a block must hold at least one column, or a walk over the columns
    // would make no progress. With 2 core animals all 5 columns fit in one block.
    EXPECT_GE(detail::apy_gpy_block_length(1 << 30, 5), 1);
    EXPECT_EQ(detail::apy_gpy_block_length(2, 5), 5);
}

TEST_F(GenomicProducts, ApyRecordMustDescribeTheGenotyped) {
    Case c;
    const Vec<r8> x = c.x();
    Vec<r8> y(c.neq, 1.0);
    apy::apy a = apy_record(2, Vec<i4>{3, 1, 4, 2});
    // The list becomes 3, 3, 4, 2: it still has 4 entries within 1..4, but 1 is missing, so
    // checking length and range would not be enough.
    a.iperm(2) = 3;  // repeated
    const auto r = test::run_captured(
        [&] { Ax_g_usr_add_mt_apy_blocks(a, y, x, c.first, c.addr, c.ne, c.nt, 1.0, std::nullopt, *c.cx); });
    EXPECT_TRUE(r.stopped);
    EXPECT_NE(r.stop.find("does not hold the blocks and permutation of 4 genotyped animals"), std::string::npos)
        << r.stop;
    apy::apy e;
    test::expect_stop(
        [&] { Ax_g_usr_add_mt_apy_blocks(e, y, x, c.first, c.addr, c.ne, c.nt, 1.0, std::nullopt, *c.cx); },
        "Ax_g_usr_add_mt_apy_blocks: n=0");
    // no active combination: y is left as it was
    c.pd.g_blocks[1] = Mat<r8>();
    // The record itself is valid again here, so the unchanged y comes from the missing block and
    // not from a refusal.
    Ax_g_usr_add_mt_apy_blocks(apy_record(2, Vec<i4>{3, 1, 4, 2}), y, x, c.first, c.addr, c.ne, c.nt, 1.0,
                               std::nullopt, *c.cx);
    expect_near(y, Vec<r8>(c.neq, 1.0));
}

// ---- right-hand-side update ---------------------------------------------------------------

class RhsUpdate : public test::ScratchDir {};

// S^-1 b densely (S symmetric positive definite, 4 x 4).
std::vector<r8> dense_solve(const Mat<r8>& S, const std::vector<r8>& b) {
    // LAPACK stores by column and overwrites its input, so S is copied into a and b into x, which
    // then holds the solution.
    std::vector<double> a(16), x(b);
    for (i4 i = 1; i <= 4; ++i)
        for (i4 j = 1; j <= 4; ++j) a[(i - 1) + 4 * (j - 1)] = S(i, j);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a vector.
    EXPECT_EQ(la::dpotrf('L', 4, a.data(), 4), 0);
    EXPECT_EQ(la::dpotrs('L', 4, 1, a.data(), 4, x.data(), 4), 0);
    return x;
}

densem spd(r8 d0, r8 off) {
    densem m;
    m.n = 4;
    m.x = Mat<r8>(4, 4);
    // The diagonal outweighs the rest of its row, which makes the matrix positive definite. For d0
    // = 3 and off = 0.5 it is at least 4, against off-diagonals of at most 0.5 / 3.
    for (i4 i = 1; i <= 4; ++i)
        for (i4 j = 1; j <= 4; ++j) m.x(i, j) = i == j ? d0 + i : off / (i + j);
    return m;
}

// Two traits, Gold and Aold given per combination: each combination's correction reaches
// rhs once, damped with its own old vectors, and the file keeps both combinations.
TEST_F(RhsUpdate, EveryCombinationDampedWithItsOwnVectors) {
    Case c(1, 2);
    c.pd.g(2, 1, 2) = c.pd.g(2, 2, 1) = 0.7;  // covariances do not enter the update
    const densem G = spd(3.0, 0.5), A = spd(2.0, 0.2);
    const Vec<r8> sol = c.x();
    Vec<r8> rhs(c.neq), d;
    for (i8 k = 1; k <= c.neq; ++k) rhs(k) = 0.25 * k;
    const Vec<r8> rhs0 = rhs;
    // Old vectors hold one value per combination and animal, 2 * 4 = 8, with all animals of
    // combination 1 first.
    Vec<r8> Gold(8), Aold(8);
    for (i4 k = 1; k <= 8; ++k) {
        Gold(k) = 0.1 * k;
        Aold(k) = -0.05 * k;
    }
    // Kept to show below that the update leaves the process-wide convergence limit as it found it.
    const r8 conv = sparsem::settings().conv_crit;
    const auto r = test::run_captured(
        [&] { update_rhs_solving_g_a(rhs, sol, Gold, Aold, 2, c.addr, 1, 2, G, A, d, nullptr, *c.cx); });
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_EQ(sparsem::settings().conv_crit, conv);
    Vec<r8> want = rhs0, fileA(8), fileG(8);
    for (i4 q = 1; q <= 2; ++q) {
        std::vector<r8> b(4);
        for (i4 k = 1; k <= 4; ++k) b[k - 1] = sol(c.pos(0, q, c.cx->ped.genid(k)));
        const std::vector<r8> g = dense_solve(G.x, b), a = dense_solve(A.x, b);
        for (i4 k = 1; k <= 4; ++k) {
            // Position in the old vectors and in the file: animal 1 of combination 2 is 4 * 1 + 1
            // = 5.
            const i4 o = 4 * (q - 1) + k;
            // The new solution counts 0.6 and the old vector 0.4. At position 5 the old values 0.5
            // and -0.25 bring in 0.2 and -0.1.
            fileG(o) = 0.6 * g[k - 1] + 0.4 * Gold(o);
            fileA(o) = 0.6 * a[k - 1] + 0.4 * Aold(o);
            // The right-hand side uses the damped vectors, the same ones that go to the file,
            // weighted with the combination's own diagonal of B.
            want(c.pos(0, q, c.cx->ped.genid(k))) += c.pd.g(2, q, q) * (fileA(o) - fileG(o));
        }
    }
    expect_near(rhs, want, 1e-9);
    // d was passed in empty; the call sizes it to all equations and puts the change of rhs in it.
    ASSERT_EQ(d.size(), c.neq);
    for (i8 k = 1; k <= c.neq; ++k) EXPECT_NEAR(d(k), want(k) - rhs0(k), 1e-9);
    Vec<r8> ra(8), rg(8);
    (void)test::captured([&] { read_aold_gold(ra, &rg, *c.cx); });
    expect_near(ra, fileA, 1e-9);
    expect_near(rg, fileG, 1e-9);
}

TEST_F(RhsUpdate, SingleCombinationWithoutFileGivesSixTenths) {
    Case c(1, 1);
    const densem G = spd(3.0, 0.5), A = spd(2.0, 0.2);
    const Vec<r8> sol = c.x();
    // No file exists yet in the scratch directory, so both old vectors come back as zeros and the
    // damping has nothing to add.
    Vec<r8> Aold(4), Gold(4);
    (void)test::captured([&] { read_aold_gold(Aold, &Gold, *c.cx); });
    Vec<r8> rhs(c.neq, 0.0), d;
    (void)test::captured([&] { update_rhs_solving_g_a(rhs, sol, Gold, Aold, 2, c.addr, 1, 1, G, A, d, nullptr, *c.cx); });
    std::vector<r8> b(4);
    for (i4 k = 1; k <= 4; ++k) b[k - 1] = sol(c.pos(0, 1, c.cx->ped.genid(k)));
    const std::vector<r8> g = dense_solve(G.x, b), a = dense_solve(A.x, b);
    // With zero old vectors only 0.6 of each solution is left, and B(1,1) = 3 multiplies the
    // difference.
    for (i4 k = 1; k <= 4; ++k)
        EXPECT_NEAR(rhs(c.pos(0, 1, c.cx->ped.genid(k))), 0.6 * 3.0 * (a[k - 1] - g[k - 1]), 1e-9);
    // without Gold the second record is not read
    Vec<r8> ra(4);
    (void)test::captured([&] { read_aold_gold(ra, nullptr, *c.cx); });
    // The file keeps the damped vector and not the full solution, hence the 0.6 here as well.
    for (i4 k = 1; k <= 4; ++k) EXPECT_NEAR(ra(k), 0.6 * a[k - 1], 1e-9);
}

// The solves take their round limit from the context: a limit of one round in the process's
// settings changes nothing, the same limit in the context stops them short of the solution.
TEST_F(RhsUpdate, SolverSettingsComeFromTheContext) {
    const densem G = spd(3.0, 0.5), A = spd(2.0, 0.2);
    // Runs one update from zero old vectors and returns its largest distance from the dense
    // result, so both settings are judged by the same measure.
    auto largest_miss = [&](Case& c) {
        const Vec<r8> sol = c.x();
        Vec<r8> Aold(4, 0.0), Gold(4, 0.0), rhs(c.neq, 0.0), d;
        (void)test::captured([&] { update_rhs_solving_g_a(rhs, sol, Gold, Aold, 2, c.addr, 1, 1, G, A, d, nullptr, *c.cx); });
        std::vector<r8> b(4);
        for (i4 k = 1; k <= 4; ++k) b[k - 1] = sol(c.pos(0, 1, c.cx->ped.genid(k)));
        const std::vector<r8> g = dense_solve(G.x, b), a = dense_solve(A.x, b);
        r8 miss = 0.0;
        for (i4 k = 1; k <= 4; ++k)
            miss = std::max(miss, std::fabs(rhs(c.pos(0, 1, c.cx->ped.genid(k))) - 0.6 * 3.0 * (a[k - 1] - g[k - 1])));
        return miss;
    };
    const i4 process_rounds = sparsem::settings().max_rounds;
    sparsem::settings().max_rounds = 1;
    // Built while the process limit is 1, so the check also shows that a new context does not take
    // its limit from the process settings.
    Case in_process(1, 1);
    const r8 miss_process = largest_miss(in_process);
    // Restored ahead of the checks, because the process settings are shared with the other tests
    // in this program.
    sparsem::settings().max_rounds = process_rounds;
    EXPECT_LT(miss_process, 1e-9);
    Case in_context(1, 1);
    // One round is too few for these systems, so the error must become visible. This proves that
    // the context's limit is the one in force.
    in_context.cx->storage.max_rounds = 1;
    EXPECT_GT(largest_miss(in_context), 1e-6);
}

TEST_F(RhsUpdate, QuickReturnsRefusalsAndFileChecks) {
    Case c(1, 2);
    const densem G = spd(3.0, 0.5), A = spd(2.0, 0.2);
    // d gets the wrong length and old values on purpose: the quick return must still leave it at
    // neq zeros.
    Vec<r8> Gold(8, 0.0), Aold(8, 0.0), d(3, 9.0);
    // all solutions zero: message, rhs and d zero-changed, no file
    Vec<r8> rhs(c.neq, 1.0);
    auto r = test::run_captured(
        [&] { update_rhs_solving_g_a(rhs, Vec<r8>(c.neq, 0.0), Gold, Aold, 2, c.addr, 1, 2, G, A, d, nullptr, *c.cx); });
    EXPECT_EQ(r.out, " all solutions zero, quick return\n");
    expect_near(rhs, Vec<r8>(c.neq, 1.0));
    expect_near(d, Vec<r8>(c.neq, 0.0));
    EXPECT_FALSE(io::exists("xAoldxGold"));
    // no block: nothing solved, no file
    c.pd.g_blocks[1] = Mat<r8>();
    r = test::run_captured([&] { update_rhs_solving_g_a(rhs, c.x(), Gold, Aold, 2, c.addr, 1, 2, G, A, d, nullptr, *c.cx); });
    EXPECT_FALSE(r.stopped);
    // Unlike the case of zero solutions, a missing block is passed over without a message.
    EXPECT_EQ(r.out, "");
    expect_near(rhs, Vec<r8>(c.neq, 1.0));
    EXPECT_FALSE(io::exists("xAoldxGold"));
    // GimA22i given, and old vectors of one combination for two
    Case e(1, 2);
    test::expect_stop(
        [&] { update_rhs_solving_g_a(rhs, e.x(), Gold, Aold, 2, e.addr, 1, 2, G, A, d, &G, *e.cx); },
        "doing update rhs by GimA22i not implemented");
    // Two combinations of 4 animals need 8 old values, so 4 are refused, and no file may be
    // written before that.
    Vec<r8> short4(4, 0.0);
    r = test::run_captured([&] { update_rhs_solving_g_a(rhs, e.x(), short4, short4, 2, e.addr, 1, 2, G, A, d, nullptr, *e.cx); });
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(io::exists("xAoldxGold"));
    // the file: missing, round trip, a record of another length, a missing second record
    Vec<r8> a3(3, 5.0), g3(3, 5.0);
    // Both vectors hold 5 beforehand, so the zeros checked below must come from the read that
    // found no file.
    r = test::run_captured([&] { read_aold_gold(a3, &g3, *e.cx); });
    EXPECT_EQ(r.out, " Reading Aold, Gold\n Reading Aold, Gold NOT EXIST quick return\n");
    expect_near(a3, Vec<r8>(3, 0.0));
    expect_near(g3, Vec<r8>(3, 0.0));
    const Vec<r8> wa{1.5, -2.0, 3.25}, wg{0.5, 0.25, -1.0};
    (void)test::captured([&] { save_aold_gold(wa, &wg, *e.cx); });
    // Taken while the file still holds both records; the later save without Gold replaces it.
    test::keep_seed("fuzz_genomic_rhs_file", "two_records", "xAoldxGold");
    (void)test::captured([&] { read_aold_gold(a3, &g3, *e.cx); });
    // A tolerance of 0 asks for the values to come back exactly as they were saved.
    expect_near(a3, wa, 0.0);
    expect_near(g3, wg, 0.0);
    // The saved record has 3 values. A request for 4 and one for 2 are both refused, so a longer
    // record is not cut down to fit.
    Vec<r8> a4(4);
    test::expect_stop([&] { read_aold_gold(a4, nullptr, *e.cx); },
                      "xAoldxGold: no record of 4 values for Aold");
    Vec<r8> a2(2);
    test::expect_stop([&] { read_aold_gold(a2, nullptr, *e.cx); },
                      "xAoldxGold: no record of 2 values for Aold (the record holds 3)");
    (void)test::captured([&] { save_aold_gold(wa, nullptr, *e.cx); });
    // The file was just saved without Gold. Aold can still be read, so the stop comes from the
    // second record.
    test::expect_stop([&] { read_aold_gold(a3, &g3, *e.cx); }, "xAoldxGold: no record of 3 values for Gold");
}

// ---- 1 and 8 threads -------------------------------------------------------------------------

// Every product of a 400-animal case, two effects and two traits, on 1 and on 8 threads
// (OpenMP and the BLAS).  Each gives the same bits: the BLAS kernels run in fixed blocks of
// rows, two of them at 400 animals (and for the 300 core animals of the APY case).
TEST_F(GenomicProducts, SameResultsOnOneAndEightThreads) {
    // There are 20 more levels than genotyped animals, so some equations of the group get no
    // genomic contribution.
    const i4 ngen = 400, levels = 420;
    params::parameter_data pd;
    pd.neff = 3;
    pd.ntrait = 2;
    pd.g_blocks.assign(3, Mat<r8>());
    for (i4 i = 1; i <= 4; ++i)
        for (i4 j = 1; j <= 4; ++j) pd.g(2, i, j) = i == j ? 2.0 + i : 0.3 / (i + j);
    genomic_context cx(pd);
    cx.ped.ngen = ngen;
    cx.ped.maxcode = levels - 2 * ngen > 0 ? levels - 2 * ngen : 0;
    std::mt19937 rng(test::test_seed("ProductsThreads"));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<i4> codes(levels);
    for (i4 k = 0; k < levels; ++k) codes[k] = k + 1;
    std::shuffle(codes.begin(), codes.end(), rng);
    cx.ped.genid = Vec<i4>(ngen);
    // The first 400 of the shuffled codes, so the genotyped levels are scattered over 1..420.
    for (i4 k = 1; k <= ngen; ++k) cx.ped.genid(k) = codes[k - 1];
    cx.ped.maxcode = levels;
    // Each effect gets 420 + 2 * 400 = 1220 levels. Block G ends at 420 + 800 = 1220, which fills
    // that room exactly.
    const i4 per = levels + 2 * ngen;  // room for the level blocks A and G
    const Vec<i4> addr{0, 3, 3 + per};
    const i8 neq = 2 * (3 + 2 * static_cast<i8>(per));
    densem M;
    M.n = ngen;
    M.x = Mat<r8>(ngen, ngen);
    // The diagonal lies near 400 and the off-diagonals within 1 of zero. M is symmetric and
    // positive definite, as the solve needs.
    for (i4 j = 1; j <= ngen; ++j)
        for (i4 i = 1; i <= j; ++i) M.x(i, j) = M.x(j, i) = i == j ? ngen + u(rng) : u(rng);
    Vec<r8> x(neq);
    for (r8& v : x) v = u(rng);
    const i4 next = 7;
    Mat<r8> P(ngen, next), E(next, next);
    for (r8& v : P.vec()) v = u(rng);
    for (i4 r = 1; r <= next; ++r) E(r, r) = 3.0 + r;
    apy::apy a;
    a.nGen = ngen;
    const i4 core = 300;
    a.nCore = core;
    a.nNoncore = ngen - core;
    a.iperm = Vec<i4>(ngen);
    // Reverses the order, so the core is made of the last 300 animals in the file.
    for (i4 k = 1; k <= ngen; ++k) a.iperm(k) = ngen + 1 - k;
    a.Gpp = Mat<r8>(core, core);
    for (i4 j = 1; j <= core; ++j)
        for (i4 i = 1; i <= core; ++i) a.Gpp(i, j) = i == j ? 400.0 : u(rng);
    a.Gpy = Mat<r8>(core, a.nNoncore);
    for (r8& v : a.Gpy.vec()) v = u(rng);
    a.gyy = Vec<r8>(a.nNoncore, 1.5);

    using Product = std::function<void(Vec<r8>&)>;
    // Each entry sets the options it depends on inside its own body, because all of them share one
    // context and run later, in this order. The loop variables are captured by value since the
    // loops have ended by then.
    std::vector<std::pair<std::string, Product>> products;
    for (i4 which = 1; which <= 5; ++which) {
        products.emplace_back("pairwise " + std::to_string(which), [&, which](Vec<r8>& y) {
            cx.opt.g.whichMatVecMult = which;
            Ax_g_usr_add_densem_mt(M, y, x, 2, addr, 2, 2, 0.7, std::nullopt, std::nullopt, cx);
        });
        products.emplace_back("batched " + std::to_string(which), [&, which](Vec<r8>& y) {
            cx.opt.g.whichMatVecMult = which;
            Ax_g_usr_add_densem_mt_batch(M, y, x, 2, addr, 2, 2, 0.7, std::nullopt, std::nullopt, cx);
        });
    }
    // Sets no kernel itself, so it runs with the choice of 5 left by the last batched product, the
    // same on both thread counts.
    products.emplace_back("solve", [&](Vec<r8>& y) {
        Ax_g_usr_add_densem_mt_batch(M, y, x, 2, addr, 2, 2, 0.7, true, std::nullopt, cx);
    });
    products.emplace_back("level blocks G0", [&](Vec<r8>& y) {
        cx.opt.g.whichMatVecMult = 2;
        Ax_g_usr_add_densem_mt_genidx(M, y, x, 2, addr, 2, 2, 0.7, "G0", std::nullopt, std::nullopt, cx);
    });
    for (i4 which : {2, 3})
        products.emplace_back("extra " + std::to_string(which), [&, which](Vec<r8>& y) {
            cx.opt.g.whichMatVecMult = which;
            // The extra levels are 421 to 427, just past the animal codes and inside the room
            // reserved for block A.
            Ax_g_usr_add_densem_mt_extra(P, E, y, x, 2, addr, 2, 2, 0.7, levels, next, std::nullopt, cx);
        });
    for (bool in_memory : {true, false})
        products.emplace_back(in_memory ? "apy" : "apy blocked", [&, in_memory](Vec<r8>& y) {
            cx.opt.apy.gpy_in_memory = in_memory;
            Ax_g_usr_add_mt_apy_blocks(a, y, x, 2, addr, 2, 2, 0.7, std::nullopt, cx);
        });
    const int before = omp_get_max_threads();
    // OpenMP and OpenBLAS keep separate thread counts, so both have to be changed for a true
    // single-thread run.
    auto on_threads = [](int n) {
        omp_set_num_threads(n);
        kx::la::raw::openblas_set_num_threads(n);
    };
    for (const auto& [name, f] : products) {
        Vec<r8> y1(neq, 1.0), y8(neq, 1.0);
        on_threads(1);
        (void)test::captured([&] { f(y1); });
        on_threads(8);
        (void)test::captured([&] { f(y8); });
        // Compares bytes, not values within a tolerance, so a sum taken in a different order would
        // already fail. The check does not end the test, so the thread counts are restored below
        // even after a mismatch.
        EXPECT_EQ(std::memcmp(y1.data(), y8.data(), static_cast<std::size_t>(neq) * sizeof(r8)), 0) << name;
    }
    on_threads(before);
}

}  // namespace
