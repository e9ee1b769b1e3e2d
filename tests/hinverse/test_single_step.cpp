// Single-step operations against dense references computed here: A by the tabular method,
// H by its textbook blocks (H22 = G, H12 = A12 A22^-1 G, H11 = A11 + A12 A22^-1 (G - A22)
// A22^-1 A21), and the single-step system assembled with H^-1 and solved by elimination.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/setup/single_step_forms.hpp"
#include "hinverse/fixtures/dense_ref.hpp"
#include "hinverse/single_step.hpp"
#include "storage/sparsem.hpp"

using namespace kx;
using namespace kx::hinverse;
using namespace kx::test::hinv;
using kx::sparsem::densem;

namespace {

// Nine animals, parents first (0 unknown).
const i4 kSire[] = {0, 0, 0, 1, 1, 4, 4, 6, 2};
// Paired with kSire by position, so animal i is at index i - 1. Animal 6 has parents 4 and 5,
// which share parent 1, so it is inbred.
const i4 kDam[] = {0, 0, 0, 2, 3, 5, 3, 7, 5};
constexpr i4 kN = 9;
// The order is not increasing, so a routine that matched rows of G to sorted animal numbers would
// fail these tests. Row 1 of G is animal 7, row 2 animal 4.
const std::vector<i4> kGen = {7, 4, 9, 5};     // genotyped, in the order of G
// Together with kGen this covers 1 to 9 once each, as the block formulas for H require.
const std::vector<i4> kUngen = {1, 2, 3, 6, 8};  // the others, increasing

// Fills A row by row, each row from the rows of the parents, so parents must be numbered before
// their offspring. Example: A(5,4) = 0.5 * (A(4,1) + A(4,3)) = 0.25, and animal 6, out of 4 and 5,
// gets the diagonal 1 + 0.5 * 0.25 = 1.125.
Dense tabular_a() {
    Dense A = zeros(kN);
    // Takes animal numbers from 1 and returns 0 for an unknown parent, which spares the recurrence
    // a separate case for founders.
    auto a = [&](i4 i, i4 j) { return (i == 0 || j == 0) ? 0.0 : A[i - 1][j - 1]; };
    for (i4 i = 1; i <= kN; ++i) {
        const i4 s = kSire[i - 1], d = kDam[i - 1];
        for (i4 j = 1; j < i; ++j) A[i - 1][j - 1] = A[j - 1][i - 1] = 0.5 * (a(j, s) + a(j, d));
        A[i - 1][i - 1] = 1.0 + 0.5 * a(s, d);
    }
    return A;
}

// Moves a square matrix from the 0-based reference form to the 1-based form that the tested
// routines take.
densem to_densem(const Dense& d) {
    densem m;
    sparsem::init_densem(m, static_cast<i4>(d.size()));
    for (std::size_t i = 0; i < d.size(); ++i)
        for (std::size_t j = 0; j < d.size(); ++j) m.x(i + 1, j + 1) = d[i][j];
    return m;
}

// The columns of a must match the rows of b, and b needs at least one row because its width is
// read from b[0]. The sum runs into a zeroed result.
Dense mul(const Dense& a, const Dense& b) {
    Dense c(a.size(), std::vector<r8>(b[0].size(), 0.0));
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t k = 0; k < b.size(); ++k)
            for (std::size_t j = 0; j < b[0].size(); ++j) c[i][j] += a[i][k] * b[k][j];
    return c;
}

