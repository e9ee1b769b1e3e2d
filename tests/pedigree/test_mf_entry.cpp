// Gamma and Sigma files, the metafounder and unknown-parent-group set-up against the dense
// relationship matrix with Gamma.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/kx_test.hpp"
#include "pedigree/mf_entry.hpp"
#include "pedigree/fixtures/ped_test_util.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::ped;
using namespace kx::test::pedigree;

namespace {

using kx::test::scratch_file;

i4 read_gamma_text(const std::string& text, i4 m, const char* word, Mat<r8>& g, std::string* out = nullptr) {
    const std::string f = scratch_file("g.txt", text);
    MetafoundersInfo info;
    info.nmf = m;
    i4 st = -9;
    const int u = io::open_new(f);
    std::string o = test::captured([&] { read_gamma(u, word, 0, info, g, st); });
    io::close(u);
    if (out) *out = o;
    return st;
}

}  // namespace

TEST(GammaFile, Layouts) {
    Mat<r8> g;
    std::string out;
    EXPECT_EQ(read_gamma_text("", 2, "list", g, &out), 0);
    EXPECT_NE(out.find(" * info in read_gamma: success"), std::string::npos) << "[" << out << "]";
    EXPECT_EQ(read_gamma_text("1 2 0.5\n2 1 0.5\n1 1 1\n", 2, "list", g), 0);
    EXPECT_EQ(g(2, 1), 0.5);
    EXPECT_EQ(read_gamma_text("1 2 0.5\n2 1 0.4\n", 2, "list", g, &out), 3);
    EXPECT_EQ(g(1, 2), 0.4);
    EXPECT_NE(out.find("different values for  off-diagonals 21"), std::string::npos);
    EXPECT_EQ(read_gamma_text("1 3 0.1\n", 2, "list", g, &out), 1);
    EXPECT_EQ(out.find("read_gamma"), std::string::npos);
    EXPECT_EQ(read_gamma_text("1 0.5\n0.5\n1\n", 2, "matrix", g), 0);
    EXPECT_EQ(g(2, 2), 1.0);
    EXPECT_EQ(read_gamma_text("1 0.5\n", 2, "matrix", g), 4);
    EXPECT_EQ(read_gamma_text("1 0.5\n0.4 1\n", 2, "matrix", g), 3);  // not symmetric
    EXPECT_EQ(read_gamma_text("1 1 1\n", 0, "list", g), -1);
}

TEST(MetafounderEntry, CoefficientsScaleAndD) {
    // animals 1 (4 x 5), 2 (4 x 4), 3 (1 x 2), 4 founders' offspring of 3 and 2 -> n = 4 would
    // make code 5 an animal, so keep n = 3 with metafounders 4 and 5.
    const std::string ped = scratch_file("p.txt", "3 1 2\n1 4 5\n2 4 4\n");
    const std::string gam = scratch_file("p.txt_gamma", "1 1 1\n2 2 1\n1 2 0.5\n");
    MetafoundersInfo info;
    i4 st = -9;
    MfOptions o;
    o.save_file = scratch_file("saved.txt", "");
    (void)test::captured([&] { compute_inbreeding_mf(ped, gam, info, st, o); });
    ASSERT_EQ(st, 0);
    EXPECT_EQ(info.nmf, 2);
    EXPECT_EQ(info.nanim, 3);
    EXPECT_DOUBLE_EQ(info.Scale_k, 0.75);
    Mat<r8> gamma(2, 2, 0.5);
    gamma(1, 1) = gamma(2, 2) = 1.0;
    const PedArray p = make_ped({{4, 5}, {4, 4}, {1, 2}});
    const std::vector<double> A = dense_A(p, {1, 2, 3}, &gamma);
    for (i4 i = 1; i <= 5; ++i) EXPECT_NEAR(info.f(i), diag_F(A, 5, i), 1e-14) << i;
    EXPECT_EQ(info.f(0), 0.0);
    for (i4 i = 1; i <= 3; ++i) EXPECT_DOUBLE_EQ(info.d(i), 0.5 - 0.25 * (info.f(p(1, i)) + info.f(p(2, i))));
    // the saved file has five lines, the last two flagged 1
    FILE* f = std::fopen(o.save_file.c_str(), "r");
    int lines = 0, flag = -1, code;
    double v;
    while (std::fscanf(f, "%d %lf %d", &code, &v, &flag) == 3) ++lines;
    std::fclose(f);
    EXPECT_EQ(lines, 5);
    EXPECT_EQ(flag, 1);
}

