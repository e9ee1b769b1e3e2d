// The tables of ZETQON: every option (how its values are read, the field of the run's record
// it sets, its help entry, the outputs it brings) and every output of a run (its name and
// the condition under which the run writes it).  The parser (qc_args.cpp) is a loop over
// the option table; the help, the parser's list of known names and the names it looks up
// come from it; the checks of the outputs' names and every writing step read the output
// table, the step through the same condition the checks ask (run_writes).
//
// Option rows stand in the order the parser reads them: where two options write the same
// field, the later row wins (--no-qc overrides --qc, --dry-run turns the log off after
// --save-log).  A row's off spelling ("--no-" and its name) is read right after the row.
//
// A help entry is: an optional ">" (long help only), one group digit, the argument spec up
// to the first colon, the colon, "*" for an option that is on by default (or a blank), then
// the description; an empty entry is shown by neither help (qc_help_shown).  help_at is the
// row's place in the help listing (within its group, the lower place first).
//
// Messages of a refused value: the spelling found, one blank, the word and the row's text;
// a missing value (a file name empty or blank among them): the spelling found and the row's
// text; a choice names the word alone.  A word of a numeric option that is not a number is
// never read as 0: it is refused with the row's malformed text, or with its range text where
// the row has none (such a word lies outside every range; the one row whose range takes 0,
// the number of random identity markers, says "not a number").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "qc/qc_state.hpp"
#include "sparse/sparseop.hpp"
#include "sparse/sparseop_dorvik.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::qc::detail {

// ---- outputs --------------------------------------------------------------------------------

/// Every file a run may write, in the order the checks of the outputs' names take them.
enum class qc_output : std::uint8_t {
    log,
    status,
    clean_markers,
    removed_markers,
    removed_animals,
    clean_map,
    clean_xrefid,
    identity,
    identity_markers,
    frequencies,
    hwe,
    recalculated_frequencies,
    marker_call_rate,
    animal_call_rate,
    low_call_rate,
    marker_errors,
    conflicts,
    all_conflicts,
    h2gc,
    ordering,
    loop_picture,
};
inline constexpr std::size_t qc_output_count = static_cast<std::size_t>(qc_output::loop_picture) + 1;

/// A set of outputs (the ones an option brings).
struct qc_output_set {
    std::uint32_t bits = 0;
    constexpr bool contains(qc_output o) const { return (bits >> static_cast<unsigned>(o) & 1u) != 0; }
    constexpr bool empty() const { return bits == 0; }
};
constexpr qc_output_set outputs_of(std::initializer_list<qc_output> list) {
    qc_output_set v;
    for (qc_output o : list) v.bits |= 1u << static_cast<unsigned>(o);
    return v;
}
static_assert(qc_output_count <= 32, "an output set holds 32 outputs");

// The steps of a run, each the one condition its step and the outputs it writes share.
/// A checking run: a marker file, no status file to read (qc_run's checking branch).
constexpr bool checks_markers(const qc_context& s) { return s.marker_file_given && !s.status_file_given; }
/// The pedigree step of a run that checks (a pedigree alone among them).
constexpr bool checks_pedigree(const qc_context& s) { return s.pedigree_file_given && !s.status_file_given; }
/// The Mendelian checks of markers and parent-progeny pairs.
constexpr bool checks_parentage(const qc_context& s) {
    return checks_markers(s) && s.pedigree_file_given && s.qc_par;
}
/// The identity check of the genotypes.
constexpr bool checks_identity(const qc_context& s) { return checks_markers(s) && s.check_identity; }
/// The heritability test of gene content.
constexpr bool tests_h2gc(const qc_context& s) { return checks_markers(s) && s.pedigree_file_given && s.qc_h2gc; }
/// The clean files, of a checking or of a re-reading run.
constexpr bool writes_clean(const qc_context& s) { return s.save_clean && s.marker_file_given; }

/// How an output written whole is opened (OutFile, GzOutFile: replaced through a temporary
/// beside it, util/atomic_file; a device, a pipe or a standard stream at the name written in
/// place all the same).
inline constexpr io::OpenOpts kWrittenWhole = {.status = io::Status::Replace, .action = io::Action::Write};
/// How the log is opened: each line written at once, so that a run that is killed keeps what it
/// logged, and so written in place.
inline constexpr io::OpenOpts kLogOpen = {
    .status = io::Status::Replace, .action = io::Action::Write, .line_flush = true};

