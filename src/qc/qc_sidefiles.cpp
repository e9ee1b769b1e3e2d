// The XrefID, map and MAF files and the sex-chromosome marks.
//
// Lines are split at blanks (a comma or a TAB does not separate); values are placed by line
// order.  Fields are read whole: a value is never cut to a fixed number of characters.
#include <string>
#include <vector>

#include "qc/detail/qc_files.hpp"
#include "qc/qc_genomic.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::qc {

namespace {

void not_opened(std::string_view file, i4 sl, i4 log) {
    qc_message(detail::not_opened_line(file), sl, log);
}

/// At most `limit` blank-separated fields of line.
std::vector<std::string> fields(std::string_view line, std::size_t limit) {
    // The vector's size sets the limit; afterwards it shrinks to the number of fields found, so
    // callers can test f.size() for missing columns.
    std::vector<std::string> f(limit);
    i4 n = 0;
    qc_split_fields(line, n, f);
    f.resize(static_cast<std::size_t>(n));
    return f;
}

/// A field as a free-format integer (the whole field must be the number).
bool field_int(const std::vector<std::string>& f, std::size_t k, i4& v) {
    // Also catches a column number of 0: the callers' subtraction gives -1, which becomes the
    // largest std::size_t and fails this test.
    if (k >= f.size()) return false;
    const std::string& w = f[k];
    // In list-directed input a comma separates values, a slash ends the input and an asterisk is a
    // repeat count, so 2*5 means two fives. Fields with these characters are refused before the
    // read, which could otherwise accept part of them.
    if (w.find_first_of(",/*") != std::string::npos) return false;
    return fio::read_list_str(w, v) == io::ReadStatus::Ok;
}

// Same rules as field_int, for a real value.
bool field_real(const std::vector<std::string>& f, std::size_t k, r8& v) {
    if (k >= f.size()) return false;
    const std::string& w = f[k];
    if (w.find_first_of(",/*") != std::string::npos) return false;
    return fio::read_list_str(w, v) == io::ReadStatus::Ok;
}

std::string num(long long v) { return text::itoa(v); }

/// A line ended by CR LF is read as the same line ended by LF.
void drop_cr(std::string& line) { line.resize(text::chop_cr(line).size()); }

void lines_read(i4 count, i4 sl, i4 log) { qc_message("   number of lines             = " + num(count), sl, log); }

}  // namespace

// Status stays -1 until the file is open, then is 0 or the number of the line that stopped the
// reading. Values go in by line order: line k belongs to the k-th genotyped animal. Their range is
// not tested here; qc_check_genotype_pedigree does that once the pedigree size is known.
void qc_genomic_read_xrefid(std::string_view file, Vec<i4>& ids, i4 screen_level, i4& status, i4 log_channel) {
    const i4 sl = screen_level, log = log_channel;
    qc_message("* Reading XrefID file", sl, log, 1);
    status = -1;
    io::Unit u = detail::open_input(file);
    if (!u) {
        not_opened(file, sl, log);
        return;
    }
    status = 0;
    i4 count = 0;
    std::string line;
    while (io::read_line(u, line) == io::ReadStatus::Ok) {
        ++count;
        // Has to precede the store, since ids has no element for this line.
        if (count > ids.size()) {
            qc_message("   [Error]   Illegal XrefID file; More lines than marker files = " + num(count), sl, log);
            status = count;
            break;
        }
        i4 v = 0;
        if (!field_int(fields(line, 2), 0, v)) {
            qc_message("   [Error]   Illegal XrefID file; wrong format; line = " + num(count), sl, log);
            status = count;
            break;
        }
        ids(count) = v;
    }
    u.close();
    // Here the count includes the line that stopped the reading, unlike read_marker_lines, which
    // counts accepted lines.
    lines_read(count, sl, log);
}

