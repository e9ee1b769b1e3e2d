// Products with the A22-inverse against the inverse of the dense A22; the Monte-Carlo
// diagonal; the generator's published values.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>

#include "common/kx_test.hpp"
#include "genomic/a22/a22.hpp"
#include "pedigree/fixtures/ped_test_util.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/lapack.hpp"

using namespace kx;
using namespace kx::ped;
using namespace kx::test::pedigree;

namespace {

/// Components of a random pedigree with every fourth animal genotyped; Ai11 factorized in
/// the test by a dense L D L' (identity order) into the exported row layout.
struct Components {
    a22::a22ic r;
    std::vector<double> A22inv;  // dense reference, g x g
    i4 g = 0;
};

Components build(i4 n, unsigned seed) {
    std::mt19937 gen(seed);
    auto [p0, order] = random_ped(n, 6, 0.1, 0, gen);
    std::vector<i4> pos(n + 1);
    for (i4 k = 0; k < n; ++k) pos[order[k]] = k + 1;
    PedArray p(2, n, 0);
    for (i4 i = 1; i <= n; ++i)
        for (i4 r = 1; r <= 2; ++r) p(r, pos[i]) = p0(r, i) == 0 ? 0 : pos[p0(r, i)];
    InbVec F = inb_vector(n);
    i4 st = -1;
    compute_inbreeding_coefficients(p, F, st);
    F(0) = 0;
    Components c;
    Vec<i4> ped2gen(n, 0), gid;
    for (i4 i = 1; i <= n; i += 4) {
        ped2gen(i) = ++c.g;
        gid.vec().push_back(i);
    }
    i4 next = c.g;
    for (i4 i = 1; i <= n; ++i)
        if (ped2gen(i) == 0) ped2gen(i) = ++next;
    sparsem::sparse_hashm B11, B21, B22;
    r8 ld = 0;
    (void)test::captured([&] { a22::compute_sparse_ainverse(c.g, p, ped2gen, F, B11, B22, B21, ld); });
    const i4 g = c.g, N = n - g;
    sparsem::CONVERT_HASH_IJA_BLOCK(c.r.Ai11, B11, g + 1, n, g + 1, n);
    sparsem::CONVERT_HASH_IJA_BLOCK(c.r.Ai21, B21, 1, g, g + 1, n);
    sparsem::CONVERT_HASH_IJA_BLOCK(c.r.Ai22, B22, 1, g, 1, g);
    // dense L D L' of Ai11
    std::vector<double> A(static_cast<size_t>(N) * N, 0.0), L(A.size(), 0.0), D(N);
    for (i4 i = 1; i <= N; ++i)
        for (i4 j = 1; j <= N; ++j) A[(i - 1) + static_cast<size_t>(j - 1) * N] = sparsem::get_ija(std::min(i, j), std::max(i, j), c.r.Ai11);
    for (i4 j = 0; j < N; ++j) {
        double d = A[j + static_cast<size_t>(j) * N];
        for (i4 k = 0; k < j; ++k) d -= L[j + static_cast<size_t>(k) * N] * L[j + static_cast<size_t>(k) * N] * D[k];
        D[j] = d;
        for (i4 i = j + 1; i < N; ++i) {
            double t = A[i + static_cast<size_t>(j) * N];
            for (i4 k = 0; k < j; ++k) t -= L[i + static_cast<size_t>(k) * N] * L[j + static_cast<size_t>(k) * N] * D[k];
            L[i + static_cast<size_t>(j) * N] = t / d;
        }
    }
    sparsem::sparse_hashm H;
    sparsem::init_hashm(H, N);
    for (i4 j = 0; j < N; ++j) {
        sparsem::add_hashm(D[j], j + 1, j + 1, H);
        for (i4 i = j + 1; i < N; ++i)
            if (L[i + static_cast<size_t>(j) * N] != 0.0) sparsem::add_hashm(L[i + static_cast<size_t>(j) * N], j + 1, i + 1, H);
    }
    sparsem::CONVERT_HASH_IJA(c.r.Ai11f, H);
    c.r.iperm = Vec<i4>(N);
    std::iota(c.r.iperm.begin(), c.r.iperm.end(), 1);
    // dense reference: inverse of A22 from the tabular A
    std::vector<i4> ident(n);
    std::iota(ident.begin(), ident.end(), 1);
    const auto Afull = dense_A(p, ident);
    std::vector<double> a22(static_cast<size_t>(g) * g);
    for (i4 k = 0; k < g; ++k)
        for (i4 j = 0; j < g; ++j) a22[k + static_cast<size_t>(j) * g] = Afull[static_cast<size_t>(gid(k + 1)) * (n + 1) + gid(j + 1)];
    EXPECT_EQ(la::dpotrf('L', g, a22.data(), g), 0);
    EXPECT_EQ(la::dpotri('L', g, a22.data(), g), 0);
    for (i4 j = 0; j < g; ++j)
        for (i4 i = 0; i < j; ++i) a22[i + static_cast<size_t>(j) * g] = a22[j + static_cast<size_t>(i) * g];
    c.A22inv = a22;
    return c;
}

}  // namespace

