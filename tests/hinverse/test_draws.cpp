// Draws of breeding values.  The linear maps (the sparse-factor back solve and the H
// sampler) are applied to the identity, and M M' is compared with the covariance computed
// densely here: exact, not statistical.  The generator-driven draws are replayed from the
// same seeds, and the pedigree draws are also checked against A (x) V over many replicates.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/a22/a22.hpp"
#include "hinverse/draws.hpp"
#include "hinverse/factors.hpp"
#include "hinverse/fixtures/dense_ref.hpp"
#include "hinverse/fixtures/ped_cases.hpp"
#include "pedigree/subp.hpp"

using namespace kx;
using namespace kx::hinverse;
using namespace kx::test::hinv;

namespace {

// Each call gives a new state at the same starting point, so a draw and its replay see the same
// sequence as long as neither skips or adds a deviate.
randgen_state seeded() {
    randgen_state st;
    randgen::set_all_seeds(1234567, 7654321, st);
    return st;
}

// The first count deviates in the order they are generated. The tests index into this list, and so
// also pin down the order in which the draw routines consume the generator.
std::vector<r8> replay(i8 count) {
    randgen_state st = seeded();
    std::vector<r8> z(static_cast<std::size_t>(count));
    for (r8& v : z) v = static_cast<r8>(randgen::std_normal_deviate(st));
    return z;
}

/// Lower Cholesky factor by the textbook loop (positive definite V).
Mat<r8> cholesky(const Mat<r8>& V) {
    // Works column by column and reads only the lower triangle of V; the upper triangle of L keeps
    // its zeros. For V = (4 1; 1 1) it gives L(1,1) = 2, L(2,1) = 0.5 and L(2,2) = sqrt(0.75).
    const i8 k = V.rows();
    Mat<r8> L(k, k, 0.0);
    for (i8 j = 1; j <= k; ++j) {
        r8 s = V(j, j);
        for (i8 c = 1; c < j; ++c) s -= L(j, c) * L(j, c);
        L(j, j) = std::sqrt(s);
        for (i8 i = j + 1; i <= k; ++i) {
            r8 t = V(i, j);
            for (i8 c = 1; c < j; ++c) t -= L(i, c) * L(j, c);
            L(i, j) = t / L(j, j);
        }
    }
    return L;
}

TEST(Draws, DeviatesAndMvnormalRowsReplayTheGenerator) {
    const Mat<r8> V = [] {
        Mat<r8> v(3, 3);
        // The matrix is symmetric, so filling the storage in sequence gives the same V for either
        // storage order.
        const r8 e[9] = {2.0, 0.6, -0.3, 0.6, 1.0, 0.2, -0.3, 0.2, 0.5};
        for (int i = 0; i < 9; ++i) v.vec()[i] = e[i];
        return v;
    }();
    randgen_state st = seeded();
    Mat<r8> X(5, 3);
    draw_mvnormal_rows(V, X, st);
    const std::vector<r8> z = replay(15);  // column by column
    const Mat<r8> L = cholesky(V);
    for (i4 r = 1; r <= 5; ++r)
        for (i4 t = 1; t <= 3; ++t) {
            r8 want = 0.0;
            // X = Z L' with Z filled by columns of 5: row 2 uses deviates 2, 7 and 12 of the
            // sequence. The loop may run to 3 for every trait, since L(t, c) is 0 for c > t.
            for (i4 c = 1; c <= 3; ++c) want += z[static_cast<std::size_t>((c - 1) * 5 + r - 1)] * L(t, c);
            EXPECT_NEAR(X(r, t), want, 1e-14);
        }
    // Nothing drawn for n <= 0: the generator has not moved.
    randgen_state s2 = seeded();
    Vec<r8> x(4, 9.0);
    normal_deviates_vector(0, x, s2);
    normal_deviates_vector(-3, x, s2);
    EXPECT_EQ(x, Vec<r8>(4, 9.0));
    // The first two deviates of the sequence come out here, which proves that the calls with 0 and
    // -3 consumed none. The third element keeps its 9.0.
    normal_deviates_vector(2, x, s2);
    EXPECT_EQ(x(1), z[0]);
    EXPECT_EQ(x(2), z[1]);
    EXPECT_EQ(x(3), 9.0);
    // A trait without variance gets a zero column.
    Mat<r8> V0 = V;
    // Row and column 2 are both cleared, which leaves V singular. The helper cholesky would divide
    // by zero on it, so only the zero column is checked here.
    for (i4 i = 1; i <= 3; ++i) V0(2, i) = V0(i, 2) = 0.0;
    draw_mvnormal_rows(V0, X, s2);
    for (i4 r = 1; r <= 5; ++r) EXPECT_EQ(X(r, 2), 0.0);
}

/// The sub-pedigree of every animal of a case.
ped::Subp whole(const PedCase& c) {
    ped::Subp s;
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value; a failure is reported and the test goes on.
    EXPECT_EQ(ped::extract_subpedigree(c.genid, c.ped, c.F, s, false, true), 0);
    return s;
}

TEST(Draws, PedigreeDrawsHaveCovarianceAKroneckerV) {
    const PedCase c = make_case(12, 3, 4, 0, 1701);
    const ped::Subp s = whole(c);
    Mat<r8> V(2, 2);
    V(1, 1) = 1.0;
    V(2, 2) = 0.5;
    V(1, 2) = V(2, 1) = 0.3;
    const i4 R = 20000, N = c.n;
    // Element a counts animals within traits, as the columns of U are stored: with N = 12, a = 14
    // is animal 3 of trait 2. The arrays gather sums and cross products, so the replicates need
    // not be kept.
    std::vector<r8> sum(static_cast<std::size_t>(2 * N), 0.0), cross(static_cast<std::size_t>(4 * N * N), 0.0);
    randgen_state st = seeded();
    Mat<r8> U(N, 2);
    for (i4 r = 0; r < R; ++r) {
        // The state runs on from one replicate to the next; seeding it again in the loop would
        // repeat the same draw.
        draw_bv_from_pedigree(s, V, U, st);
        for (i4 a = 0; a < 2 * N; ++a) {
            sum[a] += U.vec()[a];
            for (i4 b = 0; b < 2 * N; ++b) cross[a * 2 * N + b] += U.vec()[a] * U.vec()[b];
        }
    }
    i4 worst_sigmas = 0;
    for (i4 a = 0; a < 2 * N; ++a)
        for (i4 b = 0; b < 2 * N; ++b) {
            const i4 ia = a % N + 1, ta = a / N + 1, ib = b % N + 1, tb = b / N + 1;
            const r8 want = c.A(ia, ib) * V(ta, tb);
            const r8 var_a = c.A(ia, ia) * V(ta, ta), var_b = c.A(ib, ib) * V(tb, tb);
            // Sample covariance from the sums, with divisor R - 1.
            const r8 got = (cross[a * 2 * N + b] - sum[a] * sum[b] / R) / (R - 1);
            // Standard error of a sample covariance of normal variables. For unit variances, no
            // covariance and 20000 replicates it is about 0.007, so the limit of 5 errors is about
            // 0.035.
            const r8 se = std::sqrt((var_a * var_b + want * want) / R);
            EXPECT_NEAR(got, want, 5.0 * se) << ia << "," << ib << " traits " << ta << "," << tb;
            // The cast drops the fraction, so a deviation of 4.9 errors counts as 4 and passes the
            // final check.
            worst_sigmas = std::max<i4>(worst_sigmas, static_cast<i4>(std::fabs(got - want) / se));
        }
    EXPECT_LE(worst_sigmas, 4);
}

TEST(Draws, FoundersAreTheFactorTimesTheirDeviatesAnimalByAnimal) {
    // Founders have no parent average and a Mendelian variance of 1, so each row of U is just the
    // factor of V times the animal's own deviates.
    const PedCase c = make_case(4, 4, 0, 0, 3);  // founders only
    const ped::Subp s = whole(c);
    Mat<r8> V(2, 2);
    V(1, 1) = 4.0;
    V(2, 2) = 1.0;
    V(1, 2) = V(2, 1) = 1.0;
    randgen_state st = seeded();
    Mat<r8> U(4, 2);
    draw_bv_from_pedigree(s, V, U, st);
    const std::vector<r8> z = replay(8);
    const Mat<r8> L = cholesky(V);
    for (i4 i = 1; i <= 4; ++i) {  // position p drew deviates 2p-1, 2p
        // Deviates are consumed in the order of the sub-pedigree, both traits of one animal
        // together, while U is indexed by the source number; iperm leads from one to the other. An
        // animal at position 3 uses deviates 5 and 6.
        const i4 p = s.iperm(i);
        const r8 z1 = z[static_cast<std::size_t>(2 * p - 2)], z2 = z[static_cast<std::size_t>(2 * p - 1)];
        EXPECT_NEAR(U(i, 1), L(1, 1) * z1, 1e-14);
        EXPECT_NEAR(U(i, 2), L(2, 1) * z1 + L(2, 2) * z2, 1e-14);
    }
}

// Row storage with indices from 1: row i takes entries ia(i) to ia(i+1) - 1, so ia has n + 1
// elements. The first entry of a row is its D; the unit diagonal of M is not stored.
struct SparseFactor {
    i4 n;
    Vec<i4> ia, ja;
    Vec<r8> a;
};

/// Rows of (D, M): D(i) first, then M(i, j) for the listed j > i.
SparseFactor factor_of(const std::vector<r8>& D, const std::vector<std::vector<std::pair<i4, r8>>>& rows) {
    SparseFactor f;
    f.n = static_cast<i4>(D.size());
    std::vector<i4> ia{1}, ja;
    std::vector<r8> a;
    for (i4 i = 1; i <= f.n; ++i) {
        ja.push_back(i);
        a.push_back(D[static_cast<std::size_t>(i - 1)]);
        // The listed columns must lie above the diagonal, j > i, because the back solve goes from
        // the last row up and needs x(j) before x(i). This is not checked here.
        for (auto [j, v] : rows[static_cast<std::size_t>(i - 1)]) {
            ja.push_back(j);
            a.push_back(v);
        }
        // Start of the next row, one past the entries so far: a first row with D and two further
        // terms puts the start of row 2 at 4.
        ia.push_back(static_cast<i4>(ja.size()) + 1);
    }
    f.ia = Vec<i4>::from(ia);
    f.ja = Vec<i4>::from(ja);
    f.a = Vec<r8>::from(a);
    return f;
}

// Solves for one unit vector at a time, in place, so column col of S is the image of deviate col.
// For independent unit deviates the covariance of the solution is then exactly S S'.
Mat<r8> backsolve_map(const SparseFactor& f) {
    Mat<r8> S(f.n, f.n);
    for (i4 col = 1; col <= f.n; ++col) {
        Vec<r8> x(f.n, 0.0);
        x(col) = 1.0;
        sparse_factor_backsolve(f.n, f.ia, f.ja, f.a, x);
        for (i4 i = 1; i <= f.n; ++i) S(i, col) = x(i);
    }
    return S;
}

TEST(Draws, SparseFactorBacksolveHasCovarianceTheInverseOfQ) {
    const SparseFactor f = factor_of({2.0, 0.5, 1.5, 3.0, 1.0},
                                     {{{2, -0.4}, {4, 0.3}}, {{3, 0.7}}, {{5, -0.2}}, {{5, 0.9}}, {}});
    // Q = M' diag(D) M, dense.
    Dense M = zeros(5), Q = zeros(5);
    for (i4 i = 1; i <= 5; ++i) {
        M[i - 1][i - 1] = 1.0;
        // Begins one past ia(i), because the first entry of the row is D(i) and not an element of
        // M.
        for (i4 e = f.ia(i) + 1; e < f.ia(i + 1); ++e) M[i - 1][f.ja(e) - 1] = f.a(e);
    }
    for (i4 i = 0; i < 5; ++i)
        for (i4 j = 0; j < 5; ++j)
            for (i4 r = 0; r < 5; ++r) Q[i][j] += M[r][i] * f.a(f.ia(r + 1)) * M[r][j];
    // The solve finds x in M x = D^(-1/2) z, whose covariance is inv(M) inv(D) inv(M)', the
    // inverse of Q = M' D M.
    const Dense Qi = inverse(Q), SS = times_transpose(backsolve_map(f));
    for (i4 i = 0; i < 5; ++i)
        for (i4 j = 0; j < 5; ++j) EXPECT_NEAR(SS[i][j], Qi[i][j], 1e-13);
    // A row whose D is 0 is not divided; its further terms are still subtracted.
    const SparseFactor z = factor_of({4.0, 0.0}, {{{2, 0.5}}, {}});
    Vec<r8> x{2.0, 3.0};
    sparse_factor_backsolve(2, z.ia, z.ja, z.a, x);
    EXPECT_EQ(x(2), 3.0);
    // x(1) is first scaled by 1 / sqrt(4) and then loses 0.5 times x(2): 1 - 1.5 = -0.5.
    EXPECT_EQ(x(1), 2.0 / 2.0 - 0.5 * 3.0);
}

TEST(Draws, BacksolveWithThePedigreeFactorGivesCovarianceA) {
    // Numbered with parents after progeny: code k here is animal n+1-k of the case.
    const PedCase c = make_case(15, 4, 0, 0, 77);
    const i4 n = c.n;
    // The inverse of A is (I - P)' diag(1/d) (I - P), where P has 0.5 for each known parent. That
    // is the factor form above, with D = 1/d and -0.5 at the parents.
    Vec<r8> d(n);
    mendelian_sampling_d(c.ped, c.F, d);
    std::vector<r8> D(static_cast<std::size_t>(n));
    std::vector<std::vector<std::pair<i4, r8>>> rows(static_cast<std::size_t>(n));
    for (i4 k = 1; k <= n; ++k) {
        // The numbers are reversed because the factor needs j > i: parents come before progeny in
        // the case, so after the reversal their codes are the larger ones.
        const i4 animal = n + 1 - k;
        D[static_cast<std::size_t>(k - 1)] = 1.0 / d(animal);
        // The map adds up contributions, so an animal with the same parent on both sides would get
        // one entry of -1 and not two entries in the same column. It also gives the columns in
        // ascending order.
        std::map<i4, r8> parents;
        for (i4 r = 1; r <= 2; ++r)
            if (c.ped(r, animal) >= 1) parents[n + 1 - c.ped(r, animal)] += -0.5;
        for (auto [j, v] : parents) rows[static_cast<std::size_t>(k - 1)].push_back({j, v});
    }
    const Dense SS = times_transpose(backsolve_map(factor_of(D, rows)));
    // Both indices are turned back to the numbering of the case before the comparison with A.
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= n; ++j) EXPECT_NEAR(SS[i - 1][j - 1], c.A(n + 1 - i, n + 1 - j), 1e-12);
}

