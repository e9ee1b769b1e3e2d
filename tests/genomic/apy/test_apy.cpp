// APY set-up, block products and inverse kernels against dense computations of the APY
// formula written out in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/dense_ref.hpp"
#include "common/kx_test.hpp"
#include "genomic/apy/apy.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::apy;
using kx::test::captured;
using kx::test::run_captured;

namespace {

using kx::test::dense_inverse;
using kx::test::apy_inverse_reference;

// G = Z Z' / m + 0.05 I for random 0/1/2 genotypes, centred.
Mat<r8> random_g(i4 n, i4 m, unsigned seed) {
    // Z Z' / m has no negative eigenvalue, so adding 0.05 to the diagonal makes G positive
    // definite whatever n and m are. Every core block taken from it can then be inverted.
    std::mt19937 rng(seed);
    Mat<r8> z(n, m);
    for (auto& v : z.vec()) v = static_cast<r8>(rng() % 3) - 1.0;
    Mat<r8> g(n, n, 0.0);
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= n; ++j) {
            r8 s = 0;
            for (i4 k = 1; k <= m; ++k) s += z(i, k) * z(j, k);
            g(i, j) = s / m + (i == j ? 0.05 : 0.0);
        }
    return g;
}

// The record of a given core set (file order), as the set-up makes it.
record structure(const std::vector<bool>& core) {
    // Counts and the status column must be complete before the permutation is made from them. Core
    // is marked -1 and noncore 0, and the counter relies on a new record starting with nCore = 0.
    record a;
    a.nGen = static_cast<i4>(core.size());
    a.is_proven = Vec<i4>(a.nGen);
    a.perm = Vec<i4>(a.nGen);
    a.iperm = Vec<i4>(a.nGen);
    for (i4 i = 1; i <= a.nGen; ++i) {
        a.is_proven(i) = core[i - 1] ? -1 : 0;
        a.nCore += core[i - 1];
    }
    a.nNoncore = a.nGen - a.nCore;
    captured([&] { apy_make_permutation(a); });
    return a;
}

// A failed assertion here leaves this helper only, and the calling test goes on. The text in what
// tells which comparison failed.
void expect_near(const Mat<r8>& a, const Mat<r8>& b, r8 tol, const char* what) {
    ASSERT_EQ(a.rows(), b.rows());
    for (i8 i = 1; i <= a.rows(); ++i)
        for (i8 j = 1; j <= a.cols(); ++j) ASSERT_NEAR(a(i, j), b(i, j), tol) << what << " (" << i << "," << j << ")";
}

// Blocks of g in APY order, as the extraction makes them.
void blocks(const Mat<r8>& g, const record& a, Mat<r8>& gpp, Mat<r8>& gpy, Vec<r8>& gyy) {
    // The three blocks get their sizes from the record before the extraction fills them. Of the
    // noncore part only the diagonal is kept, as gyy.
    gpp = Mat<r8>(a.nCore, a.nCore);
    gpy = Mat<r8>(a.nCore, a.nNoncore);
    gyy = Vec<r8>(a.nNoncore);
    captured([&] { apy_extract_blocks(g, a.nCore, a.nNoncore, a.is_proven, a.perm, gpp, gpy, gyy); });
}

}  // namespace

