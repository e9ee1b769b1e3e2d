/*
 * Checks packing, diagonals, Kronecker and packed products, and the exact text the matrix printers
 * write. Printer output is captured from standard output, or read back from a file when a unit is
 * given, and compared as whole strings, so column widths, blanks and line breaks are part of the
 * contract.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include <unistd.h>

#include "common/kx_test.hpp"
#include "dense/kernels.hpp"
#include "dense/fixtures/test_kernels_util.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::dense;
using kx::test::rows;
using kx::test::vec;

namespace {

template <class F>
std::string captured(F f) {
    testing::internal::CaptureStdout();
    // If f throws, the capture must still be ended before the exception goes on, because
    // GoogleTest allows one stdout capture at a time. The flush comes before the text is taken, so
    // buffered output is included.
    try {
        f();
        io::flush(io::STDOUT);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

// G12.4 of a value whose fixed form is "d.ddd": F8.3 right-justified, then 4 blanks.
std::string g124(const char* fixed) {
    std::string s(fixed);
    // The text may have at most 8 characters; a longer one would make the unsigned difference wrap
    // around. "1.000" becomes 3 blanks, the 5 characters and 4 blanks, 12 columns in total.
    return std::string(8 - s.size(), ' ') + s + "    ";
}

}  // namespace

// ---------------------------------------------------------------- packing and diagonals
TEST(Packing, PackReadsLowerTriangle) {
    EXPECT_EQ(pack_fn(rows<r8>({{1, 9}, {2, 3}})), vec<r8>({1, 2, 3}));
    // One element longer than needed: the fourth must keep its -1.
    Vec<r4> p(4, r4(-1));
    pack_r4(rows<r4>({{1, 9}, {2, 3}}), p);
    EXPECT_EQ(p, vec<r4>({1, 2, 3, -1}));
    Vec<r8> q(6);
    pack_r8(rows<r8>({{1, 0, 0}, {2, 4, 0}, {3, 5, 6}}), q);
    EXPECT_EQ(q, vec<r8>({1, 2, 3, 4, 5, 6}));
    Mat<r8> back(3, 3);
    unpack_r8(q, back);
    EXPECT_EQ(back, rows<r8>({{1, 2, 3}, {2, 4, 5}, {3, 5, 6}}));
    Vec<r8> short_p(2);
    KXT_EXPECT_STOP(pack_r8(rows<r8>({{1, 0}, {2, 3}}), short_p),
                    fio::list_text("pack_r8: packed vector too short, length", i8{2}, "order", i8{2}));
}

TEST(Packing, IdentityAndDiagonals) {
    // The order is the row count, so a 3 by 5 argument gives a 3 by 3 identity.
    EXPECT_EQ(identity_r4(Mat<r4>(3, 5)), rows<r4>({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    EXPECT_EQ(identity_r8(Mat<r8>()), Mat<r8>());
    EXPECT_EQ(diag_r8(rows<r8>({{1, 2}, {3, 4}})), vec<r8>({1, 4}));
    EXPECT_EQ(diag_matrix_r4(vec<r4>({2, 5})), rows<r4>({{2, 0}, {0, 5}}));
    EXPECT_EQ(diag_matrix_r8(Vec<r8>()), Mat<r8>());
}

// ---------------------------------------------------------------- products
TEST(Products, KronOrderAndScalars) {
    const Mat<r8> x = rows<r8>({{1, 2}}), y = rows<r8>({{1, 10}});
    // The first argument is the inner factor: each element of y scales a whole copy of x, so (1,2)
    // and (1,10) give 1, 2, 10, 20. Swapping the arguments changes the order of the elements.
    EXPECT_EQ(kron_r8(x, y), rows<r8>({{1, 2, 10, 20}}));
    EXPECT_EQ(kron_r8(y, x), rows<r8>({{1, 10, 2, 20}}));
    EXPECT_EQ(kron_r8(rows<r8>({{3}}), rows<r8>({{1, 2}, {3, 4}})), rows<r8>({{3, 6}, {9, 12}}));
    // 2x2 (x) 2x1: block (i,k) = y(i,k) * x.
    const Mat<r4> z = kron_r4(rows<r4>({{1, 2}, {3, 4}}), rows<r4>({{1}, {-1}}));
    EXPECT_EQ(z, rows<r4>({{1, 2}, {3, 4}, {-1, -2}, {-3, -4}}));
}

TEST(Products, PackedMatvecAppliesBothTriangles) {
    // The packed (2,1,3) stands for (2,1;1,3); the off-diagonal 1 is used in both rows, giving 2 +
    // 1 and 1 + 3.
    EXPECT_EQ(packed_matvec_r8(vec<r8>({2, 1, 3}), vec<r8>({1, 1})), vec<r8>({3, 4}));
    EXPECT_EQ(packed_matvec_r4(Vec<r4>(), Vec<r4>()), Vec<r4>());
    // Against the unpacked product on a 4x4 case.
    const Vec<r8> s = vec<r8>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const Vec<r8> x = vec<r8>({1, -1, 2, 0.5});
    Mat<r8> full(4, 4);
    unpack_r8(s, full);
    const Vec<r8> y = packed_matvec_r8(s, x);
    for (i8 i = 1; i <= 4; ++i) {
        double ref = 0;
        for (i8 j = 1; j <= 4; ++j) ref += full(i, j) * x(j);
        EXPECT_DOUBLE_EQ(y(i), ref);
    }
}

TEST(Products, ExactSymmetryAndTrace) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(is_symmetric_r8(rows<r8>({{1, 2}, {2.0000001, 1}})));
    // NaN is unequal to itself, so comparing the diagonal makes even a 1 by 1 matrix fail.
    EXPECT_FALSE(is_symmetric_r8(rows<r8>({{nan}})));
    EXPECT_TRUE(is_symmetric_r8(Mat<r8>()));
    EXPECT_TRUE(is_symmetric_r4(rows<r4>({{1, 2}, {2, 1}})));
    // For a nonsquare matrix the sum runs over the shorter dimension: 1 + 5.
    EXPECT_EQ(trace_r8(rows<r8>({{1, 2, 3}, {4, 5, 6}})), 6.0);
    EXPECT_EQ(trace_r4(Mat<r4>()), 0.0f);
}

// ---------------------------------------------------------------- printers
TEST(Printers, DefaultLayoutOfThreeByThree) {
    const Mat<r8> a = rows<r8>({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    std::string expected;
    for (const char* r : {"1.000", "4.000", "7.000"}) {
        const double base = std::atof(r);
        std::string line;
        for (int j = 0; j < 3; ++j) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%.3f", base + j);
            line += g124(buf);
        }
        expected += line + "\n";
    }
    EXPECT_EQ(captured([&] { print_matrix_r8(a); }), expected);
}

TEST(Printers, IntegerRowsWrapAtTenWithEmptyLine) {
    Mat<i4> a(15, 15);
    for (i8 j = 1; j <= 15; ++j) a(1, j) = static_cast<i4>(j);
    const std::string out = captured([&] { print_int_matrix(a); });
    std::string first;
    // Each value fills 12 columns, so a two-digit number has one blank less.
    for (int j = 1; j <= 10; ++j) first += std::string(11 - (j >= 10), ' ') + std::to_string(j);
    std::string second;
    for (int j = 11; j <= 15; ++j) second += std::string(10, ' ') + std::to_string(j);
    // The 3 extra characters are line breaks: one after the tenth value, one for the empty line,
    // one after the fifteenth value.
    EXPECT_EQ(out.substr(0, first.size() + second.size() + 3), first + "\n\n" + second + "\n");
    // Fifteen rows, each three lines.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 45);
}

TEST(Printers, TenByTenRowsEndWithEmptyLine) {
    // Here a row ends exactly at the wrap, and the empty line still follows it.
    const std::string out = captured([] { print_int8_matrix(Mat<i8>(10, 10)); });
    std::string row;
    for (int j = 0; j < 10; ++j) row += std::string(11, ' ') + "0";
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += row + "\n\n";
    EXPECT_EQ(out, expected);
}

// A packed vector prints as its full square, the upper triangle filled from the lower: (4,2,5)
// gives the rows 4 2 and 2 5.
TEST(Printers, TitleFormatAndPacked) {
    // Title without channel: a free-format line.  Caller's format text.
    EXPECT_EQ(captured([] { print_matrix_r4(rows<r4>({{1.5f}}), "Gamma", "(100(f7.2,x))"); }),
              " Gamma\n   1.50\n");  // a trailing X adds no blanks
    // Packed of length 0: only the title.
    EXPECT_EQ(captured([] { print_packed_r8(Vec<r8>(), "empty"); }), " empty\n");
    // Packed (4,2,5) with "(20g12.5)".
    EXPECT_EQ(captured([] { print_packed_r8(vec<r8>({4, 2, 5}), std::nullopt, "(2F6.1)"); }),
              "   4.0   2.0\n   2.0   5.0\n");
}

TEST(Printers, TitleToChannelHasNoLeadingBlank) {
    // The process id keeps runs at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("kx_dense_print_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "matrix.txt").string();
    const int unit = io::new_unit();
    io::open(unit, file, {.status = io::Status::Replace});
    print_matrix_r8(rows<r8>({{1, 2}, {3, 4}}), "A matrix", "(2F5.1)", unit);
    // The unit is closed first so that buffered lines are in the file when it is read back.
    io::close(unit);
    EXPECT_EQ(kx::test::slurp(file), "A matrix\n  1.0  2.0\n  3.0  4.0\n");
    std::filesystem::remove_all(dir);
}
