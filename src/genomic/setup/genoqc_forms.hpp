// The context forms of the genotype input and quality control (genoqc): each unpacks the genomic
// context into the sub-records the routine takes and calls it; the forms without a context
// use default_context().  The routines themselves, with their documentation, are in the
// section's headers.  SETUP_GENOMIC_GAMMA, a set-up stage on the context, is declared here
// (setup_gamma.cpp).
#pragma once

#include "genomic/setup/context.hpp"
#include "genomic/genoqc/genoqc.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "genomic/genoqc/g_panels.hpp"
#include "genomic/relops/relops.hpp"

namespace kx::grm {

// ---- the genotype matrix in use, the IDs of a genotyped animal, the centring of the driver -----
namespace detail {
// The three arguments select the section's routine of the same name, so the call does not come
// back to this form. ngen and the transpose option are read from the context at the moment of the
// call, so both must hold their final values before a view is asked for.
inline zview genotype_view(genomic_context& cx) {
    return genotype_view(cx.genotypes, cx.ped.ngen, cx.opt.input.transpose_markers);
}
// Takes the same three values as genotype_view, so a view and a store obtained on one context
// agree on the animal count and the orientation, as long as neither setting changes in between.
inline zview genotype_store(genomic_context& cx) {
    return genotype_store(cx.genotypes, cx.ped.ngen, cx.opt.input.transpose_markers);
}
// Builds within cx.genotypes under the transpose option in force now. Changing transpose_markers
// afterwards would make later genotype_view calls ask for another orientation than the one used
// here.
inline void build_genotype_matrix(genomic_context& cx) {
    build_genotype_matrix(cx.genotypes, cx.ped.ngen, cx.opt.input.transpose_markers);
}
// Needs just the pedigree record, so a const context is enough and the call leaves the context
// unchanged. The text is returned by value and stays valid whatever happens to the context later.
inline std::string origid25(const genomic_context& cx, i4 code) { return origid25(cx.ped, code); }
inline i4 genid_of(const genomic_context& cx, i4 i) { return genid_of(cx.ped, i); }
// ms comes from the caller and not from the context, so it must describe the same markers, in the
// same order, as the genotypes held in cx.genotypes.
inline void centre_and_scale(i4 whichG, const marker_status_t& ms, genomic_context& cx) {
    centre_and_scale(whichG, ms, cx.msg, cx.opt.g, cx.opt.input, cx.opt.files, cx.ped, cx.genotypes);
}
}  // namespace detail

// ---- genotype reading, map files, selection, diagonal checks, the QC driver ---------------------
inline void read_genotypes(int channel, i4& nsnp, i4& first_col, i4& real_width, std::array<std::string, 6>& formats,
                           genomic_context& cx) {
    // cx.opt.apy holds the options and cx.apy the APY record; they are two different sub-records
    // handed over side by side. nsnp, first_col, real_width and formats are the caller's own
    // variables, passed by reference, so the layout found on the channel can travel on to later
    // calls without being stored here.
    read_genotypes(channel, nsnp, first_col, real_width, formats, cx.opt.input, cx.opt.qc, cx.opt.apy, cx.apy,
                   cx.stopwatch, cx.ped.ngen, cx.genotypes);
}
inline void read_genotypes(int channel, i4& nsnp, i4& first_col, i4& real_width,
                           std::array<std::string, 6>& formats) {
    // Everything read lands in the process default context. Later steps must then also use the
    // default forms, or be given default_context() explicitly, to work on the same genotypes.
    read_genotypes(channel, nsnp, first_col, real_width, formats, default_context());
}
// Returns a reference, not a copy, so changes made through it reach the matrix itself.
// compute_gmatrix takes the address of this result when G is made from the centred matrix, and
// skips the call when G comes panel by panel from the packed codes.
inline Mat<r8>& genotype_matrix(genomic_context& cx) {
    return genotype_matrix(cx.opt.input, cx.ped.ngen, cx.genotypes);
}
/// The short set-up for an estimation of metafounder relationships (setup_gamma.cpp): the
/// module pedigree from the open pedigree channel (GET_PED), the genotyped animals from the
/// XrefID file (line k = genotyped index k; an ID at or below 0 or above the pedigree, or
/// repeated, stops), cx.ped.genid and cx.ped.nongenid, and the marker file into Z (or Zt) as
/// read, without quality control.  A marker file with more or fewer lines than the XrefID
/// file stops with the lines-mismatch message.
void SETUP_GENOMIC_GAMMA(int pedigree_channel, genomic_context& cx);
// Runs the set-up on the default context, whose model is params::model(). A caller with its own
// context must use the form above, otherwise the pedigree and the markers end up in a different
// state from the one it goes on with.
inline void SETUP_GENOMIC_GAMMA(int pedigree_channel) { SETUP_GENOMIC_GAMMA(pedigree_channel, default_context()); }

// skip and tolerate have no defaults here because the context is the last parameter, and C++ does
// not allow a parameter without a default after one with a default. Callers that have no value
// pass std::nullopt for both.
inline i4 detect_snp_layout(int channel, i4& nsnp, i4& first_col, i4& real_width, std::optional<i4> skip,
                            std::optional<bool> tolerate, genomic_context& cx) {
    return detect_snp_layout(channel, nsnp, first_col, real_width, skip, tolerate, cx.opt.input, cx.opt.qc,
                             cx.genotypes);
}
// A call with four arguments, as in detect_snp_layout(ch, nsnp, col, width), leaves skip and
// tolerate as empty optionals. They are passed on empty and not replaced by a value here, so the
// section's routine can still tell "not given" from an explicit 0 or false.
inline i4 detect_snp_layout(int channel, i4& nsnp, i4& first_col, i4& real_width, std::optional<i4> skip = std::nullopt,
                            std::optional<bool> tolerate = std::nullopt) {
    return detect_snp_layout(channel, nsnp, first_col, real_width, skip, tolerate, default_context());
}
// Takes the same arguments and the same sub-records as detect_snp_layout, so the two can be
// exchanged at a call site. Keep both signatures in step when one of them gains a parameter.
inline i4 detect_snp_layout_unchecked(int channel, i4& nsnp, i4& first_col, i4& real_width, std::optional<i4> skip,
                                      std::optional<bool> tolerate, genomic_context& cx) {
    return detect_snp_layout_unchecked(channel, nsnp, first_col, real_width, skip, tolerate, cx.opt.input, cx.opt.qc,
                                       cx.genotypes);
}
inline i4 detect_snp_layout_unchecked(int channel, i4& nsnp, i4& first_col, i4& real_width,
                                      std::optional<i4> skip = std::nullopt,
                                      std::optional<bool> tolerate = std::nullopt) {
    return detect_snp_layout_unchecked(channel, nsnp, first_col, real_width, skip, tolerate, default_context());
}
// formats is a non-const reference although the name speaks of printing, so the caller must expect
// its six strings to be open to change.
inline void print_snp_formats(i4 first_col, std::array<std::string, 6>& formats, i4 real_width, i4 nsnp,
                              genomic_context& cx) {
    print_snp_formats(first_col, formats, real_width, nsnp, cx.opt.input, cx.genotypes);
}
inline void print_snp_formats(i4 first_col, std::array<std::string, 6>& formats, i4 real_width, i4 nsnp) {
    print_snp_formats(first_col, formats, real_width, nsnp, default_context());
}
// F1 to F3 are references and must exist; F4 to F6 are pointers, so a caller may pass nullptr for
// those it does not want. The context form makes the caller spell out each of them.
inline void build_snp_formats(i4 first_col, std::string& F1, std::string& F2, std::string& F3, i4 real_width,
                              std::string* F4, std::string* F5, std::string* F6, genomic_context& cx) {
    build_snp_formats(first_col, F1, F2, F3, real_width, F4, F5, F6, cx.opt.input, cx.genotypes);
}
inline void build_snp_formats_n(i4 first_col, std::string& F1, std::string& F2, std::string& F3, i4 real_width,
                                std::string* F4, std::string* F5, std::string* F6, std::optional<i4> count,
                                genomic_context& cx) {
    build_snp_formats_n(first_col, F1, F2, F3, real_width, F4, F5, F6, count, cx.opt.input, cx.genotypes);
}
// The shortest call, build_snp_formats(col, F1, F2, F3), goes on with real_width 0 and three null
// pointers. To ask for F6 alone, a caller still has to write the real width and nullptr for F4 and
// F5, since arguments are matched by position.
inline void build_snp_formats(i4 first_col, std::string& F1, std::string& F2, std::string& F3, i4 real_width = 0,
                              std::string* F4 = nullptr, std::string* F5 = nullptr, std::string* F6 = nullptr) {
    build_snp_formats(first_col, F1, F2, F3, real_width, F4, F5, F6, default_context());
}
// The separate name keeps the extra count apart from build_snp_formats. With four arguments it
// passes real_width 0, three null pointers and an empty count; an empty count is not the same as a
// count of 0.
inline void build_snp_formats_n(i4 first_col, std::string& F1, std::string& F2, std::string& F3, i4 real_width = 0,
                                std::string* F4 = nullptr, std::string* F5 = nullptr, std::string* F6 = nullptr,
                                std::optional<i4> count = std::nullopt) {
    build_snp_formats_n(first_col, F1, F2, F3, real_width, F4, F5, F6, count, default_context());
}
// Leaving out cx still compiles, because the form below accepts the row alone, but the call then
// uses the default context's genotype state. Code that runs on its own context must pass it in
// every such call.
inline void check_genotype_codes(VecView<const i4> row, genomic_context& cx) { check_genotype_codes(row, cx.genotypes); }
inline void check_genotype_codes(VecView<const i4> row) { check_genotype_codes(row, default_context()); }
inline i4 count_valid_genotype_codes(VecView<const i4> row, genomic_context& cx) {
    return count_valid_genotype_codes(row, cx.genotypes);
}
inline i4 count_valid_genotype_codes(VecView<const i4> row) { return count_valid_genotype_codes(row, default_context()); }
// n_missing may be given as nullptr by callers that do not want the number; the form without a
// context does so by default. The pointer belongs to the caller and must stay valid for the length
// of the call.
inline void check_genotype_codes_count(VecView<const i4> row, i4* n_missing, genomic_context& cx) {
    check_genotype_codes_count(row, n_missing, cx.genotypes);
}
// Counterpart of check_genotype_codes_count for rows stored as one-byte integers. The view types
// differ, so a row of i4 codes cannot be passed here without conversion.
inline void check_genotype_codes_i1(VecView<const std::int8_t> row, i4* n_missing, genomic_context& cx) {
    check_genotype_codes_i1(row, n_missing, cx.genotypes);
}
inline void check_genotype_codes_count(VecView<const i4> row, i4* n_missing = nullptr) {
    check_genotype_codes_count(row, n_missing, default_context());
}
inline void check_genotype_codes_i1(VecView<const std::int8_t> row, i4* n_missing = nullptr) {
    check_genotype_codes_i1(row, n_missing, default_context());
}

// The map reaches later steps through the context's records, not through a return value. The
// chromosome and position steps must therefore run on the same context as this reader.
inline void read_map_file(genomic_context& cx) { read_map_file(cx.opt.input, cx.msg, cx.genotypes); }
inline void read_map_file() { read_map_file(default_context()); }
inline void read_chrinfo_file(genomic_context& cx) { read_chrinfo_file(cx.opt.input, cx.msg, cx.genotypes); }
inline void read_chrinfo_file() { read_chrinfo_file(default_context()); }

// Unlike exclude_chromosomes, this step gets no marker_status, so a caller's own status vector is
// not updated by it. What it leaves for later steps has to be looked for in the context.
inline void include_chromosomes(genomic_context& cx) {
    include_chromosomes(cx.opt.qc, cx.opt.input, cx.msg, cx.genotypes);
}
inline void include_chromosomes() { include_chromosomes(default_context()); }
// marker_status belongs to the caller and is passed by reference through the successive checks, so
// exclusions from one step are visible to the next only if the same object is handed to each.
inline void exclude_chromosomes(marker_status_t& marker_status, genomic_context& cx) {
    exclude_chromosomes(marker_status, cx.opt.qc, cx.opt.input, cx.msg, cx.ped.ngen, cx.genotypes);
}
inline void exclude_chromosomes(marker_status_t& marker_status) { exclude_chromosomes(marker_status, default_context()); }
// p is const and supplied by the caller, not taken from the context. It must hold the frequencies
// of the genotypes now in cx.genotypes, in the same marker order as marker_status.
inline void check_hwe(const Vec<r8>& p, marker_status_t& marker_status, genomic_context& cx) {
    check_hwe(p, marker_status, cx.opt.qc, cx.opt.input, cx.ped.ngen, cx.genotypes);
}
inline void check_hwe(const Vec<r8>& p, marker_status_t& marker_status) {
    check_hwe(p, marker_status, default_context());
}
inline void mask_sex_chromosomes(marker_status_t& marker_status, char mode, genomic_context& cx) {
    mask_sex_chromosomes(marker_status, mode, cx.opt.qc, cx.genotypes);
}
inline void mask_sex_chromosomes(marker_status_t& marker_status, char mode) {
    mask_sex_chromosomes(marker_status, mode, default_context());
}
inline void exclude_samples(genomic_context& cx) { exclude_samples(cx.opt.qc, cx.genotypes); }
inline void exclude_samples() { exclude_samples(default_context()); }

// G is const, so the check cannot alter the matrix. The genotype record goes along as well, which
// check_diag_gi_a22i does not receive: that check has just the two inverses, the file options and
// the pedigree.
inline void check_diag_g_thresholds(const sparsem::densem& G, genomic_context& cx) {
    check_diag_g_thresholds(G, cx.opt.qc, cx.opt.files, cx.ped, cx.genotypes);
}
inline void check_diag_g_thresholds(const sparsem::densem& G) { check_diag_g_thresholds(G, default_context()); }
inline void check_diag_gi_a22i(const sparsem::densem& Gi, const sparsem::densem& A22i, genomic_context& cx) {
    check_diag_gi_a22i(Gi, A22i, cx.opt.files, cx.ped);
}
inline void check_diag_gi_a22i(const sparsem::densem& Gi, const sparsem::densem& A22i) {
    check_diag_gi_a22i(Gi, A22i, default_context());
}

// whichG and whichfreq are references because the driver may change the choice; callers should go
// on with the values as they stand after the call.
inline void PRECREATEG(i4& whichG, i4& whichfreq, genomic_context& cx) {
    // A named local lives until the function returns, so it outlasts the call below, whether the
    // record keeps a copy or a reference. H2GC builds the same three values in the same order;
    // keep the two alike so that both use the same tolerance and sparse settings.
    const inverse_settings inverse{cx.msg, cx.opt.g.tol_ginv, cx.sparse};
    // The braces fill the record by position, so the order here must follow the order in
    // qc_driver_records. The record is a temporary that ends with this statement, so nothing may
    // hold on to it afterwards. Of the descriptors, just the which value of desc_A22i is handed
    // over.
    PRECREATEG(whichG, whichfreq,
               qc_driver_records{cx.msg, cx.opt, cx.ped, cx.genotypes, cx.mat, cx.desc.desc_A22i.which, inverse,
                                 cx.stopwatch});
}
inline void PRECREATEG(i4& whichG, i4& whichfreq) { PRECREATEG(whichG, whichfreq, default_context()); }
inline void save_clean_files(const marker_status_t& marker_status, genomic_context& cx) {
    save_clean_files(marker_status, cx.opt.input, cx.opt.snp, cx.opt.files, cx.ped, cx.genotypes);
}
inline void save_clean_files(const marker_status_t& marker_status) {
    save_clean_files(marker_status, default_context());
}
// nsnp and p come from the caller and must match the markers in cx.genotypes, because the centring
// works on that record. This step and centre_genotypes_t have no form without a context here, so
// the caller has to name the one it means.
inline void centre_genotypes(i4 nsnp, const Vec<r8>& p, genomic_context& cx) {
    centre_genotypes(nsnp, p, cx.opt.input, cx.ped.ngen, cx.genotypes);
}
inline void centre_genotypes_t(i4 nsnp, const Vec<r8>& p, genomic_context& cx) {
    centre_genotypes_t(nsnp, p, cx.opt.input, cx.ped.ngen, cx.genotypes);
}


// ---- parent-progeny checks, later QC steps, exports, LD, G panels -------------------------------

inline void check_mendelian_conflicts(i4& verify_parentage, marker_status_t& marker_status, genomic_context& cx) {
    // verify_parentage is a non-const reference: the caller needs a variable, not a literal, and
    // should read it again after the call.
    check_mendelian_conflicts(verify_parentage, marker_status, cx.msg, cx.opt.qc, cx.opt.files, cx.opt.input, cx.ped,
                              cx.genotypes);
}
inline void check_mendelian_conflicts(i4& verify_parentage, marker_status_t& marker_status) {
    check_mendelian_conflicts(verify_parentage, marker_status, default_context());
}
// newped is the caller's table and separate from the pedigree in cx.ped, which is handed over too.
// The caller must size and keep it, and decide itself what to do with its contents.
inline void seek_parent(i4 animal, const marker_status_t& marker_status, i4 role, Mat<i4>& newped,
                        genomic_context& cx) {
    seek_parent(animal, marker_status, role, newped, cx.msg, cx.opt.qc, cx.opt.files, cx.opt.input, cx.ped,
                cx.genotypes);
}
inline void seek_parent(i4 animal, const marker_status_t& marker_status, i4 role, Mat<i4>& newped) {
    seek_parent(animal, marker_status, role, newped, default_context());
}

// count is an output by reference. per_marker and mask are pointers so that either can be left out
// with nullptr; trio_conflict_count below offers neither and returns its count directly.
inline void count_trio_conflicts(VecView<const std::int8_t> sire, VecView<const std::int8_t> dam,
                                 VecView<const std::int8_t> progeny, i4& count, VecView<i4>* per_marker,
                                 const VecView<const std::int8_t>* mask, genomic_context& cx) {
    count_trio_conflicts(sire, dam, progeny, count, per_marker, mask, cx.genotypes);
}
inline void count_trio_conflicts(VecView<const std::int8_t> sire, VecView<const std::int8_t> dam,
                                 VecView<const std::int8_t> progeny, i4& count, VecView<i4>* per_marker = nullptr,
                                 const VecView<const std::int8_t>* mask = nullptr) {
    count_trio_conflicts(sire, dam, progeny, count, per_marker, mask, default_context());
}
// Takes no genotypes: the answer comes from the two numbers and the quality control options. The
// options must therefore be set before the first decision, and kept unchanged if decisions are to
// be comparable between animals.
inline bool exceeds_exclusion_threshold(i4 count, i4 divisor, genomic_context& cx) {
    return exceeds_exclusion_threshold(count, divisor, cx.opt.qc);
}
inline bool exceeds_exclusion_threshold(i4 count, i4 divisor) {
    return exceeds_exclusion_threshold(count, divisor, default_context());
}
inline i4 trio_conflict_count(VecView<const std::int8_t> parent1, VecView<const std::int8_t> parent2,
                              VecView<const std::int8_t> progeny, genomic_context& cx) {
    return trio_conflict_count(parent1, parent2, progeny, cx.genotypes);
}
inline i4 trio_conflict_count(VecView<const std::int8_t> parent1, VecView<const std::int8_t> parent2,
                              VecView<const std::int8_t> progeny) {
    return trio_conflict_count(parent1, parent2, progeny, default_context());
}
// kind is a string_view, which does not own its text. A literal or a temporary string is fine
// here, since both live until the call has returned.
inline bool conflict_exceeds_threshold(i4 count, i4 compared, std::string_view kind, genomic_context& cx) {
    return conflict_exceeds_threshold(count, compared, kind, cx.opt.qc);
}
inline bool conflict_exceeds_threshold(i4 count, i4 compared, std::string_view kind = {}) {
    return conflict_exceeds_threshold(count, compared, kind, default_context());
}

inline void write_clean_map(const marker_status_t& marker_status, genomic_context& cx) {
    write_clean_map(marker_status, cx.opt.input);
}
inline void write_clean_chrinfo(const marker_status_t& marker_status, genomic_context& cx) {
    write_clean_chrinfo(marker_status, cx.opt.input, cx.genotypes);
}
// Takes the status of animals, not of markers, unlike the two writers above. Its vector type
// differs from marker_status_t in name, so check at the call site that the entries run over
// animals.
inline void write_clean_extra_info(const Vec<i4>& animal_status, genomic_context& cx) {
    write_clean_extra_info(animal_status, cx.opt.snp);
}
inline void find_same_position_snps(marker_status_t& marker_status, genomic_context& cx) {
    find_same_position_snps(marker_status, cx.msg, cx.genotypes, cx.opt.input);
}
inline void H2GC(marker_status_t& marker_status, genomic_context& cx) {
    // The inverse settings are built in place and last until the call ends. cx.mat is passed
    // along, so the matrices of the context take part in this step and should not be in use for
    // something else meanwhile.
    H2GC(marker_status, cx.desc.desc_A22i.which, inverse_settings{cx.msg, cx.opt.g.tol_ginv, cx.sparse}, cx.opt.qc,
         cx.opt.input, cx.ped.ngen, cx.stopwatch, cx.mat, cx.genotypes);
}
// clean has to be written out in this form, as in export_plink(mode, status, std::nullopt, cx);
// the form without a context supplies the empty optional itself.
inline void export_plink(i4 mode, const marker_status_t& marker_status, std::optional<bool> clean, genomic_context& cx) {
    export_plink(mode, marker_status, clean, cx.opt.files, cx.opt.input, cx.ped, cx.genotypes);
}
inline void export_cervus(const marker_status_t& marker_status, genomic_context& cx) {
    export_cervus(marker_status, cx.opt.files, cx.opt.input, cx.ped, cx.genotypes);
}
// Gets no marker_status, unlike the other exports, so a selection held in the caller's vector does
// not reach it through this call.
inline void export_snps_sp(genomic_context& cx) { export_snps_sp(cx.opt.input, cx.ped.ngen, cx.genotypes); }
inline void export_gensel(const marker_status_t& marker_status, genomic_context& cx) {
    export_gensel(marker_status, cx.opt.files, cx.opt.input, cx.ped, cx.genotypes);
}
inline void export_hsphase(const marker_status_t& marker_status, genomic_context& cx) {
    export_hsphase(marker_status, cx.opt.files, cx.opt.input, cx.ped, cx.genotypes);
}
// frequencies is a non-const reference here, while check_hwe takes its frequencies as const. A
// caller that needs the values as they were should keep a copy.
inline void check_high_correlation(Vec<r8>& frequencies, marker_status_t& marker_status, genomic_context& cx) {
    check_high_correlation(frequencies, marker_status, cx.msg, cx.opt.qc, cx.opt.input, cx.ped.ngen, cx.genotypes);
}
inline void CALCULATELD(marker_status_t& marker_status, genomic_context& cx) {
    CALCULATELD(marker_status, cx.msg, cx.opt.input, cx.opt.snp, cx.ped.ngen, cx.genotypes);
}
// The forms without a context follow the context forms because an ordinary inline function sees
// just the overloads declared above it. Moving one up before its context form would break the
// build.
inline void write_clean_map(const marker_status_t& marker_status) { write_clean_map(marker_status, default_context()); }
inline void write_clean_chrinfo(const marker_status_t& marker_status) {
    write_clean_chrinfo(marker_status, default_context());
}
inline void write_clean_extra_info(const Vec<i4>& animal_status) {
    write_clean_extra_info(animal_status, default_context());
}
inline void find_same_position_snps(marker_status_t& marker_status) {
    find_same_position_snps(marker_status, default_context());
}
inline void H2GC(marker_status_t& marker_status) { H2GC(marker_status, default_context()); }
inline void export_plink(i4 mode, const marker_status_t& marker_status, std::optional<bool> clean = std::nullopt) {
    export_plink(mode, marker_status, clean, default_context());
}
inline void export_cervus(const marker_status_t& marker_status) { export_cervus(marker_status, default_context()); }
inline void export_snps_sp() { export_snps_sp(default_context()); }
inline void export_gensel(const marker_status_t& marker_status) { export_gensel(marker_status, default_context()); }
inline void export_hsphase(const marker_status_t& marker_status) { export_hsphase(marker_status, default_context()); }

// The icar forms share cx.genotypes.icar and nothing else of the context. icar_setup and the
// verify calls must therefore use the same context, or the checks would read a record that the
// set-up did not touch.
inline i4 icar_verify(i4 c, i4 a, i4 b, i4 t, std::string_view type, i4 s, genomic_context& cx) {
    return icar_verify(c, a, b, t, type, s, cx.genotypes.icar);
}
inline i4 icar_verify_pair(i4 c, i4 a, i4 b, i4 t, i4 s, genomic_context& cx) {
    return icar_verify_pair(c, a, b, t, s, cx.genotypes.icar);
}
inline i4 icar_verify_trio(i4 c, i4 a, i4 b, i4 t, i4 s, genomic_context& cx) {
    return icar_verify_trio(c, a, b, t, s, cx.genotypes.icar);
}
inline i4 icar_verify(i4 c, i4 a, i4 b, i4 t, std::string_view type, i4 s) {
    return icar_verify(c, a, b, t, type, s, default_context());
}
inline i4 icar_verify_pair(i4 c, i4 a, i4 b, i4 t, i4 s) { return icar_verify_pair(c, a, b, t, s, default_context()); }
inline i4 icar_verify_trio(i4 c, i4 a, i4 b, i4 t, i4 s) { return icar_verify_trio(c, a, b, t, s, default_context()); }
// call_rate is a non-const reference, so it needs an r4 variable; a literal or a variable of
// another type does not bind. Call this before the verify forms, on the context they will use.
inline void icar_setup(i4 nmarkers, r4& call_rate, genomic_context& cx) {
    icar_setup(nmarkers, call_rate, cx.genotypes.icar);
}
// Prepares the icar record of the default context, the one the verify forms without a context
// read. It does nothing for a caller that passes its own context to them.
inline void icar_setup(i4 nmarkers, r4& call_rate) { icar_setup(nmarkers, call_rate, default_context()); }


}  // namespace kx::grm
