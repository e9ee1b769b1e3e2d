// Jacobi eigen solver, joint and multiple diagonalization: the worked values, and the
// identities A V = V L, V'V = I, Q R Q' = I, Q Qinv = I.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dense/la_diag.hpp"
#include "dense/fixtures/test_la_util.hpp"

namespace {

using namespace kx::dense;
using namespace kx::test;

// Leading dimension that the joint routines assume whatever the order in use: element (i,j),
// counted from 0, lies at i + j * L20, and matrix k of a stack starts at k * L20 * L20.
constexpr int L20 = kJointLd;

/// n x n block of a (leading dimension ld) into a 20 x 20 array.
M to20(const M& a, int n, int ld) {
    // Elements outside the n x n block stay zero.
    M r(L20 * L20, 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) r[i + j * L20] = a[i + j * ld];
    return r;
}
// Takes a pointer, not an M, so that it can read the block of a later matrix in a stack, as with
// A.data() + k * L20 * L20.
M from20(const double* a, int n) {
    M r(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) r[i + j * n] = a[i + j * L20];
    return r;
}
M rows3(std::initializer_list<double> rm) {  // 3 x 3 from row-major values
    // M is stored by columns, so the values are transposed on the way in: the second one given,
    // row 1 column 2, lands in a[3].
    const std::vector<double> v(rm);
    M a(9);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a[i + 3 * j] = v[3 * i + j];
    return a;
}
// Copies the lower triangle over the upper, so the symmetry is exact to the last bit. Nothing
// makes the matrix definite; eigenvalues of either sign can occur.
M sym(int n, std::uint32_t s) {
    M a = random(n, n, s);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i) a[i + j * n] = a[j + i * n];
    return a;
}

// In these three matrices each diagonal element exceeds the sum of the absolute values beside it
// in its row, for example 4 > 1 + 0.5, so they are positive definite. They are shared by several
// tests and must be copied before a call that overwrites its input.
const M A1 = rows3({4, 1, 0.5, 1, 3, 0.2, 0.5, 0.2, 2});
const M A2 = rows3({2, 0.3, 0.1, 0.3, 1, 0.4, 0.1, 0.4, 3});
const M R3 = rows3({10, 2, 1, 2, 8, 0.5, 1, 0.5, 6});

