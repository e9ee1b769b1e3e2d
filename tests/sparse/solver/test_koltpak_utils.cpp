// The package utilities: printed lines worked by hand, element access and transfers
// against dense matrices, checks, trees, small kernels, matrix files written and read
// back, the tree graph and the sparsity pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/fuzz_seed.hpp"
#include "common/kx_test.hpp"
#include "common/record_file.hpp"
#include "common/small_fs.hpp"
#include "sparse/solver/fixtures/factor_fixture.hpp"
#include "sparse/solver/fixtures/kolt_test_util.hpp"
#include "sparse/solver/koltpak.hpp"
#include "sparse/solver/koltpak_util.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::test::kolt {
namespace {
using kx::test::captured;
using kx::test::run_captured;
using kx::test::slurp;

using Ija = UpperIja;
Ija upper(const Mat<double>& m) { return upper_ija(m); }


/// A state holding the factor (task 40) of m.
struct Factored {
    // Kept as a member because the tests load, gather and compare with these same arrays after the
    // constructor has returned.
    Ija m;
    kolt_state st;
    // Starts at -1, so a test that asserts 0 also proves that the call wrote the code.
    i4 err = -1;
    // Runs the given task once on the upper triangle of d. The argument block takes addresses and
    // lengths of the member arrays rather than copies, so m has to be filled first, which the
    // initialiser list does. A test checks err before it uses st.
    explicit Factored(const Mat<double>& d, i4 task = 40) : m(upper(d)) {
        i4 n = m.n, v = 0;
        KoltpakArgs<i4> g;
        g.n = &n;
        g.ia = {m.ia.data(), static_cast<std::size_t>(m.ia.size())};
        g.ja = {m.ja.data(), static_cast<std::size_t>(m.ja.size())};
        g.a = {m.a.data(), static_cast<std::size_t>(m.a.size())};
        g.error = &err;
        g.verbose = &v;
        koltpak_ia4(task, g, st);
    }
};

// Symmetric, and each diagonal exceeds the sum of the rest of its row (4 > 3, 5 > 2, 6 > 3), so
// the matrix is positive definite. No entry is zero, so its factor is a full triangle under any
// ordering, which lets the tests expect one supernode of width 3.
Mat<double> dense3() {
    Mat<double> a(3, 3);
    const double v[3][3] = {{4, 1, 2}, {1, 5, 1}, {2, 1, 6}};
    for (i4 i = 1; i <= 3; ++i)
        for (i4 j = 1; j <= 3; ++j) a(i, j) = v[i - 1][j - 1];
    return a;
}

// ---------------------------------------------------------------- printers
TEST(KoltPrint, HandWorkedLines) {
    Mat<double> d(3, 3);
    d(1, 1) = 1;
    d(2, 2) = 2;
    d(3, 3) = -3;
    const Ija m = upper(d);
    // The title loses its trailing blanks, and with no format given each value takes ten
    // characters with five decimals.
    EXPECT_EQ(captured([&] { kolt_print_ija<i4>(3, m.ia.data(), m.ja.data(), m.a.data(), "T  "); }),
              "T\n   1.00000   0.00000   0.00000\n   0.00000   2.00000   0.00000\n   0.00000   0.00000  -3.00000\n");
    // Blanks around an item format do not count; a group item is repeated.
    EXPECT_EQ(kolt_row_format("  F11.5  "), "(100F11.5)");
    EXPECT_EQ(kolt_row_format("(G13.5)"), "(100(G13.5))");
    EXPECT_EQ(kolt_row_format(std::nullopt), "(100F10.5)");
    // n = 0: the title only; the one-line vector adds one empty line.
    EXPECT_EQ(captured([&] { kolt_print_matrix_n(0, nullptr, "t"); }), "t\n");
    EXPECT_EQ(captured([&] { kolt_print_vector(0, nullptr, "t"); }), "t\n\n");
    const std::vector<r8> v = {1.5, -2.25};
    // One call puts both values on one line; the flag in the next call gives each value a line of
    // its own.
    EXPECT_EQ(captured([&] { kolt_print_vector(2, v.data(), std::nullopt, "F6.2"); }), "  1.50 -2.25\n");
    EXPECT_EQ(captured([&] { kolt_print_vector(2, v.data(), std::nullopt, "F6.2", true); }), "  1.50\n -2.25\n");
    const std::vector<i4> p = {2, 1};
    // Line k shows v(p(k)): p = (2, 1) puts v(2) = -2.25 first.
    EXPECT_EQ(captured([&] { kolt_print_vector_perm(2, v.data(), p.data(), std::nullopt, "F6.2"); }),
              " -2.25\n  1.50\n");
}

TEST(KoltPrint, RowsOfMoreThanOneHundredValues) {
    // A row of 101 values: a 1 x 101 array.
    Mat<double> row(1, 101);
    // F3.0 writes a zero as " 0.", three characters. The row format repeats its item 100 times, so
    // value 101 begins a second line.
    const std::string out = captured([&] { kolt_print_matrix(1, row, std::nullopt, "F3.0"); });
    std::string l100;
    for (int k = 0; k < 100; ++k) l100 += " 0.";
    EXPECT_EQ(out, l100 + "\n 0.\n");
    // Pattern printers keep the whole row on one line.
    std::vector<i4> ia(102), ja(101);
    for (i4 i = 0; i < 101; ++i) {
        ia[static_cast<std::size_t>(i)] = i + 1;
        ja[static_cast<std::size_t>(i)] = i + 1;
    }
    // The pointers are 1-based and the last one is one past the final entry: 101 entries give 102.
    ia[101] = 102;
    // With 1 as the last argument the marks stand side by side, while the small patterns of the
    // next test have a blank before each mark. Row 1 of a diagonal pattern is thus one "o" and 100
    // dots.
    const std::string pat = captured([&] { kolt_print_ija_pattern<i4>(101, ia.data(), ja.data(), nullptr, nullptr, {}, 1); });
    EXPECT_EQ(pat.substr(0, pat.find('\n')), "o" + std::string(100, '.'));
}

TEST(KoltPrint, PatternsPackedAndPanels) {
    // Row 1 holds (1,1), a stored zero at (1,2) and (1,3) twice (the first counts).
    const std::vector<i4> ia = {1, 5, 6, 7}, ja = {1, 2, 3, 3, 2, 3};
    const std::vector<r8> a = {1, 0, 7, 9, 2, 3};
    // Only the upper triangle is stored, and the printer mirrors it: the zero stored at (1,2) also
    // appears as "z" at (2,1). A position that is not stored shows a dot.
    EXPECT_EQ(captured([&] { kolt_print_ija_pattern<i4>(3, ia.data(), ja.data(), a.data()); }),
              " o z o\n z o .\n o . o\n");
    // Without values a stored zero can't be told from another entry, so (1,2) now shows "o".
    EXPECT_EQ(captured([&] { kolt_print_ija_pattern<i4>(3, ia.data(), ja.data(), nullptr, nullptr, {}, 10); }),
              " o o o\n o o .\n o . o\n");
    // The repeated (1,3) prints 7, its first value, and not 9 or the sum 16.
    EXPECT_EQ(captured([&] { kolt_print_ija<i4>(3, ia.data(), ja.data(), a.data(), {}, "F3.0"); }),
              " 1. 0. 7.\n 0. 2. 0.\n 7. 0. 3.\n");
    const std::vector<i4> p = {3, 2, 1};
    // Position (i,j) shows element (p(i), p(j)). Reversing the order moves the 3 from (3,3) to
    // (1,1), and leaves 7 in the corners because the matrix is symmetric.
    EXPECT_EQ(captured([&] { kolt_print_ija_perm<i4>(3, ia.data(), ja.data(), a.data(), p.data(), {}, "F3.0"); }),
              " 3. 0. 7.\n 0. 2. 0.\n 7. 0. 1.\n");
    // Packed lower triangle of order 3: (1,1) (2,1) (3,1) (2,2) (3,2) (3,3).
    const std::vector<r8> packed = {1, 2, 3, 4, 5, 6};
    // The packed triangle runs down the columns, so 4 is (2,2). Positions above the diagonal have
    // no storage and print as 0.
    EXPECT_EQ(captured([&] { kolt_print_packed(3, packed.data(), {}, "F3.0"); }), " 1. 0. 0.\n 2. 4. 0.\n 3. 5. 6.\n");
    // Order 3 in c = 2 panels of d = 2: panel 1 holds rows 1..4 of columns 1, 2; panel 2
    // rows 3, 4 of column 3 (and its spare column).
    std::vector<r8> x(12);
    // Each slot holds its own 1-based position, so the printed grid shows where every element
    // lives. Panel 1 fills slots 1 to 8 and panel 2 starts at 9, which is (3,3). The 5 at (1,2) is
    // a slot above the diagonal but inside the first panel, and it is printed as stored.
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = static_cast<r8>(k + 1);
    EXPECT_EQ(captured([&] { kolt_print_panels(3, x.data(), 2, 2, {}, "F3.0"); }),
              " 1. 5. 0.\n 2. 6. 0.\n 3. 7. 9.\n");
    Mat<double> m58(5, 8);
    // The first argument limits the rows, while the columns come from the matrix: 3 of the 5 rows,
    // with all 8 columns. The permuted printer below uses the order for both directions and
    // accepts a null permutation.
    EXPECT_EQ(captured([&] { kolt_print_matrix(3, m58, {}, "F3.0"); }),
              " 0. 0. 0. 0. 0. 0. 0. 0.\n 0. 0. 0. 0. 0. 0. 0. 0.\n 0. 0. 0. 0. 0. 0. 0. 0.\n");
    EXPECT_EQ(captured([&] { kolt_print_matrix_perm(3, m58, nullptr, {}, "F3.0"); }),
              " 0. 0. 0.\n 0. 0. 0.\n 0. 0. 0.\n");
}

// ---------------------------------------------------------------- the factor
TEST(KoltPrint, FactorGridsOfOneSupernode) {
    // build_factor puts the matrix values into the factor's storage layout without eliminating
    // anything, so expected values can be read straight from dense3. A panel width of 256 exceeds
    // the 3 columns, which keeps the supernode an ordinary column-major block.
    TestFactor t = build_factor(dense3(), 256);
    const Sx2Ref f = t.ref();
    // Each column of the block takes three slots, with those above the diagonal left unused.
    // Column 2 therefore starts at slot 4 and its diagonal (2,2) is at 5; (3,3) is at 9.
    EXPECT_EQ(captured([&] { kolt_print_factor_positions(f); }), "   1   0   0\n   2   5   0\n   3   6   9\n");
    EXPECT_EQ(captured([&] { kolt_print_sx2_pattern(f, "P"); }), "P\n o . .\n o o .\n o o o\n");
    EXPECT_EQ(captured([&] { kolt_print_factor_snodes(f, {}, "I2"); }), " 1 0 0\n 1 1 0\n 1 1 1\n");
}

TEST(KoltPrint, StateBoundPrintersFollowTheStatus) {
    kolt_state fresh;
    EXPECT_EQ(captured([&] { kolt_print_factor({}, {}, {}, {}, fresh); }), "");
    EXPECT_EQ(captured([&] { kolt_print_perm({}, {}, fresh); }), "");
    // The printers initialise an untouched state themselves. That leaves status 1, which is too
    // early for either of them to print.
    EXPECT_EQ(fresh.iparm(1), 1);
    // Status 20: permutations only.
    Mat<double> d(45, 45);
    // A diagonal matrix of order 45 is enough here, as the test looks at line lengths and not at
    // the ordering chosen.
    for (i4 i = 1; i <= 45; ++i) d(i, i) = 2.0;
    Factored s20(d, 20);
    ASSERT_EQ(s20.err, 0);
    // At status 20 there are no factor values yet, so the factor printer stays silent while the
    // permutation printer already works.
    EXPECT_EQ(captured([&] { kolt_print_factor({}, {}, {}, {}, s20.st); }), "");
    const std::string perm = captured([&] { kolt_print_perm({}, {}, s20.st); });
    std::vector<std::string> lines;
    std::stringstream ss(perm);
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "");
    // 45 numbers of three characters each, 30 to a line, fill one line of 90 characters and one of
    // 45. Two such pairs and the empty title line make the five lines.
    EXPECT_EQ(lines[1].size(), 90u);
    EXPECT_EQ(lines[2].size(), 45u);
    // Status 30: values by default (title line empty), positions wins over supernodes.
    Factored f(dense3());
    ASSERT_EQ(f.err, 0);
    // Both grid flags are set, and the positions are printed. The grid can be compared in full
    // because a dense matrix has the same factor layout whatever permutation the analysis picked.
    const std::string pos = captured([&] { kolt_print_factor({}, {}, true, true, f.st); });
    EXPECT_EQ(pos, "\n    1    0    0\n    2    5    0\n    3    6    9\n");
    // With the position flag false the supernode numbers appear; each is 1, since the three
    // columns form one supernode.
    const std::string sn = captured([&] { kolt_print_factor("S", {}, false, true, f.st); });
    EXPECT_EQ(sn, "S\n    1    0    0\n    1    1    0\n    1    1    1\n");
    const std::string vals = captured([&] { kolt_print_factor({}, "F8.3", {}, {}, f.st); });
    EXPECT_EQ(vals.substr(0, 1), "\n");
    // The factor values depend on the ordering chosen, so only the shape is checked: a title line
    // and three rows.
    EXPECT_EQ(std::count(vals.begin(), vals.end(), '\n'), 4);
}

