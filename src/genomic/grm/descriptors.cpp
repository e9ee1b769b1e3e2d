// The matrix descriptors' initial table, the descriptor row and the options print.
#include "genomic/grm/descriptors.hpp"

#include "genomic/grm/grm.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm {

namespace {

// Plain character pointers let the table be constexpr. Rows are filled by position and five fields
// share one type, so two swapped texts would still compile.
struct initial_row {
    const char *file, *tag, *orig, *storage, *description;
    i4 which;
};

// In layout order (matrix_id).
constexpr std::array<initial_row, matrix_count> initial_table{{
    {"T", "TMATRIX", "T_Mat.txt", "r8", "T factor for ssGTBLUP", 1},
    {"M_mat", "MMATMatrix", "M_Mat_Orig.txt", "densem", "M=A22i * (G-A22) * A22i", 1},
    {"spA22i", "SPARSEA22I", "spA22i.txt", "spa22i", "Inv. Sp A22 Components", 0},
    {"ApyGi", "APYGINV", "ApyGi.txt", "apy_info", "Inv. Apy Genomic Matrix", 2},
    {"ApyG", "APYG", "ApyG.txt", "apy_info", "Apy Genomic Matrix", 2},
    {"GimA22i", "GIMA22I", "GimA22i_Orig.txt", "densem", "Inv. Genomic - A22 Matrix", 0},
    {"GmA22", "GMA22", "GmA22_Orig.txt", "densem", "Genomic - A22 Matrix", 0},
    {"A22i", "A22INVERSE", "A22i_Orig.txt", "densem", "Inv. Rel. Matrix A22", 9},
    {"A22", "A22MATRIX", "A22_Orig.txt", "densem", "Rel. Matrix A22", 3},
    {"Gi", "GINVERSE", "Gi_Orig.txt", "densem", "Inv. Genomic Matrix", 9},
    {"G", "GMATRIX", "G_Orig.txt", "densem", "Genomic Matrix", 1},
}};

// Returns an owning string, so the results can be joined with + in the rows and messages below.
std::string tr(std::string_view s) { return std::string(text::trim(s)); }

}  // namespace

// Uses the id as a row index with no range check, so the table rows must keep the order of
// matrix_id: A22 is 8 and takes the ninth row, with method 3. The four flags are not in the table
// and keep their false defaults.
matrix_descriptor initial_descriptor(matrix_id id) {
    const initial_row& r = initial_table[static_cast<std::size_t>(id)];
    matrix_descriptor d;
    d.file = r.file;
    d.tag = r.tag;
    d.orig = r.orig;
    d.storage = r.storage;
    d.description = r.description;
    d.which = r.which;
    return d;
}

void print_matrix_descriptor(const matrix_descriptor& d) {
    // Read wins when both flags are set.
    const char* mode = d.read ? "Read" : d.make ? "Make" : "None";
    // The field is one digit wide, so method numbers need to stay within 0 to 9; the blank keeps
    // the later columns in place when nothing is made or read.
    const std::string which = d.read || d.make ? fio::format("(I1)", d.which) : std::string(" ");
    fio::print();
    fio::print(tr(d.description));
    fio::print("  Make/Read   Which  Save Test File       StorageType");
    fio::print("     " + std::string(mode) + "        " + which + "    " + (d.save ? "T" : "F") + "   " +
               (d.test ? "T" : "F") + "  " + tr(d.file) + "  " + tr(d.storage));
}

void print_genomic_options(const matrix_descriptors& desc, const g_options& g) {
    fio::print();
    fio::print("Current OPTIONS ");
    print_matrix_descriptor(desc.desc_G);
    // These five must be held as densem, and the run stops at the first that is not. G is printed
    // above without this check.
    for (matrix_id id : {matrix_id::A22, matrix_id::Gi, matrix_id::A22i, matrix_id::GmA22, matrix_id::GimA22i}) {
        const matrix_descriptor& d = desc[id];
        // Printed before the test, so the offending row is already in the output when the run
        // stops.
        print_matrix_descriptor(d);
        if (tr(d.storage) != "densem")
            stop(fio::list_text("Wrong Type: " + tr(d.description) + " " + tr(d.file) +
                                " " + tr(d.storage)));
    }
    // Sends fixed-format lines to standard output, where fio::print writes free format; the format
    // must match the items in number and type.
    const auto line = [](std::string_view fmt, const auto&... items) { fio::write(io::STDOUT, fmt, items...); };
    fio::print();
    line("(A)", " Other options");
    line("(2A)", "    Allele Frequency file:    ", text::assign_padded(100, g.FreqFile));
    line("(A,I0)", "    Center Allele Frequency:  ", g.whichfreq);
    line("(A,I0)", "    Scale  Allele Frequency:  ", g.whichfreqScale);
    line("(A,I0)", "    Scale  Method:            ", g.whichScale);
    line("(A,L7)", "    Regression G on A:        ", g.RegGonA);
    line("(A,I0)", "    Tuned G Method:          ", g.tunedG);
    line("(A)", " ");
    line("(A)", "    Creation of GimA22i ");
    // Legend for the three pairs of values that follow: alpha, beta, gamma and delta shape the
    // matrix before it is inverted, tau and omega weight the two inverses.
    line("(A)", "       tau inv(alpha G + beta A22 + gamma I + delta) - omega inv(A22)");
    // Eight columns with three decimals each: 0.95 and 0.05 appear as 0.950 and 0.050, and a value
    // of 0.0001 shows as 0.000 although the stored number is not zero.
    line("(A,2F8.3)", "             alpha,beta     ", g.alpha, g.beta);
    line("(A,2F8.3)", "             gamma,delta    ", g.gamma, g.delta);
    line("(A,2F8.3)", "             tau,omega      ", g.tau, g.omega);
    fio::print();
}

}  // namespace kx::grm
