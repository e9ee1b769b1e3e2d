// The run frame of ZETQON: the places of a dry run's outputs (asked of the writer), log start and end, option
// echo, memory report, release, the run order and the program's top level.
#include <string>
#include <vector>

#include "qc/detail/qc_files.hpp"
#include "qc/qc_args.hpp"
#include "qc/qc_checks.hpp"
#include "qc/qc_h2gc.hpp"
#include "qc/qc_pedigree.hpp"
#include "qc/qc_steps.hpp"
#include "util/atomic_file.hpp"
#include "util/fio.hpp"
#include "util/fpenv.hpp"
#include "util/io.hpp"
#include "util/platform.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::qc {

namespace {

// Drives one run of the program from the command line to the exit code. qc_main makes a fresh
// qc_context and passes it to qc_run, whose steps run in a fixed order and share their state
// through it. In a dry run the log and closing steps print to standard output what they would do.
// Outputs that could not be written are collected in the context and turn the last message and the
// exit code into a failure. A StopError goes through qc_abort_log first, so that an open log still
// gets its end line.
void dry(std::string_view line) { io::write_text(io::STDOUT, line); }

using detail::quoted;

}  // namespace

void qc_check_output_places(const qc_context& s) {
    // Refusals of all outputs are gathered, one line each, before the stop, so a single dry run
    // names every place that has to be changed.
    std::string text;
    for (const qc_run_output& o : qc_run_outputs(s)) {
        // What the writer's open would meet there, looked at only.
        const std::string why = io::write_refusal(o.name, o.write(), io::Look::places).text;
        if (why.empty()) continue;
        if (!text.empty()) text += '\n';
        text.append("ERROR: ").append(o.role).append(" ").append(o.name).append(" : ").append(why);
        text.append("; the run could not write this output.");
    }
    if (!text.empty()) kx::stop(text);
}

void qc_log_start(qc_context& s, std::string_view version) {
    // A dry run has no log channel (it opens no log) though its log is asked for.
    if (s.log_channel <= 0 || !detail::run_writes(s, detail::qc_output::log)) return;
    // Returns before any channel is opened, so a dry run leaves no log file behind.
    if (s.dry_run) {
        dry("  (Dry run) Start saving logs to a file = " + quoted(s.log_file));
        return;
    }
    const std::string date = detail::date_stamp(true);
    // The new number is stored in the context because the later steps write to the log through
    // s.log_channel.
    if (io::is_open(s.log_channel)) s.log_channel = qc_free_unit();
    // Opened as its row of the output table says (stops when it cannot be opened).
    io::open(s.log_channel, detail::output_name(s, detail::qc_output::log),
             detail::output_row(detail::qc_output::log).opens);
    io::write_text(s.log_channel, "ZETQON version " + std::string(text::trim(version)));
    qc_message("Start saving logs to a file = " + quoted(s.log_file) + " on " + date, s.screen_level, s.log_channel,
               1);
    // These warnings arose before the log was open and are brought into it now.
    for (const std::string& w : s.early_warnings) qc_message(w, 0, s.log_channel);
}

void qc_echo_options(const qc_context& s) {
    const i4 log = s.log_channel;
    qc_message("Command line option:", 0, log, 1);
    qc_message(platform::command_line(), 0, log);
    // The script is read again only to copy it into the log, so without a log it is not opened.
    if (log < 0 || s.script_file.empty()) return;
    qc_message("Options in script file: " + s.script_file, 0, log, 1);
    io::Unit u = detail::open_input(s.script_file);
    // A script that cannot be opened here is left out of the echo, and the run goes on.
    if (!u) return;
    std::string line;
    while (detail::read_text_line(u, line)) qc_message("  " + line, 0, log);
    u.close();
    qc_message("The above options may be overwritten by the command-line options.", 0, log);
}

void qc_memory_usage(const qc_context& s) {
    if (s.dry_run) return;
    const i4 sl = s.screen_level, log = s.log_channel;
    qc_message("   Memory usage:", sl, log, 1);
    constexpr r8 mb = 1024.0 * 1024.0;
    // per is the bytes of one element. The count becomes a real number before the product, so
    // large arrays cannot overflow an integer: 262144 elements of 4 bytes give 1048576 bytes, or 1
    // MB.
    const auto bytes = [](const auto& a, r8 per) { return static_cast<r8>(a.size()) * per; };
    // Counts as 0 when the table is not ready, so the total below needs no second case; only the
    // table's own line is left out.
    const r8 hash = table_ready(s.id_table) ? bytes(s.id_table.table, 4) / mb : 0.0;
    const r8 ints = (bytes(s.pedigree_parents, 4) + bytes(s.genotyped_parents, 4) + bytes(s.id_slot, 8) +
                     bytes(s.marker_chromosome, 4) + bytes(s.sex_chromosomes, 4) + bytes(s.marker_flags, 4) +
                     bytes(s.animal_flags, 4) + bytes(s.marker_keep_mask, 4)) /
                    mb;
    const r8 reals = bytes(s.allele_frequencies, 8) / mb;
    const r8 geno = (bytes(s.genotypes_pack32, 4) + bytes(s.genotypes_int8, 1) + bytes(s.genotypes_real64, 8) +
                     bytes(s.xrefid_numbers, 4)) /
                    mb;
    const auto line = [&](std::string_view label, r8 v) {
        qc_message(std::string(label) + std::string(text::strip(qc_real_to_text(v))) + " MB", sl, log);
    };
    if (table_ready(s.id_table)) line("      hash table               = ", hash);
    line("      integer variables        = ", ints);
    line("      real variables           = ", reals);
    line("      genotypes                = ", geno);
    line("      Total memory usage       = ", hash + ints + reals + geno);
}