TEST(KoltPrint, LayoutOfOrdinaryAndPanelPackedSupernodes) {
    // Width 3 with p = 2: one panel-packed supernode, K = 2 (blocks 4x2 then 2x2).
    TestFactor t = build_factor(dense3(), 2);
    // The width 3 exceeds p = 2, so the supernode is cut into ceil(3/2) = 2 blocks. The first is 4
    // x 2 with row 4 as padding and takes positions 1 to 8, so the second starts at 9. In that one
    // only the 6 is an element; the other three slots are padding.
    const std::string out = captured([&] { print_sx2_layout(io::STDOUT, t.ref(), "L"); });
    EXPECT_EQ(out,
              "L\n"
              "D nt,nb=  3  4;  SN=    1;  jfst-jlst   1   3;  BI,BJ=  0  1;  posT=    1\n"
              "  4.00  0.00\n  1.00  5.00\n  2.00  1.00\n  0.00  0.00\n"
              "D nt,nb=  3  2;  SN=    1;  jfst-jlst   1   3;  BI,BJ=  0  2;  posT=    9\n"
              "  6.00  0.00\n  0.00  0.00\n");
    // Width 3 with p = 3: ordinary, no rows below.
    TestFactor o = build_factor(dense3(), 3);
    // The width equals p, so the supernode stays ordinary. Its 3 x 3 triangle takes positions 1 to
    // 9, and the part below starts at 10 although it has no rows.
    const std::string ord = captured([&] { print_sx2_layout(io::STDOUT, o.ref()); });
    EXPECT_EQ(ord,
              "T nt,nb=  3  0;  SN=    1;  jfst-jlst   1   3;  BI,BJ=  0  0;  posT=    1\n"
              "  4.00  0.00  0.00\n  1.00  5.00  0.00\n  2.00  1.00  6.00\n"
              "B nt,nb=  3  0;  SN=    1;  jfst-jlst   1   3;  BI,BJ=  0  0;  posB=   10\n");
    // Values of 1000 or more do not fit F6.2.
    o.elnz[0] = 1234.0;
    EXPECT_NE(captured([&] { print_sx2_layout(io::STDOUT, o.ref()); }).find("******"), std::string::npos);
}

TEST(KoltPrint, DumpsTextAndBinary) {
    Factored f(random_spd(12, 0.3, 5));
    ASSERT_EQ(f.err, 0);
    const std::string dir = ::testing::TempDir();
    // The names are appended directly because TempDir() ends with a path separator.
    const std::string txt = dir + "kpk_dump.txt", bin = dir + "kpk_dump.bin";
    io::OpenOpts o;
    o.status = io::Status::Replace;
    const int u = io::open_new(txt, o);
    kolt_dump_factor(u, {}, {}, {}, f.st);
    // The channel is closed before the file is read back, so that buffered lines have reached it.
    io::close(u);
    const std::string text = slurp(txt);
    EXPECT_EQ(text.substr(0, 1), "\n");  // no title: an empty line first
    // One line is the title; the others are one for each element, and iparm(54) holds that count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') - 1, f.st.iparm(54));
    // Each record: I8, 2I10, F11.5 = 39 characters.
    EXPECT_EQ(text.find('\n', 1) - 1, 39u);
    o.form = io::Form::Unformatted;
    const int b = io::open_new(bin, o);
    // For a binary dump the title goes to standard output, not to the file, so the loop below
    // finds nothing but element records.
    const std::string title_out = captured([&] { kolt_dump_factor(b, "B", {}, true, f.st); });
    EXPECT_EQ(title_out, "B\n");
    io::rewind(b);
    i8 records = 0;
    std::vector<char> rec;
    double sum_sq_diag = 0;
    while (io::read_record_raw(b, rec) == io::ReadStatus::Ok) {
        // Three 4-byte integers and one 8-byte value: 12 + 8 = 20 bytes without padding.
        ASSERT_EQ(rec.size(), 20u);
        i4 s, i, j;
        double v;
        // The value starts at offset 12, which is not a multiple of 8, so the fields are copied
        // out with memcpy rather than read through a cast pointer.
        std::memcpy(&s, rec.data(), 4);
        std::memcpy(&i, rec.data() + 4, 4);
        std::memcpy(&j, rec.data() + 8, 4);
        std::memcpy(&v, rec.data() + 12, 8);
        // The comparison can be exact because the binary record carries the full double, unlike
        // the five decimals of the text form.
        EXPECT_EQ(v, kolt_get_factor_element(i, j, nullptr, f.st));
        if (i == j) sum_sq_diag += v;
        ++records;
    }
    io::close(b);
    EXPECT_EQ(records, f.st.iparm(54));
    // The matrix is positive definite, so its pivots are positive and so is their sum. A dump that
    // lost the diagonal records would leave 0.
    EXPECT_GT(sum_sq_diag, 0);
}

