// The state of one run of the genotype quality-control program ZETQON.
//
// One qc_context (also named qc_state) carries a run from start to end: the option parser
// fills its option fields, every step takes it last by reference, reads its inputs from it
// and leaves its results in it.  Nothing else holds state between steps.  The identity
// check makes a second record for its second marker file from the same defaults.
//
// Vocabulary
//   marker           a column of the genotype string of the marker file (1..n_markers).
//   genotyped animal a data line of the marker file (1..n_genotyped), also its entry number
//                    in id_table.
//   storage          where the genotypes are held: "pack32" (2-bit codes, 16 to a 32-bit
//                    word, one column per animal, see genomic/gpack), "int8" (one byte per
//                    genotype, markers x animals) or "real64" (one double per gene content,
//                    animals x markers).  5 is a missing genotype.  Only the array named by
//                    `storage` is allocated.
//   flags            marker_flags (MarkerFlag codes, marker_skipped_code = skipped) and
//                    animal_flags (AnimalFlag codes, animal_skipped_code = skipped) with the
//                    names of marker_flag_names / animal_flag_names.
//   masks            Vec<i4> of 32-bit booleans (true = -1, tested on the lowest bit).
//   thresholds       read from options as 32-bit reals and widened: 0.9 is held as
//                    0.8999999761581421; the Hardy-Weinberg deviation default is the exact
//                    0.15.  A value equal to its threshold passes.
//
// File names and option values are kept whole (never cut to a fixed length).  The input
// status file (--statfile) and the output status file (--save-status) are two fields, so
// that --no-save-status never touches the file to be read.
//
// Thread safety: one record belongs to one thread; the parallel kernels read it only.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "params/cmdargs.hpp"
#include "qc/qc_utils.hpp"
#include "util/array.hpp"
#include "util/hashtable.hpp"

namespace kx::qc {

/// Marker flag codes.  Each code below marker_flag_count has a name and a checked flag; the
/// codes from 1 on can be chosen for removal.  A skipped marker holds marker_skipped_code
/// (the status file writes it as 0 with "Skipped").
enum MarkerFlag : i4 {
    marker_ok,
    marker_call_rate,
    marker_maf,
    marker_monomorphic,
    marker_excluded,
    marker_mendelian_error,
    marker_hwe,
    marker_high_correlation,
    marker_same_position,
    marker_ld,
    marker_h2_gene_content,
    marker_flag_count,
    marker_skipped_code = marker_flag_count
};
/// Animal flag codes.  Each code below animal_flag_count has a name; the codes below
/// animal_checked_count have a checked flag, and those from 1 on can be chosen for removal.
/// A skipped animal holds animal_skipped_code.
enum AnimalFlag : i4 {
    animal_ok,
    animal_call_rate,
    animal_parent_progeny,
    animal_diagonal_outlier,
    animal_excluded,
    animal_diag_below_a22,
    animal_flag_count,
    animal_skipped_code = animal_flag_count
};
inline constexpr i4 animal_checked_count = animal_excluded + 1;

/// Flag names, 20 characters each (blank-padded; a longer name is cut at 20).
inline constexpr std::array<std::string_view, marker_flag_count> marker_flag_names = {
    "OK                  ", "Call_Rate           ", "MAF                 ", "Monomorphic         ",
    "Excluded_by_user    ", "Mendelian_error     ", "HWE                 ", "High_Correlation    ",
    "Same_Position       ", "LD                  ", "H2_Gene_Content_Test"};
inline constexpr std::array<std::string_view, animal_flag_count> animal_flag_names = {
    "OK                  ", "Call_Rate           ", "Parent-progeny_confl", "Diagonal_outlier    ",
    "Excluded_by_user    ", "diag(Gi)<diag(A22i) "};
/// The name of flag code c in names; empty for a code without one.
template <std::size_t N>
constexpr std::string_view flag_name(const std::array<std::string_view, N>& names, i4 c) {
    return c >= 0 && static_cast<std::size_t>(c) < N ? names[static_cast<std::size_t>(c)] : std::string_view();
}
/// Unknown-parent rule of the pedigree loader: true (all bits set) when the ID text, looked
/// at up to its last non-blank character within length, stands for an unknown parent.
using UpgPredicate = i4 (*)(std::string_view text, i4 length);

struct qc_context {
    // ---- marker file and its layout (quick checks and genotype checks)
    std::string container = "plain";  ///< "plain", "gzip" or "unknown"
    std::string file_format = "text";
    std::string storage = "pack32";  ///< "pack32", "int8" or "real64"
    std::string marker_file, map_file, xrefid_file;
    i4 marker_header_lines = 0;
    i4 marker_line_length = 0;  ///< characters of the first data line
    i4 id_length = 0;           ///< column where the ID field ends
    i4 genotype_offset = 0;     ///< characters in front of the genotype string
    i4 n_markers = 0;
    i4 genotype_width = 0;
    i4 genotype_precision = 0;
    bool real_genotypes = false;
    i4 words_per_animal = 0;  ///< (n_markers - 1) / 16 + 1
    i4 n_genotyped = 0;

