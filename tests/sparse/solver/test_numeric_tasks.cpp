// Task entry points of the numeric phase on a solver state whose structure is installed
// from a layout built by an independent boolean elimination, with a random ordering
// between the caller's numbering and factor order.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "sparse/solver/fixtures/factor_fixture.hpp"
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"
#include "common/kx_test.hpp"
#include "sparse/solver/detail/task.hpp"

namespace kx::test::kolt {
namespace {

/// A caller's problem: the matrix in the caller's numbering (upper triangle with its
/// diagonal in compressed rows), its ordering, and a state holding the structure.
struct Problem {
    Mat<double> af;                  // matrix in factor order
    Mat<double> ac;                  // the same in the caller's numbering
    std::vector<i4> perm, iperm;     // perm(j): caller's equation at factor position j
    // One-based compressed rows: the entries of row i sit at positions ia(i) to ia(i+1) - 1, and
    // the last pointer is the entry count plus one. Tests that edit a copy of ja or ia have to
    // keep that relation unless they want an input error.
    std::vector<i4> ia, ja;
    std::vector<double> a;
    kolt_state st;
    i4 n = 0;

    // Starts from the matrix in factor order and derives the caller's view from it, so the
    // expected structure is known before the solver runs. The seed fixes the ordering and p is the
    // panel size of the reference structure. The input arrays are filled before install is called,
    // because install takes the entry count from ja.
    Problem(const Mat<double>& factor_order, i4 p, unsigned seed, bool both_triangles = false) : af(factor_order) {
        n = static_cast<i4>(af.rows());
        perm.resize(n);
        std::iota(perm.begin(), perm.end(), 1);
        std::shuffle(perm.begin(), perm.end(), std::mt19937(seed));
        iperm.resize(n);
        // Inverts the ordering. With perm = (3, 1, 2) this gives iperm = (2, 3, 1): caller's
        // equation 3 is at factor position 1.
        for (i4 j = 1; j <= n; ++j) iperm[perm[j - 1] - 1] = j;
        ac = Mat<double>(n, n, 0.0);
        // Rows and columns are permuted together, so ac stays symmetric when af is, and both
        // matrices have the same determinant.
        for (i4 j = 1; j <= n; ++j)
            for (i4 i = 1; i <= n; ++i) ac(perm[i - 1], perm[j - 1]) = af(i, j);
        // both_triangles: every off-diagonal element stored as two halves, one in each
        // triangle (entries of one element add up)
        ia.push_back(1);
        for (i4 i = 1; i <= n; ++i) {
            // A diagonal entry is stored even when its value is zero, so no row is empty; an
            // off-diagonal entry is stored when it is nonzero.
            for (i4 j = both_triangles ? 1 : i; j <= n; ++j)
                if (ac(i, j) != 0.0 || i == j) {
                    ja.push_back(j);
                    // An element 0.8 at (2,5) becomes 0.4 in row 2 and 0.4 in row 5. Diagonal
                    // elements occur once and keep their full value.
                    a.push_back(both_triangles && i != j ? 0.5 * ac(i, j) : ac(i, j));
                }
            ia.push_back(static_cast<i4>(ja.size()) + 1);
        }
        install(build_factor(af, p));
    }

