// Shared random-regression computations: basis, block and weighted forms, labels, accuracies.
// Reference numbers are worked out by hand or with tests/app/data/reference.py (plain Python).
#include <gtest/gtest.h>

#include <cmath>

#include "app/rr_core.hpp"
#include "common/kx_test.hpp"
#include "util/stop.hpp"

using namespace kx;
using namespace kx::rr;

namespace {
// Single-precision normalization factors sqrt((2n+1)/2), n = 0..4 (float arithmetic).
constexpr double kF[] = {0.7071067690849304, 1.2247449159622192, 1.5811388492584229, 1.8708287477493286,
                         2.1213202476501465};
}  // namespace

TEST(RrCore, FactorialAndGuard) {
    EXPECT_EQ(fact(0), 1.0);
    EXPECT_EQ(fact(5), 120.0);
    EXPECT_EQ(fact(20), 2432902008176640000.0);
    EXPECT_THROW(fact(-1), StopError);
    const kx::test::Run r = kx::test::run_captured([] { legendre_norm(0.3, -1); });
    ASSERT_TRUE(r.stopped);
    EXPECT_EQ(r.stop, " error in fact");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::isnan(legendre_norm(0.3, -2)));
}

TEST(RrCore, StandardizeTime) {
    struct C { double x, lo, hi, want; };
    for (C c : {C{0, 0, 10, -1}, C{5, 0, 10, 0}, C{10, 0, 10, 1}, C{15, 0, 10, 2}, C{5, 5, 305, -1},
                C{155, 5, 305, 0}})
        EXPECT_EQ(standardize_time(c.x, c.lo, c.hi), c.want) << c.x;
    EXPECT_TRUE(std::isinf(standardize_time(3, 0, 0)));
}

TEST(RrCore, LegendreOrdersZeroToFour) {
    for (double x : {-1.0, -0.3, 0.0, 0.25, 1.0, 2.0}) {
        EXPECT_EQ(legendre_norm(x, 0), kF[0]);
        EXPECT_DOUBLE_EQ(legendre_norm(x, 1), kF[1] * x);
        EXPECT_DOUBLE_EQ(legendre_norm(x, 2), kF[2] * (3 * x * x - 1) / 2);
        EXPECT_NEAR(legendre_norm(x, 3), kF[3] * (5 * x * x * x - 3 * x) / 2, 1e-14);
        EXPECT_NEAR(legendre_norm(x, 4), kF[4] * (35 * x * x * x * x - 30 * x * x + 3) / 8, 1e-13);
    }
    EXPECT_EQ(legendre_norm(0.0, 2), -0.5 * kF[2]);
    EXPECT_EQ(legendre_norm(1.0, 4), kF[4]);
    // Order 0 stays finite even for an infinite standardized time (x**0 = 1).
    EXPECT_EQ(legendre_norm(INFINITY, 0), kF[0]);
}

TEST(RrCore, CumulativeVectorDays) {
    // Days 1, 2, 3 of 0..10 with one coefficient: 3 sqrt(1/2) in single-precision factor.
    auto c = cumulative_vector(1.9, 3.2, 0, 10, 2);
    EXPECT_DOUBLE_EQ(c(1), 3 * kF[0]);
    // standardized -0.8, -0.6, -0.4
    EXPECT_NEAR(c(2), kF[1] * (-0.8 - 0.6 - 0.4), 1e-14);
    auto e = cumulative_vector(5, 4, 0, 10, 2);
    EXPECT_EQ(e(1), 0.0);
    EXPECT_EQ(e(2), 0.0);
}

namespace {
// A two-trait, two-coefficient group block (order 4, G-block order) and a second group.
Mat<double> block4() {
    Mat<double> g(4, 4);
    const double v[4][4] = {{4, 1, 1, 0.5}, {1, 3, 0.2, 0.6}, {1, 0.2, 2, 0.3}, {0.5, 0.6, 0.3, 1}};
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) g(i, j) = v[i - 1][j - 1];
    return g;
}
}  // namespace

