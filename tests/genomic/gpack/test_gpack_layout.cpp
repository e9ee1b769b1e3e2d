// Packed genotype layout and conversions, checked against hand-worked words and a naive
// per-marker decoding.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "genomic/gpack/gpack.hpp"

using namespace kx;
using namespace kx::gpack;

namespace {

// Expected code of a genotype value, written out independently of the library tables.
unsigned naive_code(int v) {
    switch (v) {
        case 0: return 2;
        case 1: return 3;
        case 2: return 1;
        default: return 0;
    }
}

template <class W>
unsigned naive_field(const std::vector<W>& row, int j) {
    const int k = 4 * sizeof(W);
    return static_cast<unsigned>((row[(j - 1) / k] >> (2 * ((j - 1) % k))) & 3u);
}

}  // namespace

TEST(GpackLayout, WordsPerAnimal) {
    struct Case { i4 n, bytes, words; };
    for (Case c : {Case{0, 4, 1}, {16, 4, 1}, {17, 4, 2}, {33, 8, 2}, {5, 1, 2}, {10, 2, 10},
                   {0, 8, 1}, {0, 1, 1}, {32, 8, 1}, {4, 1, 1}})
        EXPECT_EQ(words_per_animal(c.n, c.bytes), c.words) << c.n << " " << c.bytes;
}

TEST(GpackLayout, SeventeenMarkersInTwoWords) {
    std::vector<g1> g(17, 0);  // code 2 everywhere
    g[16] = 1;                 // marker 17: code 3
    std::vector<w32> row(2, 0xDEADBEEFu);
    pack_genotypes_32(17, g, 2, row);
    EXPECT_EQ(row[0], 0xAAAAAAAAu);
    EXPECT_EQ(row[1], 3u);
}

TEST(GpackLayout, SixteenthMarkerHeterozygoteSetsTopBits) {
    std::vector<g1> g(16, 5);
    g[15] = 1;
    w32 row = 0;
    pack_genotypes_32(16, g, 1, VecView<w32>(&row, 1));
    EXPECT_EQ(row, 0xC0000000u);
}

TEST(GpackLayout, ValuesOutsideRangeAreMissing) {
    const std::vector<g1> g = {0, 1, 2, 3, 4, 5, -1, 7, 100, -128};
    std::vector<w64> row(1);
    pack_genotypes_64(10, g, 1, row);
    std::vector<g1> back(10);
    unpack_genotypes_64(10, back, 1, row);
    const std::vector<g1> want = {0, 1, 2, 5, 5, 5, 5, 5, 5, 5};
    EXPECT_EQ(back, want);
    // A caller's table entry above two bits only keeps its two low bits.
    const w8 table[6] = {0xFE, 0xFF, 0xFD, 0, 0, 0};
    w8 b = 0;
    const std::vector<g1> g3 = {0, 1, 2};
    pack_genotypes_table_8(3, g3, 1, VecView<w8>(&b, 1), table);
    EXPECT_EQ(b, static_cast<w8>(2 | (3 << 2) | (1 << 4)));
}

TEST(GpackLayout, ZeroMarkers) {
    w32 row[2] = {7, 7};
    pack_genotypes_32(0, VecView<const g1>(), 1, VecView<w32>(row, 2));
    EXPECT_EQ(row[0], 0u);
    EXPECT_EQ(row[1], 7u);
    std::vector<g1> g = {9};
    recode_genotype_bytes(0, g, 1, VecView<w32>(row + 1, 1));
    EXPECT_EQ(row[1], 7u);
    g1 v = 42;
    unpack_genotypes_32(0, VecView<g1>(&v, 1), 1, VecView<const w32>(row, 2));
    EXPECT_EQ(v, 42);
    EXPECT_EQ(unpack_codes_32(0, 1, VecView<const w32>(row, 2)).size(), 0);
}

template <class W>
class GpackWidths : public ::testing::Test {};
using Widths = ::testing::Types<w8, w32, w64>;
TYPED_TEST_SUITE(GpackWidths, Widths);

