// GET_PED: counts, self-parentage, the parents-first test, groups, original IDs, refused lines.
#include <gtest/gtest.h>

#include "common/kx_test.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/setup/pedside_forms.hpp"
#include "util/db_hash.hpp"

namespace kx::test {
namespace {

// Feeds small text pedigrees to GET_PED and checks what it leaves in the context: the rows and
// highest code in cx->ped, the A22 method in cx->desc, and the messages. get writes the file and
// runs the reader; row returns the four columns stored for one animal. Options such as lorigID
// must be set before get. The context lives through a whole test, so a second get sees the state
// left by the first, which the once-per-run note relies on.
class GetPed : public GrmTest {
protected:
    kx::test::Run get(const std::string& text, const std::string& name = "ped.txt") {
        write_file(name, text);
        return run_captured([&] { grm::GET_PED(name, std::nullopt, false, *cx); });
    }
    std::vector<int> row(int i) const {
        const auto& p = cx->ped.ped;
        return {p(i, 1), p(i, 2), p(i, 3), p(i, 4)};
    }
};

TEST_F(GetPed, ReadsCountsAndRows) {
    // The blank line is skipped and not counted, so 3 animals are read from 4 lines.
    const kx::test::Run r = get("1 0 0\n2 0 0\n\n3 1 2\n");
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_NE(r.out.find(" Read 3 animals from pedigree file: \"ped.txt\"\n"), std::string::npos) << r.out;
    EXPECT_EQ(row(3), (std::vector<int>{3, 1, 2, 0}));
    EXPECT_EQ(cx->ped.inb.lb(), 0);
    EXPECT_EQ(cx->ped.inb.ub(), 3);
    EXPECT_EQ(cx->ped.maxcode, 3);
    EXPECT_EQ(cx->desc.desc_A22.which, 3);  // parents first: the method stays
}

TEST_F(GetPed, MoreCodesThanLinesStops) {
    // Five lines cannot hold an animal with code 7; a gap like this stops the run.
    const kx::test::Run r = get("1 0 0\n2 0 0\n3 0 0\n4 0 0\n7 0 0\n");
    ASSERT_TRUE(r.stopped);
    EXPECT_EQ(r.stop,
              " Inconsistent pedigree: The pedigree file is edited by user or it is broken.\n"
              " If you would like to run GBLUP, please create dummy pedigree.");
}

TEST_F(GetPed, DuplicateCodeKeepsTheLaterLine) {
    const kx::test::Run r = get("1 0 0\n2 0 0\n3 1 2\n4 0 0\n5 0 0\n3 2 1\n");
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_NE(r.out.find(" Remark: The pedigree file is created by user. nrows=6 maxid=5\n"), std::string::npos);
    EXPECT_EQ(row(3), (std::vector<int>{3, 2, 1, 0}));
    // The rows follow the 6 lines, not the highest code 5, so the row that no animal fills stays
    // zero.
    EXPECT_EQ(row(6), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(GetPed, SelfParentageRemoved) {
    // Animal 4 is its own sire. Both parents are then cleared, the valid dam 2 included.
    const kx::test::Run r = get("1 0 0\n2 0 0\n3 0 0\n4 4 2\n");
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_NE(r.out.find(" Animal Id equal to Sire/Dam Id - relationships removed !!           4           4           2\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(row(4), (std::vector<int>{4, 0, 0, 0}));
}

TEST_F(GetPed, ParentAfterProgenySwitchesToMethod4Once) {
    cx->msg = 1;
    // Two animals, 3 and 7, have a sire with a later code, yet the note may appear only once.
    std::string text = "1 0 0\n2 0 0\n3 5 0\n4 0 0\n5 0 0\n6 0 0\n7 9 0\n8 0 0\n9 0 0\n10 0 0\n";
    kx::test::Run r = get(text);
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_EQ(cx->desc.desc_A22.which, 4);
    const std::string note = " Pedigree was in not chronological order (parent first), reodering will be performed!!!\n";
    EXPECT_NE(r.out.find(note), std::string::npos);
    EXPECT_EQ(r.out.find(note), r.out.rfind(note));  // once in the file
    // Put back to 3 by hand to show that a second read in the same run neither repeats the note
    // nor switches the method again.
    cx->desc.desc_A22.which = 3;
    r = get(text);  // and once in the run
    EXPECT_EQ(r.out.find(note), std::string::npos);
    EXPECT_EQ(cx->desc.desc_A22.which, 3);
}

TEST_F(GetPed, GroupCodeIsNoReorderAndIsZeroed) {
    // Sire 12 is above the 10 animals, so it counts as a group and not as a parent coded after its
    // progeny. maxcode keeps the 12 although the row is set to zero.
    const kx::test::Run r = get("1 0 0\n2 0 0\n3 12 0\n4 0 0\n5 0 0\n6 0 0\n7 0 0\n8 0 0\n9 0 0\n10 0 0\n");
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_EQ(cx->desc.desc_A22.which, 3);
    EXPECT_EQ(cx->ped.maxcode, 12);
    EXPECT_EQ(row(3), (std::vector<int>{3, 0, 0, 0}));
    EXPECT_NE(r.out.find("\n Pedigree with UPG - setting to zero to create A22\n"), std::string::npos);
}

TEST_F(GetPed, KeepGroups) {
    // Parent 5 is a group code among 2 animals; the third argument, true, makes GET_PED leave it
    // in the row.
    write_file("ped.txt", "1 0 0\n2 5 0\n");
    (void)run_captured([&] { grm::GET_PED(std::string("ped.txt"), std::nullopt, true, *cx); });
    EXPECT_EQ(row(2), (std::vector<int>{2, 5, 0, 0}));
}

TEST_F(GetPed, RefusedInput) {
    struct Case {
        std::string text, stop;
    };
    const std::vector<Case> cases = {
        {"", "GET_PED: no animals in pedigree file"},
        {"1 0 0\n0 0 0\n", "GET_PED: animal code 0 outside 1..2 in file \"ped.txt\", line 2"},
        {"1 0 0\n2 0 0\n-3 0 0\n4 0 0\n", "GET_PED: animal code -3 outside 1..4 in file \"ped.txt\", line 3"},
        {"1 0 0\n\n2 -1 0\n", "GET_PED: negative parent code of animal 2 in file \"ped.txt\", line 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(get(c.text).stop, c.stop) << c.text;
    EXPECT_EQ(stop_message([&] { grm::GET_PED(std::nullopt, std::nullopt, false, *cx); }),
              "GET_PED: either filename or unit has to be present");
}

TEST_F(GetPed, OriginalIds) {
    cx->opt.files.lorigID = true;
    cx->opt.files.lorigid_db = true;
    std::string text;
    for (int i = 1; i <= 10; ++i) {
        const int sire = i == 3 ? 11 : 0, dam = i == 4 ? 12 : 0;
        const int yob = i == 5 ? -1998 : 2000 + i;
        // These go into columns 8 and 9. A value in column 8 alone gives sex 1 (animal 7), in
        // column 9 alone sex 2 (animal 8), in both 3 (animal 6) and in neither 0 (animal 9).
        const int ps = i == 6 || i == 7 ? 2 : 0, pd = i == 6 || i == 8 ? 1 : 0;
        text += std::to_string(i) + " " + std::to_string(sire) + " " + std::to_string(dam) + " 0 " + std::to_string(yob) +
                " 0 0 " + std::to_string(ps) + " " + std::to_string(pd) + " ID_" + std::to_string(i) + "\n";
    }
    const kx::test::Run r = get(text);
    ASSERT_FALSE(r.stopped) << r.stop;
    const auto& ps = cx->ped;
    EXPECT_EQ(ps.origid(0), "0" + std::string(24, ' '));
    EXPECT_EQ(ps.origid(11), "UPG@1");  // a group code: the code less the largest animal code
    EXPECT_EQ(ps.origid(12), "UPG@2");
    EXPECT_EQ(ps.origid(7), "ID_7");
    // The year was written as -1998; the sign is dropped on reading.
    EXPECT_EQ(ps.yob(5), 1998);
    EXPECT_EQ(ps.sex(6), 3);
    EXPECT_EQ(ps.sex(7), 1);
    EXPECT_EQ(ps.sex(8), 2);
    EXPECT_EQ(ps.sex(9), 0);
    auto t = ps.origid_db;
    // get_el_int takes no ID, so the lookup has to come first to select the entry it reads.
    EXPECT_TRUE(dbh::find_key_char(t, "ID_9"));
    i4 ren = 0;
    dbh::get_el_int(t, "ren", ren);
    EXPECT_EQ(ren, 9);
}

TEST_F(GetPed, OriginalIdsRefuseCodesBeyondThePedigree) {
    cx->opt.files.lorigID = true;
    // With original IDs, group codes get entries in origid too, as UPG@1 does at 11, so a parent
    // code far beyond the 2 animals is refused.
    EXPECT_EQ(get("1 0 0 0 1990 0 0 0 0 A\n2 0 2000000000 0 1990 0 0 0 0 B\n").stop,
              "GET_PED: parent code 2000000000 of animal 2 beyond the codes of a pedigree of 2 animals in file \"ped.txt\", line 2");
}

TEST_F(GetPed, OriginalIdsOfLinesTheReadingPassStoppedBefore) {
    cx->opt.files.lorigID = true;
    // The x cannot be read as a sire code, so the count ends at animal 1 and maxcode is 1, but the
    // ID of animal 2 is still stored.
    const kx::test::Run r = get("1 0 0 0 1990 0 0 0 0 A\n2 x 0 0 1991 0 0 0 0 B\n");
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_EQ(cx->ped.maxcode, 1);
    EXPECT_EQ(cx->ped.origid(2), "B");
}

TEST_F(GetPed, OriginalIdsNeedTenWords) {
    cx->opt.files.lorigID = true;
    // The second line has only three words. That is enough for a plain pedigree, but with lorigID
    // the ID is expected as the tenth.
    EXPECT_EQ(get("1 0 0 0 1990 0 0 0 0 A\n2 0 0\n").stop,
              "\n Wrong pedigree file, should be from LISTOVA with original IDs in the 10th column");
}

}  // namespace
}  // namespace kx::test
