// Relationship-matrix files: the file-existence checks, every form written and read back
// (binary bitwise, text exactly with values the format's decimals hold), byte layouts built
// here from the form descriptions, files written by a Fortran program (data/relfile), the
// dispatching reader, refused writer arguments and hostile files.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/fuzz_seed.hpp"
#include "common/record_file.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/grm/fixtures/relfile_fixture.hpp"
#include "genomic/setup/grm_forms.hpp"
#include "util/fio.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// The fixture files are addressed through the source tree, while the files a test writes have bare
// names and land in the working directory. A fixture path given as a bare name would not be found
// there.
const std::string kData = std::string(KX_SOURCE_DIR) + "/tests/genomic/grm/data/relfile/";

// x(i,j) = 1/(i+j-1) + ij/8: the matrix of the Fortran fixtures.
densem fixture_matrix(i4 n) {
    // The formula gives the same value for (i,j) and (j,i), so the matrix is symmetric and can be
    // compared after a triangle-only file is read. For example x(2,3) = 1/4 + 6/8 = 1.0. Terms
    // such as 1/3 have no exact double, so a bitwise match with the Fortran files also depends on
    // evaluating it in double precision.
    densem d;
    d.n = n;
    d.x = Mat<r8>(n, n);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) d.x(i, j) = 1.0 / static_cast<double>(i + j - 1) + static_cast<double>(i * j) / 8.0;
    return d;
}

// A symmetric matrix of awkward doubles: tiny, huge, negative zero, subnormal, NaN.
densem awkward_matrix(i4 n, unsigned seed) {
    // The generator is seeded by the caller, so a test sees the same bits on each run and a
    // failure can be repeated.
    std::mt19937_64 rng(seed);
    densem d;
    d.n = n;
    d.x = Mat<r8>(n, n);
    const double special[] = {-0.0, 1e-310, -1e300, std::numeric_limits<double>::quiet_NaN(), 1.0 / 3.0};
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= j; ++i) {
            // Shifting right by two clears the sign bit and the top exponent bit, so a random
            // pattern is always finite and below 2; the awkward cases come from the list alone.
            // They go where i + j is a multiple of 4: at order 5, (1,3) takes index (7 + 3) % 5 =
            // 0, the negative zero, and (4,4) takes 32 % 5 = 2, the value -1e300.
            const double v = (i + j) % 4 == 0 ? special[(i * 7 + j) % 5] : std::bit_cast<double>(rng() >> 2);
            d.x(i, j) = d.x(j, i) = v;
        }
    return d;
}

// Symmetric values that 12 decimals (f0.12) hold exactly: multiples of 1/4096.
densem dyadic_matrix(i4 n, i4 denominator, unsigned seed) {
    // The denominator must be a power of two that suits the decimals of the form written: k / 2^p
    // ends after at most p decimals, so 256 fits 8 decimals and 4096 fits 12. How the distribution
    // maps random numbers to integers differs between standard libraries, so tests should work out
    // expected text from the matrix and not hard-code it.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> k(-5000, 5000);
    densem d;
    d.n = n;
    d.x = Mat<r8>(n, n);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= j; ++i) d.x(i, j) = d.x(j, i) = static_cast<double>(k(rng)) / denominator;
    return d;
}

bool same_bits(const Mat<r8>& a, const Mat<r8>& b) {
    // Comparing bytes lets a NaN equal itself and tells -0.0 from 0.0, neither of which == on
    // doubles would do. The shapes are compared first, and the short circuit keeps memcmp from
    // running past the end of the smaller matrix.
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(r8)) == 0;
}

// Save arguments, built in steps.
struct Save : matrix_save_args {
    // Each setter returns the object itself, so a chain can start from a temporary Save() and be
    // passed within the same expression. Save adds no data members, so copying it into a plain
    // matrix_save_args loses nothing. Passing std::nullopt here leaves the mode undefined, which
    // the writers treat as a case of its own.
    Save& mode_(std::optional<std::string> m) { mode = std::move(m); return *this; }
    Save& bin() { binary = true; return *this; }
    Save& ids() { with_original_ids = true; return *this; }
    Save& by_id() { by_renumbered_id = true; return *this; }
    Save& nz() { zeros_left_out = true; return *this; }
    Save& tag_(std::string t) { tag = std::move(t); return *this; }
    Save& er(std::vector<r8> v) { extra_r = std::move(v); return *this; }
    Save& ei(std::vector<i4> v) { extra_i = std::move(v); return *this; }
};

// Every test starts with a fresh context and five genotyped animals, which is why most matrices
// here have order 5. Tests change options and pedigree data in cx freely, since gtest builds a new
// fixture object for each of them.
class Relfile : public test::ScratchDir {
protected:
    void SetUp() override {
        // The base set-up is called explicitly because this override replaces it.
        test::ScratchDir::SetUp();
        test::set_genotyped(cx, 5);
    }
    // Runs f with its output captured (so the test log stays short).
    template <class F>
    std::string quiet(F&& f) {
        // The captured text is returned as well as kept out of the log, so the same helper serves
        // the tests that check what a writer or reader prints.
        return test::captured(std::forward<F>(f));
    }
    // Taking the arguments by value lets callers pass a Save chain directly. Tests that need the
    // printed text call the writer themselves through quiet.
    void save(const densem& m, const std::string& f, matrix_save_args a) {
        quiet([&] { printGmA22_densem(m, f, a, cx); });
    }
    // Members are initialised in the order of declaration and cx is built from pd, so pd has to
    // stay above it.
    params::parameter_data pd;
    genomic_context cx{pd};
};

// ---- file-existence checks ------------------------------------------------------------------------