TEST(Draws, MendelianSamplingAndIndicesAboveThreshold) {
    // Animal 1 has no parents, animal 2 has one, animal 3 has both 1 and 2, and animal 4 has only
    // a code beyond the pedigree.
    ped::PedArray p(2, 4, 0);
    p(1, 2) = 1;
    p(1, 3) = 1;
    p(2, 3) = 2;
    p(2, 4) = 9;  // outside 1..n: missing
    Vec<r8> F = Vec<r8>::bounds(0, 9, 0.0);
    F(1) = 1.0;
    F(2) = 0.5;
    // A real value at the outside code: if it were used, d(4) would be 0.75 - 0.25 * 0.7 = 0.575
    // and not 1.
    F(9) = 0.7;
    Vec<r8> d(4);
    mendelian_sampling_d(p, F, d);
    EXPECT_EQ(d(1), 1.0);
    EXPECT_EQ(d(2), 0.5);  // inbred parent F = 1, the other missing
    // Both parents known: 0.5 - 0.25 * (1 + 0.5) = 0.125.
    EXPECT_EQ(d(3), 0.5 - 0.25 * 1.5);
    EXPECT_EQ(d(4), 1.0);
    Vec<i4> v{3, 7, 5, 9, 5}, idx(5, -1);
    indices_above_threshold(5, 5, v, idx);
    // The comparison is strict: of 3, 7, 5, 9, 5 only 7 and 9 exceed 5, at positions 2 and 4. The
    // rest of idx is set to 0 and does not keep its -1.
    EXPECT_EQ(idx, (Vec<i4>{2, 4, 0, 0, 0}));
    indices_above_threshold(5, 9, v, idx);
    EXPECT_EQ(idx, Vec<i4>(5, 0));
}

