// The APY inverse wrappers: the snpapy copies, the P-matrix file against P = inv(Gpp) Gpy
// solved here with LAPACK before the inversion, the dense wrapper against the LAPACK
// inverse where APY is exact (one noncore animal), and the wall-time stamps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "genomic/apy/apy.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/grm/fixtures/relfile_fixture.hpp"
#include "genomic/setup/relops_forms.hpp"
#include "util/lapack.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// Builds small random positive definite matrices, cuts them into core and noncore blocks, and runs
// the timed APY wrappers on those blocks. Expected values come from plain LAPACK solves on the
// same matrices, so they do not depend on the code under test. The wrappers invert a record in
// place, which is why the tests save the blocks or copy the record before a call. Results are then
// read from the argument, from the context, or from the Pmatrix file in the working directory.
Mat<r8> spd(i4 n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Mat<r8> B(n, n + 4);
    for (i8 k = 0; k < B.size(); ++k) B.data()[k] = u(rng);
    Mat<r8> A(n, n, 0.0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) {
            // B B' / (n + 4) is positive semidefinite, and the 0.2 added on the diagonal keeps the
            // eigenvalues at 0.2 or above, so the core blocks can be inverted too.
            for (i4 l = 1; l <= n + 4; ++l) A(i, j) += B(i, l) * B(j, l) / (n + 4);
            if (i == j) A(i, j) += 0.2;
        }
    return A;
}

// X := inv(A) X by LAPACK (A m x m, X m x k).
void lapack_solve(Mat<r8> A, Mat<r8>& X) {
    // A is taken by value because dgesv overwrites it with its LU factors; X enters as the
    // right-hand side and leaves as the solution.
    const int m = static_cast<int>(A.rows()), k = static_cast<int>(X.cols());
    // LAPACK demands a leading dimension of at least 1, even for an empty system.
    std::vector<int> ipiv(static_cast<std::size_t>(std::max(m, 1)));
    ASSERT_EQ(la::dgesv(m, k, A.data(), std::max(m, 1), ipiv.data(), X.data(), std::max(m, 1)), 0);
}

// An APY record of n animals whose core animals are `core` (file positions).
apy::apy record_for(const Mat<r8>& G, const std::vector<i4>& core) {
    apy::apy a;
    const i4 n = static_cast<i4>(G.rows());
    a.nGen = n;
    a.nCore = static_cast<i4>(core.size());
    a.nNoncore = n - a.nCore;
    a.is_proven = Vec<i4>(n, 0);
    // A nonzero mark means core; the value -1 itself plays no part in the ordering below.
    for (i4 c : core) a.is_proven(c) = -1;
    a.perm = Vec<i4>(n);
    a.iperm = Vec<i4>(n);
    i4 next = 0;
    // Pass 0 numbers the core animals, pass 1 the noncore ones, both in file order. With n = 5 and
    // core {2, 4}, iperm becomes 2, 4, 1, 3, 5 and perm, its inverse, becomes 3, 1, 4, 2, 5.
    for (i4 pass = 0; pass < 2; ++pass)
        for (i4 i = 1; i <= n; ++i)
            if ((a.is_proven(i) != 0) == (pass == 0)) {
                a.perm(i) = ++next;
                a.iperm(next) = i;
            }
    // The blocks need their final sizes before the extraction; with no noncore animal Gpy has zero
    // columns and gyy is empty.
    a.Gpp = Mat<r8>(a.nCore, a.nCore);
    a.Gpy = Mat<r8>(a.nCore, a.nNoncore);
    a.gyy = Vec<r8>(a.nNoncore);
    (void)test::captured([&] { apy::apy_extract_blocks(G, a.nCore, a.nNoncore, a.is_proven, a.perm, a.Gpp, a.Gpy, a.gyy); });
    return a;
}

