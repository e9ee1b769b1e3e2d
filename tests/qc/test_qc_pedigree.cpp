// The pedigree of ZETQON: loading into the ID table and into an integer table, the slot index
// and parent table, the three checks with the loop picture, the printout, the unknown-parent
// rules and the genotyped-parent links.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "params/params.hpp"
#include "qc/qc_args.hpp"
#include "qc/qc_pedigree.hpp"
#include "qc/qc_steps.hpp"
#include "util/io.hpp"

namespace {

using namespace kx::qc;
using kx::i4;
using kx::i8;
using kx::Mat;
using kx::Vec;
using kx::test::captured;

const std::array<i4, 3> kPositions = {1, 2, 3};

std::vector<std::string> lines_of(const std::string& file) {
    std::ifstream f(file);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

/// A pedigree loaded into a fresh table of 4-character keys, with its slot index and parent
/// table; the screen output and the log's text are kept.
struct Loaded {
    kx::Hashtable h;
    Vec<i8> slot;
    Mat<i4> parents;
    i4 status = -9;
    std::string screen, log;
};

Loaded load(const std::string& text, UpgPredicate rule = nullptr, i4 key_chars = 4) {
    {
        std::ofstream f("ped.txt");
        f << text;
    }
    Loaded r;
    kx::hashtable_init(r.h, (key_chars + 3) / 4, 64, 4, "mem", false);
    const int log = kx::io::open_new("load.log");
    r.screen = captured([&] { qc_pedigree_load("ped.txt", r.h, kPositions, key_chars, 1, r.status, log, rule); });
    kx::io::close(log);
    const i4 n = static_cast<i4>(r.h.nfilled);
    r.slot = Vec<i8>::bounds(0, n, -7);
    r.parents = Mat<i4>(2, n, -7);
    qc_pedigree_slot_index(r.h, r.slot);
    qc_pedigree_parent_table(r.h, r.parents);
    std::ifstream f("load.log");
    r.log.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return r;
}

std::vector<std::pair<i4, i4>> columns(const Mat<i4>& p) {
    std::vector<std::pair<i4, i4>> c;
    for (i4 j = 1; j <= p.cols(); ++j) c.emplace_back(p(1, j), p(2, j));
    return c;
}

using Cols = std::vector<std::pair<i4, i4>>;

class QcPedigree : public kx::test::ScratchDir {};

TEST_F(QcPedigree, EntriesInOrderOfFirstAppearanceAndTheParentTable) {
    const Loaded r = load("A S D\nB S D\nC A B\n");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.h.nfilled, 5);
    EXPECT_EQ(columns(r.parents), (Cols{{2, 3}, {0, 0}, {0, 0}, {2, 3}, {1, 4}}));
    // The slot index: element 0 stays 0, entries 1..5 have distinct slots.
    EXPECT_EQ(r.slot(0), 0);
    std::set<i8> slots;
    for (i4 e = 1; e <= 5; ++e) slots.insert(r.slot(e));
    EXPECT_EQ(slots.size(), 5u);
    EXPECT_EQ(slots.count(0), 0u);
    EXPECT_NE(r.screen.find("* Loading pedigree to hash table"), std::string::npos);
    EXPECT_NE(r.screen.find("   number of lines = 3"), std::string::npos);
}

TEST_F(QcPedigree, UnknownParentRules) {
    // Default: a parent 0 is unknown and gets no entry; with "negative" it is an animal named 0.
    EXPECT_EQ(columns(load("X 0 0\n").parents), (Cols{{0, 0}}));
    const Loaded neg = load("X 0 0\n", qc_upg_negative);
    ASSERT_EQ(neg.h.nfilled, 2);
    EXPECT_EQ(columns(neg.parents), (Cols{{2, 2}, {0, 0}}));
    // ...which then shows as a parent with no line of its own.
    i4 missing = -1;
    const std::string out = captured([&] { qc_pedigree_check_missing(neg.h, 1, missing); });
    EXPECT_EQ(missing, 1);
    EXPECT_NE(out.find(" Warning parent not present as animal = 0"), std::string::npos);

    struct Row {
        const char* text;
        bool zero, negative, zero_negative;
    };
    const Row rows[] = {{"0", true, false, true},    {"00", false, false, false}, {"-", false, true, true},
                        {"-0", false, true, true},   {"-17", false, true, true},  {"-1a", false, false, false},
                        {"", false, true, false},    {"A12", false, false, false}};
    for (const Row& row : rows) {
        std::string t = row.text;
        t.resize(8, ' ');
        EXPECT_EQ(is_true(qc_upg_zero(t, 8)), row.zero) << '"' << row.text << '"';
        EXPECT_EQ(is_true(qc_upg_negative(t, 8)), row.negative) << '"' << row.text << '"';
        EXPECT_EQ(is_true(qc_upg_zero_negative(t, 8)), row.zero_negative) << '"' << row.text << '"';
    }
    EXPECT_EQ(qc_upg_predicate_of("zero+negat"), &qc_upg_zero_negative);
    EXPECT_EQ(qc_upg_predicate_of("negative  "), &qc_upg_negative);
    EXPECT_EQ(qc_upg_predicate_of("zero      "), &qc_upg_zero);
}

TEST_F(QcPedigree, DuplicatedLinesLeadingZerosAndShortLines) {
    // Both parents known: the second line is reported, its line number is the status.
    const Loaded dup = load("A S D\nA S2 D2\n");
    EXPECT_EQ(dup.status, 2);
    EXPECT_NE(dup.screen.find("   [Error]   Line         2: Animal already stored (duplicated line) = A"),
              std::string::npos);
    // An unknown parent in the first line: no report, the second line's parents replace.
    const Loaded again = load("A S 0\nA S2 D2\n");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.parents(1, 1), 3);  // S2 = entry 3
    EXPECT_EQ(again.parents(2, 1), 4);
    // An ID starting with 0 is written to the log only; an ID 0 alone gives no warning.
    const Loaded zero = load("012 0 0\n");
    EXPECT_EQ(zero.screen.find("starting with 0"), std::string::npos);
    EXPECT_NE(zero.log.find("   [Warning] Line         1: animal ID starting with 0 = 012"), std::string::npos);
    EXPECT_EQ(count_of(zero.log, "starting with 0"), 1);
    // A line with too few fields is an error; nothing of it is entered.
    const Loaded shortline = load("A S D\nB S\nC A 0\n");
    EXPECT_EQ(shortline.status, 2);
    EXPECT_NE(shortline.screen.find("   [Error]   Line         2: too few number of fields = 2"), std::string::npos);
    EXPECT_EQ(shortline.h.nfilled, 4);  // A S D C
    EXPECT_EQ(columns(shortline.parents), (Cols{{2, 3}, {0, 0}, {0, 0}, {1, 0}}));
}

