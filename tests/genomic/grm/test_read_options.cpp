// The genomic option reader: every key read, echoed and at its default; the frame (genotype
// source, pair keys, end); the end-of-reading overrides and checks.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <functional>
#include <set>

#include "genomic/grm/fixtures/grm_test_util.hpp"

using namespace kx;
using namespace kx::grm;
using kx::test::GrmTest;
using kx::test::lines_of;

namespace {

using Check = std::function<bool(const genomic_context&)>;
// Wraps an expression over the context c in a lambda without captures, so that a table row can
// state its check in place. An expression that holds a braced list needs a second pair of
// parentheses, as in the seedA22iDiag row: the preprocessor does not treat braces as grouping, and
// the commas inside them would split the macro argument.
#define AT(expr) [](const genomic_context& c) { return (expr); }

// A decimal that is read in single precision and then widened differs from the double literal:
// 0.1f widened is about 0.1000000015, so an exact comparison with 0.1 would fail. Rows with 0.5,
// 0.25 or 2 need no helper because those values are exact in both precisions. wGimA22i 0.3 and
// lambda 0.7 are compared with plain doubles, so for these two keys the full double value is
// expected.
constexpr r8 f32(float x) { return static_cast<r8>(x); }

/// One key: OPTION lines (after a genotype source), a line of the echo (its start), the
/// state it leaves, the state without it; or the stop it ends with.
struct Case {
    // The lines follow the genotype source in this order. The first one labels the failure
    // messages, but it need not be the key under test: the others may be settings that the key
    // depends on, or the key may stand last, as SaveApyGInverse does after Apy 2, NoA22directinv
    // and no_quality_control.
    std::vector<std::string> lines;
    // Matched against the beginning of an output line, so a row can leave off the value after the
    // colon where its number format does not matter. Empty means that no echo is looked for, as
    // with fastread. Rows that end in a stop are searched too, so their echo has to be printed
    // before the stop.
    std::string echo;
    // Called without a test for null whenever stop is empty. It may therefore be null only in a
    // row that ends in a stop; an empty std::function would throw std::bad_function_call.
    Check set;
    // Tested after a separate read that has just the genotype source. It describes the state at
    // the end of a normal reading, not that of a context nothing was read into: whichH is 3 here,
    // but 0 when there is no source. Null skips this second read.
    Check dflt;
    // Looked for anywhere in the stop message, not only at its start. A text here also turns the
    // row into one that must stop, and set is then not called.
    std::string stop = {};
    // The name of the calling program, or null for a caller without one. Some keys depend on it:
    // NoA22directinv ends in a stop when no name is given, so its rows name a program that accepts
    // it, while snp_p_value is accepted without a name and refused for vendaliod.
    const char* program = nullptr;
};

// Built on the first call and shared by the two tests that walk through it: one runs the rows, the
// other collects their keys and holds them against the registry. A newly registered key therefore
// needs a row here, or a place in one of the exception sets of that second test, before the tests
// pass again.
const std::vector<Case>& cases() {
    // The rows also fix how values are converted. Some keys cut a fraction instead of rounding it:
    // maxsnp 1000.9 gives 1000, whichEDM 1.7 gives 1 and excludeCHR 30.7 gives 30. Percentages are
    // stored as shares, so exclusion_threshold 2 becomes 0.02, and windows_variance_mbp 1.5
    // becomes 1500000. In seedA22iDiag 5 0 7 the zero and the missing fourth number leave the
    // default seeds in their places, while 5 and 7 replace the first and the third.
    static const std::vector<Case> v = {
        // genotype input and map
        {{"tol_ginv 1e-5"}, " * tolerance (default=1d-10):", AT(c.opt.g.tol_ginv == f32(1e-5f)), AT(c.opt.g.tol_ginv == 1e-10)},
        {{"H_method 4"}, " * H Genomic Relationship method (WhichH=3): ", AT(c.opt.run.whichH == 4 && !c.desc.desc_Gi.make),
         AT(c.opt.run.whichH == 3)},
        {{"wld 0.5"}, " * wld: ", AT(c.opt.g.wld == 0.5), AT(c.opt.g.wld == 0.6)},
        {{"chrinfo m.txt"}, " * Map file: m.txt", nullptr, nullptr, "OPTION chrinfo <file> is deprecated"},
        {{"map_info m.txt"}, " * Map file: m.txt", AT(c.opt.input.map_file == "m.txt" && c.opt.input.map_header),
         AT(c.opt.input.map_file.empty() && !c.opt.input.map_given)},
        {{"map_file m.txt"}, " * Map file: m.txt", AT(c.opt.input.map_given && c.opt.input.map_snp_names),
         AT(!c.opt.input.map_header)},
        {{"sort_chrinfo"}, " * Sort Map file:  by CHR, POS [and Name]", AT(c.opt.input.sort_chrinfo),
         AT(!c.opt.input.sort_chrinfo)},
        {{"check_same_position"}, " * Check SNPs in same position: ", AT(c.opt.input.check_same_position),
         AT(!c.opt.input.check_same_position)},
        {{"maxsnp 1000.9"}, " * Maximun number of SNP (default=400000): 1000", AT(c.opt.input.maxsnp == 1000),
         AT(c.opt.input.maxsnp == 400000)},
        {{"fastread"}, "", nullptr, nullptr, "This system does not support \"fastread\"."},
        {{"transpose_markers"}, " * Storage Marker in transpose format  (default=.false.)",
         AT(c.opt.input.transpose_markers), AT(!c.opt.input.transpose_markers)},
        // making and reading matrices
        {{"CreateG 0"}, " * NOT CreateG (default=.false.)", AT(!c.desc.desc_G.make), AT(c.desc.desc_G.make)},
        {{"createG 1"}, " * CreateG (default=.false.)", AT(c.desc.desc_G.make), AT(c.desc.desc_G.make)},
        {{"CreateGInverse 0"}, " * NOT CreateGInverse (default=.false.)", AT(!c.desc.desc_Gi.make), AT(c.desc.desc_Gi.make)},
        {{"createGInverse"}, " * CreateGInverse (default=.false.)", AT(c.desc.desc_Gi.make), AT(c.desc.desc_Gi.make)},
        {{"CreateA22 0"}, " * NOT CreateA22 (default=.false.)", AT(!c.desc.desc_A22.make && !c.opt.run.a22_available),
         AT(c.desc.desc_A22.make && c.opt.run.a22_available)},
        {{"createA22 0"}, " * NOT CreateA22 (default=.false.)", AT(!c.desc.desc_A22.make), AT(c.desc.desc_A22.make)},
        {{"CreateA22Inverse 0"}, " * NOT CreateA22Inverse (default=.false.)", AT(!c.desc.desc_A22i.make),
         AT(c.desc.desc_A22i.make)},
        {{"createA22Inverse 0"}, " * NOT CreateA22Inverse (default=.false.)", AT(!c.desc.desc_A22i.make),
         AT(c.desc.desc_A22i.make)},
        {{"CreateGmA22"}, " * Create GmA22 (default=.false.)", AT(c.desc.desc_GmA22.make), AT(!c.desc.desc_GmA22.make)},
        {{"createGmA22 1"}, " * CreateGmA22 (default=.false.)", AT(c.desc.desc_GmA22.make), AT(!c.desc.desc_GmA22.make)},
        {{"CreateGimA22i 0"}, " * NOT CreateGimA22i (default=.false.)", AT(!c.desc.desc_GimA22i.make),
         AT(c.desc.desc_GimA22i.make)},
        {{"createGimA22i"}, " * Create GimA22i (default=.false.)", AT(c.desc.desc_GimA22i.make),
         AT(c.desc.desc_GimA22i.make)},
        {{"ReadG Gx"}, "  * G file (default \"G\"): Gx",
         AT(c.desc.desc_G.read && !c.desc.desc_G.make && c.desc.desc_G.file == "Gx" && !c.opt.run.read_genotype_file),
         AT(!c.desc.desc_G.read && c.desc.desc_G.file == "G" && c.opt.run.read_genotype_file)},
        {{"readG"}, " * ReadG (default=.false.)", AT(c.desc.desc_G.read && c.desc.desc_G.file == "G"),
         AT(!c.desc.desc_G.read)},
        {{"ReadA22 Ax"}, "  * A22 file (default \"A22\"): Ax",
         AT(c.desc.desc_A22.read && !c.desc.desc_A22.make && c.desc.desc_A22.file == "Ax"), AT(!c.desc.desc_A22.read)},
        {{"readA22"}, " * Read A22 (default=.false.)", AT(c.desc.desc_A22.read), AT(!c.desc.desc_A22.read)},
        {{"ReadA22Inverse Ax"}, "  * A22 Inverse file (default \"A22i\"): Ax",
         AT(c.desc.desc_A22i.read && !c.desc.desc_A22i.make && !c.desc.desc_A22.make && c.desc.desc_A22i.file == "Ax"),
         AT(!c.desc.desc_A22i.read)},
        {{"readA22Inverse"}, " * Read A22 Inverse (default=.false.)", AT(c.desc.desc_A22i.read), AT(!c.desc.desc_A22i.read)},
        {{"ReadA22InverseOrig o.txt"}, "  * A22 Inverse file (default \"A22i_Orig.txt\"): o.txt",
         AT(c.desc.desc_A22i.read && c.desc.desc_A22i.orig == "o.txt" && c.desc.desc_A22i.file == "A22i" &&
            c.opt.files.read_orig_a22i && c.opt.files.lorigID && c.opt.files.lorigid_db && !c.opt.files.lbin &&
            !c.opt.files.ldense_bin),
         AT(!c.opt.files.read_orig_a22i && !c.opt.files.lorigID && !c.opt.files.lorigid_db && c.opt.files.lbin)},
        {{"readA22InverseOrig"}, " * Read A22 Inverse OrigID(default=.false.)", AT(c.opt.files.read_orig_a22i),
         AT(!c.opt.files.read_orig_a22i)},
        {{"ReadGInverse Gix"}, "  * G Inverse file (default \"Gi\"): Gix",
         AT(c.desc.desc_Gi.read && !c.desc.desc_Gi.make && !c.desc.desc_G.make && c.desc.desc_Gi.file == "Gix" &&
            !c.opt.run.read_genotype_file),
         AT(!c.desc.desc_Gi.read)},
        {{"readGInverse"}, " * ReadGInverse (default=.false.)", AT(c.desc.desc_Gi.read), AT(!c.desc.desc_Gi.read)},
        {{"ReadGInverseOrig go.txt"}, "  * G Inverse file (default \"Gi_Orig.txt\"): go.txt",
         AT(c.desc.desc_Gi.read && c.desc.desc_Gi.orig == "go.txt" && c.opt.files.read_orig_gi && c.opt.files.lorigid_db),
         AT(!c.opt.files.read_orig_gi)},
        {{"readGInverseOrig"}, " * ReadGInverseOrig (default=.false.)", AT(c.opt.files.read_orig_gi),
         AT(!c.opt.files.read_orig_gi)},
        {{"ReadGmA22 Dx"}, "  * GmA22 file (default \"GmA22\"): Dx",
         AT(c.desc.desc_GmA22.read && c.desc.desc_GmA22.file == "Dx" && !c.desc.desc_GmA22.save &&
            !c.desc.desc_GmA22.make && !c.desc.desc_GimA22i.make && !c.desc.desc_Gi.make && !c.desc.desc_A22i.make &&
            !c.desc.desc_G.make && !c.desc.desc_A22.make),
         AT(!c.desc.desc_GmA22.read)},
        {{"readGmA22"}, " * Read GmA22 (default=.false.)", AT(c.desc.desc_GmA22.read), AT(!c.desc.desc_GmA22.read)},
        {{"ReadGimA22i Hx", "sameWeights 0"}, "  * GimA22i file (default \"GimA22i\"): Hx",
         AT(c.desc.desc_GimA22i.read && c.desc.desc_GimA22i.file == "Hx" && c.opt.g.sameWeights &&
            !c.desc.desc_GimA22i.make),
         AT(!c.desc.desc_GimA22i.read)},
        {{"readGimA22i"}, " * Read GimA22i (default=.false.)", AT(c.desc.desc_GimA22i.read),
         AT(!c.desc.desc_GimA22i.read)},
        {{"ReadGimA22iOrig ho.txt"}, "  * GimA22i file (default \"GimA22i_Orig.txt\"): ho.txt",
         AT(c.desc.desc_GimA22i.orig == "ho.txt" && c.opt.files.read_orig_gima22i), AT(!c.opt.files.read_orig_gima22i)},
        {{"readGimA22iOrig"}, " * Read GimA22i OrigID(default=.false.)", AT(c.opt.files.read_orig_gima22i),
         AT(!c.opt.files.read_orig_gima22i)},
        {{"ReadM_mat Mx"}, "  * A22i (G -A22 ) A22i  file (default \"M_mat\"): Mx",
         AT(c.desc.desc_M_mat.read && c.desc.desc_M_mat.file == "Mx" && !c.desc.desc_M_mat.save),
         AT(!c.desc.desc_M_mat.read)},
        {{"readM_mat"}, " * Read M_mat (default=.false.)", AT(c.desc.desc_M_mat.read), AT(!c.desc.desc_M_mat.read)},
        {{"CheckA22Inverse"}, " * CheckA22Inverse (default=.false.)", AT(c.desc.desc_A22i.test), AT(!c.desc.desc_A22i.test)},
        {{"checkA22Inverse"}, " * CheckA22Inverse (default=.false.)", AT(c.desc.desc_A22i.test), AT(!c.desc.desc_A22i.test)},
        {{"CheckGInverse"}, " * CheckGInverse (default=.false.)", AT(c.desc.desc_Gi.test), AT(!c.desc.desc_Gi.test)},
        {{"checkGInverse"}, " * CheckGInverse (default=.false.)", AT(c.desc.desc_Gi.test), AT(!c.desc.desc_Gi.test)},
        // saving matrices
        {{"SaveFinalZ"}, " * Save the final Z-matrix (default=.false.)", AT(c.opt.files.SaveFinalZ), AT(!c.opt.files.SaveFinalZ)},
        {{"savefinalZ"}, " * Save the final Z-matrix (default=.false.)", AT(c.opt.files.SaveFinalZ), AT(!c.opt.files.SaveFinalZ)},
        {{"SaveA22"}, " * Save A22 matrix (default=.false.)", AT(c.desc.desc_A22.save), AT(!c.desc.desc_A22.save)},
        {{"saveA22"}, " * Save A22 matrix (default=.false.)", AT(c.desc.desc_A22.save), AT(!c.desc.desc_A22.save)},
        {{"SaveA22Inverse"}, " * Save A22 Inverse  matrix (default=.false.)", AT(c.desc.desc_A22i.save), AT(!c.desc.desc_A22i.save)},
        {{"saveA22Inverse"}, " * Save A22 Inverse  matrix (default=.false.)", AT(c.desc.desc_A22i.save), AT(!c.desc.desc_A22i.save)},
        {{"SaveG all"}, " * Save all G Matrices (default=.false.)", AT(c.desc.desc_G.save && c.opt.files.save_all_g),
         AT(!c.desc.desc_G.save && !c.opt.files.save_all_g)},
        {{"saveG"}, " * Save G Matrix (default=.false.)", AT(c.desc.desc_G.save && !c.opt.files.save_all_g), AT(!c.desc.desc_G.save)},
        {{"SaveGInverse"}, " * Save G Inverse matrix (default=.false.)", AT(c.desc.desc_Gi.save), AT(!c.desc.desc_Gi.save)},
        {{"saveGInverse"}, " * Save G Inverse matrix (default=.false.)", AT(c.desc.desc_Gi.save), AT(!c.desc.desc_Gi.save)},
        {{"SaveGmA22Inverse"}, " * Save GmA22 Inverse matrix (default=.false.)", AT(c.desc.desc_GimA22i.save),
         AT(!c.desc.desc_GimA22i.save)},
        {{"saveGmA22Inverse"}, " * Save GmA22 Inverse matrix (default=.false.)", AT(c.desc.desc_GimA22i.save),
         AT(!c.desc.desc_GimA22i.save)},
        {{"saveGmA22Inverse", "skipGimA22i"}, " * Skip Save GmA22 Inverse matrix (default=.true.)",
         AT(!c.desc.desc_GimA22i.save), AT(!c.desc.desc_GimA22i.save)},
        {{"SaveGmA22"}, " * Save GmA22 matrix (default=.false.)", AT(c.desc.desc_GmA22.save && c.desc.desc_GmA22.make),
         AT(!c.desc.desc_GmA22.save)},
        {{"saveGmA22"}, " * Save GmA22 matrix (default=.false.)", AT(c.desc.desc_GmA22.save), AT(!c.desc.desc_GmA22.save)},
        {{"saveDiagG"}, " * Save Diagonal elements (binary) of G matrix (default=.false.)", AT(c.opt.files.saveDiagG),
         AT(!c.opt.files.saveDiagG)},
        {{"saveDiagGRen"}, " * Save Diagonal elements of G matrix with renumID (default=.false.)",
         AT(c.opt.files.saveDiagGRen), AT(!c.opt.files.saveDiagGRen)},
        {{"saveHinv"}, " * Save H Inverse matrix (default=.false.)", AT(c.opt.files.saveHinv), AT(!c.opt.files.saveHinv)},
        {{"saveHinvOrig"}, " * Save H Inverse matrix with original ID (default=.false.)",
         AT(c.opt.files.saveHinvOrig && c.opt.files.lorigID && !c.opt.files.lorigid_db), AT(!c.opt.files.saveHinvOrig)},
        {{"saveDiagH"}, " * Save diag(H)  (default=.false.)", AT(c.opt.files.saveDiagH), AT(!c.opt.files.saveDiagH)},
        {{"saveDiagHOrig"}, " * Save diag(H) with original id  (default=.false.)",
         AT(c.opt.files.saveDiagHOrig && c.opt.files.lorigID), AT(!c.opt.files.saveDiagHOrig)},
        {{"methodDiagH 2"}, " * method diag(H)  (default=1)",
         AT(c.opt.files.methodDiagH == 2 && c.desc.desc_GmA22.make && c.desc.desc_M_mat.make),
         AT(c.opt.files.methodDiagH == 1 && !c.desc.desc_M_mat.make)},
        {{"SaveM_mat"}, " * Save M_matrix matrix (default=.false.)", AT(c.desc.desc_M_mat.save), AT(!c.desc.desc_M_mat.save)},
        {{"saveM_mat"}, " * Save M_matrix matrix (default=.false.)", AT(c.desc.desc_M_mat.save), AT(!c.desc.desc_M_mat.save)},
        {{"saveGimA22iOrig"}, " * Save GimA22i matrix with original ID (default=.false.)",
         AT(c.opt.files.saveGimA22iOrig && c.opt.files.lorigID), AT(!c.opt.files.saveGimA22iOrig)},
        {{"saveGimA22iRen"}, " * Save GimA22i matrix with renum ID (default=.false.)", AT(c.opt.files.saveGimA22iRen),
         AT(!c.opt.files.saveGimA22iRen)},
        {{"saveDiagGimA22iRen precise"}, "   More precise output:            1",
         AT(c.opt.files.saveDiagGimA22iRen && c.opt.files.precise_output == 1 && c.opt.files.lorigID),
         AT(!c.opt.files.saveDiagGimA22iRen && c.opt.files.precise_output == 0)},
        {{"saveDiagGimA22iRen"}, " * Save Diag GimA22i matrix with renum ID (default=.false.)",
         AT(c.opt.files.saveDiagGimA22iRen && c.opt.files.precise_output == 0), AT(!c.opt.files.saveDiagGimA22iRen)},
        {{"saveDiagApyG"}, " * Save Diag ApyG matrix (default=.false.)", AT(c.opt.files.saveDiagApyG), AT(!c.opt.files.saveDiagApyG)},
        {{"saveDiagApyGRen"}, " * Save Diag ApyG matrix with renum ID (default=.false.)", AT(c.opt.files.saveDiagApyGRen),
         AT(!c.opt.files.saveDiagApyGRen)},
        {{"saveDiagApyGiRen"}, " * Save Diag ApyGi matrix with renum ID (default=.false.)",
         AT(c.opt.files.saveDiagApyGiRen && c.opt.files.lorigID), AT(!c.opt.files.saveDiagApyGiRen)},
        {{"saveDiagA22iRen"}, " * Save Diag A22i matrix with renum ID (default=.false.)",
         AT(c.opt.files.saveDiagA22iRen && c.opt.files.lorigID), AT(!c.opt.files.saveDiagA22iRen)},
        {{"saveAinv"}, " * Save A Inverse matrix (default=.false.)", AT(c.opt.files.saveAinv), AT(!c.opt.files.saveAinv)},
        {{"saveAinvOrig"}, " * Save A Inverser matrix with origianl ID (default=.false.)",
         AT(c.opt.files.saveAinvOrig && c.opt.files.lorigID), AT(!c.opt.files.saveAinvOrig)},
        {{"saveGOrig"}, " * Save G matrix with original ID (default=.false.)", AT(c.opt.files.saveGOrig && c.opt.files.lorigID),
         AT(!c.opt.files.saveGOrig)},
        {{"saveRawGOrig"}, " * Save raw G matrix with original ID (default=.false.)",
         AT(c.opt.files.saveRawGOrig && c.opt.files.lorigID), AT(!c.opt.files.saveRawGOrig)},
        {{"saveA22Orig"}, " * Save A22 matrix with Original ID (default=.false.)",
         AT(c.opt.files.saveA22Orig && c.opt.files.lorigID), AT(!c.opt.files.saveA22Orig)},
        {{"saveGInverseOrig"}, " * Save G-Inverse matrix with original ID (default=.false.)",
         AT(c.opt.files.saveGInverseOrig && c.opt.files.lorigID), AT(!c.opt.files.saveGInverseOrig)},
        {{"saveA22InverseOrig"}, " * Save A22-Inverse matrix with Original ID (default=.false.)",
         AT(c.opt.files.saveA22InverseOrig && c.opt.files.lorigID), AT(!c.opt.files.saveA22InverseOrig)},
        {{"saveDiagGOrig"}, " * Save Diagonal of G matrix with original ID (default=.false.)",
         AT(c.opt.files.saveDiagGOrig && c.opt.files.lorigID), AT(!c.opt.files.saveDiagGOrig)},
        {{"saveDiagA22Orig"}, " * Save Diagonal of A22 matrix with original ID (default=.false.)",
         AT(c.opt.files.saveDiagA22Orig && c.opt.files.lorigID), AT(!c.opt.files.saveDiagA22Orig)},
        {{"readOrigId"}, " * read original ID from col #10 in lstaddxx.ped (default=.false.)",
         AT(c.opt.files.readOrigId && c.opt.files.lorigID), AT(!c.opt.files.readOrigId)},
        {{"SaveGmA22stat"}, " * Save AvgOffdiag(G - A22) (default=.false.)", AT(c.opt.files.SaveGmA22stat),
         AT(!c.opt.files.SaveGmA22stat)},
        {{"saveGmA22stat"}, " * Save AvgOffdiag(G - A22) (default=.false.)", AT(c.opt.files.SaveGmA22stat),
         AT(!c.opt.files.SaveGmA22stat)},
        // G
        {{"whichG 2", "whichScale 3", "whichfreq 3"}, "  * Which method to get G (default whichG=1): ",
         AT(c.desc.desc_G.which == 2 && c.opt.g.whichScale == 1 && c.opt.g.whichfreq == 2 && c.opt.g.whichfreqScale == 2),
         AT(c.desc.desc_G.which == 1)},
        {{"RegGonA"}, " * RegGonA (default=.false.)", AT(c.opt.g.RegGonA), AT(!c.opt.g.RegGonA)},
        {{"weightedG w.txt"}, "  * Weights for SNPs to create  G  ZDZ': w.txt",
         AT(c.opt.g.weighted && c.opt.g.weightedG == "w.txt"), AT(!c.opt.g.weighted && c.opt.g.weightedG.empty())},
        {{"FreqFile f.txt"}, "  * Frequency file (default freqfile=\"freqdata\"): f.txt", AT(c.opt.g.FreqFile == "f.txt"),
         AT(c.opt.g.FreqFile == "freqdata")},
        {{"whichfreq 1"}, "  * Frequency to Center Z=M-p to create G=ZZ'/k (default whichfreq = 2):            1",
         AT(c.opt.g.whichfreq == 1 && c.opt.g.whichfreqScale == 1), AT(c.opt.g.whichfreq == 2 && c.opt.g.whichfreqScale == 2)},
        {{"whichfreqScale 4 0.25"}, "  * custom Frequency to Scale(k) to create G=ZZ'/k (default whichfreqScale = 2):            4",
         AT(c.opt.g.whichfreqScale == 4 && c.opt.g.freq_scale == 0.25 && c.opt.g.whichfreq == 2),
         AT(c.opt.g.freq_scale == 0.5 && c.opt.g.freq_center == 0.5)},
        {{"whichScale 2"}, "  * Method to scale G =ZZ'/k (default whichScale = 1):            2", AT(c.opt.g.whichScale == 2),
         AT(c.opt.g.whichScale == 1)},
        {{"tunedG 9 0.5 2"}, "  * Create a tuned G (default = 2):            9",
         AT(c.opt.g.tunedG == 9 && c.opt.g.tuned && c.opt.g.tuned_a == 0.5 && c.opt.g.tuned_b == 2.0),
         AT(c.opt.g.tunedG == 2 && c.opt.g.tuned && c.opt.g.tuned_a == 0.0 && c.opt.g.tuned_b == 1.0)},
        {{"tunedG_first"}, "  * Scale G and then blend with A22", AT(c.opt.g.tunedG_first), AT(c.opt.g.tunedG_first)},
        {{"no_tunedG_first"}, "  * Blend with A22 and ScaleG", AT(!c.opt.g.tunedG_first && !c.opt.g.tunedG_snp_effects),
         AT(c.opt.g.tunedG_first && c.opt.g.tunedG_snp_effects)},
        {{"tunedG_snp_effects"}, " * tunedG_snp_effects", AT(c.opt.g.tunedG_snp_effects), AT(c.opt.g.tunedG_snp_effects)},
        {{"no_tunedG_snp_effects"}, " * No tunedG_snp_effects", AT(!c.opt.g.tunedG_snp_effects && !c.opt.g.tunedG_first),
         AT(c.opt.g.tunedG_snp_effects)},
        {{"select_ind_tunedG 3"}, "  * Select Individual for tunnig G (default = 1):            3",
         AT(c.opt.g.select_ind_tunedG == 3), AT(c.opt.g.select_ind_tunedG == 1)},
        {{"whichMatVecMult 1"}, "  * Method to compute matrix-vector multiplication (whichMatVec = 2):            1",
         AT(c.opt.g.whichMatVecMult == 1), AT(c.opt.g.whichMatVecMult == 2)},
        // blending and weights
        {{"alpha 0.9"}, " * alpha (default=0.95) :", AT(c.opt.g.alpha == f32(0.9f) && c.opt.run.blending),
         AT(c.opt.g.alpha == 0.95 && !c.opt.run.blending)},
        {{"beta 0.1"}, " * beta (default=0.05) :", AT(c.opt.g.beta == f32(0.1f) && c.opt.run.blending), AT(c.opt.g.beta == 0.05)},
        {{"AlphaBeta 0.9 0.1"}, "  * AlphaBeta defaults alpha=0.95, beta=0.05) :",
         AT(c.opt.g.alpha == f32(0.9f) && c.opt.g.beta == f32(0.1f) && c.opt.run.blending), AT(!c.opt.run.blending)},
        {{"TauOmega 2 0.5"}, "  * TauOmega (defaults tau=1.0, omega=1.0) :", AT(c.opt.g.tau == 2.0 && c.opt.g.omega == 0.5),
         AT(c.opt.g.tau == 1.0 && c.opt.g.omega == 1.0)},
        {{"GammaDelta 0.5 0.25"}, "  * GammaDelta (defaults gamma=0.0, delta=0.0) :",
         AT(c.opt.g.gamma == 0.5 && c.opt.g.delta == 0.25), AT(c.opt.g.gamma == 0.0 && c.opt.g.delta == 0.0)},
        {{"bandwidth 2"}, " * theta bandwidth (default=1.333) :", AT(c.opt.g.bandwidth == 2.0), AT(c.opt.g.bandwidth == 1.333)},
        {{"whichEDM 1.7"}, " * EDM type (default=2) :           1", AT(c.opt.g.whichEDM == 1), AT(c.opt.g.whichEDM == 2)},
        {{"wGimA22i 0.3"}, " * weight GimA22i (default wGimA22i=1):", AT(c.opt.g.wGimA22i == 0.3 && c.opt.g.sameWeights),
         AT(c.opt.g.wGimA22i == 1.0 && c.opt.g.sameWeights)},
        {{"lambda 0.7"}, " * weight lambda (default lambda=1):", AT(c.opt.g.wGimA22i == 0.7 && c.opt.g.sameWeights),
         AT(c.opt.g.wGimA22i == 1.0)},
        {{"wGi 2"}, " * weight Gi (default wGi=1):", AT(c.opt.g.wGi == 2.0 && !c.opt.g.sameWeights), AT(c.opt.g.wGi == 1.0)},
        {{"wA22i -2", "sameWeights 0"}, " * weight A22i (default wA22i=1):", AT(c.opt.g.wA22i == -2.0 && !c.opt.g.sameWeights),
         AT(c.opt.g.wA22i == -1.0)},
        {{"sameWeights 0"}, " * Weights to GimA22i equal or different (default=.true.) : F", AT(!c.opt.g.sameWeights),
         AT(c.opt.g.sameWeights)},
        // methods for A22, A22i and Gi
        {{"whichA22 4"}, " * Which method to get A22(whichA22=2):           4", AT(c.desc.desc_A22.which == 4),
         AT(c.desc.desc_A22.which == 3)},
        {{"whichA22i 3"}, " * Which method to get A22 Inverse (whichA22i=3):           3", AT(c.desc.desc_A22i.which == 3),
         AT(c.desc.desc_A22i.which == 9)},
        {{"whichGi 2"}, " * Which method to get G Inverse (whichGi=3):           2", AT(c.desc.desc_Gi.which == 2),
         AT(c.desc.desc_Gi.which == 9)},
        // the A22 inverse without direct inversion
        {{"use_kolt"}, " * use KOLT package for sparse computation (default=.false.)", AT(c.sparse.use_kolt),
         AT(!c.sparse.use_kolt)},
        {{"num_threads_kolt 3"}, "  * number of threads for KOLT:            3", AT(c.sparse.num_threads_kolt == 3),
         AT(c.sparse.num_threads_kolt == 0)},
        {{"debug_noA22directinv", "NoA22directinv"}, " * Debug mode for noA22directinv",
         AT(c.opt.a22i.debug && c.desc.desc_A22.make && c.desc.desc_A22i.make), AT(!c.opt.a22i.debug), {}, "vendaliod"},
        {{"saveRedped"}, " * save the reduced pedigree on whichA22==3 or 4", AT(c.opt.a22i.saveRedped), AT(!c.opt.a22i.saveRedped)},
        {{"NoA22directinv 2"}, " * Which method to avoid direct inversion of A22 (noA22directinv=0):           1",
         AT(c.opt.a22i.noA22directinv == 2 && c.opt.run.whichH == 7 && !c.desc.desc_A22i.make && !c.desc.desc_GimA22i.make),
         AT(c.opt.a22i.noA22directinv == 0), {}, "dalcrow"},
        {{"noA22directinv benchmark"}, "   NOTE: benchmark mode - skip G-matrix stuff.",
         AT(c.opt.a22i.noA22directinv == 1 && c.opt.a22i.benchmark && !c.desc.desc_G.make && !c.opt.run.read_genotype_file),
         AT(!c.opt.a22i.benchmark), {}, "brevint"},
        {{"NoA22directinv", "A22star"}, " * Create A22star", AT(c.opt.a22i.A22star), AT(!c.opt.a22i.A22star), {}, "vendalmbe2"},
        {{"noA22directinv", "a22star"}, " * Create A22star", AT(c.opt.a22i.A22star), AT(!c.opt.a22i.A22star), {}, "cvendalmbe2"},
        {{"SaveA22InverseComponents c.bin"}, "  * A22-Inverse components file (default \"A22icomponents\"): c.bin",
         AT(c.opt.a22i.save_components && c.opt.a22i.components_file == "c.bin"),
         AT(!c.opt.a22i.save_components && c.opt.a22i.components_file == "A22icomponents")},
        {{"saveA22InverseComponents"}, " * Save components of A22-inverse (default=.false.)", AT(c.opt.a22i.save_components),
         AT(!c.opt.a22i.save_components)},
        {{"ReadA22InverseComponents c.bin"}, " * Read components of A22-inverse (default=.false.)",
         AT(c.opt.a22i.read_components && c.opt.a22i.components_file == "c.bin"), AT(!c.opt.a22i.read_components)},
        {{"readA22InverseComponents"}, " * Read components of A22-inverse (default=.false.)", AT(c.opt.a22i.read_components),
         AT(!c.opt.a22i.read_components)},
        {{"ReadExternalInbreeding inb.txt"}, "  * Inbreeding coefficients file: inb.txt",
         AT(c.opt.a22i.external_inbreeding && c.opt.a22i.inbreeding_file == "inb.txt"), AT(!c.opt.a22i.external_inbreeding)},
        {{"readExternalInbreeding inb.txt"}, " * Read external ibreeding file (default=.false.)",
         AT(c.opt.a22i.external_inbreeding), AT(!c.opt.a22i.external_inbreeding)},
        {{"force_extract_pedigree"}, " * force_extract_pedigree (default=.false.): force run for the looped pedigree",
         AT(c.opt.a22i.force_extract_pedigree), AT(!c.opt.a22i.force_extract_pedigree)},
        {{"whichA22iDiag 2 8 s"}, "    Multiple RHS (default nmRHS = 16):            8",
         AT(c.opt.a22i.whichA22iDiag == 2 && c.opt.a22i.nmRHS == 8 && c.opt.a22i.diag_threads == 1),
         AT(c.opt.a22i.whichA22iDiag == 1 && c.opt.a22i.nmRHS == 16 && c.opt.a22i.nMCrounds == 1000 &&
            c.opt.a22i.diag_threads == 1)},
        {{"seedA22iDiag 5 0 7"}, "  * Seeds for Monte Carlo simulation in noA22directinv:            5   362436069           7    88675123",
         AT((c.opt.a22i.seeds == std::array<i4, 4>{5, 362436069, 7, 88675123})),
         AT((c.opt.a22i.seeds == std::array<i4, 4>{123456789, 362436069, 521288629, 88675123}))},
        // APY
        {{"Apy 1 4 core.eq.1"}, " * apy method (default=0):           1",
         AT(c.opt.apy.apy && c.opt.apy.full && !c.opt.apy.block && c.apy.state == 1 && c.apy.pos == 4 &&
            c.desc.desc_ApyGi.make),
         AT(!c.opt.apy.apy && c.apy.state == 0 && c.apy.pos == 3 && !c.desc.desc_ApyGi.make)},
        {{"apy 1 3 young.eq.0"}, " * apy method (default=0):           1", AT(c.opt.apy.full), AT(!c.opt.apy.full)},
        {{"Apy_blksize 100"}, " * apy block size (default=4096):         100", AT(c.apy.blksize == 100), AT(c.apy.blksize == 4096)},
        {{"apy_blksize 7"}, " * apy block size (default=4096):           7", AT(c.apy.blksize == 7), AT(c.apy.blksize == 4096)},
        {{"Apy_negative_diag 1 0.5"}, "   Will replace negative diagonals in Gyy with ",
         AT(c.opt.apy.negative_diag_method == 1 && c.opt.apy.negative_diag_value == 0.5),
         AT(c.opt.apy.negative_diag_method == 0 && c.opt.apy.negative_diag_value == 1.0)},
        {{"apy_negative_diag 0"}, "   Will stop if there is a negative diagonal in Gyy.", AT(c.opt.apy.negative_diag_method == 0),
         AT(c.opt.apy.negative_diag_method == 0)},
        {{"Apy 2 3 core.eq.1", "NoA22directinv", "no_quality_control", "SaveApyGInverse"},
         " * Save Apy G-inverse blocks (default=.false.)",
         AT(c.desc.desc_ApyGi.save && c.opt.apy.block && c.opt.run.whichH == 7), AT(!c.desc.desc_ApyGi.save), {}, "vendaliod"},
        {{"Apy 2 3 core.eq.1", "NoA22directinv", "no_quality_control", "saveApyGInverse"},
         " * Save Apy G-inverse blocks (default=.false.)", AT(c.desc.desc_ApyGi.save), AT(!c.desc.desc_ApyGi.save), {},
         "vendaliod"},
        {{"SaveApyG"}, " * Save Apy G blocks (default=.false.)", AT(c.opt.apy.save_apy_g), AT(!c.opt.apy.save_apy_g)},
        {{"saveApyG"}, " * Save Apy G blocks (default=.false.)", AT(c.opt.apy.save_apy_g), AT(!c.opt.apy.save_apy_g)},
        {{"Apy 2 3 core.eq.1", "NoA22directinv", "no_quality_control", "ReadApyGInverse path:/data/"},
         "  * Apy G-inverse path (default \"./\"): /data/",
         AT(c.desc.desc_ApyGi.read && !c.desc.desc_ApyGi.make && c.desc.desc_ApyGi.file == "path:/data/" &&
            !c.opt.run.read_genotype_file),
         AT(!c.desc.desc_ApyGi.read), {}, "vendaliod"},
        {{"Apy 2 3 core.eq.1", "NoA22directinv", "no_quality_control", "readApyGInverse gi.bin"},
         "  * Apy G-inverse file (default \"ApyGi\"): gi.bin", AT(c.desc.desc_ApyGi.file == "gi.bin"),
         AT(c.desc.desc_ApyGi.file == "ApyGi"), {}, "vendaliod"},
        {{"apy_diag_gpp"}, " * Apy Gpp to be diagonalized (default=.false.)", AT(c.apy.diag_gpp), AT(!c.apy.diag_gpp)},
        {{"apy_diag_Gpp"}, " * Apy Gpp to be diagonalized (default=.false.)", AT(c.apy.diag_gpp), AT(!c.apy.diag_gpp)},
        {{"apy_chol"}, " * Cholesky factor of G_apy (default=.false.)", nullptr, AT(!c.opt.apy.apy_chol),
         " ERROR: OPTION apy_chol: the Cholesky factor of the APY G is not available in this system."},
        {{"apy_Chol"}, " * Cholesky factor of G_apy (default=.false.)", nullptr, nullptr,
         " ERROR: OPTION apy_chol: the Cholesky factor of the APY G is not available in this system."},
        {{"apy_microtau 1 2 3"}, "  * TauGpp,TauGpy,TauGyy defaults all 1.0) :",
         AT(c.apy.wtau_Gpp == 1.0 && c.apy.wtau_Gpy == 2.0 && c.apy.wtau_Gyy == 3.0),
         AT(c.apy.wtau_Gpp == 1.0 && c.apy.wtau_Gpy == 1.0 && c.apy.wtau_Gyy == 1.0)},
        {{"apy_microTau 3 2 1"}, "  * TauGpp,TauGpy,TauGyy defaults all 1.0) :", AT(c.apy.wtau_Gpp == 3.0), AT(c.apy.wtau_Gpp == 1.0)},
        {{"new_blending"}, " * Block-blending for APY (sub:createA22Colleau2_block_APY)", AT(c.opt.apy.new_blending),
         AT(c.opt.apy.new_blending)},
        {{"tuning_coef_apy"}, " * Fast calculation of A22 statistics for APY when AlphaBeta 1.0 0.0",
         AT(c.opt.apy.tuning_coef_apy), AT(c.opt.apy.tuning_coef_apy)},
        {{"Apy 1 3 core.eq.1", "snpapy save"}, " * Save Gpp and Gppi for snp-apy",
         AT(c.opt.apy.snpapy && c.opt.apy.snpapy_save && !c.opt.apy.snpapy_read), AT(!c.opt.apy.snpapy)},
        {{"pev_core"}, " * Read pev_core for brevint", AT(c.opt.apy.pev_core), AT(!c.opt.apy.pev_core)},
        {{"savePmatrix"}, " * Save P=inv(Gcc)*Gcn", AT(c.opt.apy.savePmatrix), AT(!c.opt.apy.savePmatrix)},
        {{"Gpy all_in_disk"}, " * Gpy will be created in disk for memory mapping",
         AT(!c.opt.apy.gpy_in_memory && c.opt.apy.gpy_on_disk), AT(c.opt.apy.gpy_in_memory && !c.opt.apy.gpy_on_disk)},
        {{"gpy disk"}, " * Gpy will be created in memory and saved for memory mapping",
         AT(c.opt.apy.gpy_in_memory && c.opt.apy.gpy_memory_mapped), AT(!c.opt.apy.gpy_memory_mapped)},
        // quality control
        {{"minfreq 0.1"}, "  * Use only SNP with allele freq > minfreq (default minfreq = 0.05): ",
         AT(c.opt.qc.minfreq == f32(0.1f)), AT(c.opt.qc.minfreq == 0.05)},
        {{"callrate 0.95"}, "  * Use only SNP with call rate > callrate (default call rate = 0.9): ",
         AT(c.opt.qc.callrate == f32(0.95f) && c.opt.qc.use_callrate), AT(c.opt.qc.callrate == 0.9 && c.opt.qc.use_callrate)},
        {{"outcallrate 1"}, "  * print call rate information for Locus and Individuals", AT(c.opt.qc.outcallrate),
         AT(!c.opt.qc.outcallrate)},
        {{"outparent_progeny"}, "  * print parent_progeny information", AT(c.opt.qc.outparent_progeny),
         AT(!c.opt.qc.outparent_progeny)},
        {{"whichsnpdiv 1"}, "  * which #snp divisor for parent progeny 1-effective, 2-total:            1",
         AT(c.opt.qc.whichsnpdiv == 1), AT(c.opt.qc.whichsnpdiv == 2)},
        {{"monomorphic 0"}, " * Clean monomorphic SNPs (default .true.):  F", AT(!c.opt.qc.monomorphic), AT(c.opt.qc.monomorphic)},
        {{"no_quality_control"}, " * No Quality Control Checks !!!!! (default .false.):  T",
         AT(c.opt.qc.no_quality_control && !c.opt.qc.monomorphic && !c.opt.qc.use_callrate && !c.opt.qc.use_callrateAnim &&
            c.opt.qc.verify_parentage == 0 && c.opt.qc.minfreq == 0.0),
         AT(!c.opt.qc.no_quality_control && c.opt.qc.use_callrateAnim && c.opt.qc.verify_parentage == 3)},
        {{"restart_after_quality_control", "saveCleanSNPs"}, " * Restart after Quality Control !!!!! (default .false.):  T",
         AT(c.opt.qc.restart_after_quality_control), AT(!c.opt.qc.restart_after_quality_control)},
        {{"stop_after_quality_control"}, " * Stop after Quality Control !!!!! (default .false.):  T",
         AT(c.opt.qc.stop_after_quality_control), AT(!c.opt.qc.stop_after_quality_control)},
        {{"callrateAnim 0.8"}, "  * Use Animals with  call rate > call rate (default call rate = 0.9): ",
         AT(c.opt.qc.callrateAnim == f32(0.8f)), AT(c.opt.qc.callrateAnim == 0.9)},
        {{"simpleImputation"}, " * Performs a simple imputation based on allele frequency", AT(c.opt.qc.simpleImputation),
         AT(!c.opt.qc.simpleImputation)},
        {{"saveCleanSNPs"}, " * Save Clean SNP data to (SNP_file)_clean file (default .false.)", AT(c.opt.qc.saveCleanSNPs),
         AT(!c.opt.qc.saveCleanSNPs)},
        {{"h2_gene_content"}, " * Test Heretability of gene content (default .false.)", AT(c.opt.qc.h2_gene_content),
         AT(!c.opt.qc.h2_gene_content)},
        {{"excludeCHR 29 30.7"}, "  * Exclude Chromosomes (default .false.):           29          30",
         AT(c.opt.qc.use_excludeCHR && (c.opt.qc.excludeCHR == std::vector<i4>{29, 30})),
         AT(!c.opt.qc.use_excludeCHR && c.opt.qc.excludeCHR.empty())},
        {{"includeCHR 1 2"}, "  * Include Chromosomes (default .false.):            1           2",
         AT(c.opt.qc.use_includeCHR && c.opt.qc.includeCHR.size() == 2), AT(!c.opt.qc.use_includeCHR)},
        {{"excludeSample 5"}, "  * Exclude Samples (default .false.):            5",
         AT(c.opt.qc.use_excludeSample && (c.opt.qc.excludeSample == std::vector<i4>{5})), AT(!c.opt.qc.use_excludeSample)},
        {{"verify_parentage 1"}, "  * Verify parent-progeny (default 3):            1", AT(c.opt.qc.verify_parentage == 1),
         AT(c.opt.qc.verify_parentage == 3)},
        {{"trio"}, "  * Verify parent-progeny using trio information: ", nullptr, AT(!c.opt.qc.trio),
         "  Parent progeny options not available\n \n  Please use tovlemar program to detect and clean conflicts"},
        {{"missingAIPL"}, "  * Recode genotype file '3' and '4' codes treat as missing '5' ", AT(c.opt.qc.missingAIPL),
         AT(!c.opt.qc.missingAIPL)},
        {{"QMSim"}, "  * Read Input from QMSim codes '0' '2' '5' , '3' | '4'  -> '1' ", AT(c.opt.qc.QMSim), AT(!c.opt.qc.QMSim)},
        {{"sex_chr 30", "map_file m"}, "  * Sex Chromosome(s) (default 0) >=          30", AT(c.opt.qc.sex_chr == 30),
         AT(c.opt.qc.sex_chr == 0)},
        {{"high_correlation 0.05"}, "    Allele freq range, % animals with other genotypes combinations:",
         AT(c.opt.qc.high_correlation && c.opt.qc.high_correlation_range == f32(0.05f)),
         AT(!c.opt.qc.high_correlation && c.opt.qc.high_correlation_range == 0.025 &&
            c.opt.qc.high_correlation_share == f32(0.995f))},
        {{"output_high_correlation"}, "  * Output high correlation resultsMethod to do highcorr (default .false.) ",
         AT(c.opt.qc.output_high_correlation), AT(!c.opt.qc.output_high_correlation)},
        {{"hwe 0.2"}, "  * Verify HWE for SNPs (default .false.): ", AT(c.opt.qc.use_hwe && c.opt.qc.hwe == f32(0.2f)),
         AT(!c.opt.qc.use_hwe && c.opt.qc.hwe == 0.15)},
        {{"check_diagonal_GimA22i"}, "  * Remove individuals with diagonal of G Inverse < A22 Inverser (default .false.): ",
         AT(c.opt.qc.check_diagonal_GimA22i), AT(!c.opt.qc.check_diagonal_GimA22i)},
        {{"threshold_diagonal_g 1.5"}, "  * Set the exclusion threshold for diagonal of G (default .false.): ",
         AT(c.opt.qc.use_high_threshold_diagonal_g && c.opt.qc.high_threshold_diagonal_g == 1.5),
         AT(!c.opt.qc.use_high_threshold_diagonal_g && c.opt.qc.high_threshold_diagonal_g == f32(1.6f))},
        {{"high_threshold_diagonal_g 1.25"}, "  * Set the exclusion threshold for diagonal of G (default .false.): ",
         AT(c.opt.qc.high_threshold_diagonal_g == 1.25), AT(!c.opt.qc.use_high_threshold_diagonal_g)},
        {{"low_threshold_diagonal_g 0.5"}, "  * Set the exclusion threshold for low diagonal of G (default .false.): ",
         AT(c.opt.qc.use_low_threshold_diagonal_g && c.opt.qc.low_threshold_diagonal_g == 0.5),
         AT(!c.opt.qc.use_low_threshold_diagonal_g && c.opt.qc.low_threshold_diagonal_g == f32(0.7f))},
        {{"exclusion_threshold_nb 3"},
         "  * Set the exclusion threshold (nb conflicts) to determine parent-progeny conflict (default 1):            3",
         AT(c.opt.qc.use_exclusion_threshold_nb && c.opt.qc.exclusion_threshold_nb == 3),
         AT(!c.opt.qc.use_exclusion_threshold_nb && c.opt.qc.exclusion_threshold_nb == 1)},
        {{"exclusion_threshold 2"}, "  * Set the exclusion threshold (% conflicts) to determine parent-progeny conflict (default 1 %): ",
         AT(c.opt.qc.exclusion_threshold == f32(0.02f)), AT(c.opt.qc.exclusion_threshold == 0.01)},
        {{"exclusion_threshold_snp 5"},
         "  * Set the exclusion threshold to determine parent-progeny conflict for SNP locus (default 10 %): ",
         AT(c.opt.qc.exclusion_threshold_snp == f32(0.05f)), AT(c.opt.qc.exclusion_threshold_snp == 0.1)},
        {{"number_parent_progeny_evaluations 50"}, "  * Set the number of paretn-progeny evaluations",
         AT(c.opt.qc.number_parent_progeny_evaluations == 50), AT(c.opt.qc.number_parent_progeny_evaluations == 100)},
        {{"out_snp_exclusion_error_rate"}, "  * Generate statistics of SNP Mendelian error rate",
         AT(c.opt.qc.out_snp_exclusion_error_rate), AT(!c.opt.qc.out_snp_exclusion_error_rate)},
        {{"thrWarnCorAG 0.25"}, "  * Set the threshold to issue a warning if low cor(A22,G) (default 0.5): ",
         AT(c.opt.qc.thrWarnCorAG == 0.25), AT(c.opt.qc.thrWarnCorAG == 0.5)},
        {{"thrStopCorAG 0.125"}, "  * Set the threshold to Stop the analysis if low cor(A22,G) (default 0.3): ",
         AT(c.opt.qc.thrStopCorAG == 0.125), AT(c.opt.qc.thrStopCorAG == 0.3)},
        {{"threshold_duplicate_samples 0.75"}, "  * Set the threshold to check duplicate samples (default 0.9): ",
         AT(c.opt.qc.threshold_duplicate_samples == 0.75), AT(c.opt.qc.threshold_duplicate_samples == f32(0.9f))},
        {{"thrCorAG 0.5"}, "  * Set the threshold of A22 to calculate cor(A22,G) (default 0.02): ",
         AT(c.opt.qc.thrCorAG == 0.5), AT(c.opt.qc.thrCorAG == 0.02)},
        // SNP effects, LD, analyses
        {{"snp_effect_dgv"}, "  * Get SNP effects from dgv instead of gebv ", AT(c.opt.snp.dgv && c.opt.snp.dgv_given),
         AT(!c.opt.snp.dgv && !c.opt.snp.dgv_given)},
        {{"snp_effect_gebv"}, "  * Get SNP effects from gebv instead of dgv ", AT(!c.opt.snp.dgv && c.opt.snp.gebv_given),
         AT(!c.opt.snp.gebv_given)},
        {{"snp_p_value"}, "      solv_method set to DORVIK",
         AT(c.opt.snp.p_value && !c.opt.snp.pev && c.opt.run.solv_method == "DORVIK" && c.sparse.use_kolt),
         AT(!c.opt.snp.p_value && c.opt.run.solv_method == "PCG")},
        {{"snp_pev"}, "  * Get PEV and p-values for SNP effects ", AT(c.opt.snp.pev && c.opt.snp.var && c.opt.snp.p_value),
         AT(!c.opt.snp.pev)},
        {{"snp_var"}, "  * Get VAR and p-values for SNP effects ", AT(!c.opt.snp.pev && c.opt.snp.var && c.opt.snp.p_value),
         AT(!c.opt.snp.var)},
        {{"calculate_LD"}, "  * Calculate LD as Rsq (default .false.) ", AT(c.opt.snp.calculate_LD), AT(!c.opt.snp.calculate_LD)},
        {{"LD_by_chr", "map_file m"}, "  * Calculate LD within CHR (default .false.) ",
         AT(c.opt.snp.calculate_LD && c.opt.snp.LD_by_chr), AT(!c.opt.snp.LD_by_chr)},
        {{"LD_by_pos 100000", "map_file m"}, "  * Calculate LD within CHR by Position (default .false.)       100000",
         AT(c.opt.snp.LD_by_pos && c.opt.snp.LD_by_chr && c.opt.snp.LD_window == 100000),
         AT(!c.opt.snp.LD_by_pos && c.opt.snp.LD_window == 200000)},
        {{"filter_by_LD 0.5"}, "  * Filter SNP by LD  (default .false.) ", AT(c.opt.snp.filter_by_LD && c.opt.snp.LD_filter == 0.5),
         AT(!c.opt.snp.filter_by_LD && c.opt.snp.LD_filter == f32(0.8f))},
        {{"thr_output_LD 0.25"}, "  * Threshold to printout LD   (default 0.1) ", AT(c.opt.snp.thr_output_LD == 0.25),
         AT(c.opt.snp.thr_output_LD == f32(0.1f))},
        {{"SNP_moving_average 10"}, "  * Calculate SNP effects with moving average (default .false.), # of adjacent SNP:           10",
         AT(c.opt.snp.moving_average && c.opt.snp.moving_average_markers == 10),
         AT(!c.opt.snp.moving_average && c.opt.snp.moving_average_markers == 30)},
        {{"which_weight 3 5"}, "  * degree of belief for prior of van(SNP):",
         AT(c.opt.snp.which_weight == 3 && c.opt.snp.degree_of_belief == 5.0),
         AT(c.opt.snp.which_weight == 1 && c.opt.snp.degree_of_belief == 4.0)},
        {{"which_weight nonlinearA"}, "  * SNP weight that is generated by brevint:            4 : Nonlinear A",
         AT(c.opt.snp.which_weight == 4 && c.opt.snp.which_weight_name == "Nonlinear A"), AT(c.opt.snp.which_weight_name.empty())},
        {{"SNP_variance_limit 2.5"}, "  * Threshold to SNP variance; effective in custom variance only (default unlimited) ",
         AT(c.opt.snp.variance_limit == 2.5), AT(c.opt.snp.variance_limit == std::numeric_limits<r8>::max())},
        {{"snp_variance_limit 0.5"}, "  * Threshold to SNP variance", AT(c.opt.snp.variance_limit == 0.5),
         AT(c.opt.snp.variance_limit > 1e300)},
        {{"windows_variance 20"}, "  * Calculate variance of adjacents SNP effects  (default .false.), # of adjacent SNP:           20",
         AT(c.opt.snp.windows_variance && c.opt.snp.windows_variance_markers == 20), AT(!c.opt.snp.windows_variance)},
        {{"windows_variance_mbp 1.5"}, "  * Calculate variance of adjacents SNP effects, in Mb: ",
         AT(c.opt.snp.windows_variance_mbp && c.opt.snp.windows_variance_bp == 1500000),
         AT(!c.opt.snp.windows_variance_mbp && c.opt.snp.windows_variance_bp == 1000000)},
        {{"brev_trt_eff 1 2"}, "  * Perform brev only for given Trait/Effect combination (default all)            1           2",
         AT(c.opt.snp.brev_trt_eff && c.opt.snp.brev_trait == 1 && c.opt.snp.brev_effect == 2), AT(!c.opt.snp.brev_trt_eff)},
        {{"windows_variance_type 2"}, "  * Type of caluation of varianace of adjacents SNP  (default 1):            2",
         AT(c.opt.snp.windows_variance_type == 2), AT(c.opt.snp.windows_variance_type == 1)},
        {{"whichqtldiv 3"}, "  * Type of divisor for %var explained :            3", AT(c.opt.snp.whichqtldiv == 3),
         AT(c.opt.snp.whichqtldiv == 4)},
        {{"testvarqtl 0"}, "  * Set Zu to get var(Zu) instead of ZDu:  F", AT(!c.opt.snp.testvarqtl), AT(c.opt.snp.testvarqtl)},
        {{"snp_svd memory"}, "   Option=\"memory\"; the program will save Z in temporary memory because it will be destroyed.",
         AT(c.opt.snp.snp_svd && c.opt.snp.svd_mode == 1 && c.desc.desc_G.make), AT(!c.opt.snp.snp_svd && c.opt.snp.svd_mode == 0)},
        {{"snp_eigen"}, " * Calculate eigenvalues for the SNP matrix Z'Z (default .false):  T", AT(c.opt.snp.snp_eigen),
         AT(!c.opt.snp.snp_eigen)},
        {{"G_eigen"}, " * Calculate eigenvalues for the raw G matrix (default .false):  T", AT(c.opt.snp.G_eigen),
         AT(!c.opt.snp.G_eigen)},
        {{"GmA22_eigen"}, " * Calculate eigenvalues for the GmA22 matrix (default .false):  T",
         AT(c.opt.snp.GmA22_eigen && c.desc.desc_GmA22.make), AT(!c.opt.snp.GmA22_eigen)},
        {{"plotpca print"}, " * Plot principal components G (default .false):  T", AT(c.opt.snp.plotpca && c.opt.snp.pca_print),
         AT(!c.opt.snp.plotpca && c.opt.snp.pca_print)},
        {{"plotpca_all no-print"}, " * PCA plot will be saved but not printed in screen",
         AT(c.opt.snp.plotpca && c.opt.snp.plotpca_all && !c.opt.snp.pca_print), AT(!c.opt.snp.plotpca_all)},
        {{"extra_info_pca info.txt 3"}, " * Extra Information to Plot principal components",
         AT(c.opt.snp.extra_info_pca && c.opt.snp.extra_info_pca_file == "info.txt" && c.opt.snp.extra_info_pca_col == 3),
         AT(!c.opt.snp.extra_info_pca)},
        // exports and plots
        {{"hete"}, " * hete output:  T", AT(c.opt.snp.hete), AT(!c.opt.snp.hete)},
        {{"savePLINK 2"}, " * Save data in PLINK format (default=.false.)           2",
         AT(c.opt.snp.savePLINK && c.opt.snp.plink_type == 2 && c.opt.snp.plink_clean),
         AT(!c.opt.snp.savePLINK && c.opt.snp.plink_type == 1 && c.opt.snp.plink_clean)},
        {{"saveCERVUS"}, " * Save data in Cervus format (default=.false.)", AT(c.opt.snp.saveCERVUS), AT(!c.opt.snp.saveCERVUS)},
        {{"saveGENSEL", "map_file m"}, " * Save data in GENSEL format (default=.false.)", AT(c.opt.snp.saveGENSEL),
         AT(!c.opt.snp.saveGENSEL)},
        {{"save_genotype_space"}, "  * Save genotype in delimited with space (default=.false.)", AT(c.opt.snp.save_genotype_space),
         AT(!c.opt.snp.save_genotype_space)},
        {{"save_hsphase"}, "  * Save genotype and map in hsphase format delimited with space (default=.false.)",
         AT(c.opt.snp.save_hsphase), AT(!c.opt.snp.save_hsphase)},
        {{"graphics 30"}, "  * Time for graphics:           30", AT(c.opt.snp.graphics && c.opt.snp.graphics_pause == 30),
         AT(!c.opt.snp.graphics && c.opt.snp.graphics_pause == 600)},
        {{"Manhattan_plot"}, " * Create Manhattan plot with GNUPLOT (default=.false.)",
         AT((c.opt.snp.manhattan_plot == std::array<bool, 3>{true, true, true})),
         AT((c.opt.snp.manhattan_plot == std::array<bool, 3>{}))},
        {{"Manhattan_plot_R"}, " * Create Manhattan plot with R (default=.false.)", AT(c.opt.snp.manhattan_plot_r),
         AT(!c.opt.snp.manhattan_plot_r)},
        {{"Manhattan_plot_R_format pngx"}, " * Set file format for plots (default=\"pdf\")png", AT(c.opt.snp.plot_format == "png"),
         AT(c.opt.snp.plot_format == "pdf")},
        {{"plotsnp 1"}, "  * Plot snp effects (1- abs(y), or 2- abs(y/sd) (default=2):            1", AT(c.opt.snp.plotsnp == 1),
         AT(c.opt.snp.plotsnp == 2)},
        // threads and messages
        {{"nthreads 6"}, "  * Set number of threads for dalc calculations:            6", AT(c.threads.dalc == 6),
         AT(c.threads.dalc == 0)},
        {{"nthreadsiod 3"}, "  * Set number of threads for Matvec operations in IOD programs:            3",
         AT(c.threads.iod == 3), AT(c.threads.iod == 0)},
        {{"num_threads_dalc 0"}, "  * Set number of threads for dalc calculations:            0", AT(c.threads.dalc == 1),
         AT(c.threads.dalc == 0)},
        {{"num_threads_iod 2"}, "  * Set number of threads for MatVec operations in IOD programs:            2",
         AT(c.threads.iod == 2), AT(c.threads.iod == 0)},
        {{"msg 2"}, "  * Message log output (default=0):            2", AT(c.msg == 2), AT(c.msg == 0)},
        // file layout
        {{"binaries_files 0", "no_full_binary"}, " * Matrix in binary format(default=.true.) :           0",
         AT(!c.opt.files.lbin && !c.opt.files.ldense_bin && c.opt.files.matrix_file_mode == "internal"),
         AT(c.opt.files.lbin && c.opt.files.ldense_bin && c.opt.files.matrix_file_mode == "full")},
        {{"saveAscii"}, " * Matrix in Ascii format(default=binary)",
         AT(!c.opt.files.lbin && !c.opt.files.ldense_bin && c.opt.files.matrix_file_mode == "internal"), AT(c.opt.files.lbin)},
        {{"new_format"}, " * New format (default=.false.)", AT(c.opt.files.lnewfmt), AT(c.opt.files.lnewfmt)},
        {{"old_format"}, " * Set OLD format to read and save matrices", AT(!c.opt.files.lnewfmt), AT(c.opt.files.lnewfmt)},
        {{"saveAscii", "full_binary"}, " * Full binary format (default=.false.)", nullptr, nullptr,
         "  SaveAscii and full_binary options are incompatible\n  to use OPTION saveAscii use also OPTION no_full_binary"},
        {{"no_full_binary"}, " * Full binary format (default=.false.)",
         AT(!c.opt.files.ldense_bin && c.opt.files.lbin && c.opt.files.matrix_file_mode == "internal"),
         AT(c.opt.files.ldense_bin)},
        {{"save_stream"}, " * Full binary format stream", AT(c.opt.files.lsave_stream), AT(!c.opt.files.lsave_stream)},
        {{"save_stream", "no_save_stream"}, " * Full binary format sequential ", AT(!c.opt.files.lsave_stream),
         AT(!c.opt.files.lsave_stream)},
    };
    // The table is static and returned by reference, so the references to single rows that the
    // loops below hold stay valid.
    return v;
}

#undef AT

// A read leaves its state in cx and returns the captured output and the stop, if there was one.
// Checks on cx thus speak of the latest read, and a test that reads several texts has to look at
// each state before it starts the next read.
class ReadOptions : public GrmTest {
protected:
    // Tests the beginning of each line separately. rfind with position 0 can match only there, so
    // an echo quoted in the middle of another message does not count, and the search does not run
    // on through the rest of a long line.
    static bool has_line_starting(const std::string& out, const std::string& start) {
        for (const auto& l : lines_of(out))
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }
};

// Every key: its echo, its effect, its default; keys that end in a stop give that stop.
TEST_F(ReadOptions, EveryKeyIsReadEchoedAndDefaults) {
    // A row costs up to two reads: one with its own lines for the echo, the state or the stop, and
    // a second with the genotype source alone for the default.
    for (const Case& k : cases()) {
        // The source line has to be there in each row: without one the reader takes tol_ginv and
        // passes over the other genomic keys, and the rows would fail for lack of an echo.
        std::vector<std::string> lines{"SNP_file geno.txt"};
        lines.insert(lines.end(), k.lines.begin(), k.lines.end());
        // A null program becomes nullopt, a caller without a name. The test is needed because
        // building a string_view from a null pointer is undefined behaviour.
        const auto program = k.program ? std::optional<std::string_view>(k.program) : std::nullopt;
        const test::Run r = read(lines, program);
        const std::string what = k.lines.front();
        // For a row that must stop, set is left out because the reading broke off and the state is
        // not a finished one. The echo is still checked below: trio, for one, has to print its
        // line before the message of the stop.
        if (!k.stop.empty()) {
            EXPECT_TRUE(r.stopped) << what;
            EXPECT_NE(r.stop.find(k.stop), std::string::npos) << what << ": " << r.stop;
        } else {
            // Unlike the EXPECT checks around it, this ASSERT leaves the whole test. After an
            // unexpected stop the remaining rows are not run, so one failure here can hide others
            // further down the table.
            ASSERT_FALSE(r.stopped) << what << ": " << r.stop;
            // The state seen here is the one after the adjustments at the end of the reading, so
            // it can differ from the words in the file. whichG 2 with whichScale 3 and whichfreq 3
            // ends with whichScale 1 and both frequencies at 2; ReadGimA22i with sameWeights 0
            // ends with sameWeights true; num_threads_dalc 0 ends with one thread, although its
            // echo shows the 0.
            EXPECT_TRUE(k.set(*cx)) << what << "\n" << r.out;
        }
        // Outside the branch above on purpose of both kinds of row: the output is captured up to
        // the stop as well as for a run that goes through.
        if (!k.echo.empty()) {
            EXPECT_TRUE(has_line_starting(r.out, k.echo)) << what << " echo\n" << r.out;
        }
        if (k.dflt) {
            // Replaces the state in cx, so it has to come after the call of set. It also relies on
            // starting from a new context: msg keeps its value when the same context is read
            // twice, yet its row expects 0 here after the 2 above. The program name is kept the
            // same, which leaves the row's own lines as the difference between the two reads.
            const test::Run d = read({"SNP_file geno.txt"}, program);
            ASSERT_FALSE(d.stopped) << d.stop;
            EXPECT_TRUE(k.dflt(*cx)) << what << " default";
        }
    }
}

// Every name of the registry that the reader reads has a case above (both spellings of
// pair keys); the seven it does not read change nothing and echo nothing.
TEST_F(ReadOptions, EveryRegisteredNameIsCovered) {
    std::set<std::string> covered;
    // Takes the text before the first blank, so "H_method 4" gives "H_method". For a key without a
    // value, find returns npos and substr then takes the whole line. The accompanying lines of a
    // row are collected along with the key it is about.
    for (const Case& k : cases())
        for (const auto& l : k.lines) covered.insert(l.substr(0, l.find(' ')));
    // Registered names that the reader passes over. They are excused from having a row and are
    // held to the opposite check at the end of the test, where giving them must not change the
    // output. A name that the reader starts to handle has to move from here to a row in cases().
    const std::set<std::string> not_read{"solutions_brev", "read_mf_inbreeding", "save_mf_inbreeding", "gammafile",
                                         "sigmafile",      "store_pev_pec",      "origID"};
    // The genotype sources cannot have rows of their own, because a row is read behind an SNP_file
    // line and two sources in one file end in a stop. GenotypeSources covers them instead.
    const std::set<std::string> source{"SNP_file", "PLINK_file", "PLINK_bfile"};
    // Goes from the registry to the table, not the other way round, so a registered name without a
    // row is reported by its name. Both spellings of a pair have to be found when both are
    // registered, since names are compared exactly.
    for (std::string_view n : genomic_option_names()) {
        const std::string name(n);
        if (not_read.count(name) || source.count(name)) continue;
        EXPECT_TRUE(covered.count(name)) << name;
    }
    // Read although not registered.
    for (const char* n : {"A22star", "NoA22directinv", "ReadA22InverseOrig", "ReadGInverseOrig", "ReadGimA22iOrig",
                          "ReadM_mat", "readM_mat", "SaveM_mat", "saveM_mat", "apy_diag_gpp", "apy_diag_Gpp",
                          "apy_microtau", "apy_microTau", "gpy", "seedA22iDiag", "force_extract_pedigree", "wld"})
        EXPECT_TRUE(covered.count(n)) << n;
    // The output of a file with the source alone is the yardstick for the loop below. It is taken
    // once, since it does not depend on the name being tried.
    const test::Run base = read({"SNP_file geno.txt"});
    for (const auto& n : not_read) {
        // The two words give a key that was read by mistake something to act on. Comparing the
        // whole output means that a warning about an unknown option would fail the test just as an
        // echo would.
        const test::Run r = read({"SNP_file geno.txt", n + " 1 2"});
        EXPECT_FALSE(r.stopped) << n;
        EXPECT_EQ(r.out, base.out) << n;
    }
}

TEST_F(ReadOptions, WithoutAGenotypeSourceOnlyTolGinvIsRead) {
    // The keys after tol_ginv are chosen to leave a trace if they were read: whichG 3 would move
    // desc_G.which away from 1, msg 5 would raise the message level, CreateGmA22 would add an
    // echo, and trio would stop the run.
    const test::Run r = read({"tol_ginv 0.001", "whichG 3", "msg 5", "CreateGmA22", "trio"});
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_EQ(cx->opt.g.tol_ginv, f32(0.001f));
    EXPECT_EQ(cx->desc.desc_G.which, 1);
    EXPECT_EQ(cx->msg, 0);
    EXPECT_FALSE(cx->opt.run.genomic_data);
    // With a source the same field ends at 3 when H_method is not given, so 0 shows that the
    // default method is set only once genomic data are present.
    EXPECT_EQ(cx->opt.run.whichH, 0);
    // These flags are on although nothing was asked for and no genomic data are in use. They
    // cannot serve as a sign that a matrix is wanted; genomic_data, false just above, is what
    // tells the two situations apart.
    EXPECT_TRUE(cx->desc.desc_G.make && cx->desc.desc_GimA22i.make);
    const auto l = lines_of(r.out);
    // One blank line and the tolerance echo. The heading about options for genomic comes with a
    // genotype source, so it must be missing here, and a count of exactly two also rules out a
    // stray echo from the other four keys.
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], "");
    EXPECT_EQ(l[1].rfind(" * tolerance (default=1d-10):", 0), 0u);
}

