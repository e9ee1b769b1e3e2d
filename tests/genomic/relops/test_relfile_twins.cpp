// The packed and hashed twins of the relationship-matrix files: five-field records of the
// upper triangle, hash slots under pedigree codes, the converter, the readers (one index
// space with the writer), the T triplets with the original-ID flag, the dense header
// reader and the original-ID table.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/fuzz_seed.hpp"
#include "common/record_file.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/grm/fixtures/relfile_fixture.hpp"
#include "genomic/setup/grm_forms.hpp"
#include "genomic/setup/relops_forms.hpp"
#include "storage/fixtures/process_block.hpp"
#include "storage/sparsem.hpp"
#include "util/db_hash.hpp"
#include "util/fio.hpp"
#include "util/text.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// Fixture for the file round trips: each test gets its own context with three genotyped animals,
// and writes under bare file names. Tests that need another order of codes, or another access
// mode, change cx themselves before they write.
class RelfileTwins : public test::ScratchDir {
protected:
    void SetUp() override {
        // The override replaces the base set-up, so it has to be called explicitly, before
        // anything is written.
        test::ScratchDir::SetUp();
        test::set_genotyped(cx, 3);  // codes 103, 106, 109 at positions 1, 2, 3
    }
    // x(i, j) = 10 i + j + 0.25 over the upper triangle, mirrored
    densem full(i4 n) const {
        // The value spells out its indices, e.g. x(2,3) = 23.25, so a swapped or misplaced element
        // is visible in a failure. The fraction 0.25 is exact in binary, which lets the tests
        // compare with EXPECT_EQ after a round trip.
        densem d;
        sparsem::init_densem(d, n);
        for (i4 i = 1; i <= n; ++i)
            for (i4 j = i; j <= n; ++j) d.x(i, j) = d.x(j, i) = 10.0 * i + j + 0.25;
        return d;
    }
    // pd must stay declared before cx: members are initialised in declaration order and cx is
    // constructed from pd.
    params::parameter_data pd;
    genomic_context cx{pd};
};

TEST_F(RelfileTwins, PackedFiveFieldRecordsOfTheUpperTriangleAndBack) {
    const densem d = full(3);
    dense_symm S;
    sparsem::densem_to_dense_symm(S, d);
    (void)test::captured([&] { printGmA22_dense_symm(S, "p.bin", "int", true, cx); });
    const auto recs = test::read_records("p.bin");
    ASSERT_EQ(recs.size(), 6u);
    // Row by row with i <= j, which gives 3*4/2 = 6 records for n = 3.
    const i4 order[6][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 3}};
    for (std::size_t r = 0; r < 6; ++r) {
        const i4 i = order[r][0], j = order[r][1];
        // Fields 1 and 2 are positions, fields 3 and 4 the pedigree codes at those positions. The
        // value in field 5 is covered by reading the file back below.
        EXPECT_EQ(test::record_entry<std::int32_t>(recs[r], 1), i);
        EXPECT_EQ(test::record_entry<std::int32_t>(recs[r], 2), j);
        EXPECT_EQ(test::record_entry<std::int32_t>(recs[r], 3), test::genotyped_code(i));
        EXPECT_EQ(test::record_entry<std::int32_t>(recs[r], 4), test::genotyped_code(j));
    }
    test::keep_seed("fuzz_genomic_relfile", "packed_old.bin", "p.bin");
    dense_symm back;
    (void)test::captured([&] { READGmA22_DENSE_SYMM(back, "p.bin", true, cx); });
    EXPECT_EQ(back.n, 3);
    EXPECT_EQ(back.x.vec(), S.x.vec());
    // a file of both triangles: every record counts, each pair stored once
    (void)test::captured([&] { printGmA22_densem_old(d, "both.txt", "int", false, false, cx); });
    dense_symm tb;
    const std::string out = test::captured([&] { READGmA22_DENSE_SYMM(tb, "both.txt", false, cx); });
    // The count is of records read, 9, not of the 6 elements that packed storage keeps.
    EXPECT_NE(out.find(fio::list_text(i8{9}, "elements read from: ", "both.txt")), std::string::npos) << out;
    EXPECT_EQ(tb.x.vec(), S.x.vec());
    // text records, matrix layout, other modes
    (void)test::captured([&] { printGmA22_dense_symm(S, "p.txt", "int", false, cx); });
    // Index 1 is the second line, element (1,2) with value 12.25, since text records follow the
    // same order as the binary ones.
    EXPECT_EQ(test::lines_of(test::read_text("p.txt"))[1],
              fio::format("(4i10,f20.12)", 1, 2, test::genotyped_code(1), test::genotyped_code(2), d.x(1, 2)));
    (void)test::captured([&] { printGmA22_dense_symm(S, "m.txt", std::nullopt, false, cx); });
    // The matrix layout writes whole rows, so row 2 begins with x(2,1) = 12.25 although the packed
    // matrix stores that pair just once.
    EXPECT_EQ(test::lines_of(test::read_text("m.txt"))[1],
              fio::format("(10000(f12.4,x))", d.x(2, 1), d.x(2, 2), d.x(2, 3)));
    (void)test::captured([&] { printGmA22_dense_symm(S, "none", "full", false, cx); });
    // For packed storage, mode "full" returns without a stop and creates no file.
    EXPECT_FALSE(io::exists("none"));
    test::expect_stop([&] { printGmA22_dense_symm(S, "m.bin", std::nullopt, true, cx); },
                      fio::list_text("wrong option lbin and matrix not allowed"));
}

