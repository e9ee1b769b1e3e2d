// Packed and unpacked kernels on random 0/1/2/5 data against naive counts on integer arrays,
// across word widths, element types, orientations and thread counts.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "genomic/gpack/gpack_kernels.hpp"
#include "genomic/gpack/gunpacked.hpp"

using namespace kx;
using namespace kx::gpack;

namespace {

// Runs the genotype kernels on seeded random data and compares them with plain loops over the same
// integers. Data holds the markers by animals array, the parents and the marker selection; pack
// turns the array into 32-bit or 64-bit words, and as_real_by_animals gives the transposed real
// form. The parameterised tests compute the expected counts, Mendelian conflicts, sums or products
// once and hold each form, and where it applies each thread count, to them. The last two tests
// cover return codes and small values worked by hand. Output arrays are mostly prefilled with odd
// values, which shows whether a kernel sets, adds to or leaves its output.
struct Data {
    i4 n = 0, m = 0;
    Mat<g1> x;        // markers by animals
    Mat<i4> parents;  // 2 x n
    Vec<i4> use;      // marker selection (1 = use)
};

// The seed fixes the whole sequence of draws, so a failing case can be repeated. Adding, removing
// or reordering a draw changes all data after it.
Data make_data(i4 n, i4 m, unsigned seed) {
    std::mt19937 rng(seed);
    Data d;
    d.n = n;
    d.m = m;
    d.x = Mat<g1>(m, n);
    // Index 3, the missing code 5, is picked for about one value in ten; otherwise 0, 1 and 2 are
    // equally likely.
    const g1 vals[4] = {0, 1, 2, 5};
    for (i4 a = 1; a <= n; ++a)
        for (i4 k = 1; k <= m; ++k) d.x(k, a) = vals[rng() % 10 < 1 ? 3 : rng() % 3];
    d.parents = Mat<i4>(2, n, 0);
    for (i4 a = 1; a <= n; ++a)
        for (int e = 1; e <= 2; ++e) {
            const unsigned r = rng() % 4;
            // Both 0 and -3 stand for no usable parent, so kernels have to test for a position
            // below 1, not just for 0. The other half are positions 1 to n, drawn without regard
            // to pedigree sense: an animal may be its own parent.
            d.parents(e, a) = r == 0 ? 0 : r == 1 ? -3 : static_cast<i4>(rng() % n) + 1;
        }
    d.use = Vec<i4>(m);
    // Selected markers get -1, whose low bit is set, so the tests on (use & 1) accept it just as
    // they would 1.
    for (i4 k = 1; k <= m; ++k) d.use(k) = (rng() % 5 != 0) ? -1 : 0;
    return d;
}

template <class W>
Mat<W> pack(const Data& d) {
    // The word count depends on the width: 100 markers need 7 words of 32 bits (16 markers each)
    // but 4 words of 64 bits.
    const i4 nw = words_per_animal(d.m, sizeof(W));
    Mat<W> g(nw, d.n);
    for (i4 a = 1; a <= d.n; ++a) pack_genotypes<W>(d.m, as_view(d.x).col(a), nw, as_view(g).col(a), value_to_code<W>);
    return g;
}

// Animals become rows here, the layout the unpacked kernels read with orientation N.
Mat<r8> as_real_by_animals(const Data& d) {
    Mat<r8> r(d.n, d.m);
    for (i4 a = 1; a <= d.n; ++a)
        for (i4 k = 1; k <= d.m; ++k) r(a, k) = d.x(k, a);
    return r;
}

bool called(int v) { return v >= 0 && v <= 2; }

// Naive Mendelian check on the integer array.
struct Mendel {
    // Conflicts by parent (row 1 the first parent, row 2 the second) and progeny (column).
    Mat<i4> ac;
    Vec<i4> mc;
    // A trio counts as one comparison, and so does each single parent-progeny pair.
    i4 comparisons = 0;
    Mat<i4> compared;  // markers of the mask looked at by each comparison (-1: none)
};
// In trio mode an animal with both parents is tested once against the two together. With one
// parent, or in duo mode, each known parent is tested separately.
Mendel naive_mendel(const Data& d, bool trio) {
    Mendel r{Mat<i4>(2, d.n, 0), Vec<i4>(d.m, 0), 0, Mat<i4>(2, d.n, -1)};
    // Opposite homozygotes are 0 with 2 in either order. Two heterozygotes also add up to 2, hence
    // the test on a != 1.
    auto opp = [](int a, int b) { return called(a) && called(b) && a + b == 2 && a != 1; };
    // One parent can be enough: progeny 0 conflicts with a dam of 2 even if the sire is missing
    // (5). A heterozygous progeny conflicts only when both parents are the same homozygote, and a
    // missing progeny never does.
    auto conflict = [](int s, int dm, int o) {
        if (o == 0) return s == 2 || dm == 2;
        if (o == 2) return s == 0 || dm == 0;
        if (o == 1) return (s == 0 && dm == 0) || (s == 2 && dm == 2);
        return false;
    };
    for (i4 a = 1; a <= d.n; ++a) {
        const i4 s = d.parents(1, a), dm = d.parents(2, a);
        if (trio && s >= 1 && dm >= 1) {
            ++r.comparisons;
            // The markers of each progeny-parent pair: called in the progeny and in that parent.
            i4 looked_s = 0, looked_d = 0;
            for (i4 k = 1; k <= d.m; ++k) {
                // A trio conflict is charged to both parents but only once to the marker.
                if ((d.use(k) & 1) && conflict(d.x(k, s), d.x(k, dm), d.x(k, a))) { ++r.ac(1, a); ++r.ac(2, a); ++r.mc(k); }
                // This counts markers called in both members of the pair, which is narrower than
                // the conflict test: with sire 5, dam 2 and progeny 0 the sire row gets a conflict
                // but no marker looked at.
                looked_s += (d.use(k) & 1) && called(d.x(k, a)) && called(d.x(k, s));
                looked_d += (d.use(k) & 1) && called(d.x(k, a)) && called(d.x(k, dm));
            }
            r.compared(1, a) = looked_s;
            r.compared(2, a) = looked_d;
            // Without this the animal would be tested a second time as two separate pairs.
            continue;
        }
        for (int e = 1; e <= 2; ++e) {
            const i4 p = e == 1 ? s : dm;
            // The entry in compared stays -1 for a parent that is not known, which differs from 0,
            // a pair with no usable marker.
            if (p < 1) continue;
            ++r.comparisons;
            i4 looked = 0;
            for (i4 k = 1; k <= d.m; ++k) {
                // Both parents can conflict at the same marker, and then mc rises by two, unlike
                // in the trio test.
                if ((d.use(k) & 1) && opp(d.x(k, p), d.x(k, a))) { ++r.ac(e, a); ++r.mc(k); }
                looked += (d.use(k) & 1) && called(d.x(k, p)) && called(d.x(k, a));
            }
            r.compared(e, a) = looked;
        }
    }
    return r;
}

template <class W>
void packed_mendel_matches(const Data& d, bool trio, i4 threads) {
    const Mat<W> g = pack<W>(d);
    Vec<W> mask(g.rows());
    marker_select_mask<W>(d.m, d.use, static_cast<i4>(g.rows()), mask);
    // The kernel adds to ac, so it has to start at 0; mc and nc are set by the kernel and start at
    // -1 to show it.
    Mat<i4> ac(2, d.n, 0);
    Vec<i4> mc(d.m, -1);
    i4 nc = -1;
    const Mendel want = naive_mendel(d, trio);
    // The mode is accepted as a word or as a single letter, in upper or lower case.
    ASSERT_EQ(check_mendel<W>(g, "T", trio ? "Trio" : "duo", d.parents, mask, ac, mc, nc, threads), 0);
    EXPECT_EQ(nc, want.comparisons);
    EXPECT_EQ(mc, want.mc);
    // Per-animal counts are added to: a second call doubles them.
    for (i4 a = 1; a <= d.n; ++a)
        for (int e = 1; e <= 2; ++e) ASSERT_EQ(ac(e, a), want.ac(e, a)) << a << " " << e;
    ASSERT_EQ(check_mendel<W>(g, "t", trio ? "t" : "D", d.parents, mask, ac, mc, nc, threads), 0);
    // Only animal 1 is checked after the second call, by the sum over its two parents.
    EXPECT_EQ(ac(1, 1) + ac(2, 1), 2 * (want.ac(1, 1) + want.ac(2, 1)));
    // With the markers each comparison looked at.
    Mat<i4> ac2(2, d.n, 0), compared(2, d.n, -1);
    // ac2 is a new array because ac already holds two calls. The optional last argument must not
    // alter the conflict counts.
    ASSERT_EQ(check_mendel<W>(g, "T", trio ? "T" : "D", d.parents, mask, ac2, mc, nc, threads, &compared), 0);
    EXPECT_EQ(ac2, want.ac);
    EXPECT_EQ(mc, want.mc);
    EXPECT_EQ(compared, want.compared);
}

template <class T>
void unpacked_mendel_matches(const Data& d, const Mat<T>& g, const char* orient, bool trio) {
    Mat<i4> ac(2, d.n, 0);
    Vec<i4> mc(d.m, -1);
    i4 nc = -1;
    const Mendel want = naive_mendel(d, trio);
    // The unpacked form takes the selection vector itself, where the packed one needs it turned
    // into a word mask.
    ASSERT_EQ(check_mendel<T>(g, orient, trio ? "T" : "D", d.parents, d.use, ac, mc, nc), 0);
    EXPECT_EQ(nc, want.comparisons);
    EXPECT_EQ(mc, want.mc);
    EXPECT_EQ(ac, want.ac);
}

}  // namespace