// A condition is a group word, an operator and an integer, parsed into a subject of two
// characters: "p " for core and "y " for noncore. Blanks around the operator and at the end are
// accepted.
TEST(ApySetup, ConditionGrammar) {
    struct Case { const char* text; const char* subject; const char* op; i4 value; };
    for (Case c : {Case{"default", "y ", "eq", 0}, {"def", "y ", "eq", 0}, {"nocore.eq.2", "y ", "eq", 2},
                   {"noncore.eq.2", "y ", "eq", 2}, {"non-core.eq.2", "y ", "eq", 2}, {"n.eq.2", "y ", "eq", 2},
                   {"c.ne.0", "p ", "ne", 0}, {"proven.ge.10   ", "p ", "ge", 10}, {"core .eq. 1", "p ", "eq", 1},
                   {"young.lt.-3", "y ", "lt", -3}}) {
        std::string s, o;
        // The start value 99 shows that the default condition really sets the value to 0.
        i4 v = 99;
        apy_parse_condition(c.text, s, o, v);
        EXPECT_EQ(s, c.subject) << c.text;
        EXPECT_EQ(o, c.op) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // Refused are capitals, a leading blank, a missing number, letters after the number, an
    // unknown operator and an incomplete condition.
    for (const char* bad : {"Core.eq.1", "CORE.eq.1", " core.eq.1", "core.eq.", "core.eq.1x", "core.xx.1", "zz"}) {
        std::string s, o;
        i4 v = 0;
        const auto r = run_captured([&] { apy_parse_condition(bad, s, o, v); });
        EXPECT_TRUE(r.stopped) << bad;
        EXPECT_NE(r.out.find("ERROR: invalid condition specified"), std::string::npos) << bad;
        EXPECT_NE(r.out.find(" example 3: proven.ne.0"), std::string::npos) << bad;
    }
    // The result answers whether the animal is core. A "p " condition is returned as it stands and
    // a "y " condition is negated, so status 0 under y.eq.0 is noncore and gives false, while
    // status 5 gives true.
    EXPECT_TRUE(apy_condition_test(10, "p ", "ge", 10));
    EXPECT_FALSE(apy_condition_test(9, "p ", "ge", 10));
    EXPECT_FALSE(apy_condition_test(0, "y ", "eq", 0));
    EXPECT_TRUE(apy_condition_test(5, "y ", "eq", 0));
    EXPECT_EQ(apy_split_words("  a  bb   ccc ").size(), 3u);
}

// Under young.eq.0 the zeros of column 3 are noncore, so animals 2 and 4 are core. They take
// positions 1 and 2, and animals 1 and 3 take 3 and 4: perm is {3, 1, 4, 2}, and iperm, its
// inverse, lists the animals by position as {2, 4, 1, 3}.
TEST(ApySetup, StatusColumnAndPermutation) {
    kx::test::TempDir dir;
    const std::string f = dir.file("xref");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the set-up reads it.
    std::ofstream(f) << "1 A1 0\n2 A2 5\n3 A3 0\n4 A4 1\n";
    record a;
    const std::string out = captured([&] { apy_setup(f, 3, "young.eq.0", true, true, a, 1); });
    EXPECT_EQ(a.is_proven, (Vec<i4>{0, -1, 0, -1}));
    EXPECT_EQ(a.nCore, 2);
    EXPECT_EQ(a.perm, (Vec<i4>{3, 1, 4, 2}));
    EXPECT_EQ(a.iperm, (Vec<i4>{2, 4, 1, 3}));
    EXPECT_EQ(a.state, 2);
    EXPECT_EQ(a.Gpy.rows(), 2);
    EXPECT_EQ(a.gyy.size(), 2);
    EXPECT_NE(out.find(" Algorithm P&Y (APY) condition = non-core.eq.0; position=3"), std::string::npos) << out;
    EXPECT_NE(out.find("   core/proven animals    =         2"), std::string::npos);
    // Every animal in one group, a short line, a non-integer column, more lines than nGen.
    auto stop_of = [&](const std::string& text, const char* cond) {
        // Opening the file again for output replaces its former text, so each case stands alone.
        std::ofstream(f) << text;
        record b;
        return run_captured([&] { apy_setup(f, 3, cond, false, true, b, 0); });
    };
    EXPECT_NE(stop_of("1 A 0\n2 B 0\n", "young.eq.0").out.find("ERROR: No core (or noncore) animals found."), std::string::npos);
    // The empty second line has too few columns, and the message must give its number, 2.
    const auto r = stop_of("1 A 0\n\n3 C 1\n", "young.eq.0");
    EXPECT_NE(r.out.find("ERROR: The XrefID has no enough columns."), std::string::npos);
    EXPECT_NE(r.out.find("       At line         2"), std::string::npos);
    EXPECT_NE(stop_of("1 A 1.5abc\n", "young.eq.0").out.find("ERROR: The column   3 is not an integer value."), std::string::npos);
    record c;
    // Room is made for one animal while the text has two lines. The reader must stop there and not
    // write past the vector.
    c.nGen = 1;
    c.is_proven = Vec<i4>(1);
    std::istringstream two("1 A 0\n2 B 1\n");
    const auto more = run_captured([&] { apy_read_xrefid_status(two, c); });
    EXPECT_TRUE(more.stopped);
    EXPECT_NE(more.out.find("more lines than genotyped animals"), std::string::npos);
    EXPECT_TRUE(run_captured([&] { create_mmap_gpy(c); }).out.find("create_mmap_gpy only available in Unix systems") !=
                std::string::npos);
}

// With animal 1 as core, P = 0.5 and M = 1 - 0.5 x 0.5 = 0.75. The noncore element is 1 / 0.75 =
// 4/3, the mixed one -0.5 / 0.75 = -2/3, and the core one 1 + 0.25 / 0.75 = 4/3. With a single
// noncore animal this is also the ordinary inverse.
TEST(ApyInverse, WorkedTwoAnimals) {
    Mat<r8> g(2, 2);
    g(1, 1) = 1.0; g(1, 2) = g(2, 1) = 0.5; g(2, 2) = 1.0;
    const record a = structure({true, false});
    Mat<r8> gi(2, 2, 0.0);
    captured([&] { apy_dense_ginverse(gi, g, a); });
    EXPECT_NEAR(gi(1, 1), 4.0 / 3.0, 1e-14);
    EXPECT_NEAR(gi(1, 2), -2.0 / 3.0, 1e-14);
    EXPECT_NEAR(gi(2, 2), 4.0 / 3.0, 1e-14);
    // Exact equality is asked for, so the two triangles must hold the same number and not two
    // separately rounded ones.
    EXPECT_EQ(gi(1, 2), gi(2, 1));
}

// One reference, formed by the dense formula, serves the in-memory route and the blocked kernel.
// The blocked route works in core-first order and needs the scatter step before it can be
// compared.
TEST(ApyInverse, EqualsDenseFormulaInEveryKernel) {
    const i4 n = 23;
    const Mat<r8> g = random_g(n, 60, 5);
    std::vector<bool> core(n);
    // This picks every third animal, 8 core and 15 noncore, so the permutation is far from the
    // identity.
    for (i4 i = 0; i < n; ++i) core[i] = (i * 7) % 3 == 0;  // scattered through the file
    const record a = structure(core);
    const Mat<r8> want = apy_inverse_reference(g, core);
    Mat<r8> gi(n, n, 0.0);
    captured([&] { apy_dense_ginverse(gi, g, a); });
    expect_near(gi, want, 1e-9, "in memory");
    // Only the lower triangle and no noncore-noncore element of G is read.
    Mat<r8> g2 = g;
    // The upper triangle gets 99 and then the noncore pairs get -7 in both triangles. If any of
    // these elements were read, the result would differ from gi, and since nothing used has
    // changed, equality can be exact.
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = i + 1; j <= n; ++j) g2(i, j) = 99.0;
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= n; ++j)
            if (i != j && !core[i - 1] && !core[j - 1]) g2(i, j) = -7.0;
    Mat<r8> gi2(n, n, 0.0);
    captured([&] { apy_dense_ginverse(gi2, g2, a); });
    EXPECT_EQ(gi2, gi);
    // For 15 noncore animals, 1 and 3 divide evenly, 4 leaves a last block of 3, and 100 must be
    // cut to 15, as the printed size confirms.
    for (i4 bs : {1, 3, 4, 100}) {
        Mat<r8> gpp, gpy;
        Vec<r8> gyy;
        // The kernel overwrites its blocks with those of the inverse, so they are extracted anew
        // for each size.
        blocks(g, a, gpp, gpy, gyy);
        const std::string out = captured([&] { apy_inverse_kernel_blocked(a.nCore, a.nNoncore, gpp, gpy, gyy, bs); });
        EXPECT_NE(out.find(" Kernel of APY-inverse [v1] block size = " + std::to_string(std::min(bs, a.nNoncore))),
                  std::string::npos);
        Mat<r8> gb(n, n, 0.0);
        captured([&] { apy_scatter_inverse(gb, a.nCore, a.nNoncore, a.iperm, gpp, gpy, gyy); });
        expect_near(gb, want, 1e-9, "blocked");
    }
}