TEST_F(Relfile, FileExistenceChecks) {
    write_file("empty", "");
    file_exists_or_stop("empty");
    bool here = false;
    check_file_exists("empty   ", &here);  // trailing blanks do not count
    EXPECT_TRUE(here);
    // Trailing blanks are dropped from the name in the message too. Without a flag to fill in, a
    // missing file stops the program; with one, as further down, the same text is only printed and
    // the caller goes on.
    test::expect_stop([] { file_exists_or_stop("G  "); }, "Error in open \"G\" file not exist");
    test::expect_stop([] { check_file_exists("missing"); }, "Error in open \"missing\" file not exist");
    // The flag still holds true from the earlier call, so finding it false afterwards shows that
    // the check wrote to it.
    const test::Run r = test::run_captured([&] { check_file_exists("missing ", &here); });
    EXPECT_FALSE(r.stopped);
    EXPECT_FALSE(here);
    EXPECT_EQ(r.out, "Error in open \"missing\" file not exist\n");
}

// ---- form 1 ---------------------------------------------------------------------------------------

TEST_F(Relfile, DenseSequentialOneByOneIs98BytesWithDummyTag) {
    // The smallest dense file, worked by hand. The header is 10 bytes of tag, 4 of order, five
    // 8-byte reals and five 4-byte integers, 74 in all; with a length word on each side it takes
    // 82 bytes. The single value with its two length words adds 16, giving 98.
    densem one;
    one.n = 1;
    one.x = Mat<r8>(1, 1, 2.5);
    const std::string out = quiet([&] { printGmA22_densem(one, "g1", Save().mode_("full").bin(), cx); });
    EXPECT_EQ(out.rfind("       elapsed time=", 0), 0u) << out;
    test::ByteBuilder want;
    want.i4v(74).text("DUMMY     ").i4v(1);
    // No tag or extra values were given, so the defaults are expected: the DUMMY tag, ones for the
    // reals and zeros for the integers.
    for (int k = 0; k < 5; ++k) want.r8v(1.0);
    for (int k = 0; k < 5; ++k) want.i4v(0);
    want.i4v(74).i4v(8).r8v(2.5).i4v(8);
    EXPECT_EQ(test::file_bytes("g1"), want.b);
    EXPECT_EQ(want.b.size(), 98u);
}

TEST_F(Relfile, DenseFormsRoundTripBitwiseInBothAccesses) {
    const densem m = awkward_matrix(5, 1234);
    // One matrix goes through both accesses, with the option set before the writer runs. The
    // reader is then picked by the test itself; choosing it from the file is left to the dispatch
    // test.
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream);
        cx.opt.files.lsave_stream = stream;
        const std::string f = stream ? "gs" : "gq";
        save(m, f, Save().mode_("full   ").bin().tag_("GMATRIX").er({0.5, 2.0}).ei({7, 0, 0, 0, -1}));
        const std::string bytes = test::file_bytes(f);
        // The order 5 body is 25 values, 200 bytes. A stream file is header and body with nothing
        // between, 74 + 200; a sequential one has two length words of 4 bytes around each of its
        // two records, 82 + 208.
        ASSERT_EQ(bytes.size(), stream ? 74u + 200u : 82u + 208u);
        test::keep_seed("fuzz_genomic_relfile", stream ? "dense_stream.bin" : "dense_seq.bin", f);
        // The header: tag padded to 10, then n, Extra_r_info (a, b, 1, 1, 1), Extra_i_info.
        test::ByteBuilder head;
        head.text("GMATRIX   ").i4v(5).r8v(0.5).r8v(2.0).r8v(1.0).r8v(1.0).r8v(1.0).i4v(7).i4v(0).i4v(0).i4v(0).i4v(-1);
        // In the sequential file the header starts after the 4-byte length word, hence the offset.
        // Only two extra reals were passed, so the other three must be filled with 1.0.
        EXPECT_EQ(bytes.substr(stream ? 0 : 4, 74), head.b);
        EXPECT_EQ(is_grm_stream(f, cx), stream);
        densem back;
        quiet([&] {
            if (stream)
                read_dense_matrix_stream(back, f, 5, "GMATRIX", cx);
            else
                read_dense_matrix_seq(back, f, 5, "GMATRIX  ", cx);
        });
        EXPECT_EQ(back.n, 5);
        EXPECT_TRUE(same_bits(back.x, m.x));
    }
}

TEST_F(Relfile, DenseFilesWrittenByAFortranProgram) {
    const densem want = fixture_matrix(5);
    struct Case {
        const char* file;
        bool stream;
    };
    // All three files hold the same matrix and header values, so a single set of expectations
    // serves them and only the access line differs.
    for (const Case c : {Case{"gf_seq.bin", false}, Case{"gf_stream.bin", true}, Case{"gf_sub_seq.bin", false}}) {
        SCOPED_TRACE(c.file);
        densem back;
        // The message level has to be above zero for the reader to print the header information
        // checked below.
        cx.msg = 1;
        const std::string out = quiet([&] {
            if (c.stream)
                read_dense_matrix_stream(back, kData + c.file, 5, "GMATRIX", cx);
            else
                read_dense_matrix_seq(back, kData + c.file, 5, "GMATRIX", cx);
        });
        EXPECT_TRUE(same_bits(back.x, want.x));
        const auto lines = test::lines_of(out);
        // This is an ASSERT because the lines are indexed next; a short output must end the test
        // instead of reading beyond the vector.
        ASSERT_GE(lines.size(), 7u);
        EXPECT_EQ(lines[0], "");
        EXPECT_EQ(lines[1], " Information from dense full storage binary matrix");
        EXPECT_EQ(lines[2], c.stream ? "   Access: stream" : "   Access: sequential");
        EXPECT_EQ(lines[3], "   Header: GMATRIX   ");
        EXPECT_EQ(lines[4], "   Size: 5");
        EXPECT_EQ(lines[5], "   Extra_r_info:  0.500  2.000  1.000  1.000  1.000");
        EXPECT_EQ(lines[6], "   Extra_i_info: 7 0 0 0 -1");
    }
    // Our writer gives the Fortran program's bytes.
    save(want, "ours", Save().mode_("full").bin().tag_("GMATRIX").er({0.5, 2}).ei({7, 0, 0, 0, -1}));
    // Reading the fixtures back shows that the reader agrees with the Fortran program; equal bytes
    // show the same of the writer, including padding and length words. The tag and extra values
    // must therefore repeat those in the fixture header.
    EXPECT_EQ(test::file_bytes("ours"), test::file_bytes(kData + "gf_seq.bin"));
    cx.opt.files.lsave_stream = true;
    save(want, "ours_s", Save().mode_("full").bin().tag_("GMATRIX").er({0.5, 2}).ei({7, 0, 0, 0, -1}));
    EXPECT_EQ(test::file_bytes("ours_s"), test::file_bytes(kData + "gf_stream.bin"));
}

