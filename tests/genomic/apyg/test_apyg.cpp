// The APY G from packed genotypes against blocks formed element by element from the raw
// genotypes (data/apyg/make_fixture.py), and against the dense G of the same genotypes on
// the core; the prints, files and stops of the frequency and scale step.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/setup/apyg_forms.hpp"
#include "genomic/setup/gmatrix_forms.hpp"
#include "util/fio.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// Expected result of one reference case. The vectors hold the matrices column by column, counted
// from 0, while the blocks under test count from 1.
struct Blocks {
    r8 sum2pq = 0, k = 0;
    std::vector<r8> Gpp, Gpy, gyy;
};

// The fixture in memory: n animals with the nc core animals first, m markers, raw genotypes with 5
// for missing, marker weights, counted frequencies, the full inverse and the expected blocks by
// case name.
struct Reference {
    i4 n = 0, nc = 0, m = 0;
    std::vector<std::vector<i4>> M;
    std::vector<r8> w, p, apyinv;
    std::map<std::string, Blocks> cases;
};

// Takes the next count numbers from the stream and leaves it just behind them, so the calls must
// follow the order of the fixture file.
std::vector<r8> read_values(std::istream& f, std::size_t count) {
    std::vector<r8> v(count);
    for (auto& x : v) f >> x;
    return v;
}

// Reads the fixture on the first call and hands the same constant object to all tests. The reads
// below follow the file: sizes, genotypes by animal, weights, frequencies, three cases, then the
// inverse.
const Reference& reference() {
    static const Reference r = [] {
        Reference r;
        std::ifstream f(std::string(KX_SOURCE_DIR) + "/tests/genomic/apyg/data/apyg/apyg_reference.txt");
        f >> r.n >> r.nc >> r.m;
        r.M.assign(r.n, std::vector<i4>(r.m));
        for (auto& row : r.M)
            for (auto& v : row) f >> v;
        r.w = read_values(f, r.m);
        r.p = read_values(f, r.m);
        const std::size_t nc = r.nc, ny = r.n - r.nc;
        for (int c = 0; c < 3; ++c) {
            std::string name;
            Blocks b;
            f >> name >> b.sum2pq >> b.k;
            b.Gpp = read_values(f, nc * nc);
            b.Gpy = read_values(f, nc * ny);
            b.gyy = read_values(f, ny);
            r.cases[name] = b;
        }
        // The inverse is preceded by one word, which must be consumed before the numbers can be
        // read; its text is not used.
        std::string tag;
        f >> tag;
        r.apyinv = read_values(f, static_cast<std::size_t>(r.n) * r.n);
        return r;
    }();
    return r;
}

/// A record with the fixture's genotypes packed in APY order.
apy::apy packed_record() {
    const Reference& r = reference();
    apy::apy a;
    a.nGen = r.n;
    a.nCore = r.nc;
    a.nNoncore = r.n - r.nc;
    a.nMarkers = r.m;
    // The word count depends on the number of markers and must be known before Mp is allocated,
    // with one column of that many words per animal.
    a.nWords = apy::apy_words_per_animal32(r.m);
    a.Mp = Mat<gpack::w32>(a.nWords, r.n, 0u);
    for (i4 i = 1; i <= r.n; ++i) {
        Vec<i4> g(r.m, 0);
        for (i4 j = 1; j <= r.m; ++j) g(j) = r.M[i - 1][j - 1];
        apy::apy_pack_genotypes32(as_view(a.Mp).col(i), a.nWords, as_view(std::as_const(g)), r.m);
    }
    return a;
}

// Compares computed blocks with a reference case. Element (i, j) sits at (i - 1) + (j - 1) * nc
// for both Gpp and Gpy, since both have nc rows; Gpy(1, 2) is therefore at index nc.
void expect_blocks(const apy::apy& a, const Blocks& b, r8 tol) {
    const Reference& r = reference();
    const i4 nc = r.nc, ny = r.n - r.nc;
    for (i4 j = 1; j <= nc; ++j)
        for (i4 i = j; i <= nc; ++i)  // lower triangle
            EXPECT_NEAR(a.Gpp(i, j), b.Gpp[(i - 1) + (j - 1) * nc], tol) << "Gpp " << i << "," << j;
    for (i4 j = 1; j <= ny; ++j)
        for (i4 i = 1; i <= nc; ++i)
            EXPECT_NEAR(a.Gpy(i, j), b.Gpy[(i - 1) + (j - 1) * nc], tol) << "Gpy " << i << "," << j;
    for (i4 i = 1; i <= ny; ++i) EXPECT_NEAR(a.gyy(i), b.gyy[i - 1], tol) << "gyy " << i;
}

