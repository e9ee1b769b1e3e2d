// The A22icomponents file against hand-built bytes: the layout the writer gives, and the
// reader's refusals (a cut file, counts beyond the file, indices out of range, components
// whose orders disagree), each a stop naming the file; a full disk keeps an existing file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/fuzz_seed.hpp"
#include "common/kx_test.hpp"
#include "common/record_file.hpp"
#include "common/small_fs.hpp"
#include "genomic/a22/a22.hpp"
#include "storage/sparsem.hpp"

using namespace kx;

namespace {

// ---- the file as records, built by hand ------------------------------------------------

using kx::test::framed;
// Returns a record's content as a raw string, so numeric records can sit beside text tags in one
// vector and be replaced one at a time.
std::string i4s(std::initializer_list<std::int32_t> v) { return kx::test::record_of(v); }
std::string r8s(std::initializer_list<double> v) { return kx::test::record_of(v); }

/// One genotyped animal (g = 1) and two others in Ai11 (h + u = 2):
///   Ai11f rows (1: d 2.0, col 2 -0.5), (2: d 1.5); Ai21 = [-0.5 -0.5]; Ai22 = [2.0];
///   iperm = (2, 1); A22iD = (1.25).  Record k of the second version is kV2[k].
const std::vector<std::string> kV2 = {
    "A22IS2", r8s({1.0}),                                                                  // 0 1
    "Ai11f ", i4s({2, 0, 3}), i4s({1, 3, 4}), i4s({1, 2, 2}), r8s({2.0, -0.5, 1.5}),      // 2-6
    "Ai21  ", i4s({1, 2, 2}), i4s({1, 3}), i4s({1, 2}), r8s({-0.5, -0.5}),                // 7-11
    "Ai22  ", i4s({1, 0, 1}), i4s({1, 2}), i4s({1}), r8s({2.0}),                           // 12-16
    "iperm ", i4s({2}), i4s({2, 1}),                                                       // 17-19
    "A22iD ", i4s({1}), r8s({1.25}),                                                       // 20-22
};

// Holds the same values as kV2 in memory. The two must be changed together, since the layout test
// compares the saved bytes with the framed kV2.
a22::a22ic small_record() {
    a22::a22ic r;
    r.ngen = 1;
    r.nnongen = 2;
    // Takes the element count from ja, so the last pointer in ia must be ja.size() + 1: {1, 3, 4}
    // goes with three elements, two in row 1 and one in row 2.
    auto ija = [](i4 n, i4 m, Vec<i4> ia, Vec<i4> ja, Vec<r8> a) {
        sparsem::sparse_ija A;
        A.n = n;
        A.m = m;
        A.nel = static_cast<i4>(ja.size());
        A.ia = std::move(ia);
        A.ja = std::move(ja);
        A.a = std::move(a);
        return A;
    };
    // The symmetric parts pass 0 for m, which is also the second number in their size records in
    // kV2. Only the rectangular Ai21 carries a column count.
    r.Ai11f = ija(2, 0, {1, 3, 4}, {1, 2, 2}, {2.0, -0.5, 1.5});
    r.Ai21 = ija(1, 2, {1, 3}, {1, 2}, {-0.5, -0.5});
    r.Ai22 = ija(1, 0, {1, 2}, {1}, {2.0});
    r.iperm = Vec<i4>{2, 1};
    r.A22iD = Vec<r8>{1.25};
    return r;
}

using kx::test::file_bytes;
using kx::test::put_bytes;

// Start shared by the refusal messages. The tests compare whole strings, so a change of wording in
// the reader has to be made here and in kBad as well.
std::string prefix(const std::string& file) { return "ERROR: A22icomponents file \"" + file + "\": "; }

TEST(A22FileLayout, WriterGivesTheHandBuiltBytes) {
    test::TempDir dir;
    const std::string f = dir.file("A22icomponents");
    a22::save_a22ic(small_record(), f, true);
    kx::test::keep_seed("fuzz_a22_file", "v2_binary", f);
    // Checks the writer against bytes that do not come from it. A round trip alone would miss an
    // error made alike in writing and reading.
    EXPECT_EQ(file_bytes(f), framed(kV2));
    a22::a22ic back;
    a22::load_a22ic(back, f);
    EXPECT_EQ(back.iperm, small_record().iperm);
    EXPECT_EQ(back.ngen, 1);
    EXPECT_EQ(back.nnongen, 2);
}

// ---- refusals of the binary form ---------------------------------------------------------

struct Bad {
    const char* what;
    // Edits a copy of kV2 before framing, so the indices used in kBad are the record numbers noted
    // beside kV2. Inserting a record there shifts them.
    std::function<void(std::vector<std::string>&)> change;
    const char* message;  ///< the text after the file's name
};

const Bad kBad[] = {
    {"cut just before iperm", [](auto& r) { r.resize(17); },
     "the section \"iperm \" that its header promises is missing"},
    {"cut just before A22iD", [](auto& r) { r.resize(20); },
     "the section \"A22iD \" that its header promises is missing"},
    {"first version without its Ai21 section",
     [](auto& r) {
         // The first-version tag replaces record 0, and the erase drops records 7 to 11, the whole
         // Ai21 section from its name to its values.
         r[0] = "A22ISP";
         r.erase(r.begin() + 7, r.begin() + 12);
     },
     "the section \"Ai21  \" that its header promises is missing"},
    {"iperm(1) = 100000", [](auto& r) { r[19] = i4s({100000, 1}); },
     "iperm is not a permutation of 1..2 (entry 1 is 100000)"},
    {"iperm repeats an entry", [](auto& r) { r[19] = i4s({1, 1}); },
     "iperm is not a permutation of 1..2 (entry 2 is 1)"},
    {"Ai21 column 99999", [](auto& r) { r[10] = i4s({1, 99999}); }, "Ai21 row 1 has column 99999 outside 1..2"},
    {"Ai22 column 5", [](auto& r) { r[15] = i4s({5}); }, "Ai22 row 1 has column 5 outside 1..1"},
    {"Ai11f row 2 starts off its diagonal", [](auto& r) { r[5] = i4s({1, 2, 1}); },
     "Ai11f row 2 does not start with its diagonal"},
    {"Ai11f entry above the diagonal", [](auto& r) { r[5] = i4s({1, 1, 2}); }, "Ai11f row 1 has column 1 outside 2..2"},
    {"Ai11f pointers past the elements", [](auto& r) { r[4] = i4s({1, 3, 9}); },
     "Ai11f row pointers do not run from 1 to its element count + 1"},
    {"Ai11f pointers past the elements in the middle", [](auto& r) { r[4] = i4s({1, 9, 4}); },
     "Ai11f row pointers do not run from 1 to its element count + 1"},
    {"Ai11f pointers decrease", [](auto& r) { r[4] = i4s({1, 0, 4}); }, "Ai11f row pointers decrease at row 1"},
    {"sizes 2000000000 1 2000000000", [](auto& r) { r[3] = i4s({2000000000, 1, 2000000000}); },
     "truncated or unreadable at Ai11f row pointers"},
    {"order 2147483647", [](auto& r) { r[13] = i4s({2147483647, 0, 1}); }, "truncated or unreadable at Ai22 row pointers"},
    {"negative element count", [](auto& r) { r[8] = i4s({1, 2, -2}); }, "Ai21 has a negative size"},
    {"iperm count 2000000000", [](auto& r) { r[18] = i4s({2000000000}); }, "truncated or unreadable at iperm"},
    {"A22iD count 2000000000", [](auto& r) { r[21] = i4s({2000000000}); }, "truncated or unreadable at A22iD"},
    {"A22iD count cut off", [](auto& r) { r[21] = "ab"; }, "truncated or unreadable at the A22iD count"},
    {"Ai21 has three columns, Ai11f order 2",
     [](auto& r) {
         // The size record now says 1 x 3 and column 3 lies within it, so Ai21 is valid by itself.
         // Only the comparison with Ai11f's order of 2 can refuse the file.
         r[8] = i4s({1, 3, 2});
         r[10] = i4s({1, 3});
     },
     "the components disagree in their orders: Ai21 is 1 x 3, Ai22 has order 1 and Ai11f 2"},
    {"iperm of three for an Ai11f of order 2",
     [](auto& r) {
         // Count and content agree and (3, 1, 2) is a true permutation of 1..3, so the permutation
         // check passes and the mismatch with Ai11f is what stops the read.
         r[18] = i4s({3});
         r[19] = i4s({3, 1, 2});
     },
     "the components disagree in their orders: iperm has 3 entries, Ai11f has order 2"},
    {"A22iD of two for one genotyped animal",
     [](auto& r) {
         // The count matches the two values that follow, which leaves the order of Ai22 as the
         // only thing to disagree with.
         r[21] = i4s({2});
         r[22] = r8s({1.0, 2.0});
     },
     "the components disagree in their orders: A22iD has 2 entries, Ai22 has order 1"},
};

TEST(A22FileRefusals, BinaryFilesThatCannotBeUsedStopNamingTheFile) {
    test::TempDir dir;
    const std::string f = dir.file("A22icomponents");
    for (const Bad& c : kBad) {
        // A fresh copy for each case keeps one case's damage out of the next.
        std::vector<std::string> recs = kV2;
        c.change(recs);
        put_bytes(f, framed(recs));
        a22::a22ic r;
        EXPECT_EQ(test::stop_message([&] { a22::load_a22ic(r, f); }), prefix(f) + c.message) << c.what;
    }
}

TEST(A22FileRefusals, ReadIntoComponentsLeavesThemAsTheyWere) {
    test::TempDir dir;
    const std::string f = dir.file("A22icomponents");
    std::vector<std::string> recs = kV2;
    // The fault sits in record 19, after the three sparse sections, so a reader that filled its
    // arguments while reading would already have changed F by the time it stops.
    recs[19] = i4s({100000, 1});
    put_bytes(f, framed(recs));
    a22::a22ic r = small_record();
    // The starting values 7, 3.0 and 9.0 differ from those in the file, so an overwritten argument
    // would show.
    Vec<i4> ip(2, 7);
    Vec<r8> d(1, 3.0);
    r8 omega = 9.0;
    sparsem::sparse_ija F, B21, B22;
    // Any stop will do here, as its exact text is checked in the table above; "<no stop>" is the
    // result when the call returns normally.
    EXPECT_NE(test::stop_message([&] { a22::read_a22ic(F, B21, B22, d, ip, f, true, omega); }), "<no stop>");
    EXPECT_EQ(F.n, 0);
    EXPECT_TRUE(F.ia.empty());
    EXPECT_EQ(ip, Vec<i4>(2, 7));
    EXPECT_EQ(omega, 9.0);
}

TEST(A22FileRefusals, TextFilesCutOrOutOfRange) {
    test::TempDir dir;
    const std::string f = dir.file("A22icomponents.txt");
    a22::save_a22ic(small_record(), f, false);
    kx::test::keep_seed("fuzz_a22_file", "v2_text", f);
    const std::string text = file_bytes(f);
    const auto at = text.find("iperm ");
    // Without this check a missing tag would make substr keep the whole text, and the cases below
    // would no longer be cut files.
    ASSERT_NE(at, std::string::npos);
    a22::a22ic r;
    // Everything before the iperm tag stays as the writer gave it, so the earlier sections read
    // normally and the stop comes from the missing one.
    put_bytes(f, text.substr(0, at));
    EXPECT_EQ(test::stop_message([&] { a22::load_a22ic(r, f, false); }),
              prefix(f) + "the section \"iperm \" that its header promises is missing");
    // A count beyond what the file can hold is refused before anything is taken for it.
    put_bytes(f, text.substr(0, at) + "iperm \n2000000000\n2\n1\n");
    EXPECT_EQ(test::stop_message([&] { a22::load_a22ic(r, f, false); }), prefix(f) + "truncated or unreadable at iperm");
    // The count is right and both numbers parse, so this reaches the same permutation check as the
    // binary case and must give the same message.
    put_bytes(f, text.substr(0, at) + "iperm \n2\n100000\n1\n");
    EXPECT_EQ(test::stop_message([&] { a22::load_a22ic(r, f, false); }),
              prefix(f) + "iperm is not a permutation of 1..2 (entry 1 is 100000)");
}

// ---- a full disk -------------------------------------------------------------------------

TEST(A22FileFullDisk, SaveStopsCatchablyAndKeepsTheOldFile) {
    test::SmallFs fs(16);
    if (!fs.ok()) GTEST_SKIP() << "cannot mount a small file system here";
    // Ai22 of 3000 animals on its diagonal: about 48 KB in the binary form.
    a22::a22ic big;
    const i4 g = 3000;
    big.Ai22.n = g;
    big.Ai22.nel = g;
    big.Ai22.ia = Vec<i4>(g + 1);
    big.Ai22.ja = Vec<i4>(g);
    big.Ai22.a = Vec<r8>(g, 2.0);
    // One element per row, on the diagonal, so row i starts at element i. The closing pointer set
    // below is g + 1 = 3001, one past the last element.
    for (i4 i = 1; i <= g; ++i) big.Ai22.ia(i) = big.Ai22.ja(i) = i;
    big.Ai22.ia(g + 1) = g + 1;
    const std::string f = fs.file("A22icomponents");
    // A valid small file is put in place first, so there is something to lose when the larger save
    // fails.
    put_bytes(f, framed(kV2));
    for (bool binary : {true, false}) {
        const std::string msg = test::stop_message([&] { a22::save_a22ic(big, f, binary); });
        // The message has to carry both the path and the system's own text for the failed write.
        // The stream at the end prints the full message if either is absent.
        EXPECT_NE(msg.find("(" + f + "): No space left on device"), std::string::npos) << msg;
        EXPECT_EQ(file_bytes(f), framed(kV2)) << binary;  // the previous file is intact
        std::size_t files = 0;
        // Counts the directory entries. Only the original file may remain, so a partial file left
        // by the failed save would raise the count to 2.
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fs.path())) ++files;
        EXPECT_EQ(files, 1u) << binary;  // no part file left
    }
    a22::a22ic back;
    // The old file must also still load. An Ai11f order of 2 comes from kV2, as big never sets
    // that component.
    a22::load_a22ic(back, f);
    EXPECT_EQ(back.Ai11f.n, 2);
}

}  // namespace