TEST(KoltPrint, OneSupernodeDump) {
    TestFactor t = build_factor(dense3(), 256);
    // Supernode 1 of a 3x3 matrix with row 3 below: make a 2-column supernode with one row below.
    Mat<double> d(3, 3);
    d(1, 1) = 4;
    d(2, 2) = 5;
    d(3, 3) = 6;
    d(1, 2) = d(2, 1) = 1;
    d(2, 3) = d(3, 2) = 2;
    d(1, 3) = d(3, 1) = 3;
    // With 2 as the third argument the three columns are split after the second: supernode 1 has
    // columns 1 and 2 with row 3 below, and supernode 2 has column 3. All three off-diagonal
    // entries are non-zero, so each of them shows up in the dump.
    t = build_factor(d, 256, 2);
    ASSERT_EQ(t.ns, 2);
    // The line after the title is a heading and not an element: (2,1) follows later with its own
    // value 1.0. The elements then come column by column from the diagonal down, as supernode,
    // row, column and value.
    const std::string out = captured([&] { dump_sx2_snode(io::STDOUT, 1, t.ref(), "one", "F4.1"); });
    EXPECT_EQ(out,
              "one\n"
              "       1         2         1 0.0\n"
              "       1         1         1 4.0\n"
              "       1         2         1 1.0\n"
              "       1         3         1 3.0\n"
              "       1         2         2 5.0\n"
              "       1         3         2 2.0\n");
}

// ---------------------------------------------------------------- element access and transfers
TEST(KoltAccess, LoadGetSetAgainstTheDenseMatrix) {
    const Mat<double> d = random_spd(25, 0.2, 11);
    // Task 20 stops after the analysis, so the storage layout and the permutations exist but no
    // elimination has changed the values loaded below.
    Factored f(d, 20);
    ASSERT_EQ(f.err, 0);
    i4 err = -1;
    kolt_load_matrix(f.m.n, f.m.ia.data(), f.m.ja.data(), f.m.a.data(), err, f.st);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(f.st.iparm(1), 20);  // a load leaves the status
    // Get needs status 30: below it, zero and position 0.
    i4 pos = 7;
    EXPECT_EQ(kolt_get_factor_element(1, 1, &pos, f.st), 0.0);
    EXPECT_EQ(pos, 0);
    // The getter looks at the status, not at where the values came from. Raising it by hand makes
    // the loaded, uneliminated values readable and lets the loop compare them exactly with d.
    f.st.iparm(1) = 30;  // the loaded matrix read as if it were the factor
    const Vec<i4>& iperm = *f.st.iperm;
    for (i4 i = 1; i <= 25; ++i)
        for (i4 j = 1; j <= 25; ++j) {
            // The storage uses factor numbering, and iperm maps an equation of the matrix to its
            // place there. Pairs with u < v are skipped because only the lower triangle is kept;
            // as d is symmetric, the same pair is covered when i and j change places.
            const i4 u = iperm(i), v = iperm(j);
            if (u < v) continue;
            const r8 got = kolt_get_factor_element(u, v, &pos, f.st);
            // A non-zero of the matrix must have a slot. A zero may have one too, as fill or
            // inside a supernode, or may have none and read as 0.0 with position 0; the test
            // therefore asks for a position only when d(i,j) is non-zero.
            if (d(i, j) != 0.0) {
                EXPECT_GT(pos, 0);
            }
            EXPECT_EQ(got, d(i, j));
        }
    EXPECT_EQ(kolt_get_factor_element(1, 2, &pos, f.st), 0.0);  // i < j
    EXPECT_EQ(pos, 0);
    // Written through the state and read back through the getter, which shows that both use the
    // same slot.
    kolt_set_factor_element(3, 3, 42.0, &pos, f.st);
    EXPECT_GT(pos, 0);
    EXPECT_EQ(kolt_get_factor_element(3, 3, nullptr, f.st), 42.0);
    // Wrong sizes and too early.
    kolt_load_matrix(24, f.m.ia.data(), f.m.ja.data(), f.m.a.data(), err, f.st);
    // The state was analysed for 25 equations, so an order of 24 is refused with code 4.
    EXPECT_EQ(err, 4);
    kolt_state fresh;
    // Initialised but never analysed: there is no layout to load into, which gives code 3 rather
    // than 4.
    fresh.ensure_init();
    kolt_load_matrix(f.m.n, f.m.ia.data(), f.m.ja.data(), f.m.a.data(), err, fresh);
    EXPECT_EQ(err, 3);
    EXPECT_EQ(kolt_version(), "1.1.8           ");
    // The array has room for 3 of 25 equations. It is returned filled with zeros, not with the
    // first three numbers, and the 9s show that it was written.
    std::vector<i4> short_out(3, 9);
    kolt_get_sol2snode(short_out, f.st);
    EXPECT_EQ(short_out, std::vector<i4>(3, 0));
    // Here a short array is treated differently: ip has room for 10 entries and receives the first
    // 10 of the inverse permutation, while perm is filled completely.
    std::vector<i4> perm(25), ip(10);
    kolt_get_perm(perm, ip, f.st);
    for (i4 k = 1; k <= 10; ++k) EXPECT_EQ(ip[static_cast<std::size_t>(k - 1)], iperm(k));
    for (i4 k = 1; k <= 25; ++k) EXPECT_EQ(iperm(perm[static_cast<std::size_t>(k - 1)]), k);
}

TEST(KoltAccess, FactorElementsReproduceTheMatrix) {
    const Mat<double> d = random_spd(20, 0.25, 3);
    Factored f(d);
    ASSERT_EQ(f.err, 0);
    const i4 n = 20;
    const Vec<i4>& perm = *f.st.perm;
    // L D L' = P A P' with the elements read one by one (LDL form: unit diagonal).
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= i; ++j) {
            // L is lower triangular and j <= i, so the terms beyond k = j are zero and the sum
            // stops there. The getter returns the pivot D(k,k) for a diagonal element, so the unit
            // diagonal of L has to be put in by hand.
            double s = 0;
            for (i4 k = 1; k <= j; ++k) {
                const double lik = i == k ? 1.0 : kolt_get_factor_element(i, k, nullptr, f.st);
                const double ljk = j == k ? 1.0 : kolt_get_factor_element(j, k, nullptr, f.st);
                s += lik * kolt_get_factor_element(k, k, nullptr, f.st) * ljk;
            }
            // perm(i) is the equation of the matrix that stands at place i of the factor. The
            // tolerance covers the rounding of the elimination and of this sum.
            EXPECT_NEAR(s, d(perm(i), perm(j)), 1e-10) << i << "," << j;
        }
}