TEST(LaDiag, JacobiWorkedExample) {
    M a = A1, v(9);
    M d(3);
    int nrot = -1;
    jacobi_eigen(a.data(), 3, 3, d.data(), v.data(), nrot);
    EXPECT_EQ(nrot, 9);
    // The three eigenvalues add up to 9, the trace 4 + 3 + 2. They are tied to the solver's own
    // order, as are the signs in v.
    EXPECT_NEAR(d[0], 4.72157, 5e-6);
    EXPECT_NEAR(d[1], 2.39834, 5e-6);
    EXPECT_NEAR(d[2], 1.88009, 5e-6);
    EXPECT_NEAR(v[0], 0.83886, 5e-6);
    EXPECT_NEAR(v[1], 0.50952, 5e-6);
    EXPECT_NEAR(v[2], 0.19156, 5e-6);
    // The solver uses the strict upper triangle as work space and leaves zeros there, while the
    // diagonal and the lower triangle keep the input bit for bit.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i + 3 * j], i < j ? 0.0 : A1[i + 3 * j]);
    M dg = rows3({3, 0, 0, 0, -1, 0, 0, 0, 2});
    jacobi_eigen(dg.data(), 3, 3, d.data(), v.data(), nrot);
    EXPECT_EQ(nrot, 0);
    // No rotation is needed, so the eigenvalues come back in diagonal order. The -1 between 3 and
    // 2 shows that they are not sorted.
    EXPECT_EQ(d, (M{3, -1, 2}));
    EXPECT_EQ(v, rows3({1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(LaDiag, JacobiHasNoFixedOrderLimit) {
    for (int n : {20, 130}) {
        const M S = sym(n, seed() + 50 + n);
        // The call wipes the upper triangle of a, so S is kept for the residual S V - V L.
        M a = S, v(static_cast<std::size_t>(n) * n), d(n);
        int nrot = 0;
        const std::string out = captured([&] { jacobi_eigen(a.data(), n, n, d.data(), v.data(), nrot); });
        EXPECT_EQ(out, "");
        const M AV = naive(S, n, n, false, v, n, n, false);
        double r = 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) r = std::max(r, std::fabs(AV[i + j * n] - v[i + j * n] * d[j]));
        EXPECT_LT(r, 1e-12) << n;
        const M VtV = naive(v, n, n, true, v, n, n, false);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) EXPECT_NEAR(VtV[i + j * n], i == j ? 1.0 : 0.0, 1e-13);
    }
}

TEST(LaDiag, BendRemovesNegativeComponents) {
    // The leading 2 x 2 block has determinant 1 - 4 = -3, so the matrix is not positive definite.
    const M B = rows3({1, 2, 0.5, 2, 1, 0.3, 0.5, 0.3, 2});
    M a = B, v(9), d(3);
    int nrot = 0, count = 0;
    jacobi_eigen(a.data(), 3, 3, d.data(), v.data(), nrot);
    int jn = -1;
    // The eigenvalues are unsorted, so the index of the negative one has to be searched for.
    for (int j = 0; j < 3; ++j)
        if (d[j] < 0) jn = j;
    ASSERT_GE(jn, 0);
    EXPECT_NEAR(d[jn], -1.00683, 5e-6);
    bend_negative_eigenvalues(a.data(), 3, 3, d.data(), v.data(), count);
    EXPECT_EQ(count, 1);
    // This is 1e-10 in single precision widened to double, which is why it is compared exactly and
    // written with all these digits.
    EXPECT_EQ(d[jn], 1.000000013351432e-10);
    // jacobi_eigen left zeros above the diagonal, so the bending step has to restore both
    // triangles.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < j; ++i) EXPECT_EQ(a[i + 3 * j], a[j + 3 * i]);
    // v' a v = 0 in the removed direction, and a v_j = d_j v_j elsewhere
    const M vj(v.begin() + 3 * jn, v.begin() + 3 * jn + 3);
    // The matrix loses the negative component altogether: a times v_j is zero to 1e-14, well below
    // the 1e-10 reported in d. The replaced eigenvalue is thus not built back into a.
    const M av = naive(a, 3, 3, false, vj, 3, 1, false);
    for (double x : av) EXPECT_NEAR(x, 0.0, 1e-14);
}

TEST(LaDiag, JointDiagonalizationStatuses) {
    // Room for five matrices. The call with a count of 6 relies on the count being rejected before
    // a sixth matrix is read.
    M A(5 * L20 * L20, 0.0), V(L20 * L20);
    const M a20 = to20(A1, 3, 3);
    std::copy(a20.begin(), a20.end(), A.begin());
    std::copy(a20.begin(), a20.end(), A.begin() + L20 * L20);
    // Six weights, so that even the call with a count of 6 has one for each matrix. In this test
    // each call breaks one rule only: status 1 is for the count, 2 for an order outside 2 to 20, 3
    // for a weight that is not positive.
    const double w1[] = {1, 1, 1, 1, 1, 1};
    int st = 9, sw = 9;
    joint_diagonalization(A.data(), w1, V.data(), 3, 0, st, sw);
    EXPECT_EQ(st, 1);
    joint_diagonalization(A.data(), w1, V.data(), 3, 6, st, sw);
    EXPECT_EQ(st, 1);
    joint_diagonalization(A.data(), w1, V.data(), 1, 2, st, sw);
    EXPECT_EQ(st, 2);
    joint_diagonalization(A.data(), w1, V.data(), 21, 2, st, sw);
    EXPECT_EQ(st, 2);
    for (double bad : {0.0, -1.0}) {
        const double w[] = {1, bad};
        joint_diagonalization(A.data(), w, V.data(), 3, 2, st, sw);
        EXPECT_EQ(st, 3);
    }
    // Index 400 + 1 + 40 is row 2, column 3 of the second matrix. Its mirror element (3,2) keeps
    // 0.2, so a difference of 1e-9 is enough to be reported as asymmetry.
    A[L20 * L20 + 1 + 2 * L20] += 1e-9;  // matrix 2, element (2,3)
    joint_diagonalization(A.data(), w1, V.data(), 3, 2, st, sw);
    EXPECT_EQ(st, -2);
}

TEST(LaDiag, JointDiagonalizationWorkedExamples) {
    // two diagonal matrices: stationary start, restart, status 0 after 3 sweeps
    M A(5 * L20 * L20, 0.0), V(L20 * L20);
    const M d1 = rows3({4, 0, 0, 0, 3, 0, 0, 0, 2}), d2 = rows3({1, 0, 0, 0, 5, 0, 0, 0, 2.5});
    M t = to20(d1, 3, 3);
    std::copy(t.begin(), t.end(), A.begin());
    t = to20(d2, 3, 3);
    std::copy(t.begin(), t.end(), A.begin() + L20 * L20);
    const double w11[] = {1, 1};
    int st = 9, sw = 0;
    joint_diagonalization(A.data(), w11, V.data(), 3, 2, st, sw);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sw, 3);
    // Absolute values, because an eigenvector may come back with either sign.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::fabs(V[i + j * L20]), i == j ? 1.0 : 0.0, 5e-8);
    // weights (1, 2)
    std::fill(A.begin(), A.end(), 0.0);
    // The previous call replaced the matrices in A by their transformed forms, so the whole stack
    // is cleared and loaded again.
    t = to20(A1, 3, 3);
    std::copy(t.begin(), t.end(), A.begin());
    t = to20(A2, 3, 3);
    std::copy(t.begin(), t.end(), A.begin() + L20 * L20);
    const double w12[] = {1, 2};
    joint_diagonalization(A.data(), w12, V.data(), 3, 2, st, sw);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sw, 9);
    EXPECT_NEAR(V[0], 0.89842, 5e-6);
    EXPECT_NEAR(V[1], 0.41736, 5e-6);
    EXPECT_NEAR(V[2], 0.13660, 5e-6);
    const M v3 = from20(V.data(), 3);
    // The transformation is orthogonal and keeps the trace: the first set sums to 9 and the second
    // to 6, as in A1 and A2, up to the rounding of the printed digits.
    const double diag1[] = {4.68394, 2.42049, 1.89556}, diag2[] = {2.13960, 0.88994, 2.97046};
    for (int k = 0; k < 2; ++k) {
        const M in = k == 0 ? A1 : A2;
        const M ref = naive(naive(v3, 3, 3, true, in, 3, 3, false), 3, 3, false, v3, 3, 3, false);  // V' A V
        const M got = from20(A.data() + k * L20 * L20, 3);
        // The matrices left in A must equal V' A V formed from the untouched inputs. The tolerance
        // can be tight because this tests consistency, not how small the off-diagonals became.
        EXPECT_LT(max_abs_diff(got, ref), 1e-13);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i + 3 * i], (k == 0 ? diag1 : diag2)[i], 5e-6);
    }
    const M VtV = naive(v3, 3, 3, true, v3, 3, 3, false);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(VtV[i + 3 * j], i == j ? 1.0 : 0.0, 1e-14);
}