// The context is built from pd, so pd has to be declared first: members are initialized in
// declaration order.
struct Ctx : test::ScratchDir {
    params::parameter_data pd;
    genomic_context cx{pd};
    void SetUp() override {
        // The base set-up has to be called by hand, since this override replaces it.
        test::ScratchDir::SetUp();
        test::set_genotyped(cx, 5);
    }
};
using ApyTimed = Ctx;

TEST_F(ApyTimed, PmatrixHoldsInvGppGpyOfTheBlocksBeforeTheInversion) {
    const Mat<r8> G = spd(5, 21);
    apy::apy a = record_for(G, {2, 4});
    // P starts as Gpy and is solved in place. Both copies are taken before the wrapper runs, as
    // the reference must come from blocks not yet inverted.
    Mat<r8> P = a.Gpy, gpp = a.Gpp;
    for (i4 j = 1; j <= 2; ++j)
        for (i4 i = 1; i < j; ++i) gpp(i, j) = gpp(j, i);  // the lower triangle holds the block
    lapack_solve(gpp, P);
    cx.opt.apy.savePmatrix = true;
    // Run once without and once with the optional value 2; both runs must write the same P. The
    // inner copy gives the second run fresh blocks, and the line count shows that the file is
    // replaced, not appended to.
    for (const bool blocked : {false, true}) {
        apy::apy b = a;
        (void)test::captured([&] { apy_inverse_timed(b, std::nullopt, blocked ? std::optional<i4>(2) : std::nullopt, {}, {}, cx); });
        const auto lines = test::lines_of(test::read_text("Pmatrix"));
        // One heading plus 2 core x 3 noncore pairs, with the noncore index running fastest.
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[0], "ii    jj  ID_ii   ID_jj   val");
        std::size_t l = 1;
        for (i4 ii = 1; ii <= 2; ++ii)
            for (i4 jj = 1; jj <= 3; ++jj, ++l) {
                const std::string& s = lines[l];
                // Four integer fields of 12 characters and one real field of 20 make 68.
                ASSERT_EQ(s.size(), 68u) << s;
                EXPECT_EQ(std::stoi(s.substr(0, 12)), ii);
                EXPECT_EQ(std::stoi(s.substr(12, 12)), jj);
                EXPECT_EQ(std::stoi(s.substr(24, 12)), test::genotyped_code(a.iperm(ii)));
                // Noncore animals follow the core in iperm, hence the offset 2: jj = 1 is
                // iperm(3), which is file position 1 here.
                EXPECT_EQ(std::stoi(s.substr(36, 12)), test::genotyped_code(a.iperm(2 + jj)));
                EXPECT_EQ(s.substr(48, 20).find('.'), 11u);  // F20.8
                // Eight decimals round by at most 5e-9; the bound leaves a little room for the
                // solve.
                EXPECT_NEAR(std::stod(s.substr(48)), P(ii, jj), 6e-9);
            }
    }
}

TEST_F(ApyTimed, PmatrixWithoutNoncoreAndWithAZeroDenominator) {
    const Mat<r8> G = spd(3, 4);
    // Replaces the five animals of the set-up, so that the codes match the order of G.
    test::set_genotyped(cx, 3);
    cx.opt.apy.savePmatrix = true;
    apy::apy a = record_for(G, {1, 2, 3});
    (void)test::captured([&] { apy_inverse_timed(a, std::nullopt, std::nullopt, {}, {}, cx); });
    EXPECT_EQ(test::read_text("Pmatrix"), "ii    jj  ID_ii   ID_jj   val\n");
    // A noncore gyy of 0 (nothing to undo): refused before the file is touched.
    apy::apy b = record_for(G, {1, 2});
    b.gyy(1) = 0.0;
    const std::string s = test::stop_message([&] { PRINTPMATRIX(b, cx); });
    EXPECT_NE(s.find("P cannot be recovered"), std::string::npos) << s;
    // The heading left by the first call is still the whole file, which shows that the stop came
    // before any writing.
    EXPECT_EQ(test::read_text("Pmatrix"), "ii    jj  ID_ii   ID_jj   val\n");
}

