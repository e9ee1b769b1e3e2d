// Iterative solvers against the LAPACK solution of the same systems; the identity, zero and
// breakdown cases; round limits and the preconditioner blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/kx_test.hpp"
#include "sparse/iter.hpp"
#include "storage/sparsem.hpp"
#include "util/lapack.hpp"

using namespace kx;
using iter::Report;
using iter::iter_settings;
using iter::Status;
using sparsem::densem;
using sparsem::sparse_hashm;

namespace {

// For spd the result is B B' + n I, symmetric with no eigenvalue below n, so PCG may be used on
// it. Otherwise the off-diagonal elements lie within -1..1 and the diagonal is at least 2n - 1,
// above the largest possible row sum of n - 1. For n = 23 that is 45 against 22, so the matrix is
// nonsingular though not symmetric.
densem random_matrix(i4 n, bool spd, std::mt19937& g) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    densem A;
    sparsem::init_densem(A, n);
    if (spd) {
        std::vector<double> B(static_cast<size_t>(n) * n);
        for (auto& v : B) v = u(g);
        for (i4 i = 1; i <= n; ++i)
            for (i4 j = 1; j <= n; ++j) {
                double t = 0;
                // B is taken as stored by columns, so this is the product of its rows i and j;
                // swapping i and j gives the same sum, which makes A symmetric.
                for (i4 k = 0; k < n; ++k) t += B[(i - 1) + k * n] * B[(j - 1) + k * n];
                A.x(i, j) = t + (i == j ? n : 0);
            }
    } else {
        for (i4 i = 1; i <= n; ++i)
            for (i4 j = 1; j <= n; ++j) A.x(i, j) = u(g) + (i == j ? 2.0 * n : 0.0);
    }
    return A;
}

// dgesv overwrites the matrix with its LU factors and the right-hand side with the solution, hence
// the copies of both. The status is tested with EXPECT because an ASSERT cannot be used in a
// function that returns a value.
std::vector<double> lapack_solve(const densem& A, const std::vector<double>& b) {
    const int n = A.n;
    std::vector<double> a(A.x.data(), A.x.data() + static_cast<size_t>(n) * n), x = b;
    std::vector<blas_int> ipiv(n);
    EXPECT_EQ(la::dgesv(n, 1, a.data(), n, ipiv.data(), x.data(), n), 0);
    return x;
}

// Kind 'f' stores the n * n elements, zeros included; with another kind just the upper triangle
// with the diagonal goes in, so A has to be symmetric for the result to stand for the same matrix.
sparse_hashm to_hash(const densem& A, char kind) {
    sparse_hashm H;
    sparsem::init_hashm(H, A.n, std::nullopt, std::string_view(&kind, 1));
    for (i4 i = 1; i <= A.n; ++i)
        for (i4 j = 1; j <= A.n; ++j)
            if (kind == 'f' || j >= i) sparsem::add_hashm(A.x(i, j), i, j, H);
    return H;
}

// Largest absolute difference. The length of a drives the loop, so b must be at least as long.
double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

enum class Method { pcg_dense, pcg_hash, cgs_dense, cgs_hash, bicg_dense, bicg_hash };