    // Puts the state where the symbolic analysis would leave it, without calling the ordering or
    // the analysis. The reset has to come first, since it would overwrite the slots set below it.
    void install(const TestFactor& t) {
        kolt_reset_defaults(st);
        st.iparm(slot::status) = STAT_SYMB;
        st.iparm(slot::panel) = t.p;
        st.iparm(slot::neq) = t.n;
        // The factorization compares this count with the caller's row pointers and returns
        // ERR_ARGUMENTS on a difference, so a test that shortens ja must also change this slot.
        st.iparm(slot::nnz) = static_cast<i8>(ja.size());
        st.iparm(slot::ns) = t.ns;
        st.iparm(slot::nLNZ) = static_cast<i8>(t.elnz.size());
        st.iparm(slot::maxcolcnt) = t.maxcol;
        st.perm = Vec<i4>::from(perm);
        st.iperm = Vec<i4>::from(iperm);
        st.snode = Vec<i4>::from(t.snode);
        st.sol2snode = Vec<i4>::from(t.sol2snode);
        st.snode_parent = Vec<i4>(t.ns, 0);
        st.XBSUB = Vec<i8>::from(t.xbsub);
        // The last value of xbsub is a one-based end pointer: with 13 there, 12 row subscripts are
        // in use and whatever follows them in bsub is left behind.
        st.BSUB = Vec<i4>::from(std::vector<i4>(t.bsub.begin(), t.bsub.begin() + (t.xbsub.back() - 1)));
        st.EXTLNZ = Vec<i8>::from(t.extlnz);
        st.EXIDIAG = Vec<i8>(t.n, 0);
        // The diagonal positions follow from the supernode structure and the panel size, so the
        // vectors passed in must already be in the state.
        snode_diag_positions(t.n, *st.EXTLNZ, *st.XBSUB, t.p, t.ns, *st.snode, *st.EXIDIAG);
        // Only the length comes from the reference factor. The values start at zero, so numbers
        // found here later were put there by the solver.
        st.ELNZ = Vec<r8>(static_cast<i8>(t.elnz.size()), 0.0);
        // Zero means that the equation is kept; caller_kept reads these flags after a
        // factorization.
        st.iszero = Vec<i4>(t.n, 0);
    }
    // Factors the problem's own arrays without asking for the log-determinant. Tests that pass
    // altered arrays or want that value call kolt_numfac_i4 themselves.
    i4 numfac(i4& rank, i4 verbosity = 0) { return kolt_numfac_i4(n, ia.data(), ja.data(), a.data(), rank, nullptr, verbosity, st); }
    Strided vec(std::vector<double>& v) { return strided(v); }
};

// The engine is local and seeded, so the same seed gives the same vector on each call and a
// failing case can be repeated.
std::vector<double> random_vec(i4 n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> v(n);
    for (double& x : v) x = u(g);
    return v;
}

// Plain matrix-vector product as a reference for the solves. The matrix is indexed from one and
// the vectors from zero, hence the shifts.
std::vector<double> dense_apply(const Mat<double>& z, const std::vector<double>& b) {
    const i4 n = static_cast<i4>(z.rows());
    std::vector<double> x(n, 0.0);
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= n; ++j) x[i - 1] += z(i, j) * b[j - 1];
    return x;
}

// The size assertion leaves this helper alone: the calling test goes on after a mismatch, but no
// element is read past the end.
void expect_close(const std::vector<double>& a, const std::vector<double>& b, double tol) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << i;
}

/// The caller's kept equations after a factorization.
std::vector<char> caller_kept(Problem& pb) {
    std::vector<char> k(pb.n);
    // The flags are in factor order. For caller's equation i the position is iperm(i), so the
    // result is indexed by the caller's numbering, as dense_ginverse needs it for ac.
    for (i4 i = 1; i <= pb.n; ++i) k[i - 1] = (*pb.st.iszero)((*pb.st.iperm)(i)) == 0;
    return k;
}

