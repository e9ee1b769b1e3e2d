// The sparse operation interface on the older package: words, stages, failures,
// exports, saves, products.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "sparse/fixtures/sparse_test_util.hpp"
#include "sparse/solver/kolt.hpp"
#include "sparse/sparseop.hpp"
#include "storage/sparsem.hpp"
#include "util/io.hpp"

namespace kx::sparseop {
namespace {

namespace ts = test::sparse;
using ts::Dense;

// Copies the arrays as they are, without sorting or checking them; the duplicates test below
// relies on that. Row pointers and columns count from 1, so row i occupies positions ia(i) to
// ia(i+1)-1.
sparse_ija to_ija(const ts::Upper& U) {
    sparse_ija A;
    A.n = U.n;
    A.nel = static_cast<i4>(U.ja.size());
    A.ia = Vec<i4>::from(U.ia);
    A.ja = Vec<i4>::from(U.ja);
    A.a = Vec<r8>::from(U.a);
    return A;
}
sparse_ija ija_of(const Dense& D) { return to_ija(ts::from_dense(D)); }
// A 6 x 6 matrix with off-diagonal entries in most rows (the base of the malformed cases).
sparse_ija A0() { return ija_of(ts::random_spd(6, 0.6, 4)); }

// Gives each test a directory of its own as the working directory, because the interface writes
// fixed file names (dorvikm.ord, dorvikm.fac, xx_ija4.bin) into the current one. The process id
// and the test name keep test processes that run side by side apart.
class SparseOp : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() /
               ("kx_sparseop_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The name of a parameterized test holds a slash, as in "SaveAndLoad/kolt", so more than
        // one directory level may have to be made.
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        // Leaves the directory before deleting it; a current directory cannot be removed on every
        // platform, and the next test needs a valid one to start from.
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    // GoogleTest builds a new fixture object for each test, so st starts out with nothing
    // factorized.
    sparseop_state st;
    std::filesystem::path old_, dir_;
};

// The same tests on both back ends: false = the older package, true = the supernodal solver.
class SparseOpBoth : public SparseOp, public ::testing::WithParamInterface<bool> {
protected:
    // The choice of back end lives in a process-wide record, not in st, so it has to be set for
    // each test and put back in TearDown.
    void SetUp() override {
        SparseOp::SetUp();
        sparseop_default_shared().use_kolt = GetParam();
    }
    // The reset has to come while use_kolt is still true, or it would go to the older package and
    // leave the factorization in the solver. An empty matrix will do for this word.
    void TearDown() override {
        if (kolt()) {
            sparse_ija none;
            DORVIKMR4("reset", none, {}, st);
        }
        sparseop_default_shared().use_kolt = false;
        SparseOp::TearDown();
    }
    static bool kolt() { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(BackEnds, SparseOpBoth, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "kolt" : "dorvik"; });

// Fixed values from a formula rather than a generator, starting with 1.1 at i = 0, so each back
// end and each run gets the same right-hand side.
std::vector<r8> rhs(i4 n) {
    std::vector<r8> b(static_cast<std::size_t>(n));
    for (i4 i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = std::cos(0.3 * i) + 0.1;
    return b;
}

// Follows one state through its life: factorized, solved in both precisions, factorized again with
// the ordering kept, asked for statistics and reset.
TEST_F(SparseOp, FactorizeSolveAndStates) {
    const Dense D = ts::random_spd(30, 0.12, test::test_seed("SparseOp"));
    sparse_ija A = ija_of(D);
    // Starts at a value no rank can have, so the later check shows that the call wrote it.
    i4 rank = -1;
    Args a;
    a.RANK = &rank;
    EXPECT_EQ(DORVIKMR4("factorization", A, a, st), 0);
    // As the tests here show, factor_state is 2 with a usable factorization, 1 after an inversion
    // and -1 after a reset or a failed load.
    EXPECT_EQ(st.factor_state, 2);
    EXPECT_EQ(rank, 30);
    // The ordering step leaves this file behind. The test uses it as a marker: it is deleted
    // below, and its absence after the second call shows that no new ordering was made.
    EXPECT_TRUE(std::filesystem::exists("dorvikm.ord"));
    auto b = rhs(30);
    std::vector<r8> x(30);
    dorvikmr4_vec8("solve", A, b.data(), x.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, st);
    EXPECT_LT(ts::max_abs_diff(ts::dense_times(D, x), b), 1e-10);
    // single precision pair
    std::vector<r4> bs(b.begin(), b.end()), xs(30);
    Args s;
    s.RS = bs.data();
    s.SOL = xs.data();
    DORVIKMR4("solve", A, s, st);
    // The solution is compared with the double precision one, so the bound is that of r4
    // arithmetic.
    for (i4 i = 0; i < 30; ++i) EXPECT_NEAR(xs[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)], 1e-5);
    // a second factorization reruns only the numeric step
    std::filesystem::remove("dorvikm.ord");
    // The package's count of numeric factorizations, kept as an r8. Whole numbers of this size are
    // exact there, so the comparison with nfact + 1 may be exact.
    const r8 nfact = st.pkg.getd(dorvik::W_NFACT);
    DORVIKMR4("fac", A, {}, st);
    EXPECT_FALSE(std::filesystem::exists("dorvikm.ord"));
    EXPECT_EQ(st.pkg.getd(dorvik::W_NFACT), nfact + 1);
    // the statistics word counts, prints at any level, changes no state
    std::string out = test::captured([&] { DORVIKMR4("stat", A, {}, st); });
    EXPECT_NE(out.find("SPARSE STATISTICS"), std::string::npos);
    EXPECT_EQ(st.factor_state, 2);
    DORVIKMR4("reset", A, {}, st);
    EXPECT_EQ(st.factor_state, -1);
    // A reset also shrinks the work array to 100, the size the growth message in
    // MemoryGrowthAndLimit starts from.
    EXPECT_EQ(st.dorvik_work_size, 100);
}

// Two module records, each with its own KOLT instance: factorizations held side by side,
// neither record nor the process's own one touched by the other.
TEST_F(SparseOp, ModuleRecordsKeepTheirOwnSolver) {
    const Dense D1 = ts::random_spd(20, 0.15, 5), D2 = ts::grid2d(4);
    sparse_ija A1 = ija_of(D1), A2 = ija_of(D2);
    kolt::kolt_state k1, k2;
    // The records hold pointers to k1 and k2, so both solvers must outlive the calls that use m1
    // and m2.
    sparseop_shared m1{.use_kolt = true, .solver = &k1}, m2{.use_kolt = true, .solver = &k2};
    sparseop_state s1, s2;
    DORVIKMR4("fac", A1, {}, s1, m1);
    DORVIKMR4("fac", A2, {}, s2, m2);
    // The orders differ, 20 against 4 * 4 = 16, so a record working on the wrong instance would
    // show here.
    EXPECT_EQ(k1.neq(), 20);
    EXPECT_EQ(k2.neq(), 16);
    EXPECT_FALSE(sparseop_default_shared().use_kolt);
    auto b1 = rhs(20), b2 = rhs(16);
    std::vector<r8> x1(20), x2(16);
    dorvikmr4_vec8("solve", A1, b1.data(), x1.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, s1, m1);
    dorvikmr4_vec8("solve", A2, b2.data(), x2.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, s2, m2);
    EXPECT_LT(ts::max_abs_diff(ts::dense_times(D1, x1), b1), 1e-10);
    EXPECT_LT(ts::max_abs_diff(ts::dense_times(D2, x2), b2), 1e-10);
    EXPECT_EQ(k1.iparm(kolt::slot::status), kolt::STAT_NUM);  // no second factorization ran
    DORVIKMR4("reset", A1, {}, s1, m1);
    // Resetting the first record must leave the factorization of the second in place.
    EXPECT_EQ(k2.neq(), 16);
    DORVIKMR4("reset", A2, {}, s2, m2);
}

TEST_F(SparseOp, SameOrderOtherPatternOrdersAgain) {
    // Both matrices have order 25 (the grid is 5 x 5), so comparing orders alone cannot reveal the
    // change of matrix.
    const Dense D1 = ts::random_spd(25, 0.1, 3), D2 = ts::grid2d(5);
    sparse_ija A1 = ija_of(D1), A2 = ija_of(D2);
    DORVIKMR4("fac", A1, {}, st);
    auto b = rhs(25);
    std::vector<r8> x(25);
    // No "fac" is asked for with A2: the solve itself has to notice the new pattern, then order
    // and factorize. With the factor of A1 left in place the check against D2 would fail.
    dorvikmr4_vec8("solve", A2, b.data(), x.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, st);
    EXPECT_LT(ts::max_abs_diff(ts::dense_times(D2, x), b), 1e-10);
    // same pattern, other values: the structure is kept, the values are factorized again
    Dense D3 = D2;
    // Adding 1 to the diagonal changes no position and keeps the matrix positive definite.
    for (i4 i = 1; i <= 25; ++i) D3(i, i) += 1.0;
    sparse_ija A3 = ija_of(D3);
    DORVIKMR4("fac", A3, {}, st);
    dorvikmr4_vec8("sol", A3, b.data(), x.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, st);
    EXPECT_LT(ts::max_abs_diff(ts::dense_times(D3, x), b), 1e-10);
}

// The work array starts at 100, too small for this grid of order 36, so the factorization has to
// enlarge it and says so at PRINT 1. With MAXMEM at 150 the same need ends in a stop.
TEST_F(SparseOp, MemoryGrowthAndLimit) {
    sparse_ija A = ija_of(ts::grid2d(6));
    Args a;
    a.PRINT = 1;
    std::string out = test::captured([&] { DORVIKMR4("fac", A, a, st); });
    EXPECT_NE(out.find("memory increased from:"), std::string::npos);
    EXPECT_NE(out.find(" 100"), std::string::npos);
    sparseop_state st2;
    Args m;
    m.MAXMEM = 150;
    const auto r = test::run_captured([&] { DORVIKMR4("fac", A, m, st2); });
    EXPECT_TRUE(r.stopped);
    EXPECT_NE(r.out.find("DORVIKM: memory needed:"), std::string::npos);
    // Messages are matched letter for letter, spelling and leading blanks included, so a change of
    // the text has to be made in both places.
    EXPECT_NE(r.out.find("         maxmimum memory allowed:"), std::string::npos);
}

// Two kinds of failure are told apart. A solve or block product without its arguments stops the
// program, while "ldet" without DET, an unknown word and "export" without a target print a message
// and come back.
TEST_F(SparseOp, MissingArgumentsAndUnknownWord) {
    sparse_ija A = ija_of(ts::grid2d(3));
    std::vector<r8> b(9, 1.0);
    Args only_rs;
    only_rs.RS8 = b.data();
    EXPECT_EQ(test::stop_message([&] { DORVIKMR4("solve", A, only_rs, st); }),
              "DORVIKM: optional parameter SOL or RS missing");
    // The number of right-hand sides is checked before the matrices: without nrhs this message
    // comes first, and with it the next call complains about MSOL8 or MRS8.
    EXPECT_EQ(test::stop_message([&] { DORVIKMR4("xninv", A, {}, st); }), "DORVIKM: nrhs missing");
    Args nr;
    nr.nrhs = 2;
    EXPECT_EQ(test::stop_message([&] { DORVIKMR4("xninv", A, nr, st); }),
              "DORVIKM: optional parameter MSOL8 or MRS8 missing");
    i4 rank = -7;
    Args r;
    r.RANK = &rank;
    int ret = 0;
    std::string out = test::captured([&] { ret = DORVIKMR4("ldet", A, r, st); });
    EXPECT_EQ(ret, 1);
    EXPECT_NE(out.find("DORVIKM: optional parameter DET missing"), std::string::npos);
    // Still the starting value: a call that fails must not write to the outputs it was given.
    EXPECT_EQ(rank, -7);
    EXPECT_EQ(st.factor_state, -1);
    out = test::captured([&] { ret = DORVIKMR4("frobnicate", A, r, st); });
    EXPECT_NE(out.find("DORVIKM operation frobnicate unknown"), std::string::npos);
    EXPECT_EQ(rank, -7);
    out = test::captured([&] { DORVIKMR4("export", A, {}, st); });
    EXPECT_NE(out.find("DORVIKM: optional parameter factija"), std::string::npos);
    sparse_ija F;
    Args ef;
    ef.factija = &F;
    out = test::captured([&] { EXPECT_EQ(DORVIKMR4("export", A, ef, st), 1); });  // nothing factorized yet
    // An export with nothing factorized returns 1 and leaves the target empty; it does not start a
    // factorization itself.
    EXPECT_EQ(F.n, 0);
}

// Checks the products with the factor G against each other and against the solve, so no reference
// factor is needed and the test holds for whatever ordering a back end picks.
TEST_P(SparseOpBoth, ProductsIdentities) {
    const Dense D = ts::random_spd(20, 0.2, 5);
    sparse_ija A = ija_of(D);
    const i4 n = 20;
    auto b = rhs(n);
    std::vector<r8> x(n), y(n), z(n), w(n);
    auto call = [&](const char* word, const std::vector<r8>& in, std::vector<r8>& out, bool pre = true, bool post = true) {
        // The last two optional arguments are the permutations before and after the product; both
        // are on unless a test turns one off.
        dorvikmr4_vec8(word, A, in.data(), out.data(), std::nullopt, std::nullopt, pre, post, st);
    };
    call("solve", b, x);
    call("mninverse", b, y);
    call("mtinverse", y, z);  // inv(G') inv(G) b = inv(A) b
    EXPECT_LT(ts::max_abs_diff(z, x), 1e-10);
    call("m_inv_fact_n", y, w);  // begins with "m_i": the transposed product
    EXPECT_EQ(w, z);
    // Leaving out the permutation after the first product and the one before the second cancels: y
    // stays in elimination order between the two, and the result is again inv(A) b.
    call("mninverse", b, y, true, false);
    call("mtinverse", y, z, false, true);
    EXPECT_LT(ts::max_abs_diff(z, x), 1e-10);
    // The product with G followed by the one with its inverse must give b back.
    call("m_fact", b, y);
    call("mninverse", y, z);
    EXPECT_LT(ts::max_abs_diff(z, b), 1e-10);
    call("m_fact", b, w, false, false);  // the flags are not consulted
    EXPECT_EQ(w, y);
    // quadratic form: ||inv(G) b||^2 = b' inv(A) b
    call("mninverse", b, y);
    r8 q = 0, bx = 0;
    for (i4 i = 0; i < n; ++i) {
        q += y[static_cast<std::size_t>(i)] * y[static_cast<std::size_t>(i)];
        bx += b[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)];
    }
    EXPECT_NEAR(q, bx, 1e-10);
    // block with three rows = the one-vector product per row
    Mat<r8> B(3, n), R(3, n);
    for (i4 j = 1; j <= n; ++j)
        for (i4 r = 1; r <= 3; ++r) B(r, j) = b[static_cast<std::size_t>(j - 1)] * r + (r == 2 ? j : 0);
    Args xa;
    xa.nrhs = 3;
    xa.MRS8 = &B;
    xa.MSOL8 = &R;
    // The permutation before the product is turned off for the block, so the one-vector calls
    // below pass false, true to match.
    xa.preperm = false;
    test::captured([&] { DORVIKMR4("xninverse", A, xa, st); });
    for (i4 r = 1; r <= 3; ++r) {
        std::vector<r8> row(n), res(n);
        for (i4 j = 1; j <= n; ++j) row[static_cast<std::size_t>(j - 1)] = B(r, j);
        call("mninverse", row, res, false, true);
        for (i4 j = 1; j <= n; ++j) EXPECT_NEAR(R(r, j), res[static_cast<std::size_t>(j - 1)], 1e-12);
    }
    // The copy points to the same B and R, so this call overwrites R; the comparison above has to
    // come first.
    Args p2 = xa;
    p2.PRINT = 2;
    std::string out = test::captured([&] { DORVIKMR4("xninverse", A, p2, st); });
    // Both back ends print the same prefix; the word after it tells which one did the work.
    EXPECT_NE(out.find(kolt() ? "DORVIKM_KOLT: kolt opcode=" : "DORVIKM_KOLT: dorvik opcode="), std::string::npos);
    EXPECT_NE(out.find("117"), std::string::npos);
    if (!kolt()) {
        EXPECT_NE(out.find("xnoperm"), std::string::npos);
    }
}

// Compares rank, determinant and inverse with dense reference computations, on regular matrices
// and on one that lacks exactly one rank.
TEST_P(SparseOpBoth, DeterminantsRanksAndInverse) {
    struct Case {
        Dense D;
        bool singular;
    };
    const unsigned seed = test::test_seed("SparseOp");
    std::vector<Case> cases = {{ts::random_spd(30, 0.1, seed), false},
                               {ts::grid2d(5), false},
                               {ts::mixed_model(3, 12, seed, false), false},
                               {ts::mixed_model(3, 12, seed, true), true}};
    for (Case& c : cases) {
        // A new state per case, since the matrices differ in order and pattern.
        sparseop_state s;
        sparse_ija A = ija_of(c.D);
        r8 det = 0, ldet = 0;
        i4 rank = 0;
        Args a;
        a.DET = &ldet;
        a.RANK = &rank;
        const std::string said = test::captured([&] { DORVIKMR4("ldet", A, a, s); });
        // The message has to appear for the singular case and must not appear for the others.
        EXPECT_EQ(said.find("singular matrix") != std::string::npos, c.singular);
        std::vector<r8> d, L;
        const i4 drank = ts::dense_ldl(c.D, d, L);
        EXPECT_EQ(rank, drank);
        EXPECT_EQ(rank, c.D.n - (c.singular ? 1 : 0));
        // The bound grows with the value: for a log-determinant of 99 it is 1e-8 * 100 = 1e-6.
        EXPECT_NEAR(ldet, ts::dense_logdet(c.D), 1e-8 * (1 + std::fabs(ldet)));
        a.DET = &det;
        test::captured([&] { DORVIKMR4("det", A, a, s); });
        EXPECT_NEAR(std::log(det), ldet, 1e-9 * (1 + std::fabs(ldet)));
        // A singular matrix has no inverse to compare with, so the rest is for the regular cases.
        if (c.singular) continue;
        const Dense Ai = ts::dense_inverse(c.D);
        // "invert" replaces the values in place, so it works on a copy and A keeps the original
        // ones for the solve below.
        sparse_ija I = A;
        DORVIKMR4("invert", I, {}, s);
        // The matrix itself is marked as holding an inverse, while the state drops to 1, no longer
        // a usable factorization.
        EXPECT_EQ(I.spare, -1);
        EXPECT_EQ(s.factor_state, 1);
        for (i4 i = 1; i <= c.D.n; ++i)
            for (i4 k = I.ia(i); k < I.ia(i + 1); ++k) EXPECT_NEAR(I.a(k), Ai(i, I.ja(k)), 1e-10);
        // the next solve factorizes again, now the matrix of inverse elements
        auto b = rhs(c.D.n);
        std::vector<r8> x(static_cast<std::size_t>(c.D.n));
        // A still has its first values because the inversion ran on the copy, so the solution is
        // checked against D.
        dorvikmr4_vec8("solve", A, b.data(), x.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, s);
        EXPECT_LT(ts::max_abs_diff(ts::dense_times(c.D, x), b), 1e-9);
    }
}

// Duplicate entries of a position add up, as in the library's own product: the matrix
// with a diagonal and an off-diagonal element split in two (and one row stored out of
// order) solves, inverts and gives the log-determinant of the summed matrix.
TEST_P(SparseOpBoth, DuplicatesAddUp) {
    const Dense D = ts::random_spd(12, 0.3, 21);
    ts::Upper U = ts::from_dense(D);
    ts::Upper V;  // the same matrix with duplicates
    V.n = U.n;
    for (i4 i = 1; i <= U.n; ++i) {
        const i4 b = U.ia[static_cast<std::size_t>(i - 1)], e = U.ia[static_cast<std::size_t>(i)];
        std::vector<std::pair<i4, r8>> row;
        for (i4 k = b; k < e; ++k) row.push_back({U.ja[static_cast<std::size_t>(k - 1)], U.a[static_cast<std::size_t>(k - 1)]});
        // Rows 1, 4, 7 and 10 of the 12. The diagonal is expected as the first entry of its row;
        // 1.25 is taken off it and stored again at the end of the row.
        if (i % 3 == 1) {  // the diagonal in two parts
            row[0].second -= 1.25;
            row.push_back({i, 1.25});
        }
        // More than two entries guarantee that row[1] is off the diagonal, even when a diagonal
        // part was just appended. A row {d, c} split above is {d-1.25, c, 1.25}; it becomes
        // {d-1.25, c/2, 1.25, c/2} and is then reversed, so the diagonal no longer leads.
        if (row.size() > 2 && i % 2 == 0) {  // an off-diagonal element in two parts, the row reversed
            row[1].second *= 0.5;
            row.push_back(row[1]);
            std::reverse(row.begin(), row.end());
        }
        for (auto& [c, v] : row) {
            V.ja.push_back(c);
            V.a.push_back(v);
        }
        // Row pointers count from 1, so the entry after row i is the number of elements so far
        // plus one.
        V.ia.push_back(static_cast<i4>(V.ja.size()) + 1);
    }
    // The four diagonal splits add exactly 4 entries. Asking for more than that makes sure that at
    // least one off-diagonal element was split too, or the test would miss that case.
    ASSERT_GT(V.ja.size(), U.ja.size() + 4);
    sparse_ija A = to_ija(V);

    auto b = rhs(12);
    std::vector<r8> x(12);
    dorvikmr4_vec8("solve", A, b.data(), x.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, st);
    // Checked twice: with the library's product, which has to add the duplicates itself, and with
    // the dense matrix that never had any.
    EXPECT_LT(ts::max_abs_diff(ija_times_vector(A, x), b), 1e-10);
    EXPECT_LT(ts::max_abs_diff(ts::dense_times(D, x), b), 1e-10);
    r8 ldet = 0;
    Args a;
    a.DET = &ldet;
    DORVIKMR4("ldet", A, a, st);
    EXPECT_NEAR(ldet, ts::dense_logdet(D), 1e-10 * (1 + std::fabs(ldet)));
    const Dense Ai = ts::dense_inverse(D);
    // Kept to show that the inversion hands back the pattern with its duplicates and its order,
    // even if the solver works on a merged one.
    const Vec<i4> ja = A.ja;
    DORVIKMR4("invert", A, {}, st);
    EXPECT_EQ(A.ja, ja);  // the caller's pattern as given
    for (i4 i = 1; i <= 12; ++i)
        for (i4 k = A.ia(i); k < A.ia(i + 1); ++k) EXPECT_NEAR(A.a(k), Ai(i, A.ja(k)), 1e-10) << i << " " << k;
}

// A matrix whose arrays do not hold what n and ia(n+1) say, whose row pointers decrease or
// whose columns fall outside 1..n is refused before anything reads it, on both back ends.
TEST_P(SparseOpBoth, MalformedMatricesAreRefused) {
    const std::string head = "DORVIKM: INPUT ERROR: illegal format of input matrix (ia, ja, a).\n";
    struct Case {
        const char* what;
        // Damages one thing in a sound copy of A0, so each message can be traced to a single
        // cause.
        std::function<void(sparse_ija&)> spoil;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"column 0", [](sparse_ija& A) { A.ja(2) = 0; }, "column 0 at position 2 lies outside 1..6"},
        {"column n+1", [](sparse_ija& A) { A.ja(2) = 7; }, "column 7 at position 2 lies outside 1..6"},
        {"column 1e8", [](sparse_ija& A) { A.ja(5) = 100000000; }, "column 100000000 at position 5 lies outside 1..6"},
        {"column -5", [](sparse_ija& A) { A.ja(5) = -5; }, "column -5 at position 5 lies outside 1..6"},
        {"decreasing ia", [](sparse_ija& A) { std::swap(A.ia(3), A.ia(4)); }, "ia decreases after row 3"},
        {"ia(1) = 2", [](sparse_ija& A) { A.ia(1) = 2; }, "ia(1) is 2, not 1"},
        {"order past ia", [](sparse_ija& A) { A.n = 1000000; }, "ia holds 7 entries for n = 1000000"},
        {"ia(n+1) past ja", [](sparse_ija& A) { A.ia(7) = 40; },
         "ia(n+1)-1 is 39, ja holds " + std::to_string(A0().ja.size()) + " entries, a holds " + std::to_string(A0().a.size())},
    };
    for (const Case& k : cases) {
        sparse_ija A = A0();
        k.spoil(A);
        EXPECT_EQ(test::stop_message([&] { DORVIKMR4("fac", A, {}, st); }), head + k.why) << k.what;
        // The same state serves the whole list, so a refused matrix must leave no trace in it.
        EXPECT_EQ(st.factor_state, -1) << k.what;
    }
    // an order of 0
    sparse_ija Z;
    Z.n = 0;
    // One row pointer is the right number for n = 0, so the format is in order and it is the
    // supernodal solver that refuses the matrix.
    Z.ia = Vec<i4>{1};
    if (kolt()) {
        EXPECT_EQ(test::stop_message([&] { DORVIKMR4("fac", Z, {}, st); }), "DORVIKM (KOLT): the order of the matrix is 0");
    }
}

// Works because the matrix consists of two full 3 x 3 blocks: its inverse has the same pattern, so
// the stored elements are the whole inverse. On a pattern that leaves out nonzero elements of the
// inverse, a second inversion would not lead back.
TEST_P(SparseOpBoth, InverseTwiceOnDenseBlocksGivesTheMatrixBack) {
    Dense D{6, std::vector<r8>(36, 0.0)};
    for (i4 blk = 0; blk < 2; ++blk)
        for (i4 i = 1; i <= 3; ++i)
            for (i4 j = 1; j <= 3; ++j) D(blk * 3 + i, blk * 3 + j) = i == j ? 4.0 + blk : 1.0;
    sparse_ija A = ija_of(D);
    const Vec<r8> before = A.a;
    DORVIKMR4("inv", A, {}, st);
    // The values were replaced by the first call, so this one has to factorize the new ones and
    // not reuse the earlier factor.
    DORVIKMR4("inv", A, {}, st);
    sparse_ija B = ija_of(D);
    for (i4 i = 1; i <= 6; ++i)
        for (i4 k = A.ia(i); k < A.ia(i + 1); ++k) EXPECT_NEAR(A.a(k), D(i, A.ja(k)), 1e-12);
    (void)before;
}

// The matrix is (4 2; 2 5), small enough to follow by hand. The export holds the pivots on the
// diagonal and the unit factor's elements beside them.
TEST_P(SparseOpBoth, ExportWorkedNumbers) {
    ts::Upper U;
    U.n = 2;
    U.ia = {1, 3, 4};
    U.ja = {1, 2, 2};
    U.a = {4, 2, 5};
    sparse_ija A = to_ija(U);
    DORVIKMR4("fac", A, {}, st);
    std::vector<i4> perm(2);
    Args p;
    p.PERM = perm.data();
    DORVIKMR4("perm", A, p, st);
    // A back end may eliminate in either order, so both are accepted and the expected numbers
    // follow from the one reported.
    const bool natural = perm == std::vector<i4>{1, 2};
    if (!natural) { EXPECT_EQ(perm, (std::vector<i4>{2, 1})); }
    sparse_ija F;
    // F is filled and given a wrong order so that the export is seen to replace old contents
    // rather than add to them.
    sparsem::densem_to_ija(F, sparsem::densem{});  // holds something before the export
    F.n = 7;
    Args e;
    e.factija = &F;
    e.PRINT = 2;
    std::string out = test::captured([&] { DORVIKMR4("export", A, e, st); });
    if (!kolt()) {
        EXPECT_NE(out.find("maxju="), std::string::npos);
        EXPECT_NE(out.find("maxu= "), std::string::npos);
    }
    EXPECT_EQ(F.n, 2);
    EXPECT_EQ(F.nel, 3);
    EXPECT_EQ(F.ia, (Vec<i4>{1, 3, 4}));
    EXPECT_EQ(F.ja, (Vec<i4>{1, 2, 2}));
    // In natural order the pivots are 4 and 5 - 2 * 2/4 = 4, with 2/4 = 0.5 between them. Reversed
    // they are 5 and 4 - 2 * 2/5 = 3.2, with 2/5 = 0.4.
    const std::vector<r8> want = natural ? std::vector<r8>{4, 0.5, 4} : std::vector<r8>{5, 0.4, 3.2};
    for (i4 k = 1; k <= 3; ++k) EXPECT_NEAR(F.a(k), want[static_cast<std::size_t>(k - 1)], 1e-15);
    // the exported factor solves through the storage module's factor solve
    std::vector<r8> b = {1, 2}, x = b, y(2);
    // Solves in place: x goes in as a copy of b and comes out as the solution, with perm linking
    // the factor to the original order.
    sparsem::solve_ija_factor(F, x.data(), perm.data());
    dorvikmr4_vec8("solve", A, b.data(), y.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, st);
    EXPECT_NEAR(x[0], y[0], 1e-14);
    EXPECT_NEAR(x[1], y[1], 1e-14);
    // singular all-ones matrix: the second pivot is rejected
    sparseop_state s2;
    // The first pivot is 1 and the second 1 - 1 * 1 = 0. The rejected row is cleared together with
    // its off-diagonal element, which would otherwise be 1.
    U.a = {1, 1, 1};
    sparse_ija S = to_ija(U);
    DORVIKMR4("fac", S, {}, s2);
    Args e2;
    e2.factija = &F;
    DORVIKMR4("exp", S, e2, s2);
    EXPECT_EQ(F.a, (Vec<r8>{1, 0, 0}));  // either ordering: the first pivot is kept
}

// Takes the factorization through a copy in memory, the default file and a file the caller opened.
// These differ in how often they can be read.
TEST_P(SparseOpBoth, SaveAndLoad) {
    const Dense D = ts::random_spd(40, 0.1, 9);
    sparse_ija A = ija_of(D);
    auto b = rhs(40);
    std::vector<r8> x(40), y(40);
    auto solve = [&](std::vector<r8>& out) {
        dorvikmr4_vec8("solve", A, b.data(), out.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, st);
    };
    // Nothing was factorized before, so saving has to make the factorization first.
    DORVIKMR4("sme", A, {}, st);
    EXPECT_EQ(st.saved_state, 2);
    solve(x);
    const i4 size = st.dorvik_work_size;
    DORVIKMR4("reset", A, {}, st);
    DORVIKMR4("lme", A, {}, st);
    // Checked before the solve, since a solve could factorize again and hide a load that brought
    // nothing back.
    EXPECT_EQ(st.factor_state, 2);
    if (!kolt()) {
        // The work array belongs to the older package, so its size is compared there only.
        EXPECT_EQ(st.dorvik_work_size, size);
    }
    solve(y);
    // Exact equality: the loaded factor must be the saved one bit for bit, not a recomputed one
    // that is merely close.
    EXPECT_EQ(x, y);
    // a second load finds nothing
    int ret = 0;
    std::string out = test::captured([&] { ret = DORVIKMR4("lme", A, {}, st); });
    EXPECT_NE(out.find("DORVIKM: no intermediate results"), std::string::npos);
    EXPECT_EQ(ret, 1);
    // The memory copy is used up by the first load, and the failed second load also gives up the
    // factorization that was in place.
    EXPECT_EQ(st.factor_state, -1);
    // the default file: written, read, removed
    DORVIKMR4("sfi", A, {}, st);
    EXPECT_TRUE(std::filesystem::exists("dorvikm.fac"));
    DORVIKMR4("reset", A, {}, st);
    DORVIKMR4("lfi", A, {}, st);
    // Like the memory copy, the default file serves one load and is then deleted.
    EXPECT_FALSE(std::filesystem::exists("dorvikm.fac"));
    solve(y);
    EXPECT_EQ(x, y);
    out = test::captured([&] { ret = DORVIKMR4("lfi", A, {}, st); });
    EXPECT_NE(out.find("DORVIKM: no intermediate results"), std::string::npos);
    EXPECT_EQ(ret, 1);
    // the caller's channel, read twice
    const int u = io::free_unit(20, 90);
    io::open(u, (dir_ / "mine.fac").string(), {.status = io::Status::Replace, .form = io::Form::Unformatted});
    Args un;
    un.UNIT = u;
    DORVIKMR4("sfi", A, un, st);
    DORVIKMR4("reset", A, {}, st);
    DORVIKMR4("lfi", A, un, st);
    // A channel passed through UNIT stays open and can be read again from its start, unlike the
    // default file.
    DORVIKMR4("lfi", A, un, st);
    EXPECT_FALSE(std::filesystem::exists("dorvikm.fac"));
    solve(y);
    EXPECT_EQ(x, y);
    // a copy of another order is refused
    sparse_ija other = ija_of(ts::grid2d(4));
    out = test::captured([&] { ret = DORVIKMR4("lfi", other, un, st); });
    EXPECT_EQ(ret, 1);
    EXPECT_NE(out.find("does not belong"), std::string::npos) << out;
    io::close(u, true);
}

TEST_F(SparseOp, DumpFile) {
    sparse_ija A = ija_of(ts::grid2d(3));
    std::string out = test::captured([&] { DORVIKMR4("dump", A, {}, st); });
    EXPECT_NE(out.find("nnz="), std::string::npos);
    EXPECT_EQ(out.find("dorvikm: dump"), std::string::npos);
    const int u = io::new_unit();
    io::open(u, "xx_ija4.bin", {.status = io::Status::Old, .form = io::Form::Unformatted});
    std::vector<char> rec;
    int count = 0;
    std::vector<std::size_t> sizes;
    // Reads to the end of the file, collecting the length of each record; the layout is checked by
    // these lengths and not by the contents.
    while (io::read_record_raw(u, rec) == io::ReadStatus::Ok) {
        ++count;
        sizes.push_back(rec.size());
    }
    io::close(u);
    EXPECT_EQ(count, 5);
    // Among these, 40 is the row pointers, 10 entries of 4 bytes for order 9; the last two are the
    // columns at 4 bytes and the values at 8 bytes each.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 24, 40, static_cast<std::size_t>(A.ja.size() * 4),
                                               static_cast<std::size_t>(A.a.size() * 8)}));
    std::vector<r8> r8v(9, 1.0);
    std::vector<r4> r4v(9, 1.0f);
    Args both;
    // Both precisions are given on purpose, to see which one is written.
    both.RS8 = r8v.data();
    both.RS = r4v.data();
    both.PRINT = 1;
    out = test::captured([&] { DORVIKMR4("dump", A, both, st); });
    EXPECT_NE(out.find("dorvikm: dump ija to \"xx_ija4.bin\""), std::string::npos);
    io::open(u, "xx_ija4.bin", {.status = io::Status::Old, .form = io::Form::Unformatted});
    count = 0;
    std::size_t last = 0;
    while (io::read_record_raw(u, rec) == io::ReadStatus::Ok) {
        ++count;
        last = rec.size();
    }
    // 72 = 9 * 8 bytes, so the double precision vector went out; the single precision one would
    // take 36. It is one extra record, 6 instead of 5.
    EXPECT_EQ(last, 72u);
    io::close(u);
    EXPECT_EQ(count, 6);
}

