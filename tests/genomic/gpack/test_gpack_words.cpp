// Word tests, trio tables and three-bit fields against hand-worked words.
#include <gtest/gtest.h>

#include <vector>

#include "genomic/gpack/gpack.hpp"
#include "genomic/gpack/gunpacked.hpp"

using namespace kx;
using namespace kx::gpack;

// Fields are counted from 0 at the low end, two bits each. Code 0 is missing, 1 is value 2, 2 is
// value 0 and 3 is the heterozygote.
TEST(GpackWords, PairCounters) {
    const w32 all_het = 0xFFFFFFFFu, all_two = 0x55555555u, all_zero = 0xAAAAAAAAu;
    EXPECT_EQ(count_both_called_32(all_het, all_het), 16);
    EXPECT_EQ(count_concordant_32(all_het, all_het), 16);
    EXPECT_EQ(count_opposing_32(all_het, all_het), 0);
    EXPECT_EQ(count_opposing_32(all_two, all_zero), 16);
    EXPECT_EQ(count_concordant_32(all_two, all_zero), 0);
    // codes 1 and 2 in field 3; codes 3 and 1 in field 5; missing against 3 in field 7
    const w32 x = 1u << 6 | 3u << 10 | 0u << 14, y = 2u << 6 | 1u << 10 | 3u << 14;
    // Field 3 is called in both and opposing. Field 5 is called in both, but a heterozygote
    // against a homozygote is neither opposing nor concordant. Field 7 drops out because x is
    // missing there.
    EXPECT_EQ(count_both_called_32(x, y), 2);
    EXPECT_EQ(count_opposing_32(x, y), 1);
    EXPECT_EQ(count_concordant_32(x, y), 0);
    // Equal codes are not enough for concordance: missing against missing counts as nothing.
    EXPECT_EQ(count_concordant_32(0u, 0u), 0);
    // An opposing field is marked by its low bit alone, so a popcount of the word is the number of
    // such fields.
    EXPECT_EQ(opposing_word_masked_32(x, y, ~0u), 1u << 6);
    EXPECT_EQ(count_opposing_masked_32(x, y, 0u), 0);
    EXPECT_EQ(opposing_word_masked_64(0x5555, 0xAAAA, 0), 0u);
    // Either bit of a field makes it called, and the mask then sets both: fields 15 and 0 hold
    // codes 1 and 2 here.
    EXPECT_EQ(called_mask_32(1u << 30 | 2u), 3u << 30 | 3u);
    EXPECT_EQ(missing_mask_32(0xFFFFFFFCu), 3u);
    EXPECT_EQ(count_heterozygous_32(0xFFFFFFFFu), 16);
    // 0x7 is code 3 in field 0 and code 1 in field 1, so one heterozygote; a plain bit count would
    // give 3.
    EXPECT_EQ(count_heterozygous_64(0x7ull), 1);
    EXPECT_EQ(popcount_word_64(~0ull), 64);
    EXPECT_EQ(popcount_word_32(0x80000001u), 2);
    // Bits 63, 32 and 0 are set, so both halves of the word have to be counted.
    EXPECT_EQ(popcount_word_64(0x8000000100000001ull), 3);
    // Fields change places but keep their own bit order: code 1 moves from field 0 to field 15 and
    // is still 1. A full bit reversal would give 0x80000000.
    EXPECT_EQ(reverse_fields_32(1u), 0x40000000u);
    EXPECT_EQ(reverse_fields_64(2ull), 2ull << 62);
    for (w64 v : {0x0123456789ABCDEFull, 0xDEADBEEFull}) EXPECT_EQ(reverse_fields_64(reverse_fields_64(v)), v);
    EXPECT_EQ(reverse_fields_32(reverse_fields_32(0x12345678u)), 0x12345678u);
}

// The field masks of every word width, the 8-bit one included (an all-ones byte promoted
// to int before the division would give an empty mask).
static_assert(low_bits<w8> == 0x55 && high_bits<w8> == 0xAA);
static_assert(low_bits<w32> == 0x55555555u && high_bits<w32> == 0xAAAAAAAAu);
static_assert(low_bits<w64> == 0x5555555555555555ull && high_bits<w64> == 0xAAAAAAAAAAAAAAAAull);

// A byte holds four fields, so 0xFF is four heterozygotes. In 0xFC just the lowest field is
// missing, and the mask must come back as 0x03 with no bits from above the byte.
TEST(GpackWords, ByteWordsCountLikeWideWords) {
    EXPECT_EQ(count_heterozygous<w8>(0xFF), 4);
    EXPECT_EQ(count_heterozygous<w8>(0x07), 1);
    EXPECT_EQ(called_mask<w8>(0x02), 0x03);
    EXPECT_EQ(missing_mask<w8>(0xFC), 0x03);
}

