// The status file: one flag per marker and per genotyped animal, with a commented summary.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "genomic/gfile/gzip_layer.hpp"
#include "genomic/gfile/gzip_marker.hpp"
#include "qc/detail/qc_files.hpp"
#include "qc/qc_steps.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::qc {

namespace {

using detail::quoted;

/// The label of a skipped marker or animal in its status line, as wide as a flag name.
constexpr std::string_view skipped_label = "Skipped             ";
static_assert(skipped_label.size() == marker_flag_names[0].size());

i4 count_true(const Vec<i4>& m) {
    i4 n = 0;
    for (i4 v : m) n += is_true(v) ? 1 : 0;
    return n;
}

i4 count_code(const Vec<i4>& flags, i4 k) {
    i4 n = 0;
    for (i4 v : flags) n += v == k ? 1 : 0;
    return n;
}

/// Flags of a part of this run that did not set them: all 0 (OK).
void ensure_flags(qc_context& s) {
    if (s.marker_flags.size() != s.n_markers) s.marker_flags = Vec<i4>(s.n_markers, 0);
    if (s.animal_flags.size() != s.n_genotyped) s.animal_flags = Vec<i4>(s.n_genotyped, 0);
}

/// The suggested command line (whole, however long).
std::string suggested(const qc_context& s) {
    std::string t = "#   --statfile " + std::string(text::trim(s.status_file)) + " --save-clean --snpfile " +
                    std::string(text::trim(s.marker_file));
    if (s.pedigree_file_given) t += " --pedfile " + std::string(text::trim(s.pedigree_file));
    if (s.xrefid_file_given) t += " --xrefid " + std::string(text::trim(s.xrefid_file));
    if (s.map_file_given) t += " --mapfile " + std::string(text::trim(s.map_file));
    return t;
}

}  // namespace

std::string qc_checked_label(i4 flag) { return is_true(flag) ? " (checked)    " : " (not checked)"; }

