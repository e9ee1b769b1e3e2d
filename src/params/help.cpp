// Help texts and the parameter-file template.  The texts are UTF-8 and written byte for
// byte; each line is written with its own kind of layout (see LineKind).
#include "params/help.hpp"

#include <initializer_list>
#include <string_view>
#include <vector>

#include "params/cmdargs.hpp"
#include "params/detail/common.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::params {

namespace {

constexpr int out = io::STDOUT;

// Line layouts, held as run-time format texts.
const std::string kOptionFmt = "(2x,'*',x,a)";
const std::string kDescFmt = "(8x,a)";
const std::string kValueFmt = "(10x,'.',x,a)";

void blank() { fio::print(); }
void text(std::string_view s) { fio::print(std::string(s)); }
void option(std::string_view s) { fio::write(out, kOptionFmt, std::string(s)); }
void desc(std::string_view s) { fio::write(out, kDescFmt, std::string(s)); }
void value(std::string_view s) { fio::write(out, kValueFmt, std::string(s)); }

// One help entry: the option line, then description ('D') and value ('V') lines.
struct Line {
    char kind;
    const char* text;
};
struct Entry {
    const char* option;
    std::vector<Line> lines;
};

void entry(const Entry& e) {
    option(e.option);
    for (const Line& l : e.lines) (l.kind == 'V' ? value : desc)(l.text);
    blank();
}

void banner(std::string_view middle) {
    const std::string row(middle.size(), '*');
    text(row);
    text(middle);
    text(row);
}

// Documentation addresses of the help trailer.  No public address is settled, so they
// name a reserved domain that can never lead a reader to somebody else's site; a site
// publishing the pages sets them here.
constexpr std::string_view kProgramsPage = "https://korvane.example/programs";
constexpr std::string_view kManualPage = "https://korvane.example/manual";

void trailer() {
    option("More information:");
    desc(std::string("Application program details: ") + std::string(kProgramsPage));
    desc(std::string("KORVANE family manual: ") + std::string(kManualPage));
}

void print_help(std::string_view name_line, std::initializer_list<const char*> intro, const std::vector<Entry>& entries) {
    blank();
    banner(name_line);
    blank();
    for (const char* l : intro) text(l);
    blank();
    for (const Entry& e : entries) entry(e);
    trailer();
}

// The first help word among the arguments ("" when none).
std::string help_request() {
    const int n = command_arg_count();
    for (int i = 1; i <= n; ++i) {
        const std::string arg = command_arg(i);
        const std::string_view a = detail::rtrim(detail::head(arg, 128));
        if (a == "--help" || a == "--help-genomic" || a == "--show-template") return std::string(a);
    }
    return {};
}

const std::vector<Entry>& main_entries() {
    static const std::vector<Entry> e = {
        {"OPTION SNP_file snp", {{'D', "Specify the SNP file name to use genotype data."}}},
        {"OPTION method VCE (default BLUP with korvane options)",
         {{'D', "Run quendrel for variance component estimation (default running korvane)"}}},
        {"OPTION conv_crit 1d-12", {{'D', "Convergence criterion (default 1d-10)"}}},
        {"OPTION maxrounds 1000",
         {{'D', "Maximum rounds (default 5000)."},
          {'D', "When maxrounds=0, calculates BLUP without iterating REML and some statistics"}}},
        {"OPTION EM-REML 10", {{'D', "Run EM-REML (POMVARK) for first 10 rounds (default 0)."}}},
        {"OPTION use_kolt",
         {{'D', "Run the program with KOLT (modified DORVIK). The computing time can be dramatically improved."}}},
        {"OPTION tol 1d-12",
         {{'D', "Tolerance (or precision) (default 1d-14) for positive definite matrix and g-inverse subroutines."},
          {'D', "Convergence may be much faster by changing this value."}}},
        {"OPTION sol se", {{'D', "Store solutions and those standard errors."}}},
        {"OPTION origID", {{'D', "Store solutions with original IDs."}}},
        {"OPTION store_pev_pec 6",
         {{'D', "Store triangular matrices of standard errors and its covariances for correlated random effects"},
          {'D', "such as direct-maternal effects and random-regression effects in “pev_pec_korv”."}}},
        {"OPTION store_pev_pec 6 full",
         {{'D', "Store full PEV/PEC matrix for correlated random effects for each trait in ebv_pev_trait_effect"}}},
        {"OPTION store_pev_pec 6 all",
         {{'D', "Store full PEV/PEC matrix for correlated random effects for each trait in ebv_pev_trait_effect"}}},
        {"OPTION store_pev_pec 6 geno",
         {{'D', "Store PEV/PEC matrix for correlated random effects for genotyped individuals for each trait in "
                "ebv_pev_trait_effect"}}},
        {"OPTION residual", {{'D', "y-hat and residuals will be included in “yhat_residual”."}}},
        {"OPTION missing -999", {{'D', "Specify the missing value (default 0) in integer."}}},
        {"OPTION constant_var 5 1 2 ...",
         {{'D', "5: effect number"},
          {'D', "1: first trait number"},
          {'D', "2: second trait number"},
          {'D', "implying the covariance between traits 1 and 2 for effect 5."}}},
    };
    return e;
}

const std::vector<Entry>& gibbs_entries() {
    static const char* const known = "This assumes that (co)variances in the parameter file are known.";
    static const char* const huge =
        "Caution: this option will create a huge output solution file when you run many rounds and/or use a "
        "large model.";
    static const std::vector<Entry> e = {
        {"OPTION SNP_file snp", {{'D', "Specify the SNP file name to use genotype data."}}},
        {"OPTION cat 0 0 2 5",
         {{'D', "“0” indicate that the first and second traits are linear."},
          {'D', "“2” and “5” indicate that the third and fourth traits are categorical with 2 (binary) and 5 "
                "categories."}}},
        {"OPTION fixed_var all",
         {{'D', "Store all samples for solutions in all_solutions and posterior means and SD for all effects in "
                "final_solutions"},
          {'D', known}}},
        {"OPTION fixed_var all 1 2 3",
         {{'D', "Store all samples for solutions in all_solutions and posterior means and SD for 1, 2, and 3 "
                "effects in final_solutions"},
          {'D', known}}},
        {"OPTION fixed_var mean",
         {{'D', "Only posterior means and SD for solutions are calculated for all effects in final_solutions"},
          {'D', known}}},
        {"OPTION fixed_var mean 1 2 3",
         {{'D', "Only posterior means and SD for solutions are calculated for effects 1, 2, and 3 in "
                "final_solutions"},
          {'D', known}}},
        {"OPTION solution all",
         {{'D', "Store all samples for solutions in all_solutions and posterior means and SD for all effects."},
          {'D', huge}}},
        {"OPTION solution all 1 2 3",
         {{'D', "Store all samples for solutions in all_solutions and posterior means and SD for 1, 2, and 3 "
                "effects."},
          {'D', huge}}},
        {"OPTION solution mean",
         {{'D', "Only posterior means and SD for solutions are calculated for all effects in final_solutions "
                "while sampling (co)variances."}}},
        {"OPTION solution mean 1 2 3",
         {{'D', "Only posterior means and SD for solutions are calculated for effects 1, 2, and 3 in "
                "final_solutions while sampling (co)variances."}}},
        {"OPTION origID", {{'D', "Store solutions with original IDs."}}},
        {"OPTION save_halfway_samples 5000",
         {{'D', "The program saves every “5000” samples to restart or recover the job right after the last saved "
                "samples."},
          {'D', "It is useful when the program accidentally stopped."}}},
        {"OPTION cont 10000",
         {{'D', "10000 is the number of samples run previously. The user can restart the program from the last "
                "run."},
          {'D', "This option requires binary_final_solutions, gibbs_samples, and fort.99 files."},
          {'D', "When using this option, all output files will be replaced by new ones."},
          {'D', "Before running with this option, all files should be backed up."}}},
        {"OPTION prior 5 2 -1 5 ",
         {{'D', "Degree of belief for all random effects should be specified using the following structure:"},
          {'D', "OPTION prior eff1 db1 eff2 db2 … effn dbn -1 dbres"},
          {'V', "effx: effect number"},
          {'V', "dbx degree of belief for this random effect"},
          {'V', "The number after -1 corresponds to the degree of belief of the residual variance."}}},
        {"OPTION seed 123 -432", {{'D', "Two seeds for a random number generator can be specified."}}},
        {"OPTION thresholds 0.0 1.0 2.0", {{'D', "Set the fixed thresholds. No need to set 0 for binary traits."}}},
        {"OPTION residual 1",
         {{'D', "Set the residual variance = 1 for categorical traits."},
          {'D', "For binary traits, the residual variance is automatically set to 1, so no need to use this "
                "option."}}},
        {"OPTION pos_def x.x",
         {{'D', "Specify checking pos-def for fixed effects where x.x is a tolerance (default=1d-08)."}}},
        {"OPTION censored 1 0",
         {{'D', "Negative values for the categorical trait in the data set indicate censored records."},
          {'D', "“1 0” determines that the first categorical trait is censored and the second uncensored."}}},
        {"OPTION external_halfway_script name n",
         {{'D', "The program  will stop every n iterations, write samples of variances, unknowns and thresholds, "
                "wait for external process name to run and then restart."},
          {'D', "This is useful to compute diagnostics from samples without storing them or modifying the "
                "program."}}},
        {"OPTION save_halfway_samples n",
         {{'D', "The program saves intermediate samples every n rounds"},
          {'D', "The program can restart the sampling form the last round where the intermediate files were "
                "saved."},
          {'D', "To restart, add OPTION cont 1 to your parameter file and run dravolt+ again."},
          {'D', "Input 3 numbers (samples, burn-in, and interval) according to save_halfway_samples.txt."}}},
    };
    return e;
}

struct Section {
    const char* title;
    std::vector<Entry> entries;
};

const std::vector<Section>& genomic_sections() {
    static const char* const fmt3 = "Format: id_i, id_j, val";
    static const std::vector<Section> s = {
        {"Options for input file",
         {
             {"OPTION SNP_file snp", {{'D', "Specify the SNP file name to use genotype data."}}},
             {"OPTION map_file file",
              {{'D', "Specify the map file with the SNP name, chromosome and position of each marker."}}},
         }},
        {"Options for creation of genomic relationship Matrix (G)",
         {
             {"OPTION whichG x",
              {{'D', "Specifies how G is created. The variable x can be:"},
               {'V', "1: G = ZZ'/k (default)"},
               {'V', "2: G = ZDZ'/n, where D = 1/2p(1-p)"},
               {'V', "3: as 2 with UAR modification"}}},
             {"OPTION whichfreq x",
              {{'D', "Specifies what frequencies are used to create G in G=ZDZ'. The variable x can be:"},
               {'V', "0: read from file freqdata or from other file as specified using OPTION FreqFile"},
               {'V', "1: 0.5"},
               {'V', "2: current calculated from genotypes(default)"}}},
             {"OPTION whichfreqScale x",
              {{'D', "Specifies what frequencies are used to scale G in G=ZDZ'. The variable x can be:"},
               {'V', "0: read from file as specified in OPTION FreqFile"},
               {'V', "1: 0.5"},
               {'V', "2: current calculated from genotypes(default)"}}},
             {"OPTION FreqFile  file",
              {{'D', "Reads allele frequencies from a file"},
               {'D', "format : snp, freq where snp corresponds to the index of SNP based on the same order that are "
                     "in the genotype file"}}},
             {"OPTION whichScale x",
              {{'D', "Specifies how G is scaled. The variable x can be:"},
               {'V', "1: 2Σ(p(1-p)) (default)"},
               {'V', "2: trace(ZZ')/n"},
               {'V', "3: correction for the number of markers"}}},
             {"OPTION weightedG file",
              {{'D', "Reads weights from file to create weighted genomic relationship."},
               {'D', "Weighting Z*= Z sqrt(D) ⇒ G = Z*Z*' = ZDZ'."},
               {'D', "format: one column of weights in the same order as in the genotyped file."}}},
             {"OPTION maxsnp x",
              {{'D', "Set the maximum length for reading marker data from file, only necessary if greater than "
                     "default (400,000)"}}},
         }},
        {"Quality Control (QC) for G",
         {
             {"OPTION minfreq x", {{'D', "Ignores all SNP with MAF < x (default=0.05)"}}},
             {"OPTION callrate x", {{'D', "Ignores SNP with call rates < x (default=0.90)"}}},
             {"OPTION callrateAnim x", {{'D', "Ignores Genotypes with call rates < x (default=0.90)"}}},
             {"OPTION monomorphic x",
              {{'D', "Ignores monomorphic SNPs. The variable x can be:"}, {'V', "0: disable"}, {'V', "1: enable (default)"}}},
             {"OPTION hwe x",
              {{'D', "Check departure of heterozygous from Hardy-Weinberg Equilibrium. By default, this QC is not run."},
               {'D', "Optional parameter x set the maximum difference between observed and expected frequency"},
               {'D', "Default value x=0.15"}}},
             {"OPTION high_correlation x y",
              {{'D', "Check for high correlated SNP. By default this QC is not run."},
               {'D', "Optional parameter x set the maximum difference in allele frequency to check pair of locus."},
               {'D', "Optional parameter y can be used to set a threshold to check the number of identical samples "
                     "out of the number of genotypes."},
               {'D', "Default values x=0.025 y=0.995"}}},
             {"OPTION verify_parentage x",
              {{'D', "Verify parent-progeny Mendelian conflicts. Write report to file Gen_conflicts. The variable x "
                     "can be:"},
               {'V', "0: no action"},
               {'V', "1: only detect"},
               {'V', "2: detect and search for an alternate parent (Not implemented). This option is now "
                     "implemented in TOVLEMAR"},
               {'V', "3: detect and eliminate progenies with conflicts (default)"}}},
             {"OPTION exclusion_threshold x",
              {{'D', "Set the threshold to exclude a parent-progeny pair as a percentage of all SNP in conflict "
                     "(default=1)"}}},
             {"OPTION exclusion_threshold_snp x",
              {{'D', "Set the threshold to exclude a SNP as a percentage of the evaluated parent-progeny pairs in "
                     "conflict at that locus (default=10)"}}},
             {"OPTION number_parent_progeny_evaluations x",
              {{'D', "Set the minimum number of parent-progeny pairs evaluated to check a SNP for conflicts "
                     "(default=100)"}}},
             {"OPTION outparent_progeny",
              {{'D', "Write the statistics of the Mendelian conflicts of every evaluated parent-progeny pair."}}},
             {"OPTION excludeCHR n1 n2 n3 ...",
              {{'D', "Exclude the SNP on chromosomes n1 n2 n3 ... from all computations."}}},
             {"OPTION includeCHR n1 n2 n3 ...",
              {{'D', "Use only the SNP on chromosomes n1 n2 n3 ... in all computations."}}},
             {"OPTION excludeSample n1 n2 n3 ...",
              {{'D', "Exclude the genotyped animals n1 n2 n3 ... (renumbered IDs) from all computations."}}},
             {"OPTION sex_chr n",
              {{'D', "Chromosome numbers greater than or equal to n are sex chromosomes;"},
               {'D', "their SNP are not used in the quality control and in G."}}},
             {"OPTION threshold_duplicate_samples x",
              {{'D', "Set the threshold to issue a warning for possible duplicate samples if "
                     "G(i,j)/sqrt(G(i,i)*G(j,j)) > x (default=0.9)"}}},
             {"OPTION high_threshold_diagonal_g x",
              {{'D', "Set the threshold to issue a warning for extreme high diagonal elements of G if G(i,i) > x "
                     "(default=1.6)"}}},
             {"OPTION low_threshold_diagonal_g x",
              {{'D', "Set the threshold to issue a warning for extreme low diagonal elements of G if G(i,i) < x "
                     "(default=0.7)"}}},
             {"OPTION plotpca",
              {{'D', "Plot the first two principal components of G to look for population structure."}}},
             {"OPTION extra_info_pca file col",
              {{'D', "Read extra information from column col of file to color the plot of the principal "
                     "components."}}},
             {"OPTION calculate_LD",
              {{'D', "Calculate LD as the squared correlation of allele counts for two SNP"},
               {'D', "Results are stored in “ld_results”, columns: snp_i, chr_i, pos_i, freq_i, snp_j, chr_j, "
                     "pos_j,freq_j, dist_ij, Rsq_ij"}}},
             {"OPTION LD_by_chr", {{'D', "Calculate LD only for pairs of SNP on the same chromosome."}}},
             {"OPTION LD_by_pos x",
              {{'D', "Calculate LD only for pairs of SNP within a window of x base pairs (default=200000)"}}},
             {"OPTION filter_by_LD x", {{'D', "Remove one SNP of each pair with Rsq > x (default=0.8)"}}},
             {"OPTION thr_output_LD x", {{'D', "Write only the pairs of SNP with Rsq > x (default=0.1)"}}},
             {"OPTION saveCleanSNPs",
              {{'D', "Save clean genotype data with excluded SNP and animals; based on the OPTIONS specified."},
               {'D', "*_clean files are created:"},
               {'V', "gt_clean"},
               {'V', "gt_clean_XrefID"},
               {'D', "*_removed files are created:"},
               {'V', "gt_SNPs_removed"},
               {'V', "gt_Animals_removed"}}},
             {"OPTION no_quality_control", {{'D', "Skip the quality control of the genotypes."}}},
             {"OPTION outcallrate",
              {{'D', "This option will print all call rate information for SNP and individuals."},
               {'D', "The files callrate (SNP) and callrate_a (Individuals) are created."}}},
             {"OPTION h2_gene_content",
              {{'D', "Check the heritability of gene content of each marker."},
               {'D', "Markers with estimated h2<0.98 and significant p-values of the LRT (p<0.01) are discarded."},
               {'D', "Heritability and status of each marker are written in file h2_gc_test."}}},
         }},
        {"Quality Control for Off-diagonal of A22 and G",
         {
             {"OPTION thrWarnCorAG x", {{'D', "Set the threshold to issue a warning if cor(A22,G) < x (default=0.5)"}}},
             {"OPTION thrStopCorAG x", {{'D', "Set the threshold to Stop the analysis if cor(A22,G) < x (default=0.3)"}}},
             {"OPTION thrCorAG x",
              {{'D', "Set the threshold to calculate corr(A22,G) for only A22 >= x (default=0.02)"}}},
         }},
        {"Options for H",
         {
             {"OPTION TauOmega tau omega", {{'D', "Default tau=1 omega=1"}}},
             {"OPTION AlphaBeta alpha beta", {{'D', "Default alpha=0.95 beta=0.05"}}},
             {"OPTION GammaDelta gamma delta", {{'D', "Default gamma=0 delta=0"}}},
             {"OPTION tunedG x",
              {{'D', "Scale G based on A22. The variable x can be:"},
               {'V', "0: no scaling"},
               {'V', "1: mean(diag(G))=1, mean(offdiag(G))=0"},
               {'V', "2: mean(diag(G))=mean(diag(A22)), mean(offdiag(G))=mean(offdiag(A22)) (default)"},
               {'V', "3: mean(G)=mean(A22)"},
               {'V', "4: Fst adjustment"},
               {'V', "9: arbitrary parameters: specify two additional numbers a and b in a+bG as OPTION tunedG 9 a b"}}},
         }},
        {"GWAS options (BREVINT)",
         {
             {"OPTION Manhattan_plot", {{'D', "Create Manhattan plots of the SNP effects with gnuplot."}}},
             {"OPTION Manhattan_plot_R", {{'D', "Create Manhattan plots of the SNP effects with R."}}},
             {"OPTION Manhattan_plot_R_format <format>",
              {{'D', "Control the format type to create images in R. Format values accepted:"},
               {'V', "pdf (default)"},
               {'V', "png"},
               {'V', "tif"}}},
             {"OPTION plotsnp <n>",
              {{'D', "Control the values of SNP effects to use in Manhattan plots. The variable n can be:"},
               {'V', "1: plot regular SNP effects: abs(val)"},
               {'V', "2: plot standardized SNP effects: abs(val/sd) (default)"}}},
             {"OPTION SNP_moving_average n",
              {{'D', "Compute the moving average of the SNP effects over n adjacent SNP."}}},
             {"OPTION windows_variance n",
              {{'D', "Compute the variance explained by windows of n adjacent SNP."}}},
             {"OPTION windows_variance_mbp n",
              {{'D', "Compute the variance explained by windows of n mega base pairs."}}},
             {"OPTION which_weight x",
              {{'D', "Generates a weight variable w to be used in the creation of a weighted genomic relationship "
                     "matrix G=ZDZ'"},
               {'D', "The variable x can be:"},
               {'V', "1: w = y^2 * (2(p(1-p)))"},
               {'V', "2: w = y^2"},
               {'V', "3: experimental with the degree of brief"},
               {'V', "4: w = C**(abs(y)/sqrt(var(y's))-2)"},
               {'V', "nonlinearA: same as 4"}}},
             {"OPTION solutions_brev x ",
              {{'D', "Sets the file name for the solutions file, default solutions"}}},
             {"OPTION brev_trt_eff x1 x2",
              {{'D', "Computes brev calculations (SNP solutions, variance explained, etc.) for only trait: x1 and "
                     "effect: x2"}}},
             {"OPTION snp_p_value",
              {{'D', "Computes p-values for GWAS from elements of the inverse of the Mixed Model Equations "
                     "previously obtained from korvane"}}},
         }},
        {"Misc options",
         {
             {"OPTION num_threads_dalc n",
              {{'D', "Specify number of threads to be used with MKL-OpenMP for creation and inversion of matrices"}}},
             {"OPTION num_threads_iod n",
              {{'D', "Specify number of threads to be used with MKL-OpenMP in VENDALIOD program for the PCG "
                     "algorithm"}}},
             {"OPTION graphics s",
              {{'D', "Create graphics of the quality control and of G; s is the pause in seconds between plots."}}},
             {"OPTION msg x", {{'D', "x set level of verbose; 0 minimal; 1 gives more diagnostic information"}}},
         }},
        {"Save and Read options",
         {
             {"OPTION saveAscii",
              {{'D', "Save files intermediate matrices (GimA22i,G,Gi,etc) files as ASCII (default=binary)"}}},
             {"OPTION saveHinv",
              {{'D', "Save H inverse matrix in Hinv.txt"},
               {'D', "Format: i,j,val"},
               {'D', "with i,j, the index level for the additive genetic effect"}}},
             {"OPTION saveAinv",
              {{'D', "Save A inverse matrix in Ainv.txt"},
               {'D', "Format: i,j,val"},
               {'D', "with i,j, the index level for the additive genetic effect"}}},
             {"OPTION saveHinvOrig", {{'D', "Save H inverse matrix with original IDs in Hinv_Orig.txt"}, {'D', fmt3}}},
             {"OPTION saveAinvOrig", {{'D', "Save A inverse matrix with original IDs in Ainv_Orig.txt"}, {'D', fmt3}}},
             {"OPTION saveDiagGOrig",
              {{'D', "Save the diagonal of G with original IDs in DiagGOrig.txt"}, {'D', "Format: id, val"}}},
             {"OPTION saveGOrig", {{'D', "Save G matrix with original IDs in G_Orig.txt"}, {'D', fmt3}}},
             {"OPTION saveA22Orig", {{'D', "Save A22 matrix with original IDs in A22_Orig.txt"}, {'D', fmt3}}},
             {"OPTION saveGimA22iOrig ",
              {{'D', "Save GimA22i matrix with original IDs in GimA22i_Orig.txt"}, {'D', fmt3}}},
             {"OPTION readOrigId",
              {{'D', "Read information from lstaddxx.ped file, Original ID and possibly year of birth for its use "
                     "in parent-progeny conflict output."},
               {'D', "Only need if not of the previous save*Orig are present."}}},
             {"OPTION saveGimA22iRen",
              {{'D', "Save GimA22i matrix with renumbered IDs in GimA22i_Ren.txt"}, {'D', fmt3}}},
             {"OPTION savePLINK", {{'D', "Save Genotype in PLINK format to toPLINK.ped and toPLINK.map"}}},
             {"OPTION no_full_binary", {{'D', "Save the elements of half-matrix instead of the full matrix."}}},
         }},
    };
    return s;
}

void print_template() { fio::write(out, "(a)", parameter_template()); }

// Answers a help word common to the solvers; returns when there is none.
void answer(const std::string& req, std::string_view banner_line, std::initializer_list<const char*> intro,
            const std::vector<Entry>& entries) {
    if (req.empty()) return;
    if (req == "--help-genomic") show_help_genomic();
    if (req == "--help")
        print_help(banner_line, intro, entries);
    else
        print_template();
    kx::stop_ok();
}

}  // namespace

