// Matrix descriptors and the options print.
#include <gtest/gtest.h>

#include "genomic/grm/fixtures/grm_test_util.hpp"

using namespace kx;
using namespace kx::grm;
using kx::test::GrmTest;

namespace {

// The rows stand in the order of matrix_id, which lets the loop check the enum values, the lookup
// by id and the list of member pointers against one another.
TEST(MatrixDescriptors, StartValuesInLayoutOrder) {
    const struct {
        matrix_id id;
        const char *file, *tag, *orig, *storage, *description;
        i4 which;
    } rows[] = {
        {matrix_id::T, "T", "TMATRIX", "T_Mat.txt", "r8", "T factor for ssGTBLUP", 1},
        {matrix_id::M_mat, "M_mat", "MMATMatrix", "M_Mat_Orig.txt", "densem", "M=A22i * (G-A22) * A22i", 1},
        {matrix_id::spA22i, "spA22i", "SPARSEA22I", "spA22i.txt", "spa22i", "Inv. Sp A22 Components", 0},
        {matrix_id::ApyGi, "ApyGi", "APYGINV", "ApyGi.txt", "apy_info", "Inv. Apy Genomic Matrix", 2},
        {matrix_id::ApyG, "ApyG", "APYG", "ApyG.txt", "apy_info", "Apy Genomic Matrix", 2},
        {matrix_id::GimA22i, "GimA22i", "GIMA22I", "GimA22i_Orig.txt", "densem", "Inv. Genomic - A22 Matrix", 0},
        {matrix_id::GmA22, "GmA22", "GMA22", "GmA22_Orig.txt", "densem", "Genomic - A22 Matrix", 0},
        {matrix_id::A22i, "A22i", "A22INVERSE", "A22i_Orig.txt", "densem", "Inv. Rel. Matrix A22", 9},
        {matrix_id::A22, "A22", "A22MATRIX", "A22_Orig.txt", "densem", "Rel. Matrix A22", 3},
        {matrix_id::Gi, "Gi", "GINVERSE", "Gi_Orig.txt", "densem", "Inv. Genomic Matrix", 9},
        {matrix_id::G, "G", "GMATRIX", "G_Orig.txt", "densem", "Genomic Matrix", 1},
    };
    const matrix_descriptors d;
    // A matrix added to the enum without a row here fails at once, before rows[k] could be read
    // past its end.
    ASSERT_EQ(std::size(rows), matrix_count);
    for (std::size_t k = 0; k < matrix_count; ++k) {
        const auto& r = rows[k];
        ASSERT_EQ(static_cast<std::size_t>(r.id), k);
        const matrix_descriptor& x = d[r.id];
        // Compares addresses, not contents: the id and the entry of all at the same position must
        // reach the same object, or code that walks the list would pair an id with another matrix.
        EXPECT_EQ(&x, &(d.*matrix_descriptors::all[k]));
        EXPECT_EQ(x.file, r.file);
        EXPECT_EQ(x.tag, r.tag);
        // Ten characters is the upper limit for a tag; APYGINV and A22INVERSE fit, the latter
        // exactly.
        EXPECT_LE(x.tag.size(), 10u);
        EXPECT_EQ(x.orig, r.orig);
        EXPECT_EQ(x.storage, r.storage);
        EXPECT_EQ(x.description, r.description);
        EXPECT_EQ(x.which, r.which);
        // Nothing is made, read, saved or tested until an option asks for it.
        EXPECT_FALSE(x.make || x.read || x.save || x.test) << r.file;
    }
    EXPECT_EQ(&d.desc_T, &d[matrix_id::T]);
    EXPECT_EQ(&d.desc_G, &d[matrix_id::G]);
}

// The mode is Read if read is set, else Make if make is set, else None. The which column has room
// for one digit, so 10 and -1 both print as an asterisk, and with None it stays blank even though
// which is 7.
TEST(MatrixDescriptors, RowModesAndTheOneDigitField) {
    const struct {
        bool make, read, save, test;
        i4 which;
        const char* row;
    } cases[] = {
        {true, false, false, false, 3, "      Make        3    F   F  f  densem"},
        {true, true, true, false, 9, "      Read        9    T   F  f  densem"},  // read wins over make
        {false, false, false, true, 7, "      None             F   T  f  densem"},  // no digit for None
        {true, false, false, false, 10, "      Make        *    F   F  f  densem"},
        {false, true, false, false, -1, "      Read        *    F   F  f  densem"},
    };
    for (const auto& c : cases) {
        // File, storage and title are given trailing blanks on purpose; the expected text has them
        // trimmed, with two blanks between file and storage.
        matrix_descriptor d{"f  ", "X", "o", "densem ", "Some title  ", c.which, c.make, c.read, c.save, c.test};
        const std::string out = test::captured([&] { print_matrix_descriptor(d); });
        EXPECT_EQ(out, "\n Some title\n   Make/Read   Which  Save Test File       StorageType\n" + std::string(c.row) + "\n");
    }
}

class OptionsPrint : public GrmTest {};

// Hand-written logs of the options print after reading each parameter file.
TEST_F(OptionsPrint, EqualsTheGoldenLogs) {
    // A null program is passed on as nullopt, so the first two files are read without a program
    // name and the last one with it.
    const struct {
        const char* file;
        const char* program;
    } files[] = {{"options_print_defaults.par", nullptr},
                 {"options_print_read_g.par", nullptr},
                 {"options_print_block_apy.par", "vendaliod2"}};
    for (const auto& f : files) {
        const std::string dir = KX_TEST_DATA;
        open_par(test::read_text(dir + "/" + f.file));
        // A new context for each file keeps options read from one file out of the next log.
        cx = std::make_unique<genomic_context>(model);
        // The read is captured apart from the print, so its own output stays out of the golden
        // comparison and appears only in the message of a failed run.
        const test::Run r = test::run_captured([&] {
            read_genomic_options(f.program ? std::optional<std::string_view>(f.program) : std::nullopt, *cx);
        });
        ASSERT_FALSE(r.stopped) << f.file << ": " << r.stop << "\n" << r.out;
        const std::string out = test::captured([&] { print_genomic_options(*cx); });
        EXPECT_EQ(out, test::read_text(dir + "/" + f.file + ".log")) << f.file;
    }
}

// Only the storage of Gi is changed, with no option set, so its row says None: the type is checked
// even for a matrix that is neither made nor read.
TEST_F(OptionsPrint, StorageOtherThanDenseStops) {
    genomic_context c(model);
    c.desc.desc_Gi.storage = "r8";
    const test::Run r = test::run_captured([&] { print_genomic_options(c); });
    EXPECT_TRUE(r.stopped);
    // The message joins title, file and storage, which tells the user which matrix to correct.
    EXPECT_EQ(r.stop, " Wrong Type: Inv. Genomic Matrix Gi r8");
    // G and A22 were printed before the stop, the row of Gi too.
    EXPECT_NE(r.out.find(" Rel. Matrix A22\n"), std::string::npos);
    EXPECT_NE(r.out.find("      None             F   F  Gi  r8\n"), std::string::npos);
    // G itself is not checked.
    genomic_context g(model);
    g.desc.desc_G.storage = "r8";
    EXPECT_FALSE(test::run_captured([&] { print_genomic_options(g); }).stopped);
}

}  // namespace
