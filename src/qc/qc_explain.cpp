// The diagnosis of a failed step and the fatal stop of ZETQON.
#include <string>
#include <vector>

#include "qc/detail/qc_files.hpp"
#include "qc/qc_steps.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::qc {

namespace {

// Turns the name of a failed routine and its status code into readable messages, prints them, and
// then either stops the program or hands control back. Both public error functions go through
// explain, which asks diagnosis for the texts and passes them to qc_message in order. Long format
// descriptions are built once and kept, while texts that name files are put together per call from
// the context. The cause of a failed open travels separately: a caller can fetch it with
// qc_failed_open and hand it in, and the texts then carry it.
constexpr std::string_view kNoMemory = "  Memory allocation error - no memory available.";
// Fallback for a failed open when no failure record was handed in; with a record, diagnosis names
// the file and the reason instead.
constexpr std::string_view kCannotOpenGuess = "  The file cannot be opened. Wrong file name or broken.";
// Answer for a status that a branch of diagnosis does not recognize, so an unknown code still
// yields a message and not an empty list.
constexpr std::string_view kUnexpected = "  Something wrong. Please report the issue to the developers.";

// Spacer row for the map header text: a row of 71 blanks, not an empty line.
const std::string kBlank71(71, ' ');

// Makes one message out of several lines, with a newline between them and none at the end. This
// differs from returning several strings from diagnosis, where each string becomes its own
// qc_message call.
std::string join(std::initializer_list<std::string_view> lines) {
    std::string t;
    for (auto l : lines) {
        // The test is on the text so far, not on the position in the list, so empty strings at the
        // front leave no blank line: "", "a", "b" gives "a\nb", while "a", "", "b" keeps the empty
        // middle line.
        if (!t.empty()) t += '\n';
        t += l;
    }
    return t;
}

using detail::quoted;

// Shown for status -2 of qc_genomic_check_map. The static is built at the first call and later
// calls return the same string, so the reference stays valid after the return.
const std::string& map_header_text() {
    static const std::string t = join({
        "  Wrong file format. The KORVANE programs accept the following format for a map with header.",
        "    * Each line should contain at least 3 columns (no specific order):",
        "      marker name, chromosome number, and physical location",
        kBlank71,
        "    * Columns positions are identified by keywords:    ",
        "      SNP_ID -> identification of the SNP (alphanumeric)  ",
        "      CHR    -> chromosome (numeric)   ",
        "      POS    -> position (numeric)  ",
        kBlank71,
        "    * Extra columns are accepted ",
        "    * The number of lines should be same to the number of markers.",
    });
    return t;
}

// The headerless counterpart of the text above, given for every status of qc_genomic_read_map
// other than -1.
const std::string& map_text() {
    static const std::string t = join({
        "  Wrong file format. The KORVANE programs accept the following format for a map.",
        "    * Each line should contain at least 3 columns:",
        "      marker ID, chromosome number, and physical location",
        "    * All 3 columns should be integer numbers.",
        "    * The 4th column is optional and can contain comments.",
        "    * The number of lines should be same to the number of markers.",
    });
    return t;
}

// Given for qc_mismatch_map whatever the status is. Unlike the two map texts above, its first line
// has no two-blank indent.
const std::string& map_mismatch_text() {
    static const std::string t = join({
        "The map file is invalid for the marker file.",
        "The KORVANE programs accept the following format.",
        "  * Each line must have 3 or 4 fields (columns).",
        "     1) marker ID",
        "     2) chromosome number",
        "     3) physical position",
        "     4) marker name (optional)",
        "  * The first 3 fields must be positive integer numbers.",
        "  * The number of lines must be the same to the number of markers.",
    });
    return t;
}

// Serves statuses 1 to 15 of the four marker parsing routines. The blanks inside the examples
// carry the meaning and must survive edits: in correct example 1 the text before the genotypes is
// 5+7+2, 6+6+2 and 4+8+2 characters, so each genotype string starts in column 15. In wrong example
// 1 the starts are columns 13, 12 and 14.
const std::string& marker_text() {
    static const std::string t = join({
        "  Wrong file format. The KORVANE programs accept the following text format",
        "  for markers.",
        "    * Each line should contain at least 2 fields: animal ID and genotypes.",
        "      The animal ID should be the 1st field and the genotypes should be in",
        "      the last field. Any other fields will be accepted.",
        "    * The fields should be separated with at least 1 white space.",
        "    * The animal ID should be right-aligned.",
        "    * The width of genotypes must be fixed.",
        "    * The last field (genotypes) should start with the same position i.e. fixed format.",
        "    * Any characters will be allowed for IDs.",
        "    * For integer genotypes, only 0, 1, 2, 3, 4, and 5 will be allowed.",
        "    * For real genotypes, a floating-pint format (e.g. 2.00) will be allowed.",
        "    * You must not insert any spaces between genotypes.",
        "    * Empty line is not allowed.",
        "  Correct example 1)",
        "     AN001XX  02101251021100",
        "      AN002Y  12201215020115",
        "    AN003ZZZ  12201215020115",
        "  Correct example 2)",
        "     AN001XX   64 02101251021100",
        "      AN002Y  124 12201215020115",
        "    AN003ZZZ    7 12201215020115",
        "  Correct example 3)",
        "     AN001XX 1.000.002.001.00",
        "      AN002Y 0.001.002.001.00",
        "    AN003ZZZ 1.012.001.990.05",
        "  Wrong example 1) non-fixed format",
        "    AN001XX 02101251021100",
        "    AN002Y 12201215020115",
        "    AN003ZZZ 12201215020115",
        "  Wrong example 2) different length",
        "     AN001XX  021012510",
        "      AN002Y  12201215020115",
        "    AN003ZZZ  122012150201",
        "  Wrong example 3) unnecessary spaces",
        "     AN001XX 0 2 1 0 1 2 5 1 0 2 1 1 0 0",
        "      AN002Y 1 2 2 0 1 2 1 5 0 2 0 1 1 5",
        "    AN003ZZZ 1 2 2 0 1 2 1 5 0 2 0 1 1 5",
    });
    return t;
}

/// The diagnosis of (routine, status) as messages (each a text of one or more lines); f: the
/// file that could not be opened and why, for a status that says so.
std::vector<std::string> diagnosis(const qc_context& s, std::string_view r, i4 st, const qc_open_failure& f) {
    // Wraps a text as a single message, copying it, so temporaries such as the result of join can
    // be passed. The branches below are tried by exact routine name and each one returns for every
    // status, so a named routine never falls through to the general codes at the end.
    const auto one = [](std::string_view t) { return std::vector<std::string>{std::string(t)}; };
    // A file that could not be opened: named, with the reason, where it is known.
    const std::string cannot_open =
        f ? "  The file " + quoted(f.file) + " cannot be opened: " + f.why + "." : std::string(kCannotOpenGuess);
    // Adds the cause of the failed open to a text that already names its file; without a failure
    // record the text comes back unchanged.
    const auto reason = [&](std::string_view text) { return qc_with_reason(text, f); };
    // Ending for branches whose leftover codes are either a failed open or unknown. Both callers
    // use the default, so -1 gives the open message and any other status the unexpected one.
    const auto pick = [&](i4 cannot_open_status = -1) {
        return st == cannot_open_status ? one(cannot_open) : one(kUnexpected);
    };
    // Its one failure is the open, whose status it returns.
    if (r == "qc_count_line") return one(cannot_open);
    // The status is not looked at: whatever nonzero value arrives, the missing option is reported.
    if (r == "qc_run")  // a run on a QC file without clean files to write (a warning)
        return one("  The option --save-clean is not given: no clean file is written.");
    if (r == "qc_count_gzip_line") {
        if (st == 1) return one("  Invalid file: empty or non-existent.");
        return pick();
    }
    if (r == "qc_genomic_check_map") {
        if (st == -2) return one(map_header_text());
        if (st == 1) return one("  No effective information in map file.");
        return pick();
    }
    // Codes other than -1 and -2 all count as a bad line, so a new status added to this routine
    // would get the ID message unless it is given its own test here.
    if (r == "qc_pedigree_parse_text_quick") {
        if (st == -1) return one(cannot_open);
        if (st == -2) return one("  Internal error. Please inform the author this problem.");
        return one(join({"  All the animal, sire, and dam IDs are not in this line.", "  It is a wrong file format."}));
    }
    if (r == "qc_genomic_genotype_file_format") {
        if (st == 1) return one("  Gzipped genotype file is not supported in this system.");
        return one(kUnexpected);
    }
    if (r == "qc_quick_checks" || r == "qc_genomic_checks" || r == "qc_genomic_read") {
        if (st == 1) return one("  This file container/format is not supported yet.");
        return one(kUnexpected);
    }
    // The subset codes 252 to 254 return two or three separate messages, whereas the other codes
    // return one.
    if (r == "qc_check_genomic_identity") {
        switch (st) {
            case -1: return one("  ErrorCode = -1: Invalid argments.");
            case -2: return one("  ErrorCode = -2: Invalid argments.");
            case 252:
                return {"  All or zero markers in the user-supplied subset file.", "  Please check the subset-marker file."};
            case 253:
                return {"  The number of subset markers is incorrect.",
                        "  If using the use-supplied subset in file, please check ducplicated lines in the file.",
                        "  Otheriwse, please contact the developer about this message."};
            case 254:
                return {"  The user-supplied subset file seems to be incorrect.",
                        "  If you use a map file, the subset file must have the same format as the map file.",
                        "  Otherwise, the file should contain the position of marker per line."};
            default: return one(kUnexpected);
        }
    }
    // As with the quick parser, -1 and -2 are singled out and every other code gets one text that
    // covers two causes, a field not found and a repeated animal.
    if (r == "qc_pedigree_load") {
        if (st == -1) return one(cannot_open);
        if (st == -2) return one("  Internal error. Please inform the author this problem.");
        return one(join({"  The program connt find the target field (colum). Or, the animal",
                         "  is found repeatedly in this pedigree file."}));
    }
    if (r == "qc_pedigree_load_integer") {
        if (st == -1) return one(cannot_open);
        return one("  Invalid animal, sire, or dam ID. The ID should be positive integer.");
    }
    // Status is ignored here and in the loop check below, since each has one text for its finding.
    if (r == "qc_pedigree_check_siredam")
        return one(join({"  Some parents appear in the both sire and dam field.",
                         "  A simple correction will be to force such animals apper",
                         "  in a particular filed (sire or dam)."}));
    if (r == "qc_pedigree_check_loops")
        return one(join({"  An animal is recongized as its ancestor. It means there is an loop",
                         "  in pedigree list. The option --dot-file produces a \"DOT\" file to draw",
                         "  pedigree image with GraphViz (https://graphviz.org/)."}));
    if (r == "qc_genomic_read_map") {
        if (st == -1) return one(cannot_open);
        return one(map_text());
    }
    // The plain and gzip readers, quick and full, share one set of status codes, so a code changed
    // in one of the four has to keep its meaning in the others.
    if (r == "qc_genomic_parse_text_quick" || r == "qc_genomic_parse_text_all" ||
        r == "qc_genomic_parse_gzip_text_quick" || r == "qc_genomic_parse_gzip_text_all") {
        if (st == -1) return one(cannot_open);
        if (st == -2) return one("  Wrong file format. The file may not be a text file.");
        if (st == -3) return one("  File is empty or it does not have genotypes.");
        // The whole range 1 to 15 gets the same full format description, without telling which
        // rule was broken; 16 or -4, for example, ends in the unexpected message.
        if (st >= 1 && st <= 15) return one(marker_text());
        return one(kUnexpected);
    }
    if (r == "qc_mismatch_xrefid")
        return one(join({"The XrefID file is not generated from the marker file.",
                         "You might specify an incorrect file. Or, either file may be broken."}));
    if (r == "qc_mismatch_map") return one(map_mismatch_text());
    if (r == "qc_mismatch_maf")
        return one(join({"The MAF file must have 2 columns: marker number (integer) and allele frequency (real number).",
                         "The number of lines must be the same to the number of markers."}));
    if (r == "qc_genomic_check_sex_chromosome")
        return one("Specified sex-chromosome numbers are not included in the map file.");
    if (r == "qc_genomic_read_xrefid") {
        if (st == -1) return one(cannot_open);
        return one(join({"The XrefID file contains non-integer values in the first column.",
                         "It doesn't happen unless you edit the file. The file may be broken.",
                         "Or, you just specified wrong files."}));
    }
    if (r == "qc_additional_file_checks") {
        // Shared pieces used by several cases below; they are copied into the returned vector, so
        // returning them from this scope is fine.
        const std::string lists = join({"The list must have either", "    1) the same format to the map file",
                                        "    2) one column with SNP names."});
        const std::string pos = "The list must have an integer number corresponding to the position of marker";
        const std::string xref = "The list must have the same format to the XrefID file.";
        switch (st) {
            case -4: return {"Illegal format in a list file.", lists};
            // Three different codes all mean a file that did not open, so the text relies on the
            // failure record to tell which file it was.
            case -2: case -1: case 13: return one(cannot_open);
            case 1:
                return {"The marker list has an illegal format in the 1st column.", pos,
                        "because you do not use a map file."};
            // Differs from case 1 in the cause: there the column is not in a legal format, here
            // the number is an integer but not positive.
            case 2:
                return {"The marker list has an illegal (non-positive) integer in the 1st column.", pos,
                        "because you do not use a map file."};
            case 3: return one("Illegal format in a map file.");
            case 4: return {"Illegal format in a list file.", "The list must have the same format to the map file."};
            case 5:
                return {"The animal list has an illegal format in the 1st column.",
                        "The list must have animal IDs used in marker and pedigree files."};
            case 6: return {"Illegal format in a list file.", xref};
            case 7: return {"Illegal (zero or negative) number in a list file.", xref};
            case 8:
                return {"Map file not supplied.",
                        "The map file is required to exclude markers on specific chromosomes."};
            case 11:
                return {"Some markers are defined both in \"exclude\" and \"skip\" lists.",
                        "Such a marker should be in either one of them."};
            case 12:
                return {"Some animals are defined both in \"exclude\" and \"skip\" lists.",
                        "Such an animal should be in either one of them."};
            default: return one(kUnexpected);
        }
    }
    if (r == "qc_genomic_read_text_markers") {
        switch (st) {
            case -1: return one(cannot_open);
            // Both codes share one message of six lines. The text refers to duplicates already
            // displayed, so it is meant to follow earlier output.
            case -3: case -2:
                return one(join({"The number of genotyped animals is not correcly determined.",
                                 "This is mainly due to duplicated genotype ID; the duplications",
                                 "have already displayed. Or, there is a format problem and try",
                                 "--check-format if you didn't use it.",
                                 "If none of above diagnoses helps, it could be a bug and please",
                                 "report this issue to the developers."}));
            case -4: return one("Programming error - no output is specified.");
            case -5: return one("Fast-read is effective only for packed storage.");
            case -6: return one("Error in stream reading.");
            // The memory code is repeated here because the default below would otherwise take it,
            // and the general -255 test at the end of the function is out of reach for this
            // routine.
            case -255: return one(kNoMemory);
            default:
                return one(join({"An illegal format was found. Try --check-format to find what is",
                                 "the problem in this line. If you have already used it and got this",
                                 "message, please report it to the developers - it may be a bug."}));
        }
    }
    if (r == "qc_read_quality_status") {
        if (st == status_file_not_opened) return one(cannot_open);
        if (st == status_file_not_applicable)
            return {"The QC file is not applicable to the current marker file.", "Recreate a QC file."};
        if (st == status_file_other_files)
            return {"The QC file was made from other files: its animal IDs are not those of the current marker file.",
                    "Recreate a QC file."};
        // Any remaining code is taken as a damaged file, and the number is added to the text so
        // that the exact status can still be told.
        return one("The QC file is broken. Invalid format. Status=" + text::itoa(st));
    }
    if (r == "qc_write_clean_files") {
        // Second message for files that are to be written (-7, -5, -3, -2 and -1). The cases for
        // input files (-9, -6 and -4) leave it out, because disk space has no bearing on reading.
        const std::string check = "Check the permission or disk space.";
        switch (st) {
            case -10:
                return one("The marker file " + quoted(s.marker_file) +
                           " has fewer lines or a line that cannot be read for the clean file.");
            // The file name is already part of the text, so only the cause is folded in through
            // reason, and not the general cannot_open message, which would name the file again.
            case -9: return one(reason("The marker file " + quoted(s.marker_file) + " cannot be opened again."));
            case -8:
                return {"The map clean file " + quoted(s.clean_map_file) + " cannot be created.",
                        "Illegal chromosome code or physical position were detected."};
            case -7: return {reason("The map clean file " + quoted(s.clean_map_file) + " cannot be opened."), check};
            case -6: return one(reason("The map file " + quoted(s.map_file) + " cannot be opened."));
            case -5:
                return {reason("The XrefID clean file " + quoted(s.clean_xrefid_file) + " cannot be opened."), check};
            case -4: return one(reason("The XrefID file " + quoted(s.xrefid_file) + " cannot be opened."));
            case -3:
                return {reason("The removed-marker report file " + quoted(s.removed_markers_file) + " cannot be opened."),
                        check};
            case -2:
                return {reason("The removed-animal report file " + quoted(s.removed_animals_file) + " cannot be opened."),
                        check};
            case -1: return {reason("The SNP clean file " + quoted(s.clean_marker_file) + " cannot be opened."), check};
            case 1: return one("The SNP file format is not supported for clean file.");
            default: return one(kUnexpected);
        }
    }
    // Any nonzero status is reported as a result file that could not be created, with the cause
    // added when the failure record is given.
    if (r == "qc_write_identity_file")
        return {reason("The result file " + quoted(s.identity_file) + " cannot be created."),
                "Check that the name is not a directory, the permission and the disk space."};
    if (r == "qc_read_secondary_genomic_data") {
        if (st == 1)
            return one(join({"The secondary marker file " + quoted(s.identity_marker_file) +
                                 " has a different format from the primary marker file.",
                             "Two files must have the same number of markers."}));
        return one(kUnexpected);
    }
    // General codes for routines without a branch of their own: -1 for a failed open and -255 for
    // lack of memory. A routine that gets a branch above must handle these two itself if it can
    // return them.
    if (st == -1) return one(cannot_open);
    if (st == -255) return one(kNoMemory);
    return one(kUnexpected);
}

}  // namespace