/// One output: how the checks of the outputs' names call it (its option, or its role), its
/// name (a field of the record, or a fixed name), when this run writes it, a dry run aside (a
/// dry run writes nothing), and the options its writing step opens it with, which are all the
/// step opens it with: whether it is written whole or in place is the channel layer's decision
/// from them (io::write_of), which the checks ask too.  A step's further conditions on the data
/// (the Hardy-Weinberg file of integer genotypes only, say) only ever leave an output out.
struct qc_output_row {
    qc_output id;
    std::string_view role;
    std::string qc_context::* field = nullptr;
    std::string_view fixed = {};
    bool (*written)(const qc_context&) = nullptr;
    io::OpenOpts opens = kWrittenWhole;
};

inline constexpr std::string_view kResultFile = "the result file";

inline constexpr qc_output_row kOutputRows[] = {
    // A log is asked for unless --no-save-log cleared its name (a dry run keeps it, and opens none).
    {qc_output::log, "--save-log", &qc_context::log_file, {},
     [](const qc_context& s) { return !text::trim(s.log_file).empty(); }, kLogOpen},
    {qc_output::status, "--save-status", &qc_context::status_file, {},
     [](const qc_context& s) { return checks_markers(s) && s.save_status; }},
    {qc_output::clean_markers, "--save-clean", &qc_context::clean_marker_file, {}, writes_clean},
    {qc_output::removed_markers, "--save-clean", &qc_context::removed_markers_file, {}, writes_clean},
    {qc_output::removed_animals, "--save-clean", &qc_context::removed_animals_file, {}, writes_clean},
    {qc_output::clean_map, "--save-clean", &qc_context::clean_map_file, {},
     [](const qc_context& s) { return writes_clean(s) && s.map_file_given; }},
    {qc_output::clean_xrefid, "--save-clean", &qc_context::clean_xrefid_file, {},
     [](const qc_context& s) { return writes_clean(s) && s.xrefid_file_given; }},
    // Written when pairs are found; otherwise an older result file is removed.
    {qc_output::identity, "--check-identity", &qc_context::identity_file, {}, checks_identity},
    {qc_output::identity_markers, "--save-markers-identity", nullptr, "Subset_markers_used_in_identity_checks",
     [](const qc_context& s) {
         return checks_identity(s) && s.save_identity_markers &&
                (s.identity_subset_mode == "file" || s.identity_random_markers > 0);
     }},
    // A MAF file replaces the counted frequencies.
    {qc_output::frequencies, kResultFile, &qc_context::freq_file, {},
     [](const qc_context& s) { return checks_markers(s) && !s.maf_file_given; }},
    {qc_output::hwe, kResultFile, &qc_context::hwe_file, {}, checks_markers},
    {qc_output::recalculated_frequencies, kResultFile, &qc_context::recalc_freq_file, {}, checks_markers},
    {qc_output::marker_call_rate, kResultFile, &qc_context::marker_call_rate_file, {},
     [](const qc_context& s) { return checks_markers(s) && s.out_call_rate; }},
    {qc_output::animal_call_rate, kResultFile, &qc_context::animal_call_rate_file, {},
     [](const qc_context& s) { return checks_markers(s) && s.out_call_rate; }},
    {qc_output::low_call_rate, kResultFile, &qc_context::low_call_rate_file, {},
     [](const qc_context& s) { return checks_markers(s) && !text::trim(s.low_call_rate_file).empty(); }},
    {qc_output::marker_errors, kResultFile, &qc_context::snp_error_rate_file, {},
     [](const qc_context& s) { return checks_parentage(s) && s.out_snp_error_rate; }},
    {qc_output::conflicts, kResultFile, &qc_context::conflicts_file, {}, checks_parentage},
    {qc_output::all_conflicts, kResultFile, &qc_context::conflicts_all_file, {},
     [](const qc_context& s) { return checks_parentage(s) && s.out_parent_progeny; }},
    {qc_output::h2gc, kResultFile, &qc_context::h2gc_file, {}, tests_h2gc},
    // The factorization of the heritability test leaves the solver's ordering file, opened as
    // the solver opens it.
    {qc_output::ordering, "the ordering file", nullptr, sparseop::dorvik_ordering_file, tests_h2gc,
     sparseop::dorvik_ordering_open},
    {qc_output::loop_picture, "the pedigree-loop file", &qc_context::dot_file, {}, checks_pedigree},
};

