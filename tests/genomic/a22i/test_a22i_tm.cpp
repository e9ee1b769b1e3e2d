// The T factor against its defining identities (gamma and beta forms, A22^-1 dense or
// through the components) and the M matrix against a triple product formed here.
#include <gtest/gtest.h>

#include <random>

#include "genomic/a22i/fixtures/a22i_fixture.hpp"
#include "storage/sparsem.hpp"

namespace kx::test {
namespace {

// T is tested through what it is for: the inverse of alpha Z'Z + c B equals Binv / c - T'T. The
// helpers form both sides by plain loops, so sign or orthogonal changes of the rows of T do not
// matter.
class A22iT : public GrmTest {
protected:
    /// The inputs of M: GmA22 := G, A22i := Ai.
    void set_m_inputs(const Dense& G, const Dense& Ai) {
        // Both matrices are set to the same order m, and Ai must have at least that size because G
        // alone determines it.
        const int m = static_cast<int>(G.size());
        sparsem::init_densem(cx->mat.GmA22, m);
        sparsem::init_densem(cx->mat.A22i, m);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j) {
                cx->mat.GmA22.x(i + 1, j + 1) = G[i][j];
                cx->mat.A22i.x(i + 1, j + 1) = Ai[i][j];
            }
    }
    /// Element (i, j) (0-based) of Ai G Ai.
    static double triple(const Dense& Ai, const Dense& G, int i, int j) {
        const int m = static_cast<int>(G.size());
        double s = 0;
        // The full double sum is formed anew for each element, which is slow but uses no
        // intermediate product that the tested code might share.
        for (int k = 0; k < m; ++k)
            for (int l = 0; l < m; ++l) s += Ai[i][k] * G[k][l] * Ai[l][j];
        return s;
    }
    kx::test::Run make_t(Mat<r8>& T, const Mat<r8>& Z) {
        return run_captured([&] { grm::CREATET(T, Z, *cx); });
    }
    /// Largest |(alpha Z'Z + c B) (K - T'T) - I| with K = Binv / c.
    static double identity_error(const Mat<r8>& Z, const Mat<r8>& T, double alpha, double c, const Dense& B,
                                 const Dense& Binv) {
        // Z has one row for each of n markers and one column for each of m animals. T has the same
        // shape, so T'T is m x m.
        const int n = static_cast<int>(Z.rows()), m = static_cast<int>(Z.cols());
        Dense L(m, std::vector<double>(m)), R(m, std::vector<double>(m));
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j) {
                double zz = 0, tt = 0;
                for (int k = 1; k <= n; ++k) {
                    zz += Z(k, i + 1) * Z(k, j + 1);
                    tt += T(k, i + 1) * T(k, j + 1);
                }
                // L is the matrix to be inverted and R its claimed inverse. Their product is
                // compared with the identity, which needs no further inversion in the test.
                L[i][j] = alpha * zz + c * B[i][j];
                R[i][j] = Binv[i][j] / c - tt;
            }
        double e = 0;
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j) {
                double s = 0;
                for (int k = 0; k < m; ++k) s += L[i][k] * R[k][j];
                e = std::max(e, std::abs(s - (i == j ? 1.0 : 0.0)));
            }
        return e;
    }
    static Mat<r8> random_z(int n, int m, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> g(0, 2);
        Mat<r8> Z(n, m, 0.0);
        // The draws 0, 1, 2 become -1, 0, 1.
        for (r8& v : Z.vec()) v = g(rng) - 1.0;
        return Z;
    }
};

