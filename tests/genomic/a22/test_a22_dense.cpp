// Henderson's A-inverse against the dense inverse of an independent tabular A (with and
// without metafounders), the dense A22 and the Q2 forms.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "common/kx_test.hpp"
#include "genomic/a22/a22.hpp"
#include "pedigree/fixtures/ped_test_util.hpp"
#include "storage/fixtures/process_block.hpp"
#include "storage/sparsem.hpp"
#include "util/lapack.hpp"

using namespace kx;
using namespace kx::ped;
using namespace kx::test::pedigree;

namespace {

/// Parents-first random pedigree and its coefficients.
struct Fixture {
    // Column i holds the two parent codes of the animal at position i: 0 for unknown, 1..n for an
    // animal, n+1..n+m for a metafounder.
    PedArray p;
    InbVec F;
    i4 n, m;
    // Stays empty when m is 0, and callers then pass a null pointer in place of its address.
    Mat<r8> gamma;
};

// Draws a random pedigree, renumbers its animals so that parents come before offspring, then
// computes the coefficients on the renumbered copy. The seed fixes the generator, so a failing
// case can be repeated.
Fixture make_fixture(i4 n, i4 m, unsigned seed) {
    std::mt19937 g(seed);
    auto [p0, order] = random_ped(n, 6, 0.1, m, g);
    // Inverse of order: order[k] is the id placed at position k + 1, so order[0] = 5 gives pos[5]
    // = 1. Ids start at 1, hence the extra slot, and index 0 is not written.
    std::vector<i4> pos(n + 1);
    for (i4 k = 0; k < n; ++k) pos[order[k]] = k + 1;
    Fixture f{PedArray(2, n, 0), InbVec(), n, m, Mat<r8>()};
    for (i4 i = 1; i <= n; ++i)
        for (i4 r = 1; r <= 2; ++r) {
            const i4 c = p0(r, i);
            // Only animal codes are renumbered. Codes above n name metafounders and keep their
            // value, and 0 must stay 0 because pos[0] stands for no animal.
            f.p(r, pos[i]) = c > n ? c : (c == 0 ? 0 : pos[c]);
        }
    if (m > 0) {
        // Off-diagonals are 0.15 and the diagonal runs 0.7, 0.8, 0.9 for m = 3. Each diagonal
        // exceeds the sum of the others in its row (0.30), so Gamma is positive definite and the
        // Cholesky factorisation in dense_inverse can succeed.
        f.gamma = Mat<r8>(m, m, 0.15);
        for (i4 k = 1; k <= m; ++k) f.gamma(k, k) = 0.6 + 0.1 * k;
    }
    f.F = inb_vector(n + m);
    i4 st = -1;
    InbOptions o;
    o.gamma = m > 0 ? &f.gamma : nullptr;
    compute_inbreeding_coefficients(f.p, f.F, st, o);
    EXPECT_EQ(st, 0);
    // A lookup by parent code reads index 0 for an unknown parent, so that entry is set to zero
    // after the computation, whatever was left there.
    f.F(0) = 0.0;
    return f;
}

/// Dense matrix at positions from the three hash blocks.
std::vector<double> assemble(const sparsem::sparse_hashm& B11, const sparsem::sparse_hashm& B21,
                             const sparsem::sparse_hashm& B22, i4 N) {
    std::vector<double> M(static_cast<size_t>(N) * N, 0.0);
    for (const auto* B : {&B11, &B21, &B22})
        for (i8 s = 1; s <= B->nel; ++s) {
            // A row index of 0 marks a slot without an entry. Going on would give r - 1 = -1 and
            // write outside M.
            if (B->x(1, s) == 0.0) continue;
            const i4 r = static_cast<i4>(B->x(1, s)), c = static_cast<i4>(B->x(2, s));
            M[(r - 1) + static_cast<size_t>(c - 1) * N] += B->x(3, s);
            // Each off-diagonal pair is expected once, in either triangle, and is mirrored here. A
            // block holding both (1,3) and (3,1) would count the value twice.
            if (r != c) M[(c - 1) + static_cast<size_t>(r - 1) * N] += B->x(3, s);
        }
    return M;
}

/// Inverse and log-determinant of a dense SPD matrix (codes 1..N of A, (N+1)^2 layout).
std::vector<double> dense_inverse(const std::vector<double>& A, i4 N, double& logdet) {
    // Moves from the padded layout, where row and column 0 are unused, to packed column-major
    // storage for LAPACK. With N = 3, element (2,3) goes from index 2*4+3 = 11 to 1+2*3 = 7.
    std::vector<double> a(static_cast<size_t>(N) * N);
    for (i4 i = 1; i <= N; ++i)
        for (i4 j = 1; j <= N; ++j) a[(i - 1) + static_cast<size_t>(j - 1) * N] = A[static_cast<size_t>(i) * (N + 1) + j];
    EXPECT_EQ(la::dpotrf('L', N, a.data(), N), 0);
    logdet = 0;
    // With A = LL', log det A is twice the sum of the logs of L's diagonal. It must be taken
    // before dpotri, which overwrites the factor with the inverse.
    for (i4 i = 0; i < N; ++i) logdet += 2.0 * std::log(a[i + static_cast<size_t>(i) * N]);
    EXPECT_EQ(la::dpotri('L', N, a.data(), N), 0);
    // dpotri with 'L' fills only the lower triangle, so the upper one is copied from it for
    // callers that read the full matrix.
    for (i4 j = 0; j < N; ++j)
        for (i4 i = 0; i < j; ++i) a[i + static_cast<size_t>(j) * N] = a[j + static_cast<size_t>(i) * N];
    return a;
}

}  // namespace