TEST(KoltAccess, LoadGatherWriteOutAndCheck) {
    const Mat<double> d = random_spd(16, 0.3, 21);
    TestFactor t = build_factor(d, 3);
    const Sx2Ref f = t.ref();
    const Ija m = upper(d);
    std::vector<i4> iperm(16);
    // The identity permutation makes factor numbering equal to matrix numbering, so the results
    // below can be compared with d(i, j) directly.
    for (i4 i = 0; i < 16; ++i) iperm[static_cast<std::size_t>(i)] = i + 1;
    i4 err = -1;
    std::vector<i8> pos(m.a.size());
    // Adds each entry of the upper triangle to its slot and reports in pos where it went. The
    // later gather and check must find these same positions.
    kolt_ija_to_sx2_ia4(16, m.ia.data(), m.ja.data(), m.a.data(), iperm.data(), f, t.iszero.data(), err, pos.data());
    ASSERT_EQ(err, 0);
    // Filled with -1.0, so an entry that the gather missed would not match.
    std::vector<r8> back(m.a.size(), -1.0);
    std::vector<i8> pos2(m.a.size());
    // The reverse of the load: for each entry of the structure it fetches the value from its slot.
    // Values were moved without arithmetic on distinct entries, so the comparison is exact.
    kolt_sx2_gather_i4(16, m.ia.data(), m.ja.data(), back.data(), iperm.data(), f, err, pos2.data());
    EXPECT_EQ(err, 0);
    EXPECT_EQ(back, m.a);
    EXPECT_EQ(pos2, pos);
    // The check of the freshly loaded storage passes and gives the same positions.
    std::vector<i8> ia8(m.ia.begin(), m.ia.end()), ja8(m.ja.begin(), m.ja.end()), ip8(iperm.begin(), iperm.end());
    std::vector<i8> pos3(m.a.size());
    // This check takes 8-byte indices, hence the widened copies of the three index arrays.
    EXPECT_EQ(captured([&] { kolt_check_factor(16, ia8.data(), ja8.data(), m.a.data(), ip8.data(), f, err, pos3.data()); }),
              "check: done.\n");
    EXPECT_EQ(pos3, pos);
    std::vector<r8> wrong = m.a;
    // Changing one value is enough to make the check stop. run_captured turns the stop into a
    // result the test can inspect; the first 34 characters are the fixed part of the message.
    wrong[3] += 1.0;
    const auto r = run_captured([&] { kolt_check_factor(16, ia8.data(), ja8.data(), wrong.data(), ip8.data(), f, err); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.stop.substr(0, 34), "different values between L and A: ");
    // Write-out: the storage as rows of factor numbering, against the dense lower triangle.
    std::vector<i4> ia(17), ja(static_cast<std::size_t>(t.elnz.size())), cnt(16);
    // Sized by the whole storage, which is an upper bound: each element written has its own slot,
    // and padding slots only add to the size.
    std::vector<r8> a(t.elnz.size());
    kolt_sx2_to_ija_ia4(f, ia.data(), ja.data(), a.data());
    // Counts the stored elements by factor row, whereas ia groups them by factor column. The loop
    // below recounts them from ja to compare the two views.
    kolt_sx2_row_counts(f, cnt.data());
    std::vector<i4> per_row(16, 0);
    for (i4 j = 1; j <= 16; ++j) {
        EXPECT_EQ(ja[static_cast<std::size_t>(ia[static_cast<std::size_t>(j - 1)] - 1)], j);  // diagonal first
        for (i4 k = ia[static_cast<std::size_t>(j - 1)]; k < ia[static_cast<std::size_t>(j)]; ++k) {
            const i4 i = ja[static_cast<std::size_t>(k - 1)];
            // Stored positions where the matrix has a zero are written too, and they match because
            // d(i, j) is 0.0 there.
            EXPECT_EQ(a[static_cast<std::size_t>(k - 1)], d(i, j));
            ++per_row[static_cast<std::size_t>(i - 1)];
        }
    }
    EXPECT_EQ(per_row, cnt);
    // Dropping zeros keeps exactly the non-zeros of the lower triangle.
    kolt_sx2_to_ija_ia4(f, ia.data(), ja.data(), a.data(), true);
    i8 nz = 0;
    for (i4 j = 1; j <= 16; ++j)
        for (i4 i = j; i <= 16; ++i) nz += d(i, j) != 0.0;
    // The last pointer is one past the final entry, so subtracting 1 gives the number of entries
    // written.
    EXPECT_EQ(ia[16] - 1, nz);
    // Masked: a flagged row is written with 0.0.
    std::vector<i4> flags(16, 0);
    // Index 4 is equation 5. A flag of -1 takes the equation out and 0 keeps it.
    flags[4] = -1;
    kolt_sx2_to_ija_masked_ia4(f, flags.data(), ia.data(), ja.data(), a.data());
    // The first entry of a row is its diagonal, so this reads element (5,5).
    EXPECT_EQ(a[static_cast<std::size_t>(ia[4] - 1)], 0.0);
    // An excluded equation loads as a unit row.
    kolt_ija_to_sx2_ia4(16, m.ia.data(), m.ja.data(), m.a.data(), iperm.data(), f, flags.data(), err);
    // f refers to the storage owned by t, so t.get sees what was loaded through f. The diagonal
    // becomes 1 and the column below it 0, which decouples equation 5 without changing the layout.
    EXPECT_EQ(t.get(5, 5), 1.0);
    for (i4 i = 6; i <= 16; ++i) EXPECT_EQ(t.get(i, 5), 0.0);
}

TEST(KoltAccess, SparseInverseDumpFiles) {
    const Mat<double> d = random_spd(9, 0.4, 8);
    TestFactor t = build_factor(d, 2);
    const Ija m = upper(d);
    std::vector<i8> ia(m.ia.begin(), m.ia.end()), ja(m.ja.begin(), m.ja.end()), ip(9);
    for (i4 i = 0; i < 9; ++i) ip[static_cast<std::size_t>(i)] = i + 1;
    // A value that differs from the zeros a failed lookup could give, so the comparison below
    // shows that every entry was overwritten.
    std::vector<r8> a(m.a.size(), -7.0);
    const std::filesystem::path old = std::filesystem::current_path();
    // The dump writes files with fixed names into the current directory. The test moves to the
    // temporary directory for that and goes back at the end, since the directory is shared by the
    // whole process.
    std::filesystem::current_path(::testing::TempDir());
    i4 err = -1;
    kolt_spinv_dump(9, ia.data(), ja.data(), a.data(), ip.data(), t.ref(), err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(a, m.a);  // the loaded storage gives the matrix back
    const i8 nnz = static_cast<i8>(m.a.size());
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.form = io::Form::Unformatted;
    const int u = io::open_new("spinv.out5", o);
    i8 h[3] = {0, 0, 0};
    // The first record has three 8-byte integers: the order, the number of entries and -1. After
    // it comes one record for each value, in the order of the matrix arrays.
    ASSERT_EQ(io::read_record(u, h[0], h[1], h[2]), io::ReadStatus::Ok);
    EXPECT_EQ(h[0], 9);
    EXPECT_EQ(h[1], nnz);
    EXPECT_EQ(h[2], -1);
    for (i8 k = 0; k < nnz; ++k) {
        r8 v = 0;
        ASSERT_EQ(io::read_record(u, v), io::ReadStatus::Ok);
        EXPECT_EQ(v, m.a[static_cast<std::size_t>(k)]);
    }
    io::close(u);
    const int u3 = io::open_new("spinv.out3", o);
    i8 pos = 0, fj = 0, fi = 0;
    r8 v = 0;
    // A record of this file holds a storage position, two indices and the value. Entry (1,1) comes
    // first and lies in slot 1.
    ASSERT_EQ(io::read_record(u3, pos, fj, fi, v), io::ReadStatus::Ok);
    EXPECT_EQ(pos, 1);  // entry (1,1) at the start of the storage
    EXPECT_EQ(v, d(1, 1));
    io::close(u3);
    const std::string lines = slurp("spinv.pos");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), nnz);
    // For the first entry all six integers are 1, because the permutation is the identity and
    // (1,1) opens both the matrix arrays and the storage. Formatting the expected text with the
    // same format avoids writing out the digits of a random value.
    EXPECT_EQ(lines.substr(0, lines.find('\n')),
              fio::format("(4I8,2I10,ES12.4)", 1, 1, 1, 1, 1, 1, d(1, 1)));
    std::filesystem::current_path(old);
}

TEST(KoltIja, GathersAndScatters) {
    const std::vector<i4> idx = {3, 1, 2};
    const std::vector<r8> x = {10, 20, 30};
    std::vector<r8> y(3), z(3);
    // Gather sets y(k) = x(idx(k)): y(1) = x(3) = 30. The scatter after it sets z(idx(k)) = y(k),
    // so the pair restores x.
    kolt_gather(3, idx.data(), x.data(), y.data());
    EXPECT_EQ(y, (std::vector<r8>{30, 10, 20}));
    kolt_scatter(3, idx.data(), y.data(), z.data());
    EXPECT_EQ(z, x);
    Mat<double> X(2, 3), Y(2, 3), R(3, 2), S(3, 2);
    for (i4 r = 1; r <= 2; ++r)
        for (i4 c = 1; c <= 3; ++c) {
            // 10 * r + c names the place a value came from: 23 is row 2, column 3. R holds the
            // same values transposed, for the variant that moves rows.
            X(r, c) = 10 * r + c;
            R(c, r) = 10 * r + c;
        }
    // With true the index applies to columns: column c of X lands in column idx(c) of Y. With
    // false, below, it applies to the rows.
    kolt_scatter_columns_or_rows(true, 3, 2, idx.data(), X, Y);
    for (i4 r = 1; r <= 2; ++r)
        for (i4 c = 1; c <= 3; ++c) EXPECT_EQ(Y(r, idx[static_cast<std::size_t>(c - 1)]), X(r, c));
    kolt_scatter_columns_or_rows(false, 3, 2, idx.data(), R, S);
    for (i4 r = 1; r <= 3; ++r)
        for (i4 c = 1; c <= 2; ++c) EXPECT_EQ(S(idx[static_cast<std::size_t>(r - 1)], c), R(r, c));
    std::vector<r8> F(6, 0.0);
    kolt_scatter_columns_or_rows_fixed(true, 3, 2, 0, idx.data(), X.data(), F.data());
    // Column by column: idx = (3, 1, 2) sends (11, 21) to column 3, (12, 22) to column 1 and (13,
    // 23) to column 2.
    EXPECT_EQ(F, (std::vector<r8>{12, 22, 13, 23, 11, 21}));
}