// Without noncore animals the blocks Gpy and gyy are empty and the APY inverse is the full
// inverse. It is checked by G times gi being the identity.
TEST(ApyInverse, AllCoreIsTheInverseOfG) {
    const i4 n = 12;
    const Mat<r8> g = random_g(n, 40, 9);
    const record a = structure(std::vector<bool>(n, true));
    Mat<r8> gi(n, n, 0.0);
    captured([&] { apy_dense_ginverse(gi, g, a); });
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= n; ++j) {
            r8 s = 0;
            for (i4 k = 1; k <= n; ++k) s += g(i, k) * gi(k, j);
            ASSERT_NEAR(s, i == j ? 1.0 : 0.0, 1e-10);
        }
}

TEST(ApyInverse, NonPositiveMendelianSampling) {
    // Noncore animal 3 duplicates core animal 1: M = 0.
    Mat<r8> g(3, 3, 0.0);
    // Gpp is 1 on the diagonal and 0.1 off it, and the column of animal 3 is (1, 0). So P(1) = 1 /
    // 0.99, and M = 1 - 1 / 0.99, about -0.0101, which is not positive.
    g(1, 1) = 1.0; g(2, 2) = 1.0; g(3, 3) = 1.0; g(1, 3) = g(3, 1) = 1.0; g(2, 1) = g(1, 2) = 0.1;
    const record a = structure({true, true, false});
    Mat<r8> gpp, gpy;
    Vec<r8> gyy;
    blocks(g, a, gpp, gpy, gyy);
    const Mat<r8> gpp0 = gpp, gpy0 = gpy;
    const Vec<r8> gyy0 = gyy;
    // Size 0 is a marker of this test for the plain kernel, and 1 runs the blocked one. Both must
    // refuse before changing anything, so the same blocks can serve the next round and the
    // replacement case after the loop.
    for (i4 bs : {0, 1}) {
        const auto r = run_captured([&] {
            if (bs == 0) apy_inverse_kernel(2, 1, gpp, gpy, gyy);
            else apy_inverse_kernel_blocked(2, 1, gpp, gpy, gyy, bs);
        });
        EXPECT_TRUE(r.stopped);
        EXPECT_NE(r.out.find("zero or negative Mendelian sampl"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("MKL"), std::string::npos);
        EXPECT_EQ(gpp, gpp0);  // nothing written before the check
        EXPECT_EQ(gpy, gpy0);
        EXPECT_EQ(gyy, gyy0);
    }
    // Method 1: replaced by 1.0, so gyy = 1 and Gpy = -P.
    const std::string out = captured([&] { apy_inverse_kernel_blocked(2, 1, gpp, gpy, gyy, 4, 0, {1, 1.0}); });
    EXPECT_NE(out.find("number of such young animals =         1"), std::string::npos) << out;
    // The only noncore animal was replaced, so there is no positive gyy to average and the line
    // must be absent.
    EXPECT_EQ(out.find("average of positive gyy"), std::string::npos);
    EXPECT_NEAR(gyy(1), 1.0, 1e-12);
    EXPECT_NEAR(gpy(1, 1), -1.0 / (1.0 - 0.01), 1e-12);  // -P, P = inv(Gpp) (1, 0)'
    // A block size of 0 is refused by the blocked kernel itself.
    EXPECT_TRUE(run_captured([&] { apy_inverse_kernel_blocked(2, 1, gpp, gpy, gyy, 0); }).stopped);
}

// Products and rows are computed from the blocks alone and compared with one assembled matrix in
// file order. Reading rows and multiplying must both undo the core-first order.
TEST(ApyBlocks, ProductsAndRowsMatchTheAssembledMatrix) {
    const i4 n = 9;
    const Mat<r8> g = random_g(n, 30, 3);
    const std::vector<bool> core = {false, true, true, false, true, false, false, true, false};
    record a = structure(core);
    blocks(g, a, a.Gpp, a.Gpy, a.gyy);
    // A value of 1e30 would ruin any sum it entered, so a read of the upper triangle could not
    // pass unnoticed.
    for (i4 j = 1; j <= a.nCore; ++j)
        for (i4 i = 1; i < j; ++i) a.Gpp(i, j) = 1e30;  // only the lower triangle may be read
    // Assembled matrix in file order: G with the noncore off-diagonal elements removed.
    Mat<r8> m(n, n);
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= n; ++j) m(i, j) = (i != j && !core[i - 1] && !core[j - 1]) ? 0.0 : g(std::max(i, j), std::min(i, j));
    // y starts as NaN. With the factor 0.0 the old contents must not even be multiplied, since 0 x
    // NaN is NaN.
    Mat<r8> x(n, 3), y(n, 3, std::nan(""));
    std::mt19937 rng(1);
    for (auto& v : x.vec()) v = (rng() % 100) / 10.0 - 5.0;
    captured([&] { apy_blocks_times_matrix(2.0, a, x, 0.0, y); });
    for (i4 i = 1; i <= n; ++i)
        for (i4 c = 1; c <= 3; ++c) {
            r8 s = 0;
            for (i4 k = 1; k <= n; ++k) s += m(i, k) * x(k, c);
            ASSERT_NEAR(y(i, c), 2.0 * s, 1e-10);
        }
    Mat<r8> y1 = y;
    captured([&] { apy_blocks_times_matrix(1.0, a, x, 1.0, y1); });
    // y already holds 2 m x. Adding 1 x m x to it gives 3 m x, which is 1.5 times y.
    for (i4 i = 1; i <= n; ++i) ASSERT_NEAR(y1(i, 1), 1.5 * y(i, 1), 1e-10);
    Vec<r8> row(n);
    for (i4 i = 1; i <= n; ++i) {
        apy_get_row(a, i, row);
        // Rows are copied and not calculated, so they must match exactly, including the zeros
        // between different noncore animals.
        for (i4 j = 1; j <= n; ++j) ASSERT_EQ(row(j), m(i, j)) << i << " " << j;
    }
    const auto r = run_captured([&] { apy_get_row(a, 0, row); });
    EXPECT_EQ(r.stop, "index 0: out of range");
}