// A table index is 16 * parent 1 + 4 * parent 2 + offspring, in codes. Index 6 is (0, 1, 2): one
// parent missing, the other with value 2 and an offspring with value 0, a conflict that one parent
// proves. The second list drops 6, 9, 18 and 33, where a parent is missing.
TEST(GpackWords, TrioTablesHoldTheListedIndices) {
    const std::vector<int> all = {6, 9, 18, 22, 23, 25, 26, 30, 33, 37, 38, 41, 43, 45, 54, 57};
    const std::vector<int> called = {22, 23, 25, 26, 30, 37, 38, 41, 43, 45, 54, 57};
    for (int i = 0; i < 64; ++i) {
        const bool in_all = std::find(all.begin(), all.end(), i) != all.end();
        const bool in_called = std::find(called.begin(), called.end(), i) != called.end();
        EXPECT_EQ(trio_conflicts<w32>.v[i], in_all ? 1u : 0u) << i;
        EXPECT_EQ(trio_conflicts<w64>.v[i], in_all ? 1u : 0u) << i;
        EXPECT_EQ(trio_conflicts_called<w32>.v[i], in_called ? 1u : 0u) << i;
        // Word forms agree with the table field by field (a triple in field 7).
        const w32 p1 = static_cast<w32>(i >> 4) << 14, p2 = static_cast<w32>((i >> 2) & 3) << 14,
                  o = static_cast<w32>(i & 3) << 14;
        EXPECT_EQ(count_trio_conflicts_32(p1, p2, o), in_all ? 1 : 0);
        EXPECT_EQ(count_trio_conflicts_called_64(p1, p2, o), in_called ? 1 : 0);
        EXPECT_EQ(count_trio_conflicts_masked_32(p1, p2, o, 0u), 0);
        EXPECT_EQ(count_trio_conflicts_called_masked_32(p1, p2, o, ~0u), in_called ? 1 : 0);
        // The conflict word carries the low bit of the field, hence bit 14 for field 7.
        EXPECT_EQ(trio_conflict_word_masked_64(p1, p2, o, ~0ull), in_all ? (1ull << 14) : 0ull);
    }
    // The unpacked trio table marks the same triples for the values 0, 1, 2 and 5.
    const int value_of_code[4] = {5, 2, 0, 1};
    for (int i = 0; i < 64; ++i) {
        // Turns the codes of index i back into values, so the same index list serves the unpacked
        // test; code 0 becomes 5, the missing value.
        const g1 s = value_of_code[i >> 4], d = value_of_code[(i >> 2) & 3], o = value_of_code[i & 3];
        const bool in_all = std::find(all.begin(), all.end(), i) != all.end();
        EXPECT_EQ(trio_conflict_int8(s, d, o), in_all ? 1 : 0) << i;
        EXPECT_EQ(trio_conflict_real64(s, d, o), in_all ? 1 : 0) << i;
    }
    // The sum over the whole table also catches a stray entry that the 64 triples above might not
    // reach.
    int ones = 0;
    for (int v : mendel_trio_table.v) ones += v;
    EXPECT_EQ(ones, 24);
}

// Nineteen markers fill one word and three fields of a second; the 13 padding fields are 0 in both
// rows and must not count as compared. Four markers have a missing side, leaving 15: 9 concordant,
// 4 opposing and 2 heterozygote against homozygote.
TEST(GpackWords, RowCounters) {
    std::vector<g1> a = {0, 1, 2, 5, 1, 0, 2, 2, 1, 0, 0, 1, 2, 5, 5, 1, 2, 0, 1};
    std::vector<g1> b = {0, 2, 2, 1, 5, 2, 0, 2, 1, 1, 0, 1, 0, 5, 2, 1, 2, 2, 1};
    const i4 n = static_cast<i4>(a.size());
    std::vector<w32> ra(2), rb(2);
    pack_genotypes_32(n, a, 2, ra);
    pack_genotypes_32(n, b, 2, rb);
    // Starting at -1 exposes a counter that is left unset or added to instead of assigned.
    i4 conc = -1, comp = -1, opp = -1, comp2 = -1;
    identity_counts_32(ra, rb, 2, conc, comp);
    opposing_counts_32(ra, rb, 2, opp, comp2);
    i4 c8 = 0, k8 = 0;
    identity_counts_int8(n, a, b, c8, k8);
    EXPECT_EQ(comp, 15);
    EXPECT_EQ(comp, k8);
    EXPECT_EQ(conc, c8);
    EXPECT_EQ(conc, 9);
    EXPECT_EQ(opp, 4);
    EXPECT_EQ(comp2, comp);
    EXPECT_EQ(count_opposing_homozygotes_int8(n, a, b), 4);
    EXPECT_EQ(count_both_called_int8(n, a, b), 15);
    EXPECT_EQ(count_concordant_int8(n, a, b), 9);
    i4 cr = 0, kr = 0;
    // Real values may be fractional: 0.5 against 0.5 is concordant, while the two pairs holding
    // 5.0 are not compared.
    std::vector<r8> x = {0.5, 1.0, 5.0}, y = {0.5, 5.0, 2.0};
    identity_counts_real64(3, x, y, cr, kr);
    EXPECT_EQ(cr, 1);
    EXPECT_EQ(kr, 1);
}

