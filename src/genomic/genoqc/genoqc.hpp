// Genotype input and quality control inside the genomic module: reading the genotypes and
// the marker map, chromosome and sample selection, the Hardy-Weinberg check and the
// sex-chromosome mask, the quality-control driver with its frequencies, call rates and
// parent-progeny checks, the clean files, the centring of the genotype matrix, the
// diagonal checks of G, and the parentage-verification rules.
//
// Vocabulary
//   Z / Zt          the genotype matrix in use (genotypes.hpp: genotypes.Z, or genotypes.Zt
//                   with transpose_markers); every routine reads and writes whichever is in
//                   use, with the same result.
//   genotyped index i = 1..ngen, the line of the animal in the genotype input (XrefID
//                   order); ped.genid(i) its pedigree code, ped.ped(code, 4) = i.
//   marker_status   one signed byte per marker (genotypes.hpp), owned by PRECREATEG;
//                   removing a marker writes missing_code into all its genotypes and a
//                   code into marker_status; removing an animal only writes its
//                   animal_status code.
//   byte vector     one-byte genotype codes of the parentage kernels: a view (first
//                   element, stride) over a caller's array; 0, 1, 2 the genotypes, 5
//                   missing, any other code is never a conflict.
//
// Threads: the per-marker and per-animal passes over the genotype matrix and the centring
// run on the team threads_for gives; each marker's (or animal's) sums are formed by one
// thread in a fixed order, so every result is the same on any number of threads.
// Everything else runs on the calling thread.
//
// Files: every file written here is written under a temporary name, checked and renamed
// (io::AtomicFile); report files are replaced on each run.  A routine takes the sub-records
// of the module's state it uses, last (README.md: "What the routines take"); the forms on
// the module's whole state are in the set-up's genomic/setup/genoqc_forms.hpp.  Bad input
// stops the run (kx::stop) with the message given.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "genomic/apy/apy.hpp"
#include "genomic/grm/genotypes.hpp"
#include "genomic/grm/matrices.hpp"
#include "genomic/grm/options.hpp"
#include "genomic/grm/pedigree_side.hpp"
#include "storage/types.hpp"
#include "util/clock.hpp"