// The T factor need not be square, so its header carries rows and columns, one integer more than
// the square form: 10 + 8 + 40 + 20 = 78 bytes. The body of a 3 by 5 factor is 15 values, 120
// bytes.
TEST_F(Relfile, TFactorDenseForm) {
    Mat<r8> t(3, 5);
    for (i4 j = 1; j <= 5; ++j)
        for (i4 i = 1; i <= 3; ++i) t(i, j) = std::ldexp(static_cast<double>(i * 11 - j), -3) + 1e-300 * j;
    quiet([&] { printGmA22_t(t, "T", Save().mode_("full").bin().tag_("TMATRIX"), cx); });
    const auto recs = test::read_records("T");
    ASSERT_EQ(recs.size(), 2u);
    ASSERT_EQ(recs[0].size(), 78u);
    EXPECT_EQ(recs[0].substr(0, 10), "TMATRIX   ");
    EXPECT_EQ(test::record_entry<std::int32_t>(recs[0].substr(10, 8), 1), 3);
    EXPECT_EQ(test::record_entry<std::int32_t>(recs[0].substr(10, 8), 2), 5);
    EXPECT_EQ(recs[1].size(), 8u * 15);
    test::keep_seed("fuzz_genomic_relfile", "t_dense.bin", "T");
    // The target starts with the wrong shape and filled with ones, so the comparison also proves
    // that the reader resizes it and leaves no old value behind.
    Mat<r8> back(9, 9, 1.0);
    quiet([&] { read_t_matrix_bin(back, "T", 5, "TMATRIX", cx); });
    EXPECT_TRUE(same_bits(back, t));
    // The reader is told the number of columns to expect, not the number of rows. A wrong column
    // count and a wrong tag are each refused with the same message, and a tag that is merely the
    // beginning of the right one does not pass.
    test::expect_stop([&] { read_t_matrix_bin(back, "T", 4, "TMATRIX", cx); }, " Wrong file or format");
    test::expect_stop([&] { read_t_matrix_bin(back, "T", 5, "T", cx); }, " Wrong file or format");
}

// ---- form 2 ---------------------------------------------------------------------------------------

TEST_F(Relfile, TripletRecordsInColumnOrderAndRoundTrips) {
    // Only the upper triangle is written, column by column, so order 5 gives 5 * 6 / 2 = 15
    // records of 4 + 4 + 8 = 16 bytes. The reader has to fill the lower triangle itself.
    const densem m = awkward_matrix(5, 77);
    save(m, "ijv", Save().mode_("internal").bin());
    const auto recs = test::read_records("ijv");
    ASSERT_EQ(recs.size(), 15u);
    std::size_t r = 0;
    for (i4 j = 1; j <= 5; ++j)
        for (i4 i = 1; i <= j; ++i, ++r) {
            ASSERT_EQ(recs[r].size(), 16u);
            EXPECT_EQ(test::record_entry<std::int32_t>(recs[r], 1), i);
            EXPECT_EQ(test::record_entry<std::int32_t>(recs[r], 2), j);
            // The values are compared as integers because a plain comparison of doubles would let
            // a negative zero pass for a positive one.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(test::record_entry<double>(recs[r].substr(8), 1)),
                      std::bit_cast<std::uint64_t>(m.x(i, j)));
        }
    test::keep_seed("fuzz_genomic_relfile", "ijv.bin", "ijv");
    // The second reader handles both binary triplet layouts; with its original-ID flag off it must
    // accept this plain file and give the same result.
    densem a, b;
    quiet([&] { read_matrix_ijv(a, "ijv", true, cx); });
    EXPECT_TRUE(same_bits(a.x, m.x));
    quiet([&] { read_matrix_ijv_origid_bin(b, "ijv", true, false, cx); });
    EXPECT_TRUE(same_bits(b.x, m.x));
}

TEST_F(Relfile, TripletsWithZerosLeftOut) {
    densem d;
    d.n = 5;
    d.x = Mat<r8>(5, 5, 0.0);
    // The expected six records are the five diagonal values and the NaN pair, which is written
    // once. Every other position is absent from the file, so the reader must start from a matrix
    // of positive zeros for the bits to match.
    for (i4 i = 1; i <= 5; ++i) d.x(i, i) = i;
    d.x(2, 4) = d.x(4, 2) = std::numeric_limits<double>::quiet_NaN();  // not zero: kept
    save(d, "nz", Save().mode_("internal").bin().nz());
    EXPECT_EQ(test::read_records("nz").size(), 6u);
    densem back;
    quiet([&] { read_matrix_ijv(back, "nz", true, cx); });
    EXPECT_TRUE(same_bits(back.x, d.x));
}