// The parameter is the number of markers. A 32-bit word holds 16 and a 64-bit word 32, so 15, 17
// and 33 lie next to word boundaries and leave partly filled last words; 4200 gives 263 or 132
// words.
class GpackRandom : public ::testing::TestWithParam<i4> {};
// 4200 markers: several shares of words in the pair walks of the Mendelian kernel.
INSTANTIATE_TEST_SUITE_P(Markers, GpackRandom, ::testing::Values(1, 15, 17, 33, 47, 100, 4200));

TEST_P(GpackRandom, CountsAgreeAcrossForms) {
    const i4 m = GetParam();
    // More animals than one share of the parallel loops.
    const Data d = make_data(150, m, 1000u + static_cast<unsigned>(m));
    Vec<i4> called_n(m, 0), alleles_n(m, 0), het_n(m, 0), called2_n(m, 0), alleles2_n(m, 0), per_animal(d.n, 0);
    Vec<i4> het_animal(d.n, 0);
    Vec<i4> animal_use(d.n);
    // Every third animal is left out, so the selective counts differ from the full ones.
    for (i4 a = 1; a <= d.n; ++a) animal_use(a) = a % 3 ? 1 : 0;
    for (i4 a = 1; a <= d.n; ++a)
        for (i4 k = 1; k <= m; ++k) {
            const int v = d.x(k, a);
            if (!called(v)) continue;
            ++called_n(k);
            alleles_n(k) += v;
            het_n(k) += v == 1;
            het_animal(a) += v == 1;
            ++per_animal(a);
            // Both selections must hold. A marker that is not selected keeps 0, and the kernel has
            // to write that 0 over the prefilled 9.
            if ((animal_use(a) & 1) && (d.use(k) & 1)) { ++called2_n(k); alleles2_n(k) += v; }
        }
    // The argument is passed only for its type, which selects the word width.
    auto check_packed = [&](auto tag) {
        using W = decltype(tag);
        const Mat<W> g = pack<W>(d);
        for (i4 threads : {1, 4}) {
            // The 9 would show up in the results if a kernel added to its output or skipped a
            // marker.
            Vec<i4> c(m, 9), a(m, 9), h(m, 9), c2(m, 9), a2(m, 9);
            ASSERT_EQ(allele_counts<W>(g, "T", c, a, threads), 0);
            ASSERT_EQ(heterozygosity_counts<W>(g, "T", h, threads), 0);
            ASSERT_EQ(allele_counts2<W>(g, "T", d.use, animal_use, c2, a2, threads), 0);
            EXPECT_EQ(c, called_n);
            EXPECT_EQ(a, alleles_n);
            EXPECT_EQ(h, het_n);
            EXPECT_EQ(c2, called2_n);
            EXPECT_EQ(a2, alleles2_n);
            // All of them in one pass, with and without the per-animal counts.
            Vec<i4> ac(d.n, 9), ah(d.n, 9), none_c, none_h;
            ASSERT_EQ(marker_animal_counts<W>(g, "T", c, a, h, ac, ah, threads), 0);
            EXPECT_EQ(c, called_n);
            EXPECT_EQ(a, alleles_n);
            EXPECT_EQ(h, het_n);
            EXPECT_EQ(ac, per_animal);
            EXPECT_EQ(ah, het_animal);
            // Refilled so that the second pass cannot succeed on results left by the first.
            c.fill(9), a.fill(9), h.fill(9);
            // Empty vectors ask for no per-animal counts; the marker counts must come out the
            // same.
            ASSERT_EQ(marker_animal_counts<W>(g, "T", c, a, h, none_c, none_h, threads), 0);
            EXPECT_EQ(c, called_n);
            EXPECT_EQ(a, alleles_n);
            EXPECT_EQ(h, het_n);
            // Called counts over a mask of every marker, on the team.
            Vec<W> all(g.rows(), static_cast<W>(~W{0}));
            Vec<i4> pa(d.n, -1);
            ASSERT_EQ(called_counts<W>(g, "T", all, pa, threads), 0);
            EXPECT_EQ(pa, per_animal);
        }
        {
            Vec<i4> c(m, 0), a(m, 0), h(m, 0), short_animals(d.n - 1, 0), ah(d.n, 0);
            // A per-animal vector one element short is refused with -4, and the unsupported
            // orientation N with -2.
            EXPECT_EQ(marker_animal_counts<W>(g, "T", c, a, h, short_animals, ah), -4);
            EXPECT_EQ(marker_animal_counts<W>(g, "N", c, a, h, ah, ah), -2);
        }
        // The row kernels add one animal at a time, so these totals start at 0 and are not cleared
        // inside the loop.
        Vec<i4> c(m, 0), a(m, 0), h(m, 0);
        for (i4 an = 1; an <= d.n; ++an) {
            ASSERT_EQ(allele_counts_row<W>(as_view(g).col(an), static_cast<i4>(g.rows()), "T", c, a), 0);
            ASSERT_EQ(heterozygosity_counts_row<W>(as_view(g).col(an), static_cast<i4>(g.rows()), "T", h), 0);
        }
        EXPECT_EQ(c, called_n);
        EXPECT_EQ(a, alleles_n);
        EXPECT_EQ(h, het_n);
        Vec<i4> pa(d.n, -1);
        ASSERT_EQ(called_counts<W>(g, "T", pa), 0);
        EXPECT_EQ(pa, per_animal);
    };
    check_packed(w32{});
    check_packed(w64{});
    auto check_unpacked = [&](const auto& g, const char* orient) {
        using T = std::remove_cvref_t<decltype(g(1, 1))>;
        // The element type is taken from the matrix, so one lambda serves the int8 and the real64
        // kernels.
        Vec<i4> c(m, 9), a(m, 9), h(m, 9), c2(m, 9), a2(m, 9), pa(d.n, 9);
        ASSERT_EQ(allele_counts<T>(g, orient, c, a), 0);
        ASSERT_EQ(heterozygosity_counts<T>(g, orient, h), 0);
        ASSERT_EQ(allele_counts2<T>(g, orient, d.use, animal_use, c2, a2), 0);
        ASSERT_EQ(called_counts<T>(g, orient, pa), 0);
        EXPECT_EQ(c, called_n);
        EXPECT_EQ(a, alleles_n);
        EXPECT_EQ(h, het_n);
        EXPECT_EQ(c2, called2_n);
        EXPECT_EQ(a2, alleles2_n);
        EXPECT_EQ(pa, per_animal);
    };
    check_unpacked(d.x, "T");
    // The same genotypes in the other layout and element type must give the same counts; the
    // lower-case letter is accepted too.
    check_unpacked(as_real_by_animals(d), "n");
}

