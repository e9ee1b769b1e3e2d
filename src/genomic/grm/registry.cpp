// The registry of the genomic module's OPTION names.
#include "genomic/grm/grm.hpp"

namespace kx::grm {

namespace {

// In registration order.  Some names are read by other programs of the family, not by the
// genomic option reader; some keys the reader reads are not registered.
constexpr std::string_view names[] = {
    "tol_ginv", "SNP_file", "H_method", "chrinfo", "map_info", "map_file", "sort_chrinfo", "maxsnp",
    "CreateG", "createG", "CreateGInverse", "createGInverse", "ReadG", "readG", "CreateA22", "createA22",
    "CreateA22Inverse", "createA22Inverse", "ReadA22", "readA22", "ReadA22Inverse", "readA22Inverse",
    "ReadGInverse", "readGInverse", "CreateGmA22", "createGmA22", "CreateGimA22i", "createGimA22i",
    "ReadGmA22", "readGmA22", "ReadGimA22i", "readGimA22i", "SaveFinalZ", "savefinalZ", "SaveA22", "saveA22",
    "SaveA22Inverse", "saveA22Inverse", "SaveG", "saveG", "SaveGInverse", "saveGInverse", "SaveGmA22Inverse",
    "saveGmA22Inverse", "SaveGmA22", "saveGmA22", "skipGimA22i", "saveHinv", "saveHinvOrig", "saveDiagH",
    "saveDiagHOrig", "methodDiagH", "saveGimA22iOrig", "saveGimA22iRen", "saveDiagGimA22iRen", "saveAinv",
    "saveAinvOrig", "saveRawGOrig", "saveGOrig", "saveA22Orig", "saveGInverseOrig", "saveA22InverseOrig",
    "saveDiagG", "saveDiagGRen", "saveDiagGOrig", "saveDiagA22Orig", "readOrigId", "readGInverseOrig",
    "readA22InverseOrig", "readGimA22iOrig", "whichG", "RegGonA", "weightedG", "FreqFile", "whichfreq",
    "whichfreqScale", "whichScale", "minfreq", "callrate", "outcallrate", "outparent_progeny", "whichsnpdiv",
    "monomorphic", "no_quality_control", "callrateAnim", "saveCleanSNPs", "h2_gene_content", "excludeCHR",
    "includeCHR", "excludeSample", "verify_parentage", "trio", "sex_chr", "high_correlation", "calculate_LD",
    "LD_by_chr", "LD_by_pos", "filter_by_LD", "thr_output_LD", "output_high_correlation", "snp_effect_dgv",
    "snp_effect_gebv", "snp_p_value", "snp_var", "snp_pev", "SNP_moving_average", "which_weight",
    "windows_variance", "windows_variance_mbp", "windows_variance_type", "brev_trt_eff", "whichqtldiv",
    "hwe", "threshold_diagonal_g", "high_threshold_diagonal_g", "low_threshold_diagonal_g",
    "check_diagonal_GimA22i", "exclusion_threshold_nb", "exclusion_threshold", "exclusion_threshold_snp",
    "number_parent_progeny_evaluations", "out_snp_exclusion_error_rate", "thrWarnCorAG", "thrStopCorAG",
    "threshold_duplicate_samples", "thrCorAG", "plotpca", "plotpca_all", "extra_info_pca", "hete",
    "savePLINK", "saveCERVUS", "saveGENSEL", "save_genotype_space", "save_hsphase", "tunedG", "tunedG_first",
    "tunedG_snp_effects", "no_tunedG_first", "no_tunedG_snp_effects", "select_ind_tunedG", "whichMatVecMult",
    "wGimA22i", "lambda", "wGi", "wA22i", "sameWeights", "alpha", "beta", "bandwidth", "whichEDM",
    "AlphaBeta", "TauOmega", "GammaDelta", "whichA22", "whichA22i", "whichGi", "graphics",
    "Manhattan_plot_R_format", "Manhattan_plot", "Manhattan_plot_R", "plotsnp", "nthreads", "nthreadsiod",
    "num_threads_dalc", "num_threads_iod", "msg", "binaries_files", "saveAscii", "new_format", "full_binary",
    "no_full_binary", "save_stream", "no_save_stream", "old_format", "CheckA22Inverse", "checkA22Inverse",
    "CheckGInverse", "checkGInverse", "testvarqtl", "missingAIPL", "QMSim", "check_same_position",
    "solutions_brev", "use_kolt", "noA22directinv", "whichA22iDiag", "SaveA22InverseComponents",
    "saveA22InverseComponents", "ReadA22InverseComponents", "readA22InverseComponents",
    "debug_noA22directinv", "saveRedped", "Apy", "apy", "apy_chol", "apy_Chol", "Apy_blksize", "apy_blksize",
    "Apy_negative_diag", "apy_negative_diag", "SaveApyG", "saveApyG", "SaveApyGInverse", "saveApyGInverse",
    "ReadApyGInverse", "readApyGInverse", "snp_eigen", "G_eigen", "SaveGmA22stat", "saveGmA22stat",
    "saveDiagApyG", "saveDiagApyGRen", "saveDiagApyGiRen", "saveDiagA22iRen", "ReadExternalInbreeding",
    "readExternalInbreeding", "read_mf_inbreeding", "save_mf_inbreeding", "simpleImputation", "snp_svd",
    "restart_after_quality_control", "stop_after_quality_control", "SNP_variance_limit",
    "snp_variance_limit", "fastread", "transpose_markers", "gammafile", "PLINK_file", "PLINK_bfile",
    "a22star", "sigmafile", "GmA22_eigen", "new_blending", "tuning_coef_apy", "snpapy", "pev_core",
    "savePmatrix", "store_pev_pec", "Gpy", "num_threads_kolt", "origID",
};

}  // namespace

std::span<const std::string_view> genomic_option_names() { return names; }

void register_genomic_options(params::command_args_state& st) {
    for (std::string_view n : names) params::register_arg(n, {}, st);
}

}  // namespace kx::grm