TEST(NumericTask, StepSizeAndInputChecks) {
    Problem pb(random_spd(30, 0.1, 1), 4, 2);
    i4 rank = -1;
    // An ordering without an analysis is too early for the factorization: the structure is in the
    // vectors, but the status decides.
    pb.st.iparm(slot::status) = STAT_ORD;
    const kx::test::Run r = kx::test::run_captured([&] { EXPECT_EQ(pb.numfac(rank, 3), ERR_STEP); });
    EXPECT_EQ(r.out, "   ERR_STEP: status<STAT_ORD        10\n");
    pb.st.iparm(slot::status) = STAT_SYMB;
    // One entry more than the row pointers describe is an argument error, found without reading
    // the values.
    pb.st.iparm(slot::nnz) += 1;
    EXPECT_EQ(pb.numfac(rank), ERR_ARGUMENTS);
    pb.st.iparm(slot::nnz) -= 1;
    std::vector<i4> bad = pb.ja;
    // Column n + 1 lies just outside the matrix and is reported as an input error, unlike the
    // wrong count above.
    bad[3] = pb.n + 1;
    EXPECT_EQ(kolt_numfac_i4(pb.n, pb.ia.data(), bad.data(), pb.a.data(), rank, nullptr, 0, pb.st), ERR_INPUT);
    // The rejected calls have left no partial values and no changed status, which is why the same
    // state can be factored next without a new analysis.
    for (double v : pb.st.ELNZ->vec()) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(pb.st.status(), STAT_SYMB);
    EXPECT_EQ(pb.numfac(rank), ERR_OK);
    EXPECT_EQ(pb.st.status(), STAT_NUM);
    EXPECT_EQ(rank, pb.n);
    EXPECT_EQ(pb.st.iparm(slot::rank), pb.n);
}

TEST(NumericTask, EntryOutsideThePatternIsAnInputError) {
    // The caller's pattern holds an entry the factor has no slot for: an error, not a stop.
    Mat<double> af(4, 4, 0.0);
    // Equations 1 and 2 are coupled, while 3 and 4 stand alone. The factor therefore has no place
    // for element (4,3), whatever the panel size.
    for (i4 i = 1; i <= 4; ++i) af(i, i) = 3.0;
    af(2, 1) = af(1, 2) = 1.0;
    for (i4 p : {1, 256}) {
        Problem pb(af, p, 3);
        std::vector<i4> ja = pb.ja;
        // Find caller row whose factor position is 4 and give it a column at factor position 3.
        const i4 r = pb.perm[3], c = pb.perm[2];
        // The entry renamed is the diagonal one of row r. Its column now maps to factor position 3
        // while its row maps to 4, which is the missing element.
        for (i8 k = pb.ia[r - 1]; k < pb.ia[r]; ++k)
            if (ja[k - 1] == r) ja[k - 1] = c;
        i4 rank = 0;
        EXPECT_EQ(kolt_numfac_i4(pb.n, pb.ia.data(), ja.data(), pb.a.data(), rank, nullptr, 0, pb.st), ERR_INPUT) << p;
    }
}

TEST(NumericTask, ConstrainedEquationWithoutStoredDiagonal) {
    Problem pb(random_spd(20, 0.2, 4), 3, 5);
    // Drop the caller's diagonal entry of equation 7 from the input.
    std::vector<i4> ia{1}, ja;
    std::vector<double> a;
    for (i4 i = 1; i <= pb.n; ++i) {
        // Copies the rows but leaves out entry (7,7), so row 7 keeps just its off-diagonal entries
        // and the later row pointers move down by one.
        for (i8 k = pb.ia[i - 1]; k < pb.ia[i]; ++k)
            if (!(i == 7 && pb.ja[k - 1] == 7)) {
                ja.push_back(pb.ja[k - 1]);
                a.push_back(pb.a[k - 1]);
            }
        ia.push_back(static_cast<i4>(ja.size()) + 1);
    }
    // One entry fewer than the constructor recorded; with the old count the call would end in
    // ERR_ARGUMENTS before reaching the constraint.
    pb.st.iparm(slot::nnz) = static_cast<i8>(ja.size());
    std::vector<i4> c(pb.n, 0);
    // Index 6 is equation 7 in the caller's numbering, which is the numbering the constraint
    // vector uses.
    c[6] = LTRUE;
    ASSERT_EQ(kolt_set_constraints(pb.n, c, pb.st), ERR_OK);
    i4 rank = 0;
    ASSERT_EQ(kolt_numfac_i4(pb.n, ia.data(), ja.data(), a.data(), rank, nullptr, 0, pb.st), ERR_OK);
    // The constrained equation still counts in the rank, although it has no diagonal in the input.
    EXPECT_EQ(rank, pb.n);
    std::vector<double> b = random_vec(pb.n, 6), x(pb.n);
    ASSERT_EQ(kolt_solve(strided(b), strided(x), pb.st), ERR_OK);
    EXPECT_EQ(x[6], 0.0);
    // The reference leaves equation 7 out of the inverse and out of the right-hand side, so the
    // other solutions must not depend on b(7) or on the couplings in row 7.
    std::vector<char> keep(pb.n, 1);
    keep[6] = 0;
    std::vector<double> bz = b;
    bz[6] = 0.0;
    expect_close(x, dense_apply(dense_ginverse(pb.ac, keep), bz), 1e-10);
}