TEST_F(ReadOptions, GenotypeSources) {
    {
        const test::Run r = read({"SNP_file geno.txt"});
        const auto l = lines_of(r.out);
        // Guards the indexing below: l[5] would be out of range if fewer lines had been printed.
        // More lines are allowed, as the reading prints further text after the source block.
        ASSERT_GE(l.size(), 6u);
        EXPECT_EQ(l[0], "");
        EXPECT_EQ(l[1], "");
        EXPECT_EQ(l[2], "  Options read from parameter file for genomic");
        EXPECT_EQ(l[3], "  * SNP format: KORVANE standard (text)");
        EXPECT_EQ(l[4], "  * SNP file: geno.txt");
        EXPECT_EQ(l[5], "  * SNP Xref file: geno.txt_XrefID");
        EXPECT_TRUE(cx->opt.run.genomic_data);
        EXPECT_EQ(cx->opt.run.whichH, 3);
    }
    // A second word on the line names the Xref file and replaces the name made from the SNP file.
    read({"SNP_file geno.txt ids.txt"});
    EXPECT_EQ(cx->opt.input.xref_file, "ids.txt");
    // With three words the line no longer has the form of file and Xref file. The second word is
    // then not used either, and the name falls back to the SNP file plus _XrefID, without a stop.
    read({"SNP_file geno.txt ids.txt third"});
    EXPECT_EQ(cx->opt.input.xref_file, "geno.txt_XrefID");
    {
        // PLINK_file takes a stem, not a file name. The genotype file is the stem plus .ped, and
        // the Xref name is built on that full name, giving stem.ped_XrefID, while plink_file keeps
        // the stem as it was given.
        const test::Run r = read({"PLINK_file stem"});
        EXPECT_NE(r.out.find("  * SNP format: PLINK ped (text)\n  * SNP file: stem.ped\n  * SNP Xref file: stem.ped_XrefID\n"),
                  std::string::npos);
        EXPECT_TRUE(cx->opt.input.plink_text);
        EXPECT_EQ(cx->opt.input.plink_file, "stem");
    }
    {
        // The binary form works from a stem in the same way, here with .bed, and sets a flag of
        // its own so that the two PLINK forms can be told apart later.
        const test::Run r = read({"PLINK_bfile b"});
        EXPECT_NE(r.out.find("  * SNP format: PLINK bed (binary)\n  * SNP file: b.bed\n"), std::string::npos);
        EXPECT_TRUE(cx->opt.input.plink_binary);
    }
    // Either line would be accepted alone, as the reads above show. The stop comes from having
    // both, so no order of preference among the sources has to be remembered.
    const test::Run two = read({"SNP_file a", "PLINK_bfile b"});
    EXPECT_EQ(two.stop, "  Exclusively specify either SNP_file, PLINK_file, or PLINK_bfile.");
    // A key with no word is no source.
    read({"SNP_file", "PLINK_bfile b"});
    // The SNP_file line has no word and does not count, which leaves one source in the file. If it
    // did count, this read would end in the stop about exclusive sources and plink_binary would
    // not be the result.
    EXPECT_TRUE(cx->opt.input.plink_binary);
}

