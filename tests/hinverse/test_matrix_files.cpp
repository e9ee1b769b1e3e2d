// Matrix file kinds (files written by the writers of this and the APY module, and by
// hand), dimensions, triplet reads, and the headed dense form round trip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fuzz_seed.hpp"
#include "common/kx_test.hpp"
#include "common/small_fs.hpp"
#include "genomic/apy/apy.hpp"
#include "hinverse/matrix_files.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::hinverse;

namespace {

// Writes small matrix files, through the library's writers or record by record, and checks how
// they are classified, measured and read back. The tests use relative names in the fixture's
// scratch folder, and its helpers produce unformatted record files. Readers fill a matrix the
// caller has already sized and report trouble through a status, so many checks look at what a
// failed call left untouched. Several tests also hold a file open, since the result then depends
// on how it was opened.
class MatrixFiles : public test::ScratchDir {
protected:
    // Returns an open channel that the caller must close. An existing file is replaced, so a test
    // can write the same name repeatedly.
    static int seq(const std::string& name) {
        return io::open_new(name, {.status = io::Status::Replace, .form = io::Form::Unformatted});
    }
    static void triplets(const std::string& name, const std::vector<std::tuple<i4, i4, r8>>& t) {
        const int u = seq(name);
        for (auto [i, j, v] : t) io::write_record(u, i, j, v);
        io::close(u);
    }
    // Symmetric, with 1/(i + j) off the diagonal and 1 more on it, so element (1, 1) is 1.5.
    // Values such as 1/3 have no exact binary form, which makes the equality checks sensitive to
    // any loss of digits.
    static Mat<r8> sample(i4 n) {
        Mat<r8> x(n, n);
        for (i4 j = 1; j <= n; ++j)
            for (i4 i = 1; i <= n; ++i) x(i, j) = 1.0 / (i + j) + (i == j ? 1.0 : 0.0);
        return x;
    }
};

TEST_F(MatrixFiles, HeadedDenseFormRoundTripsBitwise) {
    const Mat<r8> x = sample(5);
    i4 status = -1;
    write_newdense_matrix_file("g.bin", x, status);
    ASSERT_EQ(status, 0);
    test::keep_seed("fuzz_hinverse_matrix_files", "newdense", "g.bin");
    // Kind names are padded with blanks to 12 characters, and the comparison includes the blanks.
    EXPECT_EQ(matrix_file_kind("g.bin"), "newdense    ");
    i4 nrow = -1, ncol = -1, zero = -1;
    std::string header;
    r8 extra1 = 0;
    read_binary_matrix_file("g.bin", nrow, ncol, zero, &header, &extra1);
    EXPECT_EQ(nrow, 5);
    EXPECT_EQ(ncol, 5);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(header, "HEADER    ");
    EXPECT_EQ(extra1, 1.0);
    Mat<r8> y(5, 5);
    std::array<r8, 5> er{};
    // Starts at 9 so that the zeros expected below must come from the file.
    std::array<i4, 5> ei{9, 9, 9, 9, 9};
    read_newdense_matrix_file("g.bin", y, status, &header, &er, &ei);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(y, x);
    EXPECT_EQ(er, (std::array<r8, 5>{1, 1, 1, 1, 1}));
    EXPECT_EQ(ei, (std::array<i4, 5>{0, 0, 0, 0, 0}));
    // Given header and extras; an existing file is replaced.
    const std::string h = "GMATRIX";
    const std::array<r8, 5> r{0.5, 2, 3, 4, 5};
    const std::array<i4, 5> i{1, 2, 3, 4, 5};
    write_newdense_matrix_file("g.bin", sample(2), status, &h, &r, &i);
    ASSERT_EQ(status, 0);
    read_binary_matrix_file("g.bin", nrow, ncol, zero, &header, &extra1);
    EXPECT_EQ(nrow, 2);
    EXPECT_EQ(header, "GMATRIX   ");
    EXPECT_EQ(extra1, 0.5);
    // Record 1 holds 10 header bytes, a 4-byte order, five reals (40) and five integers (20), 74
    // in all, plus 8 bytes of record markers: 82. Record 2 holds four reals, 32 + 8 = 40. Nothing
    // of the larger old file may remain.
    EXPECT_EQ(std::filesystem::file_size("g.bin"), 82u + 40u);
}

TEST_F(MatrixFiles, HeadedDenseFormStatuses) {
    i4 status = -1;
    // The fill of 7 shows whether a refused read has written into the matrix.
    Mat<r8> y(3, 3, 7.0);
    read_newdense_matrix_file("none", y, status);
    EXPECT_EQ(status, 1);
    write_newdense_matrix_file("x.bin", Mat<r8>(2, 3), status);
    EXPECT_EQ(status, 3);
    // The square check comes before the file is created, so a refused matrix leaves nothing on
    // disk.
    EXPECT_FALSE(std::filesystem::exists("x.bin"));
    write_newdense_matrix_file("g.bin", sample(4), status);
    read_newdense_matrix_file("g.bin", y, status);
    // The file holds order 4 and y has order 3; the mismatch is found before any value is stored.
    EXPECT_EQ(status, 3);
    EXPECT_EQ(y, Mat<r8>(3, 3, 7.0));
    // Record 1 too short; record 2 too short.
    triplets("short1", {{1, 2, 0.5}});
    // A triplet record carries 16 bytes where the first record needs 74.
    read_newdense_matrix_file("short1", y, status);
    EXPECT_EQ(status, 2);
    {
        const int u = seq("short2");
        io::write_record(u, std::string("HEADER    "), i4{3}, std::array<r8, 5>{}, std::array<i4, 5>{});
        // The order 3 in the header matches y, so the read gets past the size check and then finds
        // 8 of the 9 values.
        io::write_record(u, std::vector<r8>(8, 1.0));
        io::close(u);
    }
    read_newdense_matrix_file("short2", y, status);
    EXPECT_EQ(status, 4);
    // Open already: the writer refuses; the reader uses the caller's channel and leaves it open.
    const int u = io::open_new("g.bin", {.status = io::Status::Old, .form = io::Form::Unformatted,
                                         .action = io::Action::Read});
    write_newdense_matrix_file("g.bin", sample(4), status);
    EXPECT_EQ(status, 1);
    Mat<r8> z(4, 4);
    read_newdense_matrix_file("g.bin", z, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(z, sample(4));
    EXPECT_TRUE(io::is_open(u));
    // A file that cannot be created gives the same status as one that is already open.
    write_newdense_matrix_file("no-such-folder/g.bin", sample(2), status);
    EXPECT_EQ(status, 1);
}

TEST_F(MatrixFiles, AFullDiskLeavesTheOldFileWhole) {
    test::SmallFs small(64);
    if (!small.ok()) GTEST_SKIP() << "cannot mount a small file system here";
    const std::string f = small.file("big.bin");
    i4 status = -1;
    write_newdense_matrix_file(f, sample(3), status);
    ASSERT_EQ(status, 0);
    // Kept for comparison: the failed overwrite below must leave the first, complete file at this
    // size.
    const auto size = std::filesystem::file_size(f);
    write_newdense_matrix_file(f, sample(120), status);  // 115 kB into 64 kB
    EXPECT_EQ(status, 4);
    EXPECT_EQ(std::filesystem::file_size(f), size);
    // Exactly one directory entry may remain, so the failed write must also remove any partial
    // file it made.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(small.path()), std::filesystem::directory_iterator()),
              1);
}

TEST_F(MatrixFiles, KindsOfTheBinaryForms) {
    triplets("trip", {{3, 1, 0.5}, {2, 7, 1.5}});
    EXPECT_EQ(matrix_file_kind("trip"), "dense       ");
    i4 nrow = 0, ncol = 0, zero = -1;
    read_binary_matrix_file("trip", nrow, ncol, zero);
    // The dimensions are the largest row and the largest column index, taken separately over the
    // records: 3 from (3, 1) and 7 from (2, 7).
    EXPECT_EQ(nrow, 3);
    EXPECT_EQ(ncol, 7);
    {
        const int u = seq("long");  // begins like a triplet, 42 bytes or more: the first test passes
        // The payload is 4 + 4 + 8 + 32 = 48 bytes, so the record's length, not its triplet-like
        // start, decides the kind.
        io::write_record(u, i4{1}, i4{2}, 3.0, std::vector<r8>(4, 0.0));
        io::close(u);
    }
    EXPECT_EQ(matrix_file_kind("long"), "newdense    ");
    apy::apy a;
    a.nCore = 2;
    a.nNoncore = 1;
    a.Gpp = Mat<r8>(2, 2, 1.0);
    a.Gpy = Mat<r8>(2, 1, 0.5);
    a.gyy = Vec<r8>(1, 2.0);
    apy::apy_save_apygi_v1(a, "v1", true, "", 1.0);
    apy::apy_save_apygi_v2(a, "v2", true, "", 1.0);
    EXPECT_EQ(matrix_file_kind("v1"), "blockapygi  ");
    EXPECT_EQ(matrix_file_kind("v2"), "blockapygi2 ");
    {
        const int u = seq("a22");
        io::write_record(u, std::string("A22ISP"));
        io::write_record(u, 0.75);
        io::close(u);
    }
    EXPECT_EQ(matrix_file_kind("a22"), "a22invc     ");
    for (const char* f : {"trip", "long", "v1", "v2", "a22"}) test::keep_seed("fuzz_hinverse_matrix_files", f, f);
    write_file("text", "1 2 3\n4 5 6\n");
    EXPECT_EQ(matrix_file_kind("text"), "unknown     ");
    EXPECT_EQ(matrix_file_kind("missing"), "nonexistent ");
    read_binary_matrix_file("v1", nrow, ncol, zero);
    // nrow still held 3 from the triplet file, so the zero shows that a block file resets it.
    EXPECT_EQ(nrow, 0);
    // Open for formatted access: unknown, and left open; an unformatted one is used and rewound.
    const int t = io::open_new("text", {.status = io::Status::Old, .action = io::Action::Read});
    EXPECT_EQ(matrix_file_kind("text"), "unknown     ");
    EXPECT_TRUE(io::is_open(t));
    const int v = io::open_new("v1", {.status = io::Status::Old, .form = io::Form::Unformatted,
                                      .action = io::Action::Read});
    EXPECT_EQ(matrix_file_kind("v1"), "blockapygi  ");
    std::string tag(6, ' ');
    // Reading the tag as the next record proves that the classification rewound the caller's
    // channel.
    ASSERT_EQ(io::read_record(v, tag), io::ReadStatus::Ok);
    EXPECT_EQ(tag, "APYGI ");
    const int s = io::open_new("v2", {.status = io::Status::Old, .form = io::Form::Unformatted,
                                      .access = io::Access::Stream, .action = io::Action::Read});
    EXPECT_EQ(matrix_file_kind("v2"), "blockapygi2 ");
    EXPECT_TRUE(io::is_open(s));
}

TEST_F(MatrixFiles, TripletReadsIntoTheCallersMatrix) {
    triplets("t", {{1, 2, 0.5}, {3, 3, 2.0}});
    // The fill of -1 marks elements that no record sets.
    Mat<r8> x(3, 3, -1.0);
    i4 status = -1;
    read_triplet_matrix_file("t", true, x, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(x(1, 2), 0.5);
    // The file has only (1, 2); the true argument makes the reader store the value at (2, 1) as
    // well.
    EXPECT_EQ(x(2, 1), 0.5);
    EXPECT_EQ(x(3, 3), 2.0);
    EXPECT_EQ(x(2, 2), -1.0);  // not cleared
    // One index below the range and one above it: row 0, and column 4 of a matrix of order 3.
    for (auto bad : {std::tuple<i4, i4, r8>{0, 1, 9.0}, std::tuple<i4, i4, r8>{1, 4, 9.0}}) {
        triplets("b", {{2, 3, 4.0}, bad, {1, 1, 5.0}});
        Mat<r8> y(3, 3, 0.0);
        read_triplet_matrix_file("b", false, y, status);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(y(2, 3), 4.0);  // stored before the bad record
        EXPECT_EQ(y(1, 1), 0.0);  // not reached
    }
    read_triplet_matrix_file("none", false, x, status);
    EXPECT_EQ(status, 1);
}

TEST_F(MatrixFiles, TextKinds) {
    struct Case {
        const char* text;
        const char* kind;
        i4 nrow, ncol;
    };
    // Must outlive the table below and stay unchanged, because one case keeps a pointer to its
    // characters.
    std::string full;
    for (int r = 0; r < 10; ++r) full += "1.5 2 3 4\n";
    const Case cases[] = {
        {"3 5 0.25\n1 2 1.5\n", "texttriplet ", 3, 5},
        {full.c_str(), "textfull    ", 10, 4},
        {"", "unknown     ", 0, 0},
        {"1.5 2 3\n", "unknown     ", 0, 0},  // a first word that is not an integer
        {"3 5 0.25\nx y z\n", "unknown     ", 3, 5},
        {"1 2\n3 4\n5\n", "textfull    ", 2, 2},  // an incomplete last row ends the file
        {"1 2\n3 x\n", "unknown     ", 1, 0},
    };
    for (const Case& c : cases) {
        write_file("m.txt", c.text);
        // The seed name joins the kind without its blanks and the row count, such as
        // text_textfull10, which keeps the two textfull cases apart.
        if (c.nrow > 0) test::keep_seed_bytes("fuzz_hinverse_matrix_files", "text_" + std::string(c.kind).substr(0, std::string(c.kind).find(' ')) + std::to_string(c.nrow), c.text);
        std::string kind;
        // The dimensions start at -1 so that an expected 0 must have been set by the call.
        i4 nrow = -1, ncol = -1, flag = 0;
        text_matrix_file_kind("m.txt", 0, kind, nrow, ncol, flag);
        EXPECT_EQ(kind, c.kind) << c.text;
        EXPECT_EQ(nrow, c.nrow) << c.text;
        EXPECT_EQ(ncol, c.ncol) << c.text;
        EXPECT_EQ(flag, -1);
    }
    std::string kind;
    i4 nrow = 0, ncol = 0, flag = 0;
    text_matrix_file_kind("missing", 0, kind, nrow, ncol, flag);
    EXPECT_EQ(kind, "nonexistent ");
    // Unlike matrix_file_kind, the text version does not look into a file that is already open but
    // reports that state as its own kind.
    const int u = io::open_new("m.txt", {.status = io::Status::Old, .action = io::Action::Read});
    text_matrix_file_kind("m.txt", 0, kind, nrow, ncol, flag);
    EXPECT_EQ(kind, "opened      ");
    io::close(u);
}

}  // namespace
