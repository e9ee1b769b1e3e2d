// The status file read back (--statfile): a file made from other files than this run's, and
// the reader's strictness about its blocks and rows, on a herd of 200 animals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "qc/fixtures/zetqon_run.hpp"
#include "util/io.hpp"

namespace {

using kx::test::run_zetqon;
using kx::test::ZetqonRun;

class QcStatus : public kx::test::ScratchDir {};

/// A herd of 200 animals with 20 markers each, IDs DE001000901 to DE001001100 right-aligned
/// in 13 columns; animal 150 misses every second genotype (call rate 0.5, the one animal
/// below the default 0.90).
std::vector<std::string> herd_lines() {
    std::vector<std::string> lines;
    for (int i = 1; i <= 200; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "DE001%06d", 900 + i);
        std::string g;
        for (int j = 1; j <= 20; ++j) g += i == 150 && j % 2 == 1 ? '5' : static_cast<char>('0' + (i * 7 + j * j + i * j) % 3);
        lines.push_back(std::string("  ") + id + " " + g);
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string t;
    for (const auto& l : lines) t += l + "\n";
    return t;
}

/// k right-aligned in the 7 columns of a status row's position.
std::string right_aligned(int k) {
    const std::string v = std::to_string(k);
    return std::string(7 - v.size(), ' ') + v;
}

/// 1-based number of the line that holds the character at `at`.
int line_at(const std::string& text, std::size_t at) {
    return static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n')) + 1;
}

/// A status file read back with a marker file that is not the one it was made from, or with
/// a block twice, a row beyond a block, a count line twice or a count that differs: each
/// stops with its message, before any clean file.  Its line numbers follow the writer's
/// layout: the row of animal k is line k after the ANIMAL_STATUS line.
TEST_F(QcStatus, FromOtherFilesOrWithBlocksTwiceStopsBeforeCleanFiles) {
    const std::vector<std::string> herd = herd_lines();
    write_file("herd.txt", joined(herd));
    ASSERT_EQ(run_zetqon({"--snpfile", "herd.txt", "--no-save-log"}).status, 0);
    const std::string good = kx::test::slurp("zetqon.status");
    ASSERT_NE(good.find("\n    150  1 DE001001050 Call_Rate           \n"), std::string::npos) << good;
    const std::size_t marker_key = good.find("\nMARKER_STATUS\n") + 1;
    const std::size_t animal_key = good.find("\nANIMAL_STATUS\n") + 1;
    const int animal_line = line_at(good, animal_key);
    const std::size_t marker_end = good.find("# animal flag ID description\n");  // after row 20
    const std::string marker_block = good.substr(marker_key, marker_end - marker_key);
    const std::string animal_block = good.substr(animal_key);
    const int lines = line_at(good, good.size());  // the line after the last one

    std::vector<std::string> reversed(herd.rbegin(), herd.rend());
    std::vector<std::string> swapped = herd;
    std::swap(swapped[149], swapped[150]);
    const std::vector<std::string> fewer_animals(herd.begin(), herd.end() - 1);
    std::vector<std::string> fewer_markers = herd;
    for (auto& l : fewer_markers) l.pop_back();
    const auto inserted = [&](std::size_t at, const std::string& what) {
        return good.substr(0, at) + what + good.substr(at);
    };
    const std::string other = "The QC file was made from other files: its animal IDs are not those of the current "
                              "marker file.\nRecreate a QC file.\n\nProgram halted.\n\n";
    const std::string not_applicable =
        "The QC file is not applicable to the current marker file.\nRecreate a QC file.\n\nProgram halted.\n\n";
    const auto broken = [](int st) {
        return "The QC file is broken. Invalid format. Status=" + std::to_string(st) + "\n\nProgram halted.\n\n";
    };
    const auto row_of = [&](int k) { return " line = " + std::to_string(animal_line + k); };
    struct Case {
        std::string what, marker, status, error, tail;
    };
    const std::vector<Case> cases = {
        {"lines reversed", joined(reversed), good,
         "Animal 1 is \"DE001000901\" in the status file \"st.txt\" but \"DE001001100\" in the marker file "
         "\"herd.txt\";" + row_of(1),
         other},
        {"animals 150 and 151 swapped", joined(swapped), good,
         "Animal 150 is \"DE001001050\" in the status file \"st.txt\" but \"DE001001051\" in the marker file "
         "\"herd.txt\";" + row_of(150),
         other},
        {"a row of ID and code without a name", joined(herd),
         good.substr(0, animal_key) + "ANIMAL_STATUS\n" + joined([] {
             std::vector<std::string> rows;
             for (int k = 1; k <= 200; ++k)
                 rows.push_back("  " + std::to_string(k) + " " + (k == 150 ? "1" : "0") + " DE001" +
                                std::to_string(1000900 + (k == 7 ? 8 : k)).substr(1));
             return rows;
         }()),
         "Animal 7 is \"DE001000908\" in the status file \"st.txt\" but \"DE001000907\" in the marker file "
         "\"herd.txt\";" + row_of(7),
         other},
        {"MARKER_STATUS twice", joined(herd), inserted(marker_end, marker_block),
         "A second MARKER_STATUS block; line = " + std::to_string(line_at(good, marker_end)), broken(15)},
        {"ANIMAL_STATUS twice", joined(herd), good + animal_block,
         "A second ANIMAL_STATUS block; line = " + std::to_string(lines), broken(16)},
        {"a row after the markers", joined(herd), inserted(marker_end, "     21  0 OK\n"),
         "A row beyond the 20 rows of the MARKER_STATUS block; line = " + std::to_string(line_at(good, marker_end)),
         broken(17)},
        {"a row after the animals", joined(herd), good + "#\n    201  0 DE001001101 OK\n",
         "A row beyond the 200 rows of the ANIMAL_STATUS block; line = " + std::to_string(lines + 1), broken(18)},
        {"a count line twice", joined(herd), inserted(marker_end, "NUMBER_OF_MARKERS   20\n"),
         "A second NUMBER_OF_MARKERS line; line = " + std::to_string(line_at(good, marker_end)), broken(19)},
        {"one animal fewer", joined(fewer_animals), good,
         "The status file counts 200 genotyped animals, the marker file 199; line = " +
             std::to_string(line_at(good, good.find("NUMBER_OF_GENOTYPES"))),
         not_applicable},
        {"one marker fewer", joined(fewer_markers), good,
         "The status file counts 20 markers, the marker file 19; line = " +
             std::to_string(line_at(good, good.find("NUMBER_OF_MARKERS"))),
         not_applicable},
    };
    for (const auto& c : cases) {
        write_file("herd.txt", c.marker);
        write_file("st.txt", c.status);
        const ZetqonRun r = run_zetqon({"--statfile", "st.txt", "--snpfile", "herd.txt", "--save-clean", "--no-save-log"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.out.find("\n   [Error]   " + c.error + "\n\n>>> Diagnosis\n" + c.tail), std::string::npos)
            << c.what << "\n" << r.out;
        EXPECT_TRUE(r.out.ends_with(c.tail)) << c.what;
        EXPECT_FALSE(kx::io::exists("herd.txt_clean")) << c.what;
        EXPECT_FALSE(kx::io::exists("herd.txt_Animals_removed")) << c.what;
    }
}

/// Animal rows written by hand: position and code alone, or with the flag name but no ID,
/// are not compared; an ID without the name is.  The clean files follow the rows' flags.
TEST_F(QcStatus, WrittenByHandWithoutIds) {
    const std::vector<std::string> herd = herd_lines();
    write_file("herd.txt", joined(herd));
    std::string status = "NUMBER_OF_MARKERS   20\nNUMBER_OF_GENOTYPES 200\nMARKER_STATUS\n";
    for (int j = 1; j <= 20; ++j) status += std::to_string(j) + " " + (j == 3 ? "2" : "0") + "\n";
    status += "ANIMAL_STATUS\n";
    for (int k = 1; k <= 200; ++k) {
        const std::string row = std::to_string(k) + (k == 150 ? " 1" : " 0");
        status += k == 150 ? row + " Call_Rate\n" : k == 2 ? row + " DE001000902\n" : k % 2 ? row + "\n" : row + " OK\n";
    }
    write_file("st.txt", status);
    // The same rows with the marker file's lines 3 to 200 reversed: row 2 alone holds an ID,
    // and its animal stays in place, so the animal at position 150 goes, whichever it is.
    for (const bool reversed : {false, true}) {
        std::vector<std::string> lines = herd;
        if (reversed) std::reverse(lines.begin() + 2, lines.end());  // row 2 keeps its ID's animal
        write_file("herd.txt", joined(lines));
        const ZetqonRun r = run_zetqon({"--statfile", "st.txt", "--snpfile", "herd.txt", "--save-clean", "--no-save-log"});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string removed = reversed ? "DE001000953" : "DE001001050";
        EXPECT_EQ(kx::test::slurp("herd.txt_Animals_removed"),
                  "Animal removed       150         0   " + removed + "  Call_Rate           \n");
        EXPECT_EQ(kx::test::slurp("herd.txt_SNPs_removed"), "           3 MAF\n");
        const std::string clean = kx::test::slurp("herd.txt_clean");
        EXPECT_EQ(std::count(clean.begin(), clean.end(), '\n'), 199);
        EXPECT_EQ(clean.find(removed), std::string::npos);
    }
}

/// Each fault of each block, with the status the diagnosis prints and the line it names: a
/// bad count line, a block missing, a row that does not read, a position out of range, a flag
/// code out of range, a position repeated.  Both blocks are read by one routine from their
/// descriptions, so the cases come in pairs.
TEST_F(QcStatus, EachFaultOfEachBlock) {
    write_file("herd.txt", joined(herd_lines()));
    ASSERT_EQ(run_zetqon({"--snpfile", "herd.txt", "--no-save-log"}).status, 0);
    const std::string good = kx::test::slurp("zetqon.status");
    // The file with row k of a block (its line after the key line) changed by edit, and that
    // line's number.
    const auto row_edit = [&](const std::string& key, int k, auto edit) {
        std::size_t at = good.find("\n" + key + "\n") + key.size() + 2;
        for (int i = 1; i < k; ++i) at = good.find('\n', at) + 1;
        const std::size_t end = good.find('\n', at);
        return std::pair(good.substr(0, at) + edit(good.substr(at, end - at)) + good.substr(end), line_at(good, at));
    };
    const auto without = [&](const std::string& from, const std::string& to) {
        const std::size_t a = good.find(from), b = to.empty() ? good.size() : good.find(to);
        return good.substr(0, a) + good.substr(b);
    };
    const auto count_edit = [&](const std::string& key) {
        std::string t = good;
        const std::size_t at = t.find(key);
        return t.replace(at, t.find('\n', at) - at, key + " many");
    };
    struct Case {
        std::string what, status;
        int line;  ///< the line named (0: none)
        std::string error;
        int code;
    };
    std::vector<Case> cases;
    for (const bool markers : {true, false}) {
        const std::string key = markers ? "MARKER_STATUS" : "ANIMAL_STATUS";
        const int n = markers ? 20 : 200, k = markers ? 3 : 150;
        const auto row = [&](auto edit) { return row_edit(key, k, edit); };
        const auto [bad_row, row_line] = row([](const std::string& l) { return l.substr(0, 7) + "  x"; });
        const auto [far, far_line] = row([&](const std::string& l) { return std::to_string(n + 1) + l.substr(7); });
        const auto [code, code_line] = row([&](const std::string& l) {
            return l.substr(0, 7) + (markers ? " 11" : "  6") + l.substr(10);
        });
        const auto [twice, twice_line] = row([&](const std::string& l) { return right_aligned(k - 1) + l.substr(7); });
        cases.push_back({key + ": a bad count", count_edit(markers ? "NUMBER_OF_MARKERS" : "NUMBER_OF_GENOTYPES"), 0, "",
                         markers ? 2 : 3});
        cases.push_back({key + ": no block",
                         markers ? without("MARKER_STATUS\n", "# animal flag ID description") : without("ANIMAL_STATUS\n", ""),
                         0, "", markers ? 4 : 7});
        cases.push_back({key + ": a row that does not read", bad_row, row_line,
                         "Not a row of position and flag (a row left out?)", markers ? 5 : 8});
        cases.push_back({key + ": a position out of range", far, far_line, "Position out of range", markers ? 6 : 9});
        cases.push_back({key + ": a code out of range", code, code_line, "Flag code out of range", markers ? 10 : 11});
        cases.push_back({key + ": a position repeated", twice, twice_line,
                         "Position " + std::to_string(k - 1) + " repeated (another one is left out)", markers ? 12 : 13});
    }
    for (const auto& c : cases) {
        write_file("st.txt", c.status);
        const ZetqonRun r = run_zetqon({"--statfile", "st.txt", "--snpfile", "herd.txt", "--save-clean", "--no-save-log"});
        EXPECT_EQ(r.status, 1) << c.what;
        const std::string tail = "\n>>> Diagnosis\nThe QC file is broken. Invalid format. Status=" + std::to_string(c.code) +
                                 "\n\nProgram halted.\n\n";
        if (c.line > 0)
            EXPECT_TRUE(r.out.ends_with("\n   [Error]   " + c.error + "; line = " + std::to_string(c.line) + "\n" + tail))
                << c.what << "\n" << r.out;
        else
            EXPECT_EQ(r.out.find("[Error]"), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_TRUE(r.out.ends_with(tail)) << c.what << "\n" << r.out;
        EXPECT_FALSE(kx::io::exists("herd.txt_clean")) << c.what;
    }
}

}  // namespace
