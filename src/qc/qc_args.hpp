// Command line of ZETQON: the option table (detail/qc_options.hpp) with its help texts,
// the version lines, the option script file, and the outputs a run writes (the output
// table of the same header) with the checks of their names.
//
// Options are long words beginning with "--".  The values of an option are the words that
// follow it up to the next word beginning with "--" (on the command line) or the further
// blank-separated fields of its line (in a script file, one option per line, the name
// first).  Values are kept whole, however long, and every value is used.  A list value may
// be given as several words, as one word with commas, or both.  The options are parsed in
// the order of the option table's rows, so where two options write the same field the later
// one wins (--no-qc overrides --qc, --dry-run turns the log off after --save-log).  An option
// given in both sources is parsed twice and the command line wins.  An option given twice in
// one source keeps its first value.  A word beginning with "--" that names no option gives a
// warning and is ignored.  A value that names a file must not be empty or blank (refused as
// a missing value), and a value of a numeric option must be a number (refused naming the
// word otherwise).  The name of an input (a file an option reads, the script file among
// them) is its word without trailing blanks, as the channel layer opens a name: that one
// name is checked, stored in the record and used by every step, and a refusal names the word.
//
// Every fault stops the run through qc_error_stop ("ERROR: " and the message).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qc/qc_state.hpp"
#include "util/io.hpp"

namespace kx::qc {

/// One option as a source gives it: status -1 absent, 0 present without value, n > 0 present
/// with n values; words whole; values(i) = word i read as a single-precision number, 0 when
/// it is not one.
struct ArgValues {
    i4 status = -1;
    std::vector<std::string> words;
    std::vector<r4> values;
};
/// A source of options: the command line or a script file.
using ArgLookup = std::function<ArgValues(std::string_view option)>;

/// Registers the help entries of the option table in s.registry (rows without one are left
/// out).
void qc_register_options(qc_context& s);
/// Short help (or the long help) from the registry, then the defaults of a fresh record.
void qc_show_help(const qc_context& s, bool long_help = false);
/// Help line of registry entry index (1-based) when it belongs to group and this mode.
void show_doc(i4 index, char group, i4 width, const params::command_args_state& reg, bool long_help = false);
/// The two support lines (zlib, OpenMP).
void qc_show_version();

/// The command-line source.
ArgValues qc_get_arg(std::string_view option);
/// The first of names present on the command line (status -1 when none is).
ArgValues qc_get_arg_synonyms(std::span<const std::string_view> names);
/// The script source: the first line of the open script channel whose first field is option.
ArgValues qc_script_getarg(std::string_view option, int script_channel);
/// "    option word1 word2 ..." to the channel (when not -1) and to the screen.
void qc_echo_option(std::string_view option, i4 n, std::span<const std::string> words, i4 channel = -1);

/// Fills the record from the script file (--script) and then the command line; answers
/// --help, --long-help and --version with an orderly stop.
void qc_get_cmdarg(qc_context& s);
/// Parses every option of the table through lookup into the record; count = options found.
void QC_GET_CMDARG_KERNEL(qc_context& s, const ArgLookup& lookup, i4& count);
/// Checks the combination of options, derives the clean-file names and checks the outputs'
/// names (qc_check_output_names).
void qc_check_cmdarg(qc_context& s);
/// An output the run writes: the option or the role that names it in messages, its name, and
/// the options its writing step opens it with (its row of the output table).
struct qc_run_output {
    std::string role, name;
    io::OpenOpts opens;
    /// How the open writes it, as the channel layer decides it from those options for what is
    /// at the name now (whole, or in place: the log, which must survive a kill, the solver's
    /// ordering file, and a device, a pipe or a standard stream at any output's name).
    io::Write write() const { return io::write_of(io::look_up(name), opens); }
};
/// The outputs the run with these options writes (or, for the identity result, removes an
/// older one of), derived names included, in the order of the output table
/// (detail/qc_options.hpp): each row whose name is not blank and whose condition holds.  A
/// dry run, which writes none, gives those of the same run without --dry-run, so that it
/// checks the names the real run would be refused on.
std::vector<qc_run_output> qc_run_outputs(const qc_context& s);
/// Notes the run's inputs (the files its options name) with the records of the run's files
/// (util/run_files.hpp), then asks the writer of each output the run writes (qc_run_outputs:
/// the log, the status, clean and result files) whether it may be written (io::write_refusal,
/// its names only), and stops, naming both, when an output is one of the inputs by the rule of
/// those records (by its name, or by its file where that would change it), or when it is
/// refused for another reason (the file standard output goes to, a name too long for the
/// system), or when two outputs are one file (a device or a pipe, written in place, may take
/// several).  A name that this run does not write is free, an input's among them.
void qc_check_output_names(const qc_context& s);

/// Every option name the parser handles: each spelling of each row of the option table
/// (detail/qc_options.hpp), the spellings that turn options off among them.
std::span<const std::string_view> qc_option_names();

}  // namespace kx::qc