namespace {

// Common end of both public functions. It returns normally for status 0, with explanations turned
// off, for the one routine exempted below, and for a warning that is not set to halt; otherwise it
// goes on to the stop.
void explain(qc_context& s, std::string_view routine, i4 status, bool warning, const qc_open_failure& failure) {
    // With explain_errors off, even a real error prints nothing and does not stop here, so the
    // caller gets control back and has to deal with the status itself.
    if (status == 0 || !s.explain_errors) return;
    const i4 sl = s.screen_level, log = s.log_channel;
    qc_message(">>> Diagnosis", sl, log, 1);
    const std::string_view r = text::trim(routine);
    // Placed after the heading and before the stop: this routine gets the heading line but no
    // text, and the program continues even when halt_on_warning is set.
    if (r == "qc_pedigree_check_missing") return;
    // Order matters, as later messages often continue the sentence or advice of the one before.
    for (const std::string& m : diagnosis(s, r, status, failure)) qc_message(m, sl, log);
    // A warning with halt_on_warning set goes on to the stop just like an error; a status passed
    // with warning false always does.
    if (warning && !s.halt_on_warning) return;
    kx::stop("\nProgram halted.\n");
}

}  // namespace

// The braces select the list overload, which overload resolution prefers for a braced argument.
// Without them this function would call itself without end.
qc_open_failure qc_failed_open(std::string_view file) { return qc_failed_open({file}); }