TEST_F(Relfile, TextTripletsReadBackExactly) {
    const densem m = dyadic_matrix(5, 4096, 5);
    // The mode may be shortened: "int" selects the same triplet form as "internal".
    save(m, "ijv.txt", Save().mode_("int"));
    const auto lines = test::lines_of(test::read_text("ijv.txt"));
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[1].substr(0, 4), "1 2 ");
    // The text from the point onward is 13 characters, the point itself and 12 decimals.
    EXPECT_EQ(lines[1].substr(lines[1].find('.')).size(), 13u);  // 12 decimals
    test::keep_seed("fuzz_genomic_relfile", "ijv.txt", "ijv.txt");
    densem back;
    quiet([&] { read_matrix_ijv(back, "ijv.txt", false, cx); });
    EXPECT_TRUE(same_bits(back.x, m.x));
    // Commas between the values, and the lower triangle alone, are read alike.
    write_file("low.txt", "2,1,0.5\n 3 3  4\n\n3 1 -1.25\n");
    // The blank line is skipped, and each pair given below the diagonal sets both positions, so
    // 2,1,0.5 must show up at (1,2) as well as at (2,1).
    quiet([&] { read_matrix_ijv(back, "low.txt", false, cx); });
    EXPECT_EQ(back.x(1, 2), 0.5);
    EXPECT_EQ(back.x(2, 1), 0.5);
    EXPECT_EQ(back.x(3, 3), 4.0);
    EXPECT_EQ(back.x(1, 3), -1.25);
}

TEST_F(Relfile, TextTripletsByRenumberedCode) {
    densem m = dyadic_matrix(3, 8, 1);
    // Codes 103, 106, 109: every pair with the row's code not above the column's.
    save(m, "byid", Save().mode_("internal").by_id());
    // The expected text is built from the matrix, walking the upper triangle by columns; the
    // second line, for instance, starts with 103 106.
    std::string want;
    for (i4 j = 1; j <= 3; ++j)
        for (i4 i = 1; i <= j; ++i)
            want += fio::format("(2(i0,x),f0.12)", test::genotyped_code(i), test::genotyped_code(j), m.x(i, j)) + "\n";
    EXPECT_EQ(test::read_text("byid"), want);
}

// ---- form 3 ---------------------------------------------------------------------------------------

TEST_F(Relfile, OldFiveFieldFormsBinaryAndText) {
    // Two animals keep the file small enough to list. This form stores the full square with the
    // row index running fastest, four records of four integers and a double, 24 bytes each. The
    // codes in fields 3 and 4 repeat the positions in fields 1 and 2, which lets the reader check
    // that the file belongs to the current animals.
    test::set_genotyped(cx, 2);
    densem m = dyadic_matrix(2, 4096, 3);
    m.x(1, 2) = 0.75;  // both triangles are written, so the reader needs no symmetry
    quiet([&] { printGmA22_densem_old(m, "old", "internal", true, false, cx); });
    const auto recs = test::read_records("old");
    ASSERT_EQ(recs.size(), 4u);
    const i4 order[4][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
    for (std::size_t r = 0; r < 4; ++r) {
        ASSERT_EQ(recs[r].size(), 24u);
        EXPECT_EQ(test::record_entry<std::int32_t>(recs[r], 1), order[r][0]);
        EXPECT_EQ(test::record_entry<std::int32_t>(recs[r], 2), order[r][1]);
        EXPECT_EQ(test::record_entry<std::int32_t>(recs[r], 3), test::genotyped_code(order[r][0]));
        EXPECT_EQ(test::record_entry<std::int32_t>(recs[r], 4), test::genotyped_code(order[r][1]));
    }
    test::keep_seed("fuzz_genomic_relfile", "old.bin", "old");
    densem back;
    quiet([&] { READGmA22_DENSEM(back, "old", true, cx); });
    EXPECT_TRUE(same_bits(back.x, m.x));
    quiet([&] { printGmA22_densem_old(m, "old.txt", "int", false, false, cx); });
    // The second line is the pair (2,1), so the text form is checked for the same order as the
    // binary one and for its fixed column widths.
    EXPECT_EQ(test::lines_of(test::read_text("old.txt"))[1],
              fio::format("(4i10,f20.12)", 2, 1, test::genotyped_code(2), test::genotyped_code(1), m.x(2, 1)));
    test::keep_seed("fuzz_genomic_relfile", "old.txt", "old.txt");
    densem tb;
    quiet([&] { READGmA22_DENSEM(tb, "old.txt", false, cx); });
    EXPECT_TRUE(same_bits(tb.x, m.x));
}

TEST_F(Relfile, FortranTripletAndFiveFieldFiles) {
    const densem want = fixture_matrix(5);
    // These two fixtures hold the matrix of the dense ones in the other binary layouts, so the
    // bits must agree with the same formula.
    densem a, b;
    quiet([&] { read_matrix_ijv(a, kData + "gf_ijv.bin", true, cx); });
    EXPECT_TRUE(same_bits(a.x, want.x));
    quiet([&] { READGmA22_DENSEM(b, kData + "gf_old.bin", true, cx); });
    EXPECT_TRUE(same_bits(b.x, want.x));
}

// ---- form 4 ---------------------------------------------------------------------------------------

TEST_F(Relfile, OriginalIdFormsRoundTrip) {
    const densem m = dyadic_matrix(5, 256, 8);  // 8 decimals (F0.8) hold multiples of 1/256
    const std::string out = quiet([&] {
        printGmA22_densem(m, "oid.bin", Save().mode_("internal").bin().ids(), cx);
    });
    EXPECT_EQ(out.rfind(" Test option lbin and origID\n", 0), 0u) << out;
    const auto recs = test::read_records("oid.bin");
    ASSERT_EQ(recs.size(), 15u);
    // Each record is two IDs padded to 25 characters and a double, 58 bytes. The binary file holds
    // the upper triangle, so its second record is the pair (1,2).
    EXPECT_EQ(recs[1].size(), 58u);
    EXPECT_EQ(recs[1].substr(0, 50), text::assign_padded(25, "ANIMAL-103") + text::assign_padded(25, "ANIMAL-106"));
    test::keep_seed("fuzz_genomic_relfile", "oid.bin", "oid.bin");
    densem back;
    quiet([&] { read_matrix_ijv_origid_bin(back, "oid.bin", true, true, cx); });
    EXPECT_TRUE(same_bits(back.x, m.x));

    save(m, "oid.txt", Save().mode_("internal").ids());
    const auto lines = test::lines_of(test::read_text("oid.txt"));
    // Unlike the binary file, the text form writes the full square, 25 lines with the row running
    // fastest, and its second line is therefore the pair (2,1). The reader must not add up the two
    // copies of an off-diagonal value, or the comparison below would fail.
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[1], "ANIMAL-106 ANIMAL-103 " + fio::format("(F0.8)", m.x(2, 1)));
    test::keep_seed("fuzz_genomic_relfile", "oid.txt", "oid.txt");
    quiet([&] { printGmA22_densem_old(m, "oid_old.txt", "internal", false, true, cx); });
    // Ten significant digits are enough for this matrix: the largest magnitudes are below 20 and
    // need at most 8 decimals, as in 4999 / 256 = 19.52734375.
    EXPECT_EQ(test::lines_of(test::read_text("oid_old.txt"))[1],
              text::assign_padded(25, "ANIMAL-106") + " " + text::assign_padded(25, "ANIMAL-103") + " " +
                  fio::format("(G0.10)", m.x(2, 1)));
    for (const char* f : {"oid.txt", "oid_old.txt"}) {
        densem t;
        quiet([&] { read_matrix_ijv_origid_txt(t, f, cx); });
        EXPECT_TRUE(same_bits(t.x, m.x)) << f;
    }
}