// Looks for a header in the first line and counts the data lines. A column argument changes only
// when its name is found, so without a header the caller's values remain.
void qc_genomic_check_map(std::string_view file, i4& lines, bool& has_header, i4& chr_column, i4& pos_column,
                          i4& name_column, i4 screen_level, i4& status, i4 log_channel) {
    const i4 sl = screen_level, log = log_channel;
    qc_message("* Quick check for map file", sl, log, 1);
    status = -1;
    lines = 0;
    has_header = false;
    io::Unit u = detail::open_input(file);
    if (!u) {
        not_opened(file, sl, log);
        return;
    }
    std::string first;
    const bool got_first = io::read_line(u, first) == io::ReadStatus::Ok;
    // Without this a last header word would keep its carriage return and match none of the names
    // below.
    drop_cr(first);
    bool name = false, pos = false, chr = false;
    if (got_first) {
        // Header names are looked for in the first four fields, the same number that
        // qc_genomic_read_map splits from a line.
        const auto f = fields(first, 4);
        for (std::size_t k = 0; k < f.size(); ++k) {
            // Upper case makes the match independent of case: "SNP_ID Chr Pos" gives name column
            // 1, chromosome column 2 and position column 3.
            const std::string w = qc_to_upper(f[k]);
            const i4 col = static_cast<i4>(k + 1);
            if (w == "SNPID" || w == "SNP_ID" || w == "NAME") name_column = col, name = true;
            else if (w == "POS" || w == "BPPOS" || w == "LOCATION") pos_column = col, pos = true;
            else if (w == "CHR") chr_column = col, chr = true;
        }
        // One recognised name is enough to treat the line as a header; whether all three are there
        // is decided in the status below.
        has_header = name || pos || chr;
    }
    if (has_header) {
        qc_message("   Header found (map_info): " + std::string(text::trim(first)), sl, log);
        qc_message("      Chromosome position: " + std::string(text::trim(qc_int_to_text(chr_column))), sl, log);
        qc_message("      Location   position: " + std::string(text::trim(qc_int_to_text(pos_column))), sl, log);
        qc_message("      SNP Name   position: " + std::string(text::trim(qc_int_to_text(name_column))), sl, log);
    } else {
        // An empty file has no line to count.
        lines = got_first ? 1 : 0;
        qc_message("   No header found (chrinfo).", sl, log);
    }
    std::string_view line;
    while (io::read_line_view(u, line) == io::ReadStatus::Ok) ++lines;
    u.close();
    // A file without data lines gives 1 even when its header is incomplete, because this test
    // comes first. A header such as "CHR POS" followed by data gives -2, since the name column is
    // missing.
    if (lines == 0)
        status = 1;
    else if (!has_header || (name && pos && chr))
        status = 0;
    else
        status = -2;
    lines_read(lines, sl, log);
}

namespace {

/// The common frame of the map and MAF readers: one line per marker.  Fewer lines than
/// markers is reported only when the reading ended without an error.
template <class Line>
void read_marker_lines(std::string_view file, bool header, i4 markers, std::string_view what,
                       std::string_view no_first_line, i4 sl, i4 log, i4& status, Line&& line_ok) {
    // Status is -1 when the file cannot be opened, 0 on success, the value returned by line_ok
    // when a line is refused, or the number of markers when lines are lacking.
    status = -1;
    io::Unit u = detail::open_input(file);
    if (!u) {
        not_opened(file, sl, log);
        return;
    }
    status = 0;
    if (header) {
        qc_message("   Skip the first line as header.", sl, log);
        std::string_view h;
        if (io::read_line_view(u, h) != io::ReadStatus::Ok)
            qc_message("   [Error]   Illegal map file - reading error in header.", sl, log);
    }
    i4 count = 0;
    std::string line;
    while (io::read_line(u, line) == io::ReadStatus::Ok) {
        drop_cr(line);
        const i4 k = count + 1;
        const i4 st = line_ok(line, k, count);
        if (st != 0) {
            status = st;
            break;
        }
        count = k;
    }
    u.close();
    if (status == 0 && count == 0) qc_message(no_first_line, sl, log);
    // With 100 markers and 98 good lines the status becomes 100. After a refused line this is
    // skipped, which keeps that line's number in status.
    if (status == 0 && count < markers) {
        qc_message("   [Error]   Illegal " + std::string(what) + " file - Fewer lines than the number of markers.", sl,
                   log);
        status = markers;
    }
    lines_read(count, sl, log);
}

}  // namespace