// Each test in a scratch directory of its own: the sparse package writes its ordering file
// (dorvikm.ord) into the working directory.
class Henderson : public test::ScratchDir {};

// Two founders contribute 1 each to their diagonals. Their child has Mendelian variance 1/2, so it
// adds 2 to its own diagonal, -1 to each parent link and 0.5 among the parents, which gives 1 +
// 0.5 = 1.5 for a founder. The log-determinant is log 1 + log 1 + log 2.
TEST_F(Henderson, HandCase) {
    const PedArray p = make_ped({{0, 0}, {0, 0}, {1, 2}});
    Vec<i4> ped2gen{1, 2, 3};
    Vec<r8> rf = Vec<r8>::bounds(0, 3, 0.0);
    sparsem::sparse_hashm B11, B21, B22;
    r8 logdet = -1;
    (void)test::captured([&] { a22::compute_sparse_ainverse(0, p, ped2gen, rf, B11, B22, B21, logdet); });
    EXPECT_NEAR(logdet, std::log(2.0), 1e-15);
    const auto M = assemble(B11, B21, B22, 3);
    const double want[9] = {1.5, 0.5, -1, 0.5, 1.5, -1, -1, -1, 2};
    for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(M[k], want[k]);
}

// The three blocks are made and filled under the block given, the Gamma-inverse added
// under it too; the process default block is neither read nor changed.
TEST_F(Henderson, BlocksUnderTheGivenStorageSettings) {
    // Gives the test an unused process default block, without which the before_any_table checks
    // could fail because of tables made by earlier tests.
    const test::FreshProcessBlock fresh;
    const PedArray p = make_ped({{0, 0}, {0, 0}, {1, 2}});
    Vec<i4> ped2gen{1, 2, 3};
    Vec<r8> rf = Vec<r8>::bounds(0, 3, 0.0);
    sparsem::storage_settings own;
    sparsem::sparse_hashm B11, B21, B22;
    r8 logdet = -1;
    (void)test::captured(
        [&] { a22::compute_sparse_ainverse(0, p, ped2gen, rf, B11, B22, B21, logdet, false, nullptr, false, 0, own); });
    // With zero genotyped animals the entire inverse lies in B11, so the child's diagonal, 2, is
    // looked up there.
    EXPECT_EQ(sparsem::get_hashm(3, 3, B11, own), 2.0);
    EXPECT_TRUE(test::under_table_rules(own));
    EXPECT_TRUE(test::before_any_table(sparsem::settings()));
    // through the components' builder: one genotyped animal (3), A22 = 1, so A22^-1 = 1
    ped::Subp s;
    ASSERT_EQ(ped::extract_subpedigree(Vec<i4>{3}, p, rf, s), 0);
    sparsem::storage_settings built;
    a22::a22ic r;
    (void)test::captured([&] { a22::compute_a22_inverse_components(s, r, false, nullptr, false, 0, built); });
    r8 x = 1.0, y = 0.0;
    a22::A22IC_TIMES_VECTOR(1.0, r, &x, 0.0, &y);
    EXPECT_NEAR(y, 1.0, 1e-14);
    EXPECT_TRUE(test::under_table_rules(built));
    EXPECT_TRUE(test::before_any_table(sparsem::settings()));
}

