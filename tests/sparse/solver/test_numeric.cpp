// Numeric factorization kernels on layouts built by an independent boolean elimination:
// L D L' (or L L') against the input, rank-deficient systems, work sizes, log-determinant,
// and the diagonal-block kernels against dense references.
#include <gtest/gtest.h>

#include <cmath>
#include <omp.h>
#include <vector>

#include "sparse/solver/fixtures/factor_fixture.hpp"

namespace kx::test::kolt {
namespace {

// The kernels are serial; the BLAS underneath runs on one thread unless a test asks for
// more (dense references of small order gain nothing from threads on a shared machine).
const int one_thread = [] {
    // This initializer runs during static initialization, before the first test starts. The
    // setting is global, so a test that raises it has to put it back, as the thread comparison
    // further down does.
    omp_set_num_threads(1);
    return 1;
}();


struct Case {
    const char* name;
    Mat<double> a;
};

std::vector<Case> spd_cases() {
    return {{"random60", random_spd(60, 0.08, 11)},
            {"grid8", grid2d(8)},
            {"random150", random_spd(150, 0.03, 12)},
            {"dense40", random_spd(40, 1.0, 13)}};
}

// Each matrix gets 64 factorizations, 48 with the Kachman modification and 16 without. The factor
// is multiplied out and compared with the input, so no reference factor is needed.
TEST(SupernodalFactor, ReconstructsSpdForEveryLayoutAndKernel) {
    for (const Case& c : spd_cases()) {
        // The bound grows with the largest entry and with the order, as the rounding error of an
        // elimination does.
        const double tol = 1e-12 * max_abs(c.a) * c.a.rows();
        for (i4 p : {1, 2, 3, 256})
            for (i4 maxw : {1 << 30, 3})
                for (i4 b : {1, 2, 256})
                    for (bool kachman : {true, false})
                        for (bool ldl : {true, false}) {
                            if (!kachman && b != 1) continue;
                            // The factorization overwrites the layout's values, so every
                            // combination starts from a newly built one.
                            TestFactor t = build_factor(c.a, p, maxw);
                            SnllOptions o;
                            o.kachman = kachman;
                            o.ldl = ldl;
                            o.block_width = b;
                            const SnllResult r = factorize(t, o);
                            SCOPED_TRACE(testing::Message() << c.name << " p=" << p << " maxw=" << maxw << " b=" << b
                                                            << " kachman=" << kachman << " ldl=" << ldl);
                            EXPECT_EQ(r.flag, 0);
                            EXPECT_EQ(r.rank, t.n);
                            EXPECT_LE(reconstruction_error(t, c.a, ldl), tol);
                        }
    }
}

TEST(SupernodalFactor, PanelPackedRootIsUsed) {
    // The natural-order grid ends in a wide root without rows below it.
    TestFactor t = build_factor(grid2d(8), 3);
    Sx2Ref f = t.ref();
    bool any = false;
    // Without a panel-packed supernode here, the small panel sizes in the sweep above would pass
    // without reaching that storage form.
    for (i4 s = 1; s <= f.ns; ++s) any = any || f.packed(s);
    EXPECT_TRUE(any);
}

TEST(SupernodalFactor, CholeskyKernelReportsTheFailingMinor) {
    Mat<double> a = random_spd(30, 0.2, 5);
    // One negative diagonal entry is enough to make the matrix indefinite: with the unit vector e
    // of equation 17, e'Ae = -5. Some leading minor must therefore fail, whatever the other
    // entries are.
    a(17, 17) = -5.0;
    for (i4 p : {2, 256}) {
        TestFactor t = build_factor(a, p);
        SnllOptions o;
        o.kachman = false;
        const SnllResult r = factorize(t, o);
        // The flag only has to be positive; which minor it names is not pinned down. The rank
        // stays n because this kernel reports failure through the flag and does not count drops.
        EXPECT_GT(r.flag, 0);
        EXPECT_EQ(r.rank, t.n);
    }
}

TEST(SupernodalFactor, RankDeficientDropsDoNotDependOnPanelOrBlockWidth) {
    const Mat<double> a = mixed_model(400, 6, 5, 40, 21);
    std::vector<i4> ref_flags;
    i4 ref_rank = -1;
    for (i4 p : {1, 2, 3, 256})
        for (i4 maxw : {1 << 30, 2})
            for (i4 b : {1, 2, 3, 256}) {
                TestFactor t = build_factor(a, p, maxw);
                SnllOptions o;
                o.block_width = b;
                const SnllResult r = factorize(t, o);
                SCOPED_TRACE(testing::Message() << "p=" << p << " maxw=" << maxw << " b=" << b);
                // The first combination (p = 1, no effective width limit, b = 1) becomes the
                // reference, and ref_rank = -1 marks that none exists yet. The other 31 runs must
                // then agree with it.
                if (ref_rank < 0) {
                    ref_rank = r.rank;
                    ref_flags = t.iszero;
                }
                EXPECT_EQ(r.rank, ref_rank);
                // Equal ranks would not be enough. Confounded equations can be dropped in more
                // than one valid way, so the flags are compared equation by equation.
                EXPECT_EQ(t.iszero, ref_flags);
                EXPECT_LE(reconstruction_error(t, a, true), 1e-10 * max_abs(a));
                // A dropped equation: pivot 1, nothing below it.
                for (i4 j = 1; j <= t.n; ++j)
                    if (t.iszero[j - 1]) {
                        // These values are stored rather than computed, so the comparison is
                        // exact. A pivot of 1 can be divided by without effect and adds log 1 = 0
                        // to a log-determinant.
                        EXPECT_EQ(t.get(j, j), 1.0);
                        for (i4 i = j + 1; i <= t.n; ++i) EXPECT_EQ(t.get(i, j), 0.0);
                    }
            }
    // Mean + two confounded fixed factors: two dependencies.
    EXPECT_EQ(ref_rank, a.rows() - 2);
}

TEST(SupernodalFactor, SameFactorOnOneAndManyThreads) {
    const Mat<double> a = random_spd(200, 0.05, 31);
    std::vector<double> v[2];
    const int saved = omp_get_max_threads();
    for (int k = 0; k < 2; ++k) {
        omp_set_num_threads(k == 0 ? 1 : 4);
        TestFactor t = build_factor(a, 4);
        factorize(t, SnllOptions{});
        v[k] = t.elnz;
    }
    // The thread count is restored before the assertions because ASSERT_EQ leaves the test on
    // failure, and later tests would then run on four threads.
    omp_set_num_threads(saved);
    ASSERT_EQ(v[0].size(), v[1].size());
    // Threads may change the order in which sums are formed, so the factors agree to rounding and
    // not bit for bit. The 1 + |v| term makes the bound absolute for small entries and relative
    // for large ones.
    for (std::size_t i = 0; i < v[0].size(); ++i) EXPECT_NEAR(v[0][i], v[1][i], 1e-13 * (1 + std::abs(v[0][i])));
}

TEST(SupernodalFactor, DryRunSizes) {
    // Block diagonal: no updates, sizes are the widest supernode.
    Mat<double> a(6, 6, 0.0);
    for (i4 i = 1; i <= 6; ++i) a(i, i) = 2.0;
    a(2, 1) = a(1, 2) = 0.5;
    a(4, 3) = a(3, 4) = 0.5;
    a(5, 3) = a(3, 5) = 0.5;
    a(5, 4) = a(4, 5) = 0.5;
    TestFactor t = build_factor(a, 256);
    // The couplings give the supernodes {1,2}, {3,4,5} and {6}, none with rows below it. Nothing
    // is sent to a later supernode, hence lj = 0, and the width 3 decides the other two sizes.
    const SnllSizes z = supernodal_sx2_snll_simulate(t.ref());
    EXPECT_EQ(z.lj, 0);
    EXPECT_EQ(z.max_mem, 3);
    EXPECT_EQ(z.scratch, 3);
    // Tridiagonal 3x3 split in singletons: updates of dense targets use trapezoids.
    Mat<double> b(3, 3, 0.0);
    for (i4 i = 1; i <= 3; ++i) b(i, i) = 4.0;
    b(2, 1) = b(1, 2) = b(3, 2) = b(2, 3) = 1.0;
    TestFactor u = build_factor(b, 256, 1);
    // A trapezoid holds w(w+1)/2 + w nb values. Target 2 needs 1 + 1 = 2 and target 3, with no
    // rows below it, needs 1, so target 2 sets the maximum.
    const SnllSizes y = supernodal_sx2_snll_simulate(u.ref());
    EXPECT_EQ(y.lj, 2);       // target 2: w = 1, nb = 1
    EXPECT_EQ(y.max_mem, 3);  // trapezoid 2 + scratch 1
}

TEST(SupernodalFactor, LogDeterminant) {
    Mat<double> one(1, 1, 4.0);
    for (bool ldl : {true, false}) {
        TestFactor t = build_factor(one, 256);
        SnllOptions o;
        o.ldl = ldl;
        factorize(t, o);
        // The two forms store different diagonals for the same matrix: 4 with LDL', and 2 with
        // LL', whose logarithm counts twice. Both must give log 4.
        EXPECT_NEAR(sx2_logdet(t.ref(), ldl), std::log(4.0), 1e-15);
    }
    const Mat<double> a = random_spd(80, 0.06, 41);
    const Mat<double> l = dense_chol(a);
    double ref = 0.0;
    // The determinant is the product of the squared Cholesky diagonal, hence the factor 2.
    for (i4 i = 1; i <= 80; ++i) ref += 2.0 * std::log(l(i, i));
    for (bool ldl : {true, false}) {
        TestFactor t = build_factor(a, 3);
        SnllOptions o;
        o.ldl = ldl;
        factorize(t, o);
        EXPECT_NEAR(sx2_logdet(t.ref(), ldl), ref, 1e-11 * std::abs(ref));
    }
}

TEST(KachmanBlock, AcceptanceTestIsStrict) {
    // A pivot is kept only if g > tol1 and a > g tol2, both strictly. A NaN makes such a
    // comparison false, so it leads to a drop; rewriting the condition as "drop if g <= tol1"
    // would let the NaN row through.
    struct Row {
        double g, a, tol1, tol2;
        bool dropped;
    };
    const Row rows[] = {
        {1e-10, 1e-10, 1e-10, 1e-10, true},   // g not above tol1
        {2.0, 2.0 * 1e-10, 1e-10, 1e-10, true},  // pivot exactly g*tol2
        {2.0, -1.0, 1e-10, 1e-10, true},      // negative pivot
        {0.0, 0.0, 0.0, 0.0, true},           // zero with zero tolerances
        {1e-300, 1e-300, 0.0, 0.0, false},
        {NAN, 1.0, 1e-10, 1e-10, true},
        {4.0, 4.0, 1e-10, 1e-10, false},
    };
    for (const Row& r : rows) {
        double a = r.a;
        i4 flag = 0;
        const i4 lost = kachman_block_dense(1, &a, 1, r.tol1, r.tol2, &r.g, &flag, 256);
        EXPECT_EQ(lost, r.dropped ? 1 : 0) << r.g << " " << r.a;
        EXPECT_EQ(flag != 0, r.dropped);
        // A kept pivot comes back as its square root, so the block is left in Cholesky form at
        // this stage. A dropped one is replaced by exactly 1.
        EXPECT_EQ(a, r.dropped ? 1.0 : std::sqrt(r.a));
    }
}

TEST(KachmanBlock, BlockedEqualsUnblockedWithDrops) {
    // A singular block: column 5 equals column 2, column 9 equals column 2 + column 3.
    const i4 n = 12;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1, 1);
    Mat<double> x(20, n, 0.0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= 20; ++i) x(i, j) = u(gen);
    for (i4 i = 1; i <= 20; ++i) {
        x(i, 5) = x(i, 2);
        x(i, 9) = x(i, 2) + x(i, 3);
    }
    Mat<double> a(n, n, 0.0);
    // This forms X'X, which has rank 10: there are 20 rows and 12 columns, two of which depend on
    // others.
    la::dgemm('T', 'N', n, n, 20, 1.0, x.data(), 20, x.data(), 20, 0.0, a.data(), n);
    std::vector<double> g(n);
    // The original diagonal is saved because the kernel overwrites a, while each pivot has to be
    // judged against the size its column had before elimination.
    for (i4 i = 1; i <= n; ++i) g[i - 1] = a(i, i);
    Mat<double> ref = a;
    std::vector<i4> fref(n, 0);
    // Block width 1 gives the reference. Elimination runs from left to right, so the later column
    // of each dependent set is lost: column 5 (index 4) and column 9 (index 8).
    EXPECT_EQ(kachman_block_dense(n, ref.data(), n, 1e-10, 1e-10, g.data(), fref.data(), 1), 2);
    EXPECT_NE(fref[4], 0);
    EXPECT_NE(fref[8], 0);
    // With blocks counted from column 1, the drops fall at different places: column 5 starts a
    // block for b = 2 and ends one for b = 5, and b = 11 has both drops in one block.
    for (i4 b : {2, 3, 5, 11}) {
        Mat<double> m = a;
        std::vector<i4> fl(n, 0);
        EXPECT_EQ(kachman_block_dense(n, m.data(), n, 1e-10, 1e-10, g.data(), fl.data(), b), 2);
        EXPECT_EQ(fl, fref);
        for (i4 j = 1; j <= n; ++j)
            for (i4 i = j; i <= n; ++i) EXPECT_NEAR(m(i, j), ref(i, j), 1e-12) << b << " " << i << " " << j;
    }
}

TEST(KachmanBlock, ChainToLdlAndSmallHelpers) {
    // Column with diagonal 2 and entries 4, 6 below becomes 4 and 2, 3.
    Mat<double> a(3, 3, 0.0);
    a(1, 1) = 2.0;
    a(2, 1) = 4.0;
    a(3, 1) = 6.0;
    a(2, 2) = 1.0;
    a(3, 3) = 1.0;
    TestFactor t = build_factor(a, 256);
    t.load(a);
    // The rows below must be divided by the old diagonal before it is replaced by its square: 4 /
    // 2 = 2 and 6 / 2 = 3, then 2 * 2 = 4.
    sx2_snode_cholesky_to_ldl(t.ref(), 1);
    EXPECT_EQ(t.get(1, 1), 4.0);
    EXPECT_EQ(t.get(2, 1), 2.0);
    EXPECT_EQ(t.get(3, 1), 3.0);
    // The flag is -1 here, so any nonzero value has to count as a drop, not just 1.
    std::vector<i4> fl = {0, -1, 0};
    Mat<double> d(3, 3, 5.0);
    zero_dropped_diagonal(3, d.data(), 3, fl.data());
    EXPECT_EQ(d(2, 2), 0.0);
    EXPECT_EQ(d(1, 1), 5.0);
}

TEST(PanelPotrf, MatchesDenseCholesky) {
    for (i4 n : {5, 6, 7}) {
        // With p = 2 the orders 5, 6 and 7 give P = 3, 3 and 4 blocks. The odd orders leave the
        // last panel half filled, while 6 fills it exactly.
        const i4 p = 2, P = (n + p - 1) / p;
        const Mat<double> a = random_spd(n, 1.0, 60 + n);
        const Mat<double> l = dense_chol(a);
        // The lower triangle consists of P(P+1)/2 blocks of p x p values, which is 24 values for n
        // = 5 and 40 for n = 7. Padding in the last panel and above the diagonal stays zero.
        std::vector<double> pk(static_cast<std::size_t>(p * p * P * (P + 1) / 2), 0.0);
        for (i4 j = 1; j <= n; ++j)
            for (i4 i = j; i <= n; ++i) pk[packed_offset(i, j, p, P)] = a(i, j);
        EXPECT_EQ(snode_diag_panel_potrf(n, pk.data(), p, P), 0);
        for (i4 j = 1; j <= n; ++j)
            for (i4 i = j; i <= n; ++i) EXPECT_NEAR(pk[packed_offset(i, j, p, P)], l(i, j), 1e-13);
    }
}

}  // namespace
}  // namespace kx::test::kolt
