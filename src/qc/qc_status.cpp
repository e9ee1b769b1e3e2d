// The status file: one flag per marker and per genotyped animal, with a commented summary.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "qc/detail/qc_files.hpp"
#include "qc/qc_genomic.hpp"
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
        qc_message("  ERROR: " + qc_with_reason("The file " + quoted(s.status_file) + " is not opened", f.failure()), sl,
                   log);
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

/// One block of the status file as the reader takes it: its count line, its key line and its
/// rows, where they go in the record, and the status of each of its faults.
struct StatusBlock {
    std::string_view count_key, block_key;    ///< the first 12 characters of the two lines
    std::string_view count_line, block_line;  ///< their names in the messages
    std::string_view counted;                 ///< what the count counts, in the messages
    i4 qc_context::*count;
    Vec<i4> qc_context::*flags;
    Vec<i4> qc_context::*removed;
    i4 max_code, ok_code;  ///< codes 0..max_code are read; a code other than ok_code removes
    bool ids;              ///< the rows hold IDs (compared with the marker file)
    StatusFileFault bad_count, no_block, row, position, code, repeated, block_twice, row_after, count_twice;
};

constexpr StatusBlock marker_block{"NUMBER_OF_MA",
                                   "MARKER_STATU",
                                   "NUMBER_OF_MARKERS",
                                   "MARKER_STATUS",
                                   "markers",
                                   &qc_context::n_markers,
                                   &qc_context::marker_flags,
                                   &qc_context::marker_removed,
                                   marker_flag_count - 1,
                                   marker_ok,
                                   false,
                                   status_file_bad_marker_count,
                                   status_file_no_marker_block,
                                   status_file_marker_row,
                                   status_file_marker_position,
                                   status_file_marker_code,
                                   status_file_marker_repeated,
                                   status_file_marker_block_twice,
                                   status_file_marker_row_after,
                                   status_file_marker_count_twice};
constexpr StatusBlock animal_block{"NUMBER_OF_GE",
                                   "ANIMAL_STATU",
                                   "NUMBER_OF_GENOTYPES",
                                   "ANIMAL_STATUS",
                                   "genotyped animals",
                                   &qc_context::n_genotyped,
                                   &qc_context::animal_flags,
                                   &qc_context::animal_removed,
                                   animal_flag_count - 1,
                                   animal_ok,
                                   true,
                                   status_file_bad_animal_count,
                                   status_file_no_animal_block,
                                   status_file_animal_row,
                                   status_file_animal_position,
                                   status_file_animal_code,
                                   status_file_animal_repeated,
                                   status_file_animal_block_twice,
                                   status_file_animal_row_after,
                                   status_file_animal_count_twice};
constexpr std::array<const StatusBlock*, 2> status_blocks = {&marker_block, &animal_block};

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

/// The first animal whose row ID differs from the ID of the animal at that position in this
/// run's marker file (0 when none does); found receives that ID.  The genotype read does not
/// run on this road, so the ID table holds no animal: the IDs come from the marker file, read
/// again up to the last row with an ID, by the genotype reader's rule (qc_marker_line_id on
/// the columns before the genotype string).  Rows without an ID are not compared.  A marker
/// file that cannot be read here ends the comparison; the clean-file step, which reads it
/// next, reports it.
i4 first_other_id(const qc_context& s, const RowIds& rows, std::string& found) {
    i4 last = 0;
    for (std::size_t k = 1; k < rows.id.size(); ++k)
        if (!rows.id[k].empty()) last = static_cast<i4>(k);
    if (last == 0 || s.genotype_offset < 1) return 0;
    MarkerIdReader r(s.marker_file, s.genotype_offset, s.marker_header_lines);
    std::string_view id;
    for (i4 i = 1; i <= last && r.next(id); ++i) {
        const std::string& row = rows.id[static_cast<std::size_t>(i)];
        if (!row.empty() && row != id) {
            found = id;
            return i;
        }
    }
    return 0;
}

/// The reader of one status file into the record: the lines outside the blocks are passed
/// over but for the count and key lines and for a row that follows a block's counted rows.
/// Every fault names its line and goes to qc_explain_error, which stops the run.
class StatusReader {
public:
    StatusReader(qc_context& s, io::Unit& u) : s_(s), u_(u), sl_(s.screen_level), log_(s.log_channel) {}

    void read() {
        std::string line;
        while (io::read_line(u_, line) == io::ReadStatus::Ok) {
            ++line_no_;
            const std::string_view key = std::string_view(line).substr(0, std::min<std::size_t>(12, line.size()));
            bool taken = false;
            for (std::size_t b = 0; b < status_blocks.size() && !taken; ++b) {
                const StatusBlock& d = *status_blocks[b];
                if (key == d.count_key) {
                    after_ = nullptr;
                    count_line(d, seen_[b], line);
                    taken = true;
                } else if (key == d.block_key) {
                    rows(d, seen_[b]);
                    after_ = &d;
                    taken = true;
                }
            }
            // A row beyond the counted ones: a line that reads as position and flag (a comment
            // line, starting with '#', never does) between the end of a block and the next key
            // line; other lines there (blank lines, text) are passed over like every line
            // outside a block.
            if (!taken && after_ && row_shaped(line)) {
                error("A row beyond the " + text::itoa(s_.*after_->count) + " rows of the " +
                      std::string(after_->block_line) + " block");
                fail(after_->row_after);
            }
        }
        // A file without its blocks (cut short) is broken, not a file of qualified entries.
        for (std::size_t b = 0; b < status_blocks.size(); ++b)
            if (!seen_[b].block) fail(status_blocks[b]->no_block);
    }

