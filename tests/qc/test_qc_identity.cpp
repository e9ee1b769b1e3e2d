// Identity kernels against a brute-force comparison of decoded genotypes, at one and several
// threads, and the identity step with its result file.
#include <gtest/gtest.h>

#include <omp.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/gpack/gpack.hpp"
#include "qc/qc_genomic.hpp"
#include "qc/qc_steps.hpp"
#include "util/io.hpp"

namespace {

using namespace kx::qc;
using kx::i4;
using kx::i8;
using kx::Mat;
using kx::Vec;
using kx::test::captured;

using Genotypes = std::vector<std::vector<int>>;  // animal x marker, 5 missing

/// Random genotypes with missing values and planted near-copies.
Genotypes make_genotypes(int animals, int markers, unsigned seed) {
    // The generator is seeded by the caller, so a seed gives the same genotypes each time and a
    // failure can be repeated.
    std::mt19937 rng(seed);
    Genotypes g(static_cast<std::size_t>(animals), std::vector<int>(static_cast<std::size_t>(markers)));
    for (auto& a : g)
        for (auto& v : a) v = rng() % 10 == 0 ? 5 : static_cast<int>(rng() % 3);
    // Animals 3, 7, 11 and so on (from 0) copy animals 0, 4, 8. A source index is a multiple of 4,
    // so no source is itself a copy. With 60 animals this plants 15 close pairs that high
    // thresholds can find.
    for (int a = 3; a < animals; a += 4) {  // copies of an earlier animal with a few changes
        g[static_cast<std::size_t>(a)] = g[static_cast<std::size_t>(a - 3)];
        // The bound is drawn again on each pass. The loop makes at most two changes, because at k
        // = 2 the largest bound, 2, ends it. A change may also hit a missing marker or write the
        // value already there.
        for (int k = 0; k < static_cast<int>(rng() % 3); ++k)
            g[static_cast<std::size_t>(a)][rng() % static_cast<unsigned>(markers)] = static_cast<int>(rng() % 3);
    }
    return g;
}

/// The expected records, one line each, by direct comparison of the values.
std::string brute_force(const Genotypes& a, const Genotypes& b, bool within, double threshold, i8& pairs) {
    std::string out;
    pairs = 0;
    // Within one set j starts after i, so a pair comes once and no animal meets itself; between
    // two sets every combination is visited. The kernels' text is compared whole, so this order, i
    // first and then j, is the one they must write, also with several threads.
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = within ? i + 1 : 0; j < b.size(); ++j) {
            int m = 0, c = 0;
            for (std::size_t k = 0; k < a[i].size(); ++k) {
                // A marker missing in either animal counts neither as compared nor as a match.
                if (a[i][k] == 5 || b[j][k] == 5) continue;
                ++c;
                m += a[i][k] == b[j][k];
            }
            // The test c == 0 comes first and avoids 0/0. The threshold is strict: 9 matches of 10
            // at 0.9 are not reported.
            if (c == 0 || !(threshold < static_cast<double>(m) / c)) continue;
            char line[128];
            std::snprintf(line, sizeof line, "%10zu%10zu%10d%10d%8.5f\n", i + 1, j + 1, m, c,
                          static_cast<double>(m) / c);
            out += line;
            ++pairs;
        }
    return out;
}

