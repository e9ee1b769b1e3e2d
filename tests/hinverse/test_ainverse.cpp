// A-inverse from a pedigree file: the worked example, A-inverse times the tabular A (the
// animal and sire models on pedigrees without inbreeding), the group and metafounder
// blocks, the statuses and messages, and faulty files that build nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fuzz_seed.hpp"
#include "common/kx_test.hpp"
#include "hinverse/ainverse.hpp"
#include "pedigree/pedigree.hpp"
#include "storage/sparsem.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::hinverse;

namespace {

class Ainverse : public test::ScratchDir {
protected:
    struct Result {
        sparsem::sparse_ija A;
        i4 status = -1;
        std::string out;
    };
    static Result run(const std::string& text, i4 type, i4 verbose = 1, const metafounders_info* mf = nullptr,
                      const Mat<r8>* sigma = nullptr) {
        write_file("ped.txt", text);
        test::keep_seed_bytes("fuzz_hinverse_pedigree", "type" + std::to_string(type) + "_" + std::to_string(text.size()), text);
        Result r;
        r.out = test::captured([&] { ainverse_from_pedigree("ped.txt", type, r.A, r.status, mf, sigma, verbose); });
        return r;
    }
    /// Dense symmetric matrix of an upper-stored result.
    static Mat<r8> dense(const sparsem::sparse_ija& A) {
        Mat<r8> d(A.n, A.n, 0.0);
        for (i4 i = 1; i <= A.n; ++i)
            for (i4 k = A.ia(i); k < A.ia(i + 1); ++k) d(i, A.ja(k)) = d(A.ja(k), i) = A.a(k);
        return d;
    }
    static void expect_inverse(const Mat<r8>& Ai, const Mat<r8>& A, r8 tol) {
        const i8 n = A.rows();
        ASSERT_EQ(Ai.rows(), n);
        for (i8 i = 1; i <= n; ++i)
            for (i8 j = 1; j <= n; ++j) {
                r8 s = 0;
                for (i8 k = 1; k <= n; ++k) s += Ai(i, k) * A(k, j);
                EXPECT_NEAR(s, i == j ? 1.0 : 0.0, tol) << i << "," << j;
            }
    }
    /// Output without its elapsed-time lines (their seconds vary).
    static std::string without_times(const std::string& out) {
        std::string r;
        std::size_t p = 0;
        while (p < out.size()) {
            const std::size_t e = out.find('\n', p);
            const std::string line = out.substr(p, e - p + 1);
            if (line.rfind(" elapsed time = ", 0) != 0) r += line;
            p = e + 1;
        }
        return r;
    }
};

TEST_F(Ainverse, TwoLineExampleAndItsMessages) {
    const Result r = run("1 0 0\n2 1 0\n", 3);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.A.n, 2);
    const r8 f = static_cast<r8>(4.0f / 3.0f);
    EXPECT_EQ(f, 1.3333333730697632);
    EXPECT_EQ(r.A.ja, (Vec<i4>{1, 2, 2}));
    EXPECT_EQ(r.A.a(1), 1.0 + f * 0.25);
    EXPECT_EQ(r.A.a(2), -f * 0.5);
    EXPECT_EQ(r.A.a(3), f);
    EXPECT_EQ(without_times(r.out),
              " pre-reading the pedigree file\n"
              " number of pedigree lines:   2\n"
              " allocated hash table: 10\n"
              " allocated hash size:  .00 GB\n"
              " reading the file and computing A-inverse\n"
              "number of pedigree entries: 2\n"
              "maximum pedigree code:      2\n"
              "possible number of UPGs:    0\n"
              "converting hash to ija\n"
              "sorting indix\n");
    EXPECT_FALSE(io::is_open(io::unit_of("ped.txt")));  // closed after the call
    EXPECT_EQ(run("1 0 0\n2 1 0\n", 3, 0).out, "");
}

// Founders 1..6; 7 = 1 x 2, 8 = 3 x 4, 9 = 7 x 8, 10 = 5 x ?, 11 = 9 x 10, 12 = ? x 6: no
// animal is inbred, so Henderson's rules give the exact inverse (4/3 in single precision).
const char* kNoInbreeding = "1 0 0\n2 0 0\n3 0 0\n4 0 0\n5 0 0\n6 0 0\n7 1 2\n8 3 4\n9 7 8\n10 5 0\n11 9 10\n12 0 6\n";