void qc_write_quality_status(qc_context& s) {
    if (!detail::run_writes(s, detail::qc_output::status)) return;
    const i4 sl = s.screen_level, log = s.log_channel;
    if (s.dry_run) {
        io::write_text(io::STDOUT, "");
        io::write_text(io::STDOUT, "Write a status file.");
        io::write_text(io::STDOUT, "  (Dry run) Write a QC status file: " + quoted(s.status_file));
        return;
    }
    qc_message("Write a status file", sl, log, 1);
    qc_message("   quality status file         = " + quoted(s.status_file), sl, log);
    ensure_flags(s);
    detail::OutFile f(s, detail::qc_output::status);
    if (!f.ok()) {
        qc_message("  ERROR: The file " + quoted(s.status_file) + " is not opened", sl, log);
        qc_message("         Status is not saved.", sl, log);
        qc_output_not_written(s, s.status_file);
        return;
    }
    const auto line = [&](std::string_view t) { io::write_text(f, t); };
    line("# Quality-control status");
    line("# " + detail::date_stamp(true));
    line("#");
    line("# marker file   = " + std::string(text::trim(s.marker_file)));
    if (s.pedigree_file_given) line("# pedigree file = " + std::string(text::trim(s.pedigree_file)));
    if (s.xrefid_file_given) line("# XrefID file   = " + std::string(text::trim(s.xrefid_file)));
    if (s.map_file_given) line("# map file      = " + std::string(text::trim(s.map_file)));
    line("#");
    line("# marker quality:");
    for (i4 k = 0; k < marker_flag_count; ++k)
        fio::write(f, "(A,I2,A,A,A,I10,A,A)", "#    flag", k, " = ", marker_flag_names[static_cast<std::size_t>(k)],
                   " : ", count_code(s.marker_flags, k), " markers",
                   qc_checked_label(s.marker_flag_checked[static_cast<std::size_t>(k)]));
    if (s.skip_marker_list_given || s.n_skip_chromosomes > 0) {
        const i4 n = count_true(s.marker_skipped);
        fio::write(f, "(A,I2,A,I10,A)", "#    flag", 0, " = Skipped              : ", n, " markers (skipped)");
        fio::write(f, "(A,I0,A)", "# There are ", n, " markers skipped in QC by user request.");
        line("# Those markers have status 0 with a \"Skipped\" remark.");
    }
    line("#");
    line("# animal quality:");
    for (i4 k = 0; k < animal_checked_count; ++k)
        fio::write(f, "(A,I2,A,A,A,I10,A,A)", "#    flag", k, " = ", animal_flag_names[static_cast<std::size_t>(k)],
                   " : ", count_code(s.animal_flags, k), " animals",
                   qc_checked_label(s.animal_flag_checked[static_cast<std::size_t>(k)]));
    if (s.skip_animal_list_given) {
        const i4 n = count_true(s.animal_skipped);
        fio::write(f, "(A,I2,A,I10,A)", "#    flag", 0, " = Skipped              : ", n, " animals (skipped)");
        fio::write(f, "(A,I0,A)", "# There are ", n, " animals skipped in QC by user request.");
        line("# Those animals have status 0 with a \"Skipped\" remark.");
    }
    line("#");
    line("#");
    line("# If you want to create clean files by removing all unqualified markers and animals,");
    line("# run zetqon with the following options.");
    line("#");
    const std::string cmd = suggested(s);
    line(cmd);
    line("#");
    line("# If you want to create clean files by removing markers and animals with secific flags,");
    line("# run zetqon with the above options plus 2 more options. For example, the following options");
    line("# will remove the markers with flags 1, 2, and 5 as well as the animals with flag 2.");
    line("#");
    line(cmd + " --cleanup-marker-flags 1,2,5 --cleanup-animal-flags 2");
    line("#");
    fio::write(f, "(A,I0)", "NUMBER_OF_MARKERS   ", s.n_markers);
    fio::write(f, "(A,I0)", "NUMBER_OF_GENOTYPES ", s.n_genotyped);
    line("# marker flag description");
    line("MARKER_STATUS");
    for (i4 i = 1; i <= s.n_markers; ++i) {
        const i4 c = s.marker_flags(i);
        if (c == marker_skipped_code)
            fio::write(f, "(I7,I3,1X,A)", i, 0, skipped_label);
        else
            fio::write(f, "(I7,I3,1X,A)", i, c, flag_name(marker_flag_names, c));
    }
    line("# animal flag ID description");
    line("ANIMAL_STATUS");
    for (i4 i = 1; i <= s.n_genotyped; ++i) {
        const i4 c = s.animal_flags(i);
        const std::string id(text::trim(qc_animal_id_text(i, s)));
        if (c == animal_skipped_code)
            fio::write(f, "(I7,I3,1X,A,1X,A)", i, 0, id, skipped_label);
        else
            fio::write(f, "(I7,I3,1X,A,1X,A)", i, c, id, flag_name(animal_flag_names, c));
    }
    f.commit();
}