consteval bool output_rows_in_order() {
    if (std::size(kOutputRows) != qc_output_count) return false;
    for (std::size_t i = 0; i < std::size(kOutputRows); ++i) {
        const qc_output_row& r = kOutputRows[i];
        if (static_cast<std::size_t>(r.id) != i) return false;
        if ((r.field == nullptr) == r.fixed.empty()) return false;  // a field or a fixed name
    }
    return true;
}
static_assert(output_rows_in_order(), "one row per output, in the order of qc_output, each with a name");

constexpr const qc_output_row& output_row(qc_output o) { return kOutputRows[static_cast<std::size_t>(o)]; }

/// Whether this run writes output o, a dry run aside: the condition the writing step and the
/// checks of the outputs' names both ask.
inline bool run_writes(const qc_context& s, qc_output o) { return output_row(o).written(s); }

/// The name of output o in this run, without trailing blanks.
inline std::string output_name(const qc_context& s, qc_output o) {
    const qc_output_row& r = output_row(o);
    return std::string(text::trim(r.field ? std::string_view(s.*r.field) : r.fixed));
}

// ---- options --------------------------------------------------------------------------------

/// How a row's values are read.  "flag" below is the row's bool field, "text", "number",
/// "real" its other fields.
enum class qc_form : std::uint8_t {
    early,          ///< read by qc_get_cmdarg on the command line before the parser (help, version, script)
    flag,           ///< no value: flag := flag_on
    file,           ///< an existing regular file: text := its name, flag := true
    file_optional,  ///< flag := true; with a value, an existing regular file: text := its name
    name,           ///< a file name to write: text := the word, flag := true
    name_optional,  ///< flag := true; with a value (not blank): text := the word
    whole,          ///< a number, its fraction dropped, within range: number := it
    integer,        ///< an integer within range: number := it
    real,           ///< a number within range: real := it (single precision), flag := true
    choice,         ///< one of the row's choices: text := its stored text
    integers,       ///< integers, each word split at commas: list := them, number := their count
    codes,          ///< flag codes 1..n or "all" into the codes the row locates
    custom,         ///< the row's action reads the values
};

/// The range of a whole, an integer or a real value: low and high, each included or not.
struct qc_range {
    r8 low = -std::numeric_limits<r8>::infinity();
    r8 high = std::numeric_limits<r8>::infinity();
    bool low_in = true, high_in = true;
    constexpr bool holds(r8 x) const {
        return (low_in ? x >= low : x > low) && (high_in ? x <= high : x < high);
    }
};
inline constexpr r8 kI4Max = std::numeric_limits<i4>::max();
inline constexpr r8 kI4Min = std::numeric_limits<i4>::min();

/// A word of a choice row and what it stores.
struct qc_choice {
    std::string_view word, stored;
};
inline constexpr qc_choice kStorages[] = {{"pack", "pack32"}, {"int", "int8"}, {"real", "real64"}};
inline constexpr qc_choice kUpgRules[] = {{"zero", "zero"}, {"zero+negat", "zero+negat"}, {"negative", "negative"}};

/// The irregular parts of rows, done by the parser (qc_args.cpp).
enum class qc_action : std::uint8_t {
    none,
    qc_items,         ///< --qc: the checks named
    no_checks,        ///< --no-qc: every check off
    h2gc_bounds,      ///< --bound-h2gc: one or two heritabilities
    ped_positions,    ///< --ped-position: three different columns
    threads,          ///< --num-threads: a count, or "all"/"max"
    ped_depth,        ///< --ped-depth: a depth, or "all"
    integer_ids,      ///< --xrefid: the pedigree holds integer IDs
    subset_by_file,   ///< --subset-file-identity: the identity markers from the file
    log_off,          ///< --no-save-log: no log, no log name
    no_log_channel,   ///< --dry-run: no log (its name kept)
    status_off,       ///< --no-save-status: no status file
};