// The routines under test read and write files by bare names, such as sum2pq and
// freqdata.count_apy, so the tests need a scratch directory.
class ApyG : public test::ScratchDir {};

// One run: the name finds the expected blocks in Reference::cases, whichG selects the method, and
// weighted switches the marker weights on.
struct Case {
    const char* name;
    i4 whichG;
    bool weighted;
};

TEST_F(ApyG, BlocksEqualTheElementByElementReference) {
    const Reference& r = reference();
    std::ostringstream wtext;
    // Seventeen digits carry a double through text unchanged; fewer would blur the comparison at
    // 1e-11.
    wtext.precision(17);
    for (r8 v : r.w) wtext << v << "\n";  // each product term carries w_j: sqrt(w_j) on either side
    write_file("weights.txt", wtext.str());
    for (const Case c : {Case{"m1", 1, false}, Case{"m1w", 1, true}, Case{"m3", 3, false}}) {
        SCOPED_TRACE(c.name);
        genomic_context cx;
        cx.opt.g.weighted = c.weighted;
        cx.opt.g.weightedG = "weights.txt";
        apy::apy a = packed_record();
        test::captured([&] {
            // This step must come first: it sets the frequencies, sum2pq and the scale terms, from
            // which compute_gmatrix_apy then forms the three blocks.
            compute_gmatrix_apy_packed(a, c.whichG, 2, cx);
            compute_gmatrix_apy(a, c.whichG, cx);
        });
        const Blocks& b = r.cases.at(c.name);
        for (i4 j = 1; j <= r.m; ++j) EXPECT_NEAR(a.freq(j), r.p[j - 1], 1e-15);
        EXPECT_NEAR(a.sum2pq, b.sum2pq, 1e-12);
        EXPECT_NEAR(cx.gstate.gmatrix_scale, b.k, 1e-12);
        // The file is called sum2pq but holds the scale k of the case, not the field of that name.
        EXPECT_EQ(test::slurp("sum2pq"), fio::list_text(b.k) + "\n");
        expect_blocks(a, b, 1e-11);
    }
}

TEST_F(ApyG, CoreBlockEqualsTheDenseG) {
    const Reference& r = reference();
    genomic_context cx;
    apy::apy a = packed_record();
    test::captured([&] {
        compute_gmatrix_apy_packed(a, 1, 2, cx);
        compute_gmatrix_apy(a, 1, cx);
    });
    // The dense G of the same genotypes: Z centred (0 where missing), scaled by sum(2pq).
    Mat<r8> Z(r.n, r.m, 0.0);
    // Genotype 5 means missing and keeps the 0.0 of the construction, which is the centred value
    // of an average animal. Other genotypes lose twice the allele frequency.
    for (i4 i = 1; i <= r.n; ++i)
        for (i4 j = 1; j <= r.m; ++j)
            if (r.M[i - 1][j - 1] != 5) Z(i, j) = r.M[i - 1][j - 1] - 2.0 * a.freq(j);
    sparsem::densem G;
    G.n = r.n;
    G.x = Mat<r8>(r.n, r.n, 0.0);
    genomic_context dense;
    genotype_state& in = dense.genotypes;
    in.Z = Z;
    // The dense run gets the frequencies and denominators that the packed step left in cx, so any
    // difference must come from forming G and not from its inputs.
    in.freq_centre = cx.genotypes.freq_centre;
    in.freq_scale = cx.genotypes.freq_scale;
    in.snp_denom = cx.genotypes.snp_denom;
    in.animal_denom = cx.genotypes.animal_denom;
    test::captured([&] { compute_gmatrix(G, 1, dense); });
    const i4 nc = r.nc;
    for (i4 j = 1; j <= nc; ++j)
        for (i4 i = j; i <= nc; ++i) EXPECT_NEAR(a.Gpp(i, j), G.x(i, j), 1e-12);
    // In the dense matrix the non-core animals follow the core, so non-core animal j is row and
    // column nc + j. Off-diagonals between non-core animals are not compared, because the APY
    // record does not store them.
    for (i4 j = 1; j <= r.n - nc; ++j) {
        for (i4 i = 1; i <= nc; ++i) EXPECT_NEAR(a.Gpy(i, j), G.x(i, nc + j), 1e-12);
        EXPECT_NEAR(a.gyy(j), G.x(nc + j, nc + j), 1e-12);
    }
    EXPECT_NEAR(cx.gstate.gmatrix_scale, dense.gstate.gmatrix_scale, 1e-12);
}