TEST_F(Ainverse, AnimalModelTimesTheTabularAIsTheIdentity) {
    const Result r = run(kNoInbreeding, 3, 0);
    ASSERT_EQ(r.status, 0);
    ped::PedArray p(2, 12, 0);
    const i4 par[][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 2}, {3, 4}, {7, 8}, {5, 0}, {9, 10}, {0, 6}};
    for (i4 i = 1; i <= 12; ++i) {
        p(1, i) = par[i - 1][0];
        p(2, i) = par[i - 1][1];
    }
    Mat<r8> A;
    ped::relationship_matrix_tabular(p, A);
    expect_inverse(dense(r.A), A, 1e-6);
    // Rows sorted, the diagonal first.
    for (i4 i = 1; i <= r.A.n; ++i) {
        EXPECT_EQ(r.A.ja(r.A.ia(i)), i);
        for (i4 k = r.A.ia(i) + 1; k < r.A.ia(i + 1); ++k) EXPECT_LT(r.A.ja(k - 1), r.A.ja(k));
    }
    // Type 4 with the factor item of each record's parent case gives the same matrix.
    const Result g = run("1 0 0 3\n2 0 0 3\n3 0 0 3\n4 0 0 3\n5 0 0 3\n6 0 0 3\n7 1 2 1\n8 3 4 1\n9 7 8 1\n"
                         "10 5 0 2\n11 9 10 1\n12 0 6 2\n",
                         4, 0);
    ASSERT_EQ(g.status, 0);
    EXPECT_EQ(g.A.a, r.A.a);
    EXPECT_EQ(g.A.ja, r.A.ja);
}

TEST_F(Ainverse, SireModelTimesItsRelationshipMatrixIsTheIdentity) {
    // Records: sire, its sire, its maternal grandsire; unrelated pairs, no inbreeding.
    const i4 rec[][2] = {{0, 0}, {0, 0}, {0, 0}, {1, 2}, {3, 0}, {0, 1}, {4, 5}};
    std::string text;
    for (i4 i = 1; i <= 7; ++i)
        text += std::to_string(i) + " " + std::to_string(rec[i - 1][0]) + " " + std::to_string(rec[i - 1][1]) + "\n";
    const Result r = run(text, 6, 0);
    ASSERT_EQ(r.status, 0);
    // Relationships of the sire model: a_i = a_s / 2 + a_mgs / 4 + m_i, var(a_i) = 1.
    Mat<r8> A(7, 7, 0.0);
    for (i4 i = 1; i <= 7; ++i) {
        A(i, i) = 1.0;
        for (i4 j = 1; j < i; ++j) {
            const i4 s = rec[i - 1][0], m = rec[i - 1][1];
            A(i, j) = A(j, i) = (s ? 0.5 * A(s, j) : 0.0) + (m ? 0.25 * A(m, j) : 0.0);
        }
    }
    expect_inverse(dense(r.A), A, 1e-6);
}

TEST_F(Ainverse, GroupsAndTheirInverseCovariance) {
    const char* text = "1 4 5 1\n2 4 0 2\n3 1 5 1\n";
    Mat<r8> sigma(2, 2);
    sigma(1, 1) = 3.0;
    sigma(1, 2) = 0.5;
    sigma(2, 1) = 99.0;  // below the diagonal: ignored
    sigma(2, 2) = 2.0;
    const Result plain = run(text, 4, 1);
    ASSERT_EQ(plain.status, 0);
    EXPECT_NE(plain.out.find("possible number of UPGs:    2\n"), std::string::npos);
    EXPECT_EQ(plain.out.find("maximum pedigree code:      5\n") != std::string::npos, true);
    const Result with = run(text, 4, 1, nullptr, &sigma);
    ASSERT_EQ(with.status, 0);
    EXPECT_NE(with.out.find("adding sigmainv to A-inverse\nSigma inv:\n"), std::string::npos);
    const Mat<r8> a = dense(plain.A), b = dense(with.A);
    EXPECT_EQ(b(4, 4), a(4, 4) + 3.0);
    EXPECT_EQ(b(4, 5), a(4, 5) + 0.5);
    EXPECT_EQ(b(5, 5), a(5, 5) + 2.0);
    EXPECT_EQ(b(1, 1), a(1, 1));
    const Mat<r8> three(3, 3, 1.0);
    EXPECT_EQ(run(text, 4, 0, nullptr, &three).status, 4);
    // A zero factor item of type 5 adds zeros only.
    const Result z = run("1 0 0 0\n2 1 0 0\n", 5, 0);
    ASSERT_EQ(z.status, 0);
    for (r8 v : z.A.a) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(z.A.n, 2);
    // The factor item is not a code: it never raises the largest code.
    for (const auto& [type, text] : {std::pair{4, "1 0 0 4\n2 1 0 4\n"}, std::pair{5, "1 0 0 1000\n2 1 0 2000\n"},
                                     std::pair{12, "1 0 0 900\n2 1 0 950\n"}}) {
        const Result f = run(text, type);
        ASSERT_EQ(f.status, 0) << type;
        EXPECT_NE(f.out.find("maximum pedigree code:      2\npossible number of UPGs:    0\n"), std::string::npos)
            << f.out;
    }
    // Every row still starts with its diagonal, zero as it is.
    for (i4 i = 1; i <= z.A.n; ++i) {
        ASSERT_LT(z.A.ia(i), z.A.ia(i + 1)) << i;
        EXPECT_EQ(z.A.ja(z.A.ia(i)), i);
    }
}