TEST_F(QcPedigree, IntegerTable) {
    struct Case {
        const char* text;
        i4 status;
        const char* message;
        Cols parents;
    };
    const Case cases[] = {
        {"1 0 0\n4 1 2\n", 2, "   [Error]   Line         2: animal ID outside 1 to 3 = 4", {{0, 0}, {0, 0}, {0, 0}}},
        {"2 5 -1\n", 1, "   [Error]   Line         1: negative dam ID = -1", {{0, 0}, {0, 0}, {0, 0}}},
        {"3 5 1\n", 0, "   number of lines             = 1", {{0, 0}, {0, 0}, {0, 1}}},
        {"2 x 1\n", 1, "   [Error]   Line         1: non-integer sire ID = x", {{0, 0}, {0, 0}, {0, 0}}},
        {"0 1 1\n", 1, "   [Error]   Line         1: 0 or negative animal ID = 0", {{0, 0}, {0, 0}, {0, 0}}},
        // A later line replaces the earlier one; a short line is reported and reading goes on.
        {"2 1 3\n3\n2 3 1\n", 2, "   [Error]   Line         2: too few number of fields = 1", {{0, 0}, {3, 1}, {0, 0}}},
    };
    for (const Case& c : cases) {
        {
            std::ofstream f("ped.txt");
            f << c.text;
        }
        Mat<i4> t(2, 3, 9);
        i4 st = -9;
        const std::string out = captured([&] { qc_pedigree_load_integer("ped.txt", t, kPositions, 1, st); });
        EXPECT_EQ(st, c.status) << c.text;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.text << out;
        EXPECT_EQ(columns(t), c.parents) << c.text;
    }
    // Without the zeroing, a code above the table is kept.
    {
        std::ofstream f("ped.txt");
        f << "3 5 1\n";
    }
    Mat<i4> t(2, 3, 9);
    i4 st = -9;
    (void)captured([&] { qc_pedigree_load_integer("ped.txt", t, kPositions, 1, st, std::nullopt, false); });
    EXPECT_EQ(t(1, 3), 5);
    // An unreadable file: status -1.
    (void)captured([&] { qc_pedigree_load_integer("absent.txt", t, kPositions, 1, st); });
    EXPECT_EQ(st, -1);
}