TEST_P(GpackRandom, MendelAgreesAcrossForms) {
    const i4 m = GetParam();
    const Data d = make_data(150, m, 77u + static_cast<unsigned>(m));
    // The expected result is recomputed for each mode, because animals with two known parents are
    // counted differently in trio mode.
    for (bool trio : {false, true}) {
        for (i4 threads : {1, 4}) {
            packed_mendel_matches<w32>(d, trio, threads);
            packed_mendel_matches<w64>(d, trio, threads);
        }
        unpacked_mendel_matches<g1>(d, d.x, "T", trio);
        unpacked_mendel_matches<r8>(d, as_real_by_animals(d), "N", trio);
    }
}

TEST_P(GpackRandom, MasksSumsAndDecoding) {
    const i4 m = GetParam();
    const Data d = make_data(19, m, 5u + static_cast<unsigned>(m));
    std::mt19937 rng(9);
    Vec<r8> v(m), p(m), s(d.n);
    // Weights are multiples of 1/64, so their sums are exact in double precision whatever the
    // order of addition. That is why the sums below can be compared with EXPECT_EQ.
    for (auto& x : v) x = 0.25 + (rng() % 100) / 64.0;
    for (auto& x : p) x = (rng() % 1000) / 1000.0;
    for (auto& x : s) x = 0.5 + (rng() % 100) / 50.0;
    auto check = [&](auto tag) {
        using W = decltype(tag);
        // Not const, because the masking at the end changes it in place. The sums and the decoding
        // have to run before that.
        Mat<W> g = pack<W>(d);
        // Weighted called sums against a naive sum.
        Vec<r8> sums(d.n, -1.0);
        ASSERT_EQ(called_weight_sums<W>(g, "T", v, sums), 0);
        Vec<r8> us(d.n, -1.0);
        ASSERT_EQ(called_weight_sums<g1>(d.x, "T", v, us), 0);
        for (i4 a = 1; a <= d.n; ++a) {
            r8 want = 0;
            for (i4 k = 1; k <= m; ++k)
                if (called(d.x(k, a))) want += v(k);
            EXPECT_EQ(sums(a), want);
            EXPECT_EQ(us(a), want);
            r8 one = -1;
            ASSERT_EQ(row_called_weight_sum<W>(as_view(g).col(a), static_cast<i4>(g.rows()), "t", v, one), 0);
            EXPECT_EQ(one, want);
        }
        // Centred decoding equals the unpacked centring.
        Mat<r8> z(m, d.n, 7.0), zu(m, d.n, 7.0);
        // The packed and the unpacked path must round alike, since z and zu are compared for exact
        // equality.
        ASSERT_EQ(decode_centered_scaled<W>(g, "T", p, s, z), 0);
        ASSERT_EQ(centered_scaled_int8(d.x, "T", p, s, zu), 0);
        EXPECT_EQ(z, zu);
        // Masking: flagged markers (use == 0) become missing, the rest keep their codes.
        Vec<i4> remove(m);
        // The masking flags mean the opposite of use: 1 marks a marker to be blanked.
        for (i4 k = 1; k <= m; ++k) remove(k) = (d.use(k) & 1) ? 0 : 1;
        Vec<W> keep(g.rows());
        marker_keep_mask<W>(m, remove, static_cast<i4>(g.rows()), keep);
        ASSERT_EQ(mask_markers<W>(g, "T", keep), 0);
        // A copy, because d is used again for the other word width.
        Mat<g1> xm = d.x;
        ASSERT_EQ(mask_markers_int8(xm, "T", remove), 0);
        for (i4 a = 1; a <= d.n; ++a)
            for (i4 k = 1; k <= m; ++k) {
                // A packed genotype reads back as 5 both when its marker was removed and when it
                // was missing from the start.
                const int want = (remove(k) || !called(d.x(k, a))) ? 5 : d.x(k, a);
                ASSERT_EQ(get_genotype<W>(as_view(g).col(a), k), want);
                ASSERT_EQ(xm(k, a), remove(k) ? 5 : d.x(k, a));
            }
    };
    check(w32{});
    check(w64{});
}