TEST_F(Ainverse, HoneyBeeTypesPrintTheirFactorsWhateverTheLevel) {
    const Result r = run("1 0 0\n2 1 0\n3 0 1\n4 2 3\n", 11, 0);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(" P: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n W: "), std::string::npos);
    EXPECT_NE(r.out.find("\n Dinv: "), std::string::npos);
    const r8 P = static_cast<r8>(0.367f);
    const Mat<r8> d = dense(r.A);
    EXPECT_NEAR(d(4, 4), 1.0 / (0.75 - P * P), 1e-15);          // both parents known
    EXPECT_NEAR(d(2, 3), P * 0.5 / (0.75 - P * P), 1e-15);      // the two parents of 4
    const Result inb = run("1 0 0 1000\n2 1 0 1500\n3 1 0 0\n", 12, 0);
    ASSERT_EQ(inb.status, 0);
    EXPECT_EQ(inb.out, "");
    EXPECT_EQ(dense(inb.A)(2, 2), 1.5);
    EXPECT_EQ(dense(inb.A)(3, 3), static_cast<r8>(4.0f / 3.0f));  // factor 0: the table by parent case
}

TEST_F(Ainverse, MetafoundersAddGammaInverseAndUseD) {
    metafounders_info mf;
    mf.nmf = 2;
    mf.mf_offset = 3;
    mf.Gammainv = Mat<r8>(2, 2);
    mf.Gammainv(1, 1) = 2.0;
    mf.Gammainv(1, 2) = mf.Gammainv(2, 1) = -0.5;
    mf.Gammainv(2, 2) = 3.0;
    mf.D = Vec<r8>{0.4, 0.5, 0.8};
    const Result r = run("1 4 5\n2 4 4\n3 1 2\n", 14, 0, &mf);
    ASSERT_EQ(r.status, 0);
    const Mat<r8> d = dense(r.A);
    EXPECT_EQ(d(3, 3), 1.0 / 0.8);
    EXPECT_EQ(d(5, 5), 3.0 + 0.25 / 0.4);
    EXPECT_EQ(d(4, 4), 2.0 + 0.25 / 0.4 + 1.0 / 0.5);  // animal 2 has metafounder 4 twice
    sparsem::sparse_ija untouched;
    untouched.n = 77;
    i4 status = -1;
    write_file("p", "1 0 0\n");
    const std::string out = test::captured([&] { ainverse_from_pedigree("p", 14, untouched, status); });
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("ERROR: metafounders_info not supplied\n"), std::string::npos);
    EXPECT_EQ(untouched.n, 77);
    mf.mf_offset = 4;  // codes 5 and 6 do not exist
    EXPECT_EQ(run("1 4 5\n", 14, 0, &mf).status, 2);
}