TEST_F(QcPedigree, SireDamInconsistency) {
    {
        const Loaded r = load("A S D\nB D S\nC D S\n");
        i4 count = -1;
        const std::string out =
            captured([&] { qc_pedigree_check_siredam(&r.h, r.parents, r.slot, 1, count); });
        EXPECT_EQ(count, 2);
        const auto a = out.find("   [Warning]   sire found as dam = D"), b = out.find("   [Warning]   dam found as sire = S");
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(b, std::string::npos);
        EXPECT_LT(a, b);
        EXPECT_NE(out.find(" warnings on sd out limited to 50 lines, check your log file"), std::string::npos);
    }
    {
        const Loaded r = load("A X X\n");
        i4 count = -1;
        const std::string out = captured([&] { qc_pedigree_check_siredam(&r.h, r.parents, r.slot, 1, count); });
        EXPECT_EQ(count, 1);
        EXPECT_NE(out.find("   [Warning]   dam found as sire = X"), std::string::npos);
    }
    // Integer codes: the code is printed.
    Mat<i4> p(2, 8, 0);
    p(1, 1) = 6;
    p(2, 1) = 7;
    p(1, 2) = 7;
    p(2, 2) = 6;
    i4 count = -1;
    const std::string out = captured([&] { qc_pedigree_check_siredam(nullptr, p, Vec<i8>(), 1, count); });
    EXPECT_EQ(count, 2);
    EXPECT_NE(out.find("   [Warning]   sire found as dam = 7\n"), std::string::npos);
    EXPECT_NE(out.find("   [Warning]   dam found as sire = 6\n"), std::string::npos);
}