    // ---- genotype storages (only the one named by `storage`)
    Mat<u4> genotypes_pack32;  ///< words_per_animal x n_genotyped
    Mat<i1> genotypes_int8;    ///< n_markers x n_genotyped
    Mat<r8> genotypes_real64;  ///< n_genotyped x n_markers
    Vec<i4> xrefid_numbers;    ///< renumbered ID per genotyped animal

    // ---- side files and run switches
    bool marker_file_given = false;
    bool xrefid_file_given = false;
    bool map_file_given = false;
    bool check_format = true;
    bool explain_errors = true;
    bool fast_read = false;
    bool check_identity = false;
    bool map_has_header = false;
    std::string identity_marker_file;  ///< second marker file; blank: within marker_file
    std::string maf_file;
    bool maf_file_given = false;
    Vec<r8> allele_frequencies;
    Vec<i4> marker_chromosome;  ///< negative on sex chromosomes
    Vec<i4> sex_chromosomes, exclude_chromosomes, skip_chromosomes;
    i4 n_sex_chromosomes = 0, n_exclude_chromosomes = 0, n_skip_chromosomes = 0;
    bool map_extra_columns = false;
    i4 map_chromosome_column = 2;
    i4 map_position_column = 3;
    i4 map_snp_name_column = 0;

    // ---- flags and masks
    Vec<i4> marker_flags;      ///< MarkerFlag code per marker
    Vec<i4> animal_flags;      ///< AnimalFlag code per genotyped animal
    Vec<u4> marker_keep_mask;  ///< pack32: field 3 for kept markers, 0 for flagged ones
    Vec<i4> marker_removed;    ///< 32-bit booleans
    Vec<i4> animal_removed;

    // ---- identity check
    i4 identity_random_markers = 0;  ///< 0 = all markers
    std::string identity_subset_mode = "rand";  ///< "rand" or "file"
    std::string identity_subset_file;
    bool save_identity_markers = false;

    // ---- checks
    bool status_file_given = false;  ///< read status_input_file instead of checking
    bool remove_markers = true;
    bool remove_animals = true;
    bool qc_crm = true, qc_maf = true, qc_mono = true, qc_hwe = false, qc_cra = true, qc_par = true;
    bool trio = false;
    bool qc_h2gc = false;
    std::array<i4, marker_flag_count> marker_flag_checked = {qc_true};     ///< by code; code 0 checked
    std::array<i4, animal_checked_count> animal_flag_checked = {qc_true};  ///< by code; code 0 checked

    // ---- thresholds (single precision widened, see the header)
    r8 crm_threshold = static_cast<r8>(0.9f);
    r8 maf_threshold = static_cast<r8>(0.05f);
    r8 hwe_threshold = 0.15;
    r8 hwe_p_threshold = static_cast<r8>(1.0e-9f);
    r8 cra_threshold = static_cast<r8>(0.9f);
    r8 exclusion_threshold = static_cast<r8>(0.01f);
    r8 exclusion_threshold_snp = static_cast<r8>(0.1f);
    r8 identity_threshold = static_cast<r8>(0.99f);
    std::array<r8, 2> h2gc_bounds = {static_cast<r8>(0.97f), static_cast<r8>(0.98f)};

    // ---- user lists
    bool exclude_marker_list_given = false, exclude_animal_list_given = false;
    std::string exclude_marker_list_file, exclude_animal_list_file;
    Vec<i4> marker_excluded, animal_excluded;
    bool skip_marker_list_given = false, skip_animal_list_given = false;
    std::string skip_marker_list_file, skip_animal_list_file;
    Vec<i4> marker_skipped, animal_skipped;

    // ---- parentage output
    bool out_call_rate = false;
    i4 min_parent_progeny_pairs = 100;
    bool out_parent_progeny = false;
    bool out_snp_error_rate = false;