// With p = 0.5 the genotypes 2 and 0 are centred by 2p = 1 to +1 and -1. The products are Gpp = 1,
// Gpy = -1 and gyy = 1.
TEST(ApyGblocks, WorkedOneCoreOneNoncore) {
    record a = structure({true, false});
    a.nMarkers = 1;
    a.nWords = 1;
    a.Mp = Mat<gpack::w32>(1, 2);
    a.Mp(1, 1) = 1;  // genotype 2
    a.Mp(1, 2) = 2;  // genotype 0
    a.freq = Vec<r8>{0.5};
    a.wjj = Vec<r8>{1.0, 1.0};
    a.denomY = Vec<r8>{1.0, 1.0};
    a.weight = 1.0;
    a.Gpp = Mat<r8>(1, 1, 0.0);
    a.Gpy = Mat<r8>(1, 1, 0.0);
    a.gyy = Vec<r8>(1, 0.0);
    captured([&] { apy_compute_gblocks(a); });
    EXPECT_EQ(a.Gpp(1, 1), 1.0);
    EXPECT_EQ(a.Gpy(1, 1), -1.0);
    EXPECT_EQ(a.gyy(1), 1.0);
    // The total over the full 2 x 2 matrix is 1 + 1 - 2 = 0. Gpy enters twice, once for each
    // triangle, which is the -2 in the last element of sumG.
    EXPECT_EQ(a.sumG_all, 0.0);
    EXPECT_EQ(a.sumG, (std::array<r8, 5>{1.0, 1.0, 0.0, 0.0, -2.0}));
    // Decoder worked numbers: twop (0.5, 1.0, 1.2), codes (1, 0, 3), scale 2.
    const gpack::w32 word = 1u | 0u << 2 | 3u << 4;
    const r8 twop[3] = {0.5, 1.0, 1.2}, mult[4] = {0, 2, 2, 2}, f[3] = {1, 1, 0.5};
    r8 z[3], ss = 0;
    // Code 1 is genotype 2, giving 2 x (2 - 0.5) = 3. Code 0 is missing and gives 0 through its
    // multiplier. Code 3 is genotype 1, giving 2 x (1 - 1.2) = -0.4. The sum of squares is 9 +
    // 0.16 = 9.16.
    apy_decode_centred_column(VecView<const gpack::w32>(&word, 1), 1, 3, mult, twop, z, ss);
    EXPECT_DOUBLE_EQ(z[0], 3.0);
    EXPECT_EQ(z[1], 0.0);
    EXPECT_DOUBLE_EQ(z[2], -0.4);
    EXPECT_NEAR(ss, 9.16, 1e-12);
    apy_decode_centred_column_weighted(VecView<const gpack::w32>(&word, 1), 1, 3, mult, twop, f, z, ss);
    // The marker weight enters before squaring: the third term is (0.5 x -0.4)^2 = 0.04, so the
    // sum is 9.04.
    EXPECT_NEAR(ss, 9.04, 1e-12);
}

