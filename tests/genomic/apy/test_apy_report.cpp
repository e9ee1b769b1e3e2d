// Memory tracker, elapsed seconds and the APY structure report, against hand-worked lines.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/apy/apy.hpp"

using namespace kx;
using namespace kx::apy;
using kx::test::captured;

namespace {

// Splits captured output into lines. A newline at the very end adds no empty entry, so the size of
// the result is the number of printed lines.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(ApyMemory, AllocDeallocStatusAndReset) {
    MemoryTracker st;
    const std::string out = captured([&] {
        // The rank of 2 decides how many extents count, so the zero in third place does not turn
        // the product into 0. The label loses its trailing blanks in the printed line.
        apy_memory_tracker("alloc", "r8", 2, {1000, 1000, 0}, "G block  ", st);
        // "add" works like "alloc". An extent of 2^30 still fits a 32-bit integer and gives
        // exactly 1 GB at one byte per element.
        apy_memory_tracker("add", "i1", 1, {1 << 30, 0, 0}, "big", st);
        apy_memory_tracker("deallocate", "i1", 1, {1 << 30, 0, 0}, "big", st);
        apy_memory_tracker("status", "", 0, {0, 0, 0}, "", st);
    });
    const auto l = lines_of(out);
    ASSERT_EQ(l.size(), 4u);
    // 8e6 bytes = 0.00745 GB; 2^30 bytes = 1 GB.
    EXPECT_EQ(l[0], "# MEMORY alloc   max =    0.007 GB; current =    0.007 GB; this alloc   = 1000 x 1000 x 8 "
                    "bytes =    0.007 GB as real(8): G block");
    EXPECT_EQ(l[1], "# MEMORY alloc   max =    1.007 GB; current =    1.007 GB; this alloc   = 1073741824 x 1 x 1 "
                    "bytes =    1.000 GB as integer(1): big");
    // Releasing memory lowers the current amount only; the maximum keeps the peak of 1.007 GB.
    EXPECT_EQ(l[2], "# MEMORY dealloc max =    1.007 GB; current =    0.007 GB; this dealloc = 1073741824 x 1 x 1 "
                    "bytes =    1.000 GB as integer(1): big");
    EXPECT_EQ(l[3], "# MEMORY         max =    1.007 GB; current =    0.007 GB");
    EXPECT_DOUBLE_EQ(st.memory_current, 8.0e6);
    EXPECT_DOUBLE_EQ(st.memory_max, 8.0e6 + 1073741824.0);

    // "reset" clears both amounts and prints nothing, so the single line comes from "show". The
    // tracker keeps its state in st, which the caller passes to each call.
    EXPECT_EQ(captured([&] {
                  apy_memory_tracker("reset", "", 0, {0, 0, 0}, "", st);
                  apy_memory_tracker("show", "", 0, {0, 0, 0}, "", st);
              }),
              "# MEMORY         max =    0.000 GB; current =    0.000 GB\n");
}