TEST_F(RelfileTwins, HashUnderPedigreeCodesWrittenConvertedAndReadInOneIndexSpace) {
    // Elements are keyed by code in the hash but by position in the dense matrix, and this test
    // checks that writer, reader and converter agree on the translation. The second matrix is zero
    // so that the hash must give back exactly d.
    const densem d = full(3), zero = [] {
        densem z;
        sparsem::init_densem(z, 3);
        return z;
    }();
    cx.ped.genid = Vec<i4>{109, 103, 106};  // codes out of order: position 1 has the largest code
    // Column 4 of the pedigree leads from a code back to its position, so it has to be rewritten
    // whenever genid is reordered; otherwise the two directions disagree.
    for (i4 k = 1; k <= 3; ++k) cx.ped.ped(cx.ped.genid(k), 4) = k;
    sparse_hashm H;
    create_gma22_sparse_hashm(d, zero, H, std::nullopt, std::nullopt, std::nullopt, cx);
    // converter: the dense matrix of positions, mirrored
    densem back;
    GmA22_hashm_to_densem(H, back, cx);
    ASSERT_EQ(back.n, 3);
    for (i4 i = 1; i <= 3; ++i)
        for (i4 j = 1; j <= 3; ++j) EXPECT_EQ(back.x(i, j), d.x(i, j)) << i << " " << j;
    // matrix layout: symmetric rows
    (void)test::captured([&] { printGmA22_sparse_hashm(H, "h.txt", std::nullopt, false, cx); });
    // Row 3 is printed in position order and in full, including the elements below the diagonal.
    EXPECT_EQ(test::lines_of(test::read_text("h.txt"))[2], fio::format("(3(f12.4,x))", d.x(3, 1), d.x(3, 2), d.x(3, 3)));
    // records (positions, codes) per slot, read back into a hash under the same codes
    for (bool binary : {true, false}) {
        const std::string f = binary ? "h.bin" : "h5.txt";
        (void)test::captured([&] { printGmA22_sparse_hashm(H, f, "int", binary, cx); });
        if (binary) {
            const auto recs = test::read_records(f);
            ASSERT_EQ(recs.size(), 6u);
            // Slot order is not assumed here: each record is only required to pair its position
            // with the code genid gives for it.
            for (const auto& r : recs)
                EXPECT_EQ(cx.ped.genid(test::record_entry<std::int32_t>(r, 1)), test::record_entry<std::int32_t>(r, 3));
            test::keep_seed("fuzz_genomic_relfile", "hash_old.bin", f);
        }
        sparse_hashm R;
        (void)test::captured([&] { READGmA22_SPARSE_HASHM(R, f, binary, cx); });
        for (i4 i = 1; i <= 3; ++i)
            for (i4 j = 1; j <= 3; ++j) {
                const i4 a = cx.ped.genid(i), b = cx.ped.genid(j);
                // The hash keeps a pair under (smaller code, larger code). Positions 1 and 2 have
                // codes 109 and 103, so x(1,2) = 12.25 is looked up at (103, 109).
                EXPECT_EQ(sparsem::get_hashm(std::min(a, b), std::max(a, b), R), d.x(i, j)) << binary;
            }
        densem again;
        GmA22_hashm_to_densem(R, again, cx);
        for (i4 i = 1; i <= 3; ++i)
            for (i4 j = 1; j <= 3; ++j) EXPECT_EQ(again.x(i, j), d.x(i, j));
    }
    // a code that is not a genotyped animal's: refused before the file is touched
    sparsem::add_hashm(1.0, 104, 104, H);
    test::expect_stop([&] { printGmA22_sparse_hashm(H, "bad", "int", true, cx); },
                      "sparse_hashm: code 104 is not one of the 3 genotyped animals");
    EXPECT_FALSE(io::exists("bad"));
}