TEST(NumericTask, LogDeterminantAndTimesAreRecorded) {
    const Mat<double> af = random_spd(40, 0.1, 7);
    Problem pb(af, 3, 8);
    // The log-determinant has to be requested before the factorization; it then arrives both
    // through the pointer and in the real parameter slot.
    pb.st.iparm(slot::logdet) = 1;
    i4 rank = 0;
    r8 ld = 0.0;
    ASSERT_EQ(kolt_numfac_i4(pb.n, pb.ia.data(), pb.ja.data(), pb.a.data(), rank, &ld, 0, pb.st), ERR_OK);
    const Mat<double> l = dense_chol(af);
    double ref = 0.0;
    // The determinant of LL' is the product of the squared diagonal of L: for a diagonal of 2 and
    // 3 it is 36, and log 36 = 2 (log 2 + log 3). Using af in place of ac changes nothing, as the
    // permutation is symmetric.
    for (i4 i = 1; i <= pb.n; ++i) ref += 2.0 * std::log(l(i, i));
    EXPECT_NEAR(ld, ref, 1e-11 * std::abs(ref));
    EXPECT_EQ(pb.st.rparm(rslot::logdet), ld);
    // A short run may be below the clock's resolution, so zero is accepted.
    EXPECT_GE(pb.st.rparm(rslot::numfac_cpu), 0.0);
    EXPECT_GT(pb.st.iparm(slot::maxMEM), 0);
}

TEST(NumericTask, PanelSizeAndFactorTypeAreFixedAfterAnalysis) {
    Problem pb(random_spd(10, 0.3, 9), 3, 10);
    // The call returns ERR_OK although the value is kept at 3, so a caller has to read the slot
    // back to learn whether a setting took effect.
    EXPECT_EQ(kolt_set_iparm(slot::panel, 7, std::nullopt, pb.st), ERR_OK);
    EXPECT_EQ(pb.st.iparm(slot::panel), 3);
    EXPECT_EQ(kolt_set_iparm(slot::factor_type, 1, std::nullopt, pb.st), ERR_OK);
    EXPECT_EQ(pb.st.iparm(slot::factor_type), 1);  // still allowed before the factorization
    i4 rank = 0;
    ASSERT_EQ(pb.numfac(rank), ERR_OK);
    EXPECT_EQ(kolt_set_iparm(slot::factor_type, 2, std::nullopt, pb.st), ERR_OK);
    EXPECT_EQ(pb.st.iparm(slot::factor_type), 1);
}

