// The genomic module's OPTION values, one sub-record per area, each with the value it has
// when the reader starts.  read_genomic_options (read_options.cpp) fills them from the
// parameter file; the set-up and the later steps read them.
//
// Names follow the OPTION keys they come from (minfreq, whichfreq, saveDiagG, ...), so a
// key and its field are found under one name.  Texts are kept without trailing blanks.
// Reals are doubles; where a key gives its value as a single-precision number the reader
// widens it (0.95 becomes 0.949999988079071).  The make/read/save/test flags, file names and
// method numbers of the relationship matrices are in the matrix descriptors
// (descriptors.hpp), not here.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "genomic/apy/g_method.hpp"
#include "util/array.hpp"

namespace kx::grm {

/// Default seeds x, y, z, w of the 128-bit xorshift generator (timers.cpp).
std::array<i4, 4> xorshift128_seed_array();

/// The program, what the reader derived, and the switches the set-up driver reads.
struct run_options {
    std::string program;            ///< program name given to the reader (50 characters at most)
    bool genomic_data = false;      ///< a genotype source was given
    bool read_genotype_file = true; ///< the genotype file is to be read
    bool a22_available = false;     ///< A22 is made or read
    bool blending = false;          ///< blending of G with A22 requested
    bool stop_after_apy_g = false;  ///< the run ends once the APY G is made
    i4 whichH = 0;                  ///< H method: 3 with a genotype source, 7 for APY 2 or noA22directinv
    std::string solv_method = "PCG";///< solver-method word (20 characters)
};

/// Genotype source and map.
struct input_options {
    std::string snp_file;     ///< genotype file (SNP_file, or the PLINK stem with .ped/.bed)
    std::string xref_file;    ///< XrefID file (genotype file + "_XrefID" unless given)
    std::string plink_file;   ///< PLINK text stem
    bool plink_text = false;
    std::string plink_bfile;  ///< PLINK binary stem
    bool plink_binary = false;
    std::string map_file;
    bool map_given = false;
    bool map_header = false;     ///< map file with a header line (map_info, map_file)
    bool map_snp_names = false;  ///< SNP names read from the map
    bool map_new = false;        ///< map given through map_info or map_file (not chrinfo)
    bool sort_chrinfo = false;
    bool check_same_position = false;
    i4 maxsnp = 400000;
    bool transpose_markers = false;
};

/// Matrix outputs besides the descriptors, and the layout of the matrix files.
struct file_options {
    bool read_orig_a22i = false, read_orig_gi = false, read_orig_gima22i = false;
    bool SaveFinalZ = false;
    bool save_all_g = false;  ///< SaveG all
    bool saveDiagG = false, saveDiagGRen = false;
    bool saveHinv = false, saveHinvOrig = false, saveDiagH = false, saveDiagHOrig = false;
    i4 methodDiagH = 1;
    bool saveGimA22iOrig = false, saveGimA22iRen = false, saveDiagGimA22iRen = false;
    i4 precise_output = 0;  ///< saveDiagGimA22iRen detail|prec
    bool saveDiagApyG = false, saveDiagApyGRen = false, saveDiagApyGiRen = false, saveDiagA22iRen = false;
    bool saveAinv = false, saveAinvOrig = false;
    bool saveGOrig = false, saveRawGOrig = false, saveA22Orig = false, saveGInverseOrig = false;
    bool saveA22InverseOrig = false, saveDiagGOrig = false, saveDiagA22Orig = false;
    bool readOrigId = false;
    bool SaveGmA22stat = false;
    // layout
    bool lbin = true;                       ///< binary files
    bool ldense_bin = true;                 ///< dense full-storage binary form
    std::string matrix_file_mode = "full";  ///< "full" or "internal" (10 characters)
    bool lnewfmt = true;                    ///< current forms rather than the old five-field form
    bool lsave_stream = false;              ///< dense binary files as stream files
    bool lorigID = false;                   ///< original IDs from column 10 of the pedigree file
    bool lorigid_db = false;                ///< matrices with original IDs are read
};

/// The methods of G (OPTION whichG; the number is the option's code) and the rules of each,
/// the one table that every step depending on the method reads, listed with the G blocks of
/// APY below this library (genomic/apy/g_method.hpp).
using apy::g_method;
using apy::g_method_of;
using apy::g_method_rules;
using apy::g_method_rules_of;
using apy::g_rule;

/// Construction, scaling, tuning and blending of G.
struct g_options {
    i4 whichfreq = 2, whichfreqScale = 2, whichScale = 1;
    r8 freq_center = 0.5, freq_scale = 0.5;  ///< custom frequencies of whichfreq / whichfreqScale 4
    std::string FreqFile = "freqdata";
    std::string weightedG;  ///< SNP-weights file
    bool weighted = false;
    bool RegGonA = false;
    i4 tunedG = 2;
    bool tuned = true;  ///< the tuning of G is on
    bool tunedG_first = true, tunedG_snp_effects = true;
    r8 tuned_a = 0.0, tuned_b = 1.0;  ///< user constants of tunedG 9
    i4 select_ind_tunedG = 1;
    i4 whichMatVecMult = 2;
    r8 alpha = 0.95, beta = 0.05, gamma = 0.0, delta = 0.0, tau = 1.0, omega = 1.0;
    r8 bandwidth = 1.333;
    i4 whichEDM = 2;
    r8 wGimA22i = 1.0, wGi = 1.0, wA22i = -1.0;
    bool sameWeights = true;
    r8 tol_ginv = 1e-10;
    r8 wld = 0.6;
};

/// The A22 inverse without direct inversion, its components and diagonals.
struct a22i_options {
    i4 noA22directinv = 0;  ///< 0 off
    bool benchmark = false, debug = false;
    bool A22star = false;
    bool saveRedped = false;
    bool force_extract_pedigree = false;
    std::string components_file = "A22icomponents";
    bool save_components = false, read_components = false;
    std::string inbreeding_file;  ///< ReadExternalInbreeding
    bool external_inbreeding = false;
    i4 whichA22iDiag = 1;
    i4 nMCrounds = 1000;
    i4 nmRHS = 16;
    i4 diag_threads = 1;
    std::array<i4, 4> seeds = xorshift128_seed_array();  ///< seeds of the Monte-Carlo diagonals
};

/// APY settings kept beside the apy record (whose type, condition, block size, scale
/// factors and diagonal-Gpp flag the reader writes directly).
struct apy_options {
    bool apy = false, full = false, block = false;
    i4 negative_diag_method = 0;
    r8 negative_diag_value = 1.0;
    bool save_apy_g = false;
    bool apy_chol = false;
    bool snpapy = false, snpapy_save = false, snpapy_read = false;
    bool pev_core = false;
    bool savePmatrix = false;
    bool new_blending = true;
    bool tuning_coef_apy = true;
    bool gpy_in_memory = true;
    bool gpy_memory_mapped = false;  ///< Gpy made in memory and saved for memory mapping
    bool gpy_on_disk = false;        ///< Gpy made on disk for memory mapping
};

/// Quality control of genotypes and of the relationships.
struct qc_options {
    r8 minfreq = 0.05;
    r8 callrate = 0.9;
    bool use_callrate = true;
    r8 callrateAnim = 0.9;
    bool use_callrateAnim = true;
    bool monomorphic = true;
    r8 hwe = 0.15;
    bool use_hwe = false;
    i4 whichsnpdiv = 2;
    i4 verify_parentage = 3;
    r8 exclusion_threshold = 0.01;      ///< a fraction (the key takes percent)
    r8 exclusion_threshold_snp = 0.1;   ///< a fraction
    i4 exclusion_threshold_nb = 1;
    bool use_exclusion_threshold_nb = false;
    i4 number_parent_progeny_evaluations = 100;
    bool trio = false;
    bool out_snp_exclusion_error_rate = false;
    bool high_correlation = false;
    r8 high_correlation_range = 0.025;
    r8 high_correlation_share = static_cast<r8>(0.995f);
    bool output_high_correlation = false;
    r8 high_threshold_diagonal_g = static_cast<r8>(1.6f);
    bool use_high_threshold_diagonal_g = false;
    r8 low_threshold_diagonal_g = static_cast<r8>(0.7f);
    bool use_low_threshold_diagonal_g = false;
    bool check_diagonal_GimA22i = false;
    r8 thrWarnCorAG = 0.5, thrStopCorAG = 0.3, thrCorAG = 0.02;
    r8 threshold_duplicate_samples = static_cast<r8>(0.9f);
    std::vector<i4> excludeCHR, includeCHR, excludeSample;
    bool use_excludeCHR = false, use_includeCHR = false, use_excludeSample = false;
    i4 sex_chr = 0;
    bool missingAIPL = false, QMSim = false;
    bool no_quality_control = false, restart_after_quality_control = false, stop_after_quality_control = false;
    bool simpleImputation = false, saveCleanSNPs = false, h2_gene_content = false;
    bool outcallrate = false, outparent_progeny = false;
};

/// SNP post-processing, LD, analyses, exports and plots.
struct snp_options {
    bool dgv = false;  ///< SNP effects from direct genomic values (else from breeding values)
    bool dgv_given = false, gebv_given = false;
    bool p_value = false, var = false, pev = false;
    bool moving_average = false;
    i4 moving_average_markers = 30;
    bool windows_variance = false;
    i4 windows_variance_markers = 30;
    bool windows_variance_mbp = false;
    i4 windows_variance_bp = 1000000;
    i4 windows_variance_type = 1;
    i4 whichqtldiv = 4;
    bool testvarqtl = true;
    r8 variance_limit = std::numeric_limits<r8>::max();
    bool brev_trt_eff = false;
    i4 brev_trait = 0, brev_effect = 0;
    i4 which_weight = 1;
    std::string which_weight_name;
    r8 degree_of_belief = 4.0;
    bool calculate_LD = false, LD_by_chr = false, LD_by_pos = false;
    i4 LD_window = 200000;
    bool filter_by_LD = false;
    r8 LD_filter = static_cast<r8>(0.8f);
    r8 thr_output_LD = static_cast<r8>(0.1f);
    bool snp_svd = false;
    i4 svd_mode = 0;  ///< 0 stop after the SVD, 1 memory, 2 file
    bool snp_eigen = false, G_eigen = false, GmA22_eigen = false;
    bool plotpca = false, plotpca_all = false, pca_print = true;
    bool extra_info_pca = false;
    std::string extra_info_pca_file;  ///< 50 characters
    i4 extra_info_pca_col = 0;
    bool hete = false;
    bool savePLINK = false, plink_clean = true;
    i4 plink_type = 1;
    bool saveCERVUS = false, saveGENSEL = false, save_genotype_space = false, save_hsphase = false;
    bool graphics = false;
    i4 graphics_pause = 600;
    std::array<bool, 3> manhattan_plot{};  ///< the three plots of Manhattan_plot
    bool manhattan_plot_r = false;
    std::string plot_format = "pdf";
    i4 plotsnp = 2;
};

/// Every option of the module.
struct genomic_options {
    run_options run;
    input_options input;
    file_options files;
    g_options g;
    a22i_options a22i;
    apy_options apy;
    qc_options qc;
    snp_options snp;
};

}  // namespace kx::grm
