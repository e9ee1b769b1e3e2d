// OPTION keys of the quality control of genotypes and of the genomic relationships.
#include <array>

#include "genomic/grm/detail/option_table.hpp"

namespace kx::grm::detail {

namespace {

// The argument is a path from option_targets, for example opt.qc.minfreq, and the resulting
// function gives the address of that member in the object it is handed. The definition is removed
// again after the table, so it does not reach beyond the rows that use it.
#define KX_FIELD(path) +[](option_targets& c) -> field { return &c.path; }

/// Keys that set a flag when present and take a threshold from exactly one value.
struct threshold_rule {
    // Pointers to members name the place inside qc_options without tying the rule to an object,
    // which is why the rule array can be constexpr. The object is supplied when threshold runs.
    bool qc_options::*flag;
    r8 qc_options::*value;
    std::string_view echo;
};
// The position of a row is the number used in threshold<R>, so the order must match the key table.
// Row 3 serves two keys, threshold_diagonal_g and high_threshold_diagonal_g, which therefore have
// the same effect and print the same echo.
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
    // The rule is picked at compile time by R, which lets one body serve as several plain handler
    // functions for the table.
    const threshold_rule& r = threshold_rules[R];
    qc_options& q = t.opt.qc;
    // The dot binds tighter than .*, so this is q.*(r.flag). The check is switched on even when no
    // number follows the key.
    q.*r.flag = true;
    // "callrate 0.95" stores 0.95. "callrate" alone keeps the value already in the options, and so
    // does the key with two or more values, since only a count of exactly one is accepted.
    if (h.count == 1) q.*r.value = real_value(h, 1);
    // The value is read back from the options, so the echo shows the threshold in force, whether
    // it was just given or kept.
    say(r.echo, q.*r.value);
}

/// Keys that make a list of integers from their values.
struct list_rule {
    // The list and its flag belong together: int_list writes both from the same row, and the flag
    // tells an unused list from one that was asked for.
    std::vector<i4> qc_options::*list;
    bool qc_options::*flag;
    std::string_view echo;
};
// Rows are addressed by position through int_list<R>: 0 excludes chromosomes, 1 includes them, 2
// excludes samples. Each has its own list and flag, so giving one of the keys does not clear what
// another has set.
const std::array<list_rule, 3> list_rules{{
    {&qc_options::excludeCHR, &qc_options::use_excludeCHR, " * Exclude Chromosomes (default .false.): "},
    {&qc_options::includeCHR, &qc_options::use_includeCHR, " * Include Chromosomes (default .false.): "},
    {&qc_options::excludeSample, &qc_options::use_excludeSample, " * Exclude Samples (default .false.): "},
}};

template <std::size_t R>
void int_list(option_targets& t, const key_hit& h) {
    const list_rule& r = list_rules[R];
    qc_options& q = t.opt.qc;
    // The flag does not depend on the count. If the key arrived with no values, the list would be
    // empty and still marked as in use.
    q.*r.flag = true;
    std::vector<i4>& v = q.*r.list;
    // assign sets the length and drops the old contents, so repeating a key replaces the list
    // instead of adding to it. The count must not be negative, because the cast would turn it into
    // a huge size.
    v.assign(static_cast<std::size_t>(h.count), 0);
    // Values are numbered from 1 in the hit and from 0 in the vector. For "excludeCHR 5 7" the
    // count is 2, so i runs over 1 and 2 and the list becomes {5, 7}. Order and duplicates are
    // kept as given.
    for (std::size_t i = 1; i <= v.size(); ++i) v[i - 1] = int_value(h, i);
    say(r.echo, v);
}

void high_correlation(option_targets& t, const key_hit& h) {
    qc_options& q = t.opt.qc;
    // The check is switched on by the key alone; the values only adjust its limits.
    q.high_correlation = true;
    // A single value is the allele frequency range, and the share stays as it was. With no value,
    // or with three or more, both limits keep their earlier settings.
    if (h.count == 1) q.high_correlation_range = real_value(h, 1);
    // Two values: only the second (the share) is taken; the range keeps its value.
    if (h.count == 2) q.high_correlation_share = real_value(h, 2);
    say(" * Verify high correlated SNPs (default .false.). ");
    // Both limits are printed as they now stand in the options, so a limit that was not given
    // appears with the value that will be in force.
    say("   Allele freq range, % animals with other genotypes combinations:", q.high_correlation_range,
        q.high_correlation_share);
}

// The number itself goes to exclusion_threshold_nb through the field in the table row. This
// handler adds the flag, so that giving the key also marks the count-based threshold as in use.
void exclusion_nb(option_targets& t, const key_hit&) { t.opt.qc.use_exclusion_threshold_nb = true; }

/// exclusion_threshold and exclusion_threshold_snp: a value in percent, divided in single
/// precision and kept as a fraction; the echo shows the fraction times 100.
template <r8 qc_options::*Target>
void percent(option_targets& t, const key_hit& h) {
    // The target is a template argument, so each of the two keys gets its own handler and no rule
    // array is needed. The reference lets the echo below read back exactly what was stored.
    r8& v = t.opt.qc.*Target;
    // Dividing in single precision leaves its rounding in the stored r8: 10 becomes about
    // 0.1000000015, not the double nearest to 0.1. Doing the division in double would shift the
    // threshold slightly and could change the outcome for a share right at the limit. The first
    // value is taken without looking at the count, so the key needs one.
    v = static_cast<r8>(h.value(1) / 100.0f);
    // The text is chosen by comparing the template argument with the pair threshold; any other
    // target gets the SNP text. Multiplying by 100 restores the percent scale, so an input of 10
    // is shown as 10 up to the rounding kept in the fraction.
    say(Target == &qc_options::exclusion_threshold
            ? " * Set the exclusion threshold (% conflicts) to determine parent-progeny conflict (default 1 %): "
            : " * Set the exclusion threshold to determine parent-progeny conflict for SNP locus (default 10 %): ",
        v * 100.0);
}

// The same short names as in the other key table are declared again, because names in an unnamed
// namespace are not shared between source files. N goes with the rows whose handler prints the
// echo itself.
constexpr echo T = echo::text, V = echo::text_value, N = echo::none;

// A row stores its value in one of two ways. Plain numbers and switches name their member with
// KX_FIELD, while the rows using threshold, int_list, percent or high_correlation pass nullptr and
// write to qc_options in the handler. exclusion_threshold_nb uses both, the field for the number
// and the handler for the flag. The numbers in threshold<R> and int_list<R> must follow the rule
// arrays above, and a wrong one still compiles but sets another option.
const option_key keys[] = {
    {"minfreq", {}, at(680, 78), form::real, KX_FIELD(opt.qc.minfreq), V,
     " * Use only SNP with allele freq > minfreq (default minfreq = 0.05): ", nullptr,
     {3010, "minfreq x",
       "Ignores all SNP with MAF < x (default=0.05)"}},
    {"callrate", {}, at(690, 79), form::custom, nullptr, N, {}, threshold<0>,
     {3020, "callrate x",
       "Ignores SNP with call rates < x (default=0.90)"}},
    {"outcallrate", {}, at(700, 80), form::flag01, KX_FIELD(opt.qc.outcallrate), T,
     " * print call rate information for Locus and Individuals", nullptr,
     {3280, "outcallrate",
       "This option will print all call rate information for SNP and individuals.\n"
       "The files callrate (SNP) and callrate_a (Individuals) are created."}},
    {"outparent_progeny", {}, at(710, 81), form::flag01, KX_FIELD(opt.qc.outparent_progeny), T,
     " * print parent_progeny information", nullptr,
     {3110, "outparent_progeny",
       "Write the statistics of the Mendelian conflicts of every evaluated parent-progeny pair."}},
    {"whichsnpdiv", {}, at(720, 82), form::int_value, KX_FIELD(opt.qc.whichsnpdiv), V,
     " * which #snp divisor for parent progeny 1-effective, 2-total: "},
    {"monomorphic", {}, at(730, 83), form::flag01, KX_FIELD(opt.qc.monomorphic), V,
     "* Clean monomorphic SNPs (default .true.): ", nullptr,
     {3040, "monomorphic x",
       "Ignores monomorphic SNPs. The variable x can be:\n"
       ". 0: disable\n"
       ". 1: enable (default)"}},
    {"no_quality_control", {}, at(740, 84), form::flag01, KX_FIELD(opt.qc.no_quality_control), V,
     "* No Quality Control Checks !!!!! (default .false.): ", nullptr,
     {3270, "no_quality_control",
       "Skip the quality control of the genotypes."}},
    {"restart_after_quality_control", {}, at(750, 222), form::flag01, KX_FIELD(opt.qc.restart_after_quality_control), V,
     "* Restart after Quality Control !!!!! (default .false.): "},
    {"stop_after_quality_control", {}, at(760, 223), form::flag01, KX_FIELD(opt.qc.stop_after_quality_control), V,
     "* Stop after Quality Control !!!!! (default .false.): "},
    {"callrateAnim", {}, at(770, 85), form::custom, nullptr, N, {}, threshold<1>,
     {3030, "callrateAnim x",
       "Ignores Genotypes with call rates < x (default=0.90)"}},
    {"simpleImputation", {}, at(780, 220), form::flag, KX_FIELD(opt.qc.simpleImputation), T,
     "* Performs a simple imputation based on allele frequency"},
    {"saveCleanSNPs", {}, at(790, 86), form::bare, KX_FIELD(opt.qc.saveCleanSNPs), T,
     "* Save Clean SNP data to (SNP_file)_clean file (default .false.)", nullptr,
     {3260, "saveCleanSNPs",
       "Save clean genotype data with excluded SNP and animals; based on the OPTIONS specified.\n"
       "*_clean files are created:\n"
       ". gt_clean\n"
       ". gt_clean_XrefID\n"
       "*_removed files are created:\n"
       ". gt_SNPs_removed\n"
       ". gt_Animals_removed"}},
    {"h2_gene_content", {}, at(800, 87), form::bare, KX_FIELD(opt.qc.h2_gene_content), T,
     "* Test Heretability of gene content (default .false.)", nullptr,
     {3290, "h2_gene_content",
       "Check the heritability of gene content of each marker.\n"
       "Markers with estimated h2<0.98 and significant p-values of the LRT (p<0.01) are discarded.\n"
       "Heritability and status of each marker are written in file h2_gc_test."}},
    {"excludeCHR", {}, at(810, 88), form::value, nullptr, N, {}, int_list<0>,
     {3120, "excludeCHR n1 n2 n3 ...",
       "Exclude the SNP on chromosomes n1 n2 n3 ... from all computations."}},
    {"includeCHR", {}, at(820, 89), form::value, nullptr, N, {}, int_list<1>,
     {3130, "includeCHR n1 n2 n3 ...",
       "Use only the SNP on chromosomes n1 n2 n3 ... in all computations."}},
    {"excludeSample", {}, at(830, 90), form::value, nullptr, N, {}, int_list<2>,
     {3140, "excludeSample n1 n2 n3 ...",
       "Exclude the genotyped animals n1 n2 n3 ... (renumbered IDs) from all computations."}},
    {"verify_parentage", {}, at(840, 91), form::integer, KX_FIELD(opt.qc.verify_parentage), V,
     " * Verify parent-progeny (default 3): ", nullptr,
     {3070, "verify_parentage x",
       "Verify parent-progeny Mendelian conflicts. Write report to file Gen_conflicts. The variable x "
       "can be:\n"
       ". 0: no action\n"
       ". 1: only detect\n"
       ". 2: detect and search for an alternate parent (Not implemented). This option is now "
       "implemented in TOVLEMAR\n"
       ". 3: detect and eliminate progenies with conflicts (default)"}},
    {"trio", {}, at(850, 92), form::flag, KX_FIELD(opt.qc.trio), T,
     " * Verify parent-progeny using trio information: "},
    {"missingAIPL", {}, at(860, 181), form::flag, KX_FIELD(opt.qc.missingAIPL), T,
     " * Recode genotype file '3' and '4' codes treat as missing '5' "},
    {"QMSim", {}, at(870, 182), form::flag, KX_FIELD(opt.qc.QMSim), T,
     " * Read Input from QMSim codes '0' '2' '5' , '3' | '4'  -> '1' "},
    {"sex_chr", {}, at(880, 93), form::int_value, KX_FIELD(opt.qc.sex_chr), V, " * Sex Chromosome(s) (default 0) >=", nullptr,
     {3150, "sex_chr n",
       "Chromosome numbers greater than or equal to n are sex chromosomes;\n"
       "their SNP are not used in the quality control and in G."}},
    {"high_correlation", {}, at(890, 94), form::custom, nullptr, N, {}, high_correlation,
     {3060, "high_correlation x y",
       "Check for high correlated SNP. By default this QC is not run.\n"
       "Optional parameter x set the maximum difference in allele frequency to check pair of locus.\n"
       "Optional parameter y can be used to set a threshold to check the number of identical samples "
       "out of the number of genotypes.\n"
       "Default values x=0.025 y=0.995"}},
    {"output_high_correlation", {}, at(900, 100), form::flag, KX_FIELD(opt.qc.output_high_correlation), T,
     " * Output high correlation resultsMethod to do highcorr (default .false.) "},
    {"hwe", {}, at(1100, 113), form::custom, nullptr, N, {}, threshold<2>,
     {3050, "hwe x",
       "Check departure of heterozygous from Hardy-Weinberg Equilibrium. By default, this QC is not "
       "run.\n"
       "Optional parameter x set the maximum difference between observed and expected frequency\n"
       "Default value x=0.15"}},
    {"check_diagonal_GimA22i", {}, at(1110, 117), form::flag, KX_FIELD(opt.qc.check_diagonal_GimA22i), T,
     " * Remove individuals with diagonal of G Inverse < A22 Inverser (default .false.): "},
    {"threshold_diagonal_g", {}, at(1120, 114), form::custom, nullptr, N, {}, threshold<3>},
    {"high_threshold_diagonal_g", {}, at(1130, 115), form::custom, nullptr, N, {}, threshold<3>,
     {3170, "high_threshold_diagonal_g x",
       "Set the threshold to issue a warning for extreme high diagonal elements of G if G(i,i) > x "
       "(default=1.6)"}},
    {"low_threshold_diagonal_g", {}, at(1140, 116), form::custom, nullptr, N, {}, threshold<4>,
     {3180, "low_threshold_diagonal_g x",
       "Set the threshold to issue a warning for extreme low diagonal elements of G if G(i,i) < x "
       "(default=0.7)"}},
    {"exclusion_threshold_nb", {}, at(1150, 118), form::int_value, KX_FIELD(opt.qc.exclusion_threshold_nb), V,
     " * Set the exclusion threshold (nb conflicts) to determine parent-progeny conflict (default 1): ", exclusion_nb},
    {"exclusion_threshold", {}, at(1160, 119), form::value, nullptr, N, {}, percent<&qc_options::exclusion_threshold>,
     {3080, "exclusion_threshold x",
       "Set the threshold to exclude a parent-progeny pair as a percentage of all SNP in conflict "
       "(default=1)"}},
    {"exclusion_threshold_snp", {}, at(1170, 120), form::value, nullptr, N, {},
     percent<&qc_options::exclusion_threshold_snp>,
     {3090, "exclusion_threshold_snp x",
       "Set the threshold to exclude a SNP as a percentage of the evaluated parent-progeny pairs in "
       "conflict at that locus (default=10)"}},
    {"number_parent_progeny_evaluations", {}, at(1180, 121), form::int_value,
     KX_FIELD(opt.qc.number_parent_progeny_evaluations), V,
     " * Set the number of paretn-progeny evaluations for exclusion of SNPS with parent-progeny conflicts "
     "(default 100): ", nullptr,
     {3100, "number_parent_progeny_evaluations x",
       "Set the minimum number of parent-progeny pairs evaluated to check a SNP for conflicts "
       "(default=100)"}},
    {"out_snp_exclusion_error_rate", {}, at(1190, 122), form::flag, KX_FIELD(opt.qc.out_snp_exclusion_error_rate), T,
     " * Generate statistics of SNP Mendelian error rate"},
    {"thrWarnCorAG", {}, at(1200, 123), form::real, KX_FIELD(opt.qc.thrWarnCorAG), V,
     " * Set the threshold to issue a warning if low cor(A22,G) (default 0.5): ", nullptr,
     {4010, "thrWarnCorAG x",
       "Set the threshold to issue a warning if cor(A22,G) < x (default=0.5)"}},
    {"thrStopCorAG", {}, at(1210, 124), form::real, KX_FIELD(opt.qc.thrStopCorAG), V,
     " * Set the threshold to Stop the analysis if low cor(A22,G) (default 0.3): ", nullptr,
     {4020, "thrStopCorAG x",
       "Set the threshold to Stop the analysis if cor(A22,G) < x (default=0.3)"}},
    {"threshold_duplicate_samples", {}, at(1220, 125), form::real, KX_FIELD(opt.qc.threshold_duplicate_samples), V,
     " * Set the threshold to check duplicate samples (default 0.9): ", nullptr,
     {3160, "threshold_duplicate_samples x",
       "Set the threshold to issue a warning for possible duplicate samples if "
       "G(i,j)/sqrt(G(i,i)*G(j,j)) > x (default=0.9)"}},
    {"thrCorAG", {}, at(1230, 126), form::real, KX_FIELD(opt.qc.thrCorAG), V,
     " * Set the threshold of A22 to calculate cor(A22,G) (default 0.02): ", nullptr,
     {4030, "thrCorAG x",
       "Set the threshold to calculate corr(A22,G) for only A22 >= x (default=0.02)"}},
};

#undef KX_FIELD

}  // namespace

// Callers get a view of the constant table, not a copy. The array has static storage, so the view
// may be kept, and its length follows the initialiser when rows are added or removed.
std::span<const option_key> qc_keys() { return keys; }

}  // namespace kx::grm::detail
