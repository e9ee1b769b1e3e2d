// Shared services of ZETQON: converters, packing, subsets, sorting, the timer, line error
// texts, the histogram and the record's defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <random>

#include "common/kx_test.hpp"
#include "genomic/gpack/gpack.hpp"
#include "qc/qc_state.hpp"
#include "qc/qc_utils.hpp"
#include "util/io.hpp"

namespace {

using namespace kx::qc;
using kx::i4;
using kx::i8;
using kx::Vec;
using kx::test::captured;

// The converters for single numbers return exactly ten characters, left-aligned and filled with
// blanks. The list converter has no fixed width: it puts one blank before each value.
TEST(QcUtils, NumberToText) {
    EXPECT_EQ(qc_int_to_text(42), "42        ");
    EXPECT_EQ(qc_int_to_text(-7), "-7        ");
    EXPECT_EQ(qc_int8_to_text(12345678901LL), "NA        ");  // 11 digits do not fit
    EXPECT_EQ(qc_int8_to_text(1234567890LL), "1234567890");
    // F7.4 sets 2.25 right-aligned in seven columns, so the leading blank belongs to the number;
    // three more blanks fill the ten.
    EXPECT_EQ(qc_real_to_text(2.25, "(F7.4)"), " 2.2500   ");
    const std::vector<i4> v{3, 4, 12};
    EXPECT_EQ(qc_int_list_to_text(v), " 3 4 12");
    EXPECT_EQ(qc_int_list_to_text(std::vector<i4>{}), "");
}

TEST(QcUtils, PackGenotypeRow) {
    // 17 characters 0,1,2,5,... ending in 2: two words; low byte of word 1 holds 2,3,1,0.
    const std::string g = "0125" "000000000000" "2";
    // All bits start set, so any bit the packer leaves unwritten shows up in the comparisons.
    std::vector<u4> w(2, 0xFFFFFFFFu);
    qc_pack_genotype_row(17, g, w);
    // Sixteen genotypes of two bits fill a word, the first in the lowest bits. Characters 0, 1, 2
    // and 5 get the codes 2, 3, 1 and 0, so the byte is 2 + 12 + 16 + 0 = 30.
    EXPECT_EQ(w[0] & 0xFFu, 2u | (3u << 2) | (1u << 4) | (0u << 6));
    // The 17th genotype, a 2 with code 1, opens the second word; the 30 bits above it must be
    // zero.
    EXPECT_EQ(w[1], 1u);
    // Against the packing of genomic/gpack: every character other than 0, 1, 2 is missing,
    // the digits 8 and 9 included.
    const std::string odd = "0123456789012";
    // Thirteen genotypes use 26 bits of the word. The whole words are compared, so the six unused
    // bits must agree with the reference too.
    qc_pack_genotype_row(13, odd, w);
    std::vector<kx::gpack::g1> vals;
    for (char c : odd) vals.push_back(static_cast<kx::gpack::g1>(c >= '0' && c <= '2' ? c - '0' : 5));
    Vec<u4> ref(1);
    kx::gpack::pack_genotypes_32(13, kx::VecView<const kx::gpack::g1>(vals.data(), 13), 1, kx::as_view(ref));
    EXPECT_EQ(w[0], ref(1));
}

TEST(QcUtils, RandomSubset) {
    // The start value 7 is neither mark (-1 chosen, 0 not chosen), so an entry left unwritten
    // fails the checks.
    Vec<i4> m(50, 7);
    qc_random_subset(m, 0);
    EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](i4 v) { return v == 0; }));
    qc_random_subset(m, 50);
    EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](i4 v) { return v == -1; }));
    qc_random_subset(m, 12);
    EXPECT_EQ(std::count(m.begin(), m.end(), -1), 12);
    // A separate array, while m was all -1 before its call with 12: the subset must not depend on
    // what the array held.
    Vec<i4> again(50);
    qc_random_subset(again, 12);
    EXPECT_EQ(m, again);  // the same size and count give the same subset
}

