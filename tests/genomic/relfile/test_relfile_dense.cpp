// The records of the dense binary matrix file: byte layout and round trip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/relfile/relfile_dense.hpp"
#include "util/io.hpp"

using namespace kx;

namespace {

// Writes one header record and one values record to an unformatted file, checks the byte count,
// and reads both back in the order they were written. The header payload is 10 + 4 + 40 + 20 = 74
// bytes: padded text, order, five reals and five integers.
TEST(RelfileDense, HeaderAndValuesRecordsRoundTrip) {
    test::TempDir d;
    const std::string f = d.file("g.bin");
    const int u = io::open_new(f, {.status = io::Status::Replace, .form = io::Form::Unformatted});
    relfile::DenseHeader h;
    h.header = "GMATRIX";  // padded to 10
    h.n = 2;
    h.extra_r = {0.5, 1, 2, 3, 4};
    h.extra_i = {7, 0, 0, 0, -1};
    const std::vector<r8> x{1.0, 0.25, 0.25, 2.0};
    relfile::write_dense_header(u, h);
    relfile::write_dense_values(u, 4, x.data());
    io::close(u);
    // 4 + 74 + 4, then 4 + 32 + 4.
    EXPECT_EQ(std::filesystem::file_size(f), 82u + 40u);
    const int r = io::open_new(f, {.status = io::Status::Old, .form = io::Form::Unformatted, .action = io::Action::Read});
    relfile::DenseHeader back;
    ASSERT_EQ(relfile::read_dense_header(r, back), io::ReadStatus::Ok);
    EXPECT_EQ(back.header, "GMATRIX   ");
    EXPECT_EQ(back.n, 2);
    EXPECT_EQ(back.extra_r, h.extra_r);
    EXPECT_EQ(back.extra_i, h.extra_i);
    std::vector<r8> y(4);
    ASSERT_EQ(relfile::read_dense_values(r, 4, y.data()), io::ReadStatus::Ok);
    EXPECT_EQ(y, x);
    // Both records are used up by now, so the same call has to report End, not Error.
    EXPECT_EQ(relfile::read_dense_values(r, 4, y.data()), io::ReadStatus::End);
    io::rewind(r);
    i4 i = 0, j = 0;
    r8 v = 0;
    // The rewound unit stands at the header record, whose 74 bytes cover the 16 of a triplet. The
    // read consumes that whole record, leaving the unit at the values.
    EXPECT_EQ(relfile::read_dense_triplet(r, i, j, v), io::ReadStatus::Ok);  // a longer record passes
    // Five values need 40 bytes; the record holds 32.
    std::vector<r8> more(5);
    EXPECT_EQ(relfile::read_dense_values(r, 5, more.data()), io::ReadStatus::Error);  // shorter than asked
    io::close(r);
}

}  // namespace