TEST(SolveTask, OneAndSeveralRightHandSides) {
    for (i4 ftype : {1, 2})
        for (i4 p : {2, 256}) {
            Problem pb(mixed_model(250, 4, 5, 25, 11), p, 12);
            // The type is set directly before the factorization, since it is fixed afterwards.
            pb.st.iparm(slot::factor_type) = ftype;
            i4 rank = 0;
            ASSERT_EQ(pb.numfac(rank), ERR_OK);
            // The equations to keep are taken from the factorization, so the dense inverse leaves
            // out the same dependent equations as the solver did.
            const Mat<double> z = dense_ginverse(pb.ac, caller_kept(pb));
            std::vector<double> b = random_vec(pb.n, 13), x(pb.n);
            ASSERT_EQ(kolt_solve(strided(b), strided(x), pb.st), ERR_OK);
            expect_close(x, dense_apply(z, b), 1e-10);
            // The same vector as right-hand side and solution.
            std::vector<double> y = b;
            ASSERT_EQ(kolt_solve(strided(y), strided(y), pb.st), ERR_OK);
            // Exact equality, without a tolerance: solving in place has to carry out the same
            // arithmetic as solving into a second vector.
            EXPECT_EQ(x, y);
            std::vector<double> shortv(pb.n - 1);
            EXPECT_EQ(kolt_solve(strided(b), strided(shortv), pb.st), ERR_ARGUMENTS);
            for (i4 nrhs : {1, 8, 64})
                for (bool trans : {false, true}) {
                    std::vector<double> xs(static_cast<std::size_t>(pb.n) * nrhs);
                    std::vector<std::vector<double>> bs(nrhs);
                    for (i4 k = 0; k < nrhs; ++k) {
                        bs[k] = random_vec(pb.n, 200 + k);
                        // Without trans a right-hand side fills n consecutive places; with trans
                        // the values of one equation are together. For nrhs = 8, equation index 2
                        // and side 3, the place is 19 with trans and 3 n + 2 without.
                        for (i4 i = 0; i < pb.n; ++i)
                            xs[trans ? static_cast<std::size_t>(i) * nrhs + k : static_cast<std::size_t>(k) * pb.n + i] = bs[k][i];
                    }
                    std::string out = kx::test::captured([&] { ASSERT_EQ(kolt_msolve(trans, nrhs, xs, true, true, 0, pb.st), ERR_OK); });
                    // The transposed form writes a message even at verbosity 0 and the plain form
                    // is silent.
                    EXPECT_EQ(out.empty(), !trans);
                    // Step 9 keeps the dense products few: 64 sides are checked at 0, 9, up to 63,
                    // while 1 and 8 sides are checked at the first one.
                    for (i4 k = 0; k < nrhs; k += 9) {
                        std::vector<double> col(pb.n);
                        for (i4 i = 0; i < pb.n; ++i)
                            col[i] = xs[trans ? static_cast<std::size_t>(i) * nrhs + k : static_cast<std::size_t>(k) * pb.n + i];
                        expect_close(col, dense_apply(z, bs[k]), 1e-10);
                    }
                    std::vector<double> tiny(3);
                    EXPECT_EQ(kolt_msolve(trans, nrhs, tiny, true, true, 0, pb.st), ERR_SIZE);
                }
            std::vector<double> none;
            // With no right-hand side the two layouts differ: the transposed call reports
            // ERR_SOLUTION, the plain one has nothing to do and succeeds.
            EXPECT_EQ(kolt_msolve(true, 0, none, true, true, 0, pb.st), ERR_SOLUTION);
            EXPECT_EQ(kolt_msolve(false, 0, none, true, true, 0, pb.st), ERR_OK);
        }
}