// Returns the last recorded open failure if it belongs to one of the given files, otherwise an
// empty result. This keeps an unrelated failure from being blamed on the current step.
qc_open_failure qc_failed_open(std::initializer_list<std::string_view> files) {
    // There is one record to compare with, so ask for it soon after the failed step; the order of
    // the files in the list does not affect the result.
    const io::OpenFailure& f = io::last_open_failure();
    // Names are trimmed before the comparison, so padding around a name does not prevent a match.
    // The test for an empty record is needed because a blank name trims to nothing and would
    // otherwise match a record that holds no failure.
    for (const std::string_view file : files)
        if (!f.file.empty() && f.file == text::trim(file)) return f;
    return {};
}

// Puts the cause in front of the closing period: "X cannot be opened." with the cause "no access"
// becomes "X cannot be opened: no access." A text without a final period gets none added.
std::string qc_with_reason(std::string_view text, const qc_open_failure& failure) {
    std::string t(text);
    if (!failure) return t;
    // The emptiness test must come first, since back() on an empty string is undefined.
    const bool period = !t.empty() && t.back() == '.';
    if (period) t.pop_back();
    t.append(": ").append(failure.why);
    if (period) t.push_back('.');
    return t;
}

// For callers without a failure record: the empty one passed on makes open errors use the general
// wording. This is the only overload that can report a warning.
void qc_explain_error(qc_context& s, std::string_view routine, i4 status, bool warning) {
    explain(s, routine, status, warning, {});
}

// For a failed step whose open failure is known. It is always treated as an error, so
// halt_on_warning plays no part.
void qc_explain_error(qc_context& s, std::string_view routine, i4 status, const qc_open_failure& failure) {
    explain(s, routine, status, false, failure);
}

}  // namespace kx::qc