namespace {

/// Reads the count of a "NUMBER_OF_..." line: the integer in its second field (0 when bad).
i4 count_field(std::string_view line) {
    const auto w = text::split_words(line, " ");
    i4 v = 0;
    if (w.size() < 2 || fio::read_list_str(w[1], v) != io::ReadStatus::Ok) return 0;
    return v;
}

/// The reader's statuses after those of the counts and the rows (1 to 13) and the ID of
/// another animal (status_file_other_files, 14): a block or a count line that comes twice,
/// a row beyond a block's counted rows.
enum : i4 {
    st_marker_block_twice = 15,
    st_animal_block_twice = 16,
    st_marker_row_after = 17,
    st_animal_row_after = 18,
    st_marker_count_twice = 19,
    st_animal_count_twice = 20,
};

/// The statuses of one block's faults.
struct BlockFaults {
    i4 read_error, out_of_range, bad_code, repeated;
};

/// The IDs of the ANIMAL_STATUS rows by position (empty for a row without one) and the
/// status file's line of each row.
struct RowIds {
    std::vector<std::string> id;
    std::vector<i4> line;
};

/// A line that reads as a row: position and flag as the first two integers, not a comment.
bool row_shaped(std::string_view line) {
    const std::size_t a = line.find_first_not_of(' ');
    if (a == std::string_view::npos || line[a] == '#') return false;
    i4 pos = 0, code = 0;
    fio::ListReader r(line);
    return r.get(pos) == io::ReadStatus::Ok && r.get(code) == io::ReadStatus::Ok && !r.slashed();
}

/// The ID of an animal row with flag code `code`: its third blank-separated word.  The writer
/// writes position, code, ID and flag name (an ID holds no blank); a row written by hand may
/// end after the code (no ID) or after the ID (no name).  A lone third word that is the flag
/// name of its code (or "Skipped" with code 0) is the name of a row without an ID, and a row
/// whose position and code are not its first two words (other list separators than blanks)
/// holds none that could be told apart: both are read without an ID.
std::string_view row_id(std::string_view line, i4 code) {
    const auto w = text::split_words(text::chop_cr(line), " ");
    const auto integer = [](std::string_view v) { return v.find_first_not_of("+-0123456789") == std::string_view::npos; };
    if (w.size() < 3 || !integer(w[0]) || !integer(w[1])) return {};
    if (w.size() == 3 && (w[2] == text::trim(flag_name(animal_flag_names, code)) ||
                          (code == animal_ok && w[2] == text::trim(skipped_label))))
        return {};
    return w[2];
}

/// Reads the n rows (position, code) of a status block, one line each (the rest of a line
/// is not read, but for the ID of an animal row when ids is given), counting the lines in
/// line_no; 0 or the status of the first fault, whose line is named.  Each position from 1
/// to n comes once: a repeated one leaves another out, and a row left out makes the block
/// take a line that is not a row.
i4 read_block(int unit, i4 n, i4& line_no, Vec<i4>& flags, i4 max_code, const BlockFaults& f, RowIds* ids, i4 sl,
              i4 log) {
    std::vector<char> seen(static_cast<std::size_t>(n) + 1, 0);
    if (ids) {
        ids->id.assign(static_cast<std::size_t>(n) + 1, std::string());
        ids->line.assign(static_cast<std::size_t>(n) + 1, 0);
    }
    std::string line;
    const auto fault = [&](i4 st, const std::string& what) {
        qc_message("   [Error]   " + what + "; line = " + text::itoa(line_no), sl, log);
        return st;
    };
    for (i4 k = 1; k <= n; ++k) {
        ++line_no;
        if (io::read_line(unit, line) != io::ReadStatus::Ok)
            return fault(f.read_error, "The status file ends before row " + text::itoa(k) + " of " + text::itoa(n));
        i4 pos = 0, code = 0;
        {
            fio::ListReader r(line);
            if (r.get(pos) != io::ReadStatus::Ok || r.get(code) != io::ReadStatus::Ok || r.slashed())
                return fault(f.read_error, "Not a row of position and flag (a row left out?)");
        }
        if (pos < 1 || pos > n) return fault(f.out_of_range, "Position out of range");
        if (code < 0 || code > max_code) return fault(f.bad_code, "Flag code out of range");
        if (seen[static_cast<std::size_t>(pos)])
            return fault(f.repeated, "Position " + text::itoa(pos) + " repeated (another one is left out)");
        seen[static_cast<std::size_t>(pos)] = 1;
        flags(pos) = code;
        if (ids) {
            ids->id[static_cast<std::size_t>(pos)] = row_id(line, code);
            ids->line[static_cast<std::size_t>(pos)] = line_no;
        }
    }
    return 0;
}

/// The first animal whose row ID differs from the ID the checking run writes for the
/// animal at that position in this run's marker file (0 when none does); found receives
/// that ID.  The genotype read does not run on this road, so the ID table holds no animal:
/// the IDs come from the marker file, read again up to the last row with an ID.  The text
/// is the one the ID table keeps: the first word of the ID part the genotype read takes
/// (the ID columns in a fast read, else the columns before the genotypes), cut to the
/// table's key width.  Rows without an ID are not compared.  The file is read in blocks
/// through the gzip layer (a plain file as stored), each line's ID part kept and its rest
/// passed over by a search for the line feed, so that the pass costs about a line count.
/// A marker file that cannot be read here ends the comparison; the clean-file step, which
/// reads it next, reports it.
i4 first_other_id(const qc_context& s, const RowIds& rows, std::string& found) {
    i4 last = 0;
    for (std::size_t k = 1; k < rows.id.size(); ++k)
        if (!rows.id[k].empty()) last = static_cast<i4>(k);
    const i4 width = s.fast_read ? s.id_length : s.genotype_offset;
    if (last == 0 || width < 1) return 0;
    const auto w = static_cast<std::size_t>(width);
    const std::size_t cut = s.id_table.keylen > 0 ? 4 * static_cast<std::size_t>(s.id_table.keylen) : std::string::npos;
    gfile::GzStream z = 0;
    i4 st = 0;
    gfile::gz_open(z, s.marker_file, st);
    if (st != 0) return 0;
    std::vector<char> buf(1 << 17);
    std::size_t at = 0, end = 0;
    // The next line's first w bytes (without its line end) into part; false when no byte is left.
    const auto next_line = [&](std::string& part) {
        part.clear();
        bool any = false;
        for (;;) {
            if (at == end) {
                const i4 got = gfile::zlib_gzread(z, buf.data(), static_cast<i4>(buf.size()));
                if (got <= 0) return any;
                at = 0;
                end = static_cast<std::size_t>(got);
            }
            any = true;
            const char* b = buf.data() + at;
            const std::size_t n = end - at;
            const char* lf = static_cast<const char*>(std::memchr(b, '\n', n));
            const std::size_t upto = lf ? static_cast<std::size_t>(lf - b) : n;
            if (part.size() < w) part.append(b, std::min(upto, w - part.size()));
            at += lf ? upto + 1 : n;
            if (lf) return true;
        }
    };
    std::string part;
    for (i4 k = 0; k < s.marker_header_lines; ++k) next_line(part);
    i4 mismatch = 0;
    for (i4 i = 1; i <= last && mismatch == 0 && next_line(part); ++i) {
        // The first word: up to a blank, or the CR of a line shorter than its ID part.
        std::string_view here(part);
        here.remove_prefix(std::min(here.find_first_not_of(' '), here.size()));
        here = here.substr(0, std::min(here.find_first_of(" \r"), cut));
        const std::string& row = rows.id[static_cast<std::size_t>(i)];
        if (!row.empty() && row != here) {
            mismatch = i;
            found = here;
        }
    }
    gfile::gz_close(z, st);
    return mismatch;
}

}  // namespace