// ---- draws with covariance H ------------------------------------------------------------------

enum class Form { dense_g, dense_gi, apy_gi };

// One pedigree with its A22 inverse components and the genomic factors in all three forms. G has
// to belong to the factor under test, since reference_h builds H from it.
struct HCase {
    PedCase ped;
    ped::Subp s;
    a22::a22ic ic;
    Dense G;  // genotyped order (the G the draws must reproduce)
    sparsem::densem Fg, Fi;
    ApyCase ac;    // the APY case of the G-inverse factor
    ApyRecord apy;
};

// Leaves G, Fg and Fi unset, so use_dense must follow before a dense factor or reference_h is
// used. The APY core comes from ncore here; the pedigree case itself is made with no core.
HCase make_h(i4 n, i4 ngen, i4 ncore, unsigned seed) {
    HCase h;
    h.ped = make_case(n, 5, ngen, 0, seed);
    h.s = whole(h.ped);
    test::captured([&] { a22::compute_a22_inverse_components(h.s, h.ic); });
    std::mt19937 rng(seed + 1);
    const Dense G0 = random_g(ngen, rng);
    h.ac = make_apy_from(G0, ncore, rng);
    h.apy = inverse_blocks(h.ac);
    i4 info = -1;
    cholesky_ApyGi(h.apy, info);
    EXPECT_EQ(info, 0);
    return h;
}

