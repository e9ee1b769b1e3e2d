// Colleau products and the dense A22 by every method, against the tabular A computed densely
// in the test; given Mendelian-sampling variances; 1 and 8 threads.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <random>

#include "common/kx_test.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/pedside/fixtures/ped_fixtures.hpp"
#include "genomic/setup/pedside_forms.hpp"
#include "util/fio.hpp"

namespace kx::test {
namespace {

// A test first calls set_module_pedigree and then times or build, which both work on the pedigree
// and inbreeding coefficients held in cx. The report of the latest build stays in out, and the
// next build overwrites it.
class Colleau : public GrmTest {
protected:
    /// y = A x on the module pedigree (one block, one value per animal).
    std::vector<double> times(const std::vector<double>& x) {
        // The result starts at -99 so that an animal the product fails to write shows up in the
        // comparison.
        std::vector<double> y(x.size(), -99.0);
        const Vec<i4> off{0};
        grm::NRM_times_w8(y, x, 1, off, 1, 1, std::nullopt, nullptr, *cx);
        return y;
    }
    sparsem::densem build(int method) {
        sparsem::densem A22;
        const kx::test::Run r = run_captured([&] { grm::create_a22_by_method(A22, method, *cx); });
        EXPECT_FALSE(r.stopped) << "method " << method << ": " << r.stop;
        out = r.out;
        return A22;
    }
    std::string out;
};

/// A pedigree with inbreeding, selfing and unknown parents; parents first.
TestPed sample_pedigree(std::mt19937& rng, int n = 300) { return random_pedigree(n, 15, rng, 0.1, 25, 0.03); }

// Animal 3 is the child of founders 1 and 2, so a unit vector for an animal returns its column of
// A: (1, 0, 0.5) for animal 1 and (0.5, 0.5, 1) for animal 3.
TEST_F(Colleau, WorkedProducts) {
    set_module_pedigree(*cx, TestPed{3, {0, 0, 0, 1}, {0, 0, 0, 2}}, {});
    EXPECT_EQ(times({1, 0, 0}), (std::vector<double>{1, 0, 0.5}));
    EXPECT_EQ(times({0, 0, 1}), (std::vector<double>{0.5, 0.5, 1}));
    // one unknown parent, an inbred parent: dvar = 0.75 - F/4
    set_module_pedigree(*cx, TestPed{2, {0, 0, 1}, {0, 0, 0}}, {});
    // Animal 2 has one known parent, with F = 0.2, so its Mendelian-sampling variance is 0.75 -
    // 0.05 = 0.70. With x = (0, 1) its value is half that of its parent plus this 0.70.
    cx->ped.inb(1) = 0.2;
    const std::vector<double> y = times({0, 1});
    EXPECT_DOUBLE_EQ(y[1], 0.5 * y[0] + (0.75 - 0.2 / 4.0));
}

TEST_F(Colleau, ProductsEqualDenseProducts) {
    std::mt19937 rng(test_seed("Colleau"));
    const TestPed p = sample_pedigree(rng);
    const auto A = tabular_A(p);
    set_module_pedigree(*cx, p, {});
    // The product takes the inbreeding coefficients from cx->ped.inb and does not compute them.
    // Left at zero, they would give wrong variances for the offspring of inbred parents.
    for (int i = 1; i <= p.n; ++i) cx->ped.inb(i) = A[i][i] - 1.0;
    const int n = p.n, nv = 2, m = 2;
    // two blocks of two interleaved vectors at animal offsets 0 and n + 3, with a stride of 2
    const std::vector<int> offsets = {7, 0, n + 3};  // first = 2
    // With n = 300 the view has 2 * 603 = 1206 elements: block 1 takes 1 to 600, block 2 takes 607
    // to 1206, and 601 to 606 lie between them. The stride of 2 doubles the storage. The 7 in
    // front of the offsets is skipped because the call starts at the second entry; if it were
    // used, the blocks would land in the wrong place.
    const i8 len = nv * (2 * n + 3);
    std::normal_distribution<double> z;
    std::vector<double> xs(2 * len), ys(2 * len, 5.0);
    for (double& v : xs) v = z(rng);
    VecView<const r8> x(xs.data(), len, 2);
    VecView<r8> y(ys.data(), len, 2);
    const Vec<i4> off = Vec<i4>::from(std::vector<i4>(offsets.begin(), offsets.end()));
    grm::NRM_times_w8(y, x, 2, off, m, nv, std::nullopt, nullptr, *cx);
    double e = 0.0;
    for (int k = 0; k < m; ++k)
        for (int l = 1; l <= nv; ++l)
            for (int c = 1; c <= n; ++c) {
                double s = 0.0;
                // Vectors are interleaved within an animal, so vector l of animal d in a block
                // sits at nv * (offset + d - 1) + l. Vector 1 of animal 1 in the second block is 2
                // * 303 + 1 = 607.
                for (int d = 1; d <= n; ++d) s += A[c][d] * x(nv * (offsets[k + 1] + d - 1) + l);
                e = std::max(e, std::abs(y(nv * (offsets[k + 1] + c - 1) + l) - s));
            }
    EXPECT_LT(e, 1e-11);
    EXPECT_EQ(y(nv * n + 1), 5.0);  // between the blocks: untouched
}

TEST_F(Colleau, ProductEdgeCases) {
    set_module_pedigree(*cx, TestPed{2, {0, 0, 1}, {0, 0, 0}}, {});
    std::vector<double> x{1, 2}, y{9, 9};
    const Vec<i4> off{0};
    // No blocks, or no values per animal, is a valid call that writes nothing: y keeps its 9s.
    grm::NRM_times_w8(y, x, 1, off, 0, 1, std::nullopt, nullptr, *cx);
    grm::NRM_times_w8(y, x, 1, off, 1, 0, std::nullopt, nullptr, *cx);
    EXPECT_EQ(y, (std::vector<double>{9, 9}));
    grm::NRM_times_w8(y, x, 1, off, 1, 1, 3, nullptr, *cx);
    EXPECT_EQ(cx->msg, 3);  // the message level given becomes the module's
    std::vector<double> shorter{1};
    EXPECT_EQ(stop_message([&] { grm::NRM_times_w8(y, shorter, 1, off, 1, 1, std::nullopt, nullptr, *cx); }),
              "NRM_times_w8: block 1 lies outside the vectors");
    // Bounds 0 to 1 stop short of animal 2. A wrong size and an unallocated vector are refused
    // with different messages.
    cx->ped.inb = Vec<r8>::bounds(0, 1, 0.0);
    EXPECT_EQ(stop_message([&] { grm::NRM_times_w8(y, x, 1, off, 1, 1, std::nullopt, nullptr, *cx); }),
              fio::list_text("NRM_times_w8: size of F not match pedigree", 2, 2));
    cx->ped.inb = Vec<r8>();
    EXPECT_EQ(stop_message([&] { grm::NRM_times_w8(y, x, 1, off, 1, 1, std::nullopt, nullptr, *cx); }),
              "NRM_times_w8: not allocated f");
    set_module_pedigree(*cx, TestPed{0, {0}, {0}}, {});
    std::vector<double> none;
    grm::NRM_times_w8(none, none, 1, off, 1, 1, std::nullopt, nullptr, *cx);  // the checks pass; nothing written
    // Animal 1 has sire 2. The product needs parents numbered before their offspring, and it stops
    // rather than work with a parent that comes later.
    set_module_pedigree(*cx, TestPed{2, {0, 2, 0}, {0, 0, 0}}, {});
    EXPECT_EQ(stop_message([&] { grm::NRM_times_w8(y, x, 1, off, 1, 1, std::nullopt, nullptr, *cx); }),
              "NRM_times_w8: the parents of animal 1 are not coded before it");
}

TEST_F(Colleau, SelfVariantWithStandardVariances) {
    std::mt19937 rng(5);
    const TestPed p = random_pedigree(60, 6, rng, 0.2, 10);
    set_module_pedigree(*cx, p, pick_genotyped(60, 10, rng));
    grm::redped rp;
    (void)run_captured([&] { grm::get_ancestors_genid(rp, *cx); });
    rp.d_self = Vec<r8>(rp.n, 0.0);
    // The standard variances without inbreeding: 1 for a founder, 0.75 with one parent known and
    // 0.5 with both, from columns 2 and 3 of the reduced pedigree. With rp.f at 0 the plain
    // product uses the same values, so the two results must agree exactly.
    for (int k = 1; k <= rp.n; ++k) rp.d_self(k) = 0.5 + 0.25 * ((rp.ped(k, 2) == 0) + (rp.ped(k, 3) == 0));
    std::vector<double> x(rp.n), y1(rp.n), y2(rp.n);
    for (int k = 0; k < rp.n; ++k) x[k] = k % 7 - 3;
    const Vec<i4> off{0};
    grm::NRM_times_w8(y1, x, 1, off, 1, 1, std::nullopt, &rp, *cx);  // rp.f is 0: no inbreeding
    grm::NRM_times_w8_self(y2, x, 1, off, 1, 1, std::nullopt, rp, *cx);
    EXPECT_EQ(y1, y2);
}

TEST_F(Colleau, EveryMethodEqualsTheTabularA) {
    std::mt19937 rng(test_seed("Colleau") + 1);
    for (bool groups : {false, true}) {
        TestPed p = random_pedigree(200, 12, rng, 0.1, 60, 0.03);
        // The dams of animals 13, 18, 23 and so on become n + 1 to n + 3. These codes are no
        // animals, so a method that used them as row numbers would read past the pedigree.
        if (groups)  // unknown parent groups: codes above n, unknown parents in A22
            for (int i = 13; i <= p.n; i += 5) p.dam[i] = p.n + 1 + i % 3;
        const auto A = tabular_A(p);
        const std::vector<int> gen = pick_genotyped(p.n, 40, rng);
        for (int method : {1, 2, 3, 4}) {
            // Set again for every method, because methods 1 and 2 leave their inbreeding
            // coefficients in cx->ped.inb and the next method must not start from them.
            set_module_pedigree(*cx, p, gen);
            const sparsem::densem A22 = build(method);
            EXPECT_LT(a22_error(A22, A, gen), 1e-12) << "method " << method << " groups " << groups;
            if (method == 2) {  // the coefficients of the build are kept
                for (int i = 1; i <= p.n; ++i) ASSERT_NEAR(cx->ped.inb(i), A[i][i] - 1.0, 1e-13);
            }
            if (method == 1) {
                for (int i = 1; i <= p.n; ++i) ASSERT_NEAR(cx->ped.inb(i), A[i][i] - 1.0, 1e-13);
            }
            // Methods 3 and 4 leave the module's coefficients at zero, including entry 0. Code
            // that needs F after such a build cannot take it from cx->ped.inb.
            if (method >= 3) {
                for (int i = 0; i <= p.n; ++i) ASSERT_EQ(cx->ped.inb(i), 0.0);
            }
        }
    }
}

TEST_F(Colleau, UnorderedPedigreeByMethod4) {
    std::mt19937 rng(13);
    const TestPed p = random_pedigree(150, 10, rng, 0.1, 30, 0.03);
    std::vector<int> perm(p.n + 1);
    for (int i = 0; i <= p.n; ++i) perm[i] = i;
    // The shuffle starts after element 0, so code 0 keeps its meaning of an unknown parent. The
    // new numbering puts some parents after their offspring, which method 4 has to cope with.
    std::shuffle(perm.begin() + 1, perm.end(), rng);
    const TestPed q = recode(p, perm);
    const auto A = tabular_A(q);
    const std::vector<int> gen = pick_genotyped(q.n, 30, rng);
    set_module_pedigree(*cx, q, gen);
    EXPECT_LT(a22_error(build(4), A, gen), 1e-12);
    // The same build through CREATEA22COLLEAU2, which gets its method from the descriptor instead
    // of an argument.
    cx->desc.desc_A22.which = 4;
    sparsem::densem A22;
    (void)run_captured([&] { grm::CREATEA22COLLEAU2(A22, *cx); });
    EXPECT_LT(a22_error(A22, A, gen), 1e-12);
}

TEST_F(Colleau, FullSibsAndSire) {
    // 1, 2 founders; 3 and 4 full sibs; genotyped 3, 4 and the sire 1
    const TestPed p{4, {0, 0, 0, 1, 1}, {0, 0, 0, 2, 2}};
    for (int method : {1, 2, 3, 4}) {
        set_module_pedigree(*cx, p, {3, 4, 1});
        const sparsem::densem A22 = build(method);
        // Full sibs of unrelated founders share 0.5, and so do a sire and his offspring; nobody is
        // inbred. Every off-diagonal element is therefore 0.5 and the diagonal 1, in whatever
        // order the three are listed, and these values are exact in binary.
        EXPECT_EQ(A22.x.vec(), (std::vector<double>{1, 0.5, 0.5, 0.5, 1, 0.5, 0.5, 0.5, 1})) << method;
    }
}

TEST_F(Colleau, ReportLines) {
    set_module_pedigree(*cx, TestPed{2, {0, 0, 1}, {0, 0, 0}}, {});
    // An empty list of genotyped animals is not an error: the matrix has order 0 and the timing
    // and thread lines are still printed.
    sparsem::densem A22 = build(3);  // no genotyped animal
    EXPECT_EQ(A22.n, 0);
    EXPECT_NE(out.find("    Calculating A22 Matrix by Colleau OpenMP...elapsed time: "), std::string::npos);
    EXPECT_NE(out.find("    Numbers of threads=1 "), std::string::npos) << out;
    set_module_pedigree(*cx, TestPed{2, {0, 0, 1}, {0, 0, 0}}, {2});
    // At this message level the build prints a different heading and adds a listing, here checked
    // by its row for animal 2, whose sire is 1 and whose dam is unknown.
    cx->msg = 151;
    (void)build(3);
    EXPECT_NE(out.find("Calculating A22 Matrix by Alternative Colleau Method"), std::string::npos);
    EXPECT_NE(out.find(fio::list_text(2, 0.0, 2, 1, 0)), std::string::npos) << out;  // the listing
}

// Method 2 sets the message level to 0 while it works and must put the caller's 7 back afterwards.
TEST_F(Colleau, Method2ProgressAndMessageLevel) {
    std::mt19937 rng(3);
    const TestPed p = random_pedigree(60, 6, rng);
    set_module_pedigree(*cx, p, pick_genotyped(60, 25, rng));
    cx->msg = 7;
    (void)build(2);
    EXPECT_EQ(cx->msg, 7);
    EXPECT_NE(out.find(fio::list_text("** Setting MSG - old msg:", 7, "new msg:", 0)), std::string::npos) << out;
    EXPECT_NE(out.find(" at   10% -          2 animals\n"), std::string::npos);
    // The progress step is a tenth of the 25 animals rounded down, that is 2. Animal 24 therefore
    // ends the twelfth step and is reported as 120%; percentages above 100 are expected when the
    // count is no multiple of ten.
    EXPECT_NE(out.find(" at  120% -         24 animals\n"), std::string::npos);
}

TEST_F(Colleau, UnknownMethodStops) {
    set_module_pedigree(*cx, TestPed{2, {0, 0, 1}, {0, 0, 0}}, {2});
    sparsem::densem A22;
    // The numbers just below and just above the valid range.
    for (int method : {0, 5})
        EXPECT_EQ(stop_message([&] { grm::create_a22_by_method(A22, method, *cx); }),
                  "ERROR: create_a22_by_method: unknown A22 method " + std::to_string(method) + " (whichA22 takes 1 to 4)");
}

TEST_F(Colleau, SameOnOneAndEightThreads) {
    std::mt19937 rng(17);
    const TestPed p = random_pedigree(1500, 40, rng, 0.05, 200, 0.01);
    const std::vector<int> gen = pick_genotyped(p.n, 300, rng);
    const int saved = omp_get_max_threads();
    // Filled in the order method 3 and method 4 on one thread, then the same two on eight, so
    // elements 0 and 2 belong to method 3 and elements 1 and 3 to method 4.
    std::vector<std::vector<double>> results;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        for (int method : {3, 4}) {
            set_module_pedigree(*cx, p, gen);
            results.push_back(build(method).x.vec());
            EXPECT_NE(out.find("    Numbers of threads=1 " + std::to_string(threads)), std::string::npos) << out;
        }
    }
    // Put back before the comparisons, because the count applies to whatever runs later in the
    // same process.
    omp_set_num_threads(saved);
    EXPECT_EQ(results[0], results[2]);
    EXPECT_EQ(results[1], results[3]);
    // Methods 3 and 4 must also agree with each other to the last bit, not just within rounding. A
    // change in the order of additions in one of them breaks this line.
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(Colleau, ExternalInbreedingGivesTheSameA22) {
    std::mt19937 rng(19);
    const TestPed p = random_pedigree(120, 8, rng, 0.05, 15, 0.05);
    const auto A = tabular_A(p);
    {
        // The inner braces close the file, and so flush it, before the build reads it.
        std::ofstream f("inb.txt");
        // Seventeen significant digits bring a double back unchanged. The default of six would
        // leave errors far above the 1e-13 allowed below.
        f.precision(17);
        for (int i = 1; i <= p.n; ++i) f << i << ' ' << A[i][i] - 1.0 << '\n';
    }
    cx->opt.a22i.external_inbreeding = true;
    cx->opt.a22i.inbreeding_file = "inb.txt";
    const std::vector<int> gen = pick_genotyped(p.n, 20, rng);
    set_module_pedigree(*cx, p, gen);
    EXPECT_LT(a22_error(build(3), A, gen), 1e-13);
    EXPECT_NE(out.find("    Read external inbreeding coefficients\n"), std::string::npos);
}

// ---- given Mendelian-sampling variances -----------------------------------------------------------

class SelfA22 : public GrmTest {
protected:
    /// A pedigree file whose fourth item is 1000 / the standard variance of a non-inbred
    /// pedigree (1000 for a founder, 1333 one parent known, 2000 both).
    std::string file(const TestPed& p, int skip = 0) {
        // Each line holds the animal, its sire, its dam, the code and two more items. The animal
        // given as skip gets no line, which lets a test leave out one variance; 0 skips none, as
        // animals count from 1.
        std::ofstream f("self.ped");
        for (int i = 1; i <= p.n; ++i) {
            if (i == skip) continue;
            const int known = (p.sire[i] != 0) + (p.dam[i] != 0);
            f << i << ' ' << p.sire[i] << ' ' << p.dam[i] << ' ' << (known == 0 ? 1000 : known == 1 ? 1333 : 2000)
              << " 1990 0\n";
        }
        return "self.ped";
    }
    // Returns the unit number, since CREATEA22COLLEAU2_SELF reads from an open unit and not from a
    // file name.
    int open(const std::string& name) {
        io::OpenOpts o;
        o.action = io::Action::Read;
        return io::open_new(name, o);
    }
};

TEST_F(SelfA22, EqualsTheTabularAOfItsVariances) {
    // No inbreeding (distinct founders for every mating), so the standard variances are the
    // given ones except that 1333 stands for 0.75 as 1 / 1.333.
    const TestPed p{6, {0, 0, 0, 1, 1, 3, 0}, {0, 0, 0, 2, 2, 0, 4}};
    set_module_pedigree(*cx, p, {5, 6, 4});
    const int u = open(file(p));
    sparsem::densem A22;
    const kx::test::Run r = run_captured([&] { grm::CREATEA22COLLEAU2_SELF(A22, u, *cx); });
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_NE(r.out.find("    D_Self coefficients read for       6 individuals\n"), std::string::npos) << r.out;
    // dense reference: A = T D T' with the same D
    const int n = 6;
    std::vector<double> D(n + 1);
    for (int i = 1; i <= n; ++i) {
        const int known = (p.sire[i] != 0) + (p.dam[i] != 0);
        // The code is divided by 1000 and then inverted, so 1333 gives about 0.750188 and not
        // 0.75. The difference of 0.0002 is far above the tolerance of 1e-14, so a build that used
        // the standard variances would fail.
        D[i] = 1.0 / ((known == 0 ? 1000 : known == 1 ? 1333 : 2000) / 1000.0);
    }
    std::vector<std::vector<double>> A(n + 1, std::vector<double>(n + 1, 0.0));
    for (int i = 1; i <= n; ++i) {
        const int s = p.sire[i], d = p.dam[i];
        // Row i needs the finished rows of both parents, which holds because parents have lower
        // numbers. For animal 5 with sire 3, the element with 4 is half that of 3 and 4, 0.5 / 2 =
        // 0.25.
        for (int j = 1; j < i; ++j) A[i][j] = A[j][i] = ((s ? A[s][j] : 0) + (d ? A[d][j] : 0)) / 2.0;
        // Own variance plus a quarter of the parents' block. Animal 4 gets 0.5 + (1 + 1 + 0) / 4 =
        // 1; animal 5, with one parent, gets 0.750188 + 1 / 4, slightly above 1.
        A[i][i] = D[i] + ((s ? A[s][s] : 0) + (d ? A[d][d] : 0) + 2 * (s && d ? A[s][d] : 0)) / 4.0;
    }
    EXPECT_LT(a22_error(A22, A, {5, 6, 4}), 1e-14);
}

TEST_F(SelfA22, RefusedVariances) {
    const TestPed p{3, {0, 0, 0, 1}, {0, 0, 0, 2}};
    set_module_pedigree(*cx, p, {3});
    sparsem::densem A22;
    // Animal 2 is not genotyped but is the dam of animal 3, so its variance is needed too and the
    // missing line stops the build.
    int u = open(file(p, 2));
    EXPECT_EQ(stop_message([&] { grm::CREATEA22COLLEAU2_SELF(A22, u, *cx); }),
              "ERROR: read_d_self: no Mendelian-sampling variance for animal 2 of the pedigree file");
    // The variance is 1000 divided by the code, so a code of 0 has no finite variance.
    write_file("zero.ped", "1 0 0 1000\n2 0 0 0\n3 1 2 2000\n");
    u = open("zero.ped");
    EXPECT_EQ(stop_message([&] { grm::CREATEA22COLLEAU2_SELF(A22, u, *cx); }),
              "ERROR: read_d_self: animal 2 has Mendelian-sampling code 0 (1000 / variance must be positive)");
}

TEST_F(SelfA22, LinesOutsideTheReducedPedigreeAreSkipped) {
    // Animal 4 is neither genotyped nor an ancestor of animal 3. The file has a line for it, but
    // the count reported is 3.
    const TestPed p{4, {0, 0, 0, 1, 0}, {0, 0, 0, 2, 0}};
    set_module_pedigree(*cx, p, {3});
    const int u = open(file(p));
    sparsem::densem A22;
    const kx::test::Run r = run_captured([&] { grm::CREATEA22COLLEAU2_SELF(A22, u, *cx); });
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_NE(r.out.find("    D_Self coefficients read for       3 individuals\n"), std::string::npos);
    // Code 2000 gives 0.5, and the two unrelated founders add (1 + 1) / 4 = 0.5.
    EXPECT_DOUBLE_EQ(A22.x(1, 1), 1.0 / 2.0 + 0.5);
}

TEST_F(SelfA22, OtherMethodFallsBackTo3) {
    const TestPed p{3, {0, 0, 0, 1}, {0, 0, 0, 2}};
    set_module_pedigree(*cx, p, {3});
    // Method 2 in the descriptor gives a warning instead of a stop, and the single element is
    // still 0.5 + 0.5 = 1.
    cx->desc.desc_A22.which = 2;
    const int u = open(file(p));
    sparsem::densem A22;
    const kx::test::Run r = run_captured([&] { grm::CREATEA22COLLEAU2_SELF(A22, u, *cx); });
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_NE(r.out.find("WARNING: whichA22 ="), std::string::npos);
    EXPECT_DOUBLE_EQ(A22.x(1, 1), 1.0);
}

}  // namespace
}  // namespace kx::test