TEST(MetafounderEntry, Failures) {
    MetafoundersInfo info;
    i4 st = -9;
    const std::string plain = scratch_file("plain.txt", "1 0 0\n2 1 0\n");
    (void)test::captured([&] { compute_inbreeding_mf(plain, "nofile", info, st); });
    EXPECT_EQ(st, 1);
    const std::string ped = scratch_file("p2.txt", "1 3 3\n2 1 3\n");
    (void)test::captured([&] { compute_inbreeding_mf(ped, scratch_file("none", "") + "_missing", info, st); });
    EXPECT_EQ(st, -2);
    EXPECT_EQ(info.nmf, 0);
    EXPECT_TRUE(info.f.empty());
    (void)test::captured([&] { compute_inbreeding_mf(ped, scratch_file("bad_gamma", "1 2 0.1\n"), info, st); });
    EXPECT_EQ(st, 2);
    EXPECT_EQ(info.nmf, 0);
}

TEST(GroupEntry, SigmaAndCoefficientFile) {
    const std::string ped = scratch_file("u.txt", "1 4 5\n2 4 6\n3 1 2\n");
    MetafoundersInfo info;
    i4 st = -9;
    MfOptions o;
    o.read_matrix = false;
    (void)test::captured([&] { compute_inbreeding_upg(ped, "", info, st, o); });
    ASSERT_EQ(st, 0);
    EXPECT_EQ(info.nmf, 3);
    EXPECT_EQ(info.gamma(2, 2), 1.0);
    EXPECT_EQ(info.gammainv(3, 3), 1.0);
    for (i4 k = 4; k <= 6; ++k) EXPECT_EQ(info.f(k), 0.0);
    EXPECT_FALSE(info.metafounder_mode);
    o.read_matrix = true;
    const std::string sig = scratch_file("u.txt_sigma", "1 1 1.2\n2 2 0.9\n3 3 1\n");
    (void)test::captured([&] { compute_inbreeding_upg(ped, sig, info, st, o); });
    ASSERT_EQ(st, 0);
    EXPECT_NEAR(info.f(4), 0.2, 1e-15);
    EXPECT_NEAR(info.f(5), -0.1, 1e-15);
    o.f_file = scratch_file("uf.txt", "3 0.1\n5 0.05\n");
    (void)test::captured([&] { compute_inbreeding_upg(ped, sig, info, st, o); });
    ASSERT_EQ(st, 0);
    EXPECT_EQ(info.f(3), 0.1);
    EXPECT_EQ(info.f(5), 0.05);
    EXPECT_NEAR(info.f(4), 0.2, 1e-15);
    o.f_file = scratch_file("uf2.txt", "3 1.5\n");
    (void)test::captured([&] { compute_inbreeding_upg(ped, sig, info, st, o); });
    EXPECT_EQ(st, 3);
    EXPECT_EQ(info.nmf, 0);
}

// D with an unknown parent (code 0) in a metafounder pedigree, worked from the tabular A:
// animal 1 = (mf 4, mf 5) with Gamma(4,5) = 0.5 has A11 = 1.25; animal 2 = (1, 0) has A22 = 1,
// so d2 = 1 - A11/4 = 0.6875; animal 3 = (0, 0) has d3 = 1.  F(0) holds no coefficient.
TEST(MetafounderEntry, MendelianDWithUnknownParent) {
    const PedArray p = make_ped({{4, 5}, {1, 0}, {0, 0}});
    for (r8 f0 : {0.0, -1.0, 0.4}) {
        Vec<r8> f = Vec<r8>::bounds(0, 5, 0.0);
        f(0) = f0;
        f(1) = 0.25;
        Vec<r8> d(3);
        compute_mendelian_d(p, 3, f, d);
        EXPECT_DOUBLE_EQ(d(1), 0.5);
        EXPECT_DOUBLE_EQ(d(2), 0.6875) << f0;
        EXPECT_DOUBLE_EQ(d(3), 1.0) << f0;
    }
    // Through the entry: the same pedigree with its Gamma file.
    const std::string ped = scratch_file("pz.txt", "1 4 5\n2 1 0\n3 0 0\n");
    const std::string gam = scratch_file("pz.txt_gamma", "1 1 1\n2 2 1\n1 2 0.5\n");
    MetafoundersInfo info;
    i4 st = -9;
    (void)test::captured([&] { compute_inbreeding_mf(ped, gam, info, st); });
    ASSERT_EQ(st, 0);
    EXPECT_DOUBLE_EQ(info.f(1), 0.25);
    EXPECT_DOUBLE_EQ(info.d(2), 0.6875);
    EXPECT_DOUBLE_EQ(info.d(3), 1.0);
}