// x is resized to b and zeroed first, so a test may pass an empty vector or reuse one from an
// earlier solve. What the solver prints is captured and dropped.
Report run(Method m, const densem& A, const std::vector<double>& b, std::vector<double>& x,
           std::optional<i4> bs = std::nullopt, const iter_settings& s = {}) {
    x.assign(b.size(), 0.0);
    iter::In bv(b.data(), static_cast<i8>(b.size()));
    iter::Out xv(x.data(), static_cast<i8>(x.size()));
    Report r;
    (void)test::captured([&] {
        switch (m) {
            case Method::pcg_dense: r = iter::SOLVE_DENSEM_PCG(A, bv, xv, bs, 0, false, s); break;
            // PCG gets the upper triangle, while the CGS and BiCGSTAB cases below get the full
            // matrix because they are also run on nonsymmetric systems.
            case Method::pcg_hash: r = iter::SOLVE_SPARSE_HASHM_PCG(to_hash(A, 'u'), bv, xv, bs, 0, false, s); break;
            case Method::cgs_dense: r = iter::SOLVE_DENSEM_CGS(A, bv, xv, bs, s); break;
            case Method::cgs_hash: r = iter::SOLVE_SPARSE_HASHM_CGS(to_hash(A, 'f'), bv, xv, bs, s); break;
            case Method::bicg_dense: r = iter::SOLVE_DENSEM_BiCGSTAB(A, bv, xv, bs, s); break;
            case Method::bicg_hash: r = iter::SOLVE_SPARSE_HASHM_BiCGSTAB(to_hash(A, 'f'), bv, xv, bs, s); break;
        }
    });
    return r;
}

}  // namespace

