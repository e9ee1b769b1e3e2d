/*
 * Checks a table sort in which each column is a record and the listed rows are its keys, compared
 * in the order given. Keys are 4-byte words that a type letter lets the sort read as integers,
 * reals or characters, so the helpers pack floats and text into i4 words. sortmat moves whole
 * columns, and sortmat_compare exposes the ordering of two key lists as 1 for before, 2 for equal
 * and 3 for after. The remaining cases cover the word splitter and the processor clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "util/fio.hpp"
#include "util/sort_mat.hpp"
#include "util/stop.hpp"
#include "util/fixtures/test_hash_support.hpp"

using kx::i4;
using kx::Mat;

namespace {

// Each inner vector becomes one column, that is one record. The first one sets the row count, so
// the list must not be empty and the others must not be longer.
Mat<i4> table_of(const std::vector<std::vector<i4>>& cols) {
    Mat<i4> t(static_cast<kx::i8>(cols[0].size()), static_cast<kx::i8>(cols.size()));
    for (std::size_t j = 0; j < cols.size(); ++j)
        for (std::size_t i = 0; i < cols[j].size(); ++i) t(i + 1, j + 1) = cols[j][i];
    return t;
}

std::vector<i4> row(const Mat<i4>& t, kx::i8 r) {
    std::vector<i4> v;
    for (kx::i8 j = 1; j <= t.cols(); ++j) v.push_back(t(r, j));
    return v;
}

// Copies the bits and does not convert the value, so 2.5 stays a real in the table and does not
// become the integer 2.
i4 bits(float f) {
    i4 w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Takes exactly 4 bytes without looking for an end, so s must have at least that many characters.
i4 chars(const char* s) {
    i4 w;
    std::memcpy(&w, s, 4);
    return w;
}

using kx::test::stop_text;

}  // namespace

TEST(SortMat, TwoKeyRowsAscendingAndDescending) {
    // Records (row1, row2): sort by row 2, then row 1.
    auto t = table_of({{3, 2}, {1, 1}, {2, 2}, {5, 1}, {4, 0}});
    const i4 keys[] = {2, 1};
    // Row 2 decides first: record (4, 0) leads, the tie at 1 is settled by 1 < 5 in row 1, and the
    // tie at 2 by 2 < 3.
    kx::sortmat(t, keys);
    EXPECT_EQ(row(t, 2), (std::vector<i4>{0, 1, 1, 2, 2}));
    EXPECT_EQ(row(t, 1), (std::vector<i4>{4, 1, 5, 2, 3}));
    // The descending order turns both keys round, so the ties in row 2 now run 3, 2 and 5, 1 in
    // row 1.
    kx::sortmat(t, keys, std::nullopt, "d");
    EXPECT_EQ(row(t, 2), (std::vector<i4>{2, 2, 1, 1, 0}));
    EXPECT_EQ(row(t, 1), (std::vector<i4>{3, 2, 5, 1, 4}));
}

TEST(SortMat, CountLimitsTheSortedColumns) {
    auto t = table_of({{3}, {1}, {2}, {0}});
    const i4 keys[] = {1};
    // Only the first three columns take part, so the 0 in column 4 stays last although it is the
    // smallest. Counts of 1 and 0 afterwards change nothing.
    kx::sortmat(t, keys, 3);
    EXPECT_EQ(row(t, 1), (std::vector<i4>{1, 2, 3, 0}));
    kx::sortmat(t, keys, 1);
    kx::sortmat(t, keys, 0);
    EXPECT_EQ(row(t, 1), (std::vector<i4>{1, 2, 3, 0}));
}

TEST(SortMat, RealKeysWithNaNFallThroughToNextRow) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto t = table_of({{bits(2.5f), 1}, {bits(nan), 0}, {bits(-1.0f), 7}, {bits(2.5f), 0}});
    const i4 keys[] = {1, 2};
    // NaN ties with everything on row 1, so comparisons are decided by row 2; the result
    // must still hold all four records, and records without NaN in key order.
    kx::sortmat(t, keys, std::nullopt, std::nullopt, "ri");
    // A key that ties with everything does not give a consistent order, so only the set of records
    // is checked here: none may be lost or doubled.
    std::vector<i4> r2 = row(t, 2);
    std::sort(r2.begin(), r2.end());
    EXPECT_EQ(r2, (std::vector<i4>{0, 0, 1, 7}));
    // NaN against 0 counts as a tie, and the second key then decides with 1 < 2.
    EXPECT_EQ(kx::sortmat_compare(std::vector<i4>{bits(nan), 1}, std::vector<i4>{bits(0.0f), 2}, false, "ri"), 1);
    // -1 > -2 as reals, while their bit patterns compare the other way as integers.
    EXPECT_EQ(kx::sortmat_compare(std::vector<i4>{bits(-1.0f)}, std::vector<i4>{bits(-2.0f)}, false, "r"), 3);
    // As words, -1.0f is 0xBF800000 and -2.0f is 0xC0000000; read as signed integers the first is
    // the smaller, so the type letter decides the result.
    EXPECT_EQ(kx::sortmat_compare(std::vector<i4>{bits(-1.0f)}, std::vector<i4>{bits(-2.0f)}, false, "i"), 1);
}

TEST(SortMat, CharacterKeysCompareBytesInOrder) {
    EXPECT_EQ(kx::sortmat_compare(std::vector<i4>{chars("ABCD")}, std::vector<i4>{chars("ABCE")}, false, "a"), 1);
    // Plain byte order, not alphabetical: 'Z' is 0x5A and comes before 'a' at 0x61.
    EXPECT_EQ(kx::sortmat_compare(std::vector<i4>{chars("Zzzz")}, std::vector<i4>{chars("aaaa")}, false, "a"), 1);
    // Bytes count as unsigned, so 0xFF comes after 0x01; with signed characters it would be -1 and
    // come first.
    EXPECT_EQ(kx::sortmat_compare(std::vector<i4>{chars("ab\xff ")}, std::vector<i4>{chars("ab\x01 ")}, false, "a"), 3);
    // A descending comparison exchanges 1 and 3 but leaves equality at 2. Without type letters the
    // keys are integers, and an empty key list compares as equal.
    EXPECT_EQ(kx::sortmat_compare(std::vector<i4>{chars("abcd")}, std::vector<i4>{chars("abcd")}, true, "a"), 2);
    EXPECT_EQ(kx::sortmat_compare(std::vector<i4>{1}, std::vector<i4>{2}, true), 3);
    EXPECT_EQ(kx::sortmat_compare(std::vector<i4>{}, std::vector<i4>{}, false), 2);
}

TEST(SortMat, AdversarialAndLargeInputsSortWithoutStackTrouble) {
    std::mt19937 rng(5);
    for (int kind = 0; kind < 4; ++kind) {
        const int n = 100000;
        Mat<i4> t(2, n);
        for (int j = 1; j <= n; ++j) {
            // The kinds are ascending, descending, all equal, and random with about 100 records
            // for each key value.
            t(1, j) = kind == 0 ? j : kind == 1 ? n - j : kind == 2 ? 7 : static_cast<i4>(rng() % 1000);
            t(2, j) = j;
        }
        const i4 keys[] = {1};
        kx::sortmat(t, keys);
        auto r = row(t, 1);
        EXPECT_TRUE(std::is_sorted(r.begin(), r.end()));
        // Row 2 carries the original column number. Once sorted, the tags must be exactly 1 to n,
        // which shows that no record was lost or copied twice.
        auto tags = row(t, 2);
        std::sort(tags.begin(), tags.end());
        for (int j = 0; j < n; ++j) ASSERT_EQ(tags[j], j + 1);
    }
    // An organ-pipe order with many equal keys.
    const int n = 4097;
    Mat<i4> t(1, n);
    // min(j, 4098 - j) climbs to 2049 in the middle and falls again; the remainder by 13 then
    // leaves 13 different keys for 4097 records.
    for (int j = 1; j <= n; ++j) t(1, j) = std::min(j, n + 1 - j) % 13;
    const i4 keys[] = {1};
    kx::sortmat(t, keys);
    auto r = row(t, 1);
    EXPECT_TRUE(std::is_sorted(r.begin(), r.end()));
}

TEST(SortMat, ChecksAndMessages) {
    auto t = table_of({{1}, {2}});
    const i4 keys[] = {1};
    EXPECT_EQ(stop_text([&] { kx::sortmat(t, keys, std::nullopt, "x"); }),
              "sortmat: sort order is either 'a' for ascending or 'd' for descending");
    EXPECT_EQ(stop_text([&] { kx::sortmat(t, keys, std::nullopt, std::nullopt, "q"); }),
              "sortmat: types should contain only characters 'iar'");
    // The table has one row and two records, so key row 2 and record count 3 are each one past the
    // limit. Only the start of these texts is compared.
    const i4 bad[] = {2};
    EXPECT_NE(stop_text([&] { kx::sortmat(t, bad); }).find("sortmat: key row"), std::string::npos);
    EXPECT_NE(stop_text([&] { kx::sortmat(t, keys, 3); }).find("sortmat: record count"), std::string::npos);
}

TEST(SortMat, ShortTypesAreReportedAndDefaultToInteger) {
    auto t = table_of({{1, 5}, {1, -3}, {0, 9}});
    const i4 keys[] = {1, 2};
    testing::internal::CaptureStdout();
    // One type letter for two keys brings a message, not a stop, and the sort still runs. The
    // second key is then an integer: the records tied at 1 are ordered by -3 < 5.
    kx::sortmat(t, keys, std::nullopt, std::nullopt, "i");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, kx::fio::list_text("sortmat: ordering types of wrong length:'\\", 1, "<", 2) + "\n");
    EXPECT_EQ(row(t, 2), (std::vector<i4>{9, -3, 5}));
}

TEST(SplitWords, Cases) {
    struct Case { std::string text; int count; std::vector<std::string> words; };
    const Case cases[] = {
        {"weight age sex", 3, {"weight", "age", "sex"}},
        {"a b", 2, {"a", "b"}},
        {"   ren    orig  ", 2, {"ren", "orig"}},
        {"     ", 0, {}},
    };
    for (const auto& c : cases) {
        // The length of each target string sets the field width. The '#' filling shows whether
        // short words are padded with blanks, and a longer one is cut: "weight" becomes "weig".
        std::vector<std::string> w(5, std::string(4, '#'));
        i4 count = -1;
        kx::split_words(c.text, w, count);
        EXPECT_EQ(count, c.count) << c.text;
        for (std::size_t k = 0; k < c.words.size(); ++k)
            EXPECT_EQ(w[k], (c.words[k] + "    ").substr(0, 4)) << c.text;
    }
    std::vector<std::string> two(2, std::string(3, ' '));
    i4 count = 0;
    kx::split_words("x y z", two, count);
    // The count covers the words found in the text, not those stored, so a caller can tell that 3
    // words did not fit into 2 fields.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(two[1], "y  ");
}

TEST(CpuSeconds, NonNegativeAndMonotone) {
    const float a = kx::cpu_seconds();
    // volatile keeps the loop from being optimised away, so some processor time passes between the
    // two readings. Equal readings are allowed because the clock may be coarse.
    volatile double s = 0;
    for (int i = 0; i < 1000000; ++i) s = s + i;
    EXPECT_GE(a, 0.0f);
    EXPECT_GE(kx::cpu_seconds(), a);
}