void qc_log_end(qc_context& s) {
    if (s.log_channel <= 0) return;
    if (s.dry_run) {
        dry("  (Dry run) End logging");
        return;
    }
    const std::string date = detail::date_stamp(false);
    if (!io::is_open(s.log_channel)) return;
    // Written before the end line because the log is closed here, ahead of the final message in
    // qc_finalize.
    if (!s.unwritten_outputs.empty()) qc_message(qc_unwritten_line(s), 0, s.log_channel, 1);
    qc_message("End logs on " + date, s.screen_level, s.log_channel, 1);
    io::close(s.log_channel);
}

void qc_free_state(qc_context& s) {
    // Release has to follow qc_memory_usage, which takes its figures from the sizes of these
    // arrays.
    qc_detach_state_arrays(s);
    s.pedigree_parents.clear();
    s.genotyped_parents.clear();
}

void qc_finalize(qc_context& s) {
    qc_message("Finalizing the program.", s.screen_level, s.log_channel, 1);
    if (s.dry_run) {
        dry("  (Dry run) Done.");
        return;
    }
    qc_free_state(s);
    // A run with an output not written does not end as a success.
    qc_message(s.unwritten_outputs.empty() ? std::string("Done.") : qc_unwritten_line(s),
               s.unwritten_outputs.empty() ? s.screen_level : 1, s.log_channel);
}

void qc_output_not_written(const qc_context& s, std::string_view file) {
    // s is const, so this works only while unwritten_outputs is a mutable member. It lets a writer
    // that holds just a const context record its failure.
    s.unwritten_outputs.emplace_back(text::trim(file));
}

std::string qc_unwritten_line(const qc_context& s) {
    if (s.unwritten_outputs.empty()) return {};
    std::string t = s.unwritten_outputs.size() == 1 ? "ERROR: This output could not be written:"
                                                    : "ERROR: These outputs could not be written:";
    // The first name follows the colon after a blank and the others after a comma, in the order in
    // which the failures were recorded.
    for (std::size_t k = 0; k < s.unwritten_outputs.size(); ++k)
        t += (k == 0 ? " " : ", ") + quoted(s.unwritten_outputs[k]);
    return t;
}

void qc_abort_log(qc_context& s, const StopError& e) {
    const int log = s.log_channel;
    // A stop with status 0 is not treated as a failure, and its log is left alone. The channel is
    // tested against NO_UNIT before it is asked whether it is open.
    if (e.status() == 0 || log == io::NO_UNIT || !io::is_open(log)) return;
    try {
        // The text of a stop that is not marked as printed stays out of the log, which then gets
        // only a blank line and the end line.
        const std::string_view text = e.printed() ? e.what() : "";
        if (!text.empty()) io::write_text(log, text);
        // Puts a blank line before the end line. A text that ends with a newline already brings
        // one, since write_text ends the line itself.
        if (text.empty() || text.back() != '\n') io::write_text(log, "");
        io::write_text(log, "End logs on " + detail::date_stamp(false));
        io::close(log);
    } catch (const StopError&) {
        // the log cannot be ended: the stop in hand is reported all the same
    }
}

void qc_run(qc_context& s) {
    qc_register_options(s);
    qc_get_cmdarg(s);
    qc_check_cmdarg(s);
    // Comes before the log start and the checks, so a dry run with a refused output stops before
    // any of that work.
    if (s.dry_run) qc_check_output_places(s);
    qc_log_start(s, qc_version);
    qc_echo_options(s);
    // A run on a QC file writes nothing but its log without --save-clean: a warning says so.
    if (s.status_file_given && !s.save_clean) qc_explain_error(s, "qc_run", 1, true);
    qc_quick_checks(s);
    qc_genomic_checks(s);
    // A given status file replaces the whole chain of checks: its results are read and the clean
    // files are written from them.
    if (s.status_file_given) {
        qc_read_quality_status(s);
        qc_write_clean_files(s);
    } else {
        qc_genomic_read(s);
        qc_pedigree_checks(s);
        qc_check_genotype_pedigree(s);
        qc_additional_file_checks(s);
        qc_check_genomic_identity(s);
        qc_marker_checks(s);
        qc_animal_checks(s);
        qc_h2gc_test(s);
        qc_recalculate_allele_frequencies(s);
        qc_write_quality_status(s);
        qc_write_clean_files(s);
    }
    // The memory report writes to the log and needs the arrays, so it comes before both the log
    // end and the release.
    qc_memory_usage(s);
    qc_log_end(s);
    qc_finalize(s);
    // In a dry run qc_finalize returns before its own release, so this call does it. Otherwise it
    // finds the state already released.
    qc_free_state(s);
}

int qc_main(int argc, char** argv) {
    // Makes tiny denormal numbers count as zero. The setting belongs to the thread, so it is made
    // before the run does any arithmetic.
    set_ftz_daz();
    return run_main(argc, argv, [] {
        io::forget_run_files();  // each run's inputs and outputs are its own (a process may run several)
        // Declared outside the try block so that the handler can still reach the log channel.
        qc_context s;
        try {
            qc_run(s);
        } catch (const StopError& e) {
            qc_abort_log(s, e);
            // Rethrown after the log is ended, so that run_main still receives the original stop.
            throw;
        }
        // A run that got to its end still returns 1 when an output is missing, so a calling script
        // can notice it.
        return s.unwritten_outputs.empty() ? 0 : 1;
    });
}

}  // namespace kx::qc