// Each way of forming G is compared with a dense product in double precision, and the packed
// variants also with each other.
TEST_P(GpackRandom, RawRelationshipProducts) {
    const i4 m = GetParam();
    const Data d = make_data(23, m, 31u + static_cast<unsigned>(m));
    std::mt19937 rng(3);
    Vec<r8> p(m), w(m), s(d.n);
    for (auto& x : p) x = (rng() % 1000) / 1000.0;
    for (auto& x : w) x = 0.5 + (rng() % 100) / 100.0;
    for (auto& x : s) x = 0.5 + (rng() % 100) / 100.0;
    // Dense reference: Z with 0 for missing, G = S Z' W Z S in double.
    Mat<r8> z(m, d.n, 0.0);
    for (i4 a = 1; a <= d.n; ++a)
        for (i4 k = 1; k <= m; ++k)
            if (called(d.x(k, a))) z(k, a) = d.x(k, a) - 2 * p(k);
    Mat<r8> ref(d.n, d.n, 0.0);
    for (i4 a = 1; a <= d.n; ++a)
        for (i4 b = 1; b <= d.n; ++b) {
            r8 t = 0;
            for (i4 k = 1; k <= m; ++k) t += z(k, a) * w(k) * z(k, b);
            ref(a, b) = s(a) * s(b) * t;
        }
    // The tolerance grows with the number of terms: 1.6e-9 for 100 markers.
    const r8 tol = 1e-12 * m * 16;
    auto near = [&](const Mat<r8>& G, const char* what) {
        for (i4 a = 1; a <= d.n; ++a)
            for (i4 b = 1; b <= d.n; ++b) {
                ASSERT_NEAR(G(a, b), ref(a, b), tol) << what << " " << a << " " << b;
                // The two triangles must agree exactly, not just within the tolerance.
                ASSERT_EQ(G(a, b), G(b, a)) << what;
            }
    };
    Mat<r8> gi(d.n, d.n, -9.0);
    ASSERT_EQ(raw_gmatrix_int8(d.x, "T", p, w, s, gi), 0);
    near(gi, "int8");
    Mat<r8> xn(d.n, m);
    Mat<g1> xa(d.n, m);
    for (i4 a = 1; a <= d.n; ++a)
        for (i4 k = 1; k <= m; ++k) xa(a, k) = d.x(k, a);
    Mat<r8> gn(d.n, d.n, -9.0);
    ASSERT_EQ(raw_gmatrix_int8(xa, "N", p, w, s, gn), 0);
    // Both orientations must give identical values, although they read the genotypes in a
    // different layout.
    EXPECT_EQ(gn, gi);
    auto check = [&](auto tag) {
        using W = decltype(tag);
        const Mat<W> g = pack<W>(d);
        Mat<r8> G1(d.n, d.n, -9.0), G4(d.n, d.n, -9.0);
        ASSERT_EQ(compute_raw_gmatrix<W>(g, "T", p, w, s, G1, 1), 0);
        ASSERT_EQ(compute_raw_gmatrix<W>(g, "t", p, w, s, G4, 4), 0);
        near(G1, "packed");
        // Rounded sums depend on the order of addition, so exact equality requires a result that
        // does not change with the thread count.
        EXPECT_EQ(G1, G4);
        PairSumTables t;
        // The tables depend on p and w but not on the column, so they are built once and used for
        // all columns below.
        ASSERT_EQ(build_pair_sum_tables<W>(static_cast<i4>(g.rows()), p, w, t), 0);
        for (i4 c = 1; c <= d.n; ++c) {
            Vec<r8> col(d.n, -5.0), dir(d.n, -5.0);
            raw_gmatrix_column<W>(c, g, s, t, col);
            raw_gmatrix_column_direct<W>(c, g, p, w, s, dir);
            // A column kernel fills only row c and below; elements above the diagonal have to keep
            // their prefilled value.
            for (i4 j = 1; j < c; ++j) ASSERT_EQ(col(j), -5.0);
            for (i4 j = c; j <= d.n; ++j) {
                // The table version must reproduce the full matrix exactly, and the direct version
                // must in turn equal the table version.
                ASSERT_EQ(col(j), G1(j, c));
                ASSERT_EQ(dir(j), col(j));
            }
        }
    };
    check(w32{});
    check(w64{});
}