TEST(Xorshift, PublishedValues) {
    std::uint32_t x, y, z, w;
    a22::xorshift_default_seeds(x, y, z, w);
    EXPECT_EQ(a22::xorshift128_step(x, y, z, w), 3701687786u);
    a22::xorshift_default_seeds(x, y, z, w);
    x += 1;
    y += 2;
    z += 3;
    w += 4;
    r8 v[5];
    a22::xorshift_rademacher(5, v, x, y, z, w);
    const r8 want[5] = {-1, -1, 1, -1, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], want[i]);
}

TEST(A22Products, WorkedCase) {
    a22::a22ic r;
    sparsem::sparse_hashm H;
    sparsem::init_hashm(H, 1);
    sparsem::add_hashm(2.0, 1, 1, H);
    sparsem::CONVERT_HASH_IJA(r.Ai22, H);
    sparsem::CONVERT_HASH_IJA(r.Ai11f, H);  // D = 2
    r.Ai21.n = 1;
    r.Ai21.m = 1;
    r.Ai21.nel = 1;
    r.Ai21.ia = Vec<i4>{1, 2};
    r.Ai21.ja = Vec<i4>{1};
    r.Ai21.a = Vec<r8>{-1.0};
    r.iperm = Vec<i4>{1};
    const r8 x = 1.0;
    r8 y = NAN;
    a22::A22IC_TIMES_VECTOR(1.0, r, &x, 0.0, &y);  // beta = 0 assigns
    EXPECT_DOUBLE_EQ(y, 1.5);
    a22::A22IC_ADD_TIMES_VECTOR(&y, 2.0, r, &x);
    EXPECT_DOUBLE_EQ(y, 4.5);
    a22::a22ic_scale(4.0, r);
    a22::A22IC_TIMES_VECTOR(1.0, r, &x, 0.0, &y);
    EXPECT_DOUBLE_EQ(y, 6.0);
    EXPECT_NE(test::stop_message([&] { a22::a22ic_scale(0.0, r); }), "<no stop>");
}

TEST(A22Products, IdentityGivesDenseInverse) {
    Components c = build(160, 5);
    const i4 g = c.g;
    Mat<r8> I(g, g, 0.0), Y1(g, g, 0.0), Y4(g, g, 0.0);
    for (i4 i = 1; i <= g; ++i) I(i, i) = 1.0;
    a22::A22IC_TIMES_MATRIX(1.0, c.r, I, 0.0, Y1, 1);
    a22::A22IC_TIMES_MATRIX(1.0, c.r, I, 0.0, Y4, 4);
    EXPECT_EQ(Y1.vec(), Y4.vec());
    double worst = 0;
    for (i4 i = 1; i <= g; ++i)
        for (i4 j = 1; j <= g; ++j) worst = std::max(worst, std::abs(Y1(i, j) - c.A22inv[(i - 1) + static_cast<size_t>(j - 1) * g]));
    EXPECT_LT(worst, 1e-9);
}