TEST(GpackWords, ThreeBitFields) {
    // Byte 0x1E holds codes 2, 3, 1, 0 from the low end. Codes 1, 2, 3 become the single bits 4,
    // 1, 2 in three-bit fields: 1 + 2 * 8 + 4 * 64 = 273. The mask has 7 for a called field, so 7
    // + 56 + 448 = 511 leaves out the missing fourth.
    EXPECT_EQ(code3_of_byte[0x1E], 273);
    EXPECT_EQ(mask3_of_byte[0x1E], 511);
    EXPECT_EQ(code3_of_byte[0xFF], 1170);
    EXPECT_EQ(mask3_of_byte[0xFF], 4095);
    const i4 c16[16] = {0, 4, 1, 2, 32, 36, 33, 34, 8, 12, 9, 10, 16, 20, 17, 18};
    const i4 m16[16] = {0, 7, 7, 7, 56, 63, 63, 63, 56, 63, 63, 63, 56, 63, 63, 63};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(code3_of_byte[i], c16[i]);
        EXPECT_EQ(mask3_of_byte[i], m16[i]);
    }
    struct Case { w32 word; i4 k; w32 mask, code; };
    // k picks a byte, counted from 1 at the low end. Outside 1 to 4 both results must be written
    // as 0, which the start value 99 checks.
    for (Case c : {Case{0x1E, 1, 511, 273}, {0x1E00, 2, 511, 273}, {0x1E, 0, 0, 0}, {0x1E, 5, 0, 0}, {0, 1, 0, 0}}) {
        w32 m = 99, cd = 99;
        three_bit_fields_32(c.word, c.k, m, cd);
        EXPECT_EQ(m, c.mask);
        EXPECT_EQ(cd, c.code);
    }
    w64 m = 0, cd = 0;
    three_bit_fields_64(0x1Eull << 56, 8, m, cd);
    EXPECT_EQ(m, 511u);
    EXPECT_EQ(cd, 273u);
    for (int b = 0; b < 256; ++b) {  // the byte tables and the bit arithmetic agree
        w32 mm, cc;
        three_bit_fields_32(static_cast<w32>(b) << 16, 3, mm, cc);
        EXPECT_EQ(static_cast<i4>(mm), mask3_of_byte[b]);
        EXPECT_EQ(static_cast<i4>(cc), code3_of_byte[b]);
    }
    // Pair codes: 1 with missing 0; 2 with 0 gives 5; 1 with 1 gives 2.
    auto pair = [](int cx, int cy) { return mask3_of_byte[cx] & mask3_of_byte[cy] & (code3_of_byte[cx] | code3_of_byte[cy]); };
    // The AND of the masks clears a marker missing on either side; the OR of the single-bit codes
    // then tells the genotype pair regardless of order.
    EXPECT_EQ(pair(3, 0), 0);
    EXPECT_EQ(pair(1, 2), 5);
    EXPECT_EQ(pair(3, 3), 2);
    EXPECT_EQ(max_pair_code_word(0), 0);
    // The largest pair code is 6 (codes 1 and 3, 4 | 2), and a further marker gives 8 * previous +
    // 6: 6, 54, 438, 3510.
    EXPECT_EQ(max_pair_code_word(1), 6);
    EXPECT_EQ(max_pair_code_word(2), 54);
    EXPECT_EQ(max_pair_code_word(3), 438);
    EXPECT_EQ(max_pair_code_word(4), 3510);
    // Eleven fields need 33 bits, so the value is cut to the low 32 and stays the same for more
    // markers. The cast compares the bit pattern without a sign.
    EXPECT_EQ(static_cast<std::uint32_t>(max_pair_code_word(11)), 0xB6DB6DB6u);
    EXPECT_EQ(static_cast<std::uint32_t>(max_pair_code_word(20)), 0xB6DB6DB6u);
}

// The table is indexed by pair code. With p = 0.5 and w = 1 an entry is (x - 1)(y - 1): code 1 (0
// with 0) gives 1, code 5 (2 with 0) gives -1, and heterozygotes or missing give 0.
TEST(GpackWords, PairProductTable) {
    Vec<r8> p = {0.5, 0.5, 0.3}, w = {1.0, 1.0, 2.0};
    // Filled with 7.0 so that entries past the last valid code are seen to be cleared.
    std::vector<r8> t(100, 7.0);
    pair_product_table(1, 1, p, w, t);
    const std::vector<r8> want = {0, 1, 0, 0, 1, -1, 0};
    for (int v = 0; v < 7; ++v) EXPECT_EQ(t[v], want[v]);
    for (int v = 7; v < 100; ++v) EXPECT_EQ(t[v], 0.0);
    pair_product_table(1, 2, p, w, t);
    // Index 9 is 1 + 8 * 1, code 1 at both markers, and the two products add up: 1 + 1. Index 54
    // is the largest for two markers, so 55 lies past the end and is 0.
    EXPECT_EQ(t[9], 2.0);
    EXPECT_EQ(t[54], 0.0);
    EXPECT_EQ(t[55], 0.0);
    // The first two arguments are the first and last marker, so 2, 1 is an empty range and leaves
    // a table of zeros.
    pair_product_table(2, 1, p, w, t);
    for (r8 v : t) EXPECT_EQ(v, 0.0);
}
