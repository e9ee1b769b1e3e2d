// Help texts and version lines of ZETQON.
//
// A documentation entry is the option name and a help text: an optional ">" (long help
// only), one group digit, the argument spec up to the first colon, the colon, "*" for an
// option that is on by default (or a blank), then the description.
#include <string>

#include "qc/qc_args.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::qc {

namespace {

struct Doc {
    std::string_view name, help;
};

// Only options the parser handles are listed.
constexpr Doc kDocs[] = {
    {"--snpfile", "1 mfile:  marker file"},
    {"--snpfile-header", "1 n:  skip first n lines as header"},
    {"--mapfile", "1 cfile:  read map file"},
    {"--maffile", "1 ffile:  read MAF file"},
    {"--pedfile", "1 pfile:  pedigree file"},
    {"--xrefid", "1 xfile:  XrefID file; assumed renumbered pedigree"},
    {"--statfile", "1 qfile:  read QC status from a file instead of computing"},
    {"--qc", "2 {items}:* quality control; see --long-help for details"},
    {"--crm", "2 n:  call rate for markers; default=0.90"},
    {"--cra", "2 n:  call rate for animals; default=0.90"},
    {"--maf", "2 n:  minimum allele frequency; default=0.05"},
    {"--hwe", "2 n:  check for Hardy-Weinberg equilibrium"},
    {"--trio", ">2:  Mendelian check with sire-dam-progeny combination"},
    {"--skip-marker-list", "2 file:  marker positions to be skipped (temporarily excluded) in QC"},
    {"--skip-animal-list", "2 file:  animal ID (same as pedigree if supplied) to be skipped in QC"},
    {"--exclude-marker-list", "2 file:  marker positions to be removed immediately"},
    {"--exclude-animal-list", "2 file:  animal ID to be removed immediately"},
    {"--remove-markers", "2 :* remove unqualified markers in subsequent QC steps"},
    {"--remove-animals", "2 :* remove unqualified animals in subsequent QC steps"},
    {"--check-format", "2 :* check file format precisely"},
    {"--outcallrate", ">2:  save detailed call rate for markers and animals"},
    {"--number_parent_progeny_evaluations", ">2n:  minimum pair of parent-progeny conflicts"},
    {"--exclusion_threshold", ">2n:  error rate for parent-progeny in parentage"},
    {"--exclusion_threshold_snp", ">2n:  error rate for markers in parentage"},
    {"--outparent_progeny", ">2:  save all parent-progeny comparisons"},
    {"--out_snp_exclusion_error_rate", ">2:  save all Mendelian conflicts for markers"},
    {"--check-identity", "3 [file]:  check identical genotypes; compare within snpfile if no [file] specified"},
    {"--threshold-identity", "3 n:  criteria of identity = #matched/#compared excluding missing"},
    {"--random-markers-identity", "3 n:  use random n markers for identity checks"},
    {"--fixed-markers-identity", "3 file:  use a subset of markers in the file for identity checks"},
    {"--save-markers-identity", ">3:  save the randomly sampled markers used in identity checks"},
    {"--sex-chr", "4 n..:  sex chromosome ID(s)"},
    {"--skip-chr", "4 n..:  chromosome ID(s) to be skipped in QC"},
    {"--exclude-chr", "4 n..:  chromosome ID(s) to be removed immediately"},
    {"--ped-position", "5 a,s,d:  position of animal, sire, and dam ID; default=1,2,3"},
    {"--upg", "5 type:  definition of unknown parents groups (default=\"zero+negative\")"},
    {"--script", "7 file:  read options from the file; overwritten with command-line options"},
    {"--halt-on-warning", "7 :  stop on warning (default: keep going with minor issues)"},
    {"--dry-run", "7 :  show tasks to be performed; no computations"},
    {"--fastread", "7 :  read marker files quickly"},
    {"--marker-storage", "7 {type}:  format on memory storage; type={pack,int,real} default=pack"},
    {"--gzip-level", ">7:  gzip compression level"},
    {"--num-threads", "7 n:  number of threads used for OpenMP; default=1"},
    {"--save-log", "8 file:* save log file; default=zetqon.log"},
    {"--save-status", "8 file:* save QC status; default=zetqon.status"},
    {"--save-clean", "8 [suffix]:  save qualified files with the suffix; default=\"_clean\""},
    {"--cleanup-marker-flags", "8 n..:  flags for markers being removed from clean files; default=all"},
    {"--cleanup-animal-flags", "8 n..:  flags for animals being removed from clean files; default=all"},
    {"--debug n", ">9:  set debug level to n (default=0)"},
    {"--version", "9 :  show version"},
    {"--help", "9 :  show help"},
    {"--long-help", "9 :  show help, all options, and details"},
};

constexpr std::pair<char, std::string_view> kGroups[] = {
    {'1', " Source file specifi" "cation"},          {'2', " Marker quality-control (QC) options"},
    {'3', " Genomic identity checks"},            {'4', " Marker options"},
    {'5', " Pedigree options"},                   {'7', " Job control and performance options"},
    {'8', " File output options"},                {'9', " Miscellaneous options"},
};

void out(std::string_view line) { io::write_text(io::STDOUT, line); }

}  // namespace