TEST_F(ReadOptions, PairKeysAndTheirStops) {
    // The two spellings are the same option, so giving both is refused even here, where neither
    // has a value and they could not contradict each other.
    EXPECT_EQ(read({"SNP_file g", "CreateG", "createG"}).stop, " Both options were set CreateG and createG");
    // CreateG yes: no effect, no echo.
    const test::Run r = read({"SNP_file g", "CreateG yes"});
    // make is on by default, so the flag alone cannot show that "yes" was passed over. The missing
    // echo does: with 0, with 1 and without a word the pair keys print a line.
    EXPECT_EQ(r.out.find("CreateG"), std::string::npos);
    EXPECT_TRUE(cx->desc.desc_G.make);
    // Create keys are read before Read keys: the Read key wins without a stop.
    read({"SNP_file g", "CreateG", "ReadG"});
    // The two keys meet in the same descriptor: CreateG turns make on, while ReadG sets read and
    // turns make off. The final state therefore depends on which of them the reader handles last,
    // and changing the order in the reader would change the result.
    EXPECT_TRUE(cx->desc.desc_G.read && !cx->desc.desc_G.make);
    // Up to ten words of a pair key reach the key.
    i4 count = 0;
    // Ten places for the words of one line, filled in parallel: x holds them as numbers and w as
    // text.
    std::vector<r4> x(10);
    std::vector<std::string> w(10);
    // Calls the pair reader directly instead of reading all options, so the file needs no genotype
    // source, and the twelve words do not meet the check that apy_microTau has three.
    open_par("OPTION apy_microTau 1 2 3 4 5 6 7 8 9 10 11 12\n");
    genomic_option_pair("apy_microtau", "apy_microTau", count, x, w);
    // The count gives the words on the line, twelve, and not the ten that were stored. Code that
    // loops up to the count over x or w has to stop at ten itself, or it would run past the end.
    EXPECT_EQ(count, 12);
    // The tenth word of the file lands in the last place, in single precision here and as text in
    // the line below; words eleven and twelve are dropped.
    EXPECT_EQ(x[9], 10.0f);
    EXPECT_EQ(w[9], "10");
    genomic_option_pair("Apy", "apy", count, x, w);
    // Neither spelling of this key is in the file that is open. The negative count marks that, so
    // it cannot be confused with the number of words on a line that is there.
    EXPECT_EQ(count, -1);
}