// The meaning of a code depends on the kernel: orientation N gives -1 from the packed Mendelian
// kernel but -2 from the allele counts, where -1 is kept for an unknown letter.
TEST(GpackKernels, StatusConvention) {
    const Data d = make_data(5, 20, 1);
    const Mat<w32> g = pack<w32>(d);
    Vec<w32> mask(g.rows(), ~0u);
    Mat<i4> ac(2, 5, 7);
    Vec<i4> mc(20, 7), c(20, 7), a(20, 7);
    i4 nc = 7;
    for (i4 threads : {1, 4}) {
        EXPECT_EQ(CHECK_MENDEL_32(g, "N", "T", d.parents, mask, ac, mc, nc, threads), -1);
        EXPECT_EQ(CHECK_MENDEL_32(g, "T", "X", d.parents, mask, ac, mc, nc, threads), -2);
        // A refused Mendelian call leaves its outputs as they were.
        EXPECT_EQ(mc(1), 7);
        EXPECT_EQ(nc, 7);
        EXPECT_EQ(ac(1, 1), 7);
        EXPECT_EQ(ALLELE_COUNTS_32(g, "N", c, a, threads), -2);
        EXPECT_EQ(ALLELE_COUNTS_32(g, "x", c, a, threads), -1);
        // The allele counts are set to 0 even when the call is refused, unlike the Mendelian
        // outputs.
        EXPECT_EQ(c(1), 0);
    }
    Mat<i4> bad = d.parents;
    bad(1, 2) = 6;  // a parent position past the last animal
    EXPECT_EQ(CHECK_MENDEL_32(g, "T", "T", bad, mask, ac, mc, nc), -4);
    Vec<i4> long_mc(33);
    // 20 markers take two 32-bit words, which have room for 32, so a result vector of 33 cannot
    // match.
    EXPECT_EQ(CHECK_MENDEL_32(g, "T", "T", d.parents, mask, ac, long_mc, nc), -4);
    EXPECT_EQ(mc(1), 7);
    Vec<i4> pa(5);
    EXPECT_EQ(called_counts_32(g, "N", pa), -2);
    Mat<w32> gm = g;
    EXPECT_EQ(mask_markers_32(gm, "N", mask), -1);
    Vec<r8> sums(5, 3.0), v(20, 1.0);
    EXPECT_EQ(called_weight_sums_32(g, "n", v, sums), -2);
    // Refused weight sums are cleared from 3 to 0.
    EXPECT_EQ(sums(1), 0.0);
    Mat<w32> empty(2, 0);
    Vec<r8> es(0, 0.0);
    EXPECT_EQ(called_weight_sums_32(empty, "T", v, es), 0);  // set also for no animals
    Mat<r8> G(5, 5, 1.0), z(20, 5, 1.0);
    Vec<r8> p(20, 0.5), s(5, 1.0);
    EXPECT_EQ(COMPUTE_RAW_GMATRIX_32(g, "N", p, v, s, G), -1);
    EXPECT_EQ(decode_centered_scaled_32(g, "N", p, s, z), -1);
    // The refused product leaves G alone, in contrast to the sums above.
    EXPECT_EQ(G(1, 1), 1.0);
    EXPECT_EQ(check_mendel_int8(d.x, "X", "T", d.parents, d.use, ac, mc, nc), -1);
    EXPECT_EQ(check_mendel_int8(d.x, "n", "Z", d.parents, d.use, ac, mc, nc), -2);
    Vec<i4> h(20);
    EXPECT_EQ(heterozygosity_counts_int8(d.x, "Q", h), -1);
    // More markers than the two words of a column hold: -4 on both paths, counts 0.
    for (i4 threads : {1, 4}) {
        // One marker more than two words hold; use33 and animals select everything, so only the
        // length can cause the refusal.
        Vec<i4> c33(33, 7), a33(33, 7), h33(33, 7), use33(33, 1), animals(5, 1);
        EXPECT_EQ(ALLELE_COUNTS_32(g, "T", c33, a33, threads), -4);
        EXPECT_EQ(HETEROZYGOSITY_COUNTS_32(g, "T", h33, threads), -4);
        EXPECT_EQ(ALLELE_COUNTS2_32(g, "T", use33, animals, c33, a33, threads), -4);
        EXPECT_EQ(c33(1), 0);
        EXPECT_EQ(h33(1), 0);
        Vec<i4> c32(32, 7), h32(32, 7);  // two full words: counted
        EXPECT_EQ(ALLELE_COUNTS_32(g, "T", c32, a33, threads), 0);
        EXPECT_EQ(HETEROZYGOSITY_COUNTS_32(g, "T", h32, threads), 0);
    }
}

