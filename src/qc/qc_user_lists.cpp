// The user's exclusion and skip lists of markers, chromosomes and animals as four masks.
#include <string>

#include "qc/qc_genomic.hpp"
#include "qc/qc_steps.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::qc {

namespace {

void out(std::string_view line) { io::write_text(io::STDOUT, line); }

// The value is narrowed to i4 and passes through the ten-character field of qc_int_to_text, so
// text too wide for that field appears as NA; strip then removes the padding before the number
// joins a message.
std::string num(long long v) { return std::string(text::strip(qc_int_to_text(static_cast<i4>(v)))); }

// Trailing blanks are cut so that the closing quote in a message follows the file name directly.
std::string name(const std::string& f) { return std::string(text::trim(f)); }

/// Markers or animals true in both masks.
i4 overlap(const Vec<i4>& a, const Vec<i4>& b) {
    // Positions are 1-based and the loop stops at the shorter mask, so a mask that was never
    // allocated gives 0 rather than an access beyond its end. With marks at 2 and 5 in one mask
    // and at 5 and 7 in the other, only position 5 counts and the result is 1.
    i4 n = 0;
    for (i8 i = 1; i <= std::min(a.size(), b.size()); ++i) n += is_true(a(i)) && is_true(b(i)) ? 1 : 0;
    return n;
}

/// A marker list into mask: by SNP name, by map entry or by position.
i4 read_marker_list(qc_context& s, const std::string& list, Vec<i4>& mask, i4& count) {
    // The form of the list follows the map: SNP names when the map has a header, map entries when
    // it has none, and marker positions when no map was given. The status is returned unexamined,
    // so that the caller can add its overlap test before qc_explain_error sees it.
    const i4 sl = s.screen_level, log = s.log_channel;
    i4 st = 0;
    if (s.map_file_given) {
        qc_message("   Check the map file", sl, log);
        if (s.map_has_header)
            qc_mark_markers_by_snp_name(list, s.map_file, s.map_has_header, s.map_snp_name_column, s.n_markers, mask,
                                        count, sl, st, log);
        else
            qc_mark_markers_by_map_entry(list, s.map_file, s.map_has_header, s.n_markers, mask, count, sl, st, log);
    } else {
        qc_mark_markers_by_position(list, s.n_markers, mask, count, sl, st, log);
    }
    return st;
}

/// Chromosome marks into mask (status 8 without a map).
i4 mark_chromosomes(qc_context& s, const Vec<i4>& chromosomes, Vec<i4>& mask, i4& count, std::string_view found) {
    count = 0;
    // Chromosomes can be matched to markers only through a map, so this returns with count at 0
    // and the mask untouched.
    if (!s.map_file_given) return 8;
    qc_message("   Finding markers on the specified chromosomes", s.screen_level, s.log_channel);
    i4 st = 0;
    // The marks come from s.marker_chromosome, already in memory, so no file is opened here. The
    // marking routine gets 0 in place of the run's screen level, and the one line in found goes
    // straight to standard output instead.
    qc_mark_markers_by_chromosome(chromosomes.vec(), s.marker_chromosome, s.n_markers, mask, count, 0, st,
                                  s.log_channel);
    if (count > 0) out(found);
    return st;
}

// Chooses how the list is matched against s.id_table: by the XrefID form when such a file was
// given, otherwise by animal ID.
i4 read_animal_list(qc_context& s, const std::string& list, Vec<i4>& mask, i4& count) {
    i4 st = 0;
    if (s.xrefid_file_given)
        qc_mark_animals_by_xrefid(list, s.n_genotyped, s.id_table, mask, count, s.screen_level, st, s.log_channel);
    else
        qc_mark_animals_by_id(list, s.n_genotyped, s.id_table, mask, count, s.screen_level, st, s.log_channel);
    return st;
}

// A mask that already has n entries is kept as it is, because the marker list and the chromosome
// list share one mask; allocating it afresh would drop the marks of the list before the chromosome
// step received it.
void ensure_mask(Vec<i4>& mask, i4 n) {
    if (mask.size() != n) mask = Vec<i4>(n, qc_false);
}

}  // namespace