std::string parameter_template() {
    static const char* const pieces[24] = {
        "# A template for korvane family programs",
        "DATAFILE", "", "NUMBER_OF_TRAITS", "", "NUMBER_OF_EFFECTS", "", "OBSERVATION(S)", "", "WEIGHT(S)", "",
        "EFFECTS: POSITIONS_IN_DATAFILE NUMBER_OF_LEVELS TYPE_OF_EFFECT [EFFECT NESTED]", "",
        "RANDOM_RESIDUAL VALUES", "", "RANDOM_GROUP", "", "RANDOM_TYPE", "", "FILE", "", "(CO)VARIANCES", "",
        "#OPTION"};
    std::string t;
    for (const char* p : pieces) t += std::string(detail::rtrim(p)) + "\n";
    return t;
}

void show_help_main() {
    answer(help_request(), "*   KORVANE+   *",
           {"Computation of variance components, solutions, and s.e.",
            "Default behavior avoids variance components estimation",
            "For help about genomics, use korvane+ --help-genomic",
            "For showing a template parameter file, use korvane+ --show-template",
            "(better to use listova to generate a parameter file suitable for your data)"},
           main_entries());
}

void show_help_gibbs() {
    answer(help_request(), "*   DRAVOLT+   *",
           {"Gibbs sampler for mixed threshold-linear models involving multiple categorical and linear variables.",
            "Thresholds and variances can be estimated or assumed.",
            "For help about genomics, use dravolt+ --help-genomic",
            "For showing a template parameter file, use korvane+ --show-template",
            "(better to use listova to generate a parameter file suitable for your data)"},
           gibbs_entries());
}

void show_help_genomic() {
    blank();
    banner("*   Genomic options   *");
    blank();
    text("Options for the genomic library, dalcrow, and brevint");
    blank();
    for (const Section& s : genomic_sections()) {
        text(s.title);
        if (std::string_view(s.title) == "Options for H") {
            text("Options include different weights to create GimA22i as:");
            desc("tau inv(alpha G + beta A22 + gamma I + delta) - omega inv(A22)");
        }
        blank();
        for (const Entry& e : s.entries) entry(e);
    }
    trailer();
    kx::stop_ok();
}

void check_genomic_help() {
    const int n = command_arg_count();
    for (int i = 1; i <= n; ++i) {
        const std::string arg = command_arg(i);
        if (detail::rtrim(detail::head(arg, 128)) == "--help") show_help_genomic();
    }
}

}  // namespace kx::params