// The reader's hash is made and filled under the block given (the context's through the
// set-up's form); the process default block is neither read nor changed.
TEST_F(RelfileTwins, HashReadUnderTheGivenStorageSettings) {
    // One record that agrees with the fixture: positions 1 and 3 carry codes 103 and 109.
    write_file("h.txt", fio::format("(4i10,f20.12)", 1, 3, 103, 109, 1.5) + "\n");
    // Has to exist before the first read, so that the checks on the process block start from a
    // state in which no table has been made.
    const test::FreshProcessBlock fresh;
    sparsem::storage_settings own;
    sparse_hashm R;
    (void)test::captured([&] { relfile::READGmA22_SPARSE_HASHM(R, "h.txt", false, own, codec_of(cx)); });
    EXPECT_EQ(sparsem::get_hashm(103, 109, R, own), 1.5);
    EXPECT_TRUE(test::under_table_rules(own));
    // Repeated after the second read, because each form of the reader could touch the default
    // block on its own.
    EXPECT_TRUE(test::before_any_table(sparsem::settings()));
    (void)test::captured([&] { READGmA22_SPARSE_HASHM(R, "h.txt", false, cx); });
    EXPECT_TRUE(test::under_table_rules(cx.storage));
    EXPECT_TRUE(test::before_any_table(sparsem::settings()));
}

TEST_F(RelfileTwins, ReaderMismatchHasNoSecondLine) {
    // Position 2 has code 106 in the fixture but 107 in the record. The expected message lists the
    // positions with the codes in memory, 1 103 2 106, not those from the file.
    write_file("w.txt", fio::format("(4i10,f20.12)", 1, 2, 103, 107, 1.5) + "\n");
    dense_symm S;
    test::expect_stop([&] { READGmA22_DENSE_SYMM(S, "w.txt", false, cx); },
                      fio::format("(A,A,4(I0,1X))", " READGmA22_DENSEM: vector genId not match data file: ", "w.txt", 1,
                                  103, 2, 106));
    // no element is no stop
    write_file("e.txt", "");
    // An empty file reports zero elements and returns, whereas a missing file, below, stops.
    const std::string out = test::captured([&] { READGmA22_DENSE_SYMM(S, "e.txt", false, cx); });
    EXPECT_EQ(out, fio::list_text(i8{0}, "elements read from: ", "e.txt") + "\n");
    sparse_hashm H;
    test::expect_stop([&] { READGmA22_SPARSE_HASHM(H, "missing", false, cx); },
                      "Error in open \"missing\" file not exist");
}