TEST_F(SparseOp, ThreadCountRestoredAndWideEntryNeedsKolt) {
    sparse_ija A = ija_of(ts::grid2d(3));
    const int before = omp_get_max_threads();
    // The setting is process-wide, so it is put back below for the tests that follow.
    const i4 saved = sparseop_default_shared().num_threads_kolt;
    set_num_threads_kolt(3);
    DORVIKMR4("fac", A, {}, st);
    // Whatever number of threads the call uses inside, the caller's OpenMP setting must be the
    // same afterwards.
    EXPECT_EQ(omp_get_max_threads(), before);
    sparseop_default_shared().num_threads_kolt = saved;
    EXPECT_FALSE(sparseop_default_shared().use_kolt);
    sparse_ija8 B;
    sparseop_state8 s8;
    // The entry with 64-bit row pointers stops on the older package even for "reset" with an empty
    // matrix, so the back end is checked ahead of the word.
    EXPECT_EQ(test::stop_message([&] { DORVIKMR4_IA8("reset", B, {}, s8); }),
              "DORVIKM_IA8: IJA8 is supported only in KOLT. Switch from DORVIK to KOLT.");
}

// On the supernodal back end the default ordering of a mixed model (whose mean row joins
// every animal) is QAMD, said at PRINT 1 and silent at 0; a caller who sets method 1 on
// the solver gets plain AMD.  Either order solves the system.
TEST_F(SparseOp, DefaultOrderingOnDenseRowsIsQamd) {
    const Dense D = ts::mixed_model(3, 200, 11, false);
    const auto b = rhs(D.n);
    // 0 leaves the ordering to the interface, 1 sets method 1 on the solver.
    for (i4 asked : {0, 1}) {
        for (i4 print : {0, 1}) {
            // A solver and a record of its own for each combination, so the method set here
            // reaches neither the next round nor other tests.
            kolt::kolt_state ks;
            sparseop_shared sh;
            sh.use_kolt = true;
            sh.solver = &ks;
            if (asked == 1) kolt::kolt_set_iparm(kolt::slot::method, 1, std::nullopt, ks);
            sparse_ija A = ija_of(D);
            sparseop_state s;
            Args a;
            a.PRINT = print;
            const std::string out = test::captured([&] { DORVIKMR4("factorization", A, a, s, sh); });
            const bool said = out.find("QAMD in place of the default AMD") != std::string::npos;
            EXPECT_EQ(said, asked == 0 && print == 1) << out;
            // 2 stands for QAMD and 1 for AMD. The choice must not depend on PRINT, which governs
            // the message only.
            EXPECT_EQ(ks.iparm(kolt::slot::method_used), asked == 1 ? 1 : 2);
            std::vector<r8> x(static_cast<std::size_t>(D.n));
            dorvikmr4_vec8("solve", A, b.data(), x.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, s,
                           sh);
            EXPECT_LT(ts::max_abs_diff(ts::dense_times(D, x), b), 1e-9);
        }
    }
}