TEST(A22Products, BlocksThreadsAndVectorsAgree) {
    // 150 columns: several blocks of columns whatever the thread count; every column must be
    // the vector product of its own column, on 1, 3 and 8 threads alike.
    Components c = build(200, 7);
    const i4 g = c.g, cols = 150;
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1, 1);
    Mat<r8> X(g, cols), Y0(g, cols);
    for (r8& v : X.vec()) v = u(gen);
    for (r8& v : Y0.vec()) v = u(gen);
    Mat<r8> Y1 = Y0;
    a22::A22IC_TIMES_MATRIX(0.7, c.r, X, 0.5, Y1, 1);
    for (i4 t : {3, 8}) {
        Mat<r8> Yt = Y0;
        a22::A22IC_TIMES_MATRIX(0.7, c.r, X, 0.5, Yt, t);
        EXPECT_EQ(Yt.vec(), Y1.vec()) << t << " threads";
    }
    double worst = 0;
    for (i4 j = 1; j <= cols; ++j) {
        std::vector<r8> y(Y0.col(j), Y0.col(j) + g);
        a22::A22IC_TIMES_VECTOR(0.7, c.r, X.col(j), 0.5, y.data());
        for (i4 i = 1; i <= g; ++i) {
            EXPECT_EQ(y[i - 1], Y1(i, j)) << i << "," << j;
            // against the dense inverse
            double d = 0.5 * Y0(i, j);
            for (i4 k = 1; k <= g; ++k) d += 0.7 * c.A22inv[(i - 1) + static_cast<size_t>(k - 1) * g] * X(k, j);
            worst = std::max(worst, std::abs(d - Y1(i, j)));
        }
    }
    EXPECT_LT(worst, 1e-9);
}

TEST(A22Products, MonteCarloDiagonal) {
    Components c = build(120, 9);
    const i4 g = c.g, N = 400;
    a22::compute_a22inverse_diag(c.r, N, nullptr, 1);
    Vec<r8> d1 = c.r.A22iD;
    a22::compute_a22inverse_diag(c.r, N, nullptr, 8);
    EXPECT_EQ(c.r.A22iD, d1);  // independent of the thread count
    // within 4 standard errors: var of z_i (Mz)_i = sum_{j != i} M_ij^2 per sample
    for (i4 i = 1; i <= g; ++i) {
        double var = 0;
        for (i4 j = 1; j <= g; ++j)
            if (j != i) var += std::pow(c.A22inv[(i - 1) + static_cast<size_t>(j - 1) * g], 2);
        const double se = std::sqrt(var / N);
        EXPECT_NEAR(d1(i), c.A22inv[(i - 1) + static_cast<size_t>(i - 1) * g], 4 * se + 1e-12) << i;
    }
    EXPECT_NE(test::stop_message([&] { a22::compute_a22inverse_diag(c.r, 0); }), "<no stop>");
    a22::a22ic empty;
    EXPECT_EQ(test::stop_message([&] { a22::compute_a22inverse_diag(empty, 5); }), "ERROR: a22ic is not allocated.");
}

TEST(A22Products, NaNInTheDiagonalStopsWithItsCountInsideTheStop) {
    Components c = build(40, 5);
    for (i4 p = c.r.Ai22.ia(1); p < c.r.Ai22.ia(2); ++p)
        if (c.r.Ai22.ja(p) == 1) c.r.Ai22.a(p) = std::nan("");
    // The count goes out as the first line of the stop, before its error line.
    const std::string count = fio::format("(A,I10)", "number of NaN found= ", 1);
    for (i4 verbosity : {0, 1}) {
        // With no non-genotyped animals the diagonal is that of Ai22, one NaN.
        a22::a22ic r = c.r;
        r.Ai11f.n = 0;
        test::expect_stop([&] { a22::compute_a22inverse_diag(r, 4, nullptr, 1, verbosity); },
                          verbosity > 0 ? count + "\nERROR: NaN is found." : "ERROR: NaN is found.");
    }
}