// Random rows of every value class, with marker counts that are not multiples of the word.
TYPED_TEST(GpackWidths, PackUnpackAgreesWithNaiveFields) {
    using W = TypeParam;
    std::mt19937 rng(12345);
    for (i4 n : {1, 3, 5, 15, 17, 31, 33, 63, 65, 100, 257}) {
        const i4 nw = words_per_animal(n, sizeof(W));
        std::vector<g1> g(n);
        for (auto& v : g) v = static_cast<g1>(static_cast<int>(rng() % 9) - 1);  // -1..7
        std::vector<W> row(nw + 1, static_cast<W>(~W{0}));
        pack_genotypes<W>(n, g, nw, row, value_to_code<W>);
        EXPECT_EQ(row[nw], static_cast<W>(~W{0})) << "wrote past the row";
        row.resize(nw);
        for (int j = 1; j <= n; ++j) ASSERT_EQ(naive_field(row, j), naive_code(g[j - 1])) << j;
        const int k = 4 * sizeof(W);
        for (int j = n + 1; j <= nw * k; ++j) ASSERT_EQ(naive_field(row, j), 0u);
        // Unpack, raw codes and single reads.
        std::vector<g1> back(n);
        unpack_genotypes<W>(n, back, nw, row);
        const Vec<i4> codes = unpack_codes<W>(n, nw, row);
        for (int j = 1; j <= n; ++j) {
            const int v = g[j - 1];
            const int want = (v >= 0 && v <= 2) ? v : 5;
            ASSERT_EQ(back[j - 1], want);
            ASSERT_EQ(codes(j), static_cast<i4>(naive_code(v)));
            ASSERT_EQ(get_genotype<W>(row, j), want);
        }
        // Recoding route gives the same row and leaves codes in the array.
        std::vector<g1> r = g;
        std::vector<W> row2(nw, 0);
        recode_genotypes<W>(n, r, nw, row2, builtin_symbols);
        EXPECT_EQ(row2, row);
        for (int j = 0; j < n; ++j) ASSERT_EQ(static_cast<unsigned>(r[j]), naive_code(g[j]));
    }
}

TEST(GpackLayout, RecodeWholeExtentAndSymbols) {
    std::vector<g1> g = {0, 1, 2, 3, 4, 5, -3, 0};
    w32 row = 0;
    recode_genotype_bytes(6, g, 1, VecView<w32>(&row, 1));
    EXPECT_EQ(g, (std::vector<g1>{2, 3, 1, 0, 0, 0, 0, 2}));  // elements after marker 6 too
    EXPECT_EQ(row, 2u | 3u << 2 | 1u << 4);
    // Symbols 'A','C','G','T' standing for 0..3 would pack past the field; they are masked.
    std::vector<g1> s = {'0', '1', '2', '5'};
    const g1 sym[4] = {'0', '1', '2', '3'};
    w64 r64 = 0;
    recode_genotype_symbols_64(4, s, 1, VecView<w64>(&r64, 1), sym);
    EXPECT_EQ(s, (std::vector<g1>{'2', '3', '1', '0'}));
    EXPECT_EQ(r64, w64('2' & 3) | w64('3' & 3) << 2 | w64('1' & 3) << 4 | w64('0' & 3) << 6);
    const g1 sym2[4] = {10, 11, 12, 13};
    std::vector<g1> t = {10, 11, 12, 99, 13};
    w8 r8 = 0;
    recode_genotype_symbols_8(4, t, 1, VecView<w8>(&r8, 1), sym2);
    EXPECT_EQ(t, (std::vector<g1>{12, 13, 11, 10, 10}));
    EXPECT_EQ(r8, static_cast<w8>((12 & 3) | (13 & 3) << 2 | (11 & 3) << 4 | (10 & 3) << 6));
}

TEST(GpackLayout, SingleGenotype64ReadsUpperHalf) {
    std::vector<w64> row(2, 0);
    row[0] = w64{1} << 32;  // marker 17: code 1 (value 2)
    row[1] = 2;             // marker 33: code 2 (value 0)
    EXPECT_EQ(get_genotype_64(row, 17), 2);
    EXPECT_EQ(get_genotype_64(row, 33), 0);
    EXPECT_EQ(get_genotype_64(row, 34), 5);
    const g1 t[4] = {-1, 20, 10, 15};
    EXPECT_EQ(get_genotype_table_64(row, 17, t), 20);
    EXPECT_EQ(get_genotype_table_32(VecView<const w32>(reinterpret_cast<const w32*>(row.data()), 4), 1, t), -1);
}

TEST(GpackLayout, MasksAndStrides) {
    std::vector<i4> flags(20);
    for (int j = 0; j < 20; ++j) flags[j] = (j % 3 == 0) ? -1 : 2;  // lowest bit decides
    std::vector<w32> mask(3, 0xFFFFFFFFu);
    marker_select_mask_32(20, flags, 3, mask);
    EXPECT_EQ(mask[2], 0u);
    for (int j = 1; j <= 20; ++j) EXPECT_EQ(naive_field(mask, j), (j - 1) % 3 == 0 ? 3u : 0u) << j;
    for (int j = 21; j <= 32; ++j) EXPECT_EQ(naive_field(mask, j), 0u);
    // A genotype row read with a stride (one row of an animals-by-markers byte matrix) and a
    // packed row written into every second word.
    Mat<g1> am(3, 5, 0);
    for (int j = 1; j <= 5; ++j) am(2, j) = static_cast<g1>(j % 3);
    std::vector<w8> words(4, 0xFF);
    pack_genotypes_8(5, as_view(am).row(2), 2, VecView<w8>(words.data(), 2, 2));
    EXPECT_EQ(words[1], 0xFF);
    EXPECT_EQ(words[3], 0xFF);
    std::vector<w8> packed = {words[0], words[2]};
    for (int j = 1; j <= 5; ++j) EXPECT_EQ(naive_field(packed, j), naive_code(j % 3));
}