TEST_F(ReadOptions, EndWithValuesEndsTheReading) {
    const test::Run r = read({"SNP_file g", "end now 1 2", "msg 3"});
    ASSERT_FALSE(r.stopped) << r.stop;
    // The msg line stands below the end line and still takes effect, so keys placed after such a
    // line are not lost.
    EXPECT_EQ(cx->msg, 3);
}

TEST_F(ReadOptions, KeyStops) {
    // The first rows show that number checks differ from key to key. 12345678901 does not fit a
    // 32-bit integer, which ends at 2147483647, and msg refuses the fraction in 1.5, although
    // maxsnp would cut one off. For whichfreq 4 a frequency of 0 gives the same message as a
    // missing one, while whichfreqScale 4 1.5 is refused for lying outside [0,1].
    const struct {
        // One line is enough where a key judges its own words. Longer lists build up to a check
        // that sits behind others: Apy 2 first asks for NoA22directinv, and once that is given
        // asks for no_quality_control, so the row for the second message has to satisfy the first.
        std::vector<std::string> lines;
        // Compared with the beginning of the message, so the text may end before the whole message
        // does. The one for whichfreqScale breaks off at its colon.
        const char* stop;
        // Matters in two ways. vendaliod accepts NoA22directinv, so rows that add that key can
        // arrive at the message they are about. In the rows for snp_var, snp_pev and snp_p_value
        // it is the named program itself that makes the option unavailable.
        const char* program;
    } cases[] = {
        {{"whichG two"}, " ERROR: OPTION whichG: the value \"two\" is not a number this option can take", nullptr},
        {{"msg 1.5"}, " ERROR: OPTION msg: the value \"1.5\" is not a number this option can take", nullptr},
        {{"whichG 12345678901"}, " ERROR: OPTION whichG: the value \"12345678901\" is not a number this option can take", nullptr},
        {{"nthreads x"}, " ERROR: OPTION nthreads: the value \"x\" is not a number this option can take", nullptr},
        {{"wGi w"}, " ERROR: OPTION wGi: the value \"w\" is not a number this option can take", nullptr},
        {{"maxsnp 1e12"}, " ERROR: OPTION maxsnp: the value \"1e12\" is not a number this option can take", nullptr},
        {{"Apy_blksize 0"}, "ERROR: APY block size must be at least 1; given 0", nullptr},
        {{"apy_blksize -3"}, "ERROR: APY block size must be at least 1; given -3", nullptr},
        {{"whichfreq 4"}, " wrong input, two parameter are needed", nullptr},
        {{"whichfreq 4 0"}, " wrong input, two parameter are needed", nullptr},
        {{"whichfreqScale 4 1.5"}, " wrong input, the custom frequency must lie in [0,1]:", nullptr},
        {{"AlphaBeta 0.9 0.1 0.1"}, " OPTION AlphaBeta: Two paremeters are need", nullptr},
        {{"TauOmega 1"}, " OPTION TauOmega: Two paremeters are need", nullptr},
        {{"GammaDelta"}, " OPTION GammaDelta: Two paremeters are need", nullptr},
        {{"apy_microTau 1 2"}, " OPTION apy_microTau: Three paremeters are need (Tau for Gpp,Gpy,Gyy)", nullptr},
        {{"whichA22iDiag 0"}, "  ERROR: illegal number for whichA22iDiag", nullptr},
        {{"whichA22iDiag 6"}, "  ERROR: illegal number for whichA22iDiag", nullptr},
        {{"whichA22iDiag 3"}, " ERROR: This option \"whichA22iDiag 3\" is removed. Please use 4 instead of 3.", nullptr},
        {{"whichA22iDiag 4 many"}, " ERROR: The 2nd argument must be an integer (the number of iteration).", nullptr},
        {{"whichA22iDiag 2 x"}, " ERROR: The 2nd argument must be an integer (the number of iteration).", nullptr},
        {{"whichA22iDiag 5 10 y"}, " ERROR: The 3rd argument must be an integer (the number of RHS).", nullptr},
        {{"A22star"}, " This option should be combined with \"OPTION noA22directinv\".", nullptr},
        {{"Apy 2 3"}, " ERROR: OPTION Apy has 3 arguments: type, pos, and \"condition\".", nullptr},
        {{"Apy 2 0 core.eq.1"}, " ERROR: Invalid apy position           0", nullptr},
        {{"Apy 3 3 core.eq.1"}, " ERROR: invalid APY type", nullptr},
        {{"Apy 2 3 core.eq.1"}, " ERROR: \"OPTION apy 2\" must be combined with \"OPTION noA22directinv\".", nullptr},
        {{"Apy 2 3 core.eq.1", "NoA22directinv"},
         " ERROR: \"OPTION apy 2\" must be combined with \"OPTION no_quality_control\",\n        i.e. snp data should be "
         "cleaned prior to this analysis.",
         "vendaliod"},
        {{"Apy 1 3 core.eq.1", "SaveApyGInverse"},
         " ERROR: readApyGInverse/saveApyGInverse should be combined with \"apy 2\" option.", nullptr},
        {{"Apy 1 3 core.eq.1", "ReadGInverse"},
         " ERROR: Remove \"OPTION apy\" when you read G-inverse with \"OPTION readGInverse\".", nullptr},
        {{"Apy_negative_diag 2"}, " unknown apy_negative_diag method", nullptr},
        {{"ReadApyGInverse f"},
         "  ERROR: Trying to read Apy G-inverse blocks from a file f\n         but the fundamental option \"OPTION apy 2 "
         "...\" is missing.\n         It is still needed to read the block ApyGInverse.",
         nullptr},
        {{"Apy 2 3 core.eq.1", "NoA22directinv", "no_quality_control", "ReadApyGInverse path:/x"},
         " The path for readApyGInverse should end with a slash (/)", "vendaliod"},
        {{"snpapy"}, "  ERROR: OPTION snpapy requires the fundamental option \"OPTION apy 2 ...\"", nullptr},
        {{"Apy 1 3 core.eq.1", "snpapy a b"}, "  ERROR: too many arguments for OPTION snpapy", nullptr},
        {{"Gpy"}, " Wrong argument Gpy", nullptr},
        {{"Gpy ram"}, " Wrong argument Gpy", nullptr},
        {{"plotpca"}, " Wrong option plotpca, missing parameter <print or noprint>", nullptr},
        {{"plotpca_all xyz"}, " wrong option plotpca", nullptr},
        {{"snp_svd"},
         " OPTION snp_svd needs one more argument: stop, file, or memory\n stop = stop after the svd computation; file or "
         "memory = use temporary file or memory",
         nullptr},
        {{"SNP_moving_average"}, "  Error SNP_moving_average needs 1 parameter!!", nullptr},
        {{"windows_variance"}, "  Error windows_variance needs 1 parameter!!", nullptr},
        {{"snp_var"}, "        OPTION not available in this program", "vendaliod"},
        {{"snp_pev"}, "        OPTION not available in this program", "pomvark"},
        {{"snp_p_value"}, "        OPTION not available in this program", "quendrel"},
        {{"CreateGmA22", "CreateG 0"}, " Wrong option Create GmA22 either createG or readG", nullptr},
        {{"CreateGmA22", "CreateA22 0"}, " Wrong option Create GmA22 either createA22 or readA22", nullptr},
        {{"CreateGimA22i", "CreateGInverse 0"}, " Wrong option Create GimA22i either createGi or readGi", nullptr},
        {{"CreateGimA22i", "CreateA22Inverse 0"}, " Wrong option Create GimA22i either createA22i or readA22i", nullptr},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines{"SNP_file g"};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        // The reader is called once per row and the run is captured, so a stop ends that read and
        // not the test program; the next row starts afresh.
        const test::Run r = read(lines, c.program ? std::optional<std::string_view>(c.program) : std::nullopt);
        EXPECT_TRUE(r.stopped) << c.lines.front();
        // A stop over a bad option has to be visible to the shell or script that started the run,
        // so the exit status is checked as well as the text.
        EXPECT_EQ(r.status, 1) << c.lines.front();
        // Cuts the message to the length of the expected text, and a failure then prints the two
        // side by side. A message shorter than that is returned whole and just compares unequal;
        // substr throws only when the start lies beyond the end, and the start is 0.
        EXPECT_EQ(r.stop.substr(0, std::string(c.stop).size()), c.stop) << c.lines.front() << ": " << r.stop;
    }
}

