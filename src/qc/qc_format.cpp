// Marker-file format checks: container, the first data line, every line.
//
// The line analysis is the first-line rule set of the genotype-file library
// (gfile::classify_genotype_text); the gzip checks go through its stream layer.
#include <string>

#include "genomic/gfile/gfile.hpp"
#include "genomic/gfile/gzip_marker.hpp"
#include "qc/detail/qc_files.hpp"
#include "qc/qc_genomic.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::qc {

namespace {

// Checks the layout of marker files, plain or gzip, and reports what it finds through qc_message.
// The quick checks derive a MarkerLayout from the first data line and print it; the whole-file
// checks hold the data lines against that layout. On the plain route the bytes of the first data
// line are counted first, because the line analysis needs that count as its limit. On the gzip
// route the gzip layer supplies the layout, and its line readers judge each line by it. Results go
// back through the caller's layout and status, so a layout is complete only when status is 0.
std::string num(long long v) { return text::itoa(v); }

// gzip changes only the label of the ID width; the values and their order are the same on both
// routes.
void print_layout(const MarkerLayout& L, bool gzip, i4 sl, i4 log) {
    qc_message("   number of characters        = " + num(L.line_chars), sl, log);
    qc_message(std::string(gzip ? "   number of characters of ID  = " : "   number of ID characters     = ") +
                   num(L.id_chars),
               sl, log);
    qc_message("   number of leading header    = " + num(L.lead_chars), sl, log);
    qc_message("   number of markers           = " + num(L.markers), sl, log);
    qc_message(std::string("   real genotypes (T=yes)      = ") + (L.real ? "T" : "F"), sl, log);
    qc_message("   width of genotype           = " + num(L.width), sl, log);
    qc_message("   precision of genotype       = " + num(L.precision), sl, log);
}

/// The next line without a CR that ends it.
bool next_line(int unit, std::string_view& line) {
    // Any status other than Ok counts as no line, so callers cannot tell a failed read from the
    // end of the file.
    if (io::read_line_view(unit, line) != io::ReadStatus::Ok) return false;
    line = text::chop_cr(line);
    return true;
}

/// True when the line goes on past line_chars (column line_chars + 1 is not a blank).
bool longer(std::string_view line, i4 line_chars) {
    // The size test must come first: it keeps the index inside the line. With line_chars = 20, the
    // byte at index 20 (column 21) decides, and a line of 20 bytes or fewer is never longer.
    return static_cast<i4>(line.size()) > line_chars && line[static_cast<std::size_t>(line_chars)] != ' ';
}

/// Analysis of the first line_chars columns of a line; 6 when it is longer.
i4 analyse_line(std::string_view line, i4 line_chars, MarkerLayout& out) {
    // Tested before the analysis, which does not see columns beyond line_chars and would accept
    // the surplus. With code 6, out keeps whatever it held before.
    if (longer(line, line_chars)) return 6;
    i4 st = 0;
    qc_genomic_parse_line(line_chars, line, out, st);
    return st;
}

/// The next line of a channel through analyse(line, status): -1 no line; 6 a longer line.
template <class Analyse>
void read_and_analyse(int channel, i4 line_chars, i4& status, Analyse&& analyse) {
    // analyse runs only for a line that was read and is not too long. With -1 or 6 the caller's
    // layout is left as it was, so status has to be looked at first.
    std::string_view line;
    if (!next_line(channel, line))
        status = -1;
    else if (longer(line, line_chars))
        status = 6;
    else
        analyse(line, status);
}

/// The genotype-string values of a line class.
void take_class(const gfile::TextClass& tc, MarkerLayout& out) {
    // Only values that do not depend on columns are copied, which lets a caller classify a string
    // out of its place in the line and still use them.
    out.markers = tc.markers;
    out.real = tc.real;
    out.width = tc.width;
    out.precision = tc.decimals;
}

/// Code of a line against the first line's layout (0 when they agree).
i4 compare_layout(const MarkerLayout& a, const MarkerLayout& first) {
    // Later tests overwrite earlier ones, so a line with several differences gets the last code:
    // other leading columns and another marker count give 12, not 11. id_chars is not compared,
    // since IDs may differ in length while the genotype strings still start in the same column.
    i4 code = 0;
    if (a.lead_chars != first.lead_chars) code = 11;
    if (a.markers != first.markers) code = 12;
    if (a.width == first.width) {
        if (a.precision != first.precision) code = 14;
    } else {
        // Against a first line of width 4 and precision 2, width 5 with precision 2 gives 13, and
        // width 5 with precision 3 gives 14.
        code = a.precision == first.precision ? 13 : 14;
    }
    return code;
}

/// Progress once a minute of processor time: "   elapsed M min. N read".
struct Progress {
    // Taken when the object is made, so a Progress is created just before the loop it measures.
    double last = clk::cpu_seconds();
    double total = 0;
    void tick(i4 lines) {
        const double now = clk::cpu_seconds();
        if (now - last <= 60.0) return;
        // total grows only when a line is printed. Reports at 65 and 130 seconds print 1 and 2
        // minutes, as the cast drops the fraction.
        total += now - last;
        last = now;
        fio::write(io::STDOUT, "(A,I0,A,I0,A)", "   elapsed ", static_cast<long long>(total / 60.0), " min. ", lines,
                   " read");
    }
};

/// The layout of the first data line through the gzip layer; false when it has no ID or
/// genotype string.  Digits have width and precision 0 there.
bool gzip_layout(std::string_view file, i4 header_lines, MarkerLayout& out) {
    const gfile::GzLayout g = gfile::gz_text_layout(file, false, header_lines);
    // offset is the number of columns before the genotype string, so a value below 1 leaves no
    // room for an ID. out is still untouched at this return.
    if (g.offset < 1 || g.markers < 1) return false;
    out.id_chars = g.id_end;
    out.lead_chars = g.offset;
    out.markers = g.markers;
    out.width = g.width;
    out.precision = g.decimals;
    // Digits come with width and precision both 0, so either one being nonzero marks real gene
    // contents.
    out.real = g.width != 0 || g.decimals != 0;
    // Digits need their own case because their width of 0 would make the string vanish from the
    // sum. With 12 leading columns and 1000 markers, digits give 1012 and real values of width 4
    // give 4012.
    out.line_chars = out.lead_chars + (out.real ? out.markers * out.width : out.markers);
    return true;
}

// timer must have been started with qc_timer("start") by the caller, or the elapsed time has no
// beginning.
void closing_lines(i4 lines, i4 errors, i4 sl, i4 log, QcTimer& timer) {
    qc_message("   number of lines             = " + num(lines), sl, log);
    qc_message("   number of errors            = " + num(errors), sl, log);
    qc_message("   elapsed time                = " + fio::format("(F0.1)", qc_timer("end", timer)) + " sec.", sl, log);
}

}  // namespace