TEST(RrCore, TimepointExampleOneTrait) {
    // One trait, ninc 2, range 0..100, day 50; genetic (1,1) = 10, second group 4, residual 5.
    Mat<double> g(2, 2, 0.0), s(2, 2, 0.0), r(1, 1, 5.0);
    g(1, 1) = 10;
    s(1, 1) = 14;
    auto phi = legendre_vector(50, 0, 100, 2);
    Mat<double> var, tot;
    trait_tables(phi.data(), 2, 2, 1, [&](int i, int j) { return g(i, j); }, [&](int i, int j) { return s(i, j); },
                 &r, var, tot);
    EXPECT_NEAR(var(1, 1), 5.0, 1e-6);
    EXPECT_NEAR(tot(1, 1), 12.0, 1e-6);
    EXPECT_NEAR(var(1, 1) / tot(1, 1), 0.4167, 5e-5);
    EXPECT_EQ(var(0, 1), 0.0);
    EXPECT_EQ(tot(1, 0), 0.0);
    // The single-precision factor shows in the 8th digit: 0.5 * 10 with f0^2.
    EXPECT_DOUBLE_EQ(var(1, 1), kF[0] * (kF[0] * 10));
}

TEST(RrCore, UserExampleAndCoefficientPicking) {
    // One trait, ninc 2, u = (1, 0.5); block diag 4, 2, off-diagonal 1; second group diag 1, 1.
    Mat<double> g(2, 2), s(2, 2), r(1, 1, 3.0);
    g(1, 1) = 4; g(2, 2) = 2; g(1, 2) = g(2, 1) = 1;
    s(1, 1) = 5; s(2, 2) = 3; s(1, 2) = s(2, 1) = 1;
    Vec<double> u{1.0, 0.5};
    Mat<double> var, tot;
    trait_tables(u.data(), 2, 2, 1, [&](int i, int j) { return g(i, j); }, [&](int i, int j) { return s(i, j); }, &r,
                 var, tot);
    EXPECT_EQ(var(1, 1), 5.5);
    EXPECT_EQ(tot(1, 1), 9.75);
    EXPECT_NEAR(var(1, 1) / tot(1, 1), 0.5641, 5e-5);
    // Unit vector e2 picks the block's (2,2) entry; a zero vector leaves the residual only.
    Vec<double> e2{0.0, 1.0}, z{0.0, 0.0};
    trait_tables(e2.data(), 2, 2, 1, [&](int i, int j) { return g(i, j); }, [&](int i, int j) { return s(i, j); },
                 nullptr, var, tot);
    EXPECT_EQ(var(1, 1), 2.0);
    EXPECT_EQ(tot(1, 1), 3.0);
    trait_tables(z.data(), 2, 2, 1, [&](int i, int j) { return g(i, j); }, [&](int i, int j) { return s(i, j); }, &r,
                 var, tot);
    EXPECT_EQ(var(1, 1), 0.0);
    EXPECT_EQ(tot(1, 1), 3.0);
}

TEST(RrCore, TwoTraitBlocksAndSmallerGroup) {
    // Two traits, ninc 2; the genetic block is block4(); c = 1 keeps coefficient 1 only.
    Mat<double> g = block4();
    auto acc = [&](int i, int j) { return g(i, j); };
    Vec<double> phi{0.5, 2.0};
    Mat<double> var, tot;
    trait_tables(phi.data(), 2, 2, 2, acc, acc, nullptr, var, tot);
    // trait 1: rows 1,3; trait 2: rows 2,4.
    EXPECT_DOUBLE_EQ(var(1, 1), 0.25 * 4 + 2 * 0.5 * 2 * 1 + 4 * 2);
    EXPECT_DOUBLE_EQ(var(2, 2), 0.25 * 3 + 0.5 * 2 * (0.6 + 0.6) + 4 * 1);
    EXPECT_DOUBLE_EQ(var(1, 2), 0.25 * 1 + 0.5 * 2 * 0.5 + 2 * 0.5 * 0.2 + 4 * 0.3);
    EXPECT_EQ(var(1, 2), var(2, 1));
    trait_tables(phi.data(), 2, 1, 2, acc, acc, nullptr, var, tot);
    EXPECT_DOUBLE_EQ(var(1, 1), 0.25 * 4);
    EXPECT_DOUBLE_EQ(var(1, 2), 0.25 * 1);
}