TEST(ApyMemory, RankThreeUnknownTypeAndActionWords) {
    MemoryTracker st;
    const auto l = lines_of(captured([&] { apy_memory_tracker("alloc", "xx", 3, {10, 20, 30}, "cube", st); }));
    ASSERT_EQ(l.size(), 1u);
    // With rank 3 the last two extents are shown as one product, 20 x 30 = 600. An unknown type
    // code is counted at 4 bytes per element: 10 x 600 x 4 = 24000.
    EXPECT_NE(l[0].find("= 10 x 600 x 4 bytes =    0.000 GB as unknwon_ty: cube"), std::string::npos) << l[0];
    EXPECT_DOUBLE_EQ(st.memory_current, 24000.0);
    // Status words count only when blanks fill the first five characters.
    const struct {
        const char* word;
        // The words are compared by their first five characters: "status" and "memory" are cut to
        // "statu" and "memor" and match, while "nowx" and "showme" differ from "now" and "show"
        // within those five. Upper case does not match.
        bool status;
    } words[] = {{"show", true}, {"now", true}, {"stat", true}, {"status", true}, {"memory", true},
                 {"nowx", false}, {"statx", false}, {"showme", false}, {"", false}, {"STATUS", false}};
    for (const auto& w : words) {
        const std::string o = captured([&] { apy_memory_tracker(w.word, "r8", 1, {5, 0, 0}, "v", st); });
        EXPECT_EQ(!o.empty(), w.status) << w.word;
    }
    // An unrecognised word changes nothing: a single allocation of 5 x 8 = 40 bytes from the loop
    // would show up here.
    EXPECT_DOUBLE_EQ(st.memory_current, 24000.0);
    // "removed" deallocates through its first five characters.
    captured([&] { apy_memory_tracker("removed", "Do", 1, {3000, 0, 0}, "v", st); });
    EXPECT_DOUBLE_EQ(st.memory_current, 0.0);
    EXPECT_DOUBLE_EQ(st.memory_max, 24000.0);
}

TEST(ApyElapsed, PlainAndWrapped) {
    // The arguments are start count, end count, counts per second and largest count. An end below
    // the start means the clock wrapped once: (10 - 9990 + 10000) / 1000 = 0.02.
    EXPECT_DOUBLE_EQ(apy_elapsed(9990, 10, 1000, 10000), 0.02);
    EXPECT_DOUBLE_EQ(apy_elapsed(10, 1010, 1000, 10000), 1.0);
    // The difference of the largest counts does not overflow.
    EXPECT_DOUBLE_EQ(apy_elapsed(2147483647, 0, 1, 2147483647), 0.0);
    // The end lies above the start, so nothing is added for a wrap. The difference of 4294967294
    // needs more than 32 bits.
    EXPECT_DOUBLE_EQ(apy_elapsed(-2147483647, 2147483647, 1, 1), 4294967294.0);
}

// A record with 2 x 2 blocks whose sums are easy to work out by hand. nGen goes into the header
// and decides whether blocks are listed; the blocks stay the same size whatever is passed.
record small_record(i4 nGen) {
    record a;
    a.nGen = nGen;
    a.nCore = 2;
    a.nNoncore = 2;
    a.Gpp = Mat<r8>(2, 2);
    a.Gpp(1, 1) = 2.0;
    a.Gpp(2, 2) = 3.0;
    a.Gpp(2, 1) = 0.1;
    a.Gpp(1, 2) = 99.0;  // strict upper: not read by the statistics
    a.Gpy = Mat<r8>(2, 2);
    a.Gpy(1, 1) = 0.5;
    a.Gpy(1, 2) = 0.25;
    a.Gpy(2, 1) = 0.1;
    a.Gpy(2, 2) = 0.15;
    a.gyy = Vec<r8>(2);
    a.gyy(1) = 4.0;
    a.gyy(2) = 6.0;
    // The blocks add up to 17.2 when elements off the diagonal count twice. The report takes the
    // rest of this total, 20.25 - 17.2 = 3.05, as the non-core off-diagonal sum, since those
    // elements are not stored.
    a.sumG_all = 20.25;  // 5 + 0.2 + 2 + 10 on the blocks, 3.05 off the non-core diagonal
    return a;
}

