// Genetic-group columns Q2 (hand-worked pedigrees, both entries, refusals), their products
// with dense, APY and component inverses against products formed here, opposing-homozygote
// counts and the two matrix functions.
#include <gtest/gtest.h>

#include <random>

#include "genomic/a22i/fixtures/a22i_fixture.hpp"
#include "genomic/apy/apy.hpp"
#include "storage/sparsem.hpp"

namespace kx::test {
namespace {

/// Parents by code (index 0 unused) as the 2 x n array of the pedigree library.
ped::PedArray parents(const std::vector<std::pair<int, int>>& sd) {
    // Codes 1 to n are animals and 0 is an unknown parent. A code above n stands for the group
    // column code - n, so the tests' choice of n decides what each pair means.
    const int n = static_cast<int>(sd.size());
    ped::PedArray p(2, n, 0);
    for (int i = 1; i <= n; ++i) {
        p(1, i) = sd[i - 1].first;
        p(2, i) = sd[i - 1].second;
    }
    return p;
}

// Each row of Q2 is half the sire's row plus half the dam's, an unknown parent adding nothing.
// Animal 2 (g1 x g2) is (0.5, 0.5), so animal 3 (g1 x 2) is 0.5 + 0.25 = 0.75 and 0.25. Animal 4
// is (0.5, 0), 5 and 6 are (0.25, 0), and 7 is 0.125 + 0.125 = 0.25.
TEST(A22iGroups, Q2HandWorked) {
    const int g1 = 8, g2 = 9;  // n = 7
    // 1: g1 x unknown; 2: g1 x g2; 3: g1 x 2; 4: g1 x unknown; 5, 6: 4 x unknown; 7: 5 x 6
    const ped::PedArray p = parents({{g1, 0}, {g1, g2}, {g1, 2}, {g1, 0}, {4, 0}, {4, 0}, {5, 6}});
    // The list mixes animals with the two special codes: 0 must give a row of zeros, and a group
    // code the unit row of its own column. The order is neither sorted nor parents first, so rows
    // must follow genid and not the pedigree.
    const Vec<i4> genid{1, 3, 7, 0, g2, 2};
    const double want[6][2] = {{0.5, 0}, {0.75, 0.25}, {0.25, 0}, {0, 0}, {0, 1}, {0.5, 0.5}};
    for (int form = 0; form < 3; ++form) {
        // The fill of -9 shows that every element is overwritten, also in the zero row of code 0.
        Mat<r8> Q(6, 2, -9.0);
        if (form == 2)
            grm::CALCULATE_Q2_SUBPED(p, genid, Q);
        else
            grm::CALCULATE_Q2(p, genid, Q, form == 1);
        for (int k = 1; k <= 6; ++k)
            for (int c = 1; c <= 2; ++c) EXPECT_DOUBLE_EQ(Q(k, c), want[k - 1][c - 1]) << form << " " << k;
    }
    Vec<r8> t(2, 0.0);
    // With weight 1.0 and starting from animal 7 itself, the walk adds that animal's whole row to
    // t, hence 0.25 in the first column.
    grm::q2_parent_contribution(7, 1.0, p, t);
    EXPECT_DOUBLE_EQ(t(1), 0.25);
    // With no columns the call must return normally and leave Q empty, although the pedigree holds
    // group codes 8 and 9 that would lie beyond the columns.
    Mat<r8> none(6, 0);
    grm::CALCULATE_Q2(p, genid, none);
    EXPECT_EQ(none.size(), 0);
}

TEST(A22iGroups, Q2RefusesLoopsAndCodesBeyondColumns) {
    const ped::PedArray wide = parents({{4, 0}, {1, 5}});  // code 5 = group 3 of n = 2
    Mat<r8> Q(2, 2, 0.0);
    const Vec<i4> genid{2, 1};
    kx::test::Run r = run_captured([&] { grm::CALCULATE_Q2(wide, genid, Q); });
    EXPECT_EQ(r.stop, "ERROR: CALCULATE_Q2: group code 5 is beyond the 2 columns of Q2");
    r = run_captured([&] { grm::CALCULATE_Q2_SUBPED(wide, genid, Q); });
    EXPECT_TRUE(r.stopped);
    // Animals 1 and 2 are each other's sire. Their dams 4 and 3 are groups 2 and 1, both within
    // the two columns, so the loop is the one reason left for a stop.
    const ped::PedArray loop = parents({{2, 4}, {1, 3}});
    for (int form = 0; form < 2; ++form) {
        r = run_captured([&] {
            if (form == 0)
                grm::CALCULATE_Q2(loop, genid, Q);
            else
                grm::CALCULATE_Q2_SUBPED(loop, genid, Q);
        });
        EXPECT_TRUE(r.stopped) << form;
        EXPECT_NE(r.stop.find("loop"), std::string::npos) << r.stop;
    }
}

// The reference follows every ancestral path separately for each genotyped animal, without sharing
// results, so it is independent of the order in which the two entries visit the pedigree.
TEST(A22iGroups, Q2RandomPedigreeAgreesWithPathWalk) {
    std::mt19937 rng(test_seed("Q2Random"));
    const TestPed tp = random_pedigree(200, 20, rng, 0.3, 25);
    ped::PedArray p(2, 200, 0);
    std::uniform_int_distribution<int> grp(1, 3);
    for (int i = 1; i <= 200; ++i) {
        // An unknown sire becomes one of the group codes 201 to 203. For dams, animals with a
        // number divisible by 7 keep 0, so that rows summing to less than one also occur.
        p(1, i) = tp.sire[i] ? tp.sire[i] : 200 + grp(rng);
        p(2, i) = tp.dam[i] ? tp.dam[i] : (i % 7 == 0 ? 0 : 200 + grp(rng));
    }
    const std::vector<int> gen = pick_genotyped(200, 30, rng);
    Vec<i4> genid(30, 0);
    for (int k = 1; k <= 30; ++k) genid(k) = gen[k - 1];
    Mat<r8> Qa(30, 3), Qb(30, 3);
    grm::CALCULATE_Q2(p, genid, Qa, true);
    grm::CALCULATE_Q2_SUBPED(p, genid, Qb);
    for (int k = 1; k <= 30; ++k) {
        Vec<r8> t(3, 0.0);
        // The function adds into t, so the two calls with weight 0.5 build the animal's row from
        // its two parents. That is why t must start at zero for each animal.
        grm::q2_parent_contribution(p(1, genid(k)), 0.5, p, t);
        grm::q2_parent_contribution(p(2, genid(k)), 0.5, p, t);
        for (int c = 1; c <= 3; ++c) {
            EXPECT_NEAR(Qa(k, c), t(c), 1e-14);
            EXPECT_NEAR(Qb(k, c), t(c), 1e-14);
        }
    }
}

// Holds a random 9 x 3 Q and a symmetric 9 x 9 G beside the base fixture's pedigree and its
// reference inverse ref. The tests pass these in each accepted form and let error() compare the
// results with plain loops.
class A22iProducts : public A22iRandomPedigree {
protected:
    void SetUp() override {
        A22iRandomPedigree::SetUp();
        // A fatal assertion inside make leaves only make itself, so the wrapper is needed to end
        // SetUp too. error() reads ref as 9 x 9, hence the sizes in this class have to change
        // together with the last argument.
        ASSERT_NO_FATAL_FAILURE(make("A22iProducts", 80, 10, 0.15, 25, 0.0, 9));
        std::uniform_real_distribution<double> u(0.0, 1.0);
        Q = Mat<r8>(9, 3, 0.0);
        for (r8& v : Q.vec()) v = u(rng);
        G = Dense(9, std::vector<double>(9));
        // One draw serves both mirrored elements, which keeps G exactly symmetric. The diagonal
        // lies in [4, 5) and the rest in [0, 1).
        for (int i = 0; i < 9; ++i)
            for (int j = 0; j <= i; ++j) G[i][j] = G[j][i] = u(rng) + (i == j ? 4.0 : 0.0);
    }
    // Dense counts from 0 and densem from 1, so every index shifts by one.
    static sparsem::densem dense(const Dense& D) {
        sparsem::densem m;
        sparsem::init_densem(m, static_cast<i4>(D.size()));
        for (std::size_t i = 0; i < D.size(); ++i)
            for (std::size_t j = 0; j < D.size(); ++j) m.x(i + 1, j + 1) = D[i][j];
        return m;
    }
    /// Largest difference of GQ from wg G Q + wa ref Q and of QGQ from Q' GQ.
    double error(const Mat<r8>& GQ, const Mat<r8>& QGQ, double wg, double wa, const Dense& Gd) const {
        // One figure covers both outputs, so a test needs a single bound on it.
        double e = 0;
        Dense want(9, std::vector<double>(3, 0.0));
        for (int i = 0; i < 9; ++i)
            for (int c = 0; c < 3; ++c) {
                for (int k = 0; k < 9; ++k) want[i][c] += (wg * Gd[i][k] + wa * ref[i][k]) * Q(k + 1, c + 1);
                e = std::max(e, std::abs(GQ(i + 1, c + 1) - want[i][c]));
            }
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                double s = 0;
                // The reference for QGQ is built from want and not from the returned GQ, so a
                // mistake in GQ cannot cancel out in QGQ.
                for (int i = 0; i < 9; ++i) s += Q(i + 1, a + 1) * want[i][b];
                e = std::max(e, std::abs(QGQ(a + 1, b + 1) - s));
            }
        return e;
    }
    Dense G;
    Mat<r8> Q;
};

TEST_F(A22iProducts, DenseAndComponentFormsAgreeWithDirectProducts) {
    const sparsem::densem Gi = dense(G), A22i = dense(ref);
    const auto& r = cx->a22;
    // The parts are pointers into the context's components, not copies. They must stay in place
    // while the calls below use them.
    const grm::a22i_parts parts{&r.Ai11f, &r.Ai21, &r.Ai22, &r.iperm};
    Mat<r8> GQ, QGQ;
    grm::gi_times_q_products(Q, GQ, QGQ, 1.0, -1.0, &Gi, nullptr, &A22i);
    EXPECT_LT(error(GQ, QGQ, 1.0, -1.0, G), 1e-12);
    // No dense A22 inverse is given here, so the second term has to come from the components.
    // Weights other than 1 and -1 show that each term gets its own factor.
    grm::gi_times_q_products(Q, GQ, QGQ, 0.7, -0.4, &Gi, nullptr, nullptr, parts);
    EXPECT_LT(error(GQ, QGQ, 0.7, -0.4, G), 1e-12);
    // without a G-inverse and zero_first false, the caller's GQ receives the A22-inverse term
    Mat<r8> start(9, 3, 0.0);
    for (int i = 1; i <= 9; ++i)
        for (int c = 1; c <= 3; ++c)
            for (int k = 1; k <= 9; ++k) start(i, c) += G[i - 1][k - 1] * Q(k, c);
    GQ = start;
    // The weight 5.0 must have no effect, since no G-inverse is passed. The expected weights are
    // therefore 1.0 for the G Q already in GQ and 2.0 for the added term, and QGQ has to include
    // both.
    grm::gi_times_q_products(Q, GQ, QGQ, 5.0, 2.0, nullptr, nullptr, nullptr, parts, false);
    EXPECT_LT(error(GQ, QGQ, 1.0, 2.0, G), 1e-12);
    for (int i = 1; i <= 9; ++i)
        for (int j = 1; j <= 9; ++j) {
            EXPECT_NEAR(grm::A22i_element(i, j, *cx), ref[i - 1][j - 1], 1e-12);
            // Both orders of the indices must give the same element, with a tighter bound than the
            // one against the reference inverse.
            EXPECT_NEAR(grm::A22i_element(i, j, *cx), grm::A22i_element(j, i, *cx), 1e-14);
        }
    // printing below 10 animals
    const kx::test::Run out = run_captured([&] { grm::gi_times_q_products(Q, GQ, QGQ, 1.0, 1.0, &Gi, nullptr, &A22i, {}, true, 1); });
    // Just the headings are matched, so the layout of the numbers may change without breaking the
    // test.
    EXPECT_NE(out.out.find("denseGi\n"), std::string::npos);
    EXPECT_NE(out.out.find("\nQ2*GimA22i*Q2\n"), std::string::npos);
}

// The blocks are filled with random numbers rather than with a real APY inverse, because the
// product must hold for whatever values they contain. The reference places the same blocks in one
// dense matrix and multiplies by plain loops.
TEST_F(A22iProducts, ApyBlocksEqualTheirDenseAssembly) {
    apy::apy a;
    // Core animals 1, 3, 6 and 8 are scattered among the 9, so a product that confused genotype
    // order with core-first order would differ from the reference.
    const std::vector<bool> core = {true, false, true, false, false, true, false, true, false};
    set_apy(a, core);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int nc = a.nCore;
    for (int i = 1; i <= nc; ++i)
        for (int j = 1; j <= i; ++j) a.Gpp(i, j) = a.Gpp(j, i) = u(rng) + (i == j ? 3.0 : 0.0);
    for (r8& v : a.Gpy.vec()) v = u(rng);
    for (r8& v : a.gyy.vec()) v = 1.0 + u(rng) * 0.5;
    for (bool with_gpy : {true, false}) {
        // k and l run in core-first order: up to nc they are core, above it noncore. Between two
        // different noncore animals the element stays zero, since just the diagonal gyy is stored.
        Dense B(9, std::vector<double>(9, 0.0));  // genotype order
        for (int k = 1; k <= 9; ++k)
            for (int l = 1; l <= 9; ++l) {
                double v = 0;
                if (k <= nc && l <= nc)
                    v = a.Gpp(k, l);
                else if (k <= nc)
                    v = with_gpy ? a.Gpy(k, l - nc) : 0.0;
                else if (l <= nc)
                    v = with_gpy ? a.Gpy(l, k - nc) : 0.0;
                else if (k == l)
                    v = a.gyy(k - nc);
                // iperm leads from a core-first position to the genotype position, so B ends in
                // the order of the rows of Q.
                B[a.iperm(k) - 1][a.iperm(l) - 1] = v;
            }
        // The fill of 77 must vanish, as the call is asked to start from zero and not to add.
        Mat<r8> GQ(9, 3, 77.0), QGQ;
        grm::ApyGi_times_Q(GQ, 0.8, a, Q, true, with_gpy);
        double e = 0;
        for (int i = 1; i <= 9; ++i)
            for (int c = 1; c <= 3; ++c) {
                double s = 0;
                for (int k = 1; k <= 9; ++k) s += 0.8 * B[i - 1][k - 1] * Q(k, c);
                e = std::max(e, std::abs(GQ(i, c) - s));
            }
        EXPECT_LT(e, 1e-12) << with_gpy;
        // The general entry has no argument here for leaving out Gpy, so it is compared only in
        // the round whose B contains that block. Weight 0.0 removes the ref term from the expected
        // value.
        if (with_gpy) {
            grm::gi_times_q_products(Q, GQ, QGQ, 1.0, 0.0, nullptr, &a);
            EXPECT_LT(error(GQ, QGQ, 1.0, 0.0, B), 1e-12);
        }
    }
    // An emptied Gpy has to stop the default call instead of being taken as zeros.
    a.Gpy = Mat<r8>();
    const kx::test::Run r = run_captured([&] {
        Mat<r8> GQ;
        grm::ApyGi_times_Q(GQ, 1.0, a, Q);
    });
    EXPECT_EQ(r.stop, "ERROR: ApyGi_times_Q() Gpy is not associated.");
}

TEST(A22iOhm, CountsAndMatrixFunctions) {
    // animals as rows: (2,0,0), (0,2,5), (1,5,1), (2,2,0)
    const double g[4][3] = {{2, 0, 0}, {0, 2, 5}, {1, 5, 1}, {2, 2, 0}};
    // Mp is the transpose of M, markers by animals, so both layouts carry the same genotypes.
    Mat<r8> M(4, 3), Mp(3, 4);
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 3; ++j) M(i, j) = Mp(j, i) = g[i - 1][j - 1];
    // A marker counts when one animal has 0 and the other 2. Animals 1 and 2 differ so at markers
    // 1 and 2, giving 2, while 0 against the code 5 at marker 3 does not count. Animal 3 has no 0
    // or 2, so its row is zero.
    const double want[4][4] = {{0, 2, 0, 1}, {2, 0, 0, 1}, {0, 0, 0, 0}, {1, 1, 0, 0}};
    Mat<r8> O, Op;
    grm::CALCULATE_OHM(M, O);
    const kx::test::Run r = run_captured([&] { grm::CALCULATE_OHM(Mp, Op, true); });
    // The transposed layout prints this notice, yet its counts must still be complete, as the
    // comparison of Op below shows.
    EXPECT_EQ(r.out, " not available yet: calculate_omh_Mp\n");
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) {
            EXPECT_EQ(O(i, j), want[i - 1][j - 1]);
            EXPECT_EQ(Op(i, j), want[i - 1][j - 1]);
        }
    Mat<r8> C(2, 2);
    C(1, 1) = 4;
    C(2, 2) = 9;
    C(1, 2) = C(2, 1) = 3;
    // Each element is divided by the roots of its two diagonal elements: 3 / (2 x 3) = 0.5. The
    // result is a new matrix, and C keeps its 4.
    const Mat<r8> R = grm::unit_diagonal_scaling(C);
    EXPECT_DOUBLE_EQ(R(1, 1), 1.0);
    EXPECT_DOUBLE_EQ(R(1, 2), 0.5);
    EXPECT_EQ(C(1, 1), 4.0);
    const Vec<r8> y = grm::vector_times_matrix(Vec<r8>{1, 1, 1, 1}, M);
    // A row of ones gives the column sums, for example 2 + 0 + 1 + 2 = 5. The code 5 is here an
    // ordinary number: 0 + 2 + 5 + 2 = 9.
    EXPECT_EQ(y.vec(), (std::vector<r8>{5, 9, 6}));
}

}  // namespace
}  // namespace kx::test