// In a scratch directory: the sparse package writes its ordering file (dorvikm.ord) into the
// working directory.
class A22Components : public test::ScratchDir {};

TEST_F(A22Components, FilledRecordGivesDenseInverse) {
    for (i4 m : {0, 2}) {
        std::mt19937 gen(40 + m);
        const i4 n = 150;
        auto [p, order] = random_ped(n, 6, 0.1, m, gen);
        Mat<r8> gamma;
        if (m > 0) {
            gamma = Mat<r8>(m, m, 0.2);
            for (i4 k = 1; k <= m; ++k) gamma(k, k) = 0.8;
        }
        InbVec F = inb_vector(n + m);
        i4 st = -1;
        InbOptions o;
        o.gamma = m > 0 ? &gamma : nullptr;
        compute_inbreeding_coefficients(p, F, st, o);
        ASSERT_EQ(st, 0);
        F(0) = 0;
        Vec<i4> gid;
        for (i4 k = 0; k < n; k += 5) gid.vec().push_back(order[n - 1 - k]);
        const i4 g = static_cast<i4>(gid.size());
        Mat<r8> gi;
        if (m > 0) {
            gi = Mat<r8>(m, m);
            const double det = 0.8 * 0.8 - 0.04;
            gi(1, 1) = gi(2, 2) = 0.8 / det;
            gi(1, 2) = gi(2, 1) = -0.2 / det;
        }
        a22::a22ic r;
        (void)test::captured([&] {
            a22::get_a22_inverse_components(gid, p, F, r, m > 0, m > 0 ? &gi : nullptr);
        });
        ASSERT_EQ(r.Ai22.n, g);
        Mat<r8> I(g, g, 0.0), Y(g, g, 0.0);
        for (i4 i = 1; i <= g; ++i) I(i, i) = 1.0;
        a22::A22IC_TIMES_MATRIX(1.0, r, I, 0.0, Y, 2);
        // dense A22 among the listed animals and its inverse
        std::vector<i4> pf(order.begin(), order.end());
        const auto A = dense_A(p, pf, m > 0 ? &gamma : nullptr);
        const i4 N = n + m;
        std::vector<double> a22(static_cast<size_t>(g) * g);
        for (i4 k = 0; k < g; ++k)
            for (i4 j = 0; j < g; ++j) a22[k + static_cast<size_t>(j) * g] = A[static_cast<size_t>(gid(k + 1)) * (N + 1) + gid(j + 1)];
        ASSERT_EQ(la::dpotrf('L', g, a22.data(), g), 0);
        double ld = 0;
        for (i4 i = 0; i < g; ++i) ld += 2 * std::log(a22[i + static_cast<size_t>(i) * g]);
        ASSERT_EQ(la::dpotri('L', g, a22.data(), g), 0);
        double worst = 0;
        for (i4 j = 0; j < g; ++j)
            for (i4 i = j; i < g; ++i) worst = std::max(worst, std::abs(Y(i + 1, j + 1) - a22[i + static_cast<size_t>(j) * g]));
        EXPECT_LT(worst, 1e-8) << "m " << m;
        EXPECT_NEAR(r.logdetAi11 - r.logdetAinv, ld, 1e-7) << "m " << m;
    }
}