TEST(ApyStructure, ListingsAndStatistics) {
    const record a = small_record(4);
    const auto l = lines_of(captured([&] { apy_print_structure(a, "after tau"); }));
    const std::vector<std::string> want = {
        "after tau",
        "APY structure",
        "   number of animals         =         4",
        "   number of core (proven)   =         2",
        "   number of noncore (young) =         2",
        "Gpp",
        "   2.00000  99.00000",
        "   0.10000   3.00000",
        "Gpy",
        "   0.50000   0.25000",
        "   0.10000   0.15000",
        "Gyy",
        "   4.00000",
        "   6.00000",
        "precise statistics of APY G",
    };
    // An assertion and not an expectation, because the indexing below would run past the end of a
    // shorter report. The six extra lines are the total and five pairs of sum and average.
    ASSERT_EQ(l.size(), want.size() + 6);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(l[i], want[i]) << i;
    EXPECT_DOUBLE_EQ(std::stod(l[want.size()]), 20.25);
    // Sums and averages by hand: diag 5/2, off-diagonal core 0.2/2, core-noncore 2/8,
    // noncore diagonal 10/2, noncore off-diagonal 3.05/2.
    EXPECT_EQ(l[want.size() + 1], "   sum_diag_pp & avg_diag_pp  5.000000E+00  2.500000E+00");
    // The listing prints the 99 above the diagonal, but the sum doubles the lower element instead:
    // 2 x 0.1 = 0.2.
    EXPECT_EQ(l[want.size() + 2], "   sum_offd_pp & avg_offd_pp  2.000000E-01  1.000000E-01");
    // The four elements of Gpy add up to 1.0 and stand for both triangles, hence a sum of 2.0 over
    // 8 elements.
    EXPECT_EQ(l[want.size() + 3], "   sum_offd_py & avg_offd_py  2.000000E+00  2.500000E-01");
    EXPECT_EQ(l[want.size() + 4], "   sum_diag_yy & avg_diag_yy  1.000000E+01  5.000000E+00");
    EXPECT_EQ(l[want.size() + 5], "   sum_offd_yy & avg_offd_yy  3.050000E+00  1.525000E+00");
}

TEST(ApyStructure, DetailFollowsBlocksAndSize) {
    // 100 animals: no listings, statistics only.
    record big = small_record(100);
    auto l = lines_of(captured([&] { apy_print_structure(big); }));
    // Four structure lines, the statistics heading, the total and five sums. Without a title
    // argument no title line is printed.
    ASSERT_EQ(l.size(), 4u + 1 + 1 + 5);
    EXPECT_EQ(l[0], "APY structure");
    EXPECT_EQ(l[4], "precise statistics of APY G");
    // Gpy not present: listings of Gpp and Gyy, no statistics.
    record part = small_record(4);
    // An empty Gpy rules out the statistics, while the two blocks that are present still get a
    // heading and two rows each.
    part.Gpy = Mat<r8>();
    l = lines_of(captured([&] { apy_print_structure(part); }));
    ASSERT_EQ(l.size(), 4u + 3 + 3);
    EXPECT_EQ(l[4], "Gpp");
    EXPECT_EQ(l[7], "Gyy");
    // Structure only.
    record none;
    none.nGen = 7;
    l = lines_of(captured([&] { apy_print_structure(none, "ApyGi"); }));
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0], "ApyGi");
    EXPECT_EQ(l[2], "   number of animals         =         7");
}

}  // namespace