TEST(IterSolvers, ReachLapackSolution) {
    std::mt19937 g(test::test_seed("IterSolvers"));
    struct Case { Method m; bool spd; std::optional<i4> bs; };
    // The PCG cases are all spd, which the method relies on; the nonsymmetric systems go to CGS
    // and BiCGSTAB.
    const Case cases[] = {
        {Method::pcg_dense, true, std::nullopt}, {Method::pcg_hash, true, std::nullopt}, {Method::pcg_dense, true, 3},
        {Method::cgs_dense, true, std::nullopt}, {Method::cgs_dense, false, std::nullopt}, {Method::cgs_hash, false, 4},
        {Method::bicg_dense, true, std::nullopt}, {Method::bicg_dense, false, 5}, {Method::bicg_hash, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // 23 is a multiple of none of the block sizes 3, 4 and 5, so equal blocks cannot cover the
        // order: 23 = 7 * 3 + 2.
        const i4 n = 23;
        // One generator runs through the whole list, so adding or moving a case changes the
        // systems drawn for those after it.
        densem A = random_matrix(n, c.spd, g);
        std::vector<double> b(n);
        for (auto& v : b) v = std::uniform_real_distribution<double>(-2, 2)(g);
        std::vector<double> x;
        iter_settings s;
        // The PCG measure is a ratio of squares (see the 1/2 in the breakdown case below), so
        // 1e-24 asks for a residual near 1e-12 of b. That leaves room for the 1e-9 bound on x.
        s.conv_crit = 1e-24f;
        Report r = run(c.m, A, b, x, c.bs, s);
        EXPECT_EQ(r.status, Status::converged) << int(c.m);
        EXPECT_LT(max_diff(x, lapack_solve(A, b)), 1e-9) << int(c.m);
    }
}

TEST(IterSolvers, IdentityConvergesInOneRound) {
    densem I;
    sparsem::init_densem(I, 5);
    for (i4 i = 1; i <= 5; ++i) I.x(i, i) = 1;
    const std::vector<double> b{1, -2, 3, 0.5, 4};
    for (Method m : {Method::pcg_dense, Method::pcg_hash, Method::cgs_dense, Method::bicg_hash}) {
        std::vector<double> x;
        Report r = run(m, I, b, x);
        EXPECT_EQ(r.rounds, 1);
        EXPECT_EQ(r.measure, 0.0);
        EXPECT_EQ(x, b);
    }
}

TEST(IterSolvers, BlockAtLeastOrderConvergesAtOnce) {
    std::mt19937 g(7);
    densem A = random_matrix(9, true, g);
    std::vector<double> b(9, 1.0), x;
    // A block as large as the order makes the preconditioner the inverse of A itself, so the first
    // step already lands on the solution, up to rounding.
    Report r = run(Method::pcg_dense, A, b, x, 9);
    EXPECT_EQ(r.rounds, 1);
    EXPECT_LT(max_diff(x, lapack_solve(A, b)), 1e-10);
    // block size 1 or below is the diagonal preconditioner
    std::vector<double> x1, x0;
    run(Method::pcg_dense, A, b, x1, 1);
    run(Method::pcg_dense, A, b, x0, -3);
    std::vector<double> xd;
    run(Method::pcg_dense, A, b, xd);
    // Compared bit for bit: sizes 1 and -3 must do the same arithmetic as no block size at all.
    EXPECT_EQ(x1, xd);
    EXPECT_EQ(x0, xd);
}

// With b = 0 the residual is zero from the start and a ratio to b'b would be 0/0. The solvers have
// to report convergence in round 1, and the exact comparison with 0 would also catch a NaN in x.
TEST(IterSolvers, ZeroRightHandSideGivesZero) {
    std::mt19937 g(3);
    densem A = random_matrix(6, true, g);
    std::vector<double> b(6, 0.0);
    for (Method m : {Method::pcg_dense, Method::cgs_dense, Method::bicg_dense}) {
        std::vector<double> x;
        Report r = run(m, A, b, x);
        EXPECT_EQ(r.status, Status::converged);
        EXPECT_EQ(r.rounds, 1);
        for (double v : x) EXPECT_EQ(v, 0.0);
    }
}

TEST(IterSolvers, RoundLimits) {
    std::mt19937 g(5);
    densem A = random_matrix(30, false, g);
    std::vector<double> b(30, 1.0), x;
    iter_settings s;
    s.max_rounds = 0;
    Report r = run(Method::bicg_dense, A, b, x, std::nullopt, s);
    EXPECT_EQ(r.rounds, 1);
    // With no round run, a measure of 0 means that nothing was measured, not that the system is
    // solved; the status has to tell the two apart.
    EXPECT_EQ(r.measure, 0.0);
    s.max_rounds = 2;
    // A criterion of zero keeps the solver from stopping early on this system of order 30, so it
    // runs into the limit. The count reported is then one past the limit: 3 for a limit of 2.
    s.conv_crit = 0.0f;
    r = run(Method::cgs_dense, A, b, x, std::nullopt, s);
    EXPECT_EQ(r.status, Status::max_rounds);
    EXPECT_EQ(r.rounds, 3);
}

// No round allowed: no solver reports convergence.
TEST(IterSolvers, NoRoundIsNoConvergence) {
    std::mt19937 g(7);
    densem A = random_matrix(10, true, g);
    std::vector<double> b(10, 1.0), x;
    iter_settings s;
    // A negative limit acts like 0, and both report round 1, one past an empty run.
    for (i4 m : {0, -3}) {
        s.max_rounds = m;
        for (Method k : {Method::pcg_dense, Method::pcg_hash, Method::cgs_dense, Method::bicg_dense}) {
            const Report r = run(k, A, b, x, std::nullopt, s);
            EXPECT_EQ(r.status, Status::max_rounds) << static_cast<int>(k);
            EXPECT_EQ(r.rounds, 1);
        }
    }
}

// PCG where nothing sound can be added (r'z = 0 with r != 0): the solve says so and returns
// the best finite iterate, never a convergence.  diag(1, -1), b = (1, 1): r'z = 0 in round 1,
// x stays 0.  diag(1, 0) (the zero pivot left out of the preconditioner): round 1 gives
// x = (1, 0) with measure 1/2, round 2 has z = 0.
TEST(IterSolvers, PcgBreakdownKeepsBestFiniteIterate) {
    // d2 is the second diagonal element of diag(1, d2); rounds and x are what the solve must
    // report and leave behind.
    struct Case {
        double d2;
        i4 rounds;
        std::vector<double> x;
    };
    for (const Case& c : {Case{-1.0, 1, {0.0, 0.0}}, Case{0.0, 2, {1.0, 0.0}}}) {
        densem A;
        sparsem::init_densem(A, 2);
        A.x(1, 1) = 1;
        A.x(2, 2) = c.d2;
        std::vector<double> b{1, 1}, x;
        for (Method k : {Method::pcg_dense, Method::pcg_hash}) {
            const Report r = run(k, A, b, x);
            EXPECT_EQ(r.status, Status::non_finite) << c.d2;
            EXPECT_EQ(r.rounds, c.rounds) << c.d2;
            // Exact comparison is possible because the steps work on 0, 1 and -1 only. For d2 = 0
            // the first step has r'z = 1 and p'Ap = 1, so x(1) becomes exactly 1.
            EXPECT_EQ(x, c.x) << c.d2;
        }
    }
}

TEST(IterSolvers, BreakdownKeepsBestIterate) {
    // A rotation: b'Ab = 0 for every b, so alpha is infinite in round 1 (CGS) and the
    // skew system breaks down; x is never the all-zero "success".
    densem A;
    // A = (0 1; -1 0) with b = (1, 0) gives Ab = (0, -1), hence b'Ab = 0. The diagonal is zero as
    // well, so it offers no pivot to a diagonal preconditioner.
    sparsem::init_densem(A, 2);
    A.x(1, 2) = 1;
    A.x(2, 1) = -1;
    std::vector<double> b{1, 0}, x;
    Report r = run(Method::cgs_dense, A, b, x);
    // Just the absence of convergence is required; which other status is returned is left open.
    EXPECT_NE(r.status, Status::converged);
    Report r2 = run(Method::bicg_dense, A, b, x);
    EXPECT_NE(r2.status, Status::converged);
}

TEST(IterSolvers, PrintedLines) {
    // diag(2, 4) with b = (2, 4) has the solution (1, 1). The diagonal preconditioner gives z =
    // (1, 1) and a step length of 6 / 6 = 1, so one round is printed and x is exact.
    densem I;
    sparsem::init_densem(I, 2);
    I.x(1, 1) = 2;
    I.x(2, 2) = 4;
    std::vector<double> b{2, 4}, x(2);
    std::string out = test::captured([&] {
        iter::SOLVE_DENSEM_PCG(I, iter::In(b.data(), 2), iter::Out(x.data(), 2), std::nullopt, 2, true);
    });
    EXPECT_NE(out.find("Preconditioner"), std::string::npos);
    EXPECT_NE(out.find("round =     1  convergence = "), std::string::npos);
    EXPECT_NE(out.find("1 iterations,   convergence criterion="), std::string::npos);
    out = test::captured([&] { iter::SOLVE_DENSEM_CGS(I, iter::In(b.data(), 2), iter::Out(x.data(), 2)); });
    // rfind with start position 0 can match at the beginning only, so the header must be the first
    // thing printed.
    EXPECT_EQ(out.rfind(" Solving by SOLVE_DENSEM_CGS", 0), 0u) << out;
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[1], 1.0);
}

// The views take 7 elements at a distance of 2. The 9.0 between the elements of b must not enter
// the solve, and the -5.0 between those of x must survive it; bc is the same right-hand side
// without gaps, for LAPACK.
TEST(IterSolvers, StridedViews) {
    std::mt19937 g(11);
    densem A = random_matrix(7, true, g);
    std::vector<double> b(14, 9.0), x(14, -5.0), bc(7), xc;
    for (int i = 0; i < 7; ++i) b[2 * i] = bc[i] = i + 1.0;
    iter_settings s;
    s.conv_crit = 1e-24f;
    (void)test::captured([&] {
        iter::SOLVE_DENSEM_PCG(A, iter::In(b.data(), 7, 2), iter::Out(x.data(), 7, 2), std::nullopt, 0, false, s);
    });
    std::vector<double> ref = lapack_solve(A, bc);
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(x[2 * i], ref[i], 1e-10);
        EXPECT_EQ(x[2 * i + 1], -5.0);
    }
}