TEST_F(ReadOptions, EndOfReadingChecks) {
    // Among these are stops that need the complete set of options. LD_by_chr, sex_chr and
    // saveGENSEL want a map file, and the rows for them in cases() name it on a later line and
    // pass, so a verdict while the key itself is read would come too early.
    const struct {
        // CreateGInverse 0 and CreateA22Inverse 0 are each accepted alone in cases(). GimA22i is
        // made by default, and with both inverses off there is nothing left to make it from, hence
        // the stop. If CreateGimA22i is given explicitly, one missing inverse is enough, as
        // KeyStops shows.
        std::vector<std::string> lines;
        const char* stop;
        // The last three rows turn on this. NoA22directinv 1 is refused without a name and for
        // pomvark; vendaliod accepts it, and then the negative second value of TauOmega is what
        // stops the run.
        const char* program;
    } cases[] = {
        {{"methodDiagH 2", "GmA22_eigen"}, " Eigen GmA22 and CreateM diagH not available", nullptr},
        {{"restart_after_quality_control"}, " OPTION restart_after_quality_control must be with saveCleanSNPs. Stop.", nullptr},
        {{"QMSim", "missingAIPL"}, "  QMSim and missingAIPL can not be used at the same time ", nullptr},
        {{"LD_by_chr"}, "  LD calculation by CHR/Pos buy no Map information is provided", nullptr},
        {{"CreateGInverse 0", "CreateA22Inverse 0"},
         " gicreate F giread F a22icreate F A22iread F\n GimA22i create but not Gi or A22i are created", nullptr},
        {{"whichfreqScale 1", "whichScale 3"}, "  Checks options 0.5 AF and Scale as in Gianola is not valid", nullptr},
        {{"snp_effect_dgv", "snp_effect_gebv"}, " OPTIONs snp_effect_dgv and snp_effect_gebv not allowed", nullptr},
        {{"sex_chr 30"}, "  Sex chromosome was set but not map information was provided !! ", nullptr},
        {{"windows_variance 3", "windows_variance_mbp 2"},
         " Error Windows Variance and Mb Windows variance\n can not be used at the same time", nullptr},
        {{"saveGENSEL"}, " saveGENSEL - No map file was provided", nullptr},
        {{"H_method 7"}, " The option noA22directinv needs an argument (1 or grater).", nullptr},
        {{"SaveA22InverseComponents", "ReadA22InverseComponents"},
         " remove simultaneous use: readA22InverseComponents & saveA22InverseComponents", nullptr},
        {{"debug_noA22directinv"}, " no noA22directinv for debug/benchmark mode", nullptr},
        {{"verify_parentage 2"}, "  Parent progeny options not available", nullptr},
        {{"simpleImputation", "saveCleanSNPs"}, "  Options simpleImputation and saveCleanSNPs not supported", nullptr},
        {{"NoA22directinv 1"},
         " ERROR: The \"noA22directinv\" option is not supported in this program.\n        Please remove the option from "
         "the parameter file.",
         nullptr},
        {{"NoA22directinv 1"}, " ERROR: The \"noA22directinv\" option is not supported", "pomvark"},
        {{"NoA22directinv 1", "TauOmega 1 -1"}, " ERROR: Omega should be 0 or positive value in noA22directinv", "vendaliod"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines{"SNP_file g"};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        const test::Run r = read(lines, c.program ? std::optional<std::string_view>(c.program) : std::nullopt);
        EXPECT_TRUE(r.stopped) << c.lines.front();
        // Prefix comparison as in KeyStops. It lets the verify_parentage row give just the first
        // line of its message, which the trio row in cases() shows to be longer.
        EXPECT_EQ(r.stop.substr(0, std::string(c.stop).size()), c.stop) << c.lines.front() << ": " << r.stop;
    }
    // Kept out of the table because the loop puts SNP_file in front of each row. Here PLINK has to
    // be the source, and the two together would end in the stop about exclusive sources before
    // this message could be seen.
    EXPECT_EQ(read({"PLINK_file p", "saveCleanSNPs"}).stop, " Currently, clean files will not be saved with PLINK format.");
}

TEST_F(ReadOptions, SummariesAndOverrides) {
    // whichG 5 with whichScale 2 ends with whichScale 4 and both frequencies 1.
    read({"SNP_file g", "whichG 5", "whichScale 2", "whichfreq 3"});
    // The 3 given for whichfreq is replaced too, not just the scale: both frequencies end at 1.
    // whichG 2 in cases() imposes values in the same way, there whichScale 1 and both frequencies
    // 2, so with these two methods the file cannot choose the three fields on its own.
    EXPECT_EQ(cx->opt.g.whichScale, 4);
    EXPECT_EQ(cx->opt.g.whichfreq, 1);
    EXPECT_EQ(cx->opt.g.whichfreqScale, 1);
    // APY 2 without "createGInverse 0" and "createA22Inverse 0": no NOTE, no stop after APY G.
    {
        // The smallest set that gets APY 2 through: the block form asks for NoA22directinv and
        // no_quality_control, and the former asks for a program that supports it. Leaving one of
        // them out leads to one of the stops tested above.
        const test::Run r = read({"SNP_file g", "Apy 2 3 core.eq.1", "NoA22directinv 1", "no_quality_control"}, "vendaliod");
        ASSERT_FALSE(r.stopped) << r.stop;
        EXPECT_EQ(r.out.find("NOTE: This program will stop"), std::string::npos);
        EXPECT_FALSE(cx->opt.run.stop_after_apy_g);
        // The block form keeps its result in ApyGi, so this is the one descriptor that is left to
        // be made in this set-up; the loop below shows the full matrices switched off.
        EXPECT_TRUE(cx->opt.apy.block && cx->desc.desc_ApyGi.make);
        // Five flags that are on after a plain read must have been cleared here, although the file
        // has no Create key set to 0. Both flags are tested, because a matrix that is read would
        // be needed just as much as one that is made.
        for (matrix_id m : {matrix_id::G, matrix_id::A22, matrix_id::Gi, matrix_id::A22i, matrix_id::GimA22i})
            EXPECT_FALSE(cx->desc[m].make || cx->desc[m].read);
        // Matched as one piece of text, which fixes the order of the lines and the absence of
        // anything between them. The line about A22 and A22i is expected twice in a row, so it
        // must not be merged into one when the summary is changed.
        EXPECT_NE(r.out.find("  *** Summary for the Apy option:\n    -- create block Apy-Gi from SNP data\n"
                             "    -- no quality control for SNP genotypes\n  *** Summary for the noA22directinv option:\n"
                             "    -- create/read G & Gi\n    -- no A22 & A22i\n    -- no A22 & A22i\n    -- no GimA22i\n"),
                  std::string::npos)
            << r.out;
    }
    {
        // Outside the APY mode these two zeros end in the stop about GimA22i lacking both
        // inverses. Combined with Apy 2 they are a request to end the run once APY G is made, and
        // stop_after_apy_g carries that request on.
        const test::Run r = read({"SNP_file g", "Apy 2 3 core.eq.1", "NoA22directinv 1", "no_quality_control",
                                  "createGInverse 0", "createA22Inverse 0"},
                                 "vendaliod");
        EXPECT_NE(r.out.find(" NOTE: This program will stop after creating Apy-G because of options\n"
                             "       \"createGInverse 0\" and \"createA22Inverse 0\".\n"),
                  std::string::npos);
        EXPECT_TRUE(cx->opt.run.stop_after_apy_g);
    }
    // noA22directinv debug modes by what is read.
    const struct {
        // Two rules produce the five rows. A22 is made when G needs it and it is not read, so
        // ReadA22 or CreateG 0 turns it off. A22i is made unless it is read. Without the debug
        // key, NoA22directinv turns the making of A22i off, which is why the last row, with no
        // line of its own, expects it to be on.
        std::vector<std::string> lines;
        const char* line;
        bool a22_make, a22i_make;
    } debug[] = {
        {{"ReadA22Inverse", "ReadA22"}, "    -- debug ON: read A22 (for G) and read A22i", false, false},
        {{"ReadA22Inverse"}, "    -- debug ON: create A22 (for G) and read A22i", true, false},
        {{"ReadA22Inverse", "CreateG 0"}, "    -- debug ON: no A22 and read A22i", false, false},
        {{"ReadA22"}, "    -- debug ON: read A22, create A22i", false, true},
        {{}, "    -- debug ON: create A22 & A22i", true, true},
    };
    for (const auto& d : debug) {
        // NoA22directinv has to accompany the debug key, which stops without it. The lines of the
        // row come last, yet they decide about making and reading, so the debug setting must
        // respect Read and Create keys and not overwrite them.
        std::vector<std::string> lines{"SNP_file g", "NoA22directinv 1", "debug_noA22directinv"};
        lines.insert(lines.end(), d.lines.begin(), d.lines.end());
        const test::Run r = read(lines, "brevint");
        ASSERT_FALSE(r.stopped) << d.line << r.stop;
        // The appended newline demands that the line ends here, so a row cannot be satisfied by a
        // longer line that merely begins with the same words.
        EXPECT_NE(r.out.find(std::string(d.line) + "\n"), std::string::npos) << d.line << "\n" << r.out;
        // The flags are checked besides the text, since the message and the state could drift
        // apart when one of the branches is changed.
        EXPECT_EQ(cx->desc.desc_A22.make, d.a22_make) << d.line;
        EXPECT_EQ(cx->desc.desc_A22i.make, d.a22i_make) << d.line;
    }
    // G made without A22: a note, no stop.
    {
        // Leaving out A22 is accepted as long as nothing asked for needs it explicitly: the note
        // says that blending and tuning are ignored. Together with CreateGmA22 the same line is an
        // error, as KeyStops shows.
        const test::Run r = read({"SNP_file g", "CreateA22 0"});
        EXPECT_NE(r.out.find(" Creation of G but not A22 (read nor created)\n Options for blending and tunedG will be ignored !!!\n"),
                  std::string::npos);
        // This flag is on after a plain read. It goes off when A22 is neither made nor read, which
        // lets later steps tell that they have no A22 to blend or tune with.
        EXPECT_FALSE(cx->opt.run.a22_available);
    }
    // tunedG_snp_effects without tunedG_first.
    {
        // no_tunedG_first clears both flags, and tunedG_snp_effects then sets its own again. That
        // leaves SNP effects tuned without the order they depend on, and the reader settles it by
        // turning tunedG_first back on, with a message and no stop.
        const test::Run r = read({"SNP_file g", "no_tunedG_first", "tunedG_snp_effects"});
        EXPECT_NE(r.out.find("  OPTION tunedG_snp_effects needs OPTION tunedG_first\n   this run will use OPTION tunedG_first !!\n"),
                  std::string::npos);
        EXPECT_TRUE(cx->opt.g.tunedG_first);
    }
    // whichH 2: GmA22, A22 and A22i made; snp_svd in stop mode: no G and no A22.
    read({"SNP_file g", "H_method 2", "CreateA22 0"});
    // The method outranks the key here: CreateA22 0 asks for no A22, but H_method 2 turns it on
    // again together with GmA22 and the inverse. The override has to run after the Create keys, or
    // the 0 would win.
    EXPECT_TRUE(cx->desc.desc_GmA22.make && cx->desc.desc_A22.make && cx->desc.desc_A22i.make);
    {
        // "xyz" is not refused; it puts the option in its stop mode. A snp_svd line with no word
        // at all does end in an error, as KeyStops shows.
        const test::Run r = read({"SNP_file g", "snp_svd xyz"});
        EXPECT_NE(r.out.find(" The program stops just after SVD of Z is calculated.\n Any relationship matrix will NOT be computed.\n"),
                  std::string::npos);
        // Since the run ends after the decomposition, no relationship matrix is needed. The memory
        // mode in cases() is the contrast: there desc_G.make stays on.
        EXPECT_FALSE(cx->desc.desc_G.make || cx->desc.desc_A22.make);
        // Zero is also the value without the option, so svd_mode alone does not show that the stop
        // mode was asked for; the message and the cleared flags above do.
        EXPECT_EQ(cx->opt.snp.svd_mode, 0);
    }
    // Weights: wGi and wA22i apart from (1, -1) turn sameWeights off, with the message.
    {
        // A changed weight on one side alone is enough, since one common weight for GimA22i cannot
        // stand for two different ones. The adjustment also goes the other way: with ReadGimA22i
        // the difference is there already formed, and sameWeights 0 is turned back to true in
        // cases().
        const test::Run r = read({"SNP_file g", "wA22i -2"});
        EXPECT_NE(r.out.find(" sameWeights set to false\n"), std::string::npos);
        EXPECT_FALSE(cx->opt.g.sameWeights);
    }
}

TEST_F(ReadOptions, EdgeCasesOfTheKeyTables) {
    // whichfreq 4 0.3: both frequencies 4, the centring one 0.3, the scaling one still 0.5.
    read({"SNP_file g", "whichfreq 4 0.3"});
    EXPECT_EQ(cx->opt.g.whichfreq, 4);
    // whichfreq carries its method over to the scaling. The reverse does not hold: whichfreqScale
    // 4 0.25 in cases() leaves whichfreq at 2.
    EXPECT_EQ(cx->opt.g.whichfreqScale, 4);
    // The custom frequency, unlike the method number, goes to the centring alone. It is read in
    // single precision, hence f32, and a different scaling frequency has to be given with
    // whichfreqScale.
    EXPECT_EQ(cx->opt.g.freq_center, f32(0.3f));
    EXPECT_EQ(cx->opt.g.freq_scale, 0.5);
    // AlphaBeta 1.0 0.0 leaves the blending off.
    read({"SNP_file g", "AlphaBeta 1.0 0.0"});
    // AlphaBeta 0.9 0.1 turns this flag on in cases(). The pair 1 and 0 gives A22 no weight, so
    // there is nothing to blend, and the key being present must not be taken as a sign of
    // blending.
    EXPECT_FALSE(cx->opt.run.blending);
    // whichA22iDiag 4 500 t: 500 rounds; the thread count is at most the OpenMP maximum.
    const i4 max = omp_get_max_threads();
    // For method 4 the words after the method are rounds and threads. The expected thread count
    // uses min, so the test also holds on a machine where OpenMP offers a single thread.
    read({"SNP_file g", "whichA22iDiag 4 500 2"});
    EXPECT_EQ(cx->opt.a22i.nMCrounds, 500);
    EXPECT_EQ(cx->opt.a22i.diag_threads, std::min(2, max));
    // Method 5 takes one word more: rounds, right-hand sides, threads. Method 2 in cases() has
    // right-hand sides and threads and no rounds, so the same position means different things and
    // a new method needs its own reading of the words.
    read({"SNP_file g", "whichA22iDiag 5 300 8 64"});
    EXPECT_EQ(cx->opt.a22i.nMCrounds, 300);
    EXPECT_EQ(cx->opt.a22i.nmRHS, 8);
    EXPECT_EQ(cx->opt.a22i.diag_threads, std::min(64, max));
    // whichA22iDiag 4 alone keeps 1000 rounds; a serial word alone keeps the method.
    read({"SNP_file g", "whichA22iDiag 4"});
    // No second word, so the default number of rounds is kept. A second word that is not a number
    // is an error for this method, not a reason to fall back.
    EXPECT_EQ(cx->opt.a22i.nMCrounds, 1000);
    EXPECT_EQ(cx->opt.a22i.whichA22iDiag, 4);
    // The first word is not a number, so it cannot choose a method; 1 is the default method. It is
    // read as the request for a single thread, the part that "s" plays at the end of the row in
    // cases().
    read({"SNP_file g", "whichA22iDiag serial"});
    EXPECT_EQ(cx->opt.a22i.whichA22iDiag, 1);
    EXPECT_EQ(cx->opt.a22i.diag_threads, 1);
    // seedA22iDiag: twenty-one numbers keep the defaults; one non-digit word takes the clock.
    std::string many = "seedA22iDiag";
    // Appends the numbers 1 to 21 to the key. This is more than the reader accepts for the seeds,
    // so it uses none of them, not even the first four.
    for (int i = 1; i <= 21; ++i) many.append(" ").append(std::to_string(i));
    const test::Run r = read({"SNP_file g", many});
    EXPECT_NE(r.out.find("  too many seeds: default values will be used.\n"), std::string::npos);
    // The defaults, number by number: a list that is too long must not leave some seeds replaced
    // and others not.
    EXPECT_EQ(cx->opt.a22i.seeds, (std::array<i4, 4>{123456789, 362436069, 521288629, 88675123}));
    // Five numbers are within what the reader accepts. The first four become the seeds and the
    // fifth is dropped without a message.
    read({"SNP_file g", "seedA22iDiag 1 2 3 4 5"});
    EXPECT_EQ(cx->opt.a22i.seeds, (std::array<i4, 4>{1, 2, 3, 4}));
    read({"SNP_file g", "seedA22iDiag clock"});
    // A reference into cx, so it is valid as long as the state of this read is; the checks on it
    // come before the next read.
    const auto& s = cx->opt.a22i.seeds;
    // The clock gives a different result in each run, so only ranges can be checked: minute,
    // second and thousandths. The second may reach 60, the value that C library time uses for a
    // leap second.
    EXPECT_TRUE(s[0] >= 0 && s[0] < 60 && s[1] >= 0 && s[1] < 61 && s[2] >= 0 && s[2] < 1000);
    // The last four digits of the fourth seed repeat minute and second. At minute 7 and second 42
    // it ends in 0742: dividing by 100 and taking the remainder by 100 gives 7, and the plain
    // remainder by 100 gives 42.
    EXPECT_EQ(s[3] / 100 % 100, s[0]);  // ...minute, second
    EXPECT_EQ(s[3] % 100, s[1]);
    // callrate with two values sets the flag, keeps the value.
    read({"SNP_file g", "callrate 0.5 0.6"});
    EXPECT_TRUE(cx->opt.qc.use_callrate);
    // The flag is on by default too, so this unchanged 0.9 is the line that shows that neither 0.5
    // nor 0.6 was taken.
    EXPECT_EQ(cx->opt.qc.callrate, 0.9);
    // monomorphic with another word stays set.
    read({"SNP_file g", "monomorphic no"});
    // Only the 0 in cases() turns the check off. "no" is not a number the key knows, and it
    // neither clears the flag nor stops the run.
    EXPECT_TRUE(cx->opt.qc.monomorphic);
    // high_correlation with two values takes only the share.
    read({"SNP_file g", "high_correlation 0.1 0.5"});
    // A single value goes to the range, as with high_correlation 0.05 in cases(). With two, the
    // range keeps its default and the second number, 0.5, becomes the share.
    EXPECT_EQ(cx->opt.qc.high_correlation_range, 0.025);
    EXPECT_EQ(cx->opt.qc.high_correlation_share, 0.5);
    // snpapy with another word: a message, the run goes on.
    {
        const test::Run t = read({"SNP_file g", "Apy 1 3 core.eq.1", "snpapy write"});
        // One unknown word is reported and passed over, although the message begins with ERROR.
        // Two words, as in "snpapy a b", do stop the run.
        ASSERT_FALSE(t.stopped) << t.stop;
        EXPECT_NE(t.out.find(" ERROR: invalid argument for OPTION snpapy\n"), std::string::npos);
    }
    // snpapy read: ApyGi read, not made.
    read({"SNP_file g", "Apy 1 3 core.eq.1", "snpapy Read"});
    // The capital letter is accepted, so the word is compared without regard to case here. Reading
    // the stored blocks and making them exclude each other, hence make has to go off when read
    // goes on.
    EXPECT_TRUE(cx->desc.desc_ApyGi.read && !cx->desc.desc_ApyGi.make && cx->opt.apy.snpapy_read);
    // saveDiagG with a word: nothing.
    {
        const test::Run t = read({"SNP_file g", "saveDiagG yes"});
        // The key works by being given without a word. A word after it, even one that sounds like
        // consent, leaves the flag off.
        EXPECT_FALSE(cx->opt.files.saveDiagG);
        EXPECT_EQ(t.out.find("saveDiag"), std::string::npos);
    }
    // binaries_files 2 leaves the flag and echoes the 2.
    {
        const test::Run t = read({"SNP_file g", "binaries_files 2"});
        // Only the 0 in cases() clears the flag. The echo prints the number as given and not the
        // resulting flag, so a 2 in the output does not mean that the mode was changed.
        EXPECT_TRUE(cx->opt.files.lbin);
        EXPECT_NE(t.out.find(" * Matrix in binary format(default=.true.) :           2\n"), std::string::npos);
    }
    // chrinfo and map_file together: map_file wins, no stop.
    read({"SNP_file g", "chrinfo a.txt", "map_file b.txt"});
    // chrinfo alone ends in a stop for being deprecated. With map_file also present the run goes
    // on and takes that file, so the stop cannot be issued while chrinfo itself is being read.
    EXPECT_EQ(cx->opt.input.map_file, "b.txt");
    EXPECT_TRUE(cx->opt.input.map_header);
    // Use of KOLT by program: snp_p_value in an unnamed program takes effect.
    read({"SNP_file g", "snp_p_value"});
    // The same key is refused for quendrel in KeyStops. A caller without a name is not held to
    // such a list, so the option applies.
    EXPECT_TRUE(cx->opt.snp.p_value);
    // A second call reads over the state of the first; the reading-start defaults come back.
    std::string text = "OPTION SNP_file g\nOPTION AlphaBeta 0.5 0.5\nOPTION msg 3\n";
    open_par(text);
    // A context of its own is needed because this test is about reading twice into the same one,
    // which the rows above avoid by getting a new state for each read.
    genomic_context c2(model);
    // The result is dropped; the wrapper is there to keep the output of the reader out of the test
    // log and to catch a stop.
    test::run_captured([&] { read_genomic_options(std::nullopt, c2); });
    // The second text leaves out AlphaBeta and msg, so what the context holds for them afterwards
    // comes either from the first reading or from a reset.
    open_par("OPTION SNP_file g\n");
    test::run_captured([&] { read_genomic_options(std::nullopt, c2); });
    // Reset at the start of the reading: the 0.5 of the first text is gone. A field that must not
    // leak from one reading to the next has to be among those that are reset.
    EXPECT_EQ(c2.opt.g.alpha, 0.95);
    EXPECT_EQ(c2.msg, 3);  // not a reading-start default: kept
}

TEST_F(ReadOptions, TheProgramNameIsKeptForTheChecks) {
    // Kept as given (cut to 50 characters); compared left-adjusted and trimmed.
    const test::Run r = read({"SNP_file g", "NoA22directinv 1"}, "  vendaliod   ");
    // The name is accepted despite the blanks around it, since the check for supported programs
    // compares it without them.
    EXPECT_FALSE(r.stopped) << r.stop;
    // Trailing blanks are removed in what is stored, but the two leading ones stay. Code that
    // compares this field directly with a program name has to strip them first.
    EXPECT_EQ(cx->opt.run.program, "  vendaliod");
    read({"SNP_file g"}, std::string(60, 'x'));
    // Sixty characters go in and fifty are kept, with no message. Two names that differ only after
    // the fiftieth character would look the same to the checks.
    EXPECT_EQ(cx->opt.run.program, std::string(50, 'x'));
}

}  // namespace