// With Z = 2, alpha = 1 and gamma = 2 the matrix is 4 + 2 = 6. Its inverse 1/6 must equal 1/2 -
// T^2, so T^2 = 1/3 and T = 1 / sqrt(3).
TEST_F(A22iT, GammaFormHandCaseAndIdentity) {
    cx->opt.g.alpha = 1.0;
    cx->opt.g.beta = 0.0;
    cx->opt.g.gamma = 2.0;
    Mat<r8> T, Z(1, 1, 2.0);
    const kx::test::Run r = make_t(T, Z);
    EXPECT_EQ(r.out, " Calculating T assuming G = alpha * G + gamma * I\n");
    ASSERT_EQ(T.rows(), 1);
    EXPECT_NEAR(T(1, 1), 1.0 / std::sqrt(3.0), 1e-15);
    cx->opt.g.alpha = 0.9;
    cx->opt.g.gamma = 0.3;
    const Mat<r8> Z2 = random_z(5, 9, 3);
    make_t(T, Z2);
    Dense I(9, std::vector<double>(9, 0.0));
    for (int i = 0; i < 9; ++i) I[i][i] = 1.0;
    EXPECT_LT(identity_error(Z2, T, 0.9, 0.3, I, I), 1e-12);
}

// Here c is beta and B is A22, with gamma zero. The same Z and the same identity check serve both
// sources of the A22 inverse, so the two ways are held to one reference.
TEST_F(A22iT, BetaFormDenseAndThroughComponents) {
    std::mt19937 rng(test_seed("A22iT"));
    const TestPed p = random_pedigree(70, 8, rng, 0.15, 20);
    const std::vector<int> gen = pick_genotyped(70, 14, rng);
    const Dense A = tabular_A(p);
    Dense A22(14, std::vector<double>(14));
    for (int i = 0; i < 14; ++i)
        for (int j = 0; j < 14; ++j) A22[i][j] = A[gen[i]][gen[j]];
    const Dense A22i = dense_inverse(A22);
    const Mat<r8> Z = random_z(6, 14, 5);
    cx->opt.g.alpha = 0.95;
    cx->opt.g.beta = 0.05;
    cx->opt.g.gamma = 0.0;
    // Round 0 supplies the inverse as a dense matrix in the context. Round 1 leaves that matrix
    // empty, so that T can only be made through the components of the pedigree set just before.
    for (int components : {0, 1}) {
        set_module_pedigree(*cx, p, gen);
        cx->opt.a22i.noA22directinv = components;
        cx->desc.desc_A22.which = 3;
        cx->opt.a22i.save_components = components == 1;
        // Order 0 also removes the dense inverse left by round 0, which could otherwise hide a
        // fault of the component route.
        sparsem::init_densem(cx->mat.A22i, components ? 0 : 14);
        if (!components)
            for (int i = 0; i < 14; ++i)
                for (int j = 0; j < 14; ++j) cx->mat.A22i.x(i + 1, j + 1) = A22i[i][j];
        Mat<r8> T;
        const kx::test::Run r = make_t(T, Z);
        ASSERT_FALSE(r.stopped) << r.stop;
        ASSERT_EQ(T.rows(), 6);
        EXPECT_LT(identity_error(Z, T, 0.95, 0.05, A22, A22i), 1e-9) << components;
        // Saving is switched on for the component round alone, so the notice is looked for just
        // there.
        if (components) {
            EXPECT_NE(r.out.find(" Saving components of A22-inverse in file: \"A22icomponents\"\n"), std::string::npos);
        }
    }
}

TEST_F(A22iT, RefusalsAndNothingToDo) {
    const Mat<r8> Z = random_z(4, 6, 9);
    // T starts with old contents to show that a call with nothing to do empties it rather than
    // leaving them.
    Mat<r8> T(2, 2, 1.0);
    cx->opt.g.beta = 0.0;
    cx->opt.g.gamma = 0.0;
    kx::test::Run r = make_t(T, Z);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(T.size(), 0);
    // A nonzero element of Z now adds -50 to a diagonal element where gamma gives only 1. The
    // matrix is no longer positive definite, so the Cholesky factorization has to fail and stop
    // the run.
    cx->opt.g.alpha = -50.0;
    cx->opt.g.gamma = 1.0;
    r = make_t(T, Z);
    EXPECT_EQ(r.stop, "Cholesky factorization in T-factor for ssGTBLUP was unsuccessful");
}