TEST_F(ApyG, InverseOfTheBlocksIsTheInverseOfTheApyG) {
    const Reference& r = reference();
    genomic_context cx;
    apy::apy a = packed_record();
    test::captured([&] {
        compute_gmatrix_apy_packed(a, 1, 2, cx);
        compute_gmatrix_apy(a, 1, cx);
    });
    // Without genotypes this diagonal would leave nothing to invert, so it is replaced before the
    // kernel runs.
    a.gyy(a.nNoncore) = 1.0;  // the animal without genotypes, as in the fixture
    // The kernel works in place: afterwards the three blocks hold the inverse and the original G
    // is gone.
    test::captured([&] { apy::apy_inverse_kernel(a.nCore, a.nNoncore, a.Gpp, a.Gpy, a.gyy); });
    const i4 n = r.n, nc = r.nc;
    // Looks up the reference inverse by column with indices from 1. The wider type keeps the
    // product of column and n out of 32-bit arithmetic.
    auto ref = [&](i4 i, i4 j) { return r.apyinv[(i - 1) + static_cast<std::size_t>(j - 1) * n]; };
    for (i4 j = 1; j <= nc; ++j)
        for (i4 i = j; i <= nc; ++i) EXPECT_NEAR(a.Gpp(i, j), ref(i, j), 1e-8);
    for (i4 j = 1; j <= n - nc; ++j) {
        for (i4 i = 1; i <= nc; ++i) EXPECT_NEAR(a.Gpy(i, j), ref(i, nc + j), 1e-8);
        EXPECT_NEAR(a.gyy(j), ref(nc + j, nc + j), 1e-8);
        for (i4 k = 1; k <= n - nc; ++k)
            if (k != j) {
                // This checks the fixture itself. Since these elements are zero, keeping only the
                // diagonal gyy of the inverse loses nothing.
                EXPECT_NEAR(ref(nc + j, nc + k), 0.0, 1e-8);  // the non-core block is diagonal
            }
    }
}

TEST_F(ApyG, ScaleTermsOfMonomorphicMarkersAndAnimalsWithoutCalls) {
    genomic_context cx;
    cx.msg = 1;
    apy::apy a = packed_record();
    const std::string out = test::captured([&] { compute_gmatrix_apy_packed(a, 3, 2, cx); });
    // The constant is single precision and only close to 1.0e-5. Written as a double it would
    // differ by more than EXPECT_DOUBLE_EQ allows.
    const r8 tiny = static_cast<r8>(1.0e-5f);
    // Marker 3 has no variance, so 2pq is replaced by the tiny value before the root of its
    // inverse is taken; otherwise the factor would be infinite.
    EXPECT_DOUBLE_EQ(a.marker_weights(3), std::sqrt(1.0 / tiny));  // about 316.2
    EXPECT_NEAR(a.marker_weights(3), 316.2, 0.05);
    EXPECT_NE(out.find("!!! Locus with 0. variance,  total="), std::string::npos);
    // The last animal has no calls. Its denominator is a small positive number instead of 0, so
    // dividing by it stays defined.
    EXPECT_EQ(a.denomY(a.nGen), 1e-8);
    const Reference& r = reference();
    r8 s = 0;
    for (i4 j = 1; j <= r.m; ++j) s += 2 * r.p[j - 1] * (1 - r.p[j - 1]);
    // If the replacement were added, the sum would be off by about 1e-5, far beyond this
    // tolerance.
    EXPECT_NEAR(a.sum2pq, s, 1e-13);  // the replacement does not enter the sum
    EXPECT_NE(out.find("This routine supports minimal options and no quality control."), std::string::npos);
    EXPECT_NE(out.find(" # genotypes : 10"), std::string::npos);
    EXPECT_NE(out.find(" # genotypes animals : 40"), std::string::npos);
}

