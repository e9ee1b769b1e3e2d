// Steps of the quality-control driver that its files share with the APY G, the spectra and
// the set-up: the first pass over the genotypes (counts and the packed copy), the frequency
// steps, the Hardy-Weinberg decision on counts, the parent-progeny check on a packed copy,
// the centring, the marker weights, and the open options of a report file.  A public header
// of the library; the names stay in namespace detail, as the parts of the driver they are.
#pragma once

#include <optional>
#include <string>

#include "genomic/gpack/gpack.hpp"
#include "genomic/genoqc/geno_view.hpp"
#include "genomic/genoqc/genoqc.hpp"
#include "util/io.hpp"

namespace kx::grm::detail {


/// Open options of a report file: replaced on each run, written.
inline io::OpenOpts text_out() {
    io::OpenOpts o;
    o.status = io::Status::Replace;
    o.action = io::Action::Write;
    return o;
}

/// What one pass over the genotypes as read gives.
struct first_pass_counts {
    Vec<i4> missing, het;        ///< per marker: values equal to the missing code, values exactly 1
    Vec<r8> sum;                 ///< per marker: sum of the called values, animals in ascending order
    Vec<i4> anim_missing, anim_het;  ///< per animal (from the packed codes only when asked)
    bool codes_only = true;      ///< every value is 0, 1, 2 or the missing code
    Mat<gpack::w32> packed;      ///< the packed copy (pack_genotype_matrix), when asked and codes_only
};
/// The counts, and with pack the packed copy of integer codes.  On the packed codes the
/// per-animal counts are made only with per_animal.
first_pass_counts first_pass(const zview& z, r8 missing, bool pack, bool per_animal);

/// The frequency vectors of the driver.
struct frequency_set {
    Vec<r8> current, file, qc;
};

/// freq_current from the counts of g's nsnp markers and ped.ngen animals; "freqdata.count"
/// (each marker's missing count too at message level 500 and above), the heterozygosity files
/// (snp.hete; original IDs of ped with files.readOrigId) and the statistics.
void current_frequencies(const first_pass_counts& fp, frequency_set& f, i4 msg, const snp_options& snp,
                         const file_options& files, const pedigree_side& ped, const genotype_state& g);
/// FreqFile of gopt into f.file (when whichfreq or gopt.whichfreqScale is 0), then the
/// freq_centre, allele_freq and freq_scale of g and f.qc by their sources.
void choose_frequencies(i4 whichfreq, frequency_set& f, const g_options& gopt, genotype_state& g);
/// p(j) := half the mean of the called genotypes of the animals with status 0 at every
/// marker of g (ngen animals, layout in.transpose_markers); the packed copy (when not empty)
/// serves the markers whose status is 0.
void kept_animal_frequencies(const marker_status_t& ms, const Mat<gpack::w32>& packed, Vec<r8>& p,
                             const input_options& in, i4 ngen, genotype_state& g);
/// "freqdata.count.after.clean", the effective counts and the statistics after QC.  With
/// fp (the first pass over the genotypes, when every marker whose status is not 0 has had
/// its codes wiped since and no other code has changed) and the genotypes packed only, the
/// frequencies are those counts less the animals whose status is not 0.
void after_clean_frequencies(const marker_status_t& ms, const Mat<gpack::w32>& packed, const first_pass_counts* fp,
                             frequency_set& f, const input_options& in, i4 ngen, genotype_state& g);

/// The heterozygote and called counts of the markers whose status is 0.
void hwe_counts(const zview& z, const marker_status_t& ms, r8 missing, Vec<i4>& het, Vec<i4>& called);
/// check_hwe on counts made beforehand (valid for every marker whose status is 0).
void check_hwe_counts(const Vec<r8>& p, marker_status_t& ms, const Vec<i4>& het, const Vec<i4>& called,
                      const qc_options& qc, const input_options& in, i4 ngen, genotype_state& g);

/// check_mendelian_conflicts on a packed copy of the genotypes (valid for every marker whose
/// status is 0).
void check_mendelian_conflicts_packed(i4& verify_parentage, marker_status_t& ms, const Mat<gpack::w32>& packed,
                                      i4 msg, const qc_options& qc, const file_options& files,
                                      const input_options& in, const pedigree_side& ped, genotype_state& g);

/// The denominators, missing-genotype report, centring, scaling and weights of g (ped.ngen
/// animals, layout in.transpose_markers): the marker weights of gopt (weighted, weightedG),
/// the IDs of ped in the report (original IDs with files.readOrigId), the tables above
/// message level 0.
void centre_and_scale(i4 whichG, const marker_status_t& ms, i4 msg, const g_options& gopt, const input_options& in,
                      const file_options& files, const pedigree_side& ped, genotype_state& g);

/// The marker weights of OPTION weightedG as read: the raw values of up to nsnp records.
struct weight_file {
    Vec<r8> root;  ///< the weights of the records read (square roots taken by the report)
    i4 records = 0;
    bool too_many = false, negative = false;
    i4 negative_record = 0;
};
/// Reads the weights file (one value at the start of each record, up to a failed read).
weight_file read_weights(const std::string& file, i4 nsnp);
/// The report and checks of the weights: "Weighting ..." and "Read ..." lines; a missing
/// file, more records than nsnp, a count other than nsnp or a negative weight stop.
/// Returns the square roots of the weights.
Vec<r8> report_marker_weights(const std::optional<weight_file>& wf, const std::string& wname, i4 nsnp);

/// Statistics record of the frequencies (N, mean, min, max, sample variance).
void print_frequency_statistics(const Vec<r8>& p);

}  // namespace kx::grm::detail