struct qc_option_row {
    /// Spellings in the order they are looked up (the first one present wins); unused ones
    /// are empty.
    std::array<std::string_view, 3> names;
    /// Index into names of the spelling the help shows.
    std::size_t shown = 0;
    /// The help entry; empty for an option the help does not show.
    std::string_view help = {};
    /// The spelling that turns the option off ("--no-" and the name), empty when none.
    std::string_view off = {};
    std::uint16_t help_at = 0;
    qc_form form = qc_form::flag;
    // ---- the fields of the record it sets
    bool qc_context::* flag = nullptr;
    bool flag_on = true;
    std::string qc_context::* text = nullptr;
    i4 qc_context::* number = nullptr;
    r8 qc_context::* real = nullptr;
    Vec<i4> qc_context::* list = nullptr;
    std::span<i4> (*codes)(qc_context&) = nullptr;
    // ---- its values and their messages
    qc_range range = {};
    std::span<const qc_choice> choices = {};
    std::size_t choice_length = 0;  ///< characters of the word compared with a choice (0: all)
    std::string_view missing = {};    ///< no value given (or a blank file name)
    std::string_view malformed = {};  ///< a word that is not a value of the row (empty: refused)
    std::string_view refused = {};    ///< a value refused (a whole value below its range)
    std::string_view above = {};      ///< a whole value above its range (empty: refused)
    std::string_view not_found = {};  ///< a file that is not there
    /// A file that must not be the one of another option (its name and its switch).
    std::string qc_context::* other_file = nullptr;
    bool qc_context::* other_given = nullptr;
    qc_action then = qc_action::none;      ///< after the form's part
    qc_action off_then = qc_action::none;  ///< for the off spelling (otherwise flag := false)
    /// The outputs the option brings (each output is brought by one row).
    qc_output_set outputs = {};
};

inline constexpr std::string_view kNoValue = " : No value supplied.";
inline constexpr std::string_view kNotANumber = " : invalid value; not a number";
inline constexpr std::string_view kNotACode = " : Invalid flag code. Integer values or \"all\" only.";
inline constexpr std::string_view kCodeRange = " : Invalid flag code. The value should be >=1 and <=";  // and the count
inline constexpr qc_range kOpenUnit = {0.0, 1.0, false, false};   // 0 < x < 1
inline constexpr qc_range kUnitRate = {0.0, 1.0, false, true};    // 0 < x <= 1