// One column per animal, with the markers packed down the column, which the kernel is told by 'T'.
Mat<u4> packed(const Genotypes& g) {
    const i4 n = static_cast<i4>(g[0].size());
    // A word holds 16 genotypes, rounded up: 70 markers give 69 / 16 + 1 = 5 words, 16 give 1.
    const i4 w = (n - 1) / 16 + 1;
    Mat<u4> m(w, static_cast<i8>(g.size()), 0u);
    for (std::size_t a = 0; a < g.size(); ++a) {
        // The values are copied from int into the element type that the packing routine reads.
        std::vector<kx::gpack::g1> v(g[a].begin(), g[a].end());
        kx::gpack::pack_genotypes_32(n, kx::VecView<const kx::gpack::g1>(v.data(), n), w,
                                     kx::VecView<u4>(m.col(static_cast<i8>(a) + 1), w));
    }
    return m;
}
// Marker by animal, the transpose of Genotypes. Mat indices start at 1, hence the + 1 on both.
Mat<kx::qc::i1> bytes(const Genotypes& g) {
    Mat<kx::qc::i1> m(static_cast<i8>(g[0].size()), static_cast<i8>(g.size()), 0);
    for (std::size_t a = 0; a < g.size(); ++a)
        for (std::size_t k = 0; k < g[a].size(); ++k)
            m(static_cast<i8>(k) + 1, static_cast<i8>(a) + 1) = static_cast<kx::qc::i1>(g[a][k]);
    return m;
}
// Animal by marker, the other way round from the two layouts above, so its kernel gets 'N'.
Mat<double> reals(const Genotypes& g) {
    Mat<double> m(static_cast<i8>(g.size()), static_cast<i8>(g[0].size()), 0.0);
    for (std::size_t a = 0; a < g.size(); ++a)
        for (std::size_t k = 0; k < g[a].size(); ++k) m(static_cast<i8>(a) + 1, static_cast<i8>(k) + 1) = g[a][k];
    return m;
}

class QcIdentity : public kx::test::ScratchDir {
protected:
    /// Runs a kernel on a fresh output file and returns what it wrote.
    template <class F>
    static std::string run(F&& kernel) {
        // Replace lets each call start from an empty file, so records of an earlier kernel cannot
        // mix in.
        const int u = kx::io::open_new("k.out", {kx::io::Status::Replace});
        kernel(u);
        // Closed before it is read back, so that buffered records are in the file.
        kx::io::close(u);
        return kx::test::slurp("k.out");
    }
};

// Three storage layouts of the same genotypes must give the same text as the direct comparison,
// for one set against itself and for two sets.
TEST_F(QcIdentity, KernelsEqualBruteForce) {
    const unsigned seed = kx::test::test_seed("QcIdentity");
    const Genotypes g1 = make_genotypes(60, 70, seed), g2 = make_genotypes(23, 70, seed + 1);
    for (double threshold : {0.99, 0.9, 0.5}) {
        for (bool within : {true, false}) {
            const Genotypes& b = within ? g1 : g2;
            i8 expect_pairs = 0;
            const std::string expect = brute_force(g1, b, within, threshold, expect_pairs);
            // Upper and lower case are mixed on purpose here and in the layout letters: both must
            // be accepted.
            const char mode = within ? 'S' : 'd';
            const Mat<u4> p1 = packed(g1), p2 = packed(b);
            const Mat<kx::qc::i1> b1 = bytes(g1), b2 = bytes(b);
            const Mat<double> r1 = reals(g1), r2 = reals(b);
            for (int threads : {1, 4}) {
                // Start values that the checks below reject, so the first kernel fails the test if
                // it leaves them unset.
                i8 pairs = -1;
                i4 st = -9;
                EXPECT_EQ(run([&](int u) {
                              QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(p1, p2, 'T', mode, threshold, pairs, u, st, threads);
                          }),
                          expect)
                    << threshold << within << threads;
                EXPECT_EQ(pairs, expect_pairs);
                EXPECT_EQ(st, 0);
                EXPECT_EQ(run([&](int u) {
                              QC_CHECK_GENOMIC_IDENTITY_KERNEL_INT8(b1, b2, 't', mode, threshold, pairs, u, st, threads);
                          }),
                          expect);
                EXPECT_EQ(run([&](int u) {
                              QC_CHECK_GENOMIC_IDENTITY_KERNEL_REAL64(r1, r2, 'N', mode, threshold, pairs, u, st,
                                                                      threads);
                          }),
                          expect);
                EXPECT_EQ(pairs, expect_pairs);
            }
        }
    }
}

