// The status file: one flag per marker and per genotyped animal, with a commented summary.
#include <string>
#include <vector>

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
    if (s.status_file_given || !s.marker_file_given || !s.save_status) return;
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
    detail::OutFile f(std::string(text::trim(s.status_file)));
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

/// The statuses of one block's faults.
struct BlockFaults {
    i4 read_error, out_of_range, bad_code, repeated;
};

/// Reads the n rows (position, code) of a status block, one line each (the rest of a line
/// is not read), counting the lines in line_no; 0 or the status of the first fault, whose
/// line is named.  Each position from 1 to n comes once: a repeated one leaves another out,
/// and a row left out makes the block take a line that is not a row.
i4 read_block(int unit, i4 n, i4& line_no, Vec<i4>& flags, i4 max_code, const BlockFaults& f, i4 sl, i4 log) {
    std::vector<char> seen(static_cast<std::size_t>(n) + 1, 0);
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
    }
    return 0;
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
    bool marker_block = false, animal_block = false;
    const auto fail = [&](i4 st) { qc_explain_error(s, "qc_read_quality_status", st); };
    i4 line_no = 0;
    while (io::read_line(u, line) == io::ReadStatus::Ok) {
        ++line_no;
        const std::string_view key = std::string_view(line).substr(0, std::min<std::size_t>(12, line.size()));
        if (key == "NUMBER_OF_MA") {
            const i4 n = count_field(line);
            if (n < 1) fail(2);
            if (n != s.n_markers) fail(1);
            s.n_markers = n;
            s.marker_flags = Vec<i4>(n, 0);
            s.marker_removed = Vec<i4>(n, qc_false);
        } else if (key == "NUMBER_OF_GE") {
            const i4 n = count_field(line);
            if (n < 1) fail(3);
            if (n != s.n_genotyped) fail(1);
            s.n_genotyped = n;
            s.animal_flags = Vec<i4>(n, 0);
            s.animal_removed = Vec<i4>(n, qc_false);
        } else if (key == "MARKER_STATU") {
            if (s.n_markers < 1 || s.marker_flags.size() != s.n_markers) fail(4);
            fail(read_block(u, s.n_markers, line_no, s.marker_flags, marker_flag_count - 1, {5, 6, 10, 12}, sl, log));
            marker_block = true;
            for (i4 i = 1; i <= s.n_markers; ++i)
                s.marker_removed(i) = s.marker_flags(i) != marker_ok ? qc_true : qc_false;
        } else if (key == "ANIMAL_STATU") {
            if (s.n_genotyped < 1 || s.animal_flags.size() != s.n_genotyped) fail(7);
            fail(read_block(u, s.n_genotyped, line_no, s.animal_flags, animal_flag_count - 1, {8, 9, 11, 13}, sl, log));
            animal_block = true;
            for (i4 i = 1; i <= s.n_genotyped; ++i)
                s.animal_removed(i) = s.animal_flags(i) != animal_ok ? qc_true : qc_false;
        }
    }
    u.close();
    // A file without its blocks (cut short) is broken, not a file of qualified entries.
    if (!marker_block) fail(4);
    if (!animal_block) fail(7);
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
