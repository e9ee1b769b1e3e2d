// The steps of a ZETQON run, each taking the run's qc_context last, and the program itself.
//
// Run order (qc_run): options and their checks; log start and option echo; quick checks,
// genotype checks, genotype read; pedigree step and genotype-pedigree links
// (qc_pedigree.hpp); user lists; identity check; marker checks; animal checks with the
// Mendelian checks; heritability of gene content; frequency recalculation (qc_checks.hpp,
// qc_h2gc.hpp); status file; clean files; memory report, log end, release.  With --statfile
// no check runs: after the genotype checks the status file is read back and the clean files
// are written from it, the genotypes being taken from the marker file again.
//
// Conventions of the steps:
//   - messages go through qc_message with screen_level and log_channel;
//   - a dry run (--dry-run) writes what each step would do to standard output, reads and
//     writes no data file and opens no log; before its steps it stops on every output that
//     the same run without --dry-run could not open (qc_check_output_places);
//   - each step hands the status of every routine it called to qc_explain_error, the only
//     place where a step's failure ends the run: the diagnosis, then "Program halted." and
//     a stop with exit status 1.  The program's top level then ends the log (its last line,
//     "End logs on ..."), and every channel is flushed and closed.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "genomic/gfile/gzip_layer.hpp"
#include "qc/qc_state.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::qc {

inline constexpr std::string_view qc_version = "1.0";

// ---- run frame ---------------------------------------------------------------------------------
/// Stops, naming each one, when an output of the run (qc_run_outputs) could not be opened
/// where the run would make it: a directory at its name, a folder that does not exist or may
/// not be written, a file written in place that may not be written.  The names and their
/// folders are only looked at (links followed to the file a write makes): nothing is made,
/// opened or removed.  For the dry run, whose outputs the real run would write.
void qc_check_output_places(const qc_context& s);
/// Opens the log file (replacing it) and writes its first lines.
void qc_log_start(qc_context& s, std::string_view version);
/// The command line and the lines of the script file, to the log only.
void qc_echo_options(const qc_context& s);
/// Memory held by the record's arrays, in MB.
void qc_memory_usage(const qc_context& s);
/// "End logs on <date>" and the log closed.
void qc_log_end(qc_context& s);
/// Releases the record's arrays with the closing lines.
void qc_finalize(qc_context& s);
/// Releases the same arrays silently.
void qc_free_state(qc_context& s);
/// Records an output that could not be written; the run goes on and ends with status 1.
void qc_output_not_written(const qc_context& s, std::string_view file);
/// The closing line of a run with outputs not written ("" when all were).
std::string qc_unwritten_line(const qc_context& s);
/// What the top level does with a stop: the stop's text and the last line go to the log
/// (when one is open), which is then closed.
void qc_abort_log(qc_context& s, const StopError& e);

// ---- diagnosis ---------------------------------------------------------------------------------
/// A file that a step could not open, and why: the system's text for the error, or the
/// channel layer's or the writer's refusal ("it is a directory", "it is an input of this run;
/// ...").  Empty (false) when the reason is not known.  The channel layer's own record.
using qc_open_failure = io::OpenFailure;
/// The last failed open of this thread (io::last_open_failure: through the channel layer or the
/// gzip layer) when it was of file (trailing blanks aside), or of one of files; empty when it
/// was of another file.  For a step whose routine reports only a status.
qc_open_failure qc_failed_open(std::string_view file);
qc_open_failure qc_failed_open(std::initializer_list<std::string_view> files);
/// text with failure's reason: ": " and why before text's closing period (or at its end);
/// text alone when the reason is not known.
std::string qc_with_reason(std::string_view text, const qc_open_failure& failure);
/// Nothing for status 0; otherwise ">>> Diagnosis" and the diagnosis of (routine, status),
/// then, unless warning is true and halt_on_warning false, "Program halted." and the stop.
void qc_explain_error(qc_context& s, std::string_view routine, i4 status, bool warning = false);
/// The same for a routine whose status may say that a file could not be opened: the diagnosis
/// of such a status names failure's file and gives its reason (when known).
void qc_explain_error(qc_context& s, std::string_view routine, i4 status, const qc_open_failure& failure);