TEST(KoltAccess, PanelPackedElementsAndStop) {
    TestFactor t = build_factor(dense3(), 2);  // one panel-packed supernode of width 3
    const Sx2Ref f = t.ref();
    i8 pos = 0;
    EXPECT_EQ(get_sx2_factor_element(3, 1, f, pos), 2.0);
    EXPECT_EQ(pos, 3);
    // The first block has 4 rows and 2 columns and ends at position 8, so (3,3) opens the second
    // block at 9.
    EXPECT_EQ(get_sx2_factor_element(3, 3, f, pos), 6.0);
    EXPECT_EQ(pos, 9);
    // Same positions as the triangle routines with K = 2, p = 2.
    i8 q = 0;
    i4 ld = 0;
    kolt_panel_index(2, 2, 3, 3, q, ld);
    EXPECT_EQ(q, 9);
    EXPECT_EQ(ld, 2);
    // Row 1 lies above the second block, which starts at row 3, so there is no slot. This variant
    // reports 0 for it.
    kolt_panel_index_or_zero(2, 2, 1, 3, q, ld);
    EXPECT_EQ(q, 0);
    // Block (2,1) covers rows 3 and 4 of columns 1 and 2. It lies inside the first panel, so it
    // starts at position 3 and keeps that panel's leading dimension 4.
    kolt_panel_block_start(2, 2, 2, 1, q, ld);
    EXPECT_EQ(q, 3);
    EXPECT_EQ(ld, 4);
    kolt_panel_block_start(2, 2, 2, 2, q, ld);
    EXPECT_EQ(q, 9);
    // Order 5 with p = 2 gives three blocks of 6 x 2, 4 x 2 and 2 x 2: 12 + 8 + 4 = 24.
    EXPECT_EQ(kolt_panel_storage_size(5, 2), 24);
    EXPECT_EQ(kolt_ceil_div(7, 2), 4);
    // Column 1 of the packed triangle takes positions 1 to 3 and (2,2) takes 4, so (3,2) is at 5.
    EXPECT_EQ(kolt_packed_index(3, 2, 3), 5);
    std::vector<r8> x(24, 0.0);
    kolt_panel_set(7.5, x.data(), 3, 2, 5, 2);
    EXPECT_EQ(kolt_panel_get(x.data(), 3, 2, 5, 2), 7.5);
    // panel_offset counts from 0, unlike the routines above: (5,2) becomes (4,1). The first panel
    // has 6 rows, so the offset is 1 * 6 + 4 = 10.
    EXPECT_EQ(x[static_cast<std::size_t>(panel_offset(4, 1, 3, 2))], 7.5);
    // (1,5) lies above the diagonal blocks and has no slot. It reads as zero instead of touching
    // another element.
    EXPECT_EQ(kolt_panel_get(x.data(), 3, 2, 1, 5), 0.0);
    // A dense block of 3 packed with p = 2 and one more equation: row 4 lies beyond the block.
    Mat<double> d4(4, 4);
    for (i4 i = 1; i <= 3; ++i)
        for (i4 j = 1; j <= 3; ++j) d4(i, j) = dense3()(i, j);
    // Equation 4 is not coupled to the others, so it forms a supernode of its own and (4,1) gets
    // no slot.
    d4(4, 4) = 1.0;
    TestFactor t4 = build_factor(d4, 2);
    ASSERT_EQ(t4.ns, 2);
    // Reading an element without a slot gives 0.0, the true value of a structural zero. Writing to
    // it can't be ignored in the same way, so the setter stops.
    EXPECT_EQ(get_sx2_factor_element(4, 1, t4.ref(), pos), 0.0);
    kx::test::expect_stop([&] { set_sx2_factor_element(4, 1, t4.ref(), pos, 1.0); },
                          "ERROR: set_sx2_factor_element() Element not allocated");
}