// Exclusions come before skips for markers and for animals alike, because each skip step compares
// its own mask with the exclusion mask filled earlier. Each step hands its status to
// qc_explain_error before it reports a count, so the closing messages of a step appear only when
// it succeeded.
void qc_additional_file_checks(qc_context& s) {
    const bool any = s.exclude_marker_list_given || s.skip_marker_list_given || s.exclude_animal_list_given ||
                     s.skip_animal_list_given || s.n_exclude_chromosomes > 0 || s.n_skip_chromosomes > 0;
    if (!s.marker_file_given || !any) return;
    const i4 sl = s.screen_level, log = s.log_channel;
    qc_message("Additional file checks:", sl, log, 1);
    // The dry run returns before a mask is allocated or a list is read; it only prints the steps
    // in the order in which the real run takes them.
    if (s.dry_run) {
        const auto marker_form = [&] {
            out(s.map_file_given ? "            The list should be the same format to the map file."
                                 : "            The list has at least 1 column with integer numbers corresponding to "
                                   "the positions of markers.");
        };
        const auto animal_form = [&] {
            out(s.xrefid_file_given ? "            The list should be the same format to the XrefID file."
                                    : "            The list has at least 1 column with animals ID similar in the "
                                      "marker file.");
        };
        // This is only printed and the dry run continues; in the real run the same case is status
        // 8 from mark_chromosomes, which stops the run.
        const std::string no_map = "            ERROR: The map file is not supplied so the program will fail.";
        if (s.exclude_marker_list_given) {
            out("  (Dry run) Read a file for markers to be excluded from the quality control.");
            marker_form();
        }
        if (s.skip_marker_list_given) {
            out("  (Dry run) Read a file for markers to be skipped in the quality control.");
            marker_form();
        }
        if (s.n_exclude_chromosomes > 0) {
            out("  (Dry run) Determine the markers on specific chromosomes to be excluded from the quality control.");
            out(s.map_file_given ? "            The markers on the chromosomes will be excluded." : no_map);
        }
        if (s.n_skip_chromosomes > 0) {
            out("  (Dry run) Determine the markers on specific chromosomes to be skipped in the quality control.");
            out(s.map_file_given ? "            The markers on the chromosomes will be skipped." : no_map);
        }
        if (s.exclude_animal_list_given) {
            out("  (Dry run) Read a file for animals to be excluded from the quality control.");
            animal_form();
        }
        if (s.skip_animal_list_given) {
            out("  (Dry run) Read a file for animals to be skipped in the quality control.");
            animal_form();
        }
        return;
    }
    const char* step = "qc_additional_file_checks";
    if (s.exclude_marker_list_given) {
        ensure_mask(s.marker_excluded, s.n_markers);
        qc_message("   Marker list for exclusion   = \"" + name(s.exclude_marker_list_file) + "\"", sl, log);
        i4 count = 0;
        const i4 st = read_marker_list(s, s.exclude_marker_list_file, s.marker_excluded, count);
        // Reading a marker list may involve the map as well as the list, so both names are offered
        // as the file that failed to open.
        qc_explain_error(s, step, st, qc_failed_open({s.exclude_marker_list_file, s.map_file}));
        qc_message("   The markers will be excluded from the subsequent quality control.", sl, log);
        qc_message("   Read markers                = " + num(count), sl, log);
    }
    if (s.skip_marker_list_given) {
        ensure_mask(s.marker_skipped, s.n_markers);
        qc_message("   Marker list for skipping QC = \"" + name(s.skip_marker_list_file) + "\"", sl, log);
        i4 count = 0;
        i4 st = read_marker_list(s, s.skip_marker_list_file, s.marker_skipped, count);
        // A marker cannot be both excluded and skipped: one shared position is enough for status
        // 11. A status already set by the reading is kept, since it is the earlier cause. At this
        // point the exclusion mask holds the marks of the list only, as the chromosomes are
        // handled below.
        if (st == 0 && s.exclude_marker_list_given && overlap(s.marker_excluded, s.marker_skipped) > 0) st = 11;
        qc_explain_error(s, step, st, qc_failed_open({s.skip_marker_list_file, s.map_file}));
        qc_message("   The markers will be skipped in the subsequent quality control.", sl, log);
        qc_message("   Read markers                = " + num(count), sl, log);
    }
    if (s.n_exclude_chromosomes > 0) {
        ensure_mask(s.marker_excluded, s.n_markers);
        qc_message("   Chromosomes to be excluded  = \"" +
                       std::string(text::strip(qc_int_list_to_text(s.exclude_chromosomes.vec()))) + "\"",
                   sl, log);
        i4 count = 0;
        // No failed open is passed on, since marking by chromosome uses data in memory.
        qc_explain_error(s, step,
                         mark_chromosomes(s, s.exclude_chromosomes, s.marker_excluded, count,
                                          "   Found markers to be excluded; See the log file for details."));
        qc_message("   The markers will be excluded from the subsequent quality control.", sl, log);
        qc_message("   Excluded markers            = " + num(count), sl, log);
    }
    if (s.n_skip_chromosomes > 0) {
        ensure_mask(s.marker_skipped, s.n_markers);
        qc_message("   Chromosomes for skipping QC = \"" +
                       std::string(text::strip(qc_int_list_to_text(s.skip_chromosomes.vec()))) + "\"",
                   sl, log);
        i4 count = 0;
        i4 st = mark_chromosomes(s, s.skip_chromosomes, s.marker_skipped, count,
                                 "   Found markers to be skipped; See the log file for details.");
        if (st == 0 && s.exclude_marker_list_given && overlap(s.marker_excluded, s.marker_skipped) > 0) st = 11;
        qc_explain_error(s, step, st);
        qc_message("   The markers will be skipped from the subsequent quality control.", sl, log);
        qc_message("   Skipped markers             = " + num(count), sl, log);
    }
    if (s.exclude_animal_list_given) {
        // Animals have a single source of exclusions here, the list, so the mask is always made
        // new, with no marks to preserve as there are for markers.
        s.animal_excluded = Vec<i4>(s.n_genotyped, qc_false);
        qc_message("   Animal list for exclusion   = \"" + name(s.exclude_animal_list_file) + "\"", sl, log);
        i4 count = 0;
        const i4 st = read_animal_list(s, s.exclude_animal_list_file, s.animal_excluded, count);
        // The animal IDs are already in s.id_table, which leaves the list as the only file name to
        // look for.
        qc_explain_error(s, step, st, qc_failed_open(s.exclude_animal_list_file));
        qc_message("   Read animals                = " + num(count), sl, log);
    }
    if (s.skip_animal_list_given) {
        s.animal_skipped = Vec<i4>(s.n_genotyped, qc_false);
        qc_message("   Animal list for skipping QC = \"" + name(s.skip_animal_list_file) + "\"", sl, log);
        i4 count = 0;
        i4 st = read_animal_list(s, s.skip_animal_list_file, s.animal_skipped, count);
        // The animal counterpart of status 11: an animal in both lists gives status 12, tested
        // only after the skip list was read without error.
        if (st == 0 && s.exclude_animal_list_given && overlap(s.animal_excluded, s.animal_skipped) > 0) st = 12;
        qc_explain_error(s, step, st, qc_failed_open(s.skip_animal_list_file));
        qc_message("   Read animals                = " + num(count), sl, log);
    }
}

}  // namespace kx::qc