TEST_F(Henderson, EqualsDenseInverse) {
    for (i4 m : {0, 3}) {
        const Fixture f = make_fixture(120, m, 31 + m);
        const i4 N = f.n + m;
        // genotyped: every third animal, placed first
        Vec<i4> ped2gen(N, 0);
        i4 g = 0, next = 0;
        // For n = 120 this picks animals 1, 4, ..., 118, so g ends at 40. The remaining animals
        // take positions 41..120 in pedigree order and the metafounders keep their own codes as
        // positions.
        for (i4 i = 1; i <= f.n; i += 3) ped2gen(i) = ++g;
        next = g;
        for (i4 i = 1; i <= f.n; ++i)
            if (ped2gen(i) == 0) ped2gen(i) = ++next;
        for (i4 k = 1; k <= m; ++k) ped2gen(f.n + k) = f.n + k;
        sparsem::sparse_hashm B11, B21, B22;
        r8 logdet = 0;
        Mat<r8> gi;
        if (m > 0) {
            // Gamma inverse by the dense inverse of Gamma
            std::vector<double> G(static_cast<size_t>(m + 1) * (m + 1), 0.0);
            // dense_inverse reads codes from 1 in a padded layout, so Gamma is shifted by one row
            // and column before the call.
            for (i4 i = 1; i <= m; ++i)
                for (i4 j = 1; j <= m; ++j) G[static_cast<size_t>(i) * (m + 1) + j] = f.gamma(i, j);
            double ld;
            auto inv = dense_inverse(G, m, ld);
            gi = Mat<r8>(m, m);
            for (i4 i = 1; i <= m; ++i)
                for (i4 j = 1; j <= m; ++j) gi(i, j) = inv[(i - 1) + static_cast<size_t>(j - 1) * m];
        }
        (void)test::captured([&] {
            a22::compute_sparse_ainverse(g, f.p, ped2gen, f.F, B11, B22, B21, logdet, m > 0, m > 0 ? &gi : nullptr);
        });
        std::vector<i4> ident(f.n);
        std::iota(ident.begin(), ident.end(), 1);
        const auto A = dense_A(f.p, ident, m > 0 ? &f.gamma : nullptr);
        double ldA = 0;
        const auto Ai = dense_inverse(A, N, ldA);
        const auto M = assemble(B11, B21, B22, N);  // B22 positions 1..g coincide with 1..g
        double worst = 0;
        for (i4 i = 1; i <= N; ++i)
            for (i4 j = 1; j <= N; ++j) {
                // M is ordered by ped2gen and Ai by pedigree code, so the indices are mapped
                // before comparing. Animal 4, for example, has position 2 and is read from row
                // index 1 of M.
                const double h = M[(ped2gen(i) - 1) + static_cast<size_t>(ped2gen(j) - 1) * N];
                worst = std::max(worst, std::abs(h - Ai[(i - 1) + static_cast<size_t>(j - 1) * N]));
            }
        EXPECT_LT(worst, 1e-9) << "m " << m;
        // The routine reports the log-determinant of the inverse, which is minus that of A.
        EXPECT_NEAR(logdet, -ldA, 1e-9) << "m " << m;
    }
}