// Rows and columns are given as animal numbers and keep the order of the lists. With kGen on both
// sides, element [0][1] is A(7,4).
Dense block(const Dense& m, const std::vector<i4>& rows, const std::vector<i4>& cols) {
    Dense b(rows.size(), std::vector<r8>(cols.size()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < cols.size(); ++j) b[i][j] = m[rows[i] - 1][cols[j] - 1];
    return b;
}

Dense transpose(const Dense& m) {
    Dense t(m[0].size(), std::vector<r8>(m.size()));
    for (std::size_t i = 0; i < m.size(); ++i)
        for (std::size_t j = 0; j < m[0].size(); ++j) t[j][i] = m[i][j];
    return t;
}

/// The single-step case: A, G (positive definite), A22^-1, G - A22 and the textbook H.
struct Case {
    // G, A22i and GmA22 follow the order of kGen, whereas A and H follow the animal numbers 1 to
    // 9.
    Dense A, G, A22i, GmA22, H;
    Case() {
        std::mt19937 rng(kx::test::test_seed("SingleStep"));
        A = tabular_a();
        G = random_g(static_cast<i4>(kGen.size()), rng);
        const Dense A22 = block(A, kGen, kGen);
        A22i = inverse(A22);
        // A22 is already in the order of G, so the difference is taken element by element without
        // any index lookup.
        GmA22 = G;
        for (std::size_t i = 0; i < G.size(); ++i)
            for (std::size_t j = 0; j < G.size(); ++j) GmA22[i][j] -= A22[i][j];
        const Dense A12 = block(A, kUngen, kGen);
        // Five rows for the ungenotyped and four columns for the genotyped animals. It carries
        // changes in the genotyped block over to the ungenotyped ones.
        const Dense T = mul(A12, A22i);                             // A12 A22^-1
        const Dense H12 = mul(T, G);                                // A12 A22^-1 G
        const Dense D11 = mul(mul(T, GmA22), transpose(T));         // A12 A22^-1 (G-A22) A22^-1 A21
        // Starting from A matters for the ungenotyped block, to which D11 is added below. The
        // genotyped and the mixed blocks are overwritten instead.
        H = A;
        for (std::size_t k = 0; k < kGen.size(); ++k)
            for (std::size_t l = 0; l < kGen.size(); ++l) H[kGen[k] - 1][kGen[l] - 1] = G[k][l];
        // Both triangles are written from the same H12, so H is full and symmetric for the plain
        // row-by-column products later.
        for (std::size_t u = 0; u < kUngen.size(); ++u)
            for (std::size_t k = 0; k < kGen.size(); ++k)
                H[kUngen[u] - 1][kGen[k] - 1] = H[kGen[k] - 1][kUngen[u] - 1] = H12[u][k];
        for (std::size_t u = 0; u < kUngen.size(); ++u)
            for (std::size_t w = 0; w < kUngen.size(); ++w) H[kUngen[u] - 1][kUngen[w] - 1] += D11[u][w];
    }
};

// Copies a 0-based list to the module's 1-based vector.
Vec<i4> vec(const std::vector<i4>& v) {
    Vec<i4> r(static_cast<i8>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) r(static_cast<i8>(i) + 1) = v[i];
    return r;
}

/// A model of effects with these level counts, one trait, the group at effect e0 of size m.
struct Model {
    // Members are constructed in the order of declaration, so pd must stand before gx and gx
    // before cx, since each is passed to the next.
    params::parameter_data pd;
    grm::genomic_context gx;
    single_step_context cx;
    Model(const std::vector<i4>& levels, i4 e0, i4 m, i4 ntrait = 1) : gx(pd), cx(single_step_on(gx)) {
        pd.ntrait = ntrait;
        pd.neff = static_cast<i4>(levels.size());
        pd.nlevels = vec(levels);
        // The entry at the first effect of the group holds the number of effects in it, and the
        // others stay 0. With levels {3, 9, 9}, e0 = 2 and m = 2, the group covers effects 2 and
        // 3, equations 4 to 21.
        pd.ncorr = Vec<i4>(pd.neff, 0);
        pd.ncorr(e0) = m;
        cx.animal_effect = e0;
        cx.genId = vec(kGen);
        cx.ungenotyped_index = vec(kUngen);
    }
};

// Draws the lower triangle and mirrors it. The result is symmetric but need not be positive
// definite, which is enough because these systems are multiplied and not solved.
densem random_lhs(i4 n, std::mt19937& rng) {
    std::uniform_real_distribution<r8> u(-1.0, 1.0);
    densem m;
    sparsem::init_densem(m, n);
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= i; ++j) m.x(i, j) = m.x(j, i) = u(rng);
    return m;
}

Vec<r8> random_vec(i8 n, std::mt19937& rng) {
    std::uniform_real_distribution<r8> u(-1.0, 1.0);
    Vec<r8> v(n);
    for (i8 i = 1; i <= n; ++i) v(i) = u(rng);
    return v;
}

/// Expected lhs and rhs after premultiplying the rows of each block [first, first+n) by H.
void expect_update(const densem& lhs0, const Vec<r8>& rhs0, const densem& lhs, const Vec<r8>& rhs, const Dense& H,
                   const std::vector<i4>& firsts) {
    const i4 n = static_cast<i4>(H.size());
    // The products read the untouched lhs0 and rhs0 and write to copies, so a new row does not
    // enter the sums of the rows after it. Rows outside the blocks keep their old values and are
    // compared as well.
    densem el = lhs0;
    Vec<r8> er = rhs0;
    for (i4 f : firsts) {
        for (i4 c = 1; c <= lhs0.n; ++c)
            for (i4 i = 1; i <= n; ++i) {
                r8 s = 0;
                // Row j of H meets equation f + j - 1: with f = 4, animal 9 is equation 12. The
                // product runs over all columns of lhs, including those outside the group.
                for (i4 j = 1; j <= n; ++j) s += H[i - 1][j - 1] * lhs0.x(f + j - 1, c);
                el.x(f + i - 1, c) = s;
            }
        for (i4 i = 1; i <= n; ++i) {
            r8 s = 0;
            for (i4 j = 1; j <= n; ++j) s += H[i - 1][j - 1] * rhs0(f + j - 1);
            er(f + i - 1) = s;
        }
    }
    for (i4 c = 1; c <= lhs0.n; ++c)
        for (i4 r = 1; r <= lhs0.n; ++r) EXPECT_NEAR(lhs.x(r, c), el.x(r, c), 1e-11) << r << "," << c;
    for (i8 r = 1; r <= rhs0.size(); ++r) EXPECT_NEAR(rhs(r), er(r), 1e-11) << r;
}