TEST_F(QcPedigree, SixtyMissingParents) {
    std::string text;
    for (int k = 1; k <= 60; ++k) text.append("A").append(std::to_string(k)).append(" P").append(std::to_string(k)).append(" 0\n");
    const Loaded r = load(text);
    const int log = kx::io::open_new("check.log");
    i4 count = -1;
    const std::string out = captured([&] { qc_pedigree_check_missing(r.h, 1, count, log); });
    kx::io::close(log);
    EXPECT_EQ(count, 60);
    EXPECT_EQ(count_of(out, " Warning parent not present as animal = P"), 50);
    EXPECT_EQ(count_of(out, " ...I won't print more warnings about this, check the log file"), 1);
    std::ifstream f("check.log");
    const std::string logged((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(count_of(logged, " Warning parent not present as animal = P"), 60);
    EXPECT_EQ(count_of(logged, "I won't print"), 0);
}

TEST_F(QcPedigree, LoopsAndTheirPicture) {
    const auto loops = [](const Loaded& r, i4& result) {
        const int dot = kx::io::open_new("loop.dot");
        const std::string out =
            captured([&] { qc_pedigree_check_loops(&r.h, r.parents, r.slot, 1, result, std::nullopt, dot); });
        kx::io::close(dot);
        return out;
    };
    {
        const Loaded r = load("A B 0\nB A 0\n");
        i4 result = -1;
        const std::string out = loops(r, result);
        EXPECT_EQ(result, 1);
        EXPECT_NE(out.find(" Loops found - Problematic animals:\n  A B 0\n  B A 0\n"), std::string::npos) << out;
        // The IDs of the picture are quoted.
        EXPECT_EQ(lines_of("loop.dot"),
                  (std::vector<std::string>{"digraph pedigreeloop{", "  \"B\" -> \"A\"", "  \"A\" -> \"B\"", "}"}));
    }
    {
        const Loaded r = load("A S D\nB A D\n");
        i4 result = -1;
        (void)loops(r, result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(lines_of("loop.dot"), (std::vector<std::string>{"digraph pedigreeloop{", "// no loops found.", "}"}));
    }
    // A quote or backslash in an ID cannot end the quoted text.
    EXPECT_EQ(qc_dot_id("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // Integer codes.
    Mat<i4> p(2, 3, 0);
    p(1, 2) = 3;
    p(1, 3) = 2;
    i4 result = -1;
    const std::string out = captured([&] { qc_pedigree_check_loops(nullptr, p, Vec<i8>(), 1, result); });
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("  2 3 0\n  3 2 0\n"), std::string::npos) << out;
}

TEST_F(QcPedigree, Printout) {
    Mat<i4> p(2, 100, 0);
    for (i4 j = 1; j <= 100; ++j) p(1, j) = j - 1;
    const std::string some = captured([&] { qc_pedigree_print(p, 3, 2); });
    EXPECT_EQ(some,
              "Pedigree with 100 entries:\n"
              "       1       0       0\n       2       1       0\n       3       2       0\n"
              " skip...\n"
              "      99      98       0\n     100      99       0\n");
    const std::string all = captured([&] { qc_pedigree_print(p); });
    EXPECT_EQ(count_of(all, "\n"), 101);
}

TEST_F(QcPedigree, GenotypedParentsAndTheirCuts) {
    qc_context s;
    s.n_genotyped = 4;
    s.genotyped_parents = Mat<i4>(2, 4, 0);
    // 1 <- (2, 3), 2 <- (3, 0), 4 <- (1, 2)
    s.genotyped_parents(1, 1) = 2;
    s.genotyped_parents(2, 1) = 3;
    s.genotyped_parents(1, 2) = 3;
    s.genotyped_parents(1, 4) = 1;
    s.genotyped_parents(2, 4) = 2;
    s.animal_removed = Vec<i4>(4, qc_false);
    s.animal_removed(2) = qc_true;
    qc_unlink_removed_animals(s);
    const Cols once = columns(s.genotyped_parents);
    EXPECT_EQ(once, (Cols{{-2, 3}, {-3, 0}, {0, 0}, {1, -2}}));
    qc_unlink_removed_animals(s);
    EXPECT_EQ(columns(s.genotyped_parents), once);
    s.animal_removed(3) = qc_true;
    qc_unlink_removed_animals(s);
    EXPECT_EQ(columns(s.genotyped_parents), (Cols{{-2, -3}, {-3, 0}, {0, 0}, {1, -2}}));
}


/// The input steps, the pedigree step and the consistency step on ten genotyped animals
/// G01..G10 (positions 1..10) and the given pedigree; extra options after the files.
struct Steps {
    qc_context s;
    std::string out;
};

void run_steps(Steps& r, const std::string& pedigree, std::vector<std::string> extra = {}) {
    std::string geno;
    for (int k = 1; k <= 10; ++k) geno += (k < 10 ? "G0" : "G") + std::to_string(k) + " 0120\n";
    {
        std::ofstream("g.txt") << geno;
        std::ofstream("p.txt") << pedigree;
    }
    std::vector<std::string> args = {"--snpfile", "g.txt", "--pedfile", "p.txt", "--no-save-log"};
    args.insert(args.end(), extra.begin(), extra.end());
    kx::params::set_command_args(std::move(args));
    r.out = captured([&] {
        qc_register_options(r.s);
        qc_get_cmdarg(r.s);
        qc_check_cmdarg(r.s);
        qc_quick_checks(r.s);
        qc_genomic_checks(r.s);
        qc_genomic_read(r.s);
        qc_pedigree_checks(r.s);
        qc_check_genotype_pedigree(r.s);
    });
}

TEST_F(QcPedigree, GenotypesAgainstThePedigree) {
    {
        // Six genotyped animals without a line; G08's sire is genotyped (position 7), its dam
        // is not.
        Steps r;
        run_steps(r, "G07 S1 D1\nG08 G07 D2\nG09 S1 D1\nG10 S1 D1\n");
        EXPECT_NE(r.out.find("   genotyped not in pedigree   = 6 (60.0 % of genotyped animals)"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("   genotyped w/unknwon parent  = 6 (60.0 % of genotyped animals)"), std::string::npos);
        EXPECT_NE(r.out.find("   NOTE: More than 50% of genotyped animals have missing pedigree."), std::string::npos);
        EXPECT_EQ(r.s.genotyped_parents(1, 8), 7);
        EXPECT_EQ(r.s.genotyped_parents(2, 8), 0);
        EXPECT_EQ(r.s.xrefid_numbers(10), 10);
        // The picture of a pedigree without loops.
        EXPECT_EQ(lines_of("qc_pedigree_loop.dot").size(), 3u);
    }
    {
        // Half without a line, half with both parents: 50.0 % is not more than half.
        Steps r;
        run_steps(r, "G06 S1 D1\nG07 S1 D1\nG08 S1 D1\nG09 S1 D1\nG10 S1 D1\n");
        EXPECT_NE(r.out.find("   genotyped not in pedigree   = 5 (50.0 % of genotyped animals)"), std::string::npos);
        EXPECT_EQ(r.out.find("NOTE:"), std::string::npos);
    }
    {
        // A dry run names the checks in order and opens nothing.
        std::remove("qc_pedigree_loop.dot");
        Steps r;
        run_steps(r, "G06 S1 D1\n", {"--dry-run"});
        const char* order[] = {"Load pedigree data to a hash table in memory.", "Check parents not found in the \"animal\" colum.",
                               "Check if sires/dams apper in the both columns.", "Check pedigree loops (cyclic references).",
                               "Check consistency between marker and pedigree files."};
        std::size_t at = 0;
        for (const char* t : order) {
            const auto p = r.out.find(t, at);
            ASSERT_NE(p, std::string::npos) << t;
            at = p;
        }
        EXPECT_FALSE(std::ifstream("qc_pedigree_loop.dot").good());
    }
}


TEST_F(QcPedigree, GenotypesAgainstAnIntegerPedigree) {
    // Renumbered IDs: G0k is pedigree animal 10 + k; G02's sire is G01 (genotyped at position
    // 1), its dam 3 is not genotyped; G03 has both parents unknown.
    std::string xref, ped = "1 0 0\n2 0 0\n3 0 0\n";
    for (int k = 1; k <= 10; ++k) xref += std::to_string(10 + k) + (k < 10 ? " G0" : " G") + std::to_string(k) + "\n";
    for (int k = 4; k <= 10; ++k) ped += std::to_string(k) + " 0 0\n";
    ped += "11 1 2\n12 11 3\n13 0 0\n";
    for (int k = 14; k <= 20; ++k) ped += std::to_string(k) + " 1 2\n";
    std::ofstream("x.txt") << xref;
    {
        Steps r;
        run_steps(r, ped, {"--xrefid", "x.txt"});
        EXPECT_NE(r.out.find("   format                      = sequential (renumbered) integer IDs"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("   genotyped w/unknwon parent  = 1 (10.0% of genotyped animals)"), std::string::npos);
        EXPECT_EQ(r.s.genotyped_parents(1, 2), 1);
        EXPECT_EQ(r.s.genotyped_parents(2, 2), 0);
        EXPECT_EQ(r.s.genotyped_parents(1, 4), 0);  // parent 1 is not genotyped
    }
    {
        // A renumbered ID outside the pedigree for the first animal: reported at once.
        std::ofstream("x.txt") << "0 G01\n" + xref.substr(xref.find('\n') + 1);
        Steps r;
        run_steps(r, ped, {"--xrefid", "x.txt"});
        EXPECT_NE(r.out.find("   [Error]   Invalid genotyped ID in XrefID"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("   genotyped w/unknwon parent  = 0 (.0% of genotyped animals)"), std::string::npos);
    }
}

}  // namespace