void qc_genomic_genotype_file_format(std::string_view file, std::string& container, std::string& format,
                                     i4 screen_level, i4& status, i4 log_channel) {
    qc_message("* Checking the snp-file format", screen_level, log_channel, 1);
    container = gfile::is_gzip_file(file) ? "gzip" : "plain";
    // Only the container is examined; the format is a fixed value, so status 0 says nothing about
    // the lines themselves.
    format = "text";
    qc_message("   file container              = " + container, screen_level, log_channel);
    qc_message("   file format                 = " + format, screen_level, log_channel);
    status = 0;
}

void qc_genomic_parse_line(i4 line_chars, std::string_view line, MarkerLayout& out, i4& status) {
    // Cleared first so that no value of an earlier line survives. After a nonzero code only
    // line_chars and id_chars have been set.
    out = MarkerLayout{};
    out.line_chars = line_chars;
    const gfile::TextClass tc = gfile::classify_genotype_text(line, line_chars);
    status = tc.code;
    out.id_chars = tc.id_end;
    if (status != 0) return;
    out.lead_chars = tc.offset;
    take_class(tc, out);
}

void qc_genomic_read_parse_line(int channel, i4 line_chars, MarkerLayout& out, i4& status) {
    read_and_analyse(channel, line_chars, status,
                     [&](std::string_view line, i4& st) { qc_genomic_parse_line(line_chars, line, out, st); });
}

void qc_genomic_parse_line_two_fields(i4 line_chars, std::string_view line, MarkerLayout& out, i4& status) {
    // The genotype string runs from the first field after the ID to the end of the line, so a
    // line with further fields holds blanks in it (code 4).
    if (line_chars < static_cast<i4>(line.size())) line = line.substr(0, static_cast<std::size_t>(line_chars));
    out = MarkerLayout{};
    out.line_chars = line_chars;
    // status is set to the next possible failure before each test, so a bare return reports the
    // right code. "A1" stops with 2 because no blank follows the ID, and "A1 " stops with 3
    // because nothing follows the blank.
    status = 1;
    const std::size_t a = line.find_first_not_of(' ');
    if (a == std::string_view::npos) return;
    status = 2;
    const std::size_t b = line.find(' ', a);
    if (b == std::string_view::npos) return;
    status = 3;
    const std::size_t g = line.find_first_not_of(' ', b);
    if (g == std::string_view::npos) return;
    // g is a zero-based index and so equals the number of columns before the genotype string. For
    // "  A1 0120" it is 5, leading blanks included. lead_chars stays 0 in this analysis.
    out.id_chars = static_cast<i4>(g);
    const std::string_view str = text::trim(line.substr(g));
    status = 4;
    if (str.find_first_not_of("0123456789.+-") != std::string_view::npos) return;
    // The rules of the string alone, behind a one-character ID.
    const std::string two = "I " + std::string(str);
    const gfile::TextClass tc = gfile::classify_genotype_text(two, static_cast<i4>(two.size()));
    status = tc.code;
    // The column values in tc belong to the made-up line, so only the string's own values are
    // taken over.
    if (status == 0) take_class(tc, out);
}