// The whole path is followed from packed genotypes to the inverse, each stage being compared with
// plain loops over the unpacked array x. The packed data and the denominators are in core-first
// order, while x and g stay in file order.
TEST(ApyGblocks, EqualDenseGAndFeedTheInverse) {
    // 37 markers fill two words of 16 and leave 5 in a third, so a partly used last word is
    // covered as well.
    const i4 n = 17, m = 37;
    std::mt19937 rng(11);
    Mat<gpack::g1> x(m, n);  // file order, markers by animals
    // About one genotype in ten becomes 5, the code for missing.
    for (auto& v : x.vec()) v = static_cast<gpack::g1>(rng() % 10 == 0 ? 5 : rng() % 3);
    std::vector<bool> core(n);
    for (i4 i = 0; i < n; ++i) core[i] = i % 3 != 1;
    record a = structure(core);
    a.nMarkers = m;
    a.nWords = apy_words_per_animal32(m);
    a.Mp = Mat<gpack::w32>(a.nWords, n);
    // Column k of the packed array is position k in core-first order, so it takes the genotypes of
    // file animal iperm(k).
    for (i4 k = 1; k <= n; ++k) apy_pack_genotypes32_bytes(as_view(a.Mp).col(k), a.nWords, as_view(x).col(a.iperm(k)), m);
    // Frequencies and method-1 denominators against naive sums.
    a.freq = Vec<r8>(m);
    COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(n, m, a.nWords, a.Mp, a.freq);
    a.denomY = Vec<r8>(n);
    i8 missing = -1;
    COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(n, m, a.nWords, 5, a.Mp, a.freq, a.denomY, 0.0, missing, 1);
    i8 miss = 0;
    for (i4 j = 1; j <= m; ++j) {
        r8 s = 0, c = 0;
        for (i4 i = 1; i <= n; ++i)
            if (x(j, i) != 5) { s += x(j, i); ++c; } else ++miss;
        // The frequency is the allele sum over twice the number of called animals, or 0 when no
        // animal is called at the marker.
        EXPECT_DOUBLE_EQ(a.freq(j), c > 0 ? s / (2 * c) : 0.0);
    }
    EXPECT_EQ(missing, miss);
    a.sum2pq = 0;
    for (i4 j = 1; j <= m; ++j) a.sum2pq += 2 * a.freq(j) * (1 - a.freq(j));
    a.weight = 1.0 / a.sum2pq;
    a.wjj = Vec<r8>(n);
    // The scales are chosen so that weight x wjj(k) x wjj(l) = 1 / sqrt(d_k d_l), because sum2pq
    // cancels. This is the divisor used for the dense G below.
    for (i4 k = 1; k <= n; ++k) a.wjj(k) = std::sqrt(a.sum2pq / a.denomY(k));
    a.Gpp = Mat<r8>(a.nCore, a.nCore, 0.0);
    a.Gpy = Mat<r8>(a.nCore, a.nNoncore, 0.0);
    a.gyy = Vec<r8>(a.nNoncore, 0.0);
    captured([&] { apy_compute_gblocks(a); });
    // Dense G in file order: sum over markers called in both / sqrt(d_k d_l).
    Mat<r8> g(n, n, 0.0);
    for (i4 k = 1; k <= n; ++k)
        for (i4 l = 1; l <= n; ++l) {
            r8 s = 0;
            for (i4 j = 1; j <= m; ++j)
                if (x(j, k) != 5 && x(j, l) != 5) s += (x(j, k) - 2 * a.freq(j)) * (x(j, l) - 2 * a.freq(j));
            // k and l are file numbers but denomY is stored by position, hence the lookup through
            // perm.
            g(k, l) = s / std::sqrt(a.denomY(a.perm(k)) * a.denomY(a.perm(l)));
        }
    Mat<r8> gpp, gpy;
    Vec<r8> gyy;
    blocks(g, a, gpp, gpy, gyy);
    // Only the lower triangle of the core block is compared, which is all that the later steps
    // read.
    for (i4 j = 1; j <= a.nCore; ++j)
        for (i4 i = j; i <= a.nCore; ++i) ASSERT_NEAR(a.Gpp(i, j), gpp(i, j), 1e-12);
    expect_near(a.Gpy, gpy, 1e-12, "Gpy");
    for (i4 j = 1; j <= a.nNoncore; ++j) ASSERT_NEAR(a.gyy(j), gyy(j), 1e-12);
    r8 all = 0;
    for (r8 v : g.vec()) all += v;
    // The total also contains the products between different noncore animals. They are not stored
    // in any block, so the sum must have been gathered separately.
    EXPECT_NEAR(a.sumG_all, all, 1e-10);
    r8 oyy = 0;
    for (i4 k = 1; k <= n; ++k)
        for (i4 l = 1; l <= n; ++l)
            if (k != l && !core[k - 1] && !core[l - 1]) oyy += g(k, l);
    // Element 3 of sumG is that unstored part, counted over both triangles.
    EXPECT_NEAR(a.sumG[3], oyy, 1e-10);
    // The twin with the same frequencies and denominators gives the same blocks.
    record b = a;
    // The blocks are emptied so that the twin has to allocate them itself and cannot return the
    // copied results.
    b.Gpp = Mat<r8>();
    b.Gpy = Mat<r8>();
    b.gyy = Vec<r8>();
    b.blksize = 2;
    captured([&] { apy_compute_gblocks_with_freq(b, a.freq, a.denomY, 5, 1.0); });
    for (i4 j = 1; j <= a.nCore; ++j)
        for (i4 i = j; i <= a.nCore; ++i) ASSERT_NEAR(b.Gpp(i, j), a.Gpp(i, j), 1e-12);
    expect_near(b.Gpy, a.Gpy, 1e-12, "twin Gpy");
    // The inverse of the blocks equals the dense APY inverse of this G.
    Mat<r8> gi(n, n, 0.0), gb(n, n, 0.0);
    // The same 0.5 goes on the diagonal of g and on those of Gpp and gyy below, so both routes
    // still invert the same matrix.
    for (i4 i = 1; i <= n; ++i) g(i, i) += 0.5;  // keep the core block well conditioned
    for (i4 j = 1; j <= a.nNoncore; ++j) a.gyy(j) += 0.5;
    for (i4 j = 1; j <= a.nCore; ++j) a.Gpp(j, j) += 0.5;
    captured([&] {
        // The dense route works from g. The kernel then turns the blocks of a into those of the
        // inverse, and the scatter puts them into file order, so it must come last.
        apy_dense_ginverse(gi, g, a);
        apy_inverse_kernel_blocked(a.nCore, a.nNoncore, a.Gpp, a.Gpy, a.gyy, 3);
        apy_scatter_inverse(gb, a.nCore, a.nNoncore, a.iperm, a.Gpp, a.Gpy, a.gyy);
    });
    expect_near(gb, gi, 1e-9, "blocks inverse");
    expect_near(gi, apy_inverse_reference(g, core), 1e-9, "formula");
}