namespace kx::grm {

struct inverse_settings;

// ---- genotype reading ---------------------------------------------------------------------------
/// Reads the genotypes of the genotyped animals (ngen of them, one XrefID line each) from
/// the marker text file (integer codes or real gene contents), PLINK text input (stem.ped,
/// stem.map) or PLINK binary input (stem.bed, stem.bim, stem.fam) into the Z, Zt or packed
/// codes of g or, with APY type 2 (apy_opt.apy and apy.state >= 2), the packed genotypes of
/// apy (column perm(i) for line i), timed on stopwatch.
/// channel: the genotype file, open; it is open on the file and rewound on return.
/// formats: the six read formats of a marker text file (left alone for PLINK input).
/// Real gene contents turn the Hardy-Weinberg and parent-progeny checks of qc off.
/// More or fewer genotype lines than XrefID lines stop with the lines-mismatch message; a
/// .bed must be SNP-major, 3 + nsnp x row bytes long, with one .fam line per animal.
void read_genotypes(int channel, i4& nsnp, i4& first_col, i4& real_width, std::array<std::string, 6>& formats,
                    const input_options& in, qc_options& qc, const apy_options& apy_opt, apy::apy& apy,
                    clk::Stopwatch& stopwatch, i4 ngen, genotype_state& g);
/// The genotype matrix in use (g.Z, or g.Zt with transpose_markers), built first when a .bed
/// read left the genotypes packed only (genotypes.hpp): the values as read, or the centred
/// values once the quality control has run.  Every caller that reads Z or Zt itself takes
/// it from here.
Mat<r8>& genotype_matrix(const input_options& in, i4 ngen, genotype_state& g);
/// Processor seconds of the process (single precision); take differences of two calls.
r4 genomic_cpu_seconds();
/// sum(x) / n; 0 for an empty vector.
r8 vector_mean(VecView<const r8> x);

/// Scans the whole marker text file open on channel once (rewound before and after; skip:
/// lines passed over first).  Every line holds an ID, at least one blank and a genotype string
/// that starts in the same column on every line: one character per marker, or fixed-width
/// real gene contents (the width is the distance between the first two dots).  nsnp := the
/// marker count (-1 when an integer string reaches in.maxsnp characters), also into g.nsnp;
/// first_col := the column where the string starts; real_width := the width of a real value
/// (set only for real contents).  A line whose column or count differs from the first line's
/// stops with the wrong-format block unless tolerate is given (whatever its value).  Real
/// contents set g.real_genotypes and turn the Hardy-Weinberg and parent-progeny checks of qc
/// off.  The blank before an integer string, or the first dot of a real one, must lie within
/// the first 250 columns; a real line longer than maxsnp characters is refused.  Returns the
/// number of lines read.
i4 detect_snp_layout(int channel, i4& nsnp, i4& first_col, i4& real_width, std::optional<i4> skip,
                     std::optional<bool> tolerate, const input_options& in, qc_options& qc, genotype_state& g);
/// The same scan without the checks of ID, separator and genotype field: the dot is sought
/// in the whole line, real_genotypes is not cleared first, and a mismatch stops with the
/// short block (no examples).
i4 detect_snp_layout_unchecked(int channel, i4& nsnp, i4& first_col, i4& real_width, std::optional<i4> skip,
                               std::optional<bool> tolerate, const input_options& in, qc_options& qc,
                               genotype_state& g);
/// The six read formats of the marker file from the first-marker column, in.maxsnp and the
/// real width (slots 1-3 integer genotypes, 4-6 real contents), with their report lines
/// (the real format when g.real_genotypes); nsnp -1 stops with the marker-limit message.
void print_snp_formats(i4 first_col, std::array<std::string, 6>& formats, i4 real_width, i4 nsnp,
                       const input_options& in, const genotype_state& g);
/// The same formats one by one, 50 characters each (F4-F6, the real ones, when given), for
/// the marker count g.nsnp of the last scan; build_snp_formats_n takes count instead when it
/// is given.
void build_snp_formats(i4 first_col, std::string& F1, std::string& F2, std::string& F3, i4 real_width,
                       std::string* F4, std::string* F5, std::string* F6, const input_options& in,
                       const genotype_state& g);
void build_snp_formats_n(i4 first_col, std::string& F1, std::string& F2, std::string& F3, i4 real_width,
                         std::string* F4, std::string* F5, std::string* F6, std::optional<i4> count,
                         const input_options& in, const genotype_state& g);
/// Stops with " Genotypes should only contain 0, 1, 2 and 5" when a value is none of 0, 1,
/// 2 and g.missing_code.
void check_genotype_codes(VecView<const i4> row, const genotype_state& g);
/// The number of values that are 0, 1, 2 or g.missing_code (never stops).
i4 count_valid_genotype_codes(VecView<const i4> row, const genotype_state& g);
/// check_genotype_codes; n_missing (when given) := the number of missing codes.  The _i1
/// twin takes one-byte codes (a negative byte is invalid).
void check_genotype_codes_count(VecView<const i4> row, i4* n_missing, const genotype_state& g);
void check_genotype_codes_i1(VecView<const std::int8_t> row, i4* n_missing, const genotype_state& g);
/// Codes 3 and 4 become 5 (missing).
void recode_missing_aipl(VecView<i4> row);
void recode_missing_aipl_i1(VecView<std::int8_t> row);
/// Codes 3 and 4 become 1.
void recode_qmsim(VecView<i4> row);

// ---- map files ----------------------------------------------------------------------------------
/// The map in.map_file with a header line naming its columns (SNPID/SNP_ID/NAME,
/// CHR/CHROMOSOME, POS/BPPOS/LOCATION/POSITION) into g.snp_map and g.snp_names, ranked by
/// chromosome, position and name (in.map_snp_names and in.sort_chrinfo set).  A chromosome
/// number below 1 stops the run.  The first 20 lines above message level 0.
void read_map_file(input_options& in, i4 msg, genotype_state& g);
/// The map without header (marker index, chromosome, position [, name with
/// in.map_snp_names]); ranked with in.sort_chrinfo.
void read_chrinfo_file(const input_options& in, i4 msg, genotype_state& g);
/// The map the options name, if any, in its form: read_map_file for a map with a header
/// (in.map_new), read_chrinfo_file otherwise.
void read_given_map(input_options& in, i4 msg, genotype_state& g);

// ---- chromosome and sample selection, Hardy-Weinberg, sex-chromosome mask -----------------------
/// Adds the chromosomes 1..max of the map that are not in qc.includeCHR to the exclusion list
/// g.excluded_chr (which already holds excludeCHR: the two lists are merged).  Stops when no
/// map was read (in.map_given).
void include_chromosomes(const qc_options& qc, const input_options& in, i4 msg, genotype_state& g);
/// Removes every marker on a chromosome of the exclusion list (status 4) from the genotypes
/// of g (ngen animals).
void exclude_chromosomes(marker_status_t& marker_status, const qc_options& qc, const input_options& in, i4 msg,
                         i4 ngen, genotype_state& g);
/// Removes (status 6) each kept autosomal marker whose heterozygote share among its called
/// genotypes differs from 2p(1-p) by more than the threshold qc.hwe.
void check_hwe(const Vec<r8>& p, marker_status_t& marker_status, const qc_options& qc, const input_options& in,
               i4 ngen, genotype_state& g);
/// mode 's' adds 100 to the status of every marker on a chromosome >= qc.sex_chr (of the map
/// of g), 'u' takes it off again; any other letter does nothing.
void mask_sex_chromosomes(marker_status_t& marker_status, char mode, const qc_options& qc, const genotype_state& g);
/// animal_status 4 for every genotype number of qc.excludeSample.
void exclude_samples(const qc_options& qc, genotype_state& g);

// ---- diagonal checks of G and of the G-inverse --------------------------------------------------
/// Lists the animals whose diagonal of G is above the high or below the low threshold and,
/// with the options, gives them animal_status 3 (original IDs with files.lorigID).
void check_diag_g_thresholds(const sparsem::densem& G, const qc_options& qc, const file_options& files,
                             const pedigree_side& ped, genotype_state& g);
/// Writes the animals with Gi(i,i) < A22i(i,i) to "Check_Diagonal_GimA22i" (no file when none).
void check_diag_gi_a22i(const sparsem::densem& Gi, const sparsem::densem& A22i, const file_options& files,
                        const pedigree_side& ped);

// ---- the quality-control driver ------------------------------------------------------------------
/// What the quality-control driver reads and writes of the module's state.
struct qc_driver_records {
    i4 msg;                     ///< message level
    genomic_options& opt;       ///< the input (the map read), QC, marker, file and G options
    const pedigree_side& ped;   ///< ngen, the pedigree and the IDs of the genotyped animals
    genotype_state& genotypes;  ///< the genotypes and what the checks leave
    // The gene-content test: A22 and its inverse, the inversion and the module's stopwatch.
    genomic_matrices& mat;
    i4 a22i_method;
    const inverse_settings& inverse;
    clk::Stopwatch& stopwatch;
};
/// Frequencies, marker and animal checks, parent-progeny check, clean files and exports,
/// then the centring (and scaling) of the genotype matrix in place.  whichG 1..5 (G method),
/// whichfreq 0..5 (source of the centring frequencies).  Fills genotypes.freq_centre,
/// freq_scale, snp_denom, animal_denom, allele_freq, snp_weights, low_callrate_count and
/// animal_status.
void PRECREATEG(i4& whichG, i4& whichfreq, const qc_driver_records& r);

/// Frequency sources of whichfreq / whichfreqScale.
inline constexpr i4 freqsrc_file = 0, freqsrc_half = 1, freqsrc_current = 2;

/// The 20-character names of the marker and animal status codes.
std::string marker_status_name(i4 code);
std::string animal_status_name(i4 code);

/// The clean marker file (from in.snp_file and the genotypes of g, ped.ngen animals), the
/// clean XrefID and map files (the map of in; the extra-information copy with
/// snp.extra_info_pca) and the two removal lists (original IDs of ped with
/// files.readOrigId).
void save_clean_files(const marker_status_t& marker_status, const input_options& in, const snp_options& snp,
                      const file_options& files, const pedigree_side& ped, genotype_state& g);

/// Centring of marker j = 1..nsnp of Z (centre_genotypes) or Zt (centre_genotypes_t) of g
/// (ngen animals): called genotypes g become g - 2p(j), missing ones 0.
void centre_genotypes(i4 nsnp, const Vec<r8>& p, const input_options& in, i4 ngen, genotype_state& g);
void centre_genotypes_t(i4 nsnp, const Vec<r8>& p, const input_options& in, i4 ngen, genotype_state& g);

// ---- parent-progeny checks -----------------------------------------------------------------------
// A routine that reads the genotype matrix in use takes its view where it first reads it
// (detail::genotype_view on the genotype state, ped.ngen or ngen animals and the layout
// input.transpose_markers), which builds the matrix first when it is pending.

/// Compares every genotyped animal of ped with its genotyped sire and dam on the genotypes of
/// g (layout in.transpose_markers): marker pass (conflict rates, rejection in mode 3), animal
/// pass (conflicting pairs by the rule of qc; mode 3 removes the progeny, mode 2 searches a
/// replacement parent with seek_parent); reports "Gen_conflicts" and the optional files
/// (original IDs with files.lorigID).  The sex chromosomes (qc.sex_chr) are left out.
void check_mendelian_conflicts(i4& verify_parentage, marker_status_t& marker_status, i4 msg, const qc_options& qc,
                               const file_options& files, const input_options& in, const pedigree_side& ped,
                               genotype_state& g);
/// For progeny code animal, role 2 (sire) or 3 (dam): the genotyped animal in use with the
/// fewest opposing homozygotes that passes the conflict rule (qc), assigned into newped
/// (n x 6) only when it is the unique best; the trail goes to "Tovlemars" (the channel of the
/// running check in genotypes, else a file of this call), echoed above message level 0.
/// With files.lorigID the original IDs, sexes and years of birth of ped take part.
void seek_parent(i4 animal, const marker_status_t& marker_status, i4 role, Mat<i4>& newped, i4 msg,
                 const qc_options& qc, const file_options& files, const input_options& input,
                 const pedigree_side& ped, genotype_state& genotypes);

/// Positions where both are 0 or 2 and differ; y at least as long as x.
i4 count_opposing_homozygotes(VecView<const std::int8_t> x, VecView<const std::int8_t> y);
/// count := opposing homozygotes over the unmasked positions (mask byte 0) of progeny;
/// per_marker (when given) zeroed, then 1 at each such position.
void count_pair_conflicts(VecView<const std::int8_t> progeny, VecView<const std::int8_t> parent, i4& count,
                          VecView<i4>* per_marker = nullptr, const VecView<const std::int8_t>* mask = nullptr);
/// count := sum of trio_conflict_table(sire, dam, progeny) over the unmasked positions;
/// codes outside 0..5 count as no conflict.  Fills the table of genotypes on its first call
/// in the run.
void count_trio_conflicts(VecView<const std::int8_t> sire, VecView<const std::int8_t> dam,
                          VecView<const std::int8_t> progeny, i4& count, VecView<i4>* per_marker,
                          const VecView<const std::int8_t>* mask, genotype_state& genotypes);
/// The conflict rule: count > qc.exclusion_threshold_nb when that key was given, else
/// float(count) / float(divisor) > qc.exclusion_threshold.
bool exceeds_exclusion_threshold(i4 count, i4 divisor, const qc_options& qc);

/// The number of markers where progeny's code cannot come from the codes of parent1 and
/// parent2 (the trio table of genotypes; filled and announced on its first use in the run).
i4 trio_conflict_count(VecView<const std::int8_t> parent1, VecView<const std::int8_t> parent2,
                       VecView<const std::int8_t> progeny, genotype_state& genotypes);
/// The conflict rule of a parent-progeny pair by kind: "f" compares with the fixed pair (1
/// conflict, or a rate of 0.01), any other kind with the options of exceeds_exclusion_threshold.
bool conflict_exceeds_threshold(i4 count, i4 compared, std::string_view kind, const qc_options& qc);

// ---- services of the later quality-control steps -------------------------------------------------
/// The map file name (input.map_file) + "_clean": the header and the lines of the kept
/// markers, each as its words preceded by one blank (comment lines and trailing comments
/// left out, words whole).  A line beyond the last marker stops the run.
void write_clean_map(const marker_status_t& marker_status, const input_options& input);
/// The same for a map without header: the first word of a kept line becomes the marker's new
/// number (kept markers numbered 1, 2, ... by column 1 of the snp_map of genotypes).
void write_clean_chrinfo(const marker_status_t& marker_status, const input_options& input,
                         const genotype_state& genotypes);
/// The extra-information file (snp.extra_info_pca_file) + "_clean": the whole lines of the
/// kept animals without trailing blanks.  A line beyond the last genotyped animal stops the run.
void write_clean_extra_info(const Vec<i4>& animal_status, const snp_options& snp);
/// Status 8 for every marker in use whose chromosome and position the map gives to more than
/// one marker (removed markers count; the map of genotypes); stops when no map was read
/// (input.map_given).  Each marker above message level 5.
void find_same_position_snps(marker_status_t& marker_status, i4 msg, const genotype_state& genotypes,
                             const input_options& input);
/// Heritability of gene content of every marker in use (status 0 or below; the sex
/// chromosomes of qc left out) of g (ngen animals, layout in.transpose_markers) at h2 0.97,
/// 0.98 and 0.99 with the dense A22 of mat (mat.A22i is recomputed from it by a22i_method
/// with inverse); status 10 for a marker whose parabola peaks below 0.98 with
/// 2(logL(0.97) - logL(0.98)) > 4.867771.  Writes "h2_gc_test"; timed on stopwatch.
void H2GC(marker_status_t& marker_status, i4 a22i_method, const inverse_settings& inverse, const qc_options& qc,
          const input_options& in, i4 ngen, clk::Stopwatch& stopwatch, genomic_matrices& mat, genotype_state& g);

// The exports write the genotype matrix in use, the pedigree codes of ped (with
// files.readOrigId the original IDs), and read the marker count, missing code, sample status,
// map and names of genotypes; a map is used when input.map_given and it has a row per marker.
/// PLINK text pair of the genotypes: toPlink_raw.ped/.map with clean false (every marker
/// and animal), toPlink.ped/.map otherwise (kept markers and animals).  mode 2 adds one line
/// per non-genotyped parent.  Lines are written whole, however many markers.
void export_plink(i4 mode, const marker_status_t& marker_status, std::optional<bool> clean,
                  const file_options& files, const input_options& input, const pedigree_side& ped,
                  genotype_state& genotypes);
/// toCervus.csv: the kept markers and animals, two alleles per marker.
void export_cervus(const marker_status_t& marker_status, const file_options& files, const input_options& input,
                   const pedigree_side& ped, genotype_state& genotypes);
/// snps_sp: every animal and marker, each code in two characters.
void export_snps_sp(const input_options& input, i4 ngen, genotype_state& genotypes);
/// genotypes_2_gensel and map_2_gensel: codes -10, 0, 10 and the marker's mean code for
/// missing (from the allele frequencies of genotypes); stops without a map.
void export_gensel(const marker_status_t& marker_status, const file_options& files, const input_options& input,
                   const pedigree_side& ped, genotype_state& genotypes);
/// genotypes_2_hsphase and (with a map) map_2_hsphase: codes 0, 1, 2 and 9 for missing.
void export_hsphase(const marker_status_t& marker_status, const file_options& files, const input_options& input,
                    const pedigree_side& ped, genotype_state& genotypes);
/// The later marker of each pair in use whose frequencies differ by at most
/// qc.high_correlation_range and whose genotypes agree (or oppose) in a share of at least
/// qc.high_correlation_share of the animals called in both gets status 7 and is wiped; the
/// log "high_correlated_snps" with qc.output_high_correlation (set above message level 10,
/// which also writes every pair compared).
void check_high_correlation(Vec<r8>& frequencies, marker_status_t& marker_status, i4 msg, qc_options& qc,
                            const input_options& input, i4 ngen, genotype_state& genotypes);
/// r^2 of the marker pairs in map order (all, by chromosome, or within snp.LD_window on a
/// chromosome) into "ld_results" above snp.thr_output_LD, and with snp.filter_by_LD status 9
/// for the earlier marker of each pair above snp.LD_filter.  Without a map (input.map_given)
/// the snp_map of genotypes is set to one chromosome in marker order.  Above message level 0
/// the pairs are computed one by one on the calling thread with the correlation's messages.
void CALCULATELD(marker_status_t& marker_status, i4 msg, const input_options& input, const snp_options& snp, i4 ngen,
                 genotype_state& genotypes);

// ---- parentage-verification rules ----------------------------------------------------------------
/// Verdicts.
inline constexpr i4 icar_accepted = 1, icar_doubtful = 2, icar_excluded = 3;
/// rule set 4: 1 up to 120 markers, 2 up to 220, else 3; other rule sets unchanged.
i4 icar_rule_set(i4 nmarkers, i4 rule_set);
/// Verdict of c conflicts among t markers tested; type "pair" or "trio" (others stop).
/// A rule set below 1 stops the run.  The tables of rules are filled on first use.
i4 icar_verify(i4 conflicts, i4 unused_a, i4 unused_b, i4 tested, std::string_view type, i4 rule_set,
               icar_rules_state& rules);
i4 icar_verify_pair(i4 conflicts, i4 unused_a, i4 unused_b, i4 tested, i4 rule_set, icar_rules_state& rules);
i4 icar_verify_trio(i4 conflicts, i4 unused_a, i4 unused_b, i4 tested, i4 rule_set, icar_rules_state& rules);
/// mode 'v' (default): verdict 3; 'd': verdicts 2 and 3; other letters false.
bool icar_rejected(i4 verdict, char mode = 'v');
/// Rule set 3 when true, else 1.
i4 icar_set_by_flag(bool by_fraction);
/// second when flag, else first (10-character texts).
std::string icar_merge(std::string_view first, std::string_view second, bool flag);
/// result 1 when called >= minimum = n - members (n - floor(n r)), else 2.
void icar_call_rate_test(i4 nmarkers, i4 called, r4 rate, i4 members, i4& result, i4& minimum,
                         std::optional<i4> verbosity = std::nullopt);
/// Fills the tables; with a rule set given, checks it against the marker count and prints
/// the rules; call_rate := icar_call_rate then.
void icar_setup(i4 nmarkers, r4& call_rate, icar_rules_state& rules);

}  // namespace kx::grm