// Sets the reference G and both dense factors from one matrix, so a draw through G and one through
// its inverse must reach the same H. The size of G must be the number of genotyped animals.
void use_dense(HCase& h, const Dense& G) {
    const i4 g = static_cast<i4>(G.size());
    h.G = G;
    const Dense Gi = inverse(G);
    h.Fg.n = h.Fi.n = g;
    h.Fg.x = Mat<r8>(g, g);
    h.Fi.x = Mat<r8>(g, g);
    for (i4 i = 1; i <= g; ++i)
        for (i4 j = 1; j <= g; ++j) {
            h.Fg.x(i, j) = G[i - 1][j - 1];
            h.Fi.x(i, j) = Gi[i - 1][j - 1];
        }
    i4 info = -1;
    // Until here Fg and Fi hold the full matrices; the draws need them factored.
    dense_factor_cholesky(h.Fg, info);
    EXPECT_EQ(info, 0);
    dense_factor_cholesky(h.Fi, info);
    EXPECT_EQ(info, 0);
}

/// H in the source numbering: A + T (G - A22) T', T = A(:, genotyped) inv(A22).
Dense reference_h(const HCase& h) {
    const PedCase& c = h.ped;
    const i4 n = c.n, g = c.ngen();
    Dense A22 = zeros(g);
    // Taken in the order of genid, which must also be the order of G, as the two are subtracted
    // element by element below.
    for (i4 i = 1; i <= g; ++i)
        for (i4 j = 1; j <= g; ++j) A22[i - 1][j - 1] = c.A(c.genid(i), c.genid(j));
    const Dense A22i = inverse(A22);
    std::vector<std::vector<r8>> T(static_cast<std::size_t>(n), std::vector<r8>(static_cast<std::size_t>(g), 0.0));
    // For a genotyped animal the row of T is a unit vector, so the correction turns its A22
    // elements into those of G. The others receive it through their regression on the genotyped.
    for (i4 a = 1; a <= n; ++a)
        for (i4 j = 1; j <= g; ++j)
            for (i4 l = 1; l <= g; ++l) T[a - 1][j - 1] += c.A(a, c.genid(l)) * A22i[l - 1][j - 1];
    Dense H = zeros(n);
    for (i4 a = 1; a <= n; ++a)
        for (i4 b = 1; b <= n; ++b) {
            r8 s = c.A(a, b);
            for (i4 j = 0; j < g; ++j)
                for (i4 l = 0; l < g; ++l) s += T[a - 1][j] * (h.G[j][l] - A22[j][l]) * T[b - 1][l];
            H[a - 1][b - 1] = s;
        }
    return H;
}