TEST(LaDiag, SmallHelpers) {
    // The nines above the diagonal are filler that must be replaced from below.
    M a = rows3({1, 9, 9, 2, 3, 9, 4, 5, 6});
    symmetrize_from_lower(a.data(), 3, 3);
    EXPECT_EQ(a, rows3({1, 2, 4, 2, 3, 5, 4, 5, 6}));
    // eigen_rotation_2x2: column 1 is the unit eigenvector of the larger eigenvalue
    const M b{3, 99, 1, 2};  // a(2,1) not read
    M r(4);
    eigen_rotation_2x2(b.data(), r.data());
    // Half the trace plus the root of (half the diagonal difference) squared plus the off-diagonal
    // squared: 2.5 + sqrt(0.5^2 + 1^2) = 3.618.
    const double lmax = 2.5 + std::sqrt(0.25 + 1.0);
    EXPECT_NEAR(3 * r[0] + 1 * r[1], lmax * r[0], 1e-14);
    EXPECT_NEAR(1 * r[0] + 2 * r[1], lmax * r[1], 1e-14);
    EXPECT_NEAR(r[0] * r[0] + r[1] * r[1], 1.0, 1e-15);
    // Equal eigenvalues leave the direction undefined; the expected answer is no rotation.
    eigen_rotation_2x2(M{1, 0, 0, 1}.data(), r.data());
    EXPECT_EQ(r, (M{1, 0, 0, 1}));
    // congruence_transform against B' A B
    const M S = sym(4, seed() + 60), Bm = random(4, 3, seed() + 61);
    M s20 = to20(S, 4, 4), b20(L20 * L20, 0.0);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) b20[i + j * L20] = Bm[i + j * 4];
    // Works in place: the 4 x 4 input in s20 is replaced by the 3 x 3 product in its top left
    // corner, both at leading dimension 20.
    congruence_transform(s20.data(), b20.data(), 4, 3);
    const M ref = naive(naive(Bm, 4, 3, true, S, 4, 4, false), 3, 4, false, Bm, 4, 3, false);
    EXPECT_LT(max_abs_diff(from20(s20.data(), 3), ref), 1e-14);
    // joint_pair_rotation of one block diagonalizes it
    M blocks(20, 0.0);
    blocks[0] = 3;   // (1,1)
    blocks[5] = 1;   // (2,1)
    blocks[10] = 1;  // (1,2)
    blocks[15] = 2;  // (2,2)
    const double w[] = {1};
    joint_pair_rotation(blocks.data(), r.data(), w, 1);
    const M B2{3, 1, 1, 2};
    const M rt = naive(naive(r, 2, 2, true, B2, 2, 2, false), 2, 2, false, r, 2, 2, false);
    EXPECT_NEAR(rt[2], 0.0, 1e-7);  // the angle adjustments use the single-precision pi
    // gram_schmidt_qr: Q R = A, Q orthonormal; a zero column is guarded
    const M G = random(5, 5, seed() + 62);
    M g = G, q(25), rr(25, 0.0);
    gram_schmidt_qr(g.data(), q.data(), rr.data(), 5, 5);
    // Only the upper triangle counts as R, so what lies below the diagonal is cleared before the
    // product is formed.
    for (int j = 0; j < 5; ++j)
        for (int i = j + 1; i < 5; ++i) rr[i + 5 * j] = 0.0;
    EXPECT_LT(max_abs_diff(naive(q, 5, 5, false, rr, 5, 5, false), G), 1e-14);
    // The second column is zero, so its norm is zero too, and dividing by it would give NaN in the
    // second column of Q.
    M z{1, 0, 0, 0};
    M qz(4), rz(4);
    gram_schmidt_qr(z.data(), qz.data(), rz.data(), 2, 2);
    EXPECT_FALSE(std::isnan(qz[2]) || std::isnan(qz[3]));
    EXPECT_EQ(rz[3], 0.0);
    // print_matrix_rows: one record per row, then an empty record
    const M p{1, 3, 2, 4};
    EXPECT_EQ(captured([&] { print_matrix_rows(p.data(), 2, 2, 6, "(2F6.2)"); }), "  1.00  2.00\n  3.00  4.00\n\n");
}