TEST_F(Relfile, OriginalIdsNotFoundOrNotGenotyped) {
    // Two different failures are told apart: an ID that the database does not know, and one that
    // it knows but that belongs to an animal without a genotype.
    write_file("bad1.txt", "ANIMAL-103 NOBODY 1.0\n");
    densem m;
    const std::string s1 = test::stop_message([&] { read_matrix_ijv_origid_txt(m, "bad1.txt", cx); });
    EXPECT_EQ(s1.rfind(" ERROR Orig_idNOBODY", 0), 0u) << s1;
    EXPECT_NE(s1.find("not found"), std::string::npos);
    write_file("bad2.txt", "ANIMAL-103 ANIMAL-7 1.0\n");  // in the pedigree, not genotyped
    const std::string s2 = test::stop_message([&] { read_matrix_ijv_origid_txt(m, "bad2.txt", cx); });
    EXPECT_NE(s2.find("not a genotyped animal"), std::string::npos) << s2;
    // An ID longer than 25 characters is matched on its first 25.
    auto& t = cx.ped.origid_db;
    // The stored ID is exactly 25 characters, 10 + 4 + 11, while the one in the file goes on with
    // more Zs. The integer is added straight after the ID because that call names no ID of its
    // own; it gives the entry the code of animal 2, so the value must arrive at (1,2).
    dbh::insert_el_char(t, "OrigID", "ANIMAL-106" + std::string(4, 'x') + std::string(11, 'Z'));
    dbh::insert_el_int(t, "ren", test::genotyped_code(2));
    write_file("long.txt", "ANIMAL-103 ANIMAL-106xxxxZZZZZZZZZZZZZZZZ 2.5\n");
    quiet([&] { read_matrix_ijv_origid_txt(m, "long.txt", cx); });
    EXPECT_EQ(m.x(1, 2), 2.5);
}

// ---- form 5 and the T triplets --------------------------------------------------------------------

TEST_F(Relfile, TextMatrixRows) {
    densem m = dyadic_matrix(2, 16, 2);
    // Text output takes an undefined mode as the full form, so both passes expect the same rows.
    // Binary output refuses it, as the test of refused arguments shows. Sixteenths need four
    // decimals, just what f12.4 prints.
    for (const std::optional<std::string>& mode : {std::optional<std::string>("full"), std::optional<std::string>()}) {
        save(m, "g.txt", Save().mode_(mode));
        EXPECT_EQ(test::read_text("g.txt"), fio::format("(2f12.4)", m.x(1, 1), m.x(1, 2)) + "\n" +
                                                 fio::format("(2f12.4)", m.x(2, 1), m.x(2, 2)) + "\n");
    }
}

