// The genotype input stage: quick checks, genotype checks, the genotype read, and the same
// on the identity check's second marker file.
#include <algorithm>
#include <new>
#include <string>

#include "genomic/gfile/gfile.hpp"
#include "qc/qc_genomic.hpp"
#include "qc/qc_steps.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/platform.hpp"
#include "util/text.hpp"

namespace kx::qc {

namespace {

// Brings pedigree and marker files into a qc_context in three steps that must run in order. The
// quick checks find the file format and line counts, size the ID table and store a layout taken
// from the first marker line. The genotype checks size the per-marker and per-animal vectors from
// it and store the final layout, from which the read allocates one genotype matrix and fills it.
// The steps share nothing but the context, and a status from a called routine goes to
// qc_explain_error. In a dry run they print what would be done instead of opening the files.
void dry(std::string_view line) { io::write_text(io::STDOUT, line); }

void header_note(const qc_context& s) {
    if (s.marker_header_lines > 0)
        dry("            Skip the first " + text::itoa(s.marker_header_lines) + " header lines.");
}

std::string num(long long v) { return text::itoa(v); }
std::string mb_text(r8 v) { return std::string(text::strip(qc_real_to_text(v))); }

bool is_gzip(const qc_context& s) { return text::trim(s.container) == "gzip"; }
bool is_text(const qc_context& s) { return text::trim(s.file_format) == "text"; }

// Copies a parsed layout into the context. It runs twice, after the quick checks and again after
// the genotype checks, and the later values are the ones the read uses.
void store_layout(qc_context& s, const MarkerLayout& L, i4 lines) {
    s.marker_line_length = L.line_chars;
    s.id_length = L.id_chars;
    s.genotype_offset = L.lead_chars;
    s.n_markers = L.markers;
    s.real_genotypes = L.real;
    s.genotype_width = L.width;
    s.genotype_precision = L.precision;
    // Sixteen markers go into one 32-bit word, rounded up: 16 markers need 1 word, 17 need 2. Zero
    // is handled apart, because (0 - 1) / 16 + 1 would give 1.
    s.words_per_animal = s.n_markers > 0 ? (s.n_markers - 1) / 16 + 1 : 0;
    s.n_genotyped = lines;
}

// The reverse of store_layout, for the reader, which wants a MarkerLayout. A layout field added to
// one of the two must be added to the other, or it is lost on the way through the context.
MarkerLayout layout_of(const qc_context& s) {
    MarkerLayout L;
    L.line_chars = s.marker_line_length;
    L.id_chars = s.id_length;
    L.lead_chars = s.genotype_offset;
    L.markers = s.n_markers;
    L.real = s.real_genotypes;
    L.width = s.genotype_width;
    L.precision = s.genotype_precision;
    return L;
}

/// The first-line check of the marker file, reported; L receives the layout.
void first_line(qc_context& s, MarkerLayout& L, const char* step) {
    i4 st = 0;
    // For a file that is not text L stays as the caller made it.
    if (!is_text(s)) {
        qc_explain_error(s, step, 1);
        return;
    }
    if (is_gzip(s)) {
        qc_genomic_parse_gzip_text_quick(s.marker_file, L, s.screen_level, st, s.log_channel, s.marker_header_lines);
        qc_explain_error(s, "qc_genomic_parse_gzip_text_quick", st, qc_failed_open(s.marker_file));
    } else {
        qc_genomic_parse_text_quick(s.marker_file, L, s.screen_level, st, s.log_channel, s.marker_header_lines);
        qc_explain_error(s, "qc_genomic_parse_text_quick", st, qc_failed_open(s.marker_file));
    }
}

/// Lines of the marker file less its header lines, reported.
i4 marker_lines(qc_context& s) {
    i4 n = 0, st = 0;
    if (is_gzip(s)) {
        qc_count_gzip_line(s.marker_file, n, s.screen_level, st, s.log_channel);
        qc_explain_error(s, "qc_count_gzip_line", st, qc_failed_open(s.marker_file));
    } else {
        qc_count_line(s.marker_file, n, s.screen_level, st, s.log_channel);
        qc_explain_error(s, "qc_count_line", st, qc_failed_open(s.marker_file));
    }
    // The result may fall below zero: 2 lines with 5 header lines to skip give -3. Callers that
    // size a vector with it have to clamp it.
    if (s.marker_header_lines > 0) n -= s.marker_header_lines;
    return n;
}

// The screen level and log channel are parameters, not taken from the context, so that a repeated
// count can use other settings than the first.
i4 count_file(qc_context& s, const std::string& file, i4 screen_level, i4 log) {
    i4 n = 0, st = 0;
    qc_count_line(file, n, screen_level, st, log);
    qc_explain_error(s, "qc_count_line", st, qc_failed_open(file));
    return n;
}

}  // namespace

void qc_quick_checks(qc_context& s) {
    // XrefID, map and MAF files alone are not enough to go on: without a pedigree or marker file
    // nothing is counted and no ID table is made.
    if (!s.pedigree_file_given && !s.marker_file_given) return;
    const i4 sl = s.screen_level, log = s.log_channel;
    qc_message("Quick checks for pedigree and/or genotypes:", sl, log, 1);
    // Zero stands for a file that was not given or not counted; the comparisons further down skip
    // such a file.
    i4 ped_lines = 0, ped_width = 0, marker_count = 0, marker_id_width = 0, xref_lines = 0, map_lines = 0,
       maf_lines = 0;
    MarkerLayout L;
    if (s.pedigree_file_given) {
        if (s.pedigree_integer_ids) {
            if (s.dry_run)
                dry("  (Dry run) Count the number of lines in the pedigree file.");
            else
                ped_lines = count_file(s, s.pedigree_file, sl, log);
            // Integer IDs are not measured: the fixed width of 12 gives a key of three words, and
            // only the lines need counting.
            ped_width = 12;
        } else if (s.dry_run) {
            dry("  (Dry run) Count the number of lines and the maximum ID width in the pedigree file.");
        } else {
            i4 st = 0;
            qc_pedigree_parse_text_quick(s.pedigree_file, s.pedigree_columns, ped_width, ped_lines, sl, st, log);
            qc_explain_error(s, "qc_pedigree_parse_text_quick", st, qc_failed_open(s.pedigree_file));
        }
    }
    if (s.marker_file_given) {
        if (s.dry_run) {
            dry("  (Dry run) Determine the marker file format.");
            dry("  (Dry run) Determine the marker format based on the first line.");
            header_note(s);
        } else {
            i4 st = 0;
            // Fills in the container and the file format, which first_line and marker_lines use to
            // pick the gzip or plain routine, so it has to come before them.
            qc_genomic_genotype_file_format(s.marker_file, s.container, s.file_format, sl, st, log);
            qc_explain_error(s, "qc_genomic_genotype_file_format", st);
            if (is_text(s)) {
                first_line(s, L, "qc_quick_checks");
                // Despite its name this is the number of data lines, one per animal; the number of
                // markers is L.markers.
                marker_count = marker_lines(s);
                marker_id_width = L.id_chars;
                // With leading columns the first line's ID end bounds no later line's ID:
                // the ID table is made wide enough for the longest one, which is read whole.
                if (L.id_chars < L.lead_chars)
                    marker_id_width = std::max(marker_id_width,
                                               qc_genomic_widest_id(s.marker_file, L.lead_chars, s.marker_header_lines));
            } else {
                qc_explain_error(s, "qc_quick_checks", 1);
            }
        }
    }
    if (s.xrefid_file_given) {
        if (s.dry_run)
            dry("  (Dry run) Check the number of lines in a XrefID file.");
        else
            xref_lines = count_file(s, s.xrefid_file, sl, log);
    }
    if (s.map_file_given) {
        if (s.dry_run) {
            dry("  (Dry run) Check the number of lines in a map file.");
        } else {
            i4 st = 0;
            qc_genomic_check_map(s.map_file, map_lines, s.map_has_header, s.map_chromosome_column,
                                 s.map_position_column, s.map_snp_name_column, sl, st, log);
            qc_explain_error(s, "qc_genomic_check_map", st, qc_failed_open(s.map_file));
        }
    }
    if (s.maf_file_given) {
        if (s.dry_run) {
            dry("  (Dry run) Check the number of lines in a MAF file.");
            return;
        }
        maf_lines = count_file(s, s.maf_file, sl, log);
    }
    // What follows works on counts and a layout that a dry run has not obtained, so it creates no
    // table and stores no layout.
    if (s.dry_run) return;

    // An XrefID file has one line per animal, so it is held against the marker file's lines.
    if (xref_lines > 0 && marker_count > 0 && xref_lines != marker_count) {
        qc_message("   [Error]   Invalid XrefID file; different number of lines", sl, log, 1);
        qc_explain_error(s, "qc_mismatch_xrefid", 1);
    }
    // Map and MAF files have one line per marker and are held against the markers of the first
    // line. For 3 animals with 1000 markers, 3 XrefID lines and 1000 map lines are right.
    if (map_lines > 0 && marker_count > 0 && map_lines != L.markers) {
        qc_message("   [Error]   Invalid map file; different number of lines", sl, log, 1);
        qc_explain_error(s, "qc_mismatch_map", 1);
    }
    if (maf_lines > 0 && marker_count > 0 && maf_lines != L.markers) {
        qc_message("   [Error]   Invalid MAF file; different number of lines", sl, log, 1);
        qc_explain_error(s, "qc_mismatch_maf", 1);
    }

    qc_message("* Preparations", sl, log, 1);
    // Pedigree and marker IDs share one table, so the wider of the two decides the key.
    const i4 w = std::max(ped_width, marker_id_width);
    // Rounds up to whole four-character words: 12 stays 12, 13 becomes 16. A width of 0 gives 4,
    // since -1 / 4 is 0 in C++, so a key has at least one word.
    const i4 key_chars = ((w - 1) / 4) * 4 + 4;
    const i4 key_words = key_chars / 4;
    // At least a few slots, so that an empty input still gives a usable table.
    const i4 entries = std::max(
        static_cast<i4>(static_cast<r8>(ped_lines + marker_count) / static_cast<r8>(0.7f)), 16);
    // Dividing by 0.7 leaves spare room: 700 lines ask for 1000 entries, so the table is about 70
    // percent full even if no ID occurs twice.
    hashtable_init(s.id_table, key_words, entries, 4, s.id_table_mode, false);
    qc_message("   hash initialized", sl, log);
    qc_message("      key character length     = " + num(key_chars), sl, log);
    qc_message("      internal key length      = " + num(key_words), sl, log);
    qc_message("      number of entries        = " + num(entries), sl, log);
    // An entry is reckoned as its key words plus four more, at 4 bytes each: 3 key words and 1000
    // entries make 7 * 1000 * 4 = 28000 bytes.
    qc_message("      initial mamory usage     = " +
                   mb_text(static_cast<r8>(key_words + 4) * entries * 4.0 / 1024.0 / 1024.0) + " MB",
               sl, log);
    if (s.pedigree_file_given) s.id_key_length = key_chars;
    s.pedigree_lines = ped_lines;
    if (s.marker_file_given) {
        // This layout rests on the first line alone, but the marker count is needed at once:
        // qc_genomic_checks sizes its vectors with it.
        store_layout(s, L, marker_count);
        // Real-valued genotypes override the requested storage. This has to be settled before
        // qc_genomic_read, which chooses the matrix by the storage text.
        if (s.real_genotypes && text::trim(s.storage) != "real64") {
            s.storage = "real64";
            qc_message("   real genotypes detected", sl, log);
            qc_message("      storage beging changed to real64", sl, log);
        }
        if (is_gzip(s)) {
            // Overrides the user's choice of reading mode for a gzip file.
            s.fast_read = true;
            qc_message("   gzip file detected", sl, log);
            qc_message("      reading mode beging changed to \"fastread\"", sl, log);
        }
    }
}

void qc_genomic_checks(qc_context& s) {
    if (!s.marker_file_given) return;
    const i4 sl = s.screen_level, log = s.log_channel;
    qc_message("Genotypes checks:", sl, log, 1);
    i4 st = 0;
    if (s.dry_run) {
        if (s.map_file_given) dry("  (Dry run) Read the map file.");
    } else {
        // Sized by the marker count from the quick checks. Without a map file the markers all stay
        // on chromosome 1.
        s.marker_chromosome = Vec<i4>(s.n_markers, 1);
        if (s.map_file_given) {
            qc_genomic_read_map(s.map_file, s.map_has_header, s.marker_chromosome, s.map_extra_columns,
                                s.map_chromosome_column, s.map_position_column, sl, st, log);
            qc_explain_error(s, "qc_genomic_read_map", st, qc_failed_open(s.map_file));
            // Sex chromosomes are checked only after a map was read; the default of 1 for each
            // marker would tell nothing about them.
            if (s.n_sex_chromosomes > 0) {
                qc_genomic_check_sex_chromosome(s.marker_chromosome, s.sex_chromosomes, sl, st, log);
                qc_explain_error(s, "qc_genomic_check_sex_chromosome", st, true);
            }
        }
    }
    // The first layout comes from the first line; the other is the one that is stored, filled by
    // the full parse or copied from the first.
    MarkerLayout first, all;
    if (s.dry_run) {
        dry("  (Dry run) Determine the marker format based on the first line.");
        header_note(s);
    } else {
        first_line(s, first, "qc_genomic_checks");
    }
    i4 lines = 0;
    if (s.check_format) {
        if (s.dry_run) {
            dry("  (Dry run) Read all genotypes and check the format. It may take long time.");
            header_note(s);
        } else if (!is_text(s)) {
            qc_explain_error(s, "qc_genomic_checks", 1);
        } else if (is_gzip(s)) {
            // The full parse delivers the line count along with the layout, and is told of the
            // header lines itself, so nothing is subtracted here.
            qc_genomic_parse_gzip_text_all(s.marker_file, all, lines, sl, false, st, log, s.marker_header_lines);
            qc_explain_error(s, "qc_genomic_parse_gzip_text_all", st, qc_failed_open(s.marker_file));
        } else {
            qc_genomic_parse_text_all(s.marker_file, all, lines, sl, false, st, log, s.marker_header_lines);
            qc_explain_error(s, "qc_genomic_parse_text_all", st, qc_failed_open(s.marker_file));
        }
    } else if (s.dry_run) {
        dry("  (Dry run) Read genotypes and check the format quickly.");
        header_note(s);
    } else if (!is_text(s)) {
        qc_explain_error(s, "qc_genomic_checks", 1);
    } else {
        // Without the full check the first line's layout is taken to hold for the whole file, and
        // only the lines are counted.
        lines = marker_lines(s);
        all = first;
    }
    if (s.dry_run) {
        if (s.xrefid_file_given) dry("  (Dry run) Read XrefID file.");
        if (s.maf_file_given) dry("  (Dry run) Read the MAF file.");
        return;
    }
    if (s.xrefid_file_given) {
        const i4 xl = count_file(s, s.xrefid_file, 0, -1);
        // Stricter than the quick check, which passes over an XrefID file of zero lines: here an
        // empty file is a mismatch as soon as there are animals.
        if (xl != lines) {
            qc_message("   [Error]   Invalid XrefID file; different number of lines", sl, log, 1);
            qc_explain_error(s, "qc_mismatch_xrefid", 1);
        }
        s.xrefid_numbers = Vec<i4>(xl, 0);
        qc_genomic_read_xrefid(s.xrefid_file, s.xrefid_numbers, sl, st, log);
        qc_explain_error(s, "qc_genomic_read_xrefid", st, qc_failed_open(s.xrefid_file));
    } else {
        // Without an XrefID file each animal gets the number 0. The clamp is needed because
        // marker_lines can return a negative count.
        s.xrefid_numbers = Vec<i4>(std::max(lines, 0), 0);
    }
    if (s.maf_file_given) {
        s.allele_frequencies = Vec<r8>(s.n_markers, 0.0);
        qc_genomic_read_maf(s.maf_file, s.allele_frequencies, sl, st, log);
        qc_explain_error(s, "qc_genomic_read_maf", st, qc_failed_open(s.maf_file));
    }
    // Replaces the layout of the quick checks. The animal count and words per animal stored here
    // set the matrix sizes in qc_genomic_read.
    store_layout(s, all, lines);
}

// Announces the storage, allocates its matrix, has the reader fill it and then indexes the ID
// table by animal. A failed allocation skips the reading, but the index is still built and the
// status is reported at the end.
void qc_genomic_read(qc_context& s) {
    if (!s.marker_file_given) return;
    const i4 sl = s.screen_level, log = s.log_channel;
    qc_message("Genotypes reads:", sl, log, 1);
    // Anything other than real64 or pack32 is treated as 8-bit integers, in the messages as well
    // as in the allocation; the two chains of tests must stay alike.
    const std::string storage(text::trim(s.storage));
    if (s.dry_run) {
        dry("  (Dry run) Read markers from the file.");
        header_note(s);
        if (s.fast_read && storage == "pack32") dry("            Fast-read with streaming.");
        return;
    }
    // Widened to 64 bits because sizes multiply quickly: 50000 animals by 50000 markers are 2.5
    // billion elements, more than a 32-bit integer holds.
    const i8 n = s.n_genotyped, m = s.n_markers, w = s.words_per_animal;
    qc_message(" * Genotypes on memory", sl, log, 1);
    const std::string fast = s.fast_read ? "   faster read with streaming  = yes" : "   faster read with streaming  = no";
    const auto order = [&](i8 a, i8 b) { return "   order                       = " + num(a) + " x " + num(b); };
    const auto memory = [&](r8 bytes) { return "   mamory usage                = " + mb_text(bytes / 1048576.0) + " MB"; };
    if (storage == "real64") {
        qc_message("   storage format              = double precision (64-bit real)", sl, log);
        qc_message("   transposed                  = no", sl, log);
        // Only this form has the animals in rows; the other two keep an animal in a column, so the
        // order of the dimensions is reversed there.
        qc_message(order(n, m), sl, log);
        qc_message(memory(static_cast<r8>(n) * static_cast<r8>(m) * 8), sl, log);
        qc_message(fast, sl, log);
    } else if (storage == "pack32") {
        qc_message("   storage format              = packed 32-bit integer", sl, log);
        qc_message("   transposed                  = yes", sl, log);
        qc_message(order(w, n), sl, log);
        qc_message(fast, sl, log);
        qc_message(memory(static_cast<r8>(w) * static_cast<r8>(n) * 4), sl, log);
    } else {
        qc_message("   storage format              = 8-bit integer", sl, log);
        qc_message("   transposed                  = yes", sl, log);
        qc_message(order(m, n), sl, log);
        qc_message(fast, sl, log);
        qc_message(memory(static_cast<r8>(m) * static_cast<r8>(n)), sl, log);
    }
    i4 status = 0;
    // Just one of its pointers is set below, and that tells the reader which matrix to fill.
    GenotypeStorage into;
    try {
        // The three matrices are emptied before the new one is made, so at most one holds
        // genotypes afterwards, even if the context was read into before with another storage.
        s.genotypes_pack32.clear();
        s.genotypes_int8.clear();
        s.genotypes_real64.clear();
        if (storage == "real64") {
            platform::resize_huge(s.genotypes_real64, n, m, 5.0);
            into.real64 = &s.genotypes_real64;
        } else if (storage == "pack32") {
            platform::resize_huge(s.genotypes_pack32, w, n, 0u);
            into.pack32 = &s.genotypes_pack32;
        } else {
            platform::resize_huge(s.genotypes_int8, m, n, i1{5});
            into.int8 = &s.genotypes_int8;
        }
    } catch (const std::bad_alloc&) {
        qc_message("   [Error]   no memory available", sl, log);
        // Turns the exception into a status, so that a lack of memory takes the same way out as a
        // reading error.
        status = -255;
    }
    if (status == 0) {
        if (is_text(s)) {
            qc_genomic_read_text_markers(s.marker_file, s.id_table, layout_of(s), s.n_genotyped, sl, status, into, s.fast_read,
                                         log, s.marker_header_lines);
        } else {
            qc_explain_error(s, "qc_genomic_read", 1);
        }
    }
    // The debug print is kept to matrices that fit on a screen, fewer than 20 animals and 10
    // markers.
    if (storage == "real64" && s.debug_level > 0 && s.n_genotyped < 20 && s.n_markers < 10 &&
        !s.genotypes_real64.empty())
        gfile::write_real_matrix(s.genotypes_real64, std::string_view("\nDEBUG: Matrix M"), io::STDOUT, "F5.2", "N");
    // Indexed from 0 to the number of animals; a 0 left in an element means that no slot was found
    // for that animal.
    s.id_slot = Vec<i8>::bounds(0, s.n_genotyped, 0);
    if (table_ready(s.id_table)) {
        const i4 kw = s.id_table.keylen;
        for (i8 slot = 1; slot <= s.id_table.table.cols(); ++slot) {
            // A column of the table holds the key words and, in the row after them, the entry
            // number. With 3 key words it is row 4, and slot 17 holding entry 5 sets id_slot(5) to
            // 17. Free slots and entries beyond the genotyped animals are passed over, the latter
            // because id_slot ends there.
            const i4 e = s.id_table.table(kw + 1, slot);
            if (e > 0 && e <= s.n_genotyped) s.id_slot(e) = slot;
        }
    }
    qc_explain_error(s, "qc_genomic_read_text_markers", status, qc_failed_open(s.marker_file));
}

// Runs the three steps on a second context, in the same order as for the first. It has to come
// after the quick checks of s, which may still change the storage copied here.
void qc_read_secondary_genomic_data(qc_context& s, qc_context& second, i4& status) {
    // Without a second file the status is left untouched, so the caller must have set it
    // beforehand.
    if (text::trim(s.identity_marker_file).empty()) return;
    // Only these settings are handed over; the rest, such as the number of header lines, stay as
    // the caller left them in second.
    second.screen_level = s.screen_level;
    second.log_channel = s.log_channel;
    second.marker_file_given = true;
    second.marker_file = s.identity_marker_file;
    second.check_format = s.check_format;
    second.storage = s.storage;
    qc_quick_checks(second);
    qc_genomic_checks(second);
    qc_genomic_read(second);
    // The sets can be compared only with equal marker counts and the same storage. If s uses
    // pack32 and the second file turns out to hold real genotypes, its storage has become real64
    // and the status is 1.
    status = second.n_markers == s.n_markers && text::trim(second.storage) == text::trim(s.storage) ? 0 : 1;
}

}  // namespace kx::qc