TEST(GpackKernels, WorkedValues) {
    // Inverse square-root scales: single-precision epsilon widened, division first.
    Vec<r8> dv = {0.0, -3.0, 4.0, static_cast<r8>(1.0e-5f), std::nan("")};
    inverse_sqrt_scales(dv);
    // Values below the floor of 1.0e-5, here 0 and -3, are replaced by it: 1 / sqrt(1.0e-5) is
    // about 316.23.
    EXPECT_EQ(dv(1), 316.22777001113064);
    EXPECT_EQ(dv(2), 316.22777001113064);
    EXPECT_EQ(dv(3), 0.5);
    // NaN passes through and is not replaced by the floor.
    EXPECT_TRUE(std::isnan(dv(5)));
    // Centring rounds the centred value to single precision.
    Mat<g1> x(1, 2);
    x(1, 1) = 1;
    x(1, 2) = 5;
    Vec<r8> p = {0.1}, s = {1.0, 2.0};
    Mat<r8> out(1, 2, 9.0);
    ASSERT_EQ(centered_scaled_int8(x, "T", p, s, out), 0);
    // 1 - 2 * 0.1 = 0.8 is rounded to single precision and then widened, which gives the trailing
    // digits.
    EXPECT_EQ(out(1, 1), 0.800000011920929);
    // A missing genotype becomes 0 after centring, whatever its scale.
    EXPECT_EQ(out(1, 2), 0.0);
    x(1, 1) = 2;
    p(1) = 0.25;
    s(1) = 2.0;
    ASSERT_EQ(centered_scaled_int8(x, "T", p, s, out), 0);
    // (2 - 2 * 0.25) * 2 = 3, with no rounding in single precision.
    EXPECT_EQ(out(1, 1), 3.0);
    // real64 sums accumulate in double; int8 values 3 and 4 are missing.
    Mat<r8> r(3, 1);
    r(1, 1) = 0.6; r(2, 1) = 0.6; r(3, 1) = 0.6;
    Vec<i4> c(1), a(1);
    ASSERT_EQ(allele_counts_real64(r, "N", c, a), 0);
    EXPECT_EQ(c(1), 3);
    // The sum 3 * 0.6 = 1.8 is rounded to 2 at the end; rounding each value first would give 3.
    EXPECT_EQ(a(1), 2);
    Mat<g1> q(2, 1);
    q(1, 1) = 3; q(2, 1) = 4;
    ASSERT_EQ(allele_counts_int8(q, "N", c, a), 0);
    EXPECT_EQ(c(1), 0);
    EXPECT_EQ(a(1), 0);
    // A NaN or out-of-range value never conflicts in the real64 trio test.
    EXPECT_EQ(trio_conflict_real64(std::nan(""), 2.0, 0.0), 1);  // the dam alone conflicts
    // The arguments are sire, dam and progeny; with the progeny unknown, no parents can conflict.
    EXPECT_EQ(trio_conflict_real64(0.0, 0.0, std::nan("")), 0);
    // Two parents of 0 conflict with a progeny of 1 as well as of 2, so 1.9 conflicts either way.
    EXPECT_EQ(trio_conflict_real64(0.0, 0.0, 1.9), 1);
    EXPECT_EQ(trio_conflict_int8(0, 0, 100), 0);
    // One marker, p = 0.5: G(j,k) = (x_j - 1)(x_k - 1).
    Mat<g1> one(1, 4);
    // The four animals cover each code, and centring with p = 0.5 turns them into -1, 0, 1 and 0
    // for the missing one.
    one(1, 1) = 0; one(1, 2) = 1; one(1, 3) = 2; one(1, 4) = 5;
    Mat<w32> g(1, 4);
    for (i4 an = 1; an <= 4; ++an) pack_genotypes_32(1, as_view(one).col(an), 1, as_view(g).col(an));
    Vec<r8> ph = {0.5}, wh = {1.0}, sh = {1.0, 1.0, 1.0, 1.0};
    Mat<r8> G(4, 4, 9.0);
    ASSERT_EQ(COMPUTE_RAW_GMATRIX_32(g, "T", ph, wh, sh, G), 0);
    // Element (1,3) is -1 * 1 = -1. Row 4 is zero because the genotype is missing, row 2 because a
    // heterozygote is centred to 0.
    const r8 want[4][4] = {{1, 0, -1, 0}, {0, 0, 0, 0}, {-1, 0, 1, 0}, {0, 0, 0, 0}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(G(i + 1, j + 1), want[i][j]);
}