    // ---- pedigree
    std::string pedigree_file;
    bool pedigree_file_given = false;
    i4 pedigree_depth = 2147483647;  ///< no step reads it
    std::array<i4, 3> pedigree_columns = {1, 2, 3};
    i4 id_key_length = 20;
    bool pedigree_integer_ids = false;
    Hashtable id_table = free_table();  ///< IDs; genotyped animals are entries 1..n_genotyped
    Hashtable spare_table = free_table();
    std::string upg_rule = "zero+negat";
    UpgPredicate upg_predicate = nullptr;  ///< chosen from upg_rule by the pedigree step
    Vec<i8> id_slot;  ///< 0..n_genotyped (later all entries): slot of each entry
    Mat<i4> pedigree_parents;
    Mat<i4> genotyped_parents;
    i4 n_pedigree_animals = 0;
    i4 pedigree_lines = 0;
    std::string id_table_mode = "fil";
    std::string dot_file = "qc_pedigree_loop.dot";

    // ---- run control
    i4 screen_level = 1;
    i4 log_channel = qc_free_unit();  ///< -1: no log
    QcTimer timer;                     ///< elapsed time of the current step
    bool dry_run = false;
    bool halt_on_warning = false;
    i4 num_threads = 1;
    i4 gzip_level = -1;  ///< 0..9; -1: the library default
    bool save_status = true;
    i4 debug_level = 0;
    /// Outputs that could not be written (the run goes on, and ends with status 1 naming
    /// them).  A report of the run, kept also by the steps that only read the record.
    mutable std::vector<std::string> unwritten_outputs;
    /// Warnings shown before the log was opened (an unknown option, say), for the log.
    std::vector<std::string> early_warnings;

    // ---- output files
    std::string log_file = "zetqon.log";
    std::string freq_file = "freqdata.count";
    std::string hwe_file = "hwe.count";
    std::string marker_call_rate_file = "callrate";
    std::string animal_call_rate_file = "callrate_a";
    std::string low_call_rate_file = "Gen_call_rate";
    std::string snp_error_rate_file = "SNP_Mendelian_error_rate";
    std::string conflicts_file = "Gen_conflicts";
    std::string conflicts_all_file = "Gen_conflicts_all";
    std::string h2gc_file = "h2_gc_test";
    std::string identity_file = "Identical_genotypes";
    std::string status_file = "zetqon.status";  ///< written (--save-status)
    std::string status_input_file;              ///< read (--statfile)
    bool save_clean = false;
    std::string clean_suffix = "_clean";
    std::string clean_marker_file, clean_map_file, clean_xrefid_file;
    std::string recalc_freq_file = "freqdata.count.after.clean";
    std::string maf_out_file;
    std::string removed_markers_file, removed_animals_file;
    /// Codes chosen for removal: code k (1 on) at [k-1].
    std::array<i4, marker_flag_count - 1> cleanup_marker_flags = filled<marker_flag_count - 1>(qc_true);
    std::array<i4, animal_checked_count - 1> cleanup_animal_flags = filled<animal_checked_count - 1>(qc_true);
    bool clean_option = true;

    // ---- option registry and the command line as given (for the log)
    params::command_args_state registry;
    std::string script_file;  ///< --script file, blank when none

    template <std::size_t N>
    static constexpr std::array<i4, N> filled(i4 v) {
        std::array<i4, N> a{};
        a.fill(v);
        return a;
    }
    static Hashtable free_table() {
        Hashtable h;
        h.nentry = -1;
        return h;
    }
};
using qc_state = qc_context;

/// A record ready for use: the defaults above (every array unallocated, the log channel a
/// free channel, flag code 0 checked).
void qc_state_init(qc_context& s);
/// The record's arrays are given up (their storage released) and the record gets a fresh
/// log channel and flag code 0 checked again; other fields keep their values.
void qc_detach_state(qc_context& s);
/// Only the first step of qc_detach_state: the genotype storages, XrefID numbers, allele
/// frequencies, chromosome lists, flags, keep mask, removal mask of markers and slot index.
void qc_detach_state_arrays(qc_context& s);

/// Original ID of genotyped animal `position` (blank-padded to 4 x key words), from the slot
/// id_slot(position) of id_table; blanks when the table or the slot index is absent.
std::string qc_animal_id_text(i4 position, const qc_context& s);

}  // namespace kx::qc