TEST(SingleStepUpdate, EveryMemberPremultipliesTheGroupBlocksByItsH) {
    const Case cs;
    std::mt19937 rng(kx::test::test_seed("SingleStep") + 1);
    // Effects: 3 levels, direct (9), maternal (9): blocks 4..12 and 13..21 of 21 equations.
    const densem lhs0 = random_lhs(21, rng);
    const Vec<r8> rhs0 = random_vec(21, rng);
    // On the genotyped block A22 + (G - A22) gives G, but the other blocks stay those of A. This
    // matrix therefore differs from the H of the textbook formulas.
    Dense HA = cs.A;  // modMMEGmA22_densem: A with G - A22 on the genotyped block
    for (std::size_t k = 0; k < kGen.size(); ++k)
        for (std::size_t l = 0; l < kGen.size(); ++l) HA[kGen[k] - 1][kGen[l] - 1] += cs.GmA22[k][l];
    struct Row {
        const char* name;
        Dense H;
    };
    // The matrix in each row is the one the named routine should multiply by. Two of them build
    // the same H from different storage of G - A22.
    for (const Row& row : {Row{"GmA22", HA}, Row{"H_GmA22", cs.H}, Row{"H_A", cs.A}, Row{"C_GmA22", cs.H}}) {
        SCOPED_TRACE(row.name);
        Model md({3, kN, kN}, 2, 2);
        // modMME_C_GmA22_dense_symm takes no inverse as an argument, so it needs the one held by
        // the module. modMME_H_GmA22_densem is handed its own.
        md.gx.mat.A22i = to_densem(cs.A22i);
        densem lhs = lhs0;
        Vec<r8> rhs = rhs0;
        const densem A = to_densem(cs.A);
        // A separate copy, because modMMEGmA22_densem changes its matrix argument in place while
        // the other three are given A.
        densem H = A;
        const std::string name = row.name;
        const std::string out = kx::test::captured([&] {
            if (name == "GmA22") modMMEGmA22_densem(lhs, rhs, H, to_densem(cs.GmA22), md.cx);
            if (name == "H_GmA22") modMME_H_GmA22_densem(lhs, rhs, A, to_densem(cs.GmA22), to_densem(cs.A22i), md.cx);
            if (name == "H_A") modMME_H_A_densem(lhs, rhs, A, md.cx);
            if (name == "C_GmA22") {
                sparsem::dense_symm p;
                sparsem::densem_to_dense_symm(p, to_densem(cs.GmA22));
                modMME_C_GmA22_dense_symm(lhs, rhs, A, p, md.cx);
            }
        });
        // The same H is applied to the direct and the maternal block, which start at equations 4
        // and 13.
        expect_update(lhs0, rhs0, lhs, rhs, row.H, {4, 13});
        EXPECT_NE(out.find(" block of equations           4          12\n"), std::string::npos) << out;
        EXPECT_NE(out.find(" block of equations          13          21\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("not yet implemented"), std::string::npos);
        EXPECT_EQ(out.find("Matrix H"), std::string::npos);  // msg 0 prints no matrix
        // The in-place routine must leave the updated matrix in H. For the others A is compared
        // exactly, as no arithmetic should have touched it.
        if (name == "GmA22")
            for (i4 i = 1; i <= kN; ++i)
                for (i4 j = 1; j <= kN; ++j) EXPECT_NEAR(H.x(i, j), HA[i - 1][j - 1], 1e-14);
        else
            for (i4 i = 1; i <= kN; ++i)
                for (i4 j = 1; j <= kN; ++j) EXPECT_EQ(A.x(i, j), cs.A[i - 1][j - 1]);
    }
}

TEST(SingleStepUpdate, UpdatedEquationsSolveLikeTheSystemWithHInverse) {
    // y = mu + animal + e on 6 records; lambda = 2.  The system with H^-1 and the one
    // premultiplied by H (Z'Z rows times H, then lambda I) have the same solutions.
    const Case cs;
    const r8 lambda = 2.0;
    const std::vector<i4> rec = {2, 4, 5, 7, 7, 9};
    const std::vector<r8> y = {3.1, 2.4, 4.0, 1.7, 2.2, 3.5};
    // Index 0 is the mean and index a is animal a, so animal numbers serve directly as 0-based
    // positions.
    const i4 neq = 1 + kN;
    Dense base = zeros(neq);
    std::vector<r8> rhs0(neq, 0.0);
    for (std::size_t r = 0; r < rec.size(); ++r) {
        // A record adds 1 to four cells and its y to two right-hand sides. Animal 7 has two
        // records, so its diagonal becomes 2 and its right-hand side 1.7 + 2.2 = 3.9.
        const i4 cols[2] = {0, rec[r]};
        for (i4 a : cols) {
            rhs0[a] += y[r];
            for (i4 b : cols) base[a][b] += 1.0;
        }
    }
    // A copy is taken because base, still without any relationship term, is what the tested
    // routine has to premultiply.
    Dense withHi = base;
    const Dense Hi = inverse(cs.H);
    for (i4 i = 0; i < kN; ++i)
        for (i4 j = 0; j < kN; ++j) withHi[1 + i][1 + j] += lambda * Hi[i][j];
    const Dense invHi = inverse(withHi);
    Model md({1, kN}, 2, 1);
    densem lhs = to_densem(base);
    Vec<r8> rhs(neq);
    for (i4 i = 0; i < neq; ++i) rhs(i + 1) = rhs0[i];
    kx::test::captured([&] {
        modMME_H_GmA22_densem(lhs, rhs, to_densem(cs.A), to_densem(cs.GmA22), to_densem(cs.A22i), md.cx);
    });
    // Lambda goes on the animal diagonal after the update; added before, it would be multiplied by
    // H too. The mean at index 0 gets none. The sum is not symmetric in general, so it needs a
    // general inverse.
    Dense upd = zeros(neq);
    for (i4 i = 0; i < neq; ++i)
        for (i4 j = 0; j < neq; ++j) upd[i][j] = lhs.x(i + 1, j + 1) + (i == j && i >= 1 ? lambda : 0.0);
    const Dense invUpd = inverse(upd);
    for (i4 i = 0; i < neq; ++i) {
        r8 s1 = 0, s2 = 0;
        for (i4 j = 0; j < neq; ++j) {
            // The first solution uses the original right-hand side and the second the updated one.
            // Mixing them up would give different values.
            s1 += invHi[i][j] * rhs0[j];
            s2 += invUpd[i][j] * rhs(j + 1);
        }
        EXPECT_NEAR(s1, s2, 1e-9) << i;
    }
}

TEST(SingleStepUpdate, GroupNotStartingAtAnimalEffectChangesNothingButH) {
    const Case cs;
    std::mt19937 rng(7);
    Model md({3, kN, kN}, 2, 2);
    // The group size is looked up at the animal effect. Effect 3 belongs to the group but does not
    // start it, so the size found is 0 and no block is processed.
    md.cx.animal_effect = 3;  // ncorr(3) = 0
    densem lhs = random_lhs(21, rng);
    const densem lhs0 = lhs;
    Vec<r8> rhs = random_vec(21, rng);
    const Vec<r8> rhs0 = rhs;
    densem H = to_densem(cs.A);
    const std::string out = kx::test::captured([&] { modMMEGmA22_densem(lhs, rhs, H, to_densem(cs.GmA22), md.cx); });
    // The whole output is compared, so a line announcing a block of equations would fail the test.
    EXPECT_EQ(out, " Setting up matrix using  G-A22\n");
    EXPECT_EQ(lhs.x.data()[5], lhs0.x.data()[5]);
    for (i8 i = 1; i <= 21; ++i) EXPECT_EQ(rhs(i), rhs0(i));
    // Animals 7 and 4 are the first and second genotyped ones, hence element [0][1] of G - A22. H
    // is updated even when no equations are.
    EXPECT_NEAR(H.x(7, 4), cs.A[6][3] + cs.GmA22[0][1], 1e-15);
}

TEST(SingleStepUpdate, RefusalsAndMembersNotBuilt) {
    const Case cs;
    densem lhs;
    sparsem::init_densem(lhs, 21);
    Vec<r8> rhs(21);
    // The last argument is the number of traits; the rest matches the accepted one-trait model.
    Model two({3, kN, kN}, 2, 2, 2);
    kx::test::expect_stop([&] { modMME_H_A_densem(lhs, rhs, to_densem(cs.A), two.cx); },
                          " modMME_H_A_densem: models with more than one trait are not supported");
    Model md({3, kN, kN}, 2, 2);
    // The group ends at equation 21, one past this vector, while lhs is large enough.
    Vec<r8> short_rhs(20);
    kx::test::expect_stop([&] { modMME_H_A_densem(lhs, short_rhs, to_densem(cs.A), md.cx); },
                          " modMME_H_A_densem: the equations of the animal group lie outside lhs or rhs");
    // Animal 10 is just beyond the nine rows of H, so the genotyped index has to be checked before
    // it is used.
    md.cx.genId(2) = 10;
    densem H = to_densem(cs.A);
    kx::test::expect_stop([&] { modMMEGmA22_densem(lhs, rhs, H, to_densem(cs.GmA22), md.cx); },
                          " modMMEGmA22_densem: a genotyped animal lies outside the animals of H");
    // These members take no arguments and have the same signature, so a table of function pointers
    // can run them all. Each must stop with its own name in the message.
    struct Stub {
        void (*f)();
        const char* line;
    };
    for (const Stub& s : {Stub{modMMEGmA22_sparse_hashm, " modMMEGmA22_sparse_hashm: not yet implemented"},
                          Stub{modMMEGmA22_dense_symm, " modMMEGmA22_dense_symm: not yet implemented"},
                          Stub{modMMEGmA22_dense_symm_hash, " modMMEGmA22_dense_symm_hash: not yet implemented"},
                          Stub{modMMEGmA22_sparse_hashmB, " modMMEGmA22_sparse_hashmB: not yet implemented"},
                          Stub{modMME_C_GmA22_sparse_hashm, " modMME_C_GmA22_sparse_hashm: not yet implemented"},
                          Stub{modMME_C_GmA22_dense_symm_hashm, " modMME_C_GmA22_dense_symm_hashm: not yet implemented"},
                          Stub{modMME_C_GmA22_sparse_hashmB, " modMME_C_GmA22_sparse_hashmB: not yet implemented"}})
        kx::test::expect_stop(s.f, s.line);
}

TEST(SingleStepUpdate, MessageLevelsSelectTheDiagnosticPrints) {
    const Case cs;
    std::mt19937 rng(13);
    // The four flags say which prints are expected at that level: index vectors, H, the equations
    // before and after, and the A22 inverse.
    struct Row {
        const char* member;
        i4 msg;
        bool index, h, mme, a22i;
    };
    // The levels sit on both sides of the thresholds. H_A prints the equations at 6 but not at 5;
    // C_GmA22 starts its prints at 15 and adds the inverse at 16, while H_GmA22 shows everything
    // at 6.
    for (const Row& r : {Row{"H_A", 5, false, false, false, false}, Row{"H_A", 6, false, false, true, false},
                         Row{"H_GmA22", 6, true, true, true, true}, Row{"C_GmA22", 14, false, false, false, false},
                         Row{"C_GmA22", 15, true, true, true, false}, Row{"C_GmA22", 16, true, true, true, true}}) {
        SCOPED_TRACE(std::string(r.member) + " msg " + std::to_string(r.msg));
        Model md({1, kN}, 2, 1);
        md.gx.msg = r.msg;
        md.gx.mat.A22i = to_densem(cs.A22i);
        densem lhs = random_lhs(10, rng);
        Vec<r8> rhs = random_vec(10, rng);
        const std::string m = r.member;
        const std::string out = kx::test::captured([&] {
            if (m == "H_A") modMME_H_A_densem(lhs, rhs, to_densem(cs.A), md.cx);
            if (m == "H_GmA22") modMME_H_GmA22_densem(lhs, rhs, to_densem(cs.A), to_densem(cs.GmA22), to_densem(cs.A22i), md.cx);
            if (m == "C_GmA22") {
                sparsem::dense_symm p;
                sparsem::densem_to_dense_symm(p, to_densem(cs.GmA22));
                modMME_C_GmA22_dense_symm(lhs, rhs, to_densem(cs.A), p, md.cx);
            }
        });
        // Comparing the search result with the flag tests both directions: a wanted print must
        // appear and an unwanted one must be missing.
        EXPECT_EQ(out.find(" Index vector ID genotyped\n") != std::string::npos, r.index);
        EXPECT_EQ(out.find(" Index vector ID un-genotyped\n") != std::string::npos, r.index);
        EXPECT_EQ(out.find(" Matrix H\n") != std::string::npos, r.h);
        EXPECT_EQ(out.find(" Matrix MME \n") != std::string::npos, r.mme);
        EXPECT_EQ(out.find(" Matrix MME Modified\n") != std::string::npos, r.mme);
        EXPECT_EQ(out.find(" Matrix A22-1\n") != std::string::npos, r.a22i);
        // These two lines are expected in all the rows, whatever the message level.
        EXPECT_NE(out.find(" Calculating H*RHS ... elapsed time"), std::string::npos);
        EXPECT_NE(out.find(" End Genomic update ...\n"), std::string::npos);
    }
}

// ---- products with Delta -------------------------------------------------------------------

/// The genomic module's pedigree (code, sire, dam, genotype position) of the products with
/// A, and its inbreeding from the diagonal of the tabular A.
void set_pedigree(grm::pedigree_side& p, const Dense& A) {
    p.ped = Mat<i4>(kN, 4, 0);
    // The bounds start at 0, so an unknown parent has an entry too, with inbreeding 0.
    p.inb = Vec<r8>::bounds(0, kN, 0.0);
    for (i4 i = 1; i <= kN; ++i) {
        p.ped(i, 1) = i;
        p.ped(i, 2) = kSire[i - 1];
        p.ped(i, 3) = kDam[i - 1];
        // The diagonal of A is 1 plus the inbreeding coefficient, so animal 6 with 1.125 gets
        // 0.125.
        p.inb(i) = A[i - 1][i - 1] - 1.0;
    }
}

/// (H - A) applied to each trait and effect of a group of equations laid out by offsets.
Vec<r8> delta_reference(const Case& cs, const Vec<r8>& v, const std::vector<i4>& offs, i4 t) {
    // Traits lie next to each other within a level, so trait k of animal i is equation t * (off +
    // i - 1) + k. With t = 2 and off = 3, trait 2 of animal 1 is equation 8. Equations outside the
    // given effects stay 0.
    Vec<r8> y(v.size(), 0.0);
    for (i4 off : offs)
        for (i4 k = 1; k <= t; ++k)
            for (i4 i = 1; i <= kN; ++i)
                for (i4 j = 1; j <= kN; ++j)
                    y(t * (off + i - 1) + k) += (cs.H[i - 1][j - 1] - cs.A[i - 1][j - 1]) * v(t * (off + j - 1) + k);
    return y;
}

TEST(ConditionalH, ProductEqualsDeltaTimesVector) {
    const Case cs;
    std::mt19937 rng(11);
    struct Row {
        i4 t;
        std::vector<i4> offsets;  // of effects 1..3; the group is effects 2..3
        i8 length;
    };
    // The vectors are longer than the group, and in the second row offset 3 leaves a gap behind
    // the two levels of effect 1. The equations of such gaps and tails must come back unchanged.
    for (const Row& row : {Row{1, {0, 2, 11}, 22}, Row{2, {0, 3, 12}, 46}, Row{1, {0, 2, 11}, 25}}) {
        Model md({2, kN, kN}, 2, 2);
        md.gx.mat.A22i = to_densem(cs.A22i);
        md.gx.mat.GmA22 = to_densem(cs.GmA22);
        set_pedigree(md.gx.ped, cs.A);
        const Vec<i4> offsets = vec(row.offsets);
        const Vec<r8> v = random_vec(row.length, rng);
        const Vec<r8> y0 = random_vec(row.length, rng);
        // Starting from random values and not from zero shows that the product is added to y and
        // does not replace it.
        Vec<r8> y = y0;
        kx::test::captured([&] { conditional_h_times_vector(y, v, 2, offsets, 2, row.t, std::nullopt, md.cx); });
        const Vec<r8> d = delta_reference(cs, v, {row.offsets[1], row.offsets[2]}, row.t);
        for (i8 e = 1; e <= row.length; ++e) EXPECT_NEAR(y(e), y0(e) + d(e), 1e-11) << row.t << " " << e;
    }
}

TEST(ConditionalH, TheSetUpsOmegaScalingOfTheA22InverseIsTakenOut) {
    // After a set-up with "TauOmega 1.25 0.75" the module holds omega A22^-1 and records
    // the factors as read (single precision); Delta is built on A22^-1 itself.
    const Case cs;
    std::mt19937 rng(17);
    // 0.75 and 1.25 are exact in binary, so the passage through single precision loses nothing.
    // Omega 1 covers the case where there is nothing to take out.
    for (const r8 omega : {static_cast<r8>(0.75f), 4.0, 1.0}) {
        Model md({2, kN, kN}, 2, 2);
        // The module gets the scaled inverse, while the reference below uses the unscaled one in
        // cs. If the factor were left in, the two would differ for omega 0.75 and 4.
        Dense scaled = cs.A22i;
        for (auto& row : scaled)
            for (r8& x : row) x *= omega;
        md.gx.mat.A22i = to_densem(scaled);
        md.gx.mat.GmA22 = to_densem(cs.GmA22);
        md.gx.opt.g.tau = static_cast<r8>(1.25f);
        md.gx.opt.g.omega = omega;
        set_pedigree(md.gx.ped, cs.A);
        const Vec<r8> v = random_vec(46, rng);
        const Vec<r8> y0 = random_vec(46, rng);
        Vec<r8> y = y0;
        kx::test::captured([&] { conditional_h_times_vector(y, v, 2, vec({0, 3, 12}), 2, 2, std::nullopt, md.cx); });
        const Vec<r8> d = delta_reference(cs, v, {3, 12}, 2);
        for (i8 e = 1; e <= 46; ++e) EXPECT_NEAR(y(e), y0(e) + d(e), 1e-11) << omega << " " << e;
    }
    // With omega 0 the inverse is lost: the run stops before y changes.
    Model md({2, kN}, 2, 1);
    // Zero times the inverse is the zero matrix, from which no division by omega can bring the
    // inverse back.
    md.gx.mat.A22i = to_densem(zeros(static_cast<i4>(kGen.size())));
    md.gx.mat.GmA22 = to_densem(cs.GmA22);
    md.gx.opt.g.omega = 0.0;
    set_pedigree(md.gx.ped, cs.A);
    Vec<r8> v(11, 1.0), y(11, 2.0);
    kx::test::expect_stop([&] { conditional_h_times_vector(y, v, 2, vec({0, 2}), 1, 1, std::nullopt, md.cx); },
                          " conditional_h_times_vector: the A22-inverse was scaled by omega 0");
    for (i8 e = 1; e <= 11; ++e) EXPECT_EQ(y(e), 2.0);
}

TEST(ConditionalH, TableFollowsTheGroupAndTheBannerIsPrintedOnce) {
    const Case cs;
    Model md({2, kN, kN}, 2, 2);
    // The table of equations is kept in the context between calls, so this test reuses one model
    // for all its products.
    md.gx.mat.A22i = to_densem(cs.A22i);
    md.gx.mat.GmA22 = to_densem(cs.GmA22);
    set_pedigree(md.gx.ped, cs.A);
    std::mt19937 rng(5);
    const Vec<r8> v = random_vec(20, rng);
    Vec<r8> y(20, 0.0);
    const std::string first = kx::test::captured([&] { conditional_h_times_vector(y, v, 2, vec({0, 2, 11}), 1, 1, std::nullopt, md.cx); });
    // With one effect in the group the banner still appears in full, and the exact comparison
    // excludes further output.
    EXPECT_EQ(first, "  Computing H matrix operations -  Conditional Genomic Realtionships\n");
    // A second call for another effect and another length: the table is rebuilt.
    const Vec<r8> v2 = random_vec(24, rng);
    // The group is now effect 3 at offset 13, equations 14 to 22. A table left over from effect 2
    // would send the product to equations 3 to 11.
    Vec<r8> y2(24, 0.0);
    const std::string second = kx::test::captured([&] { conditional_h_times_vector(y2, v2, 3, vec({0, 2, 13}), 1, 1, std::nullopt, md.cx); });
    EXPECT_EQ(second, "");
    const Vec<r8> d = delta_reference(cs, v2, {13}, 1);
    for (i8 e = 1; e <= 24; ++e) EXPECT_NEAR(y2(e), d(e), 1e-11) << e;
    // A released table is rebuilt too.
    md.cx.eq_class.clear();
    Vec<r8> y3(24, 0.0);
    kx::test::captured([&] { conditional_h_times_vector(y3, v2, 3, vec({0, 2, 13}), 1, 1, std::nullopt, md.cx); });
    for (i8 e = 1; e <= 24; ++e) EXPECT_NEAR(y3(e), d(e), 1e-11) << e;
    // A v that is zero on the group leaves y unchanged.
    Vec<r8> z(24, 0.0), y4(24, 1.5);
    // Equation 1 belongs to effect 1, outside the group, so its value must have no influence. The
    // comparison is exact because adding zeros leaves 1.5 as it is.
    z(1) = 7.0;
    kx::test::captured([&] { conditional_h_times_vector(y4, z, 3, vec({0, 2, 13}), 1, 1, std::nullopt, md.cx); });
    for (i8 e = 1; e <= 24; ++e) EXPECT_EQ(y4(e), 1.5);
}

TEST(ConditionalH, WithoutGenotypesTheRunStopsBeforeYChanges) {
    Model md({2, kN}, 2, 1);
    // No animal is genotyped and all nine are in the other list. The message names
    // ADelta_times_y_densem, so the empty index is caught there, before anything is added to y.
    md.cx.genId = Vec<i4>();
    md.cx.ungenotyped_index = vec({1, 2, 3, 4, 5, 6, 7, 8, 9});
    set_pedigree(md.gx.ped, tabular_a());
    Vec<r8> v(11, 1.0), y(11, 2.0);
    kx::test::expect_stop([&] { conditional_h_times_vector(y, v, 2, vec({0, 2}), 1, 1, std::nullopt, md.cx); },
                          " ADelta_times_y_densem: n=0");
    for (i8 e = 1; e <= 11; ++e) EXPECT_EQ(y(e), 2.0);
}

TEST(ConditionalH, AModulePedigreeWithoutInbreedingOrNotParentsFirstStopsBeforeYChanges) {
    const Case cs;
    struct Row {
        // A plain function pointer is enough for the lambdas in the table because they capture
        // nothing.
        void (*spoil)(grm::pedigree_side&);
        const char* line;
    };
    // The first row removes the inbreeding vector. The second makes animal 6 the sire of animal 4,
    // which breaks the order needed by a pass through the pedigree.
    const Row rows[] = {
        {[](grm::pedigree_side& p) { p.inb = Vec<r8>(); }, "NRM_times_w8: not allocated f"},
        {[](grm::pedigree_side& p) { p.ped(4, 2) = 6; }, "NRM_times_w8: the parents of animal 4 are not coded before it"},
    };
    for (const Row& r : rows) {
        Model md({2, kN}, 2, 1);
        md.gx.mat.A22i = to_densem(cs.A22i);
        md.gx.mat.GmA22 = to_densem(cs.GmA22);
        set_pedigree(md.gx.ped, cs.A);
        r.spoil(md.gx.ped);
        Vec<r8> v(11, 1.0), y(11, 2.0);
        kx::test::expect_stop([&] { conditional_h_times_vector(y, v, 2, vec({0, 2}), 1, 1, std::nullopt, md.cx); },
                              r.line);
        // The value 2.0 everywhere shows that the pedigree is checked before a partial result
        // reaches y.
        for (i8 e = 1; e <= 11; ++e) EXPECT_EQ(y(e), 2.0);
    }
}

TEST(ADelta, StoragesAgreeAndFollowTheNumbering) {
    Model md({1}, 1, 1);
    // t = 2, offsets(f) = 10: trait 2 of animal 3 is equation 26.
    md.cx.genId = vec({3});
    densem one;
    sparsem::init_densem(one, 1);
    one.x(1, 1) = 2.0;
    Vec<r8> x(30, 0.0), y(30, 0.0);
    x(26) = 1.5;
    // Animal 3 at offset 10 gives 2 * (10 + 2) + 2 = 26, and y(26) becomes 2.0 * 1.5 = 3. Equation
    // 25 is trait 1 of the same animal and must not pick up the value of trait 2.
    ADelta_times_y_densem(one, y, x, 1, vec({10}), 1, 2, std::nullopt, md.cx);
    EXPECT_EQ(y(26), 3.0);
    EXPECT_EQ(y(25), 0.0);
    // Symmetric M: packed and hash storage give the dense result.
    md.cx.genId = vec({1, 2, 3});
    const Dense Md = {{2.0, -1.0, 0.5}, {-1.0, 3.0, 0.25}, {0.5, 0.25, 1.0}};
    sparsem::dense_symm p;
    sparsem::densem_to_dense_symm(p, to_densem(Md));
    sparsem::sparse_hashm h;
    sparsem::init_hashm(h, 3, 16, "f");
    // The hash storage gets the diagonal and the upper triangle; the product has to supply the
    // mirrored elements itself.
    for (i4 i = 1; i <= 3; ++i)
        for (i4 j = i; j <= 3; ++j) sparsem::add_hashm(Md[i - 1][j - 1], i, j, h);
    sparsem::add_hashm(100.0, 3, 1, h);  // below the diagonal: adds nothing
    std::mt19937 rng(3);
    const Vec<r8> xx = random_vec(8, rng);
    // Offset 1 with two traits puts the three animals at equations 3 to 8. Equations 1 and 2
    // belong to the level before them and stay 0 in the reference.
    Vec<r8> yd(8, 0.0), yp(8, 0.0), yh(8, 0.0), ref(8, 0.0);
    const Vec<i4> offs = vec({1});
    ADelta_times_y_densem(to_densem(Md), yd, xx, 1, offs, 1, 2, std::nullopt, md.cx);
    ADelta_times_y_dense_symm(p, yp, xx, 1, offs, 1, 2, std::nullopt, md.cx);
    ADelta_times_y_sparse_hashm(h, yh, xx, 1, offs, 1, 2, std::nullopt, md.cx);
    for (i4 k = 1; k <= 2; ++k)
        for (i4 i = 1; i <= 3; ++i)
            for (i4 j = 1; j <= 3; ++j) ref(2 * (1 + i - 1) + k) += Md[i - 1][j - 1] * xx(2 * (1 + j - 1) + k);
    for (i8 e = 1; e <= 8; ++e) {
        EXPECT_NEAR(yd(e), ref(e), 1e-14) << e;
        EXPECT_NEAR(yp(e), ref(e), 1e-14) << e;
        EXPECT_NEAR(yh(e), ref(e), 1e-14) << e;
    }
    // A default-constructed table has no order, so the routine must stop and not pass for a
    // product with zero.
    sparsem::sparse_hashm empty;
    kx::test::expect_stop([&] { ADelta_times_y_sparse_hashm(empty, yh, xx, 1, offs, 1, 2, std::nullopt, md.cx); },
                          " ADelta_times_y_sparse_hashm: n=0");
    // verbose becomes the message level and the name line follows.
    const std::string out = kx::test::captured([&] { ADelta_times_y_dense_symm(p, yp, xx, 1, offs, 1, 2, 1, md.cx); });
    EXPECT_EQ(out, " ADelta_times_y_dense_symm           3\n");
    // The level set through the verbose argument stays in the module after the call, so later
    // calls on this context start from it.
    EXPECT_EQ(md.gx.msg, 1);
}

TEST(DeltaConditional, ExplicitDeltaMatchesTheReferenceAndTheConditionalProduct) {
    const Case cs;
    Model md({2, kN, kN, 4}, 2, 2);
    md.gx.mat.A22i = to_densem(cs.A22i);
    md.gx.mat.GmA22 = to_densem(cs.GmA22);
    // Unlike conditional_h_times_vector, which works from the pedigree, this routine takes A
    // itself from the context.
    md.cx.A = to_densem(cs.A);
    set_pedigree(md.gx.ped, cs.A);
    std::mt19937 rng(9);
    const Vec<r8> x = random_vec(24, rng);
    const Vec<r8> y0 = random_vec(24, rng);
    Vec<r8> y = y0;
    // The offsets are all 7 and fit no effect, yet the result is right: the positions follow from
    // the level counts 2, 9, 9, 4, which put the group at equations 3 to 20.
    const std::string out = kx::test::captured([&] { DeltaConditional_times_x(y, x, 2, vec({7, 7, 7, 7}), 2, 1, md.cx); });
    const Vec<r8> d = delta_reference(cs, x, {2, 11}, 1);
    // Inside the group y is replaced by the product, without its old value. Outside, the old value
    // stays.
    for (i8 e = 1; e <= 24; ++e) EXPECT_NEAR(y(e), (e >= 3 && e <= 20) ? d(e) : y0(e), 1e-11) << e;
    EXPECT_NE(out.find(" block of equations          12          20\n"), std::string::npos) << out;
    // The same as what the conditional product adds to a zero vector.
    Vec<r8> yc(24, 0.0);
    // This product adds to its target, so it starts from zero to be comparable with the one that
    // overwrites.
    kx::test::captured([&] { conditional_h_times_vector(yc, x, 2, vec({0, 2, 11, 20}), 2, 1, std::nullopt, md.cx); });
    for (i8 e = 3; e <= 20; ++e) EXPECT_NEAR(y(e), yc(e), 1e-11) << e;
    // count = 0 changes nothing.
    Vec<r8> y2 = y0;
    kx::test::captured([&] { DeltaConditional_times_x(y2, x, 2, vec({0}), 0, 1, md.cx); });
    for (i8 e = 1; e <= 24; ++e) EXPECT_EQ(y2(e), y0(e));
    // An effect without one equation per animal is refused.
    kx::test::expect_stop([&] { DeltaConditional_times_x(y2, x, 4, vec({0}), 1, 1, md.cx); },
                          " DeltaConditional_times_x: an effect of the group has not one equation per animal");
}

}  // namespace