inline constexpr qc_option_row kOptionRows[] = {
    {.names = {"--marker", "--snpfile"}, .shown = 1, .help = "1 mfile:  marker file", .help_at = 10,
     .form = qc_form::file, .flag = &qc_context::marker_file_given, .text = &qc_context::marker_file,
     .missing = " : No marker file supplied.", .not_found = " : Marker file not found.",
     .outputs = outputs_of({qc_output::frequencies, qc_output::hwe, qc_output::recalculated_frequencies,
                            qc_output::low_call_rate})},
    {.names = {"--snpfile-header"}, .help = "1 n:  skip first n lines as header", .help_at = 20,
     .form = qc_form::whole, .number = &qc_context::marker_header_lines, .range = {1, kI4Max},
     .missing = kNoValue, .refused = " : invalid value or out of range; header<1",
     .above = " : invalid value or out of range; header>2147483647"},
    {.names = {"--xrefid"}, .help = "1 xfile:  XrefID file; assumed renumbered pedigree", .help_at = 60,
     .form = qc_form::file, .flag = &qc_context::xrefid_file_given, .text = &qc_context::xrefid_file,
     .missing = " : No XrefID file supplied.", .not_found = " : XrefID file not found.",
     .then = qc_action::integer_ids},
    {.names = {"--map", "--mapfile", "--chrinfo"}, .shown = 1, .help = "1 cfile:  read map file", .help_at = 30,
     .form = qc_form::file, .flag = &qc_context::map_file_given, .text = &qc_context::map_file,
     .missing = " : No map file supplied.", .not_found = " : Map file not found."},
    {.names = {"--ffile", "--maffile", "--freqfile"}, .shown = 1, .help = "1 ffile:  read MAF file", .help_at = 40,
     .form = qc_form::file, .flag = &qc_context::maf_file_given, .text = &qc_context::maf_file,
     .missing = " : No maf file supplied.", .not_found = " : MAF file not found."},
    {.names = {"--ped", "--pedfile"}, .shown = 1, .help = "1 pfile:  pedigree file", .help_at = 50,
     .form = qc_form::file, .flag = &qc_context::pedigree_file_given, .text = &qc_context::pedigree_file,
     .missing = " : No pedigree file supplied.", .not_found = " : Pedigree file not found.",
     .outputs = outputs_of({qc_output::conflicts, qc_output::loop_picture})},
    {.names = {"--qcfile", "--statfile", "--statusfile"}, .shown = 1,
     .help = "1 qfile:  read QC status from a file instead of computing", .help_at = 70, .form = qc_form::file,
     .flag = &qc_context::status_file_given, .text = &qc_context::status_input_file,
     .missing = " : No QC file supplied.", .not_found = " : QC file not found."},
    {.names = {"--qc"}, .help = "2 {items}:* quality control; see --long-help for details", .off = "--no-qc",
     .help_at = 80, .form = qc_form::custom, .missing = " : No QC-items supplied.", .refused = " : unknown QC item",
     .then = qc_action::qc_items, .off_then = qc_action::no_checks,
     .outputs = outputs_of({qc_output::h2gc, qc_output::ordering})},
    {.names = {"--crm", "--callrate"}, .help = "2 n:  call rate for markers; default=0.90", .help_at = 90,
     .form = qc_form::real, .flag = &qc_context::qc_crm, .real = &qc_context::crm_threshold, .range = kUnitRate,
     .missing = " : No call rate supplied.", .refused = " : invalid value or out of range; 0<crm<=1"},
    {.names = {"--cra", "--callrateanim"}, .help = "2 n:  call rate for animals; default=0.90", .help_at = 100,
     .form = qc_form::real, .flag = &qc_context::qc_cra, .real = &qc_context::cra_threshold, .range = kUnitRate,
     .missing = " : No call rate supplied.", .refused = " : invalid value or out of range; 0<cra<=1"},
    {.names = {"--maf", "--minfreq"}, .help = "2 n:  minimum allele frequency; default=0.05", .help_at = 110,
     .form = qc_form::real, .flag = &qc_context::qc_maf, .real = &qc_context::maf_threshold,
     .range = {0.0, 0.5, false, true}, .missing = kNoValue, .refused = " : invalid value or out of range; 0<maf<=0.5"},
    {.names = {"--hwe"}, .help = "2 n:  check for Hardy-Weinberg equilibrium", .help_at = 120,
     .form = qc_form::real, .flag = &qc_context::qc_hwe, .real = &qc_context::hwe_threshold,
     .range = {.low = 0.0, .low_in = false}, .missing = kNoValue, .refused = " : invalid value or out of range; 0<hwe"},
    {.names = {"--hwep"}, .form = qc_form::real, .flag = &qc_context::qc_hwe, .real = &qc_context::hwe_p_threshold,
     .range = kOpenUnit, .missing = kNoValue, .refused = " : invalid value or out of range; 0<hwep<1.0"},
    {.names = {"--trio"}, .help = ">2:  Mendelian check with sire-dam-progeny combination", .off = "--no-trio",
     .help_at = 140, .form = qc_form::flag, .flag = &qc_context::trio},
    {.names = {"--duo"}, .form = qc_form::flag, .flag = &qc_context::trio, .flag_on = false},
    {.names = {"--bound-h2gc"}, .form = qc_form::custom, .range = kOpenUnit, .missing = " : No values supplied.",
     .malformed = " : invalid values for heritability", .refused = " : invalid value or out of range; 0<h2gc<1.0",
     .then = qc_action::h2gc_bounds},
    {.names = {"--exclude-marker-list"}, .help = "2 file:  marker positions to be removed immediately",
     .help_at = 190, .form = qc_form::file, .flag = &qc_context::exclude_marker_list_given,
     .text = &qc_context::exclude_marker_list_file, .missing = " : No marker-list file supplied.",
     .not_found = " : Marker-list file not found."},
    {.names = {"--exclude-animal-list"}, .help = "2 file:  animal ID to be removed immediately", .help_at = 200,
     .form = qc_form::file, .flag = &qc_context::exclude_animal_list_given,
     .text = &qc_context::exclude_animal_list_file, .missing = " : No animal-list file supplied.",
     .not_found = " : Animal-list file not found."},
    {.names = {"--skip-marker-list"}, .help = "2 file:  marker positions to be skipped (temporarily excluded) in QC",
     .help_at = 170, .form = qc_form::file, .flag = &qc_context::skip_marker_list_given,
     .text = &qc_context::skip_marker_list_file, .missing = " : No marker-list file supplied.",
     .refused = " : Same as the \"excluded marker\" file.", .not_found = " : Marker-list file not found.",
     .other_file = &qc_context::exclude_marker_list_file, .other_given = &qc_context::exclude_marker_list_given},
    {.names = {"--skip-animal-list"}, .help = "2 file:  animal ID (same as pedigree if supplied) to be skipped in QC",
     .help_at = 180, .form = qc_form::file, .flag = &qc_context::skip_animal_list_given,
     .text = &qc_context::skip_animal_list_file, .missing = " : No animal-list file supplied.",
     .refused = " : Same as the \"excluded animal\" file.", .not_found = " : Animal-list file not found.",
     .other_file = &qc_context::exclude_animal_list_file, .other_given = &qc_context::exclude_animal_list_given},
    {.names = {"--remove-markers"}, .help = "2 :* remove unqualified markers in subsequent QC steps",
     .off = "--no-remove-markers", .help_at = 210, .form = qc_form::flag, .flag = &qc_context::remove_markers},
    {.names = {"--remove-animals"}, .help = "2 :* remove unqualified animals in subsequent QC steps",
     .off = "--no-remove-animals", .help_at = 220, .form = qc_form::flag, .flag = &qc_context::remove_animals},
    {.names = {"--check-identity"},
     .help = "3 [file]:  check identical genotypes; compare within snpfile if no [file] specified", .help_at = 300,
     .form = qc_form::file_optional, .flag = &qc_context::check_identity, .text = &qc_context::identity_marker_file,
     .missing = " : No marker file supplied.", .not_found = " : Marker file not found.",
     .outputs = outputs_of({qc_output::identity})},
    {.names = {"--threshold-identity"}, .help = "3 n:  criteria of identity = #matched/#compared excluding missing",
     .help_at = 310, .form = qc_form::real, .real = &qc_context::identity_threshold, .range = kOpenUnit,
     .missing = kNoValue, .refused = " : invalid value or out of range; 0<threshold<1"},
    {.names = {"--num-markers-identity", "--random-markers-identity"}, .shown = 1,
     .help = "3 n:  use random n markers for identity checks", .help_at = 320, .form = qc_form::whole,
     .number = &qc_context::identity_random_markers, .range = {0, kI4Max}, .missing = kNoValue,
     .malformed = kNotANumber, .refused = " : invalid value or out of range; 0<=N",
     .above = " : invalid value or out of range; N<=2147483647"},
    {.names = {"--subset-file-identity", "--fixed-markers-identity"}, .shown = 1,
     .help = "3 file:  use a subset of markers in the file for identity checks", .help_at = 330,
     .form = qc_form::file, .text = &qc_context::identity_subset_file, .missing = " : No file name supplied.",
     .not_found = " : Subset-marker file not found.", .then = qc_action::subset_by_file},
    {.names = {"--save-markers-identity"}, .help = ">3:  save the randomly sampled markers used in identity checks",
     .help_at = 340, .form = qc_form::flag, .flag = &qc_context::save_identity_markers,
     .outputs = outputs_of({qc_output::identity_markers})},
    {.names = {"--check-format"}, .help = "2 :* check file format precisely", .off = "--no-check-format",
     .help_at = 230, .form = qc_form::flag, .flag = &qc_context::check_format},
    {.names = {"--outcallrate"}, .help = ">2:  save detailed call rate for markers and animals", .help_at = 240,
     .form = qc_form::flag, .flag = &qc_context::out_call_rate,
     .outputs = outputs_of({qc_output::marker_call_rate, qc_output::animal_call_rate})},
    {.names = {"--number_parent_progeny_evaluations", "--number-parent-progeny-evaluations"},
     .help = ">2n:  minimum pair of parent-progeny conflicts", .help_at = 250, .form = qc_form::whole,
     .number = &qc_context::min_parent_progeny_pairs, .range = {1, kI4Max}, .missing = kNoValue,
     .refused = " : invalid value or out of range; 0<number_parent_progeny_evaluations",
     .above = " : invalid value or out of range; number_parent_progeny_evaluations<=2147483647"},
    {.names = {"--exclusion_threshold", "--exclusion-threshold"},
     .help = ">2n:  error rate for parent-progeny in parentage", .help_at = 260, .form = qc_form::real,
     .real = &qc_context::exclusion_threshold, .range = kOpenUnit, .missing = kNoValue,
     .refused = " : invalid value or out of range; 0<exclusion_threashold<1.0"},
    {.names = {"--exclusion_threshold_snp", "--exclusion-threshold-snp"},
     .help = ">2n:  error rate for markers in parentage", .help_at = 270, .form = qc_form::real,
     .real = &qc_context::exclusion_threshold_snp, .range = kOpenUnit, .missing = kNoValue,
     .refused = " : invalid value or out of range; 0<exclusion_threashold_snp<1.0"},
    {.names = {"--outparent_progeny", "--outparent-progeny"}, .help = ">2:  save all parent-progeny comparisons",
     .help_at = 280, .form = qc_form::flag, .flag = &qc_context::out_parent_progeny,
     .outputs = outputs_of({qc_output::all_conflicts})},
    {.names = {"--out_snp_exclusion_error_rate", "--out-snp-exclusion-error-rate"},
     .help = ">2:  save all Mendelian conflicts for markers", .help_at = 290, .form = qc_form::flag,
     .flag = &qc_context::out_snp_error_rate, .outputs = outputs_of({qc_output::marker_errors})},
    {.names = {"--sex-chr"}, .help = "4 n..:  sex chromosome ID(s)", .help_at = 350, .form = qc_form::integers,
     .number = &qc_context::n_sex_chromosomes, .list = &qc_context::sex_chromosomes,
     .missing = " : No chromosome numbers supplied.", .malformed = " : Invalid chromosome number. Integer value only."},
    {.names = {"--exclude-chr"}, .help = "4 n..:  chromosome ID(s) to be removed immediately", .help_at = 370,
     .form = qc_form::integers, .number = &qc_context::n_exclude_chromosomes,
     .list = &qc_context::exclude_chromosomes, .missing = " : No chromosome numbers supplied.",
     .malformed = " : Invalid chromosome number. Integer value only."},
    {.names = {"--skip-chr"}, .help = "4 n..:  chromosome ID(s) to be skipped in QC", .help_at = 360,
     .form = qc_form::integers, .number = &qc_context::n_skip_chromosomes, .list = &qc_context::skip_chromosomes,
     .missing = " : No chromosome numbers supplied.", .malformed = " : Invalid chromosome number. Integer value only."},
    {.names = {"--halt-on-warning"}, .help = "7 :  stop on warning (default: keep going with minor issues)",
     .help_at = 420, .form = qc_form::flag, .flag = &qc_context::halt_on_warning},
    {.names = {"--fastread"}, .help = "7 :  read marker files quickly", .help_at = 440, .form = qc_form::flag,
     .flag = &qc_context::fast_read},
    {.names = {"--marker-storage"}, .help = "7 {type}:  format on memory storage; type={pack,int,real} default=pack",
     .help_at = 450, .form = qc_form::choice, .text = &qc_context::storage, .choices = kStorages,
     .missing = " : No storage type specified.", .refused = " : Illegal stotage type."},
    {.names = {"--num-threads"}, .help = "7 n:  number of threads used for OpenMP; default=1", .help_at = 470,
     .form = qc_form::custom, .number = &qc_context::num_threads, .range = {1, kI4Max},
     .missing = " : No threads supplied.", .refused = " : the number of threads invalid.",
     .then = qc_action::threads},
    {.names = {"--gzip-level"}, .help = ">7:  gzip compression level", .help_at = 460, .form = qc_form::integer,
     .number = &qc_context::gzip_level, .range = {0, 9}, .missing = " : No level supplied.",
     .refused = " : the invalid level."},
    {.names = {"--ped-depth"}, .form = qc_form::custom, .number = &qc_context::pedigree_depth,
     .range = {kI4Min, kI4Max}, .missing = " : No pedigree depth supplied.", .refused = " : Pedigree depth invalid.",
     .then = qc_action::ped_depth},
    {.names = {"--ped-position"}, .help = "5 a,s,d:  position of animal, sire, and dam ID; default=1,2,3",
     .help_at = 390, .form = qc_form::custom, .range = {kI4Min, kI4Max}, .missing = " : No positions supplied.",
     .malformed = " : invalid position specifi" "cation.", .then = qc_action::ped_positions},
    {.names = {"--upg"}, .help = "5 type:  definition of unknown parents groups (default=\"zero+negative\")",
     .help_at = 400, .form = qc_form::choice, .text = &qc_context::upg_rule, .choices = kUpgRules,
     .choice_length = 10, .missing = " : No UPG definition supplied.",
     .refused = " : invalid keyword for UPG definition."},
    {.names = {"--save-log"}, .help = "8 file:* save log file; default=zetqon.log", .off = "--no-save-log",
     .help_at = 480, .form = qc_form::name, .text = &qc_context::log_file,
     .missing = " : No name of log file supplied.", .off_then = qc_action::log_off,
     .outputs = outputs_of({qc_output::log})},
    {.names = {"--save-status"}, .help = "8 file:* save QC status; default=zetqon.status", .off = "--no-save-status",
     .help_at = 490, .form = qc_form::name, .flag = &qc_context::save_status, .text = &qc_context::status_file,
     .missing = " : No name of status file supplied.", .off_then = qc_action::status_off,
     .outputs = outputs_of({qc_output::status})},
    {.names = {"--save-clean"}, .help = "8 [suffix]:  save qualified files with the suffix; default=\"_clean\"",
     .off = "--no-save-clean", .help_at = 500, .form = qc_form::name_optional, .flag = &qc_context::save_clean,
     .text = &qc_context::clean_suffix, .refused = "\" : empty suffix not allowed.",
     .outputs = outputs_of({qc_output::clean_markers, qc_output::removed_markers, qc_output::removed_animals,
                            qc_output::clean_map, qc_output::clean_xrefid})},
    {.names = {"--cleanup-marker-flags"}, .help = "8 n..:  flags for markers being removed from clean files; default=all",
     .help_at = 510, .form = qc_form::codes,
     .codes = [](qc_context& s) { return std::span<i4>(s.cleanup_marker_flags); }, .missing = " : No flags supplied.",
     .malformed = kNotACode, .refused = kCodeRange},
    {.names = {"--cleanup-animal-flags"}, .help = "8 n..:  flags for animals being removed from clean files; default=all",
     .help_at = 520, .form = qc_form::codes,
     .codes = [](qc_context& s) { return std::span<i4>(s.cleanup_animal_flags); }, .missing = " : No flags supplied.",
     .malformed = kNotACode, .refused = kCodeRange},
    {.names = {"--dry-run"}, .help = "7 :  show tasks to be performed; no computations", .help_at = 430,
     .form = qc_form::flag, .flag = &qc_context::dry_run, .then = qc_action::no_log_channel},
    {.names = {"--debug"}, .help = ">9n:  set debug level to n (default=0)", .help_at = 530, .form = qc_form::integer,
     .number = &qc_context::debug_level, .range = {kI4Min, kI4Max}, .missing = " : No debug level supplied.",
     .refused = " : invalid debug level."},
    // Read by qc_get_cmdarg from the command line alone, before the rest.
    {.names = {"--script"}, .help = "7 file:  read options from the file; overwritten with command-line options",
     .help_at = 410, .form = qc_form::early},
    {.names = {"--version"}, .help = "9 :  show version", .help_at = 540, .form = qc_form::early},
    {.names = {"--help"}, .help = "9 :  show help", .help_at = 550, .form = qc_form::early},
    {.names = {"--long-help"}, .help = "9 :  show help, all options, and details", .help_at = 560,
     .form = qc_form::early},
};