// ---- status file --------------------------------------------------------------------------------
void qc_write_quality_status(qc_context& s);
/// Reads the status file back; every fault stops the run through qc_explain_error.  With
/// its blocks whole, each ANIMAL_STATUS row that holds an ID is compared with the animal at
/// its position in the marker file, so that a file made from other files (another marker
/// file, or its lines in another order) stops the run before any clean file is written.
void qc_read_quality_status(qc_context& s);
/// The reader's statuses, as qc_explain_error receives them under "qc_read_quality_status":
/// every one stops the run.  Each block (markers, animals) has its own code of each fault.
enum StatusFileFault : i4 {
    status_file_not_opened = -1,
    status_file_ok = 0,
    status_file_not_applicable,      ///< a count differs from this run's marker file
    status_file_bad_marker_count,    ///< NUMBER_OF_MARKERS without a count of 1 or more
    status_file_bad_animal_count,    ///< NUMBER_OF_GENOTYPES likewise
    status_file_no_marker_block,     ///< MARKER_STATUS before its count, or no such block
    status_file_marker_row,          ///< a MARKER_STATUS line that is not a row (or the file ends)
    status_file_marker_position,     ///< a marker position outside 1..n_markers
    status_file_no_animal_block,     ///< ANIMAL_STATUS before its count, or no such block
    status_file_animal_row,
    status_file_animal_position,
    status_file_marker_code,         ///< a marker flag code outside the MarkerFlag codes
    status_file_animal_code,
    status_file_marker_repeated,     ///< a marker position given twice
    status_file_animal_repeated,
    status_file_other_files,         ///< a row's ID is not that of the marker file's animal there
    status_file_marker_block_twice,
    status_file_animal_block_twice,
    status_file_marker_row_after,    ///< a row beyond the counted rows of MARKER_STATUS
    status_file_animal_row_after,
    status_file_marker_count_twice,
    status_file_animal_count_twice,
    status_file_fault_count
};
static_assert(status_file_other_files == 14 && status_file_animal_count_twice == 20,
              "the statuses are the numbers the diagnosis prints");
/// " (checked)    " or " (not checked)".
std::string qc_checked_label(i4 flag);

// ---- genotype input -----------------------------------------------------------------------------
void qc_quick_checks(qc_context& s);
void qc_genomic_checks(qc_context& s);
void qc_genomic_read(qc_context& s);
/// The three input steps on the identity check's second marker file, in `second` (a fresh
/// record); status 0 when both files have the same markers count and storage, else 1.
void qc_read_secondary_genomic_data(qc_context& s, qc_context& second, i4& status);

// ---- user lists, identity ----------------------------------------------------------------------
void qc_additional_file_checks(qc_context& s);
/// The identity check.  The pairs found go to identity_file (one that cannot be created
/// stops the run naming it); with none, an older identity_file is removed when it is a
/// regular file or a link (the link only), and anything else of that name is left with a
/// warning.  The marker list of --save-markers-identity that cannot be created is an output
/// not written.
void qc_check_genomic_identity(qc_context& s);
/// The genotypes of the masked markers of source into the storage of subset.
void qc_subset_genotypes(const qc_context& source, qc_context& subset, const Vec<i4>& mask);

// ---- clean files --------------------------------------------------------------------------------
void qc_write_clean_files(qc_context& s);
/// Map with header: the header and the lines of kept markers.  Status 0.
void qc_copy_clean_map(int map, int clean, bool has_header, const Vec<i4>& marker_removed, i4& status);
/// Map without header: the kept markers renumbered by chromosome, then position.  Status 0,
/// or -1 when a kept line has no integer chromosome or position.
void qc_renumber_clean_map(int map, int clean, bool has_header, const Vec<i4>& marker_removed, i4& status);
void qc_write_clean_markers_plain(qc_context& s, const Vec<i4>& marker_removed, const Vec<i4>& animal_removed,
                                  i4 screen_level, i4 log_channel);
/// level: a digit 0-9, or a blank for the library's default level.
void qc_write_clean_markers_gzip(qc_context& s, const Vec<i4>& marker_removed, const Vec<i4>& animal_removed,
                                 i4 screen_level, i4 log_channel, char level);
/// "Animal removed", position, XrefID number, ID and flag name.
void qc_removed_animal_line(const qc_context& s, int channel, i4 position, std::string_view id, i4 id_length);
/// The ID part, the digits and the line end through the gzip layer; false when a write failed.
bool qc_gzip_write_digit_line(gfile::GzStream h, std::string_view digits, i4 id_length, i4 count,
                              std::string_view id, std::string_view newline, i4 newline_length);
/// The ID part, each value written with fmt into width characters, the line end.
bool qc_gzip_write_real_line(gfile::GzStream h, const r8* values, i4 id_length, i4 width, i4 count,
                             std::string_view id, std::string_view fmt, std::string_view newline,
                             i4 newline_length);

// ---- the program --------------------------------------------------------------------------------
/// Every step in order on one record (options already registered).
void qc_run(qc_context& s);
/// The program: exit status 0 for a normal end, --help or --version; 1 after a fatal stop.
int qc_main(int argc, char** argv);

}  // namespace kx::qc