TEST(QcUtils, QuicksortsAgainstStdSort) {
    std::mt19937 rng(kx::test::test_seed("QcUtils"));
    // Sizes 0 and 1 give the ranges 1..0 and 1..1, where the sort has nothing to exchange.
    for (int n : {0, 1, 2, 7, 100, 1000}) {
        Vec<i4> keys(n), comp(n), comp2(n);
        for (i4 i = 1; i <= n; ++i) {
            // The cast comes before the subtraction because the generator's values are unsigned;
            // the keys run from -8 to 8.
            keys(i) = static_cast<i4>(rng() % 17) - 8;  // many ties
            comp(i) = i;
            comp2(i) = 1000 + i;
        }
        const Vec<i4> orig = keys;
        qc_quicksort_triples(1, n, keys, comp, comp2);
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        for (i4 i = 1; i <= n; ++i) {
            // The companion holds the key's old position, so this check works for any order among
            // equal keys.
            EXPECT_EQ(orig(comp(i)), keys(i));  // each companion moved with its key
            EXPECT_EQ(comp2(i), 1000 + comp(i));
        }
    }
    // Sorted and reversed runs (the first-element pivot's worst case) stay correct.
    Vec<i4> k(5000), c(5000);
    // Keys run from 4999 down to 0. The smallest stands at position 5000, which is why c(1) must
    // be 5000 after sorting.
    for (i4 i = 1; i <= 5000; ++i) k(i) = 5000 - i, c(i) = i;
    qc_quicksort_pairs(1, 5000, k, c);
    EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
    EXPECT_EQ(c(1), 5000);
}