TEST_F(Relfile, TFactorTriplets) {
    // The three entries tell row order from column order: by rows the second is (2,5), by columns
    // it would be (4,3). Row 4 and column 5 each hold an entry, and the 4 by 5 shape must come
    // back from a file of nothing but triplets.
    Mat<r8> t(4, 5, 0.0);
    t(1, 1) = 0.5;
    t(2, 5) = -0.25;
    t(4, 3) = 3.0;
    quiet([&] { printGmA22_t(t, "T.bin", Save().mode_("internal").bin().nz(), cx); });
    const auto recs = test::read_records("T.bin");
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(test::record_entry<std::int32_t>(recs[1], 1), 2);  // row by row
    EXPECT_EQ(test::record_entry<std::int32_t>(recs[1], 2), 5);
    test::keep_seed("fuzz_genomic_relfile", "t_ijv.bin", "T.bin");
    Mat<r8> back;
    quiet([&] { read_t_matrix_ijv(back, "T.bin", true, cx); });
    EXPECT_TRUE(same_bits(back, t));
    quiet([&] { printGmA22_t(t, "T.txt", Save().mode_("int"), cx); });
    // Here zeros are not left out and the factor has no symmetry to use, so all 4 * 5 positions
    // are written.
    EXPECT_EQ(test::lines_of(test::read_text("T.txt")).size(), 20u);
    Mat<r8> tb;
    quiet([&] { read_t_matrix_ijv(tb, "T.txt", false, cx); });
    EXPECT_TRUE(same_bits(tb, t));
    // Text by renumbered code: a message, and no file.
    const std::string out = quiet([&] { printGmA22_t(t, "T2.txt", Save().mode_("int").by_id(), cx); });
    EXPECT_EQ(out.rfind(" Renumbered ID in T matrix not implemented yet\n", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists("T2.txt"));
    // A column beyond the genotyped animals, or a row beyond the marker limit.
    cx.opt.input.maxsnp = 3;
    EXPECT_NE(test::stop_message([&] { read_t_matrix_ijv(tb, "T.bin", true, cx); }).find("outside the T factor"),
              std::string::npos);
}

// ---- the dispatching reader -----------------------------------------------------------------------

TEST_F(Relfile, DispatchByFlagsAndByFileDecidedPerCall) {
    // The dispatcher picks a reader from the option flags and, for dense files, from the file
    // itself. The files are therefore written first, and the flags are then changed between reads.
    const densem m = awkward_matrix(5, 9);
    matrix_descriptor d = initial_descriptor(matrix_id::G);
    d.file = "G";
    cx.opt.files.lsave_stream = true;
    save(m, "G", Save().mode_("full").bin().tag_(d.tag));
    cx.opt.files.lsave_stream = false;
    save(m, "Gq", Save().mode_("full").bin().tag_(d.tag));
    save(m, "Gt", Save().mode_("internal").bin());
    densem back;
    // Stream, sequential, triplets (without the dense flag), stream again, with the same
    // context: each call looks at its file anew.
    for (const char* f : {"G", "Gq", "Gt", "G"}) {
        d.file = f;
        cx.opt.files.ldense_bin = f != std::string("Gt");
        // The result is cleared before each read, so a call that did nothing cannot pass on the
        // matrix left by the one before.
        back = densem{};
        quiet([&] { read_relationship_matrix(back, d, 5, cx); });
        EXPECT_TRUE(same_bits(back.x, m.x)) << f;
    }
    // Old five-field form without the dense flag and the new-format flag.
    quiet([&] { printGmA22_densem_old(m, "Go", "internal", true, false, cx); });
    // Both flags must be off to reach the five-field reader. With the message level raised, the
    // dispatcher prints the flags it went by, and that text is checked too.
    cx.opt.files.ldense_bin = false;
    cx.opt.files.lnewfmt = false;
    d.file = "Go";
    cx.msg = 1;
    const std::string out = quiet([&] { read_relationship_matrix(back, d, 5, cx); });
    EXPECT_TRUE(same_bits(back.x, m.x));
    EXPECT_NE(out.find(" ldense_bin F\n lnewfmt F\n lbin T\n lorigID F\n lorigid_db F\n lsave_stream F\n old format\n"),
              std::string::npos)
        << out;
    // Text triplets, and the original-ID files.
    cx.msg = 0;
    // Denominator 256 is used because the same matrix is also written with original IDs, where
    // only 8 decimals are kept.
    const densem t = dyadic_matrix(5, 256, 4);
    save(t, "Gtxt", Save().mode_("internal"));
    cx.opt.files.lbin = false;
    cx.opt.files.lnewfmt = true;
    d.file = "Gtxt";
    quiet([&] { read_relationship_matrix(back, d, 5, cx); });
    EXPECT_TRUE(same_bits(back.x, t.x));
    save(t, "G_Orig.txt", Save().mode_("internal").ids());
    cx.opt.files.lorigid_db = true;
    d.orig = "G_Orig.txt";
    quiet([&] { read_relationship_matrix(back, d, 5, cx); });
    EXPECT_TRUE(same_bits(back.x, t.x));
}

TEST_F(Relfile, SequentialTripletFileUnderTheDenseFlag) {
    // The first word is 16, so the file is taken for a stream: with four records the header
    // reads and the tag differs; with fewer the header cannot be read at all.
    matrix_descriptor d = initial_descriptor(matrix_id::G);
    densem back;
    // A triplet record takes 16 bytes and two length words, 24 in the file. Order 3 gives six of
    // them, 144 bytes, more than the 74 of a dense header, so the header can be read and is then
    // refused for its content.
    save(dyadic_matrix(3, 4, 1), "four", Save().mode_("internal").bin());
    d.file = "four";
    const std::string s = test::stop_message([&] { read_relationship_matrix(back, d, 5, cx); });
    EXPECT_EQ(s.rfind(" Wrong file or format\n", 0), 0u) << s;
    EXPECT_NE(s.find(" header in the file:"), std::string::npos);
    // Order 1 gives a single record of 24 bytes, too short for a header, so the failure comes
    // earlier and has another message.
    save(dyadic_matrix(1, 4, 1), "one", Save().mode_("internal").bin());
    d.file = "one";
    test::expect_stop([&] { read_relationship_matrix(back, d, 5, cx); },
                      " Wrong format file, recreate it with current version");
}

// ---- refused writer arguments ---------------------------------------------------------------------

TEST_F(Relfile, RefusedArgumentsLeaveAnExistingFileAlone) {
    // Every call here names the same existing file, so its content at the end shows that the
    // writers check their arguments before touching it.
    const densem m = dyadic_matrix(3, 4, 2);
    write_file("keep", "old content");
    cx.opt.files.lsave_stream = true;
    test::expect_stop([&] { printGmA22_densem(m, "keep", Save().mode_("internal").bin(), cx); },
                      " internal format and stream not valid!!");
    // The flag goes back to false so that the calls below reach their own check and are not
    // stopped by the stream one.
    cx.opt.files.lsave_stream = false;
    test::expect_stop([&] { printGmA22_densem(m, "keep", Save().bin(), cx); },
                      " wrong option lbin and matrix not allowed undefined mode");
    // The header has room for five extra integers, and six are passed.
    test::expect_stop([&] { printGmA22_densem(m, "keep", Save().mode_("full").bin().ei({1, 2, 3, 4, 5, 6}), cx); },
                      " size of extra_information too big");
    test::expect_stop([&] { printGmA22_densem(m, std::nullopt, {}, cx); }, " error in printGmA22_densem");
    test::expect_stop([&] { printGmA22_densem_old(m, "keep", std::nullopt, true, false, cx); },
                      " wrong option lbin and matrix not allowed");
    test::expect_stop([&] { printGmA22_densem_old(m, "keep", "int", true, true, cx); },
                      " wrong option lbin and OrigID not allowed");
    test::expect_stop([&] { printGmA22_t(m.x, "keep", Save().mode_("int").ids(), cx); },
                      " Orig ID in T matrix not implemented yet");
    test::expect_stop([&] { printGmA22_t(m.x, "keep", Save().bin(), cx); },
                      " wrong option lbin and matrix not allowed undefined mode");
    // A mode word that names no form writes nothing.
    const std::string out = quiet([&] { printGmA22_densem(m, "keep", Save().mode_("packed").bin(), cx); });
    EXPECT_EQ(out.rfind("       elapsed time=", 0), 0u);
    EXPECT_EQ(test::file_bytes("keep"), "old content");
    std::size_t files = 0;
    // The file that should be there counts 1 and anything else counts 100, so a sum of 1 means
    // that it is present and alone.
    for (const auto& e : std::filesystem::directory_iterator(".")) files += e.path().filename() == "keep" ? 1 : 100;
    EXPECT_EQ(files, 1u);  // no temporary left behind
}

TEST_F(Relfile, LongFileNamesAreUsedWhole) {
    // The name has 60 characters, and the second check would find a file whose name had been cut
    // to the first 50.
    const std::string name(60, 'g');
    save(dyadic_matrix(2, 4, 1), name, Save().mode_("full").bin());
    EXPECT_TRUE(std::filesystem::exists(name));
    EXPECT_FALSE(std::filesystem::exists(name.substr(0, 50)));
}

// ---- hostile files --------------------------------------------------------------------------------

TEST_F(Relfile, ShortAndLongDenseBodies) {
    const densem m = fixture_matrix(5);
    save(m, "seq", Save().mode_("full").bin().tag_("GMATRIX"));
    cx.opt.files.lsave_stream = true;
    save(m, "str", Save().mode_("full").bin().tag_("GMATRIX"));
    const std::string seq = test::file_bytes("seq"), str = test::file_bytes("str");
    const std::string msg = " Wrong file format; the values do not match the header information.";
    densem back;
    struct Case {
        const char* name;
        std::string bytes;
        bool stream;
    };
    // The body starts at byte 86: the header record takes 82 bytes and the body's length word 4.
    // Eight zero bytes make it 26 values, and the record is framed anew so that its length words
    // are right; only the order 5 in the header shows that it is too long.
    std::string long_body = test::framed({seq.substr(4, 74), seq.substr(86, 200) + std::string(8, '\0')});
    std::string extra_record = seq + test::framed({"x"});
    // The cuts fall in different places: 20 bytes take the closing length word and two values,
    // while 2 bytes leave every value whole and spoil only that word. A stream has no length
    // words, so its total size of 274 bytes must give away a missing value or a single extra byte.
    const Case cases[] = {
        {"seq cut in the body", seq.substr(0, seq.size() - 20), false},
        {"seq cut before the tail word", seq.substr(0, seq.size() - 2), false},
        {"seq body of 26 values", long_body, false},
        {"seq with a record after the body", extra_record, false},
        {"stream cut", str.substr(0, str.size() - 8), true},
        {"stream with a byte more", str + "x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::put_bytes("bad", c.bytes);
        const std::string s = test::stop_message([&] {
            if (c.stream)
                read_dense_matrix_stream(back, "bad", 5, "GMATRIX", cx);
            else
                read_dense_matrix_seq(back, "bad", 5, "GMATRIX", cx);
        });
        // Only the beginning is compared, since the stop message may go on after it.
        EXPECT_EQ(s.substr(0, msg.size()), msg) << s;
    }
}

TEST_F(Relfile, BadDenseHeaders) {
    save(fixture_matrix(5), "g5", Save().mode_("full").bin().tag_("GMATRIX"));
    densem back;
    test::expect_stop([&] { read_dense_matrix_seq(back, "g5", 6, "GMATRIX", cx); },
                      " Wrong file or format\n" + fio::list_text("size of A22:", 5, "; the current genotyped animals", 6));
    // When order and tag are both wrong, one stop reports both, so the check does not end at the
    // first mismatch.
    test::expect_stop([&] { read_dense_matrix_seq(back, "g5", 6, "GINVERSE", cx); },
                      " Wrong file or format\n" + fio::list_text("size of A22:", 5, "; the current genotyped animals", 6) +
                          "\n" + fio::list_text("header in the file:", "GMATRIX   ", "; expected header:", "GINVERSE"));
    // Forty bytes are the length word and 36 of the 74 header bytes, so the record is broken off
    // inside the header.
    test::put_bytes("cut", test::file_bytes("g5").substr(0, 40));
    test::expect_stop([&] { read_dense_matrix_seq(back, "cut", 5, "GMATRIX", cx); },
                      " Wrong file format; failed to read the header information.");
    test::put_bytes("tiny", "ab");
    test::expect_stop([&] { read_dense_matrix_stream(back, "tiny", 5, "GMATRIX", cx); },
                      " Wrong file format; failed to read the header information.");
    // Two bytes cannot hold a length word, and such a file is classed as a stream; it is then up
    // to the stream reader to refuse it.
    EXPECT_TRUE(is_grm_stream("tiny", cx));
    // A negative order in the header is a wrong order, never an allocation.
    std::string neg = test::file_bytes("g5");
    std::int32_t minus = -5;
    // The order lies at byte 14 of a sequential file, after the 4-byte length word and the 10-byte
    // tag.
    std::memcpy(neg.data() + 14, &minus, 4);
    test::put_bytes("neg", neg);
    EXPECT_EQ(test::stop_message([&] { read_dense_matrix_seq(back, "neg", 5, "GMATRIX", cx); }).rfind(" Wrong file or format", 0), 0u);
}

TEST_F(Relfile, TripletIndicesTrianglesAndPartialRecords) {
    densem back;
    const std::string outside = " Wrong file format\n";
    struct Case {
        const char* name;
        std::string text;
        std::string stop_prefix;
    };
    // With five genotyped animals an index must be from 1 to 5, so 0, 6 and -3 are all refused.
    // The last case is different: each line is valid alone, but a pair given from both sides is
    // taken for another format and not summed.
    const Case text_cases[] = {
        {"row 0", "0 1 1.0\n", outside},
        {"column above n", "1 6 1.0\n", outside},
        {"negative", "-3 2 1.0\n", outside},
        {"two values", "1 2\n", " Wrong file format"},
        {"not a number", "1 2 x\n", " Wrong file format"},
        {"both triangles", "1 2 1.0\n2 1 1.0\n", " Mixed upper and lower diagonals or full storage in old format"},
    };
    for (const Case& c : text_cases) {
        SCOPED_TRACE(c.name);
        write_file("t.txt", c.text);
        const std::string s = test::stop_message([&] { read_matrix_ijv(back, "t.txt", false, cx); });
        EXPECT_EQ(s.substr(0, c.stop_prefix.size()), c.stop_prefix) << s;
    }
    // Binary: an index out of range, a record cut short at the end of the file.
    test::write_records("b.bin", {test::record_of<std::int32_t>({2, 9}) + test::record_of<double>({1.0})});
    EXPECT_EQ(test::stop_message([&] { read_matrix_ijv(back, "b.bin", true, cx); }).substr(0, outside.size()), outside);
    test::write_records("c.bin", {test::record_of<std::int32_t>({1, 2}) + test::record_of<double>({1.0}),
                                  test::record_of<std::int32_t>({2, 2}) + test::record_of<double>({1.0})});
    // A whole record is 24 bytes, so the file keeps the first and 10 bytes of the second. The
    // reader must not take this for a normal end after one good record.
    test::put_bytes("c.bin", test::file_bytes("c.bin").substr(0, 24 + 10));
    test::expect_stop([&] { read_matrix_ijv(back, "c.bin", true, cx); }, " Wrong file format");
    test::write_records("d.bin", {test::record_of<std::int32_t>({1, 2})});  // a record too short for i j value
    test::expect_stop([&] { read_matrix_ijv(back, "d.bin", true, cx); }, " Wrong file format");
    // Duplicates add up; the lower triangle alone is accepted.
    write_file("dup.txt", "3 3 1.5\n3 3 2.0\n");
    // Only the same position given twice is added up, 1.5 + 2.0 = 3.5.
    quiet([&] { read_matrix_ijv(back, "dup.txt", false, cx); });
    EXPECT_EQ(back.x(3, 3), 3.5);
}

TEST_F(Relfile, EmptyTripletFile) {
    write_file("empty", "");
    densem back;
    // The count of elements is printed before the stop, so it is looked for in the output, while
    // the advice on the format is in the stop message. That advice names ASCII or BINARY according
    // to the flag the reader was given.
    const test::Run r = test::run_captured([&] { read_matrix_ijv(back, "empty", false, cx); });
    ASSERT_TRUE(r.stopped);
    EXPECT_EQ(r.out.rfind(fio::list_text(i8{0}, "elements read from: ", "empty") + "\n", 0), 0u) << r.out;
    EXPECT_EQ(r.stop, fio::list_text(" No elements read from matrix !!!!") + "\n" +
                          fio::list_text(" Check file to be in ASCII format delimited with blank with columns: i j val"));
    test::put_bytes("empty.bin", "");
    EXPECT_NE(test::stop_message([&] { read_matrix_ijv(back, "empty.bin", true, cx); }).find("BINARY format with columns: i j val"),
              std::string::npos);
}

TEST_F(Relfile, OldFormCodesMustMatch) {
    // The file is written while animal 1 still has the code 103; the pedigree is changed only
    // afterwards, so the stored and current codes disagree from the first record on.
    quiet([&] { printGmA22_densem_old(fixture_matrix(5), "old", "internal", true, false, cx); });
    // Another set of genotyped animals: position 1 now has the code 103 + 1000.
    cx.ped.genid(1) += 1000;
    densem back;
    test::expect_stop([&] { READGmA22_DENSEM(back, "old", true, cx); },
                      fio::format("(A,A,4(I0,1X))", " READGmA22_DENSEM: vector genId not match data file: ", "old", 1,
                                  1103, 1, 1103) +
                          "\n" + fio::list_text("or other format"));
    // A record cut short is an error, not the end of the file.
    cx.ped.genid(1) -= 1000;
    // The code was put back first, so the cut is the only thing left to stop on. Each record takes
    // 24 + 8 = 32 bytes, which leaves three whole ones and 20 bytes of the fourth.
    test::put_bytes("old_cut", test::file_bytes("old").substr(0, 32 * 3 + 20));
    test::expect_stop([&] { READGmA22_DENSEM(back, "old_cut", true, cx); }, " Wrong file format");
    // The line keeps the fixed widths of the text form, so it parses well and is refused for its
    // column 9, which is beyond the five animals.
    write_file("old_bad.txt", "         1         9       103       106      0.500000000000\n");
    EXPECT_EQ(test::stop_message([&] { READGmA22_DENSEM(back, "old_bad.txt", false, cx); }).rfind(" Wrong file format\n", 0), 0u);
}

}  // namespace