// ---------------------------------------------------------------- multiple diagonalization

struct Problem {
    // n is the order and ne the number of matrices in G, which lie one after the other, n * n
    // values each.
    int n, ne;
    M G, R;  // lda = n
};

Problem three_traits() {
    Problem p{3, 2, {}, R3};
    p.G = A1;
    p.G.insert(p.G.end(), A2.begin(), A2.end());
    return p;
}

/// Checks Q R Q' = I, Q Qinv = I and D(j,k) = 1 / (Q G(k) Q')(j,j).
void check_identities(const Problem& p, const M& Q, const M& Qi, const M& D, double offdiag_tol) {
    const int n = p.n;
    // Here the rows of Q are the new directions, so the products are Q R Q' and Q G Q', the
    // transpose of the V' A V form used for the joint routine.
    const M QRQ = naive(naive(Q, n, n, false, p.R, n, n, false), n, n, false, Q, n, n, true);
    const M QQi = naive(Q, n, n, false, Qi, n, n, false);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(QRQ[i + j * n], i == j ? 1.0 : 0.0, 1e-12);
            EXPECT_NEAR(QQi[i + j * n], i == j ? 1.0 : 0.0, 1e-12);
        }
    for (int k = 0; k < p.ne; ++k) {
        const M Gk(p.G.begin() + k * n * n, p.G.begin() + (k + 1) * n * n);
        const M A = naive(naive(Q, n, n, false, Gk, n, n, false), n, n, false, Q, n, n, true);
        for (int j = 0; j < n; ++j) {
            // A(k) is carried by the rotations and not recomputed after the re-orthonormalization
            // (nor after the single-precision restart rotation), so it matches Q G Q' to ~1e-7.
            EXPECT_NEAR(D[j + k * n] * A[j + j * n], 1.0, 1e-6);
            for (int i = 0; i < n; ++i) {
                // The bound is left to the caller: one Q can make a single G diagonal together
                // with R, but in general only comes close for two or more.
                if (i != j) { EXPECT_LT(std::fabs(A[i + j * n]), offdiag_tol); }
            }
        }
    }
}

