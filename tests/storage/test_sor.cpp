// Stationary iterative solvers on every storage form.
#include <gtest/gtest.h>

#include <cmath>

#include "common/dense_ref.hpp"
#include "fixtures/storage_fixture.hpp"

namespace kx::sparsem {
namespace {

using test::captured;
using test::stop_message;

using StorageSor = test::SettingsGuard;

// Solves one diagonally dominant system through each storage form and compares with direct
// elimination. The forms that walk the same elements in the same order must also agree in their
// round count.
TEST_F(StorageSor, EveryFormSolvesADominantSystem) {
    settings().solver_verbose = 0;
    // The criterion is far tighter than the default use needs, because the iterates are compared
    // with the direct solution to 1e-9.
    set_solver_options(1e-26f, 2000, 1.2f);
    const i4 n = 50;
    const auto r = test::random_sym(n, 0.1, test::test_seed() + 3, true);
    const auto b = test::random_vector(n, test::test_seed() + 4);
    const auto ref = test::dense_solve(r.dense.x, b);  // dense Gaussian elimination, for reference
    auto close = [&](const std::vector<r8>& x) {
        for (i4 i = 0; i < n; ++i) EXPECT_NEAR(x[i], ref[i], 1e-9);
    };
    std::vector<r8> x(n, 0.0);
    SolveReport rep = solve_densem(r.dense, b, x);
    EXPECT_TRUE(rep.converged);
    EXPECT_EQ(rep.zero_diagonal_rows, 0);
    close(x);
    dense_symm S;
    densem_to_dense_symm(S, r.dense);
    // Cleared between solves so that no form can start from the solution its predecessor left in
    // x.
    std::fill(x.begin(), x.end(), 0.0);
    EXPECT_TRUE(solve_dense_symm(S, b, x).converged);
    close(x);
    sparse_hashm H;
    test::build_hash(H, r);
    sparse_ija A;
    CONVERT_HASH_IJA(A, H);
    sparse_ija8 A8;
    CONVERT_HASH_IJA8(A8, H);
    std::fill(x.begin(), x.end(), 0.0);
    const SolveReport ri = solve_ija(A, b, x);
    EXPECT_TRUE(ri.converged);
    close(x);
    std::fill(x.begin(), x.end(), 0.0);
    EXPECT_EQ(solve_ija8(A8, b, x).rounds, ri.rounds);
    close(x);
    std::fill(x.begin(), x.end(), 0.0);
    // Solving sorts H and sets its status to 2, after which elements can no longer be read or
    // added. The conversions to A and A8 therefore come before it.
    SolveReport rh;
    (void)captured([&] { rh = SOLVE_SPARSE_HASHM(H, b, x); });
    EXPECT_EQ(H.status, 2);
    EXPECT_EQ(rh.rounds, ri.rounds);
    close(x);
    // a second call on the sorted table gives the same result without sorting again
    std::vector<r8> x2(n, 0.0);
    (void)captured([&] { (void)SOLVE_SPARSE_HASHM(H, b, x2); });
    EXPECT_EQ(x2, x);
    // The array forms start from the vector they are given. Without this reset they would begin at
    // the solution and agree even if their iteration were wrong; the exact comparison also needs
    // the same start.
    std::fill(x2.begin(), x2.end(), 0.0);
    (void)captured([&] { (void)solve_hashm_arr(n, H.x, b, x2, H.filled); });
    EXPECT_EQ(x2, x);
    std::fill(x2.begin(), x2.end(), 0.0);
    (void)solve_ija_arr(n, A.ia.data(), A.ja.data(), A.a.data(), b, x2);
    close(x2);
    std::fill(x2.begin(), x2.end(), 0.0);
    (void)solve_densem_arr(n, r.dense.x, b, x2);
    close(x2);
    std::fill(x2.begin(), x2.end(), 0.0);
    (void)solve_dense_symm_arr(n, S.x.vec(), b, x2);
    close(x2);
}

// Without coupling, the first round already gives b divided by the diagonal, 2/2, 6/3 and 12/4.
// The second round finds no change, and only then can convergence be declared, hence two rounds.
TEST_F(StorageSor, DiagonalSystemConvergesInTwoRoundsWithSummary) {
    densem A;
    init_densem(A, 3);
    for (i4 i = 1; i <= 3; ++i) A.x(i, i) = i + 1.0;
    const std::vector<r8> b{2.0, 6.0, 12.0};
    std::vector<r8> x(3, 9.0);
    SolveReport rep;
    const std::string out = captured([&] { rep = solve_densem(A, b, x); });
    EXPECT_EQ(rep.rounds, 2);
    EXPECT_TRUE(rep.converged);
    EXPECT_EQ(x, (std::vector<r8>{1.0, 2.0, 3.0}));
    EXPECT_NE(out.find("solutions computed in"), std::string::npos) << out;
    EXPECT_NE(out.find("rounds of iteration"), std::string::npos);
    EXPECT_NE(out.find("reached convergence criterion"), std::string::npos);
}

// With b = 0 the solution is zero whatever x held before, so the 5s must be overwritten, also in
// row 3, which has no diagonal element. That row is counted in the report and does not prevent
// convergence.
TEST_F(StorageSor, ZeroRightHandSideConvergesAtOnce) {
    settings().solver_verbose = 0;
    sparse_hashm H;
    init_hashm(H, 3);
    add_hashm(2.0, 1, 1, H);
    add_hashm(2.0, 2, 2, H);
    const std::vector<r8> b(3, 0.0);
    std::vector<r8> x(3, 5.0);
    SolveReport rep;
    const std::string out = captured([&] { rep = SOLVE_SPARSE_HASHM(H, b, x); });
    EXPECT_TRUE(rep.converged);
    EXPECT_EQ(rep.rounds, 1);
    EXPECT_EQ(rep.zero_diagonal_rows, 1);  // row 3 has no diagonal
    EXPECT_EQ(out, "");
    EXPECT_EQ(x, (std::vector<r8>{0.0, 0.0, 0.0}));
}

TEST_F(StorageSor, RoundLimitProgressLinesAndNonConvergence) {
    settings().solver_verbose = 0;
    set_solver_options(std::nullopt, 3);
    // a coupled system that needs many rounds
    sparse_hashm H;
    init_hashm(H, 2);
    add_hashm(1.0, 1, 1, H);
    // With a coupling of 0.99 a Gauss-Seidel round shrinks the error by about 0.99*0.99 = 0.98, so
    // three rounds are nowhere near enough.
    add_hashm(0.99, 1, 2, H);
    add_hashm(1.0, 2, 2, H);
    const std::vector<r8> b{1.0, 2.0};
    std::vector<r8> x(2);
    SolveReport rep;
    const std::string out = captured([&] { rep = SOLVE_SPARSE_HASHM(H, b, x); });
    EXPECT_FALSE(rep.converged);
    EXPECT_EQ(rep.rounds, 3);
    // Progress is printed even at verbosity 0: two lines come out of the three rounds, the first
    // of them for round 1.
    EXPECT_EQ(out.substr(0, 27), " round      1  convergence=");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
    // A limit of 0 still performs one round. H is already sorted by the first solve, and the
    // solver accepts it again.
    set_solver_options(std::nullopt, 0);
    std::fill(x.begin(), x.end(), 0.0);
    (void)captured([&] { rep = SOLVE_SPARSE_HASHM(H, b, x); });
    EXPECT_EQ(rep.rounds, 1);
}

TEST_F(StorageSor, ZeroStartSettingAndArrayForms) {
    settings().solver_verbose = 0;
    // An empty option leaves its setting alone, so this call changes the round limit and the zero
    // start and nothing else.
    set_solver_options(std::nullopt, 1, std::nullopt, false);
    EXPECT_EQ(settings().zero_start, kFalse);
    densem A;
    init_densem(A, 2);
    A.x(1, 1) = 2.0;
    A.x(2, 2) = 0.0;  // zero diagonal: row kept at its start value
    // Row 1 must use A(1,2) = 0 and not this lower element: (4 - 0*7)/2 = 2, whereas mirroring it
    // would give (4 - 7)/2 = -1.5.
    A.x(2, 1) = 1.0;
    const std::vector<r8> b{4.0, 1.0};
    std::vector<r8> x{0.0, 7.0};
    const SolveReport rep = solve_densem(A, b, x);
    EXPECT_EQ(rep.zero_diagonal_rows, 1);
    EXPECT_EQ(x[1], 7.0);
    EXPECT_EQ(x[0], 2.0);
    // With zero start on, solve_densem clears x first, and the row without a diagonal then stays
    // at 0 instead of 7. The array form ignores the setting.
    set_solver_options(std::nullopt, std::nullopt, std::nullopt, true);
    x = {0.0, 7.0};
    (void)solve_densem_arr(2, A.x, b, x);  // array forms keep the caller's start
    EXPECT_EQ(x[1], 7.0);
    (void)solve_densem(A, b, x);
    EXPECT_EQ(x[1], 0.0);
    set_solver_options(5e-3f);
    EXPECT_EQ(settings().conv_crit, 5e-3f);
    // The limit of 1 set at the top of the test survives the later calls that did not name it.
    EXPECT_EQ(settings().max_rounds, 1);
}

TEST_F(StorageSor, HashStops) {
    sparse_hashm H;
    std::vector<r8> b(2, 1.0), x(2, 3.0);
    EXPECT_EQ(stop_message([&] { (void)SOLVE_SPARSE_HASHM(H, b, x); }),
              " SOLVE_SPARSE_HASHM: sparse_hashm matrix empty (not initialised or released)");
    init_hashm(H, 2, std::nullopt, "f");
    EXPECT_EQ(stop_message([&] { (void)SOLVE_SPARSE_HASHM(H, b, x); }),
              " SOLVE_SPARSE_HASHM: not yet implemented for full-stored matrix");
    // The untouched 3.0 shows that the kind is checked before x is reset to its start value.
    EXPECT_EQ(x[0], 3.0);
    // Initialising again with the same order switches the kind back to upper. The same call is
    // also the way to make a table usable again after a solve.
    init_hashm(H, 2);
    add_hashm(1.0, 1, 1, H);
    settings().solver_verbose = 0;
    (void)captured([&] { (void)SOLVE_SPARSE_HASHM(H, b, x); });
    // The solve left the table in sorted form, where the hash probe no longer finds a key's place,
    // so both adding and reading have to stop.
    EXPECT_EQ(stop_message([&] { add_hashm(1.0, 1, 1, H); }),
              " Structure sparse_hashm not ready; probably destroyed by solving");
    EXPECT_EQ(stop_message([&] { (void)get_hashm(1, 1, H); }), " Structure sparse_hashm not ready; probably sorted");
}

}  // namespace
}  // namespace kx::sparsem
