// Services shared by every part of ZETQON: the levelled message writer, fatal stops, line
// counters, number-to-text converters, the field splitter, header skippers, the genotype
// digit packer, the random marker subset and its quicksorts, the keyed timer, the marker
// line error texts, the build queries and the text histogram.
//
// Messages: qc_message(text, screen level, log channel) writes the trimmed text to the log
// channel (when not -1 and open) and then to standard output (screen level > 0).  The
// message writer and the free channel finder live in util/message, the field splitter and
// the pedigree pre-reads in pedigree/ped_text (the H-inverse blocks use them too); all are
// named here as well.
//
// Statuses: readers and checks return 0 for success, -1 when a file cannot be opened, a
// positive value for the first bad line; they never stop the run.  Fatal stops end the
// run through kx::stop (exit status 1).
// Thread safety: nothing here keeps state; a timer belongs to its caller (the run's record
// holds the steps' timer).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pedigree/ped_text.hpp"
#include "util/array.hpp"
#include "util/clock.hpp"
#include "util/hashtable.hpp"
#include "util/message.hpp"

namespace kx::qc {

using i1 = std::int8_t;
using u4 = std::uint32_t;

/// 32-bit booleans (true = all bits set; the lowest bit is tested).
inline constexpr i4 qc_true = -1;
inline constexpr i4 qc_false = 0;
inline bool is_true(i4 b) { return (b & 1) != 0; }

/// True when an ID table has been set up.
inline bool table_ready(const Hashtable& h) { return h.nentry > 0 && !h.table.empty(); }

using io::qc_free_unit;
using io::qc_message;
using ped::qc_field_integer;
using ped::qc_field_widths;
using ped::qc_pedigree_parse_text_quick;
using ped::qc_pedigree_parse_text_quick_integer;
using ped::qc_split_fields;

// ---- fatal stops ---------------------------------------------------------------------------

/// Ends the run with "ERROR: " and the trimmed message.
[[noreturn]] void qc_error_stop(std::string_view message);
/// Writes "ERROR: The file \"<file>\" can not be opened." through qc_message, then ends the
/// run with "ERROR: Please contact the developer. ERROR CODE = <code>".
[[noreturn]] void qc_open_error(std::string_view file, std::string_view code, i4 screen_level, i4 log_channel);

// ---- line counters and header skippers -----------------------------------------------------

/// Lines of a text file, with the heading, the count and the time.  status: 0 counted; the
/// open status (nonzero) when the file cannot be opened (count 0, nothing more written).
void qc_count_line(std::string_view file, i4& count, i4 screen_level, i4& status, i4 log_channel = -1);
/// The same through the gzip layer (plain files as stored); status -1 when the count is 0.
void qc_count_gzip_line(std::string_view file, i4& count, i4 screen_level, i4& status, i4 log_channel = -1);
/// Skips n lines of a channel open for stream access: 0; 1 the channel is not such a channel;
/// 2 the file ended first.
void qc_skip_stream_header(int channel, i4 n, i4& status);
/// Skips n records of a text channel: 0; 1 not an open text channel; 2 the file ended first.
void qc_skip_text_header(int channel, i4 n, i4& status);

// ---- number-to-text --------------------------------------------------------------------------

/// The value written with fmt (default "(I0)" / "(F0.1)") in 10 characters, left-aligned;
/// "NA" and eight blanks when it does not fit.
std::string qc_int_to_text(i4 v, std::string_view fmt = "(I0)");
std::string qc_int8_to_text(i8 v, std::string_view fmt = "(I0)");
std::string qc_real_to_text(r8 v, std::string_view fmt = "(F0.1)");
/// Each element written with fmt into 10 characters and appended trimmed after one blank (so
/// the text starts with a blank); "NA" for an element that does not fit; at most 1000
/// characters.
std::string qc_int_list_to_text(std::span<const i4> v, std::string_view fmt = "(I0)");
std::string qc_int8_list_to_text(std::span<const i8> v, std::string_view fmt = "(I0)");

// ---- genotypes, subsets, sorting ---------------------------------------------------------------

/// Packs m genotype characters into 2-bit codes, 16 to a word, first genotype in the low bits:
/// "0" -> 2, "1" -> 3, "2" -> 1, every other character -> 0 (missing).  words holds at least
/// (m - 1) / 16 + 1 elements; every one of them is written.
void qc_pack_genotype_row(i4 m, std::string_view genotypes, std::span<u4> words);
/// Sets the mask false, then n positions true: all when n >= size; otherwise the first n of
/// the positions sorted by one xorshift128 key each (default seeds), so the same size and n
/// always give the same subset.
void qc_random_subset(Vec<i4>& mask, i4 n);
/// Sorts keys(lo..hi) ascending (not stable), moving the companions alike.
void qc_quicksort_pairs(i4 lo, i4 hi, Vec<i4>& keys, Vec<i4>& companion);
void qc_quicksort_triples(i4 lo, i4 hi, Vec<i4>& keys, Vec<i4>& companion1, Vec<i4>& companion2);

// ---- timer -----------------------------------------------------------------------------------

/// One elapsed-time clock: a key starting "sta" or "beg" restarts it (0 returned); any other
/// key gives the seconds since the restart (one wrap of the tick counter allowed).  The first
/// use starts it.  The steps of a run use the one in the run's record (qc_context::timer); a
/// routine that is not given the record times itself with a clock of its own.
struct QcTimer {
    clk::KeyedTimer clock;
    bool started = false;
};
double qc_timer(std::string_view key, QcTimer& t);

// ---- marker line errors and text helpers --------------------------------------------------------

/// The text of a marker-line error code (1-6, 10-14; any other: "Unknown error"), ending in
/// "line = ".
std::string_view qc_line_error_text(i4 code);
/// Writes the text of code followed by the line number (A, I0).
void qc_genomic_line_error(i4 line, i4 screen_level, i4 log_channel, i4 code);
inline void qc_report_line_error(i4 line, i4 screen_level, i4 log_channel, i4 code) {
    qc_genomic_line_error(line, screen_level, log_channel, code);
}
/// a-z to A-Z up to the last non-blank character; everything else unchanged.
std::string qc_to_upper(std::string_view text);
inline i4 qc_text_true() { return -1; }

// ---- build queries, lists, histogram -------------------------------------------------------------

/// This build runs the parallel kernels with OpenMP.
bool qc_openmp_supported();
/// version: the 10-character zlib version; available unless it starts with "0" or a blank.
void qc_zlib_version(bool& available, std::string& version);
bool qc_zlib_available();
/// True when a value of a occurs in b (false for an empty list).
bool qc_any_common(std::span<const i4> a, std::span<const i4> b);

/// Class count of qc_histogram, kept between calls (initially 20).
struct histogram_state {
    i4 classes = 20;
};
histogram_state& default_histogram();
/// Prints a histogram of values.  With save, writes the class table to "histout" and a plot
/// script to "f1" (not started: this program runs no shell commands).
void qc_histogram(std::span<const r8> values, std::string_view title, bool save, std::optional<i4> classes,
                  std::optional<i4> lower, std::optional<i4> upper, std::optional<i4> width, histogram_state& st);
inline void qc_histogram(std::span<const r8> values, std::string_view title, bool save,
                         std::optional<i4> classes = std::nullopt, std::optional<i4> lower = std::nullopt,
                         std::optional<i4> upper = std::nullopt, std::optional<i4> width = std::nullopt) {
    qc_histogram(values, title, save, classes, lower, upper, width, default_histogram());
}

}  // namespace kx::qc