void qc_genomic_read_map(std::string_view file, bool has_header, Vec<i4>& chromosome, bool& extra_columns,
                         i4 chr_column, i4 pos_column, i4 screen_level, i4& status, i4 log_channel) {
    const i4 sl = screen_level, log = log_channel;
    qc_message("* Reading map file", sl, log, 1);
    extra_columns = false;
    // Markers whose line is not reached or is refused keep chromosome 0.
    chromosome.fill(0);
    const i4 markers = static_cast<i4>(chromosome.size());
    const std::string err = "   [Error]   Illegal map file - ";
    read_marker_lines(file, has_header, markers, "map", err + "reading error in the first map information", sl, log,
                      status, [&](const std::string& line, i4 k, i4&) {
        // Four fields are split although three are required: the fourth shows that the file has
        // extra columns.
        const auto f = fields(line, 4);
        // Without a header the layout is fixed at three leading columns. With one, the columns
        // come from the caller and a field that is too far right fails in field_int.
        if (!has_header && f.size() < 3) {
            qc_message(err + "A line must have at least 3 integer numbers. line = " + num(k), sl, log);
            return k;
        }
        // Guards the store into chromosome(k) at the end.
        if (k > markers) {
            qc_message(err + "More lines than the number of markers. line = " + num(k), sl, log);
            return k;
        }
        i4 v = 0;
        // The marker ID is tested but not used as an index; line k fills element k. With a header
        // the test is skipped, so names may be text.
        if (!has_header && !field_int(f, 0, v)) {
            qc_message(err + "The 1st column (marker ID) should be integer. line = " + num(k), sl, log);
            return k;
        }
        i4 chr = 0;
        // Chromosome 0 passes and a negative number is refused, so a minus sign in this vector
        // comes from qc_genomic_check_sex_chromosome.
        if (!field_int(f, static_cast<std::size_t>(chr_column - 1), chr) || chr < 0) {
            qc_message(err + "The 2nd column (chromosome ID) should be positive integer. line = " + num(k), sl, log);
            return k;
        }
        const std::size_t pc = static_cast<std::size_t>(pos_column - 1);
        // The position is not stored; it is searched for a decimal point, so 1250 passes and
        // 1250.5 stops the reading.
        if (pc < f.size() && f[pc].find('.') != std::string::npos) {
            qc_message(err + "The 3rd column (physical location) must be integer. line = " + num(k), sl, log);
            return k;
        }
        if (f.size() >= 4) extra_columns = true;
        chromosome(k) = chr;
        return 0;
    });
}

void qc_genomic_read_maf(std::string_view file, Vec<r8>& frequency, i4 screen_level, i4& status, i4 log_channel) {
    const i4 sl = screen_level, log = log_channel;
    qc_message("* Reading maf file", sl, log, 1);
    const i4 markers = static_cast<i4>(frequency.size());
    const std::string err = "   [Error]   Illegal maf file - ";
    read_marker_lines(file, false, markers, "maf", err + "reading error. line = 0", sl, log, status, [&](const std::string& line, i4 k, i4&) {
        const auto f = fields(line, 2);
        if (f.size() < 2) {
            qc_message(err + "A line must have at least 2 numbers. line = " + num(k), sl, log);
            return k;
        }
        if (k > markers) {
            qc_message(err + "More lines than the number of markers. line = " + num(k), sl, log);
            return k;
        }
        i4 v = 0;
        if (!field_int(f, 0, v)) {
            qc_message(err + "The 1st column (marker ID) should be integer. line = " + num(k), sl, log);
            return k;
        }
        r8 p = 0;
        // A frequency of exactly 0 is accepted.
        if (!field_real(f, 1, p) || p < 0) {
            qc_message(err + "The 2nd column (MAF) should be positive real number. line = " + num(k), sl, log);
            return k;
        }
        frequency(k) = p;
        return 0;
    });
}

// Marks sex-chromosome markers by turning their chromosome number negative in place. It needs the
// numbers as qc_genomic_read_map stored them, because a marker that is already negative no longer
// matches its code.
void qc_genomic_check_sex_chromosome(Vec<i4>& chromosome, std::span<const i4> sex, i4 screen_level, i4& status,
                                     i4 log_channel) {
    const i4 sl = screen_level, log = log_channel;
    qc_message("* Check chromosomes", sl, log, 1);
    status = 0;
    i4 sex_markers = 0;
    for (std::size_t p = 0; p < sex.size(); ++p) {
        const i4 c = sex[p];
        i4 found = 0;
        // The reference is needed to change the vector itself. With codes 1, 30, 30 and c = 30 the
        // result is 1, -30, -30 and found is 2. Listing 30 twice in sex finds nothing the second
        // time and is reported as an error.
        for (i4& m : chromosome)
            if (m == c) {
                m = -c;
                ++found;
            }
        if (found == 0) {
            qc_message("   [Error]   No such sex chromosome = " + num(c), sl, log);
            // Holds the 1-based place in sex, not the chromosome number; when several codes are
            // not found, the last one remains. The loop goes on, so the other codes are still
            // marked.
            status = static_cast<i4>(p + 1);
        }
        sex_markers += found;
    }
    // Computed as the remainder, so markers with chromosome 0 are counted among the autosomal
    // ones.
    qc_message("   markers on autosomal chr.   = " + num(chromosome.size() - sex_markers), sl, log);
    qc_message("   markers on sex chr.         = " + num(sex_markers), sl, log);
}

}  // namespace kx::qc
