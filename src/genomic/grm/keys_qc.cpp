// OPTION keys of the quality control of genotypes and of the genomic relationships.
#include <array>

#include "genomic/grm/detail/option_table.hpp"

namespace kx::grm::detail {

namespace {

#define KX_FIELD(path) +[](option_targets& c) -> field { return &c.path; }

/// Keys that set a flag when present and take a threshold from exactly one value.
struct threshold_rule {
    bool qc_options::*flag;
    r8 qc_options::*value;
    std::string_view echo;
};
constexpr std::array<threshold_rule, 5> threshold_rules{{
    {&qc_options::use_callrate, &qc_options::callrate,
     " * Use only SNP with call rate > callrate (default call rate = 0.9): "},
    {&qc_options::use_callrateAnim, &qc_options::callrateAnim,
     " * Use Animals with  call rate > call rate (default call rate = 0.9): "},
    {&qc_options::use_hwe, &qc_options::hwe, " * Verify HWE for SNPs (default .false.): "},
    {&qc_options::use_high_threshold_diagonal_g, &qc_options::high_threshold_diagonal_g,
     " * Set the exclusion threshold for diagonal of G (default .false.): "},
    {&qc_options::use_low_threshold_diagonal_g, &qc_options::low_threshold_diagonal_g,
     " * Set the exclusion threshold for low diagonal of G (default .false.): "},
}};

template <std::size_t R>
void threshold(option_targets& t, const key_hit& h) {
    const threshold_rule& r = threshold_rules[R];
    qc_options& q = t.opt.qc;
    q.*r.flag = true;
    if (h.count == 1) q.*r.value = real_value(h, 1);
    say(r.echo, q.*r.value);
}

/// Keys that make a list of integers from their values.
struct list_rule {
    std::vector<i4> qc_options::*list;
    bool qc_options::*flag;
    std::string_view echo;
};
const std::array<list_rule, 3> list_rules{{
    {&qc_options::excludeCHR, &qc_options::use_excludeCHR, " * Exclude Chromosomes (default .false.): "},
    {&qc_options::includeCHR, &qc_options::use_includeCHR, " * Include Chromosomes (default .false.): "},
    {&qc_options::excludeSample, &qc_options::use_excludeSample, " * Exclude Samples (default .false.): "},
}};

template <std::size_t R>
void int_list(option_targets& t, const key_hit& h) {
    const list_rule& r = list_rules[R];
    qc_options& q = t.opt.qc;
    q.*r.flag = true;
    std::vector<i4>& v = q.*r.list;
    v.assign(static_cast<std::size_t>(h.count), 0);
    for (std::size_t i = 1; i <= v.size(); ++i) v[i - 1] = int_value(h, i);
    say(r.echo, v);
}

void high_correlation(option_targets& t, const key_hit& h) {
    qc_options& q = t.opt.qc;
    q.high_correlation = true;
    if (h.count == 1) q.high_correlation_range = real_value(h, 1);
    // Two values: only the second (the share) is taken; the range keeps its value.
    if (h.count == 2) q.high_correlation_share = real_value(h, 2);
    say(" * Verify high correlated SNPs (default .false.). ");
    say("   Allele freq range, % animals with other genotypes combinations:", q.high_correlation_range,
        q.high_correlation_share);
}

void exclusion_nb(option_targets& t, const key_hit&) { t.opt.qc.use_exclusion_threshold_nb = true; }

/// exclusion_threshold and exclusion_threshold_snp: a value in percent, divided in single
/// precision and kept as a fraction; the echo shows the fraction times 100.
template <r8 qc_options::*Target>
void percent(option_targets& t, const key_hit& h) {
    r8& v = t.opt.qc.*Target;
    v = static_cast<r8>(h.value(1) / 100.0f);
    say(Target == &qc_options::exclusion_threshold
            ? " * Set the exclusion threshold (% conflicts) to determine parent-progeny conflict (default 1 %): "
            : " * Set the exclusion threshold to determine parent-progeny conflict for SNP locus (default 10 %): ",
        v * 100.0);
}

constexpr echo T = echo::text, V = echo::text_value, N = echo::none;

const option_key keys[] = {
    {"minfreq", {}, at(680, 78), form::real, KX_FIELD(opt.qc.minfreq), V,
     " * Use only SNP with allele freq > minfreq (default minfreq = 0.05): "},
    {"callrate", {}, at(690, 79), form::custom, nullptr, N, {}, threshold<0>},
    {"outcallrate", {}, at(700, 80), form::flag01, KX_FIELD(opt.qc.outcallrate), T,
     " * print call rate information for Locus and Individuals"},
    {"outparent_progeny", {}, at(710, 81), form::flag01, KX_FIELD(opt.qc.outparent_progeny), T,
     " * print parent_progeny information"},
    {"whichsnpdiv", {}, at(720, 82), form::int_value, KX_FIELD(opt.qc.whichsnpdiv), V,
     " * which #snp divisor for parent progeny 1-effective, 2-total: "},
    {"monomorphic", {}, at(730, 83), form::flag01, KX_FIELD(opt.qc.monomorphic), V,
     "* Clean monomorphic SNPs (default .true.): "},
    {"no_quality_control", {}, at(740, 84), form::flag01, KX_FIELD(opt.qc.no_quality_control), V,
     "* No Quality Control Checks !!!!! (default .false.): "},
    {"restart_after_quality_control", {}, at(750, 222), form::flag01, KX_FIELD(opt.qc.restart_after_quality_control), V,
     "* Restart after Quality Control !!!!! (default .false.): "},
    {"stop_after_quality_control", {}, at(760, 223), form::flag01, KX_FIELD(opt.qc.stop_after_quality_control), V,
     "* Stop after Quality Control !!!!! (default .false.): "},
    {"callrateAnim", {}, at(770, 85), form::custom, nullptr, N, {}, threshold<1>},
    {"simpleImputation", {}, at(780, 220), form::flag, KX_FIELD(opt.qc.simpleImputation), T,
     "* Performs a simple imputation based on allele frequency"},
    {"saveCleanSNPs", {}, at(790, 86), form::bare, KX_FIELD(opt.qc.saveCleanSNPs), T,
     "* Save Clean SNP data to (SNP_file)_clean file (default .false.)"},
    {"h2_gene_content", {}, at(800, 87), form::bare, KX_FIELD(opt.qc.h2_gene_content), T,
     "* Test Heretability of gene content (default .false.)"},
    {"excludeCHR", {}, at(810, 88), form::value, nullptr, N, {}, int_list<0>},
    {"includeCHR", {}, at(820, 89), form::value, nullptr, N, {}, int_list<1>},
    {"excludeSample", {}, at(830, 90), form::value, nullptr, N, {}, int_list<2>},
    {"verify_parentage", {}, at(840, 91), form::integer, KX_FIELD(opt.qc.verify_parentage), V,
     " * Verify parent-progeny (default 3): "},
    {"trio", {}, at(850, 92), form::flag, KX_FIELD(opt.qc.trio), T,
     " * Verify parent-progeny using trio information: "},
    {"missingAIPL", {}, at(860, 181), form::flag, KX_FIELD(opt.qc.missingAIPL), T,
     " * Recode genotype file '3' and '4' codes treat as missing '5' "},
    {"QMSim", {}, at(870, 182), form::flag, KX_FIELD(opt.qc.QMSim), T,
     " * Read Input from QMSim codes '0' '2' '5' , '3' | '4'  -> '1' "},
    {"sex_chr", {}, at(880, 93), form::int_value, KX_FIELD(opt.qc.sex_chr), V, " * Sex Chromosome(s) (default 0) >="},
    {"high_correlation", {}, at(890, 94), form::custom, nullptr, N, {}, high_correlation},
    {"output_high_correlation", {}, at(900, 100), form::flag, KX_FIELD(opt.qc.output_high_correlation), T,
     " * Output high correlation resultsMethod to do highcorr (default .false.) "},
    {"hwe", {}, at(1100, 113), form::custom, nullptr, N, {}, threshold<2>},
    {"check_diagonal_GimA22i", {}, at(1110, 117), form::flag, KX_FIELD(opt.qc.check_diagonal_GimA22i), T,
     " * Remove individuals with diagonal of G Inverse < A22 Inverser (default .false.): "},
    {"threshold_diagonal_g", {}, at(1120, 114), form::custom, nullptr, N, {}, threshold<3>},
    {"high_threshold_diagonal_g", {}, at(1130, 115), form::custom, nullptr, N, {}, threshold<3>},
    {"low_threshold_diagonal_g", {}, at(1140, 116), form::custom, nullptr, N, {}, threshold<4>},
    {"exclusion_threshold_nb", {}, at(1150, 118), form::int_value, KX_FIELD(opt.qc.exclusion_threshold_nb), V,
     " * Set the exclusion threshold (nb conflicts) to determine parent-progeny conflict (default 1): ", exclusion_nb},
    {"exclusion_threshold", {}, at(1160, 119), form::value, nullptr, N, {}, percent<&qc_options::exclusion_threshold>},
    {"exclusion_threshold_snp", {}, at(1170, 120), form::value, nullptr, N, {},
     percent<&qc_options::exclusion_threshold_snp>},
    {"number_parent_progeny_evaluations", {}, at(1180, 121), form::int_value,
     KX_FIELD(opt.qc.number_parent_progeny_evaluations), V,
     " * Set the number of paretn-progeny evaluations for exclusion of SNPS with parent-progeny conflicts "
     "(default 100): "},
    {"out_snp_exclusion_error_rate", {}, at(1190, 122), form::flag, KX_FIELD(opt.qc.out_snp_exclusion_error_rate), T,
     " * Generate statistics of SNP Mendelian error rate"},
    {"thrWarnCorAG", {}, at(1200, 123), form::real, KX_FIELD(opt.qc.thrWarnCorAG), V,
     " * Set the threshold to issue a warning if low cor(A22,G) (default 0.5): "},
    {"thrStopCorAG", {}, at(1210, 124), form::real, KX_FIELD(opt.qc.thrStopCorAG), V,
     " * Set the threshold to Stop the analysis if low cor(A22,G) (default 0.3): "},
    {"threshold_duplicate_samples", {}, at(1220, 125), form::real, KX_FIELD(opt.qc.threshold_duplicate_samples), V,
     " * Set the threshold to check duplicate samples (default 0.9): "},
    {"thrCorAG", {}, at(1230, 126), form::real, KX_FIELD(opt.qc.thrCorAG), V,
     " * Set the threshold of A22 to calculate cor(A22,G) (default 0.02): "},
};

#undef KX_FIELD

}  // namespace

std::span<const option_key> qc_keys() { return keys; }

}  // namespace kx::grm::detail