struct HParam {
    Form form;
    i4 n, ngen, ncore;
};
// Each draw in a scratch directory of its own: the sparse factor of H is ordered by the
// sparse package, which writes its ordering file (dorvikm.ord) into the working directory.
class DrawsFromH : public test::ScratchDir, public testing::WithParamInterface<HParam> {};

TEST_P(DrawsFromH, TheMapAppliedToTheIdentityHasCovarianceH) {
    const HParam p = GetParam();
    HCase h = make_h(p.n, p.ngen, p.ncore, test::test_seed("DrawsFromH") + p.ngen);
    // The G the genotyped part must reproduce: the APY G for the APY form.
    if (p.form == Form::apy_gi) {
        // The APY inverse is in general not the inverse of the G it was built from, so the
        // reference takes the dense G that belongs to the APY form.
        use_dense(h, apyg_file_order(h.ac));
    } else {
        std::mt19937 rng(99);
        use_dense(h, random_g(p.ngen, rng));
    }
    // With the identity as deviates, U comes back as the matrix of the whole map, and U U' is the
    // covariance of the draws without sampling error.
    Mat<r8> U = identity(p.n);
    switch (p.form) {
        case Form::dense_g: draw_bv_from_H(h.s, h.ic, U, &h.Fg); break;
        case Form::dense_gi: draw_bv_from_H(h.s, h.ic, U, nullptr, &h.Fi); break;
        case Form::apy_gi: draw_bv_from_H(h.s, h.ic, U, nullptr, nullptr, &h.apy); break;
    }
    const Dense H = reference_h(h), MM = times_transpose(U);
    for (i4 a = 0; a < p.n; ++a)
        for (i4 b = 0; b < p.n; ++b) EXPECT_NEAR(MM[a][b], H[a][b], 1e-10) << a + 1 << "," << b + 1;
}