TEST(DenseA22, HandCaseAndThreads) {
    const PedArray p = make_ped({{0, 0}, {0, 0}, {1, 2}});
    InbVec F = inb_vector(3);
    Vec<i4> genid{1, 2, 3};
    Mat<r8> A22(3, 3);
    a22::COMPUTE_DENSE_A22_STANDARD(3, genid, p, F, A22);
    const double want[3][3] = {{1, 0, 0.5}, {0, 1, 0.5}, {0.5, 0.5, 1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(A22(i + 1, j + 1), want[i][j]);
    for (i4 m : {0, 2}) {
        const Fixture f = make_fixture(150, m, 77);
        Vec<i4> gid;
        // Takes 150, 143, ..., 3, which is 22 animals in descending order, so the result has to
        // follow the order of gid and not the pedigree order. With metafounders, code 151 is
        // appended as a 23rd entry.
        for (i4 i = 150; i >= 1; i -= 7) gid.vec().push_back(i);
        if (m > 0) gid.vec().push_back(f.n + 1);
        const i4 g = static_cast<i4>(gid.size());
        Mat<r8> X1(g, g), X4(g, g);
        if (m == 0) {
            a22::COMPUTE_DENSE_A22_STANDARD(g, gid, f.p, f.F, X1, 1);
            a22::COMPUTE_DENSE_A22_STANDARD(g, gid, f.p, f.F, X4, 4);
        } else {
            a22::COMPUTE_DENSE_A22_MF(g, gid, f.p, f.F, f.gamma, X1, 1);
            a22::COMPUTE_DENSE_A22_MF(g, gid, f.p, f.F, f.gamma, X4, 4);
        }
        // Exact equality: splitting the work over 4 threads may not change even the last bit
        // compared with 1 thread.
        EXPECT_EQ(X1.vec(), X4.vec());
        std::vector<i4> ident(f.n);
        std::iota(ident.begin(), ident.end(), 1);
        const auto A = dense_A(f.p, ident, m > 0 ? &f.gamma : nullptr);
        const i4 N = f.n + m;
        for (i4 k = 1; k <= g; ++k)
            for (i4 j = 1; j <= g; ++j) EXPECT_NEAR(X1(k, j), A[static_cast<size_t>(gid(k)) * (N + 1) + gid(j)], 1e-13);
    }
}

// Metafounders with some parents coded 0 (unknown): dense A22 equals the tabular A.
TEST(DenseA22, MetafoundersWithUnknownParents) {
    Fixture f = make_fixture(150, 2, 78);
    for (i4 i = 3; i <= f.n; i += 4) f.p(1 + i % 2, i) = 0;
    for (i4 i = 5; i <= f.n; i += 13) f.p(1, i) = f.p(2, i) = 0;
    i4 st = -1;
    InbOptions o;
    o.gamma = &f.gamma;
    // Clearing parents changes the coefficients, so those from make_fixture no longer fit this
    // pedigree and are computed again before the dense matrix is built.
    f.F = inb_vector(f.n + f.m);
    compute_inbreeding_coefficients(f.p, f.F, st, o);
    ASSERT_EQ(st, 0);
    f.F(0) = 0.0;
    Vec<i4> gid;
    for (i4 i = f.n; i >= 1; i -= 3) gid.vec().push_back(i);
    gid.vec().push_back(f.n + 2);
    const i4 g = static_cast<i4>(gid.size()), N = f.n + f.m;
    Mat<r8> X(g, g);
    a22::COMPUTE_DENSE_A22_MF(g, gid, f.p, f.F, f.gamma, X, 2);
    std::vector<i4> ident(f.n);
    std::iota(ident.begin(), ident.end(), 1);
    const auto A = dense_A(f.p, ident, &f.gamma);
    for (i4 k = 1; k <= g; ++k)
        for (i4 j = 1; j <= g; ++j) EXPECT_NEAR(X(k, j), A[static_cast<size_t>(gid(k)) * (N + 1) + gid(j)], 1e-13);
}

TEST(DenseQ2, FormsAgree) {
    // n = 5 animals, groups 6 and 7: 1 = (6, 0); 2, 3 = (6, 7) full sibs; 4 = (2, 3); 5 = (4, 1)
    const PedArray p = make_ped({{6, 0}, {6, 7}, {6, 7}, {2, 3}, {4, 1}});
    // The order is neither sorted nor complete, and the last entry is a group code, so rows of Q2
    // follow this list: row 1 is animal 5 and row 4 is group 7.
    Vec<i4> list{5, 4, 1, 7};
    Mat<r8> Q2(4, 2);
    (void)test::captured([&] { a22::COMPUTE_DENSE_Q2_FULL(p, list, Q2, 2, 1); });
    // Animal 1 has one parent in group 6 and one unknown. The unknown half goes to no group, so
    // its row sums to 0.5 and not to 1.
    EXPECT_EQ(Q2(3, 1), 0.5);
    EXPECT_EQ(Q2(3, 2), 0.0);
    EXPECT_EQ(Q2(2, 1), 0.5);
    EXPECT_EQ(Q2(2, 2), 0.5);
    EXPECT_EQ(Q2(4, 2), 1.0);
    // Stops at 3 because list(4) is group 7, which has no parent column in p.
    for (i4 j = 1; j <= 3; ++j) {
        // Both parents add into the same q with weight 0.5. Animal 5 = (4, 1) gets half of (0.5,
        // 0.5) plus half of (0.5, 0), which is (0.5, 0.25).
        Vec<r8> q(2, 0.0);
        a22::add_group_fractions(p(1, list(j)), p, 5, 0.5, q);
        a22::add_group_fractions(p(2, list(j)), p, 5, 0.5, q);
        EXPECT_DOUBLE_EQ(Q2(j, 1), q(1));
        EXPECT_DOUBLE_EQ(Q2(j, 2), q(2));
    }
    Mat<r8> Q(5, 2);
    a22::compute_dense_q_all(p, Q);
    // Q has one row per animal in pedigree order, so row 5 is compared with row 1 of Q2.
    EXPECT_DOUBLE_EQ(Q(5, 1), Q2(1, 1));
    EXPECT_DOUBLE_EQ(Q(5, 2), Q2(1, 2));
}

TEST(A22Timer, PassedStateLeavesTheDefaultUntouched) {
    clk::Stopwatch mine;
    // Read before the calls, so the last check shows that timing through mine left the shared
    // stopwatch's count alone.
    const i4 before = clk::default_stopwatch().start_count;
    EXPECT_EQ(a22::a22_timer("start", mine), 0.0);
    EXPECT_NE(mine.start_count, 0);
    EXPECT_GE(a22::a22_timer("stop", mine), 0.0);
    EXPECT_EQ(clk::default_stopwatch().start_count, before);
}