TEST(ProductTask, InverseFactorProductsComposeToTheSolve) {
    for (i4 ftype : {1, 2}) {
        Problem pb(random_spd(50, 0.08, 14), 3, 15);
        pb.st.iparm(slot::factor_type) = ftype;
        i4 rank = 0;
        ASSERT_EQ(pb.numfac(rank), ERR_OK);
        std::vector<double> b = random_vec(pb.n, 16), y(pb.n), x(pb.n), back(pb.n), sol(pb.n);
        // Here y is the half-way vector of the solve. The next call takes it on to the solution,
        // and the third product leads from y back to b.
        ASSERT_EQ(kolt_mulinv_drv(strided(b), strided(y), true, false, true, true, 1, 0, pb.st), ERR_OK);   // task 95
        ASSERT_EQ(kolt_mulinv_drv(strided(y), strided(x), true, true, true, true, 1, 0, pb.st), ERR_OK);    // task 90
        ASSERT_EQ(kolt_solve(strided(b), strided(sol), pb.st), ERR_OK);
        expect_close(x, sol, 1e-11);
        ASSERT_EQ(kolt_mulinv_drv(strided(y), strided(back), false, false, true, true, 1, 0, pb.st), ERR_OK);  // task 100
        expect_close(back, b, 1e-11);
        // The block form for the sparse factorization interface: rows of x.
        const i4 nv = 3;
        std::vector<double> xm(static_cast<std::size_t>(nv) * pb.n);
        // Row l holds b times l + 1, stored column by column. The product is linear, so row 2 must
        // come out as 3 y, and a mix-up of rows or of the stride shows up at once.
        for (i4 l = 0; l < nv; ++l)
            for (i4 k = 0; k < pb.n; ++k) xm[static_cast<std::size_t>(k) * nv + l] = b[k] * (l + 1);
        ASSERT_EQ(kolt_mult_factor(nv, xm.data(), 1, nv, pb.n, true, false, true, true, 0, pb.st), ERR_OK);
        for (i4 k = 0; k < pb.n; ++k)
            for (i4 l = 0; l < nv; ++l) EXPECT_NEAR(xm[static_cast<std::size_t>(k) * nv + l], y[k] * (l + 1), 1e-11);
        // The block form accepts the first half of the solve. The other half and the product with
        // the factor itself are refused, and so is a column count other than the order.
        EXPECT_EQ(kolt_mult_factor(nv, xm.data(), 1, nv, pb.n, true, true, true, true, 0, pb.st), ERR_ARGUMENTS);
        EXPECT_EQ(kolt_mult_factor(nv, xm.data(), 1, nv, pb.n, false, false, true, true, 0, pb.st), ERR_ARGUMENTS);
        EXPECT_EQ(kolt_mult_factor(nv, xm.data(), 1, nv, pb.n - 1, true, false, true, true, 0, pb.st), ERR_SIZE);
    }
}

TEST(InverseTask, CallerPatternGetsTheInverse) {
    for (bool both : {false, true})
        for (i4 p : {2, 256}) {
            Problem pb(mixed_model(250, 4, 5, 25, 17), p, 18, both);
            i4 rank = 0;
            ASSERT_EQ(pb.numfac(rank), ERR_OK);
            // Makes sure that the case is singular, so that the inverse is tested with equations
            // left out.
            ASSERT_LT(rank, pb.n);
            const Mat<double> z = dense_ginverse(pb.ac, caller_kept(pb));
            std::vector<double> a = pb.a;
            ASSERT_EQ(kolt_spinv_i4(pb.n, pb.ia.data(), pb.ja.data(), a.data(), 0, pb.st), ERR_OK);
            EXPECT_EQ(pb.st.status(), STAT_INV);
            // With both triangles stored, the two halves of an element each receive the full
            // element of the inverse, not half of it.
            for (i4 i = 1; i <= pb.n; ++i)
                for (i4 k = pb.ia[i - 1]; k < pb.ia[i]; ++k) EXPECT_NEAR(a[k - 1], z(i, pb.ja[k - 1]), 1e-10);
            // A second inversion needs a new factorization; the private copy of the values
            // makes it independent of the caller's array, which now holds the inverse.
            EXPECT_EQ(kolt_spinv_i4(pb.n, pb.ia.data(), pb.ja.data(), a.data(), 0, pb.st), ERR_STEP);
            i4 rank2 = 0;
            ASSERT_EQ(kolt_refactorize(pb.n, pb.ia.data(), pb.ja.data(), rank2, 0, pb.st), ERR_OK);
            EXPECT_EQ(rank2, rank);
            std::vector<double> b = random_vec(pb.n, 19), x(pb.n);
            ASSERT_EQ(kolt_solve(strided(b), strided(x), pb.st), ERR_OK);
            expect_close(x, dense_apply(z, b), 1e-10);
        }
}