// A pedigree line the reader cannot take is refused with its number (status 4, record
// untouched), never read past: a text parent would drop the animals after it, a short line
// would take the next line's id as its dam, a repeated id would lose a record.
TEST(MetafounderEntry, PedigreeLinesThatAreRefused) {
    const std::string gam = scratch_file("r_gamma", "1 1 1\n2 2 1\n1 2 0.5\n");
    struct Case {
        const char* text;
        const char* line;  // expected start of the message after the file name
    } cases[] = {
        {"1 4 5\n2 4 5\n3 1 x\n4 1 2\n5 3 4\n", "line 3: not three integers: 3 1 x"},
        {"1 4 5\n2 4\n5 4 5\n3 1 2\n", "line 2: fewer than three values: 2 4"},
        {"1 4 5\n2 4 5\n\n1 2 5\n3 1 2\n", "line 4: id 1 given again: 1 2 5"},
        {"1 4 5\n0 4 5\n2 4 5\n3 1 2\n", "line 2: id below 1"},
    };
    for (const auto& c : cases) {
        const std::string ped = scratch_file("r.txt", c.text);
        for (bool upg : {false, true}) {
            MetafoundersInfo info;
            info.Scale_k = 7.0;
            i4 st = -9;
            const std::string out = test::captured([&] {
                if (upg)
                    compute_inbreeding_upg(ped, gam, info, st);
                else
                    compute_inbreeding_mf(ped, gam, info, st);
            });
            EXPECT_EQ(st, 4) << c.text;
            EXPECT_NE(out.find("ERROR: pedigree file \"" + ped + "\" " + c.line), std::string::npos) << out;
            EXPECT_EQ(info.nmf, 0);
            EXPECT_TRUE(info.f.empty());
            EXPECT_EQ(info.Scale_k, 7.0);
        }
    }
    // What the format allows still reads: blank lines, commas, values after the third.
    const std::string ok = scratch_file("ok.txt", "\n1,4,5\n  2 4 5 extra\n\n3 1 2\n");
    MetafoundersInfo info;
    i4 st = -9;
    (void)test::captured([&] { compute_inbreeding_mf(ok, gam, info, st); });
    EXPECT_EQ(st, 0);
    EXPECT_EQ(info.nanim, 3);
    EXPECT_EQ(info.nmf, 2);
    // The readers themselves: the first lines are taken, the fault names the line.
    const int u = io::open_new(scratch_file("s.txt", "1 0 0\n2 0 0\n3 1 x\n9 1 2\n"));
    i4 n = -1, top = -1;
    PedTextFault f;
    scan_pedigree_file(u, n, top, &f);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(top, 2);
    EXPECT_EQ(f.line, 3);
    PedArray p(2, 2, 0);
    read_pedigree_columns(u, p, &f);
    EXPECT_EQ(f.line, 3);
    io::close(u);
}

// One large parent code must not size Gamma (and F) by itself: the groups are those the
// pedigree uses and the matrix file gives; a code far beyond them is refused with its line.
TEST(MetafounderEntry, LargeParentCodeIsRefused) {
    const std::string gam = scratch_file("l_gamma", "1 1 1\n");
    for (const char* big : {"50000", "2147483647"}) {
        const std::string ped = scratch_file("l.txt", std::string("1 0 0\n2 4 4\n3 1 ") + big + "\n");
        for (int entry = 0; entry < 3; ++entry) {
            MetafoundersInfo info;
            i4 st = -9;
            MfOptions o;
            o.read_matrix = entry != 2;  // the group entry with the identity Sigma
            const std::string out = test::captured([&] {
                if (entry == 0)
                    compute_inbreeding_mf(ped, gam, info, st, o);
                else
                    compute_inbreeding_upg(ped, gam, info, st, o);
            });
            EXPECT_EQ(st, 4) << big << " " << entry;
            EXPECT_NE(out.find("line 3: parent code " + std::string(big)), std::string::npos) << out;
            EXPECT_EQ(info.nmf, 0);
        }
    }
    // A group that the pedigree skips but the matrix gives is fine (codes 4 and 6, order 3).
    const std::string ped = scratch_file("g.txt", "1 4 6\n2 6 6\n3 1 2\n");
    const std::string g3 = scratch_file("g3_gamma", "1 1 1\n2 2 1\n3 3 1\n1 3 0.5\n");
    MetafoundersInfo info;
    i4 st = -9;
    (void)test::captured([&] { compute_inbreeding_mf(ped, g3, info, st); });
    EXPECT_EQ(st, 0);
    EXPECT_EQ(info.nmf, 3);
    EXPECT_DOUBLE_EQ(info.f(1), 0.25);  // half of Gamma(1,3)
    const std::string gm = scratch_file("gm_gamma", "1 0 0.5\n0 1 0\n0.5 0 1\n");
    MfOptions o;
    o.format_word = "matrix";
    (void)test::captured([&] { compute_inbreeding_mf(ped, gm, info, st, o); });
    EXPECT_EQ(st, 0);
    EXPECT_EQ(info.nmf, 3);
}