namespace {

// Two markers (p = 0.5, 0.25); animals 1-2 core, 3-4 non-core; 5 = missing.
record rescale_record() {
    // Fills the blocks with 9, 7 and 3, values that rescaling does not produce, so the tests can
    // tell which elements were overwritten. Only the diagonals may change.
    record a;
    a.nGen = 4;
    a.nCore = 2;
    a.nNoncore = 2;
    a.nMarkers = 2;
    a.nWords = 1;
    const int geno[4][2] = {{2, 1}, {0, 5}, {1, 0}, {5, 5}};
    a.Mp = Mat<gpack::w32>(1, 4);
    // Each animal is one column of Mp; two markers fit in a single word. The genotype table counts
    // animals from 0, the matrix from 1.
    for (i4 k = 1; k <= 4; ++k) apy_pack_genotypes32(as_view(a.Mp).col(k), 1, VecView<const i4>(geno[k - 1], 2), 2);
    a.freq = Vec<r8>(2);
    a.freq(1) = 0.5;
    a.freq(2) = 0.25;
    a.denomY = Vec<r8>(4);
    a.denomY(1) = 2.0;
    a.denomY(2) = a.denomY(3) = a.denomY(4) = 1.0;
    a.Gpp = Mat<r8>(2, 2);
    a.Gpp(1, 1) = a.Gpp(2, 2) = 9.0;
    a.Gpp(2, 1) = 7.0;
    a.Gpy = Mat<r8>(2, 2);
    for (i4 j = 1; j <= 2; ++j)
        for (i4 i = 1; i <= 2; ++i) a.Gpy(i, j) = 3.0;
    a.gyy = Vec<r8>(2);
    a.gyy(1) = a.gyy(2) = 9.0;
    a.sumG_all = 123.0;
    return a;
}

TEST(ApyRescale, DiagonalsFromGenotypes) {
    record a = rescale_record();
    const std::string out = captured([&] { apy_rescale_diagonals(a); });
    EXPECT_NE(out.find("  Rescaling diagonal elements of Gpp and gyy"), std::string::npos);
    EXPECT_NE(out.find("     elapsed time = "), std::string::npos);
    // Per marker x^2 - (1 + 2p)x + 2p^2:
    //   animal 1: x=2, p=.5 -> 0.5; x=1, p=.25 -> 1 - 1.5 + 0.125 = -0.375; /2 -> 1.0625
    //   animal 2: x=0, p=.5 -> 0.5; missing -> 0                           -> 1.5
    //   animal 3: x=1, p=.5 -> 0 (centred value 0); x=0, p=.25 -> 0.125    -> 1.125
    //   animal 4: all missing                                               -> 1
    EXPECT_DOUBLE_EQ(a.Gpp(1, 1), 1.0625);
    EXPECT_DOUBLE_EQ(a.Gpp(2, 2), 1.5);
    // Here x equals 2p at the first marker, and such a marker is left out. The formula alone would
    // give 1 - 2 + 0.5 = -0.5 and a diagonal of 0.625.
    EXPECT_DOUBLE_EQ(a.gyy(1), 1.125);
    EXPECT_DOUBLE_EQ(a.gyy(2), 1.0);
    EXPECT_EQ(a.Gpp(2, 1), 7.0);
    for (i4 j = 1; j <= 2; ++j)
        for (i4 i = 1; i <= 2; ++i) EXPECT_EQ(a.Gpy(i, j), 3.0);
    EXPECT_EQ(a.sumG_all, 123.0);
    // A second call gives the same diagonals.
    captured([&] { apy_rescale_diagonals(a); });
    EXPECT_DOUBLE_EQ(a.Gpp(1, 1), 1.0625);
}

TEST(ApyRescale, MarkerFactors) {
    record a = rescale_record();
    a.marker_weights = Vec<r8>(2);
    // With factors, the centred value L = w(x - 2p) is used and the marker's term is ((L - 1)(L +
    // 2p) + 2p^2) / w. The division by w is why a factor of zero has to be skipped.
    a.marker_weights(1) = 2.0;
    a.marker_weights(2) = 0.0;  // contributes nothing
    captured([&] { apy_rescale_diagonals(a); });
    // animal 1: L = 2(2 - 1) = 2, ((2-1)(1+2) + 0.5)/2 = 1.75; marker 2 -> 0; /2 -> 1.875
    EXPECT_DOUBLE_EQ(a.Gpp(1, 1), 1.875);
    // animal 2: L = 2(0 - 1) = -2, ((-3)(1-2) + 0.5)/2 = 1.75 -> 2.75
    EXPECT_DOUBLE_EQ(a.Gpp(2, 2), 2.75);
    // Animal 3 has L = 0 at the first marker and factor 0 at the second, so both drop out and the
    // diagonal is exactly 1.
    EXPECT_DOUBLE_EQ(a.gyy(1), 1.0);
}

}  // namespace