TEST(InverseTask, FailuresLeaveTheFactor) {
    Problem pb(random_spd(30, 0.1, 20), 3, 21);
    i4 rank = 0;
    ASSERT_EQ(pb.numfac(rank), ERR_OK);
    const std::vector<double> factor = pb.st.ELNZ->vec();
    std::vector<double> a = pb.a;
    std::vector<i4> ia = pb.ia;
    // The first row pointer must be 1. The check comes before the inversion starts, so factor,
    // status and values are as they were.
    ia[0] = 0;
    EXPECT_EQ(kolt_spinv_i4(pb.n, ia.data(), pb.ja.data(), a.data(), 0, pb.st), ERR_INPUT);
    EXPECT_EQ(pb.st.status(), STAT_NUM);
    EXPECT_EQ(pb.st.ELNZ->vec(), factor);
    EXPECT_EQ(a, pb.a);
    // An entry the factor does not store: move a caller's diagonal entry there.
    Sx2Ref f = sx2_ref(pb.st);
    i4 r = 0, c = 0;
    // Looks for the first pair i > j in the caller's numbering whose element has no position in
    // the factor; a negative position means not stored.
    for (i4 i = 1; i <= pb.n && r == 0; ++i)
        for (i4 j = 1; j < i && r == 0; ++j)
            if (detail::element_position(f, pb.iperm.data(), i, j) < 0) {
                r = i;
                c = j;
            }
    ASSERT_GT(r, 0);
    std::vector<i4> ja = pb.ja;
    for (i8 k = pb.ia[r - 1]; k < pb.ia[r]; ++k)
        if (ja[k - 1] == r) ja[k - 1] = c;
    EXPECT_EQ(kolt_spinv_i4(pb.n, pb.ia.data(), ja.data(), a.data(), 0, pb.st), ERR_SIZE);
    EXPECT_EQ(pb.st.status(), STAT_NUM);
    EXPECT_EQ(pb.st.ELNZ->vec(), factor);
    // Written straight into the slot, because kolt_set_iparm would leave the type alone after a
    // factorization.
    pb.st.iparm(slot::factor_type) = 1;
    const kx::test::Run out = kx::test::run_captured([&] { EXPECT_EQ(kolt_spinv_i4(pb.n, pb.ia.data(), pb.ja.data(), a.data(), -3, pb.st), ERR_FACTOR_TYPE); });
    EXPECT_EQ(out.out, "   ERR_FACTTYPE: type/=type_LDL         1         2\n");
}

// The pipeline's test matrices: a mixed model, a grid of the given side and a random one.
struct NamedMatrix {
    const char* name;
    Mat<double> a;
};
std::vector<NamedMatrix> pipeline_matrices(i4 grid_side) {
    std::vector<NamedMatrix> v;
    v.push_back({"mme", mixed_model(300, 6, 5, 40, 31)});
    v.push_back({"grid", grid2d(grid_side)});
    v.push_back({"random", random_spd(80, 0.05, 32)});
    return v;
}

// After the factorization: a solve and the sparse inverse of pb equal the dense ones.
void expect_solve_and_inverse_match_dense(Problem& pb) {
    const Mat<double> z = dense_ginverse(pb.ac, caller_kept(pb));
    // The solve has to come before the inverse: the inversion overwrites the factor's storage and
    // moves the status on, after which no solve with this factor is possible.
    std::vector<double> b = random_vec(pb.n, 34), x(pb.n);
    ASSERT_EQ(kolt_solve(strided(b), strided(x), pb.st), ERR_OK);
    expect_close(x, dense_apply(z, b), 1e-10);
    std::vector<double> a = pb.a;
    ASSERT_EQ(kolt_spinv_i4(pb.n, pb.ia.data(), pb.ja.data(), a.data(), 0, pb.st), ERR_OK);
    for (i4 i = 1; i <= pb.n; ++i)
        for (i4 k = pb.ia[i - 1]; k < pb.ia[i]; ++k) EXPECT_NEAR(a[k - 1], z(i, pb.ja[k - 1]), 1e-10);
}