TEST_F(Ainverse, StatusesOfFilesAndTypes) {
    sparsem::sparse_ija A;
    i4 status = -1;
    std::string out = test::captured([&] { ainverse_from_pedigree("missing", 3, A, status); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "ERROR: file not found\n");
    EXPECT_EQ(test::captured([&] { ainverse_from_pedigree("missing", 3, A, status, nullptr, nullptr, 0); }), "");
    for (i4 type : {7, 8, 9, 10, 13, 2, 15, 0}) {
        const Result r = run("1 0 0\n", type);
        EXPECT_EQ(r.status, 3) << type;
        EXPECT_NE(r.out.find("ERROR: Unknown effect type\n"), std::string::npos);
        EXPECT_FALSE(io::is_open(io::unit_of("ped.txt")));
    }
    // A blank line anywhere has too few fields for the pre-read: nothing is built.
    for (const char* text : {"1 0 0\n\n2 1 0\n", "1 0 0\n2 1 0\n\n"}) {
        const Result r = run(text, 3, 0);
        EXPECT_EQ(r.status, 2) << text;
        EXPECT_EQ(r.A.n, 0);
    }
    // A directory cannot be opened: a status, not a stop.
    std::filesystem::create_directory("dir");
    const test::Run d = test::run_captured([&] { ainverse_from_pedigree("dir", 3, A, status); });
    EXPECT_FALSE(d.stopped);
    EXPECT_EQ(status, 2);
    // A file the caller holds open is read on its channel and left open.
    write_file("held", "1 0 0\n2 1 0\n");
    const int u = io::open_new("held", {.status = io::Status::Old, .action = io::Action::Read});
    ainverse_from_pedigree("held", 3, A, status, nullptr, nullptr, 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(io::is_open(u));
    EXPECT_EQ(A.n, 2);
}

TEST_F(Ainverse, AFaultyRecordBuildsNothingAndNamesItsLine) {
    struct Case {
        const char* text;
        i4 type, line;
    };
    const Case cases[] = {
        {"1 0 0 1\n2 1 0 x\n3 1 2 1\n", 4, 2},  // a factor item that is not an integer
        {"1 0 0 1\n2 1 0 7\n", 4, 2},           // outside 1..4
        {"1 0 0 1\n2 1 0 1\n3 1 2\n", 4, 3},    // the file ends inside the last record
        {"1 0 0\n2 -1 0\n", 3, 2},              // a negative code
        {"1 0 0\n2 1 0 ,\n3 2 1\n", 3, 0},      // items after the third are ignored: fine
    };
    for (const Case& c : cases) {
        sparsem::sparse_ija A;
        A.n = 55;
        write_file("bad.txt", c.text);
        i4 status = -1;
        hinverse_context ctx;
        const std::string out =
            test::captured([&] { ainverse_from_pedigree("bad.txt", c.type, A, status, nullptr, nullptr, 1, ctx); });
        if (c.line == 0) {
            EXPECT_EQ(status, 0) << c.text;
            continue;
        }
        EXPECT_EQ(status, 5) << c.text;
        EXPECT_EQ(ctx.error_line, c.line) << c.text;
        EXPECT_NE(out.find("ERROR: cannot read the pedigree file at line " + std::to_string(c.line) + "\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(A.n, 55);
        EXPECT_FALSE(io::is_open(io::unit_of("bad.txt")));
    }
}

TEST_F(Ainverse, ARecordMayGoOnOnTheNextLine) {
    // Type 4 wants four items: the first record takes its factor item from line 2, whose
    // other items are then passed over.
    const Result r = run("1 0 0\n3 2 1 0\n", 4, 0);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.A.n, 3);
    const Mat<r8> d = dense(r.A);
    EXPECT_EQ(d(1, 1), 1.0);  // factor item 3: no parent known
    EXPECT_EQ(d(2, 2), 0.0);
    EXPECT_EQ(d(3, 3), 0.0);
    // Rows that no record reached hold their zero diagonal, first.
    for (i4 i = 1; i <= r.A.n; ++i) {
        ASSERT_LT(r.A.ia(i), r.A.ia(i + 1)) << i;
        EXPECT_EQ(r.A.ja(r.A.ia(i)), i);
    }
}

TEST(HinvText, SplitFieldsPrintMatrixAndTimer) {
    std::vector<std::string> f(3);
    i4 n = 0;
    hinv_split_fields("  alpha beta,gamma   delta", n, f, ',');
    EXPECT_EQ(n, 3);
    EXPECT_EQ(f, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    hinv_split_fields("   ", n, f);
    EXPECT_EQ(n, 0);
    Mat<r8> m(2, 2);
    m(1, 1) = 1.5;
    m(1, 2) = -2.0;
    m(2, 1) = 0.25;
    m(2, 2) = 1000.0;
    EXPECT_EQ(test::captured([&] { print_matrix_text(2, m, "Title:   ", "F7.2"); }),
              "Title:\n   1.50  -2.00\n   0.251000.00\n");
    EXPECT_EQ(test::captured([&] { print_matrix_text(2, m); }),
              "   1.500      -2.000    \n  0.2500       1000.    \n");
    EXPECT_EQ(test::captured([&] { print_matrix_plain(1, 2, m); }), "   1.500      -2.000    \n");
    hinverse_context ctx;
    r8 s = -1;
    EXPECT_EQ(hinv_timer("start", &s, ctx), 0.0);
    EXPECT_EQ(s, 0.0);
    EXPECT_GE(hinv_timer("end", nullptr, ctx), 0.0);
}

}  // namespace

namespace {
TEST(AinverseContributions, AnUnsupportedTypeStops) {
    sparsem::sparse_hashm H;
    sparsem::init_hashm(H, 3, 16, "u");
    i4 la = 0, lc = 0;
    test::expect_stop([&] { ainverse_contributions(io::STDIN, 7, la, lc, H); }, " not supported yet");
}
}  // namespace