TEST(RrCore, WeightedFormsAndPadding) {
    Mat<double> X = Mat<double>::bounds(0, 3, 0, 3, 0.0);
    const double v[3][3] = {{2, 0.5, 0.1}, {0.5, 3, 0.7}, {0.1, 0.7, 5}};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) X(i, j) = v[i - 1][j - 1];
    TraitGroups a;
    a.add({1, 3}, {1.0, -1.0});
    TraitGroups b;
    b.add({1, 2, 3}, {1, 1, 1});
    b.add({1, 3}, {1.0, -1.0});  // padded to 1 3 0
    EXPECT_EQ(b.traits(2, 3), 0);
    EXPECT_EQ(b.weights(2, 3), 0.0);
    EXPECT_DOUBLE_EQ(weighted_form(X, a, 1, 1), 2 + 5 - 2 * 0.1);
    EXPECT_EQ(weighted_form(X, a, 1, 1), weighted_form(X, b, 2, 2));
    EXPECT_DOUBLE_EQ(weighted_form(X, b, 1, 2), (2 + 0.5 + 0.1) - (0.1 + 0.7 + 5));
    // A trait twice counts twice; weight 2 on one trait gives four times its variance.
    TraitGroups c;
    c.add({2, 2}, {1, 1});
    c.add({2}, {2});
    EXPECT_EQ(weighted_form(X, c, 1, 1), 12.0);
    EXPECT_EQ(weighted_form(X, c, 2, 2), 12.0);
    Mat<double> R(3, 3);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) R(i, j) = v[i - 1][j - 1];
    EXPECT_EQ(weighted_form_plain(R, b, 2, 2), weighted_form(X, a, 1, 1));
}

TEST(RrCore, GroupLabels) {
    TraitGroups g;
    g.add({1, 2, 3}, {1, 1, 1});
    g.add({1, 4}, {0.5, 0.5});
    g.add({12, 7}, {1, 1});
    EXPECT_EQ(group_label(g, 1, 64), "1_2_3");
    EXPECT_EQ(group_label(g, 2, 64), "1_4_0");
    EXPECT_EQ(group_label(g, 3, 32), "12_7_0");
    TraitGroups big;
    std::vector<int> tr;
    std::vector<double> w;
    for (int k = 1; k <= 20; ++k) { tr.push_back(k); w.push_back(1); }
    big.add(tr, w);
    // 1..9 take 2 characters each, 10..20 three: 51 characters; cut at 32 then trimmed.
    EXPECT_EQ(group_label(big, 1, 0).size(), 50u);
    EXPECT_EQ(group_label(big, 1, 32), "1_2_3_4_5_6_7_8_9_10_11_12_13_14");
}

TEST(RrCore, AccuracyKinds) {
    // PEV 2, F 0.25, V 4: r = 0.4.
    EXPECT_DOUBLE_EQ(accuracy(2, 0.25, 4, 1), 0.6);
    EXPECT_DOUBLE_EQ(accuracy(2, 0.25, 4, 2), std::sqrt(0.6));
    EXPECT_DOUBLE_EQ(accuracy(2, 0.25, 4, 3), 1 - std::sqrt(0.4));
    EXPECT_TRUE(std::isinf(accuracy(2, 0, 0, 1)));
    EXPECT_TRUE(std::isnan(accuracy(5, 0, 4, 2)));   // r > 1
    EXPECT_DOUBLE_EQ(accuracy(5, 0, 4, 1), -0.25);   // negative reliability, not clipped
    EXPECT_TRUE(std::isnan(accuracy(-1, 0, 4, 3)));  // negative r
}

TEST(RrCore, UnpackAndPevForm) {
    // L = 4 (ninc 2, nt 2): packed (1,1) (1,2) (1,3) (1,4) (2,2) (2,3) (2,4) (3,3) (3,4) (4,4).
    const double pk[10] = {1.0, 0.1, 0.2, 0.3, 2.0, 0.4, 0.5, 3.0, 0.6, 4.0};
    Mat<double> pec;
    unpack_upper_rows(pk, 4, pec);
    EXPECT_EQ(pec(3, 2), 0.4);
    EXPECT_EQ(pec(4, 1), 0.3);
    Mat<double> blk;
    Vec<double> work(2);
    const double c[2] = {0.5, 2.0};
    // trait 1: indices 1, 3: [[1, .2], [.2, 3]]
    EXPECT_DOUBLE_EQ(pev_form(pec, 2, 2, 2, 1, 1, c, blk, work), 0.25 * 1 + 2 * 0.5 * 2 * 0.2 + 4 * 3);
    // cross traits 1 and 2: rows 1,3 x cols 2,4: [[.1, .3], [.4, .6]]
    const double x12 = 0.25 * 0.1 + 0.5 * 2 * 0.3 + 2 * 0.5 * 0.4 + 4 * 0.6;
    EXPECT_DOUBLE_EQ(pev_form(pec, 2, 2, 2, 1, 2, c, blk, work), x12);
    // nc = 1: only coefficient 1.
    EXPECT_DOUBLE_EQ(pev_form(pec, 2, 2, 1, 2, 2, c, blk, work), 0.25 * 2.0);
}