TEST(A22File, RoundTrips) {
    Components c = build(80, 13);
    a22::compute_a22inverse_diag(c.r, 20);
    c.r.omega = 2.5;
    // one directory per process: the tests of this file may run at once in several processes
    static const kx::test::TempDir tmp;
    const auto dir = tmp.path();
    std::filesystem::create_directories(dir);
    const std::string f = (dir / "A22icomponents").string();
    for (bool binary : {true, false}) {
        std::string out = test::captured([&] { a22::save_a22ic(c.r, f, binary); });
        a22::a22ic back;
        back.logdetAinv = 7.0;  // stale values do not survive a load
        out = test::captured([&] { a22::load_a22ic(back, f, binary, 1); });
        EXPECT_NE(out.find("(omega=   2.500)"), std::string::npos) << out;
        EXPECT_EQ(back.logdetAinv, 0.0);
        EXPECT_EQ(back.omega, 2.5);
        for (auto [a, b] : {std::pair{&c.r.Ai11f, &back.Ai11f}, {&c.r.Ai21, &back.Ai21}, {&c.r.Ai22, &back.Ai22}}) {
            EXPECT_EQ(a->n, b->n);
            EXPECT_EQ(a->ia, b->ia);
            EXPECT_EQ(a->ja, b->ja);
            EXPECT_EQ(a->a, b->a);  // exact in both forms
        }
        EXPECT_EQ(back.iperm, c.r.iperm);
        EXPECT_EQ(back.A22iD, c.r.A22iD);
        // the first version reads back too, with read_a22ic and vectors of the file's sizes
        a22::save_a22ic_v1(c.r.Ai11f, c.r.Ai21, c.r.Ai22, c.r.A22iD, c.r.iperm, f, binary, 1.0);
        sparsem::sparse_ija F2, B21, B22;
        Vec<r8> d(c.r.A22iD.size());
        Vec<i4> ip(c.r.iperm.size());
        r8 om = 0;
        a22::read_a22ic(F2, B21, B22, d, ip, f, binary, om);
        EXPECT_EQ(om, 1.0);
        EXPECT_EQ(B22.a, c.r.Ai22.a);
        EXPECT_EQ(d, c.r.A22iD);
        // a record without block 1 round-trips
        a22::a22ic small;
        small.Ai22 = c.r.Ai22;
        a22::save_a22ic(small, f, binary);
        a22::a22ic back2;
        a22::load_a22ic(back2, f, binary);
        EXPECT_EQ(back2.Ai11f.n, 0);
        EXPECT_EQ(back2.Ai22.a, c.r.Ai22.a);
    }
    // a truncated binary file is an error, not a normal end
    a22::save_a22ic(c.r, f, true);
    std::filesystem::resize_file(f, std::filesystem::file_size(f) - 20);
    a22::a22ic t;
    EXPECT_NE(test::stop_message([&] { a22::load_a22ic(t, f, true); }), "<no stop>");
    a22::a22ic e;
    EXPECT_EQ(test::stop_message([&] { a22::save_a22ic(e, f); }), "ERROR: a22ic is not allocated");
}

// A genotyped list that repeats an ID is refused with the ID (the repeat would leave a
// genotyped position without an animal); a negative group code is never a valid group.
TEST_F(A22Components, RepeatedIdAndNegativeGroupCodeAreRefused) {
    const PedArray p = make_ped({{0, 0}, {0, 0}, {1, 2}, {1, 3}, {6, 2}});  // code 6: a group
    InbVec F = inb_vector(6);
    const Vec<i4> twice{3, 5, 3};
    a22::a22ic r;
    test::expect_stop([&] { a22::get_a22_inverse_components(twice, p, F, r); },
                      "ERROR: get_a22_inverse_components: genotyped ID 3 is repeated in the list");
    Subp s;
    ASSERT_EQ(extract_subpedigree(twice, p, F, s), 0);
    test::expect_stop([&] { a22::compute_a22_inverse_components(s, r); },
                      "ERROR: compute_a22_inverse_components: genotyped ID 3 is repeated in the list");
    // A negative parent code among the genotyped animals' ancestors.
    const PedArray neg = make_ped({{0, 0}, {0, -2}, {1, 2}});
    const Vec<i4> one{3};
    test::expect_stop([&] { a22::get_a22_inverse_components(one, neg, F, r); },
                      "ERROR: compute_a22_inverse_components: negative UPG code");
    ASSERT_EQ(extract_subpedigree(Vec<i4>{1, 3}, p, F, s), 0);
    s.rped(2, 1) = -1;
    test::expect_stop([&] { a22::compute_a22_inverse_components(s, r); },
                      "ERROR: compute_a22_inverse_components: negative UPG code");
    // The same pedigree without the repeat fills the record.
    (void)test::captured([&] { a22::get_a22_inverse_components(Vec<i4>{3, 5}, p, F, r); });
    EXPECT_EQ(r.ngen, 2);
    EXPECT_EQ(r.nupg, 1);
}