void qc_register_options(qc_context& s) {
    for (const Doc& d : kDocs) params::register_arg(d.name, d.help, s.registry);
}

void show_doc(i4 index, char group, i4 width, const params::command_args_state& reg, bool long_help) {
    const std::string& n = reg.arg_names.at(static_cast<std::size_t>(index - 1));
    const std::string_view h = text::trim(reg.arg_docs.at(static_cast<std::size_t>(index - 1)));
    const char g1 = h.size() >= 1 ? h[0] : ' ';
    const char g2 = h.size() >= 2 ? h[1] : ' ';
    if (!(g1 == group || (long_help && g2 == group))) return;
    const std::size_t colon = h.find(':');
    const std::size_t c = colon == std::string_view::npos ? 0 : colon + 1;  // 1-based, 0 when none
    const std::string spec = c >= 4 ? std::string(h.substr(2, c - 3)) : std::string();
    const std::string head = std::string(text::trim(n)) + " " + spec;
    i4 gap = width - static_cast<i4>(text::len_trim(head));
    if (spec.empty()) gap -= 1;
    if (gap < 1) kx::stop("ERROR: show_doc() too small buffer; increase w.");
    out("   " + head + std::string(static_cast<std::size_t>(gap), ' ') + std::string(h.substr(c)));
}

void qc_show_help(const qc_context& s, bool long_help) {
    const i4 width = long_help ? 40 : 30;
    const i4 n = static_cast<i4>(s.registry.arg_names.size());
    out(" usage: zetqon [options]");
    out("");
    out(" Options:");
    bool first = true;
    for (const auto& [g, title] : kGroups) {
        if (!first) out("");
        first = false;
        out(title);
        for (i4 i = 1; i <= n; ++i) show_doc(i, g, width, s.registry, long_help);
    }
    if (long_help) {
        out("");
        out(" Quality control options: --qc {crm,maf,mono,hwe,cra,par,h2gc}");
        out("    * crm     call rate for markers");
        out("    * maf     minor allele frequency");
        out("    * mono    monomorphic markers");
        out("    * hwe     Hardy-Weinberg equilibrium");
        out("    * cra     call rate for animals");
        out("    * par     parentage (Mendelian inconsistency) for markers and animals");
    }
    out("");
    out("  * Set by default. Turn off the option by putting --no- as a prefix instead of --.");
    out("    For example, use --no-check-format to avoid checks for the file format.");
    if (!long_help) return;
    const qc_context d;
    out("");
    out(" Default criteria/threshold for quality control:");
    auto real = [](std::string_view lit, r8 v) { fio::write(io::STDOUT, "(A,F10.3)", lit, v); };
    real("    crm        call rate for markers:       ", d.crm_threshold);
    real("    maf        minor allele frequency:      ", d.maf_threshold);
    fio::write(io::STDOUT, "(A,A10)", "    mono       monomorphic markers:         ", "0 or 1");
    out("    hwe        Hardy-Weinberg deviations    ");
    real("               abs(observed -  expected heterozygotes): ", d.hwe_threshold);
    real("    cra        call rate for animals:       ", d.cra_threshold);
    out("    par        parentage for markers and animals");
    fio::write(io::STDOUT, "(A,I10)", "               # of markers needed:         ", d.min_parent_progeny_pairs);
    real("               error rate for animals:      ", d.exclusion_threshold);
    real("               error rate for markers:      ", d.exclusion_threshold_snp);
    real("    identity of genotypes:                  ", d.identity_threshold);
}

void qc_show_version() {
    bool available = false;
    std::string version;
    qc_zlib_version(available, version);
    if (available)
        out(" Supporting zlib version " + version);
    else
        out(" No zlib functions available.");
    out(qc_openmp_supported() ? " Supporting multithreading with OpenMP." : " No multithreading available.");
}

}  // namespace kx::qc