TEST(QcUtils, TimerAndLineErrors) {
    QcTimer t;
    EXPECT_GE(qc_timer("end", t), 0.0);  // the first use starts it
    EXPECT_EQ(qc_timer("start", t), 0.0);
    EXPECT_EQ(qc_timer("begin", t), 0.0);
    // Each run record holds its own clock.
    qc_context a, b;
    EXPECT_EQ(qc_timer("start", a.timer), 0.0);
    EXPECT_TRUE(a.timer.started);
    EXPECT_FALSE(b.timer.started);
    struct Case {
        i4 code, line;
        const char* text;
    };
    // Codes 0, 7 and 15 fall back to the unknown-error text, and the line number is printed as
    // given, even when zero or negative.
    const Case cases[] = {
        {3, 17, "   [Error]   No marker genotypes; line = 17"},
        {0, 5, "   [Error]   Unknown error; line = 5"},
        {7, 0, "   [Error]   Unknown error; line = 0"},
        {15, -4, "   [Error]   Unknown error; line = -4"},
        {12, 2147483647, "   [Error]   Different number of markers compared with the first line; line = 2147483647"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(captured([&] { qc_genomic_line_error(c.line, 1, -1, c.code); }), std::string(c.text) + "\n");
    // With 0 as the second argument, code 3 prints nothing, although it has a text.
    EXPECT_EQ(captured([] { qc_genomic_line_error(1, 0, -1, 3); }), "");
    EXPECT_EQ(qc_to_upper("ab1 x"), "AB1 X");
    EXPECT_EQ(qc_to_upper("   "), "   ");
    EXPECT_EQ(qc_text_true(), -1);
}

TEST(QcUtils, AnyCommonAndBuildQueries) {
    EXPECT_TRUE(qc_any_common(std::vector<i4>{3, 4}, std::vector<i4>{5, 4}));
    EXPECT_FALSE(qc_any_common(std::vector<i4>{1}, std::vector<i4>{}));
    EXPECT_TRUE(qc_openmp_supported());
    bool avail = false;
    std::string v;
    qc_zlib_version(avail, v);
    EXPECT_EQ(v.size(), 10u);
    EXPECT_TRUE(avail);
}

TEST(QcUtils, Histogram) {
    histogram_state st;
    const std::vector<double> x{1, 2, 3, 4};
    // Three classes over 1 to 4 have width 1. The maximum 4 is counted in class 3, giving 2 there,
    // and the extra last row only shows the upper end with count 0.
    std::string out = captured([&] { qc_histogram(x, "T", false, 3, std::nullopt, std::nullopt, std::nullopt, st); });
    EXPECT_NE(out.find("    N:           4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    Mean:        2.500\n"), std::string::npos);
    EXPECT_NE(out.find("  #Class       Class   Count\n"), std::string::npos);
    EXPECT_NE(out.find("       1   1.000           1\n       2   2.000           1\n       3   3.000           2\n"
                       "       4   4.000           0\n"),
              std::string::npos)
        << out;
    // A saved class count; the range [2, 4] puts the value 1 into class 1.
    out = captured([&] { qc_histogram(x, "T", false, 2, 2, 4, std::nullopt, st); });
    EXPECT_NE(out.find("       1   2.000           2\n       2   3.000           2\n       3   4.000           0\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(st.classes, 2);
}

class QcHistogramFiles : public kx::test::ScratchDir {};

TEST_F(QcHistogramFiles, TitleInThePlotScript) {
    histogram_state st;
    const std::vector<double> x{1, 2, 3, 4};
    (void)captured([&] { qc_histogram(x, "it's", true, 3, std::nullopt, std::nullopt, std::nullopt, st); });
    EXPECT_NE(kx::test::slurp("f1").find("set title 'it''s - Histogram '\n"), std::string::npos);
    // Text the script must not carry is refused, before anything is written.
    for (const char* title : {"a`date`", "a\\b", "a!b", "a\nb"}) {
        // The accepted title above has already written its files, so they must go before their
        // absence can prove a refusal.
        std::remove("f1");
        std::remove("histout");
        const std::string msg = kx::test::stop_message(
            [&] { qc_histogram(x, title, true, 3, std::nullopt, std::nullopt, std::nullopt, st); });
        EXPECT_NE(msg.find("ERROR: The histogram title cannot go into a plot script"), std::string::npos) << title;
        EXPECT_FALSE(kx::io::exists("f1")) << title;
        EXPECT_FALSE(kx::io::exists("histout")) << title;
    }
}

TEST(QcState, Defaults) {
    const qc_context s;
    EXPECT_EQ(s.storage, "pack32");
    EXPECT_EQ(s.screen_level, 1);
    EXPECT_GE(s.log_channel, 10);
    // This is the single-precision 0.9 widened to double; the comparison is exact, so a default of
    // plain 0.9 would fail.
    EXPECT_EQ(s.crm_threshold, 0.8999999761581421);
    EXPECT_EQ(s.hwe_threshold, 0.15);
    EXPECT_EQ(s.identity_threshold, static_cast<double>(0.99f));
    EXPECT_TRUE(s.qc_crm && s.qc_maf && s.qc_mono && s.qc_cra && s.qc_par);
    EXPECT_FALSE(s.qc_hwe || s.trio || s.qc_h2gc);
    EXPECT_EQ(s.marker_flag_checked[0], -1);
    EXPECT_EQ(s.marker_flag_checked[1], 0);
    EXPECT_EQ(s.animal_flag_checked[0], -1);
    EXPECT_EQ(s.cleanup_marker_flags[9], -1);
    EXPECT_FALSE(table_ready(s.id_table));
    EXPECT_EQ(std::string(animal_flag_names[2]), "Parent-progeny_confl");
    EXPECT_EQ(marker_flag_names[10].size(), 20u);
    // The codes as the status file writes them, with their names.
    EXPECT_EQ(std::string(flag_name(marker_flag_names, marker_mendelian_error)), "Mendelian_error     ");
    EXPECT_EQ(std::string(flag_name(marker_flag_names, marker_h2_gene_content)), "H2_Gene_Content_Test");
    EXPECT_EQ(std::string(flag_name(animal_flag_names, animal_diag_below_a22)), "diag(Gi)<diag(A22i) ");
    // A code without a name, here 11 or -1, gives an empty text.
    EXPECT_EQ(flag_name(marker_flag_names, marker_skipped_code), "");
    EXPECT_EQ(flag_name(animal_flag_names, -1), "");
    // The status file stores these numbers, so changing one alters how existing files read. The
    // skipped codes 11 and 6 are the ones the status reader tests expect to be refused as out of
    // range.
    EXPECT_EQ((std::vector<int>{marker_hwe, marker_skipped_code, animal_excluded, animal_skipped_code}),
              (std::vector<int>{6, 11, 4, 6}));
    EXPECT_EQ(s.cleanup_marker_flags.size(), 10u);
    EXPECT_EQ(s.animal_flag_checked.size(), 5u);
    EXPECT_EQ(s.cleanup_animal_flags.size(), 4u);
    qc_context t;
    // A filled matrix and a flag changed from its default make both effects of detaching visible:
    // storage released and settings restored.
    t.genotypes_int8 = kx::Mat<i1>(3, 3, 0);
    t.marker_flag_checked[0] = 0;
    qc_detach_state(t);
    EXPECT_TRUE(t.genotypes_int8.empty());
    EXPECT_EQ(t.marker_flag_checked[0], -1);
}

}  // namespace