void qc_read_quality_status(qc_context& s) {
    if (!s.status_file_given) return;
    const std::string& name = s.status_input_file;
    if (s.dry_run) {
        io::write_text(io::STDOUT, "  (Dry run) Read a QC status file: " + quoted(name));
        return;
    }
    const i4 sl = s.screen_level, log = s.log_channel;
    qc_message("Read a status file", sl, log, 1);
    qc_message("   quality status file         = " + quoted(name), sl, log);
    io::Unit u = detail::open_input(name);
    if (!u) {
        qc_explain_error(s, "qc_read_quality_status", -1);
        return;
    }
    std::string line;
    bool marker_block = false, animal_block = false, marker_count = false, animal_count = false;
    const auto fail = [&](i4 st) { qc_explain_error(s, "qc_read_quality_status", st); };
    i4 line_no = 0;
    const auto error = [&](const std::string& what) {
        qc_message("   [Error]   " + what + "; line = " + text::itoa(line_no), sl, log);
    };
    // The two counts against this run's marker file, both named when they differ.
    const auto compare = [&](i4 in_file, i4 here, std::string_view what) {
        if (in_file == here) return;
        error("The status file counts " + text::itoa(in_file) + " " + std::string(what) + ", the marker file " +
              text::itoa(here));
        fail(1);
    };
    RowIds ids;
    // The status of a row beyond the counted ones after the block just read (0: no block
    // just read).  Such a row is a line that reads as position and flag (a comment line,
    // starting with '#', never does) between the end of a block and the next key line;
    // other lines there (blank lines, text) are passed over like every line outside a block.
    i4 after_block = 0;
    while (io::read_line(u, line) == io::ReadStatus::Ok) {
        ++line_no;
        const std::string_view key = std::string_view(line).substr(0, std::min<std::size_t>(12, line.size()));
        if (key == "NUMBER_OF_MA") {
            after_block = 0;
            if (marker_count) {
                error("A second NUMBER_OF_MARKERS line");
                fail(st_marker_count_twice);
            }
            marker_count = true;
            const i4 n = count_field(line);
            if (n < 1) fail(2);
            compare(n, s.n_markers, "markers");
            s.n_markers = n;
            s.marker_flags = Vec<i4>(n, 0);
            s.marker_removed = Vec<i4>(n, qc_false);
        } else if (key == "NUMBER_OF_GE") {
            after_block = 0;
            if (animal_count) {
                error("A second NUMBER_OF_GENOTYPES line");
                fail(st_animal_count_twice);
            }
            animal_count = true;
            const i4 n = count_field(line);
            if (n < 1) fail(3);
            compare(n, s.n_genotyped, "genotyped animals");
            s.n_genotyped = n;
            s.animal_flags = Vec<i4>(n, 0);
            s.animal_removed = Vec<i4>(n, qc_false);
        } else if (key == "MARKER_STATU") {
            if (marker_block) {
                error("A second MARKER_STATUS block");
                fail(st_marker_block_twice);
            }
            if (s.n_markers < 1 || s.marker_flags.size() != s.n_markers) fail(4);
            fail(read_block(u, s.n_markers, line_no, s.marker_flags, marker_flag_count - 1, {5, 6, 10, 12}, nullptr,
                            sl, log));
            marker_block = true;
            after_block = st_marker_row_after;
            for (i4 i = 1; i <= s.n_markers; ++i)
                s.marker_removed(i) = s.marker_flags(i) != marker_ok ? qc_true : qc_false;
        } else if (key == "ANIMAL_STATU") {
            if (animal_block) {
                error("A second ANIMAL_STATUS block");
                fail(st_animal_block_twice);
            }
            if (s.n_genotyped < 1 || s.animal_flags.size() != s.n_genotyped) fail(7);
            fail(read_block(u, s.n_genotyped, line_no, s.animal_flags, animal_flag_count - 1, {8, 9, 11, 13}, &ids,
                            sl, log));
            animal_block = true;
            after_block = st_animal_row_after;
            for (i4 i = 1; i <= s.n_genotyped; ++i)
                s.animal_removed(i) = s.animal_flags(i) != animal_ok ? qc_true : qc_false;
        } else if (after_block != 0 && row_shaped(line)) {
            const bool markers = after_block == st_marker_row_after;
            error("A row beyond the " + text::itoa(markers ? s.n_markers : s.n_genotyped) + " rows of the " +
                  (markers ? "MARKER_STATUS" : "ANIMAL_STATUS") + " block");
            fail(after_block);
        }
    }
    u.close();
    // A file without its blocks (cut short) is broken, not a file of qualified entries.
    if (!marker_block) fail(4);
    if (!animal_block) fail(7);
    // The rows' IDs against the animals of this run's marker file, before any clean file.
    std::string other;
    if (const i4 pos = first_other_id(s, ids, other); pos > 0) {
        const auto at = static_cast<std::size_t>(pos);
        line_no = ids.line[at];
        error("Animal " + text::itoa(pos) + " is \"" + ids.id[at] + "\" in the status file " + quoted(name) +
              " but \"" + other + "\" in the marker file " + quoted(s.marker_file));
        fail(status_file_other_files);
    }
    for (std::size_t k = 1; k < s.marker_flag_checked.size(); ++k)
        s.marker_flag_checked[k] = s.cleanup_marker_flags[k - 1];
    for (std::size_t k = 1; k < s.animal_flag_checked.size(); ++k)
        s.animal_flag_checked[k] = s.cleanup_animal_flags[k - 1];
    const auto count = [](std::string_view label, i4 v) { return std::string(label) + text::itoa(v); };
    qc_message(count("   Total number of markers     = ", s.n_markers), sl, log);
    qc_message(count("      With unqualified markers = ", count_true(s.marker_removed)), sl, log);
    qc_message(count("   Total number of animals     = ", s.n_genotyped), sl, log);
    qc_message(count("      With unqualified animals = ", count_true(s.animal_removed)), sl, log);
}

}  // namespace kx::qc