TEST_F(ApyTimed, SnpapyKeepsTheCoreBlockAndItsInverse) {
    const Mat<r8> G = spd(5, 8);
    apy::apy a = record_for(G, {1, 3, 5});
    // Saved before the call as the reference for the stored core block.
    const Mat<r8> lower = a.Gpp;
    a.Gpp(1, 3) = 99.0;  // the strict upper triangle is not the source
    cx.opt.apy.snpapy = true;
    (void)test::captured([&] { apy_inverse_timed(a, std::nullopt, 2, 0, 1.0, cx); });
    const densem& gpp = cx.mat.snpapy_gpp;
    const densem& gppi = cx.mat.snpapy_gppi;
    ASSERT_EQ(gpp.n, 3);
    ASSERT_EQ(gppi.n, 3);
    for (i4 j = 1; j <= 3; ++j)
        for (i4 i = 1; i <= 3; ++i) {
            // The stored block is full and symmetric, mirrored from the lower triangle: gpp(1, 3)
            // must be lower(3, 1), not the 99 planted above.
            EXPECT_EQ(gpp.x(i, j), lower(std::max(i, j), std::min(i, j)));
            r8 s = 0;
            for (i4 k = 1; k <= 3; ++k) s += gppi.x(i, k) * gpp.x(k, j);
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
            // Symmetry is asked for exactly, without a tolerance, so one triangle has to be a copy
            // of the other.
            EXPECT_EQ(gppi.x(i, j), gppi.x(j, i));
        }
}

TEST_F(ApyTimed, DenseWrapperIsTheInverseWithOneNoncoreAnimal) {
    const Mat<r8> G = spd(4, 3);
    // Animal 3 is the single noncore one. Its conditional variance is then a 1 x 1 block, so
    // keeping just the diagonal loses nothing and APY gives the true inverse.
    const apy::apy a = record_for(G, {1, 2, 4});
    densem g;
    g.n = 4;
    g.x = G;
    densem gi;
    gi.n = 9;
    gi.x = Mat<r8>(9, 9, 5.0);  // what Gi held is discarded
    // The record is const and serves both rounds; the message level may change the stamps but not
    // the result.
    for (i4 msg : {0, 1}) {
        cx.msg = msg;
        const std::string out = test::captured([&] { apy_dense_ginverse_timed(gi, g, a, std::nullopt, cx); });
        std::size_t stamps = 0;
        for (const auto& l : test::lines_of(out)) stamps += l.rfind("    Wall time: ", 0) == 0;
        EXPECT_EQ(stamps, msg > 0 ? 2u : 0u);
    }
    // The solve against the identity turns ref into the inverse of G.
    Mat<r8> ref(4, 4, 0.0);
    for (i4 i = 1; i <= 4; ++i) ref(i, i) = 1.0;
    lapack_solve(G, ref);
    ASSERT_EQ(gi.n, 4);
    for (i4 j = 1; j <= 4; ++j)
        for (i4 i = 1; i <= 4; ++i) EXPECT_NEAR(gi.x(i, j), ref(i, j), 1e-10);
    // Order 5 against a record of 4 animals must stop the run.
    densem g5;
    g5.n = 5;
    g5.x = Mat<r8>(5, 5, 0.0);
    EXPECT_NE(test::stop_message([&] { apy_dense_ginverse_timed(gi, g5, a, std::nullopt, cx); }), "<no stop>");
}

TEST_F(ApyTimed, CholeskyWrapperEndsTheRun) {
    // One core and two noncore animals from a positive definite matrix: the run ends even on a
    // well-formed record.
    const apy::apy a = record_for(spd(3, 1), {1});
    const test::Run r = test::run_captured([&] { apy_cholesky_timed(a, std::nullopt, cx); });
    EXPECT_TRUE(r.stopped);
}

}  // namespace