/// Where a row's help entry is shown.
enum class qc_help_place { help, long_help, neither };
constexpr qc_help_place qc_help_shown(const qc_option_row& r) {
    return r.help.empty() ? qc_help_place::neither : r.help.front() == '>' ? qc_help_place::long_help : qc_help_place::help;
}

consteval bool option_rows_hold_together() {
    std::uint32_t brought = 0;
    for (std::size_t i = 0; i < std::size(kOptionRows); ++i) {
        const qc_option_row& r = kOptionRows[i];
        if (r.names[0].empty() || r.shown >= r.names.size() || r.names[r.shown].empty()) return false;
        if (r.help.empty() != (r.help_at == 0)) return false;  // a place exactly for a shown row
        for (std::size_t j = 0; j < i; ++j)
            if (r.help_at != 0 && kOptionRows[j].help_at == r.help_at) return false;
        if ((brought & r.outputs.bits) != 0) return false;  // each output brought by one row
        brought |= r.outputs.bits;
    }
    return brought == (1u << qc_output_count) - 1u;  // and every output by some row
}
static_assert(option_rows_hold_together(),
              "each row a first spelling and a shown one, a unique help place when shown, and its own outputs");

/// A name looked up by qc_get_cmdarg itself: a row and whether it is the row's off spelling.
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