// The denominator of each animal by the method of G, by hand: p = (0.5, 0.25, 0.1); animal 1
// has genotypes 0, 1 and a missing one, animal 2 has 2 and two missing ones.  ZZ'/k sums
// 2p(1-p) over the called markers (0.5 + 0.375, 0.5), the other methods count them (2, 1).
TEST(ApyGblocks, DenominatorsByMethod) {
    const i4 n = 2, m = 3;
    Mat<gpack::w32> mp(1, n);
    // Marker 3 is missing in both animals, so its p of 0.1 must not enter any denominator.
    const std::vector<i4> g1 = {0, 1, 5}, g2 = {2, 5, 5};
    apy_pack_genotypes32(as_view(mp).col(1), 1, g1, m);
    apy_pack_genotypes32(as_view(mp).col(2), 1, g2, m);
    const Vec<r8> p{0.5, 0.25, 0.1};
    struct Case {
        i4 code;
        g_method method;
        r8 d1, d2;
    };
    const std::vector<Case> cases = {{1, g_method::zz, 0.875, 0.5},
                                     {2, g_method::zdz, 2.0, 1.0},
                                     {3, g_method::zdz_uar, 2.0, 1.0},
                                     {4, g_method::weighted, 2.0, 1.0},
                                     {5, g_method::edm, 2.0, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(g_method_of(c.code), c.method);
        // The sums of 2p(1-p) are the rule of the method's row, the one the centring reads.
        EXPECT_EQ(g_rule(c.method, &g_method_rules::k_from_scale_freq), c.method == g_method::zz);
        EXPECT_EQ(g_method_rules_of(c.code)->method, c.method);
        Vec<r8> d(n);
        // The counter starts at -1 to show that the call sets it. One missing genotype in animal 1
        // and two in animal 2 give 3.
        i8 missing = -1;
        COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(n, m, 1, 5, mp, p, d, 0.0, missing, c.code);
        EXPECT_DOUBLE_EQ(d(1), c.d1);
        EXPECT_DOUBLE_EQ(d(2), c.d2);
        EXPECT_EQ(missing, 3);
    }
    // A code no method has is refused before any denominator is made; the 64-bit twin takes
    // its code whole (2^32 + 1 is not method 1).
    Vec<r8> d(n, -1.0);
    i8 missing = -1;
    for (i4 code : {0, 6, -1}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(g_method_of(code).has_value());
        EXPECT_EQ(g_method_rules_of(code), nullptr);
        test::expect_stop([&] { COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(n, m, 1, 5, mp, p, d, 0.0, missing, code); },
                          fio::list_text("G method not implemented", code));
    }
    // The packed matrix is empty, so the code has to be checked before any genotype is read.
    const Mat<gpack::w64> mp64;
    for (i8 code : {i8{6}, (i8{1} << 32) + 1}) {
        SCOPED_TRACE(code);
        test::expect_stop([&] { COMPUTE_DENOMY_WITH_PACKED_GENOTYPES64(n, m, 1, 5, mp64, p, d, 0.0, missing, code); },
                          fio::list_text("G method not implemented", code));
    }
    // The refused calls must leave both outputs at their start values.
    EXPECT_EQ(d(1), -1.0);
    EXPECT_EQ(missing, -1);
}

// Two bits hold a genotype, the first one lowest: 0, 1, 2 and missing become 2, 3, 1 and 0. The
// word is 2 + 3 x 4 + 1 x 16 = 30, or 0x1E.
TEST(ApyGblocks, PackedWords) {
    const std::vector<i4> v = {0, 1, 2, 5};
    gpack::w32 w = 99;
    apy_pack_genotypes32(VecView<gpack::w32>(&w, 1), 1, v, 4);
    EXPECT_EQ(w, 0x1Eu);
    std::vector<i4> back(4);
    apy_unpack_genotypes32(VecView<const gpack::w32>(&w, 1), 1, back, 4);
    EXPECT_EQ(back, (std::vector<i4>{0, 1, 2, 5}));
    // With no markers the word must still be cleared, not left at 7.
    gpack::w32 zero = 7;
    apy_pack_genotypes32(VecView<gpack::w32>(&zero, 1), 1, v, 0);
    EXPECT_EQ(zero, 0u);
    std::vector<r8> re(20, -1.0);
    // Twenty markers are asked for but one word holds only 16. Unpacking must end with the word,
    // so the 17th element keeps its -1.
    apy_unpack_genotypes_real(VecView<const gpack::w32>(&w, 1), 1, re, 20);
    EXPECT_EQ(re[3], 5.0);
    EXPECT_EQ(re[16], -1.0);
    EXPECT_EQ(captured([&] { apy_print_genotypes32(VecView<const gpack::w32>(&w, 1), 4); }), " 0125\n");
    // Even with no markers an animal takes one word, and the 17th marker opens a second.
    EXPECT_EQ(apy_words_per_animal32(0), 1);
    EXPECT_EQ(apy_words_per_animal32(17), 2);
}

TEST(ApyInverse, CholeskyNoticeAndSpecialScaling) {
    const Mat<r8> gpp(1, 1, 1.0), gpy(1, 0);
    const Vec<r8> gyy(0);
    // This kernel only prints its notice and ends the run, with status 0 and not an error status.
    const auto r = run_captured([&] { apy_cholesky_kernel(1, 0, gpp, gpy, gyy, 5); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 25), " Kernel of APY-Cholesky \n");
    EXPECT_NE(r.out.find(" and put a general interfece for the subroutines for non-MKL programs."), std::string::npos);
    record a;
    a.Gpp = Mat<r8>(2, 2, 1.0);
    a.Gpy = Mat<r8>(2, 1, 4.0);
    a.gyy = Vec<r8>(1, 3.0);
    // Without factors or diagonal flags the scaling prints nothing.
    EXPECT_EQ(captured([&] { apy_special_scaling(a); }), "");
    a.diag_gpp = true;
    a.wtau_Gpp = 2.0;
    a.wtau_Gyy = 0.5;
    a.Gpy = Mat<r8>();
    a.wtau_Gpy = 0.5;
    // Gpp keeps only its diagonal, times 2, and gyy becomes 3 x 0.5 = 1.5. Gpy is empty, so its
    // factor is neither applied nor reported.
    const std::string out = captured([&] { apy_special_scaling(a); });
    EXPECT_EQ(a.Gpp(1, 1), 2.0);
    EXPECT_EQ(a.Gpp(1, 2), 0.0);
    EXPECT_EQ(a.Gpp(2, 1), 0.0);
    EXPECT_EQ(a.gyy(1), 1.5);
    EXPECT_EQ(out.find("Gpy wtau_Gpy"), std::string::npos);
    EXPECT_NE(out.find("Special scaling: extract diagonals only"), std::string::npos);
}

// The set-up driver's forms: the status reader on an open channel, the set-up on a file the
// caller has open (read there, left open and rewound), the free channel finder, and a column
// position below 1 refused instead of read before the words.
TEST(ApySetup, ChannelFormsAndFreeChannel) {
    kx::test::TempDir dir;
    const std::string f = dir.file("xref");
    std::ofstream(f) << "1 A1 0\n2 A2 5\n3 A3 0\n4 A4 1\n";
    record a;
    // All animals start as core, so the zeros expected below must come from the file.
    a.nGen = 4;
    a.is_proven = Vec<i4>(4, -1);
    const int u = io::open_new(f);
    std::string first;
    ASSERT_EQ(io::read_line(u, first), io::ReadStatus::Ok);  // not at the start: the reader rewinds
    captured([&] { apy_read_xrefid_status(u, a); });
    EXPECT_EQ(a.is_proven, (Vec<i4>{0, -1, 0, -1}));
    EXPECT_EQ(a.nCore, 2);
    record b;
    // The file is still open on u. The set-up must use that channel, leave it open and rewind it,
    // which the next read of the first line proves.
    captured([&] { apy_setup(f, 3, "young.eq.0", false, true, b, 0); });
    EXPECT_EQ(b.perm, (Vec<i4>{3, 1, 4, 2}));
    EXPECT_TRUE(io::is_open(u));
    std::string line;
    ASSERT_EQ(io::read_line(u, line), io::ReadStatus::Ok);
    EXPECT_EQ(line, "1 A1 0");  // rewound
    io::close(u);
    EXPECT_EQ(io::unit_of(f), io::NO_UNIT);
    // Now no channel holds the file, so the set-up opens it and has to close it again.
    captured([&] { apy_setup(f, 3, "young.eq.0", false, true, b, 0); });
    EXPECT_EQ(io::unit_of(f), io::NO_UNIT);  // a file the set-up opened is closed again
    // Position 0: refused.
    record c;
    c.nGen = 4;
    c.is_proven = Vec<i4>(4, -1);
    c.pos = 0;
    std::istringstream in("1 A1 0\n");
    EXPECT_EQ(run_captured([&] { apy_read_xrefid_status(in, c); }).stop, "ERROR: Invalid apy position");
    // Free channels: start, start override, downward, none.
    const i4 up = apy_find_free_unit();
    EXPECT_GE(up, 10);
    EXPECT_FALSE(io::is_open(up));
    const int at = 4321;
    io::open(at, dir.file("held"));
    // Channel 4321 is taken, so the upward search moves to the next one.
    EXPECT_EQ(apy_find_free_unit(at), at + 1);
    EXPECT_EQ(apy_find_free_unit(10, at), at + 1);  // the override wins
    EXPECT_EQ(apy_find_free_unit(std::nullopt, 10000, true), 10000);
    // Searching downward begins at 10000 even when the first argument is 10. A first argument of
    // 10001 leaves no channel in either direction and gives -1.
    EXPECT_EQ(apy_find_free_unit(10, std::nullopt, true), 10000);
    EXPECT_EQ(apy_find_free_unit(10001), -1);
    EXPECT_EQ(apy_find_free_unit(10001, std::nullopt, true), -1);
    io::close(at);
}