TEST(NumericPipeline, OrderingAnalysisFactorSolveInverse) {
    const auto mats = pipeline_matrices(9);
    for (const NamedMatrix& m : mats)
        for (i4 method : {1, 8})
            for (i4 p : {2, 256}) {
                SCOPED_TRACE(testing::Message() << m.name << " method=" << method << " p=" << p);
                Problem pb(m.a, 256, 33);
                // Takes the state the constructor filled back to its defaults, so that the
                // ordering and the analysis build the structure themselves. The panel size of 256
                // given above is then replaced by p, which must be set before the analysis.
                kolt_reset_defaults(pb.st);
                ASSERT_EQ(kolt_set_iparm(slot::panel, p, std::nullopt, pb.st), ERR_OK);
                ASSERT_EQ(kolt_order_i4(pb.n, pb.ia.data(), pb.ja.data(), method, nullptr, nullptr, 0, pb.st), ERR_OK);
                ASSERT_EQ(kolt_symfac_i4(pb.n, pb.ia.data(), pb.ja.data(), 0, pb.st), ERR_OK);
                i4 rank = 0;
                ASSERT_EQ(pb.numfac(rank), ERR_OK);
                expect_solve_and_inverse_match_dense(pb);
            }
}

TEST(NumericPipeline, MergedSupernodesGiveTheSameFactor) {
    // Merged supernodes store zeros of L: the solve and the sparse inverse match the dense
    // ones, and rank and log-determinant those of the fundamental supernodes.
    const auto mats = pipeline_matrices(12);
    for (const NamedMatrix& m : mats)
        for (i4 p : {2, 256}) {
            SCOPED_TRACE(testing::Message() << m.name << " p=" << p);
            i4 ranks[2] = {0, 0};
            r8 logdets[2] = {0, 0};
            i4 ns[2] = {0, 0};
            for (int merged : {0, 1}) {
                Problem pb(m.a, 256, 33);
                kolt_reset_defaults(pb.st);
                // A threshold of n + 1 is above the order and turns merging off, while 0 allows it
                // at this order. The ordering and seed are the same in both passes, so the
                // supernodes are the only difference.
                pb.st.merge_supernodes_from = merged ? 0 : pb.n + 1;
                ASSERT_EQ(kolt_set_iparm(slot::panel, p, std::nullopt, pb.st), ERR_OK);
                ASSERT_EQ(kolt_set_iparm(slot::logdet, 1, std::nullopt, pb.st), ERR_OK);
                ASSERT_EQ(kolt_order_i4(pb.n, pb.ia.data(), pb.ja.data(), 1, nullptr, nullptr, 0, pb.st), ERR_OK);
                ASSERT_EQ(kolt_symfac_i4(pb.n, pb.ia.data(), pb.ja.data(), 0, pb.st), ERR_OK);
                ns[merged] = pb.st.ns();
                ASSERT_EQ(pb.numfac(ranks[merged]), ERR_OK);
                logdets[merged] = pb.st.rparm(rslot::logdet);
                expect_solve_and_inverse_match_dense(pb);
            }
            // Without fewer supernodes the comparison below would hold trivially, because nothing
            // had been merged.
            EXPECT_LT(ns[1], ns[0]);
            EXPECT_EQ(ranks[1], ranks[0]);
            EXPECT_NEAR(logdets[1], logdets[0], 1e-12 * std::abs(logdets[0]));
        }
}

}  // namespace
}  // namespace kx::test::kolt