// M is A22i GmA22 A22i. G is symmetric but need not be positive definite, as the product asks for
// no factorization of it.
TEST_F(A22iT, MMatrixIsTheTripleProduct) {
    const int m = 7;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    Dense G(m, std::vector<double>(m)), Ai(m, std::vector<double>(m));
    for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j) {
            G[i][j] = G[j][i] = u(rng);
            Ai[i][j] = Ai[j][i] = u(rng) + (i == j ? 3.0 : 0.0);
        }
    set_m_inputs(G, Ai);
    cx->desc.desc_M_mat.make = true;
    const kx::test::Run r = run_captured([&] { grm::create_m_matrix(*cx); });
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_EQ(r.out.substr(0, 25), " M_mat\n create T\n read F\n");
    // Making M uses up GmA22 and leaves it empty. A second call therefore finds its input gone and
    // must stop, as checked at the end.
    EXPECT_EQ(cx->mat.GmA22.n, 0);
    ASSERT_EQ(cx->mat.M.n, m);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) EXPECT_NEAR(cx->mat.M.x(i + 1, j + 1), triple(Ai, G, i, j), 1e-12);
    const kx::test::Run again = run_captured([&] { grm::create_m_matrix(*cx); });
    EXPECT_EQ(again.stop, "GmA22 and/or A22i not allocated. Review your options to make it.");
}

// M saved (the current form in binary, or the old form in text) and read back by its descriptor
// equals the triple product.
TEST_F(A22iT, MMatrixSavedIsReadBack) {
    const int m = 4;
    const Dense G = {{0.5, 0.1, -0.2, 0.0}, {0.1, 0.3, 0.0, 0.2}, {-0.2, 0.0, 0.4, 0.1}, {0.0, 0.2, 0.1, 0.6}};
    const Dense Ai = {{2.0, -0.5, 0.0, 0.0}, {-0.5, 2.0, -0.5, 0.0}, {0.0, -0.5, 2.0, -0.5}, {0.0, 0.0, -0.5, 2.0}};
    struct Case {
        bool lnewfmt, lbin;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(::testing::Message() << "lnewfmt " << c.lnewfmt << " lbin " << c.lbin);
        // Each round needs a new context, because making M frees GmA22 and the descriptor flags
        // are changed along the way. The inputs have to be set after this line.
        cx = std::make_unique<grm::genomic_context>(model);
        cx->opt.files.lnewfmt = c.lnewfmt;
        cx->opt.files.lbin = c.lbin;
        cx->ped.ngen = m;
        cx->ped.genid = Vec<i4>(m, 0);
        cx->ped.ped = Mat<i4>(m, 4, 0);
        // Animal i is genotype i in the list and in columns 1 and 4 of the table, so the file's
        // numbering cannot reorder the matrix.
        for (int i = 1; i <= m; ++i) {
            cx->ped.genid(i) = i;
            cx->ped.ped(i, 1) = i;
            cx->ped.ped(i, 4) = i;
        }
        set_m_inputs(G, Ai);
        grm::matrix_descriptor& d = cx->desc.desc_M_mat;
        d.make = true;
        d.save = true;
        kx::test::Run r = run_captured([&] { grm::create_m_matrix(*cx); });
        ASSERT_FALSE(r.stopped) << r.stop;
        // The same descriptor is turned from making and saving to reading. With make off, the
        // second call has to take M from the file.
        d.make = false;
        d.save = false;
        d.read = true;
        // M is freed so that the values compared below can only come from the file just read.
        sparsem::free_densem(cx->mat.M);
        r = run_captured([&] { grm::create_m_matrix(*cx); });
        ASSERT_FALSE(r.stopped) << r.stop;
        ASSERT_EQ(cx->mat.M.n, m);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j)
                EXPECT_NEAR(cx->mat.M.x(i + 1, j + 1), triple(Ai, G, i, j), c.lbin ? 1e-12 : 1e-5);
    }
}

}  // namespace
}  // namespace kx::test
