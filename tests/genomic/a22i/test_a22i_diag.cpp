// Diagonals of the A22-inverse: every exact method against the dense inverse's diagonal,
// the Monte-Carlo estimates within 4 standard errors and the same on any team size.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <random>

#include "genomic/a22i/fixtures/a22i_fixture.hpp"

namespace kx::test {
namespace {

// Checks diagonals of the A22-inverse, computed from the components in cx->a22, against the dense
// inverse ref. SetUp builds one random pedigree with 25 genotyped animals; run() then selects a
// method through whichA22iDiag and hands the components to grm::calc_a22i_diagonals, so methods,
// thread counts and block widths are compared on the same input. Exact methods must agree to
// 1e-10, while Monte-Carlo estimates get a bound derived from the off-diagonals of ref.
class A22iDiag : public A22iRandomPedigree {
protected:
    void SetUp() override {
        A22iRandomPedigree::SetUp();
        // A fatal failure inside make returns from make alone; the wrapper makes SetUp return as
        // well.
        ASSERT_NO_FATAL_FAILURE(make("A22iDiag", 120, 15, 0.15, 30, 0.02, 25));
        ASSERT_GT(cx->a22.nnongen, 0);
    }
    Vec<r8> run(int which, int nthreads, int rounds = 1000, int nrhs = 16, std::string* out = nullptr) {
        cx->opt.a22i.whichA22iDiag = which;
        // A positive definite inverse has a positive diagonal, so an entry still at -7 was not
        // written.
        Vec<r8> d(static_cast<i8>(gen.size()), -7.0);
        auto& r = cx->a22;
        sparsem::sparse_ija ai11;  // used only by the method through the package
        const kx::test::Run x = run_captured(
            [&] { grm::calc_a22i_diagonals(d, ai11, r.Ai21, r.Ai22, r.Ai11f, r.iperm, nthreads, rounds, nrhs, *cx); });
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
        // yields a value.
        EXPECT_FALSE(x.stopped) << x.stop;
        if (out) *out = x.out;
        return d;
    }
};

TEST_F(A22iDiag, ComponentsReproduceTheDenseInverse) { EXPECT_LT(product_error(cx->a22, ref), 1e-10); }

TEST_F(A22iDiag, ExactMethodsEqualDenseDiagonal) {
    for (int which : {1, 7, -1, 2}) {
        for (int nt : {1, 4}) {
            // Neither 3 nor 16 divides the 25 genotyped animals, 100 exceeds them, and 0 is the
            // degenerate width.
            for (int nrhs : {0, 3, 16, 100}) {
                const Vec<r8> d = run(which, nt, 1000, nrhs);
                for (std::size_t i = 0; i < gen.size(); ++i)
                    EXPECT_NEAR(d(i + 1), ref[i][i], 1e-10) << which << " " << nt << " " << nrhs;
                // Only method 2 goes through the widths; the others stop after nrhs = 0.
                if (which != 2) break;
            }
        }
    }
}

TEST_F(A22iDiag, ThroughTheBuilderEveryExactMethod) {
    // The method through the sparse package needs Ai11 itself, which only the builder holds.
    for (bool kolt : {false, true}) {
        if (kolt && !sparseop::kolt_available()) continue;
        for (int which : {1, 2}) {
            cx->opt.a22i.whichA22iDiag = which;
            cx->sparse.use_kolt = kolt;
            // Passed in empty, so the builder must size it; the size check below guards the
            // indexing.
            Vec<r8> d;
            const kx::test::Run b = build_components(*cx, p, gen, 4, &d);
            ASSERT_FALSE(b.stopped) << b.stop;
            ASSERT_EQ(d.size(), static_cast<i8>(gen.size()));
            for (std::size_t i = 0; i < gen.size(); ++i) EXPECT_NEAR(d(i + 1), ref[i][i], 1e-10) << kolt << which;
        }
    }
    cx->sparse.use_kolt = false;
}

TEST_F(A22iDiag, NoneAndSkip) {
    std::string out;
    const Vec<r8> d0 = run(0, 1, 1000, 16, &out);
    EXPECT_EQ(out, "    No A22i diagonals\n");
    for (r8 v : d0) EXPECT_EQ(v, 0.0);
    // Method 0 overwrites the fill with zeros and says so, whereas method 3 prints nothing and
    // leaves d alone.
    const Vec<r8> d3 = run(3, 1, 1000, 16, &out);
    EXPECT_EQ(out, "");
    for (r8 v : d3) EXPECT_EQ(v, -7.0);
}

TEST_F(A22iDiag, MonteCarloWithinFourStandardErrors) {
    const int R = 2000;
    for (int which : {4, 5}) {
        const Vec<r8> d = run(which, 1, R);
        for (std::size_t k = 0; k < gen.size(); ++k) {
            double v = 0.0;  // variance of one term v_k (B v)_k: sum of B_kj^2 over j != k
            for (std::size_t j = 0; j < gen.size(); ++j)
                if (j != k) v += ref[k][j] * ref[k][j];
            // With an off-diagonal sum of squares of 0.5, the bound is 4 * sqrt(0.5 / 2000), about
            // 0.063. The 1e-12 leaves room for rounding where that sum is zero.
            EXPECT_LE(std::abs(d(k + 1) - ref[k][k]), 4.0 * std::sqrt(v / R) + 1e-12) << which << " " << k;
        }
    }
}

TEST_F(A22iDiag, MonteCarloSameOnAnyTeamAndFirstSeedUnused) {
    for (int which : {4, 5}) {
        // 101 rounds are 14 blocks of 7 and a remainder of 3, so an incomplete block is covered
        // too.
        const Vec<r8> d1 = run(which, 1, 101, 7);
        const int before = omp_get_max_threads();
        omp_set_num_threads(8);
        const Vec<r8> d8 = run(which, 8, 101, 7);
        cx->opt.a22i.seeds[0] = 42;
        const Vec<r8> dx = run(which, 8, 101, 7);
        omp_set_num_threads(before);
        cx->opt.a22i.seeds[0] = 123456789;
        cx->opt.a22i.seeds[3] = 42;
        const Vec<r8> dw = run(which, 1, 101, 7);
        // Restored because the next method's d1 must start from the default seeds.
        cx->opt.a22i.seeds[3] = 88675123;
        EXPECT_EQ(d1.vec(), d8.vec()) << which;
        EXPECT_EQ(d1.vec(), dx.vec()) << which;
        EXPECT_NE(d1.vec(), dw.vec()) << which;
    }
    // one vector per block draws the vectors of the one-vector method
    const Vec<r8> a = run(4, 1, 50), b = run(5, 1, 50, 0);
    // Method 5 ran with nrhs = 0, which therefore acts as a width of one.
    for (std::size_t k = 1; k <= gen.size(); ++k) EXPECT_NEAR(a(k), b(k), 1e-12);
}

TEST_F(A22iDiag, MonteCarloRefusesNoRounds) {
    cx->opt.a22i.whichA22iDiag = 4;
    Vec<r8> d(static_cast<i8>(gen.size()), 0.0);
    auto& r = cx->a22;
    sparsem::sparse_ija ai11;
    for (int R : {0, -3}) {
        // Called directly, since run() would report the expected stop as a failure.
        const kx::test::Run x =
            run_captured([&] { grm::calc_a22i_diagonals(d, ai11, r.Ai21, r.Ai22, r.Ai11f, r.iperm, 1, R, 16, *cx); });
        EXPECT_TRUE(x.stopped);
        EXPECT_NE(x.stop.find("Monte-Carlo rounds must be at least 1"), std::string::npos);
    }
}

TEST(XorshiftSteps, FirstOutputsOfTheDefaultSeeds) {
    std::uint32_t x = 123456789, y = 362436069, z = 521288629, w = 88675123;
    EXPECT_EQ(grm::xorshift128_next(x, y, z, w), 3701687786u);
    // One step shifts the state along, so x now holds the old y.
    EXPECT_EQ(x, 362436069u);
    std::uint32_t s = 2463534242u;
    EXPECT_EQ(grm::xorshift32_next(s), 723471715u);
    EXPECT_EQ(s, 723471715u);
}

}  // namespace
}  // namespace kx::test