// The component file's layout pinned by fixed bytes (data/a22ic, made from the layout by
// make_a22ic_fixtures.py): one genotyped animal without parents, A22^-1 = Ai22 = [1], no
// block 1, omega 1, A22iD = [1].  Our writer gives exactly these bytes, and both readers read
// them, in both versions.
TEST(A22File, FixedBytesOfOneAnimal) {
    auto bytes_of = [](const std::string& f) { return kx::test::slurp(f); };
    const std::string dir = std::string(KX_TEST_DATA) + "/a22ic/";
    a22::a22ic r;
    r.Ai22.n = 1;
    r.Ai22.nel = 1;
    r.Ai22.ia = Vec<i4>{1, 2};
    r.Ai22.ja = Vec<i4>{1};
    r.Ai22.a = Vec<r8>{1.0};
    for (auto* e : {&r.Ai11f, &r.Ai21}) e->ia = Vec<i4>{1};  // empty blocks keep their one row pointer
    r.A22iD = Vec<r8>{1.0};
    static const kx::test::TempDir tmp;
    const auto out = tmp.path();
    std::filesystem::create_directories(out);
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        const std::string fixture = dir + "one_animal_v" + std::to_string(version) + ".bin";
        const std::string f = (out / ("ours_v" + std::to_string(version))).string();
        if (version == 1)
            a22::save_a22ic_v1(r.Ai11f, r.Ai21, r.Ai22, r.A22iD, r.iperm, f, true, 1.0);
        else
            a22::save_a22ic(r, f);
        EXPECT_EQ(bytes_of(f), bytes_of(fixture));
        a22::a22ic back;
        (void)test::captured([&] { a22::load_a22ic(back, fixture); });
        EXPECT_EQ(back.omega, 1.0);
        EXPECT_EQ(back.ngen, 1);
        EXPECT_EQ(back.Ai22.n, 1);
        EXPECT_EQ(back.Ai22.ia, (Vec<i4>{1, 2}));
        EXPECT_EQ(back.Ai22.ja, Vec<i4>{1});
        EXPECT_EQ(back.Ai22.a, Vec<r8>{1.0});
        EXPECT_EQ(back.Ai11f.n, 0);
        EXPECT_EQ(back.iperm.size(), 0);
        EXPECT_EQ(back.A22iD, Vec<r8>{1.0});
        sparsem::sparse_ija f11, b21, b22;
        Vec<r8> d(1);
        Vec<i4> ip;
        r8 om = 0;
        (void)test::captured([&] { a22::read_a22ic(f11, b21, b22, d, ip, fixture, true, om); });
        EXPECT_EQ(om, 1.0);
        EXPECT_EQ(b22.a, Vec<r8>{1.0});
        EXPECT_EQ(d, Vec<r8>{1.0});
        // Vectors of other sizes than the file's: both sizes in minimal width.
        Vec<i4> ip10(10);
        test::expect_stop([&] { a22::read_a22ic(f11, b21, b22, d, ip10, fixture, true, om); },
                          "ERROR: size in iperm mismatch: 0 10");
        Vec<r8> d3(3);
        test::expect_stop([&] { a22::read_a22ic(f11, b21, b22, d3, ip, fixture, true, om); },
                          "ERROR: size in A22iD mismatch: 1 3");
        // The product of the loaded record is the inverse of A22 = [1].
        r8 x = 3.0, y = 0.0;
        a22::A22IC_TIMES_VECTOR(1.0, back, &x, 0.0, &y);
        EXPECT_EQ(y, 3.0);
    }
}
