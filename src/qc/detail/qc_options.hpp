// The option table of ZETQON: one row per option with its spellings, the spelling that
// turns it off, and its help entry.  The parser's list of known names, the registry the
// help is printed from and the names the parser looks up are all taken from here.
//
// A help entry is: an optional ">" (long help only), one group digit, the argument spec up
// to the first colon, the colon, "*" for an option that is on by default (or a blank), then
// the description.  A row with no help entry is taken by the parser but not shown.  The
// rows are in the order the help lists them within a group; the order in which the parser
// reads them is the order of its code.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kx::qc::detail {

struct qc_option_row {
    /// Spellings in the order they are looked up (the first one present wins); unused ones
    /// are empty.
    std::array<std::string_view, 3> names;
    /// Index into names of the spelling the help shows.
    std::size_t shown;
    /// The help entry; empty for an option the help does not show.
    std::string_view help;
    /// The spelling that turns the option off ("--no-" and the name), empty when none.
    std::string_view off = {};
};

inline constexpr qc_option_row kOptionRows[] = {
    {{"--marker", "--snpfile"}, 1, "1 mfile:  marker file"},
    {{"--snpfile-header"}, 0, "1 n:  skip first n lines as header"},
    {{"--map", "--mapfile", "--chrinfo"}, 1, "1 cfile:  read map file"},
    {{"--ffile", "--maffile", "--freqfile"}, 1, "1 ffile:  read MAF file"},
    {{"--ped", "--pedfile"}, 1, "1 pfile:  pedigree file"},
    {{"--xrefid"}, 0, "1 xfile:  XrefID file; assumed renumbered pedigree"},
    {{"--qcfile", "--statfile", "--statusfile"}, 1, "1 qfile:  read QC status from a file instead of computing"},
    {{"--qc"}, 0, "2 {items}:* quality control; see --long-help for details", "--no-qc"},
    {{"--crm", "--callrate"}, 0, "2 n:  call rate for markers; default=0.90"},
    {{"--cra", "--callrateanim"}, 0, "2 n:  call rate for animals; default=0.90"},
    {{"--maf", "--minfreq"}, 0, "2 n:  minimum allele frequency; default=0.05"},
    {{"--hwe"}, 0, "2 n:  check for Hardy-Weinberg equilibrium"},
    {{"--hwep"}, 0, ""},
    {{"--trio"}, 0, ">2:  Mendelian check with sire-dam-progeny combination", "--no-trio"},
    {{"--duo"}, 0, ""},
    {{"--bound-h2gc"}, 0, ""},
    {{"--skip-marker-list"}, 0, "2 file:  marker positions to be skipped (temporarily excluded) in QC"},
    {{"--skip-animal-list"}, 0, "2 file:  animal ID (same as pedigree if supplied) to be skipped in QC"},
    {{"--exclude-marker-list"}, 0, "2 file:  marker positions to be removed immediately"},
    {{"--exclude-animal-list"}, 0, "2 file:  animal ID to be removed immediately"},
    {{"--remove-markers"}, 0, "2 :* remove unqualified markers in subsequent QC steps", "--no-remove-markers"},
    {{"--remove-animals"}, 0, "2 :* remove unqualified animals in subsequent QC steps", "--no-remove-animals"},
    {{"--check-format"}, 0, "2 :* check file format precisely", "--no-check-format"},
    {{"--outcallrate"}, 0, ">2:  save detailed call rate for markers and animals"},
    {{"--number_parent_progeny_evaluations", "--number-parent-progeny-evaluations"}, 0,
     ">2n:  minimum pair of parent-progeny conflicts"},
    {{"--exclusion_threshold", "--exclusion-threshold"}, 0, ">2n:  error rate for parent-progeny in parentage"},
    {{"--exclusion_threshold_snp", "--exclusion-threshold-snp"}, 0, ">2n:  error rate for markers in parentage"},
    {{"--outparent_progeny", "--outparent-progeny"}, 0, ">2:  save all parent-progeny comparisons"},
    {{"--out_snp_exclusion_error_rate", "--out-snp-exclusion-error-rate"}, 0,
     ">2:  save all Mendelian conflicts for markers"},
    {{"--check-identity"}, 0, "3 [file]:  check identical genotypes; compare within snpfile if no [file] specified"},
    {{"--threshold-identity"}, 0, "3 n:  criteria of identity = #matched/#compared excluding missing"},
    {{"--num-markers-identity", "--random-markers-identity"}, 1, "3 n:  use random n markers for identity checks"},
    {{"--subset-file-identity", "--fixed-markers-identity"}, 1,
     "3 file:  use a subset of markers in the file for identity checks"},
    {{"--save-markers-identity"}, 0, ">3:  save the randomly sampled markers used in identity checks"},
    {{"--sex-chr"}, 0, "4 n..:  sex chromosome ID(s)"},
    {{"--skip-chr"}, 0, "4 n..:  chromosome ID(s) to be skipped in QC"},
    {{"--exclude-chr"}, 0, "4 n..:  chromosome ID(s) to be removed immediately"},
    {{"--ped-depth"}, 0, ""},
    {{"--ped-position"}, 0, "5 a,s,d:  position of animal, sire, and dam ID; default=1,2,3"},
    {{"--upg"}, 0, "5 type:  definition of unknown parents groups (default=\"zero+negative\")"},
    {{"--script"}, 0, "7 file:  read options from the file; overwritten with command-line options"},
    {{"--halt-on-warning"}, 0, "7 :  stop on warning (default: keep going with minor issues)"},
    {{"--dry-run"}, 0, "7 :  show tasks to be performed; no computations"},
    {{"--fastread"}, 0, "7 :  read marker files quickly"},
    {{"--marker-storage"}, 0, "7 {type}:  format on memory storage; type={pack,int,real} default=pack"},
    {{"--gzip-level"}, 0, ">7:  gzip compression level"},
    {{"--num-threads"}, 0, "7 n:  number of threads used for OpenMP; default=1"},
    {{"--save-log"}, 0, "8 file:* save log file; default=zetqon.log", "--no-save-log"},
    {{"--save-status"}, 0, "8 file:* save QC status; default=zetqon.status", "--no-save-status"},
    {{"--save-clean"}, 0, "8 [suffix]:  save qualified files with the suffix; default=\"_clean\"", "--no-save-clean"},
    {{"--cleanup-marker-flags"}, 0, "8 n..:  flags for markers being removed from clean files; default=all"},
    {{"--cleanup-animal-flags"}, 0, "8 n..:  flags for animals being removed from clean files; default=all"},
    {{"--debug"}, 0, ">9n:  set debug level to n (default=0)"},
    {{"--version"}, 0, "9 :  show version"},
    {{"--help"}, 0, "9 :  show help"},
    {{"--long-help"}, 0, "9 :  show help, all options, and details"},
};

/// A name the parser's code looks up: a row and whether it is the row's off spelling.
struct qc_option_key {
    std::size_t row;
    bool off;
};

/// The row of a spelling (the first of its names, or its off spelling); a spelling that is
/// no row's does not compile.
consteval qc_option_key qc_option(std::string_view spelling) {
    for (std::size_t i = 0; i < std::size(kOptionRows); ++i) {
        if (kOptionRows[i].names[0] == spelling) return {i, false};
        if (!kOptionRows[i].off.empty() && kOptionRows[i].off == spelling) return {i, true};
    }
    throw "not an option of the table";
}

/// The spelling a key was made from.
constexpr std::string_view qc_option_name(qc_option_key key) {
    return key.off ? kOptionRows[key.row].off : kOptionRows[key.row].names[0];
}

}  // namespace kx::qc::detail