TEST(LaDiag, OneTraitIsClosedForm) {
    const M G{3, 5}, R{12};
    M Q(1), Qi(1), D(2);
    EXPECT_EQ(captured([&] { multiple_diagonalization2(1, 1, 2, G.data(), R.data(), Q.data(), Qi.data(), D.data()); }), "");
    // With one trait, Q = 1 / sqrt(12) = 0.288675 and its inverse is sqrt(12) = 3.464102. D is R
    // over G: 12/3 = 4 and 12/5 = 2.4.
    EXPECT_NEAR(Q[0], 0.288675, 5e-7);
    EXPECT_NEAR(Qi[0], 3.464102, 5e-7);
    EXPECT_DOUBLE_EQ(D[0], 4.0);
    EXPECT_DOUBLE_EQ(D[1], 2.4);
    M D1(2);
    multiple_diagonalization(1, 1, 2, G.data(), R.data(), Q.data(), Qi.data(), D1.data());
    // With a single trait both versions must agree bit for bit.
    EXPECT_EQ(D1, D);
}

TEST(LaDiag, UnitWeightsWorkedExample) {
    const Problem p = three_traits();
    M Q(9), Qi(9), D(6);
    const std::string out = captured([&] { multiple_diagonalization2(3, 3, 2, p.G.data(), p.R.data(), Q.data(), Qi.data(), D.data()); });
    // One figure for each effect, two here. The version that searches for weights prints nothing,
    // as the next test expects.
    EXPECT_EQ(out, " relative off-diagonals in G after diagonalization:\n  0.21E-01  0.22E-01\n");
    // Written with one row per trait and one column per effect, while D is stored by columns:
    // trait j of effect k is D[j + 3 * k].
    const double d[3][2] = {{2.49047, 5.01671}, {2.75060, 8.38984}, {3.05620, 1.95193}};
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 2; ++k) EXPECT_NEAR(D[j + 3 * k], d[j][k], 5e-5);
    // Elements 0, 3 and 6 are the first row of Q.
    EXPECT_NEAR(Q[0], 0.313037, 5e-7);
    EXPECT_NEAR(Q[3], 0.002957, 5e-7);
    EXPECT_NEAR(Q[6], 0.021507, 5e-7);
    check_identities(p, Q, Qi, D, 0.1);
}

TEST(LaDiag, WeightSearchWorkedExamples) {
    const Problem p = three_traits();
    M Q(9), Qi(9), D(6);
    EXPECT_EQ(captured([&] { multiple_diagonalization(3, 3, 2, p.G.data(), p.R.data(), Q.data(), Qi.data(), D.data()); }), "");
    const double d[3][2] = {{2.52689, 4.98695}, {2.70893, 8.47602}, {3.05439, 1.95185}};
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 2; ++k) EXPECT_NEAR(D[j + 3 * k], d[j][k], 5e-5);
    check_identities(p, Q, Qi, D, 0.2);
    // two traits, two effects: best weights (1, 1000)
    Problem t{2, 2, {4, 1, 1, 3, 2, 0.3, 0.3, 1}, {10, 2, 2, 8}};
    M Q2(4), Qi2(4), D2(4), bw(2), bo(2);
    multiple_diagonalization(2, 2, 2, t.G.data(), t.R.data(), Q2.data(), Qi2.data(), D2.data(), bw.data(), bo.data());
    // The second effect gets a thousand times the weight, and its value in bo below ends about
    // 1500 times smaller than the first.
    EXPECT_EQ(bw, (M{1, 1000}));
    EXPECT_NEAR(bo[0], 0.0717789, 5e-7);
    EXPECT_NEAR(bo[1], 4.82203e-5, 5e-10);
    EXPECT_NEAR(D2[0], 2.54873, 5e-5);
    EXPECT_NEAR(D2[1], 2.69683, 5e-5);
    EXPECT_NEAR(D2[2], 4.95677, 5e-5);
    EXPECT_NEAR(D2[3], 8.02753, 5e-5);
    EXPECT_NEAR(Q2[0], 0.323538, 5e-6);
    EXPECT_NEAR(Q2[2], -0.054501, 5e-6);
    EXPECT_NEAR(Q2[1], -0.024211, 5e-6);
    EXPECT_NEAR(Q2[3], 0.358620, 5e-6);
    // The bound is wide because these weights favour the second matrix and leave the first one
    // clearly off diagonal.
    check_identities(t, Q2, Qi2, D2, 1.0);
    // a third effect: best weights (2, 1, 2)
    Problem u = t;
    // The order is still 2, so Q2 and Qi2 are reused, while D, the weights and bo need space for
    // three effects.
    u.ne = 3;
    u.G.insert(u.G.end(), {1, -0.4, -0.4, 2.5});
    M D3(6), bw3(3), bo3(3);
    multiple_diagonalization(2, 2, 3, u.G.data(), u.R.data(), Q2.data(), Qi2.data(), D3.data(), bw3.data(), bo3.data());
    EXPECT_EQ(bw3, (M{2, 1, 2}));
    EXPECT_NEAR(bo3[0], 0.030285, 5e-6);
    EXPECT_NEAR(bo3[1], 0.170951, 5e-6);
    EXPECT_NEAR(bo3[2], 0.002364, 5e-6);
    const double d3[2][3] = {{2.44709, 5.25707, 12.10266}, {2.82080, 7.34777, 2.68358}};
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(D3[j + 2 * k], d3[j][k], 5e-5);
}