// ---------------------------------------------------------------- compressed-row utilities
TEST(KoltIja, GraphsLookupsAndChecks) {
    // (1,1), (1,2), (2,3): full graph xadj = (1,2,4,5), adjncy = (2,1,3,2).
    const std::vector<i8> ia8 = {1, 3, 4, 4};
    const std::vector<i4> ja = {1, 2, 3};
    std::vector<i4> xadj(4), adj(4);
    i4 err = -1;
    // The graph lists each off-diagonal entry from both ends and leaves out the diagonal. Row 3
    // has no entry of its own, yet equation 3 still has neighbour 2 through the entry (2,3).
    kolt_ija_to_graph_ia8(3, ia8.data(), ja.data(), xadj.data(), adj.data(), &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(xadj, (std::vector<i4>{1, 2, 4, 5}));
    EXPECT_EQ(adj, (std::vector<i4>{2, 1, 3, 2}));
    // Renumbered structure with the identity map reproduces the input.
    const std::vector<i4> ia = {1, 3, 4, 5}, jb = {1, 2, 3, 3}, id = {1, 2, 3};
    std::vector<i4> x2(4), a2(4);
    kolt_ija_permute_structure(3, ia.data(), jb.data(), id.data(), x2.data(), a2.data());
    EXPECT_EQ(x2, ia);
    EXPECT_EQ(a2, jb);
    // Subgraph without equation 2: only 1 and 3 remain, unconnected.
    const std::vector<i4> map = {1, 0, 2};
    // The map gives each equation its new number and 0 drops it. Both entries off the diagonal
    // involve equation 2, so the two equations left have no neighbours and the pointers stay at 1.
    std::vector<i8> xs(3);
    std::vector<i4> as(1, -5);
    kolt_ija_to_subgraph(3, ia.data(), jb.data(), map.data(), xs.data(), as.data());
    EXPECT_EQ(xs, (std::vector<i8>{1, 1, 1}));
    const std::vector<r8> a = {1, 2, 3, 4};
    i4 pos = 9;
    // Returns the value and its 1-based position; (1,2) is the second entry.
    EXPECT_EQ(kolt_ija_get<i4>(1, 2, ia.data(), jb.data(), a.data(), pos), 2.0);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(kolt_ija_get<i4>(2, 1, ia.data(), jb.data(), a.data(), pos), 0.0);  // j < i
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(kolt_ija_find<i4>(2, 3, ia.data(), jb.data()), 3);
    struct Case {
        std::vector<i4> ia, ja;
        i4 expect;
    };
    // A first pointer of 0 and an empty first row both give -1. In the third case row 5 holds
    // columns 5, 5 and 6: the result 7 is the position of column 6, which exceeds the order 5, and
    // the repeated 5 before it is not reported. The last case is valid and gives 0.
    const std::vector<Case> cases = {{{0, 2, 3}, {1, 2}, -1},
                                     {{1, 1, 3}, {1, 2}, -1},
                                     {{1, 2, 3, 4, 5, 8}, {1, 2, 3, 4, 5, 5, 6}, 7},
                                     {{1, 2, 3}, {1, 2}, 0}};
    for (const auto& c : cases) {
        const i4 n = static_cast<i4>(c.ia.size()) - 1;
        EXPECT_EQ(kolt_ija_check_structure(n, c.ia.data(), c.ja.data()), c.expect);
    }
    const std::vector<i4> bad = {1, 0};
    const std::vector<i4> ib = {1, 2, 3};
    // Position 2 holds column 0, which is below the lowest valid index.
    EXPECT_EQ(kolt_ija_first_bad_column(2, ib.data(), bad.data()), 2);
}

TEST(KoltIja, MixedModelCheck) {
    // Column 1 diagonal only (non-zero), column 2 a zero diagonal, column 3 empty, column 4 two entries.
    const std::vector<i4> ia = {1, 2, 3, 3, 5}, ja = {1, 2, 4, 5};
    const std::vector<r8> a = {1, 0, 3, 4};
    i4 e = 0, z = 0, c = 0;
    kolt_check_mme(4, ia.data(), ja.data(), a.data(), e, z, c);
    // The empty column is column 3, whose pointers are both 3. The zero diagonal counted next is
    // that of column 2.
    EXPECT_EQ(e, 1);
    EXPECT_EQ(z, 1);
    EXPECT_EQ(c, 3);
    const std::vector<i4> off = {1, 2, 3}, joff = {1, 1};
    // The second column holds just an entry for index 1, so it has no diagonal. The routine prints
    // its explanation and then stops; run_captured keeps both the text and the fact of the stop.
    const auto r = run_captured([&] { kolt_check_mme(2, off.data(), joff.data(), a.data(), e, z, c); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, "There is no diagonal element within the column.\nThe matrix seems not to be a MME.\n");
}

TEST(KoltIja, StructureCheckMessages) {
    struct Case {
        i4 neq;
        std::vector<i4> ia, ja;
        const char* msg;
    };
    const std::vector<Case> cases = {
        {0, {1}, {}, "ERROR: neq < 1"},
        {2, {1, 1, 2}, {1}, "ERROR: ia(i) > ia(i+1)-1"},
        {1, {0, 2}, {1, 1}, "ERROR: zero or negative ia"},
        {3, {1, 3, 4, 5}, {3, 3, 2, 3}, "ERROR: j found twice or more"},
        {3, {1, 3, 4, 5}, {1, 3, 3, 3}, "<no stop>"},  // column 3 once in each row
        {2, {1, 3, 4}, {0, 1, 2}, "ERROR: zero or negative j"},
        {2, {1, 2, 4}, {1, 1, 2}, "ERROR: j found twice or more"},  // below the diagonal
        {2, {1, 2, 3}, {1, 3}, "ERROR: j > neq"},
        {1, {1, 2}, {1}, "<no stop>"},
    };
    // stop_message returns "<no stop>" when the call comes back normally, so valid and invalid
    // structures share one table.
    for (const auto& c : cases)
        EXPECT_EQ(kx::test::stop_message([&] { kolt_check_ija<i4>(c.neq, c.ia.data(), c.ja.data()); }), c.msg);
    const std::vector<i8> ia8 = {1, 3, 4};
    const std::vector<i4> ja = {1, 2, 2};
    // With the last flag set, each row is listed as its first and last position followed by its
    // columns. The 8-byte pointers produce the same kind of listing.
    EXPECT_EQ(captured([&] { kolt_check_ija<i8>(2, ia8.data(), ja.data(), nullptr, true); }),
              "ia=    1    2; ja=   1   2\nia=    3    3; ja=   2\n");
}

// ---------------------------------------------------------------- trees
TEST(KoltTree, ChainStarAndVerboseWalk) {
    const std::filesystem::path old = std::filesystem::current_path();
    // The statistics routine also writes fort.120 into the current directory, so the test works in
    // the temporary one.
    std::filesystem::current_path(::testing::TempDir());
    // Entry i is the parent of node i and 0 marks a root. This is 1 -> 2 -> 3 -> 4, with 4 as the
    // root.
    const std::vector<i4> chain = {2, 3, 4, 0};
    // Levels are counted from the root: node 4 is at level 0 and node 1 at level 3. The last line
    // is the path from the example node up to its root.
    EXPECT_EQ(captured([&] { kolt_tree_statistics(4, chain.data()); }),
              "Tree Statistics:\n Levels:\n"
              "  level     0 :         1\n  level     1 :         1\n  level     2 :         1\n"
              "  level     3 :         1\n  Total:         4         4\n Example node=         1\n"
              "     1     2     3     4\n");
    EXPECT_EQ(slurp("fort.120"), "           0\n           1\n           1\n           1\n");
    const std::vector<i4> star = {3, 3, 0};
    EXPECT_EQ(captured([&] { kolt_tree_statistics(3, star.data()); }),
              "Tree Statistics:\n Levels:\n  level     0 :         1\n  level     1 :         2\n"
              "  Total:         3         3\n Example node=         1\n     1     3\n");
    // With no nodes the parent array may be null. Level 0 is still listed, with a count of 0, and
    // no example path follows.
    EXPECT_EQ(captured([&] { kolt_tree_statistics(0, nullptr); }),
              "Tree Statistics:\n Levels:\n  level     0 :         0\n  Total:         0         0\n");
    std::filesystem::current_path(old);
    // Verbose walk on 1 <- 2 <- 3: chains of single children stay on one level.
    const std::vector<i4> p3 = {2, 3, 0};
    // nchild and start have one entry more than there are nodes; children and level have one for
    // each node.
    std::vector<i4> nchild(4), start(4), children(3), level(3);
    i4 groups = 0, maxl = 0;
    EXPECT_EQ(captured([&] {
                  tree_levels(3, p3.data(), nchild.data(), start.data(), children.data(), level.data(), groups, maxl, 1);
              }),
              "dfs group\none child:       3       2\n     3     2       1     3     2\n"
              "one child:       2       1\n     2     1       1     2     1\n");
    EXPECT_EQ(level, (std::vector<i4>{0, 0, 0}));
    // Without the last argument the same tree gives each node its distance from the root: 2, 1 and
    // 0. The result of the walk thus depends on that argument, not just the printing.
    tree_levels(3, p3.data(), nchild.data(), start.data(), children.data(), level.data(), groups, maxl);
    EXPECT_EQ(level, (std::vector<i4>{2, 1, 0}));
    EXPECT_EQ(maxl, 2);
    // A deep chain walks without recursion.
    const i4 n = 200000;
    std::vector<i4> deep(n);
    for (i4 i = 0; i < n; ++i) deep[static_cast<std::size_t>(i)] = i + 2;
    // The loop gave the last node the parent n + 1, which does not exist. Setting 0 makes it the
    // root, so the deepest node is n - 1 = 199999 levels down.
    deep[n - 1] = 0;
    std::vector<i4> nc(n + 1), st(n + 1), ch(n), lv(n);
    tree_levels(n, deep.data(), nc.data(), st.data(), ch.data(), lv.data(), groups, maxl);
    EXPECT_EQ(maxl, n - 1);
    i4 roots = 0;
    count_tree_children(3, star.data(), nc.data(), &roots);
    EXPECT_EQ(roots, 1);
}

TEST(KoltTree, DotGraphAndSupernodeList) {
    const std::string file = ::testing::TempDir() + "kpk_tree.dot";
    {
        std::ofstream pre(file);
        // The old content is longer than the graph to be written, so any rest left behind would
        // show in the comparison.
        pre << std::string(500, 'x') << "\n";
    }
    // Only a positive parent gives an edge: the root with 0 and node 4 with -1 add no line.
    const std::vector<i4> parent = {3, 3, 0, -1};
    kolt_write_tree_dot(file, 4, parent.data());
    EXPECT_EQ(slurp(file),
              "digraph tree {\n  graph [rankdir = BT]\n         1->         3;\n         2->         3;\n}\n");
    kolt_state fresh;
    std::filesystem::remove(file);
    kolt_write_tree_dot(file, fresh);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Writing the graph leaves an untouched state as it is and creates no file. Listing the
    // supernodes, just below, prints nothing either but does initialise the state.
    EXPECT_TRUE(fresh.first_call);
    EXPECT_EQ(captured([&] { kolt_list_supernodes(fresh); }), "");
    EXPECT_FALSE(fresh.first_call);
    // Two disconnected blocks: supernodes and their tree.
    Mat<double> d(5, 5);
    for (i4 i = 1; i <= 5; ++i) d(i, i) = 4;
    d(1, 2) = d(2, 1) = 1;
    // Task 20 is enough, because the supernodes and their tree come from the analysis and need no
    // factor values.
    Factored f(d, 20);
    ASSERT_EQ(f.err, 0);
    const std::string list = captured([&] { kolt_list_supernodes(f.st); });
    EXPECT_EQ(list.substr(0, 12), "SuperNodes:\n");
    kolt_write_tree_dot(file, f.st);
    const std::string dot = slurp(file);
    i4 roots = 0;
    for (i4 s = 1; s <= f.st.ns(); ++s) roots += (*f.st.snode_parent)(s) == 0;
    // Two opening lines and the closing brace make 3, and each supernode that is not a root adds
    // one edge. Counting the roots first keeps the test free of assumptions about the ordering.
    EXPECT_EQ(std::count(dot.begin(), dot.end(), '\n'), 3 + f.st.ns() - roots);
}

// ---------------------------------------------------------------- small kernels
TEST(KoltKernels, LowerSolveAndMasks) {
    // Column 1: d = 4, e = 2 in row 2; column 2: f = 9.  x = (8, 10).
    const std::vector<i4> cp = {1, 3, 4}, ri = {1, 2, 2};
    const std::vector<r8> chol = {4, 2, 9};
    std::vector<r8> x = {8, 10};
    // Plain form: x(1) = 8 / 4 = 2, then 2 * 2 is taken from 10 and the rest is divided by 9.
    kolt_lower_solve<i4>(2, cp.data(), ri.data(), chol.data(), x.data());
    EXPECT_EQ(x, (std::vector<r8>{2.0, (10.0 - 2.0 * 2.0) / 9.0}));
    x = {8, 10};
    kolt_lower_solve<i4>(2, cp.data(), ri.data(), chol.data(), x.data(), true);
    // In LDL form the column is applied with the undivided x(1) = 8, and each result is then
    // divided by the square root of its pivot: 8 / 2 = 4 and (10 - 16) / 3 = -2.
    EXPECT_EQ(x, (std::vector<r8>{4.0, (10.0 - 2.0 * 8.0) / 3.0}));
    // A zero (or, in LDL form, negative) diagonal drops the equation.
    const std::vector<r8> neg = {-4, 2, 9};
    x = {8, 10};
    kolt_lower_solve<i4>(2, cp.data(), ri.data(), neg.data(), x.data(), true);
    // The dropped equation gives 0 and its column is not applied, so x(2) is 10 / 3 and not (10 -
    // 16) / 3.
    EXPECT_EQ(x, (std::vector<r8>{0.0, 10.0 / 3.0}));
    std::vector<r8> m(12, 1.0);  // 3 x 4, lda 3
    const std::vector<i4> mask = {0, -1, 0, 0};
    // With true the equations run along the columns, so the flag at equation 2 clears column 2.
    // Only the first two rows count as vectors; row 3, which lies within the leading dimension,
    // keeps its 1.
    zero_masked_rows_cols(true, 4, 2, m.data(), 3, mask.data());
    EXPECT_EQ(m, (std::vector<r8>{1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(KoltKernels, SortsAgainstTheLibrarySort) {
    std::mt19937 g(5);
    for (i4 n : {0, 1, 2, 11, 21, 22, 100, 5000}) {
        // Four inputs for each size: values below 50 with many repeats, ascending, descending and
        // all equal.
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<i4> k(static_cast<std::size_t>(n));
            for (i4 i = 0; i < n; ++i)
                k[static_cast<std::size_t>(i)] = kind == 0 ? static_cast<i4>(g() % 50) : kind == 1 ? i : kind == 2 ? n - i : 3;
            std::vector<i4> want = k;
            std::sort(want.begin(), want.end());
            std::vector<i4> a = k, b = k, c = k;
            qsort_int(n, a.data());
            // These two sorts take 1-based inclusive bounds, while qsort_int takes a count. For n
            // = 0 the bounds 1 to 0 describe an empty range.
            partition_sort_int(1, n, b.data());
            insertion_sort_int(1, n, c.data());
            EXPECT_EQ(a, want);
            EXPECT_EQ(b, want);
            EXPECT_EQ(c, want);
        }
    }
    // Keys beyond the 32-bit range, two of them differing by 1, would come out in the wrong order
    // if they were narrowed or compared through a narrowed difference.
    std::vector<i8> keys = {5000000000LL, -3, 7, 5000000000LL - 1, 0}, comp = {0, 1, 2, 3, 4};
    for (int r = 0; r < 30; ++r) {
        keys.push_back(static_cast<i8>(g() % 1000) * 10000000LL);
        // comp records each key's original index, so after the sort orig[comp[i]] must equal
        // keys[i]. That holds for either order of equal keys, so the test doesn't demand a stable
        // sort.
        comp.push_back(static_cast<i8>(keys.size()) - 1);
    }
    const std::vector<i8> orig = keys;
    qsort_int8_key(static_cast<i4>(keys.size()), keys.data(), comp.data());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(orig[static_cast<std::size_t>(comp[i])], keys[i]);
}

// ---------------------------------------------------------------- matrix files
TEST(KoltFiles, WriteReadRoundTripIsBitwise) {
    const Mat<double> d = random_spd(37, 0.2, 9);
    Ija m = upper(d);
    std::mt19937_64 g(3);
    std::uniform_real_distribution<double> u(-1e3, 1e3);
    // The exponential factor lies between exp(-10) and exp(10), which spreads the values over many
    // magnitudes and uses the exponent field as well as the digits.
    for (auto& v : m.a) v = u(g) * std::exp(u(g) / 100.0);
    const i4 n = m.n, nrhs = 3;
    std::vector<r8> rhs(static_cast<std::size_t>(n * nrhs));
    for (auto& v : rhs) v = u(g);
    const std::string file = ::testing::TempDir() + "kpk_matrix.txt";
    i4 info = -9;
    // E26.17 writes 17 significant digits, which is enough to restore any double exactly. A
    // shorter format would not allow the bitwise comparison below.
    kolt_write_matrix<i4>(file, "A test matrix", "KEY1", m.ia, m.ja, m.a, info, nrhs, rhs.data(), "E26.17");
    ASSERT_EQ(info, 0);
    kx::test::keep_seed("fuzz_kolt_matrix", "matrix_37_with_3_rhs", file);
    i4 nrow = 0, ncol = 0, nr = 0;
    i8 nnz = 0;
    kolt_read_matrix_header(file, nrow, ncol, nnz, nr, info);
    ASSERT_EQ(info, 0);
    EXPECT_EQ(nrow, n);
    EXPECT_EQ(ncol, n);
    EXPECT_EQ(nnz, static_cast<i8>(m.ja.size()));
    EXPECT_EQ(nr, nrhs);
    // The same file is read once with 4-byte and once with 8-byte row pointers; the column indices
    // are 4-byte in both rounds.
    for (int wide = 0; wide < 2; ++wide) {
        std::vector<i4> ja(m.ja.size());
        std::vector<r8> a(m.a.size());
        Mat<r8> b(n, nrhs);
        std::string title, key;
        if (wide) {
            std::vector<i8> ia(m.ia.size());
            kolt_read_matrix_rhs<i8>(file, ia, ja, a, info, b, &title, &key);
            EXPECT_EQ(std::vector<i4>(ia.begin(), ia.end()), m.ia);
        } else {
            std::vector<i4> ia(m.ia.size());
            kolt_read_matrix_rhs<i4>(file, ia, ja, a, info, b, &title, &key);
            EXPECT_EQ(ia, m.ia);
        }
        ASSERT_EQ(info, 0);
        EXPECT_EQ(ja, m.ja);
        // Compares bytes instead of values, so even a changed sign of a zero would be noticed.
        EXPECT_EQ(std::memcmp(a.data(), m.a.data(), a.size() * sizeof(r8)), 0);
        EXPECT_EQ(std::memcmp(b.data(), rhs.data(), rhs.size() * sizeof(r8)), 0);
        // Title and key come back blank-padded to their header widths, 72 and 8.
        EXPECT_EQ(title, text::assign_padded(72, "A test matrix"));
        EXPECT_EQ(key, "KEY1    ");
    }
    // Arrays smaller than the header says: refused before reading.
    std::vector<i4> ia(m.ia.size()), ja(m.ja.size() - 1);
    std::vector<r8> a(m.a.size());
    // ja has one element fewer than the header announces, so the reader returns -8 before it fills
    // anything.
    kolt_read_matrix<i4>(file, ia, ja, a, info);
    EXPECT_EQ(info, -8);
}

TEST(KoltFiles, FullDiskKeepsTheEarlierFile) {
    kx::test::SmallFs fs(16);
    if (!fs.ok()) GTEST_SKIP() << "cannot mount a small file system here";
    const Ija m = upper(random_spd(300, 0.05, 4));  // some 100 KB of text
    const std::string file = fs.file("matrix.txt");
    // The stream is a temporary, so it is closed at the end of this statement and the old content
    // is on disk before the write begins.
    std::ofstream(file) << "an earlier file\n";
    i4 info = -9;
    kolt_write_matrix<i4>(file, "T", "K", m.ia, m.ja, m.a, info);
    // Which code appears depends on the section in which the space ran out, so a range is
    // accepted.
    EXPECT_GE(info, 1);
    EXPECT_LE(info, 3);
    EXPECT_EQ(kx::test::file_bytes(file), "an earlier file\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fs.path())) ++files;
    // One file means that the failed write left no partial copy beside the old one. Such a copy
    // would also take the space that the small matrix below needs.
    EXPECT_EQ(files, 1u);
    // A small matrix still fits and replaces it.
    const Ija s = upper(random_spd(4, 0.5, 1));
    kolt_write_matrix<i4>(file, "T", "K", s.ia, s.ja, s.a, info);
    EXPECT_EQ(info, 0);
}

TEST(KoltFiles, HeaderOfAnEmptyMatrixAndVectorLines) {
    const std::vector<i4> ia = {1}, none;
    const std::vector<r8> nov;
    i4 info = -9;
    const std::string out = captured([&] {
        // The name "-" writes to standard output, as does "*" further down.
        kolt_write_matrix<i4>("-", "T", "K", ia, none, nov, info);
    });
    EXPECT_EQ(info, 0);
    // The second line gives the total and the lines of each section: 3 = 1 + 1 + 1 + 0. An empty
    // index or value section still takes one empty line, which is why the text ends with two of
    // them.
    EXPECT_EQ(out, "T" + std::string(71, ' ') + "K       \n" +
                       "             3             1             1             1             0\n" +
                       "RSA                        0             0             0             0\n" +
                       "(16I5)          (16I5)          (4E20.12)           " + std::string(20, ' ') + "\n" +
                       "    1\n\n\n");
    // Two vectors of 5 rows: each starts a new line (4 + 1 values), 4 lines in all.
    const std::vector<i4> ib = {1, 2, 3, 4, 5, 6}, jb = {1, 2, 3, 4, 5};
    const std::vector<r8> ab = {1, 2, 3, 4, 5};
    std::vector<r8> rhs(10);
    for (std::size_t k = 0; k < 10; ++k) rhs[k] = static_cast<r8>(k + 1);
    const std::string two = captured([&] { kolt_write_matrix<i4>("*", "T", "K", ib, jb, ab, info, 2, rhs.data()); });
    std::vector<std::string> lines;
    std::stringstream ss(two);
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    // Five header lines, since right-hand sides add one to the usual four; one line each for
    // pointers and indices; two for five values at four a line; and 2 * 2 for the vectors. The
    // sections add up to the 8 in the second line.
    ASSERT_EQ(lines.size(), 5u + 1 + 1 + 2 + 4);
    EXPECT_EQ(lines[1], "             8             1             1             2             4");
    EXPECT_EQ(lines[4], "F                          2             0");
    EXPECT_EQ(lines[9], "  0.100000000000E+01  0.200000000000E+01  0.300000000000E+01  0.400000000000E+01");
    EXPECT_EQ(lines[10], "  0.500000000000E+01");
    EXPECT_EQ(lines[11], "  0.600000000000E+01  0.700000000000E+01  0.800000000000E+01  0.900000000000E+01");
    // Pointer width switches at 100000 (largest value), not 99999.
    std::vector<i4> big = {1, 2};
    std::vector<i4> jbig = {99999};
    std::vector<r8> abig = {1};
    const std::string f1 = captured([&] { kolt_write_matrix<i4>("-", "", "", big, jbig, abig, info); });
    EXPECT_NE(f1.find("(16I5)          (16I5)"), std::string::npos);
    // 100000 needs six digits and no longer fits five characters. The index section changes to
    // 8I10, while the pointers, at most 2 here, keep 16I5.
    jbig[0] = 100000;
    const std::string f2 = captured([&] { kolt_write_matrix<i4>("-", "", "", big, jbig, abig, info); });
    EXPECT_NE(f2.find("(16I5)          (8I10)"), std::string::npos);
}

TEST(KoltFiles, ReadersRefuseWhatDisagreesWithTheHeader) {
    const std::string dir = ::testing::TempDir();
    const std::vector<i4> ia = {1, 3, 4, 5}, ja = {1, 2, 2, 3};
    const std::vector<r8> a = {4, 1, 5, 6};
    const std::string good = dir + "kpk_good.txt";
    i4 info = -9;
    kolt_write_matrix<i4>(good, "T", "K", ia, ja, a, info);
    ASSERT_EQ(info, 0);
    const std::string text = slurp(good);
    // Writes a variant of the good file and returns its path. The temporary stream is closed
    // before the return, so a reader finds the complete text.
    auto write = [&](const std::string& name, const std::string& s) {
        std::ofstream(dir + name) << s;
        return dir + name;
    };
    std::vector<i4> ib(4), jb(4);
    std::vector<r8> ab(4, -1.0);
    // Cut inside the index section.
    const std::size_t idx_line = text.find('\n', text.find("    1    3")) + 1;
    kolt_read_matrix<i4>(write("kpk_cut.txt", text.substr(0, idx_line)), ib, jb, ab, info);
    // The pointers are complete and the index section is missing. The positive code names the
    // section that failed: 1 for pointers, 2 for indices.
    EXPECT_EQ(info, 2);
    // A header whose pointer line count disagrees with the sections.
    std::string lied = text;
    const std::string counts = "             3             1             1             1             0";
    ASSERT_NE(lied.find(counts), std::string::npos);
    // Four pointers at 16 to a line need one line, but the header now claims two. The total is
    // raised to 4 as well, so the header agrees with itself and only the comparison with the
    // formats can fail.
    lied.replace(lied.find(counts), counts.size(), "             4             2             1             1             0");
    kolt_read_matrix<i4>(write("kpk_lied.txt", lied), ib, jb, ab, info);
    EXPECT_EQ(info, -3);
    // Pointers that do not describe nnz entries.
    std::string ptr = text;
    // The last pointer 6 announces five entries where the header says four. The text keeps its
    // length of 20, so the rest of the file stays in place.
    ptr.replace(ptr.find("    1    3    4    5"), 20, "    1    3    4    6");
    kolt_read_matrix<i4>(write("kpk_ptr.txt", ptr), ib, jb, ab, info);
    EXPECT_EQ(info, 1);
    // Header only to line 2.
    i4 nrow = 5, ncol = 5, nr = 5;
    i8 nnz = 5;
    // The offset just behind the second line break, so the file ends before the line that holds
    // the dimensions.
    const std::size_t two = text.find('\n', text.find('\n') + 1) + 1;
    kolt_read_matrix_header(write("kpk_head.txt", text.substr(0, two)), nrow, ncol, nnz, nr, info);
    EXPECT_EQ(info, -5);
    // On failure the outputs are cleared; the 5s set before would otherwise remain.
    EXPECT_EQ(nrow + ncol + nnz + nr, 0);
    kolt_read_matrix<i4>(dir + "kpk_missing.txt", ib, jb, ab, info);
    EXPECT_EQ(info, -2);
    // A file without a value section leaves a as it was.
    std::string novals = text;
    novals.replace(novals.find(counts), counts.size(), "             2             1             1             0             0");
    // The four values fill one line, the last of the file. The search starts before the final line
    // break and so finds the one ahead of that line; everything up to it is kept.
    novals = novals.substr(0, novals.rfind('\n', novals.size() - 2) + 1);
    // Earlier reads may have put values into ab, so it is reset to make "unchanged" visible.
    std::fill(ab.begin(), ab.end(), -1.0);
    kolt_read_matrix<i4>(write("kpk_noval.txt", novals), ib, jb, ab, info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(ab, std::vector<r8>(4, -1.0));
    EXPECT_EQ(ib, ia);
}

TEST(KoltFiles, PlainCompressedRowText) {
    const std::string dir = ::testing::TempDir();
    const std::string file = dir + "kpk_plain.txt";
    // Order and entry count first, then the row pointers, one line with column and value for each
    // entry, and the right-hand side. The line "2, 1.0 extra" shows that a comma may separate the
    // numbers and that text after them is ignored.
    std::ofstream(file) << "3 4 0\n1\n3\n4\n5\n1 4.0\n2, 1.0 extra\n2 5.0\n3 6.0\n1.5\n2.5\n3.5\n";
    kx::test::keep_seed("fuzz_kolt_matrix", "plain_compressed_rows", file);
    i4 n = 0, nnz = 0, info = -9, complete = -1;
    // The counts are read first so that a caller can size the arrays for the second call, which
    // goes through the whole file.
    kolt_read_ija_text_header(file, n, nnz, info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(nnz, 4);
    std::vector<i4> ia(4), ja(4);
    std::vector<r8> a(4), rhs(3);
    kolt_read_ija_text(file, ia, ja, a, rhs, info, &complete);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(ia, (std::vector<i4>{1, 3, 4, 5}));
    EXPECT_EQ(ja, (std::vector<i4>{1, 2, 2, 3}));
    EXPECT_EQ(a, (std::vector<r8>{4, 1, 5, 6}));
    EXPECT_EQ(rhs, (std::vector<r8>{1.5, 2.5, 3.5}));
    std::ofstream(file) << "3 4 0\n1\n3\n4\n5\n1 4.0\n2 1.0\n2 5.0\n3 6.0\n";
    kolt_read_ija_text(file, ia, ja, a, rhs, info, &complete);
    // This version ends after the entries, without the three right-hand side values: the reader
    // returns -4 and sets complete to 0.
    EXPECT_EQ(info, -4);
    EXPECT_EQ(complete, 0);
}

// ---------------------------------------------------------------- pictures
/// What draw wrote on a channel of its own (a file named after the running test, as
/// tests may run in parallel processes).
std::string picture(const std::function<void(int)>& draw) {
    const std::string file =
        ::testing::TempDir() + "kpk_pic_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    io::OpenOpts o;
    o.status = io::Status::Replace;
    const int u = io::open_new(file, o);
    draw(u);
    io::close(u);
    return slurp(file);
}

TEST(KoltPicture, BitmapRowsAndBytes) {
    const std::vector<i4> ia = {1, 2, 3, 4}, ja = {1, 2, 3};
    // The requested size 10 is larger than the order, so the picture is 3 x 3. The lowest bit of a
    // byte is the leftmost column, so the diagonal gives 0x01, 0x02 and 0x04.
    EXPECT_EQ(picture([&](int u) { kolt_sparsity_xbm<i4>(u, 10, 3, ia.data(), ja.data()); }),
              "#define sparse_width          3\n#define sparse_height         3\n"
              "static unsigned sparse_bits[] = {\n0x01,\n0x02,\n0x04\n};\n");
    // c = 9: two bytes a row, column 9 in the second byte's lowest bit.
    std::vector<i4> ib(10), jb(9);
    for (i4 i = 0; i < 9; ++i) {
        ib[static_cast<std::size_t>(i)] = i + 1;
        jb[static_cast<std::size_t>(i)] = 9;
    }
    ib[9] = 10;
    const std::string nine = picture([&](int u) { kolt_sparsity_xbm<i4>(u, 9, 9, ib.data(), jb.data()); });
    EXPECT_NE(nine.find("\n0x00,0x01,\n"), std::string::npos);
    // The upper triangle is mirrored: column 9 is present in each row, so row 9 is full, with
    // eight bits in the first byte and one in the second.
    EXPECT_NE(nine.find("\n0xFF,0x01\n};\n"), std::string::npos);
    // c = 88: 11 bytes on one line, then an empty line.
    std::vector<i4> id(89), jd(88);
    for (i4 i = 0; i < 88; ++i) {
        id[static_cast<std::size_t>(i)] = i + 1;
        jd[static_cast<std::size_t>(i)] = i + 1;
    }
    id[88] = 89;
    const std::string wide = picture([&](int u) { kolt_sparsity_xbm<i4>(u, 88, 88, id.data(), jd.data()); });
    EXPECT_NE(wide.find("0x01,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,\n\n0x02,"), std::string::npos);
    // A picture of size 0 writes nothing, not even the header lines.
    EXPECT_EQ(picture([&](int u) { kolt_sparsity_xbm<i4>(u, 0, 3, ia.data(), ja.data()); }), "");
}

TEST(KoltPicture, DensityAndGroups) {
    // neq = 10, size 4: bands of 3 (the last holds equation 10).  Diagonal only.
    std::vector<i4> ia(11), ja(10);
    for (i4 i = 0; i < 10; ++i) {
        ia[static_cast<std::size_t>(i)] = i + 1;
        ja[static_cast<std::size_t>(i)] = i + 1;
    }
    ia[10] = 11;
    const std::string d = picture([&](int u) { kolt_sparsity_xpm<i4>(u, 4, 10, ia.data(), ja.data()); });
    // Diagonal pixel of 3 equations: 3 of 6 positions -> "5"; of 1 equation -> "*".
    EXPECT_NE(d.find("\"5---\",\n\"-5--\",\n\"--5-\",\n\"---*\",\n};\n"), std::string::npos);
    // Width, height, number of colours and characters per pixel. The 13 colours are the blank,
    // "-", the digits 0 to 9 and "*".
    EXPECT_EQ(d.substr(0, d.find('\n', d.find('\n') + 1) + 1),
              "static char sparse_density[] = {\n\"         4         4        13         1\",\n");
    EXPECT_NE(d.find("\"  c #ffffff\",\n\"- c #ffffff\",\n\"0 c #000000\","), std::string::npos);
    const std::string low =
        picture([&](int u) { kolt_sparsity_xpm<i4>(u, 4, 10, ia.data(), ja.data(), nullptr, 3, true); });
    // With the last flag set, pixels above the diagonal are blank, whereas an empty pixel below it
    // still shows "-".
    EXPECT_NE(low.find("\"5   \",\n\"-5  \",\n"), std::string::npos);
    EXPECT_NE(low.find("\"5 c #187fc4\","), std::string::npos);
    // Groups: a tie between 2 and 5 shows "2"; group 12 dominant shows "*".
    const std::vector<i4> ib = {1, 5, 7}, jb = {1, 1, 1, 1, 2, 2};
    const std::vector<i4> grp = {2, 5, 5, 2, 12, 12};
    // Pixel (1,1) collects four entries, two of group 2 and two of group 5, and the lower number
    // wins. Pixel (2,2) has two entries of group 12, which has no single digit and shows as "*".
    const std::string g = picture([&](int u) { kolt_sparsity_xpm_groups<i4>(u, 2, 2, ib.data(), jb.data(), 12, grp.data()); });
    EXPECT_NE(g.find("\"2-\",\n\"-*\",\n};\n"), std::string::npos);
    // In the group picture the empty pixel is black, while the density picture above draws it
    // white.
    EXPECT_NE(g.find("\"- c #000000\","), std::string::npos);
}

}  // namespace
}  // namespace kx::test::kolt