TEST_F(ApyG, CountedFrequenciesAreWrittenAlsoWithAFrequencyFile) {
    const Reference& r = reference();
    std::string ff;
    for (i4 j = 1; j <= r.m; ++j) ff += std::to_string(j) + " 0.25\n";
    write_file("myfreq", ff);
    genomic_context cx;
    cx.opt.g.FreqFile = "myfreq";
    apy::apy a = packed_record();
    // Frequency choice 0 takes the values from FreqFile. The 0.25 given for every marker ends up
    // in a.freq, while the count file must still show the frequencies counted from the genotypes.
    test::captured([&] { compute_gmatrix_apy_packed(a, 1, 0, cx); });
    EXPECT_EQ(a.freq(1), 0.25);
    std::istringstream in(test::slurp("freqdata.count_apy"));
    std::string line;
    i4 lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        // The line number serves as the expected marker number and also picks the frequency, so
        // order and numbering are checked together.
        EXPECT_EQ(line, fio::format("(I10,F10.6)", lines, r.p[lines - 1]));
    }
    EXPECT_EQ(lines, r.m);
}

TEST_F(ApyG, RefusedInputStopsWithItsMessage) {
    const Reference& r = reference();
    // The third line names marker 4 where 3 is due, which breaks the rule that markers are listed
    // in order from 1.
    std::string out_of_order = "1 0.5\n2 0.5\n4 0.5\n";
    std::string short_file;
    for (i4 j = 1; j < r.m; ++j) short_file += std::to_string(j) + " 0.5\n";
    write_file("ooo", out_of_order);
    write_file("short", short_file);
    // Returns a call that expect_stop can run later. Capturing by value gives it its own copy of
    // the file name, so it does not depend on the argument's lifetime.
    auto packed = [&](i4 whichG, i4 whichfreq, const std::string& file, i4 scale = 2) {
        return [=] {
            genomic_context cx;
            cx.opt.g.FreqFile = file;
            cx.opt.g.whichfreqScale = scale;
            apy::apy a = packed_record();
            compute_gmatrix_apy_packed(a, whichG, whichfreq, cx);
        };
    };
    for (i4 g : {2, 4, 5}) test::expect_stop(packed(g, 2, ""), fio::list_text("G method not implemented", g));
    test::expect_stop(packed(1, 0, "ooo"), fio::list_text("frequency file not in order"));
    // The file ends one line early, and the message reports both the number read and the number
    // wanted.
    test::expect_stop(packed(1, 0, "short"), fio::list_text("Error reading alle frequencies", r.m - 1, r.m));
    // Both the centring and the scaling choice are set to 5, so this does not show which of the
    // two is refused first.
    test::expect_stop(packed(1, 5, "", 5), fio::list_text("Wrong value estfreq", 5));
}

TEST_F(ApyG, UnsupportedMethodsPrintTheHeaderAndWriteNoScale) {
    for (i4 g : {2, 4, 5}) {
        genomic_context cx;
        apy::apy a = packed_record();
        // Prepared with method 1, because the packed step itself refuses 2, 4 and 5 and
        // compute_gmatrix_apy would not be reached.
        test::captured([&] { compute_gmatrix_apy_packed(a, 1, 2, cx); });
        const test::Run run = test::run_captured([&] { compute_gmatrix_apy(a, g, cx); });
        EXPECT_TRUE(run.stopped);
        EXPECT_NE(run.out.find(" Calculating G Matrix with APY"), std::string::npos);
        EXPECT_EQ(run.stop, fio::list_text("unsupported G_method in APY"));
        // The header is printed before the method is refused, but the scale file is not yet
        // written, so a refused run leaves none behind.
        EXPECT_FALSE(std::filesystem::exists("sum2pq"));
    }
    genomic_context cx;
    apy::apy a = packed_record();
    // Method 6 is not known at all and stops with a different message from 2, 4 and 5, which are
    // only unsupported with APY.
    test::expect_stop([&] { compute_gmatrix_apy(a, 6, cx); }, fio::list_text("G method not implemented", 6));
}

TEST_F(ApyG, ZeroSumOfHeterozygosityIsRefusedBeforeTheBlocks) {
    genomic_context cx;
    apy::apy a = packed_record();
    test::captured([&] { compute_gmatrix_apy_packed(a, 1, 1, cx); });
    a.sum2pq = 0.0;  // as every centring frequency 0 or 1 would leave it
    test::expect_stop([&] { compute_gmatrix_apy(a, 1, cx); },
                      fio::list_text("G scale of the APY G is zero or not finite: sum2pq", 0.0));
    // Gpp is still empty, so the stop comes before the blocks are allocated and before anything is
    // divided by the zero scale.
    EXPECT_EQ(a.Gpp.size(), 0);
}

}  // namespace