// With 30 animals and 10 genotyped both parts of the map take part; with 12 of 12 genotyped there
// is no other animal and H is G itself.
INSTANTIATE_TEST_SUITE_P(Forms, DrawsFromH,
                         testing::Values(HParam{Form::dense_g, 30, 10, 0}, HParam{Form::dense_gi, 30, 10, 0},
                                         HParam{Form::apy_gi, 30, 10, 4}, HParam{Form::dense_g, 12, 12, 0},
                                         HParam{Form::apy_gi, 12, 12, 5}));

class DrawsFromHChecks : public test::ScratchDir {};  // as DrawsFromH

TEST_F(DrawsFromHChecks, FactorsAndSizesAreCheckedBeforeUIsTouched) {
    HCase h = make_h(20, 6, 3, 5);
    std::mt19937 rng(3);
    use_dense(h, random_g(6, rng));
    // Filled with 1.5 and copied, so the comparison after the refused calls shows any element that
    // was changed before the checks were done.
    Mat<r8> U(20, 2, 1.5);
    const Mat<r8> U0 = U;
    test::expect_stop([&] { draw_bv_from_H(h.s, h.ic, U); }, "ERROR in draw_bv_from_H: no genomic factor");
    test::expect_stop([&] { draw_bv_from_H(h.s, h.ic, U, &h.Fg, &h.Fi); },
                      "ERROR in draw_bv_from_H: more than 1 genomic factor");
    test::expect_stop([&] { draw_bv_from_H(h.s, h.ic, U, &h.Fg, &h.Fi, &h.apy); },
                      "ERROR in draw_bv_from_H: more than 1 genomic factor");
    Mat<r8> U21(21, 2), U19(19, 2);
    test::expect_stop([&] { draw_bv_from_H(h.s, h.ic, U21, &h.Fg); },
                      "ERROR in draw_bv_from_H: size mismatch between subped and U");
    test::expect_stop([&] { draw_bv_from_H(h.s, h.ic, U19, &h.Fg); },
                      "ERROR in draw_bv_from_H: size mismatch between subped and U");
    sparsem::densem small = h.Fg;
    // Only the stated order is changed, to 5 against 6 genotyped animals. The wording of this stop
    // is left open; that one happens is what counts.
    small.n = 5;
    EXPECT_NE(test::stop_message([&] { draw_bv_from_H(h.s, h.ic, U, &small); }), "<no stop>");
    EXPECT_EQ(U, U0);
    // Same deviates, same draws; zero columns pass unchanged.
    Mat<r8> V1 = U, V2 = U;
    // U holds the deviates on entry and the draws on return, so each call needs its own copy. The
    // map uses no generator, hence the exact equality.
    draw_bv_from_H(h.s, h.ic, V1, &h.Fg);
    draw_bv_from_H(h.s, h.ic, V2, &h.Fg);
    EXPECT_EQ(V1, V2);
    Mat<r8> none(20, 0);
    draw_bv_from_H(h.s, h.ic, none, &h.Fg);
}

}  // namespace