TEST_F(QcIdentity, KernelEdges) {
    // Three identical animals: (1,2), (1,3), (2,3) with ratio 1.
    const Genotypes same(3, std::vector<int>{0, 1, 2, 2});
    const Mat<u4> p = packed(same);
    i8 pairs = 0;
    i4 st = 0;
    EXPECT_EQ(run([&](int u) { QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(p, p, 'T', 'S', 0.99, pairs, u, st); }),
              "         1         2         4         4 1.00000\n"
              "         1         3         4         4 1.00000\n"
              "         2         3         4         4 1.00000\n");
    EXPECT_EQ(pairs, 3);
    // Mode D with one set passed twice: every animal matches itself too.
    (void)run([&](int u) { QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(p, p, 'T', 'D', 0.99, pairs, u, st); });
    // 3 x 3 ordered combinations, against 3 x 2 / 2 = 3 in mode S.
    EXPECT_EQ(pairs, 9);
    // Threshold 1 reports nothing; nothing compared reports nothing.
    (void)run([&](int u) { QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(p, p, 'T', 'S', 1.0, pairs, u, st); });
    EXPECT_EQ(pairs, 0);
    // Markers 1 and 2 are missing in the first animal and marker 3 in the second, so no marker is
    // called in both and even threshold 0 reports nothing.
    const Genotypes apart = {{5, 5, 1}, {1, 1, 5}};
    const Mat<u4> q = packed(apart);
    (void)run([&](int u) { QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(q, q, 'T', 'S', 0.0, pairs, u, st); });
    EXPECT_EQ(pairs, 0);
    // Letters: the mode is tested first.
    (void)run([&](int u) { QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(p, p, 'N', 'S', 0.5, pairs, u, st); });
    EXPECT_EQ(st, -1);
    (void)run([&](int u) { QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(p, p, 'N', 'X', 0.5, pairs, u, st); });
    EXPECT_EQ(st, -2);
}

TEST_F(QcIdentity, SubsetGenotypes) {
    const Genotypes g = make_genotypes(5, 40, 7);
    // In the mask -1 keeps a marker and 0 drops it; positions count from 1.
    Vec<i4> mask(40, 0);
    // The kept markers lie in all three packed words (1-16, 17-32, 33-40), with 17 and 33 at the
    // start of a word, where a wrong shift would show.
    for (i4 j : {2, 17, 18, 33, 40}) mask(j) = -1;
    for (const char* storage : {"pack32", "int8", "real64"}) {
        qc_context src, sub;
        src.storage = storage;
        src.n_markers = 40;
        src.n_genotyped = 5;
        // (40 - 1) / 16 + 1 = 3, the same rule as in packed().
        src.words_per_animal = 3;
        // All three layouts are filled, but the checks read only the one that storage names.
        src.genotypes_pack32 = packed(g);
        src.genotypes_int8 = bytes(g);
        src.genotypes_real64 = reals(g);
        qc_subset_genotypes(src, sub, mask);
        for (i4 a = 1; a <= 5; ++a) {
            // c is the marker's position after subsetting: marker 17 becomes 2 and marker 40
            // becomes 5.
            i4 c = 0;
            for (i4 j : {2, 17, 18, 33, 40}) {
                ++c;
                const int e = g[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(j - 1)];
                // Five kept markers fit in one word, so a view of length 1 covers an animal's
                // whole packed column.
                if (std::string(storage) == "pack32")
                    EXPECT_EQ(kx::gpack::get_genotype_32(kx::VecView<const u4>(sub.genotypes_pack32.col(a), 1), c), e);
                else if (std::string(storage) == "int8")
                    EXPECT_EQ(sub.genotypes_int8(c, a), e);
                else
                    EXPECT_EQ(sub.genotypes_real64(a, c), e);
            }
        }
    }
}

}  // namespace