// A is the upper triangle of (2 1; 1 3). The plain products treat it as the symmetric matrix: with
// x = (1, 1) they give (2 + 1, 1 + 3) = (3, 4) from either side.
TEST(SparseProducts, WorkedNumbers) {
    sparse_ija A;
    A.n = 2;
    A.ia = Vec<i4>{1, 3, 4};
    A.ja = Vec<i4>{1, 2, 2};
    A.a = Vec<r8>{2, 1, 3};
    const std::vector<r8> x = {1, 1};
    EXPECT_EQ(ija_times_vector(A, x), (std::vector<r8>{3, 4}));
    EXPECT_EQ(vector_times_ija(x, A), (std::vector<r8>{3, 4}));
    std::vector<r8> y = {0, 0};
    // ija_mult_add takes the stored triangle as it stands: U x = (2 + 1, 3) = (3, 3), and with the
    // flag set U'x = (2, 1 + 3) = (2, 4).
    ija_mult_add(false, 1.0, A, x, y);
    EXPECT_EQ(y, (std::vector<r8>{3, 3}));
    y = {0, 0};
    ija_mult_add(true, 1.0, A, x, y);
    EXPECT_EQ(y, (std::vector<r8>{2, 4}));
    Mat<r8> X(2, 2);
    X(1, 1) = 1;
    X(1, 2) = 1;
    X(2, 1) = 1;
    X(2, 2) = 0;
    // The vectors are the rows of X: row (1, 1) gives (3, 4) and row (1, 0) gives (2, 1), each
    // written to the same row of R.
    const Mat<r8> R = ija_times_matrix(A, X);
    EXPECT_EQ(R(1, 1), 3);
    EXPECT_EQ(R(1, 2), 4);
    EXPECT_EQ(R(2, 1), 2);
    EXPECT_EQ(R(2, 2), 1);
    Mat<r8> Y(2, 2, 0.0);
    ija_mult_add_matrix(false, 1.0, A, X, Y);
    // Row 1 is again U times (1, 1) = (3, 3), with the triangle not mirrored.
    EXPECT_EQ(Y(1, 1), 3);
    EXPECT_EQ(Y(1, 2), 3);
    // a stored lower entry changes nothing in the symmetric product
    sparse_ija B;
    B.n = 2;
    B.ia = Vec<i4>{1, 3, 5};
    B.ja = Vec<i4>{1, 2, 1, 2};
    B.a = Vec<r8>{2, 1, 1, 3};
    // Counting the stored (2, 1) as well as the mirrored (1, 2) would give more than 3 and 4.
    EXPECT_EQ(ija_times_vector(B, x), (std::vector<r8>{3, 4}));
    sparse_ija8 C;
    C.n = 2;
    C.ia = Vec<i8>{1, 3, 4};
    C.ja = Vec<i4>{1, 2, 2};
    C.a = Vec<r8>{2, 1, 3, 9};  // allocated beyond nel
    EXPECT_EQ(ija8_times_vector(C, x), (std::vector<r8>{3, 4}));
    ija8_scale(C, 2.0);
    // Scaling runs over the whole allocated array, so the spare 9 becomes 18, while the product
    // above ignores it.
    EXPECT_EQ(C.a(4), 18.0);
    sparse_hashm H;
    H.n = 2;
    H.nel = 3;
    H.kind = 'f';
    H.x.resize(3, 3, 0.0);
    // Each column of H.x is one slot with row, column and value, here (1, 2, 5) and (2, 2, 1). A
    // row index of 0 marks a slot as empty.
    H.x(1, 1) = 1, H.x(2, 1) = 2, H.x(3, 1) = 5;
    H.x(1, 2) = 2, H.x(2, 2) = 2, H.x(3, 2) = 1;
    H.x(1, 3) = 0, H.x(2, 3) = 1, H.x(3, 3) = 99;  // empty slot
    const std::vector<r8> hx = {1, 2};
    // As a full matrix the two elements give (5 * 2, 1 * 2) = (10, 2); the 99 in the empty slot
    // does not enter.
    EXPECT_EQ(hashm_times_vector(H, hx), (std::vector<r8>{10, 2}));
    EXPECT_EQ(vector_times_hashm(hx, H), (std::vector<r8>{10, 2}));
    H.kind = 'u';
    // Kind 'u' mirrors the element (1, 2), which adds 5 * 1 to the second result: 2 + 5 = 7.
    EXPECT_EQ(hashm_times_vector(H, hx), (std::vector<r8>{10, 7}));
    hashm_scale(H, 2.0);
    // Empty slots are scaled along with the others, which does no harm since products skip them.
    EXPECT_EQ(H.x(3, 3), 198.0);
    densem Dm;
    Dm.n = 2;
    Dm.x.resize(2, 2);
    Dm.x(1, 1) = 1, Dm.x(1, 2) = 2, Dm.x(2, 1) = 3, Dm.x(2, 2) = 4;
    // Not symmetric, so the two sides differ: (1 + 4, 3 + 8) = (5, 11) with the vector on the
    // right, (1 + 6, 2 + 8) = (7, 10) with it on the left.
    EXPECT_EQ(densem_times_vector(Dm, hx), (std::vector<r8>{5, 11}));
    EXPECT_EQ(vector_times_densem(hx, Dm), (std::vector<r8>{7, 10}));
    densem_scale(Dm, 0.5);
    EXPECT_EQ(Dm.x(2, 2), 2.0);
    sparse_ija E;
    EXPECT_TRUE(ija_times_vector(E, {}).empty());
    // A vector of length 1 for a matrix of order 2 has to stop the program; the text compared with
    // is the one that stands for no stop.
    EXPECT_NE(test::stop_message([&] { ija_times_vector(A, std::vector<r8>{1}); }), "<no stop>");
}

}  // namespace
}  // namespace kx::sparseop