    /// The rows' IDs against the animals of this run's marker file, before any clean file.
    void compare_ids(std::string_view name) {
        std::string other;
        if (const i4 pos = first_other_id(s_, ids_, other); pos > 0) {
            const auto at = static_cast<std::size_t>(pos);
            line_no_ = ids_.line[at];
            error("Animal " + text::itoa(pos) + " is \"" + ids_.id[at] + "\" in the status file " + quoted(name) +
                  " but \"" + other + "\" in the marker file " + quoted(s_.marker_file));
            fail(status_file_other_files);
        }
    }

private:
    struct Seen {
        bool count = false, block = false;
    };

    void fail(i4 st) { qc_explain_error(s_, "qc_read_quality_status", st); }
    void error(const std::string& what) {
        qc_message("   [Error]   " + what + "; line = " + text::itoa(line_no_), sl_, log_);
    }

    /// A count line: its number against this run's marker file (both named when they differ),
    /// then the block's flags and removal marks made anew for that many rows.
    void count_line(const StatusBlock& d, Seen& seen, std::string_view line) {
        if (seen.count) {
            error("A second " + std::string(d.count_line) + " line");
            fail(d.count_twice);
        }
        seen.count = true;
        const i4 n = count_field(line);
        if (n < 1) fail(d.bad_count);
        if (const i4 here = s_.*d.count; n != here) {
            error("The status file counts " + text::itoa(n) + " " + std::string(d.counted) + ", the marker file " +
                  text::itoa(here));
            fail(status_file_not_applicable);
        }
        s_.*d.count = n;
        s_.*d.flags = Vec<i4>(n, 0);
        s_.*d.removed = Vec<i4>(n, qc_false);
    }

    /// A key line and the block's rows, then its removal marks.
    void rows(const StatusBlock& d, Seen& seen) {
        if (seen.block) {
            error("A second " + std::string(d.block_line) + " block");
            fail(d.block_twice);
        }
        const i4 n = s_.*d.count;
        Vec<i4>& flags = s_.*d.flags;
        if (n < 1 || flags.size() != n) fail(d.no_block);
        if (const i4 st = read_rows(d, n, flags); st != 0) fail(st);
        seen.block = true;
        Vec<i4>& removed = s_.*d.removed;
        for (i4 i = 1; i <= n; ++i) removed(i) = flags(i) != d.ok_code ? qc_true : qc_false;
    }

    /// Reads the n rows (position, code) of a block, one line each (the rest of a line is not
    /// read, but for the ID of an animal row); 0 or the status of the first fault, whose line
    /// is named.  Each position from 1 to n comes once: a repeated one leaves another out,
    /// and a row left out makes the block take a line that is not a row.
    i4 read_rows(const StatusBlock& d, i4 n, Vec<i4>& flags) {
        std::vector<char> seen(static_cast<std::size_t>(n) + 1, 0);
        if (d.ids) {
            ids_.id.assign(static_cast<std::size_t>(n) + 1, std::string());
            ids_.line.assign(static_cast<std::size_t>(n) + 1, 0);
        }
        std::string line;
        const auto fault = [&](i4 st, const std::string& what) {
            error(what);
            return st;
        };
        for (i4 k = 1; k <= n; ++k) {
            ++line_no_;
            if (io::read_line(u_, line) != io::ReadStatus::Ok)
                return fault(d.row, "The status file ends before row " + text::itoa(k) + " of " + text::itoa(n));
            i4 pos = 0, code = 0;
            {
                fio::ListReader r(line);
                if (r.get(pos) != io::ReadStatus::Ok || r.get(code) != io::ReadStatus::Ok || r.slashed())
                    return fault(d.row, "Not a row of position and flag (a row left out?)");
            }
            if (pos < 1 || pos > n) return fault(d.position, "Position out of range");
            if (code < 0 || code > d.max_code) return fault(d.code, "Flag code out of range");
            if (seen[static_cast<std::size_t>(pos)])
                return fault(d.repeated, "Position " + text::itoa(pos) + " repeated (another one is left out)");
            seen[static_cast<std::size_t>(pos)] = 1;
            flags(pos) = code;
            if (d.ids) {
                ids_.id[static_cast<std::size_t>(pos)] = row_id(line, code);
                ids_.line[static_cast<std::size_t>(pos)] = line_no_;
            }
        }
        return 0;
    }

    qc_context& s_;
    io::Unit& u_;
    const i4 sl_, log_;
    i4 line_no_ = 0;
    std::array<Seen, status_blocks.size()> seen_{};
    const StatusBlock* after_ = nullptr;  ///< the block just read (no key line since)
    RowIds ids_;
};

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
        qc_explain_error(s, "qc_read_quality_status", status_file_not_opened, qc_failed_open(name));
        return;
    }
    StatusReader r(s, u);
    r.read();
    u.close();
    r.compare_ids(name);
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