TEST(LaDiag, MultipleDiagonalizationFailures) {
    Problem t{2, 1, {4, 1, 1, 3}, {10, 2, 2, 8}};
    M Q(4, 7.0), Qi(4), D(4);
    // one effect: version 2 diagonalizes exactly, version 1 has nothing to search
    const std::string out = captured([&] { multiple_diagonalization2(2, 2, 1, t.G.data(), t.R.data(), Q.data(), Qi.data(), D.data()); });
    // The printed figure is 0.10E-09 although the off-diagonals themselves are below 1e-12, as the
    // next check shows.
    EXPECT_EQ(out, " relative off-diagonals in G after diagonalization:\n  0.10E-09\n");
    check_identities(t, Q, Qi, D, 1e-12);
    expect_stop([&] { multiple_diagonalization(2, 2, 1, t.G.data(), t.R.data(), Q.data(), Qi.data(), D.data()); },
                " multiple diagonalization was fault");
    // Flag 1 answers an effect count of 0, flag 2 an order of 0, in line with statuses 1 and 2 of
    // joint_diagonalization.
    expect_stop([&] { multiple_diagonalization2(2, 2, 0, t.G.data(), t.R.data(), Q.data(), Qi.data(), D.data()); },
                kx::fio::list_text("flag=", 1, " in multiple diagonalization"));
    expect_stop([&] { multiple_diagonalization2(2, 0, 1, t.G.data(), t.R.data(), Q.data(), Qi.data(), D.data()); },
                kx::fio::list_text("flag=", 2, " in multiple diagonalization"));
    M keep(4, 7.0);
    expect_stop([&] { multiple_diagonalization2(2, 2, 6, t.G.data(), t.R.data(), keep.data(), Qi.data(), D.data()); },
                " nscr too low or too many random effects");
    // The sevens show that too many effects are rejected before Q is written.
    EXPECT_EQ(keep, M(4, 7.0));
    // a G with a negative eigenvalue: reported, and the run goes on
    Problem p = three_traits();
    // The same matrix as in the bending test, with one negative eigenvalue. It replaces the first
    // effect only, so both messages carry the number 1.
    const M Gneg = rows3({1, 2, 0.5, 2, 1, 0.3, 0.5, 0.3, 2});
    std::copy(Gneg.begin(), Gneg.end(), p.G.begin());
    M Q3(9), Qi3(9), D3(6);
    const std::string o3 = captured([&] { multiple_diagonalization2(3, 3, 2, p.G.data(), p.R.data(), Q3.data(), Qi3.data(), D3.data()); });
    EXPECT_EQ(o3.rfind(kx::fio::list_text("g(", 1, ") not positive definite") + "\n" + kx::fio::list_text("y(", 1, ") not positive definite") + "\n", 0), 0u) << o3;
    // an R with a negative eigenvalue: reported; the ratios on that eigenvector are about 1e-10
    Problem r{2, 1, {4, 1, 1, 3}, {1, 2, 2, 1}};
    const std::string o4 = captured([&] { multiple_diagonalization2(2, 2, 1, r.G.data(), r.R.data(), Q.data(), Qi.data(), D.data()); });
    EXPECT_EQ(o4.rfind(" r not positive definite\n", 0), 0u) << o4;
    // Which of the two traits falls on the negative direction is left open, so the smaller ratio
    // is tested. The limit 1e-9 leaves a factor of ten above the expected size.
    EXPECT_LT(std::min(std::fabs(D[0]), std::fabs(D[1])), 1e-9);
}

}  // namespace