namespace kx::sparseop {
namespace {

// The supernodal back end through the same interface, on the operations its link holds.
TEST_F(SparseOp, SupernodalBackEndAgreesWithDenseAndOlderPackage) {
    // Runs each matrix through the older package first and then through the supernodal solver, so
    // the older results serve as reference beside the dense ones.
    struct Case {
        Dense D;
        bool singular;
    };
    const unsigned seed = test::test_seed("SparseOp");
    std::vector<Case> cases = {{ts::random_spd(40, 0.1, seed), false},
                               {ts::grid2d(6), false},
                               {ts::mixed_model(3, 15, seed, true), true}};
    for (Case& c : cases) {
        const i4 n = c.D.n;
        sparse_ija A = ija_of(c.D);
        auto b = rhs(n);
        std::vector<r8> xk(n), xd(n);
        r8 ldk = 0, ldd = 0;
        i4 rk = 0, rd = 0;
        // older package
        {
            // This state lives in its own block and is gone before the back end is switched.
            sparseop_state s;
            Args a;
            a.DET = &ldd;
            a.RANK = &rd;
            test::captured([&] { DORVIKMR4("ldet", A, a, s); });
            dorvikmr4_vec8("solve", A, b.data(), xd.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, s);
        }
        // supernodal solver
        sparseop_default_shared().use_kolt = true;
        sparseop_state s;
        Args a;
        a.DET = &ldk;
        a.RANK = &rk;
        test::captured([&] { DORVIKMR4("ldet", A, a, s); });
        EXPECT_EQ(rk, rd);
        EXPECT_NEAR(ldk, ldd, 1e-8 * (1 + std::fabs(ldd)));
        // For the singular case only rank and log-determinant are compared; a singular system has
        // no unique solution to hold the two packages to.
        if (!c.singular) {
            dorvikmr4_vec8("solve", A, b.data(), xk.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, s);
            EXPECT_LT(ts::max_abs_diff(ts::dense_times(c.D, xk), b), 1e-9);
            EXPECT_LT(ts::max_abs_diff(xk, xd), 1e-9);
            // inv(G') inv(G) b = inv(A) b
            std::vector<r8> y(n), z(n);
            dorvikmr4_vec8("mninverse", A, b.data(), y.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, s);
            dorvikmr4_vec8("mtinverse", A, y.data(), z.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, s);
            EXPECT_LT(ts::max_abs_diff(z, xd), 1e-9);
            // block form = the one-vector form
            Mat<r8> B(2, n), R(2, n);
            // Both rows hold b, so the check on row 2 below also shows that the block goes past
            // its first vector.
            for (i4 j = 1; j <= n; ++j) B(1, j) = B(2, j) = b[static_cast<std::size_t>(j - 1)];
            Args xa;
            xa.nrhs = 2;
            xa.MRS8 = &B;
            xa.MSOL8 = &R;
            DORVIKMR4("xninverse", A, xa, s);
            for (i4 j = 1; j <= n; ++j) EXPECT_NEAR(R(2, j), y[static_cast<std::size_t>(j - 1)], 1e-12);
            // sparse inverse on the pattern
            const Dense Ai = ts::dense_inverse(c.D);
            // Inverts a copy. The solve after it needs the original values in A to factorize again
            // before the state is saved.
            sparse_ija I = A;
            DORVIKMR4("invert", I, {}, s);
            for (i4 i = 1; i <= n; ++i)
                for (i4 k = I.ia(i); k < I.ia(i + 1); ++k) EXPECT_NEAR(I.a(k), Ai(i, I.ja(k)), 1e-10);
            // memory copy of the solver's state
            std::vector<r8> before(n), after(n);
            dorvikmr4_vec8("solve", A, b.data(), before.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, s);
            DORVIKMR4("sme", A, {}, s);
            DORVIKMR4("reset", A, {}, s);
            DORVIKMR4("lme", A, {}, s);
            dorvikmr4_vec8("solve", A, b.data(), after.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, s);
            EXPECT_EQ(before, after);
        }
        // the factor export in elimination order, with the ordering, solves like the interface
        sparse_ija F;
        std::vector<i4> perm(static_cast<std::size_t>(n));
        Args e;
        e.factija = &F;
        e.PERM = perm.data();
        DORVIKMR4("export", A, e, s);
        DORVIKMR4("perm", A, e, s);
        // An ASSERT, because the factor solve below would run over a factor of the wrong order.
        ASSERT_EQ(F.n, n);
        std::vector<r8> xf = b;
        // The factor solve also runs for the singular case, though its result is compared only for
        // regular matrices.
        sparsem::solve_ija_factor(F, xf.data(), perm.data());
        if (!c.singular) {
            EXPECT_LT(ts::max_abs_diff(xf, xk), 1e-9);
        }
        // the solver's own statistics report
        const std::string stat = test::captured([&] { DORVIKMR4("stat", A, {}, s); });
        EXPECT_FALSE(stat.empty());
        EXPECT_EQ(stat.find("SPARSE STATISTICS"), std::string::npos);  // not the older package's
        // Reset before the flag goes back, so that it reaches the supernodal solver; the next case
        // then starts on the older package again.
        DORVIKMR4("reset", A, {}, s);
        sparseop_default_shared().use_kolt = false;
    }
}


// The 64-bit twin on the supernodal solver gives what the 32-bit entry gives.
TEST_F(SparseOp, WideEntryAgreesWithTheNarrowOne) {
    const Dense D = ts::mixed_model(4, 20, test::test_seed("SparseOp"), false);
    const i4 n = D.n;
    sparse_ija A = ija_of(D);
    sparse_ija8 W;
    W.n = A.n;
    W.nel = A.nel;
    // Only the row pointers are 64-bit and have to be widened one by one; columns and values keep
    // their types and are copied whole.
    W.ia = Vec<i8>(n + 1);
    for (i4 i = 1; i <= n + 1; ++i) W.ia(i) = A.ia(i);
    W.ja = A.ja;
    W.a = A.a;
    sparseop_default_shared().use_kolt = true;
    auto b = rhs(n);
    std::vector<r8> x4(n), x8(n), y(n);
    r8 l4 = 0, l8 = 0;
    i4 r4v = 0, r8v = 0;
    {
        Args a;
        a.DET = &l4;
        a.RANK = &r4v;
        DORVIKMR4("ldet", A, a, st);
        dorvikmr4_vec8("solve", A, b.data(), x4.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, st);
        // The narrow factorization is given up before the wide entry starts, so the wide results
        // cannot lean on it.
        DORVIKMR4("reset", A, {}, st);
    }
    sparseop_state8 s8;
    Args a;
    a.DET = &l8;
    a.RANK = &r8v;
    DORVIKMR4_IA8("ldet", W, a, s8);
    EXPECT_EQ(r8v, r4v);
    EXPECT_NEAR(l8, ts::dense_logdet(D), 1e-8 * (1 + std::fabs(l8)));
    // Tighter than the dense comparison above, since both entries run the same solver on the same
    // numbers.
    EXPECT_NEAR(l8, l4, 1e-10 * (1 + std::fabs(l4)));
    dorvikmr4_ia8_vec8("solve", W, b.data(), x8.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, s8);
    EXPECT_LT(ts::max_abs_diff(ts::dense_times(D, x8), b), 1e-9);
    EXPECT_LT(ts::max_abs_diff(x8, x4), 1e-12);
    // inv(G') inv(G) b = inv(A) b
    std::vector<r8> z(n);
    dorvikmr4_ia8_vec8("mninverse", W, b.data(), y.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, s8);
    dorvikmr4_ia8_vec8("mtinverse", W, y.data(), z.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, s8);
    EXPECT_LT(ts::max_abs_diff(z, x8), 1e-9);
    // the factor export with 64-bit row pointers solves like the interface
    sparse_ija8 F;
    std::vector<i4> perm(static_cast<std::size_t>(n));
    Args e;
    // The wide entry has its own export target, factija8, whose row pointers are 64-bit; PERM is
    // shared with the narrow one.
    e.factija8 = &F;
    e.PERM = perm.data();
    DORVIKMR4_IA8("export", W, e, s8);
    DORVIKMR4_IA8("perm", W, e, s8);
    std::vector<r8> xf = b;
    sparsem::solve_ija_factor(F, xf.data(), perm.data());
    EXPECT_LT(ts::max_abs_diff(xf, x8), 1e-9);
    // memory copy round trip, then the sparse inverse on the pattern
    DORVIKMR4_IA8("sme", W, {}, s8);
    DORVIKMR4_IA8("reset", W, {}, s8);
    DORVIKMR4_IA8("lme", W, {}, s8);
    std::vector<r8> again(n);
    dorvikmr4_ia8_vec8("solve", W, b.data(), again.data(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, s8);
    EXPECT_EQ(again, x8);
    const Dense Ai = ts::dense_inverse(D);
    // Overwrites the values of W, so it comes after the last use of W as the original matrix; the
    // reference inverse is taken from D.
    DORVIKMR4_IA8("invert", W, {}, s8);
    for (i4 i = 1; i <= n; ++i)
        for (i8 k = W.ia(i); k < W.ia(i + 1); ++k) EXPECT_NEAR(W.a(k), Ai(i, W.ja(k)), 1e-10);
    DORVIKMR4_IA8("reset", W, {}, s8);
    // The flag is process-wide and this fixture does not restore it, so the test must, or later
    // tests would run on the wrong back end.
    sparseop_default_shared().use_kolt = false;
}
}  // namespace
}  // namespace kx::sparseop