void qc_genomic_read_parse_line_two_fields(int channel, i4 line_chars, MarkerLayout& out, i4& status) {
    read_and_analyse(channel, line_chars, status, [&](std::string_view line, i4& st) {
        qc_genomic_parse_line_two_fields(line_chars, line, out, st);
    });
}

void qc_genomic_count_first_line(std::string_view file, i4& line_chars, i4& status, i4* line_end, i4 header_lines) {
    // All results get their failure values first, so the early return for a file that does not
    // open needs no further work.
    line_chars = 0;
    status = -1;
    if (line_end) *line_end = 0;
    gfile::StreamReader r;
    i4 st = 0;
    gfile::stream_reader_open(r, file, 1 << 16, st);
    if (st == -2) {  // an empty file: an empty first line
        status = 0;
        return;
    }
    if (st != 0) return;
    status = 0;
    // The test against file_size ends the loop when the file has fewer lines than header_lines.
    for (i4 k = 0; k < header_lines && r.consumed < r.file_size; ++k) gfile::stream_reader_skip_line(r);
    for (;;) {
        const i1 b = gfile::stream_reader_next_byte(r, st);
        // A nonzero state from the reader ends the line just as LF does, so a last line without a
        // line end is still measured.
        if (st != 0 || b == '\n') break;
        // The CR is not counted, which matches next_line, where it is cut off. This test has to
        // precede the range test, because CR is 13 and would be refused there.
        if (b == '\r') {
            if (line_end) *line_end = -1;
            break;
        }
        // A tab (9) is refused here too. line_chars then holds the number of bytes before the
        // refused one.
        if (b < 31 || b > 126) {
            status = -2;
            break;
        }
        ++line_chars;
    }
    gfile::stream_reader_close(r);
}

void qc_genomic_parse_text_quick(std::string_view file, MarkerLayout& out, i4 screen_level, i4& status,
                                 i4 log_channel, i4 header_lines) {
    const i4 sl = screen_level, log = log_channel;
    qc_message("* Checking the first line of marker file", sl, log, 1);
    out = MarkerLayout{};
    status = -1;
    i4 chars = 0;
    qc_genomic_count_first_line(file, chars, status, nullptr, header_lines);
    if (status == -1) {  // not there, or not opened
        qc_message(detail::open_error_line(file), sl, log);
        return;
    }
    if (status == -2) {
        qc_message("   [Error]   Non-printable characters found; perhaps non-text file", sl, log);
        return;
    }
    // Both tests are needed: an empty first line in a file with content also gives chars = 0, and
    // that case goes on to the line analysis for its own code.
    if (chars == 0 && io::file_size(file) == 0) {  // an empty file
        qc_message("   [Error]   Empty or no genomic information", sl, log);
        status = -3;
        return;
    }
    // The byte count used a reader of its own, so this unit starts at the top of the file and has
    // to pass the header lines again.
    io::Unit u = detail::open_input(file);
    if (!u) {
        qc_message(detail::not_opened_line(file), sl, log);
        status = -1;
        return;
    }
    if (header_lines > 0) {
        qc_message("      number of header lines   = " + num(header_lines), sl, log);
        i4 st = 0;
        qc_skip_text_header(u, header_lines, st);
    }
    qc_genomic_read_parse_line(u, chars, out, status);
    u.close();
    if (status != 0) {
        qc_report_line_error(1, sl, log, status);
        return;
    }
    print_layout(out, false, sl, log);
}