TEST_F(RelfileTwins, TTripletsWithTheOriginalIdFlag) {
    // Each line is row, column, value, and T takes its size during the read.
    write_file("t.txt", "1 1 0.5\n2 3 -1.25\n");
    Mat<r8> T;
    (void)test::captured([&] { read_t_matrix_ijv_orig(T, "t.txt", false, true, cx); });  // no effect on text
    ASSERT_EQ(T.rows(), 2);
    EXPECT_EQ(T(2, 3), -1.25);
    Mat<r8> Tb;
    (void)test::captured([&] { printGmA22_t(T, "t.bin", [] {
        matrix_save_args a;
        a.mode = "int";
        a.binary = true;
        return a;
    }(), cx); });
    // The same binary file is read twice: with the flag set the reader prints both messages and
    // stops, with the flag off it reads normally. The stop therefore comes from the flag, not from
    // the file.
    const test::Run r = test::run_captured([&] { read_t_matrix_ijv_orig(Tb, "t.bin", true, true, cx); });
    EXPECT_TRUE(r.stopped);
    EXPECT_NE(r.out.find("Orig ID in T matrix not implemented yet"), std::string::npos);
    EXPECT_NE(r.out.find("No elements read from matrix !!!!"), std::string::npos);
    (void)test::captured([&] { read_t_matrix_ijv_orig(Tb, "t.bin", true, false, cx); });
    EXPECT_EQ(Tb(1, 1), 0.5);
}

TEST_F(RelfileTwins, DenseHeaderInBothAccesses) {
    const densem d = full(3);
    for (bool stream : {false, true}) {
        // Set before the write, since it decides the access under which G is written; the second
        // pass replaces the file of the first.
        cx.opt.files.lsave_stream = stream;
        matrix_save_args a;
        a.mode = "full";
        a.binary = true;
        a.tag = "GMATRIX";
        a.extra_r = {0.5};
        a.extra_i = {7, 8};
        (void)test::captured([&] { printGmA22_densem(d, "G", a, cx); });
        i4 n = 0;
        std::string tag, access;
        std::array<r8, 5> er{};
        std::array<i4, 5> ei{};
        const std::string out =
            test::captured([&] { EXPECT_TRUE(read_dense_matrix_header("G", &n, &tag, &er, &ei, &access, 1, cx)); });
        EXPECT_EQ(n, 3);
        // The tag comes back blank-padded to 10 characters.
        EXPECT_EQ(tag, "GMATRIX   ");
        EXPECT_EQ(access, stream ? "stream" : "sequential");
        EXPECT_EQ(er[0], 0.5);
        // Only one extra real was given, and the next one reads back as 1.0 rather than 0.
        EXPECT_EQ(er[1], 1.0);
        EXPECT_EQ(ei[1], 8);
        EXPECT_NE(out.find("\n Information from dense full storage binary matrix\n   Access: " + access + "\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("   Size: 3\n"), std::string::npos);
    }
    write_file("short", "abc");
    // Three bytes cannot hold a header. The odd starting value shows that a failed read leaves the
    // caller's n unchanged; the null pointers are outputs the caller does not want.
    i4 n = -5;
    (void)test::captured([&] { EXPECT_FALSE(read_dense_matrix_header("short", &n, nullptr, nullptr, nullptr, nullptr, 0, cx)); });
    EXPECT_EQ(n, -5);
}

TEST_F(RelfileTwins, OriginalIdTableDeclared) {
    // The order matters: the table is declared, then aligned, then given its key and value, and
    // only then searched.
    origid_hash_init(cx);
    db_hash& t = cx.ped.origid_db;
    dbh::align_db(t, 8);
    dbh::insert_el_char(t, "OrigID", "ABC");
    dbh::insert_el_int(t, "ren", 42);
    // The key is looked up padded to 25 characters although it was inserted as plain "ABC".
    ASSERT_TRUE(dbh::find_key_char(t, text::assign_padded(25, "ABC")));
    i4 code = 0;
    // No key is passed here: the value is taken from the entry that the search just above settled
    // on.
    dbh::get_el_int(t, "ren", code);
    EXPECT_EQ(code, 42);
}

}  // namespace