void qc_genomic_parse_text_all(std::string_view file, MarkerLayout& out, i4& lines, i4 screen_level,
                               bool stop_at_first_error, i4& status, i4 log_channel, i4 header_lines) {
    const i4 sl = screen_level, log = log_channel;
    qc_message("* Checking the format of whole marker file", sl, log, 1);
    QcTimer timer;
    qc_timer("start", timer);
    out = MarkerLayout{};
    lines = 0;
    status = -1;
    i4 chars = 0;
    qc_genomic_count_first_line(file, chars, status, nullptr, header_lines);
    // An empty file passes this test with chars = 0; the read of the first line then finds nothing
    // and gives -1.
    if (status != 0) {
        qc_message(status == -1 ? detail::open_error_line(file) : "   [Error]   Something wrong in reading the first line",
                   sl, log);
        return;
    }
    io::Unit u = detail::open_input(file);
    if (!u) {
        qc_message(detail::not_opened_line(file), sl, log);
        status = -1;
        return;
    }
    if (header_lines > 0) qc_message("      number of header lines   = " + num(header_lines), sl, log);
    i4 st = 0;
    qc_skip_text_header(u, header_lines, st);
    qc_genomic_read_parse_line(u, chars, out, status);
    // Without a valid first line there is no layout to hold the others against, so the check ends
    // with lines = 0.
    if (status != 0) return;

    // Back to the top so that the first data line goes through the loop as well and is included in
    // lines. The rewind also undoes the header skip, hence the second one.
    io::rewind(u);
    qc_skip_text_header(u, header_lines, st);
    status = 0;
    i4 errors = 0;
    Progress progress;
    std::string_view line;
    MarkerLayout cur;
    while (next_line(u, line)) {
        ++lines;
        i4 code = analyse_line(line, chars, cur);
        // The layouts are compared only for a line that is well formed by itself, since cur is
        // completely filled only with code 0.
        if (code == 0) code = compare_layout(cur, out);
        if (code != 0) {
            status = code;
            ++errors;
            qc_report_line_error(lines, sl, log, code);
            // Leaving the loop only after the report keeps lines at the number of the bad line,
            // and the closing totals are still printed.
            if (stop_at_first_error) break;
        }
        progress.tick(lines);
    }
    u.close();
    closing_lines(lines, errors, sl, log, timer);
}

void qc_genomic_parse_gzip_text_quick(std::string_view file, MarkerLayout& out, i4 screen_level, i4& status,
                                      i4 log_channel, i4 header_lines) {
    qc_message("* Checking the first line of marker file with zlib", screen_level, log_channel, 1);
    out = MarkerLayout{};
    status = 0;
    if (gzip_layout(file, header_lines, out)) {
        print_layout(out, true, screen_level, log_channel);
    } else {
        // Every reason for which gzip_layout returns false ends in this one code.
        status = 1;
        qc_message("   [Error]   Invalid format", screen_level, log_channel);
    }
}

void qc_genomic_parse_gzip_text_all(std::string_view file, MarkerLayout& out, i4& lines, i4 screen_level,
                                    bool stop_at_first_error, i4& status, i4 log_channel, i4 header_lines) {
    const i4 sl = screen_level, log = log_channel;
    qc_message("* Checking the format of whole marker file with zlib", sl, log, 1);
    QcTimer timer;
    qc_timer("start", timer);
    out = MarkerLayout{};
    lines = 0;
    if (!gzip_layout(file, header_lines, out)) {
        status = 1;
        qc_message("   [Error]   Something wrong in reading the first line", sl, log);
        return;
    }

    gfile::GzStream s = detail::gz_open_input(file, header_lines);
    if (s == 0) {
        status = -1;
        return;
    }
    i4 st = 0;
    status = 0;
    i4 errors = 0;
    Progress progress;
    for (;;) {
        i4 words = 0, nonblank = 0, code = 0;
        bool eof = false;
        // The reader is given the first line's columns, so this route needs no compare_layout.
        // Digits take the other reader because their width is 0 here.
        if (out.real)
            gfile::gz_read_gene_content_line(s, out.lead_chars, out.width, out.precision, out.markers, words,
                                             nonblank, eof, code);
        else
            gfile::gz_read_marker_line(s, out.lead_chars, out.markers, words, nonblank, eof, code);
        // Tested before the count, so that reaching the end does not add a line.
        if (eof) break;
        ++lines;
        // Characters after the genotype string: the line is longer than the first one.  A
        // line that ends within the ID part is empty (no word) or has no genotype string.
        if (code == 0 && nonblank > 0) code = 6;
        // The reader's -1 is translated because in this module's codes -1 stands for a file or
        // line that could not be read.
        if (code == -1) code = words == 0 ? 1 : 3;
        if (code != 0) {
            status = code;
            ++errors;
            qc_report_line_error(lines, sl, log, code);
            if (stop_at_first_error) break;
        }
        progress.tick(lines);
    }
    gfile::gz_close(s, st);
    closing_lines(lines, errors, sl, log, timer);
}

}  // namespace kx::qc
