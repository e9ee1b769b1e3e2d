// Genotype text layout: the scan, the read formats, the code check and the recodings.
#include "genomic/grm/snp_text.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "genomic/grm/context.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::grm {

namespace {

/// Columns of the line where the genotype string may start (blank before it, first dot).
constexpr i4 kLayoutColumns = 250;

/// One line seen through a buffer of m characters: the line cut at m, blanks after its end.
struct LineBuffer {
    // A view into the caller's raw line, so it is valid only until the next line is read into that
    // string.
    std::string_view text;
    i4 m = 0;
    char at(i4 col) const {  // 1-based; blanks past the line's end
        return col >= 1 && col <= static_cast<i4>(text.size()) ? text[static_cast<std::size_t>(col - 1)] : ' ';
    }
    // Only blanks are trimmed, so a tab counts as content; 0 means an empty or all-blank line.
    i4 len_trim() const {
        i4 u = static_cast<i4>(text.size());
        while (u > 0 && text[static_cast<std::size_t>(u - 1)] == ' ') --u;
        return u;
    }
};

[[noreturn]] void stop_at_line(std::string_view msg, i4 line, std::initializer_list<std::string_view> more = {}) {
    std::string out = fio::list_text(msg, line);
    for (std::string_view s : more) {
        out += '\n';
        out += fio::list_text(s);
    }
    stop(out);
}

// ref_col and ref_n come from the first scanned line, the other numbers from the line that differs
// from it.
[[noreturn]] void stop_wrong_format(i4 ref_col, i4 ref_n, i4 line, i4 col, i4 n, bool examples) {
    std::string out = "Genotype file with wrong format";
    out += examples ? " !!!" : " or different numbers of SNP !!!";
    out += '\n';
    out += fio::format("(A,I0,A,I0)", " First gentoype SNP pos is: ", ref_col, " numbers of SNP: ", ref_n);
    out += '\n';
    out += fio::format("(A,I0,A,I0,A,I0)", " SNP pos at genotype: ", line, " is: ", col, " numbers of SNP: ", n);
    if (examples) {
        out += "\n\n"
               "The format should be fixed-width. The second field (genotype sequence) must start\n"
               "at the same position in different lines. The fields must be separated with at least\n"
               "one space character. See the following examples.\n"
               "(Example for integer genotypes)\n"
               " HOL001   121112120001121122020112122010202121010100022002021\n"
               " 804B     121202011100121121200010200120202220111200011002010\n"
               "  WW9     212202021000022111111111201001110001111200020200211\n"
               "(Example for real genotypes)\n"
               " HOL001   2.001.000.002.002.001.000.000.000.002.001.001.00\n"
               " 804B     0.002.000.002.000.002.000.002.001.001.000.000.00\n"
               "  WW9     1.001.000.001.002.001.001.002.000.002.002.001.00\n";
    }
    stop(out);
}

/// The scan; checked = false is the twin without the field checks.
void scan_layout(i4 channel, i4& nsnp, i4* first_column, i4* width, const i4* skip_lines, const bool* tolerate,
                 bool checked, genomic_context& cx) {
    // A negative maxsnp would become a huge length in the conversion to size_t below; as 0 it
    // makes each line look empty.
    const i4 m = std::max<i4>(cx.opt.input.maxsnp, 0);
    // Only the checked scan clears the flag; the unchecked one can set it but otherwise leaves
    // what an earlier scan found.
    if (checked) cx.gtext.real_genotypes = false;
    bool pending = true;
    i4 ref_col = 0, ref_n = 0, c = 0, count = 0, line_no = 0;
    io::rewind(channel);
    std::string raw;
    // Skipped lines are not counted, so the line numbers in the messages start at 1 after them.
    if (skip_lines)
        for (i4 k = 0; k < *skip_lines; ++k)
            if (io::read_line(channel, raw) != io::ReadStatus::Ok) break;
    bool any = false;
    while (io::read_line(channel, raw) == io::ReadStatus::Ok) {
        ++line_no;
        any = true;
        LineBuffer b{std::string_view(raw).substr(0, static_cast<std::size_t>(m)), m};
        const i4 u = b.len_trim();
        i4 f = 1;  // start of field 2
        // s becomes the first column of the ID, k the blank after it and f the first genotype
        // column. u is the last non-blank column, so an index that reaches it means nothing
        // further follows. For " HOL001   1211": s = 2, k = 8, f = 11, u = 14.
        if (checked) {
            i4 s = 1;
            while (s <= u && b.at(s) == ' ') ++s;
            if (s >= u)
                stop_at_line("Error: no animal ID found at line", line_no,
                             {"The file may contain an empty line. Chack the file and remove it."});
            i4 k = s + 1;
            while (k < u && b.at(k) != ' ') ++k;
            if (k >= u)
                stop_at_line("Error: no delimiter spaces found at line", line_no,
                             {"The file must contain 2 fields and they are separated with at least one space.",
                              "Tab character is not allowed as a separator. Replace it with a space."});
            f = k + 1;
            while (f < u && b.at(f) == ' ') ++f;
            if (f >= u) stop_at_line("Error: no genotypes found at line", line_no);
        }
        // The checked search begins at field 2, so a dot in the animal ID does not by itself make
        // the line real-valued. The unchecked one has f = 1 and runs over the whole buffer, ID
        // included.
        const i4 dot_end = checked ? u : m;
        i4 d = 0;
        for (i4 k = f; k <= dot_end; ++k)
            if (b.at(k) == '.') { d = k; break; }
        // No dot means integer genotypes, one character each. The blank before them is searched
        // backwards from the end of the line or column 250, whichever comes first, so the genotype
        // string itself must contain no blank.
        if (d == 0) {
            i4 blank = 0;
            for (i4 k = std::min(u, kLayoutColumns); k >= 1; --k)
                if (b.at(k) == ' ') { blank = k; break; }
            // f - 1 is the last blank before the genotypes. If it lay beyond column 250, the
            // backward search would have stopped at an earlier blank or at none, and c would point
            // into the wrong field.
            if (checked && f - 1 > kLayoutColumns)
                stop_at_line("Error: the genotypes must follow a blank within the first 250 columns at line", line_no);
            c = blank + 1;
            i4 next = 0;
            for (i4 k = c; k <= m; ++k)
                if (b.at(k) == ' ') { next = k; break; }
            // The count needs a closing blank inside the buffer, so maxsnp must exceed the last
            // genotype column: a string in columns 11 to 14 gives 4 with m = 15 but -1 with m =
            // 14. The scan passes -1 on, and formats() stops on it.
            count = next == 0 ? -1 : next - c;
        } else {
            i4 d2 = 0;
            for (i4 k = d + 1; k <= m; ++k)
                if (b.at(k) == '.') { d2 = k; break; }
            // The field width is the distance between two neighbouring dots, so a line with a
            // single real value cannot be laid out.
            if (d2 == 0)
                stop_at_line("Error reading SNP file. \".\" was found but not real SNPs at line", line_no);
            const i4 w = d2 - d;
            // pending is still true only during the first scanned line, so the caution is printed
            // at most once. The two quality-control settings are changed in the context itself and
            // stay changed after the scan.
            if (pending) {
                std::string block = "\n";
                block += fio::list_text("*--------------------------------------------------------------------*") + "\n";
                block += fio::list_text("* CAUTION Real values for SNP content were found - Under Testing !!! *") + "\n";
                block += fio::list_text("*--------------------------------------------------------------------*") + "\n";
                block += fio::list_text(" Default assumption len of decimal part: 2  (Fx.2)") + "\n";
                block += fio::list_text(" First \"dot\" and total len", d, w) + "\n\n";
                block += fio::list_text("   QC turn off for Parent-Progeny conflicts and HWE !!!");
                io::write_text(io::STDOUT, block);
                cx.opt.qc.verify_parentage = 0;
                cx.opt.qc.use_hwe = false;
            }
            cx.gtext.real_genotypes = true;
            // Written for real-valued lines only; an integer file leaves the caller's width as it
            // was.
            if (width) *width = w;
            i4 e = 0;
            for (i4 k = 1; k <= std::min(u, kLayoutColumns); ++k)
                if (b.at(k) == '.') { e = k; break; }
            c = e - w + 3;
            if (e == 0)
                stop_at_line("Error: the first \".\" must lie within the first 250 columns at line", line_no);
            if (c < 1) stop_at_line("Error: real genotypes do not fit the fixed-width layout at line", line_no);
            i4 x = 0;
            for (i4 k = std::min(m, static_cast<i4>(b.text.size())); k >= c; --k)
                if (b.at(k) == '.') { x = k - c + 1; break; }
            // x is the last dot's position counted from c, and two more columns complete its
            // value. In the same example x = 20 - 11 + 1 = 10, so the count is 12 / 4 = 3.
            count = (x + 2) / w;
            // Values past the buffer would be lost: such a line is refused, not cut.
            i4 full = static_cast<i4>(std::min<std::size_t>(raw.size(), 0x7fffffff));
            while (full > 0 && raw[static_cast<std::size_t>(full - 1)] == ' ') --full;
            if (full > m)
                stop_at_line("Error: real genotypes go past column \"maxsnp\" at line", line_no);
        }
        // Overwritten on each line, so when differing lines are tolerated the caller gets the
        // count and first column of the last line.
        nsnp = count;
        cx.gtext.nsnp = count;
        if (pending) {
            ref_col = c;
            ref_n = count;
            pending = false;
        }
        // Start column and count must both match the first line, because one fixed format is used
        // to read the file. Passing tolerate at all lifts this requirement.
        if ((c != ref_col || count != ref_n) && !tolerate)
            stop_wrong_format(ref_col, ref_n, line_no, c, count, checked);
    }
    // A file with no line to scan is not an error here; it reports 0 SNP and first column 0.
    if (!any) {
        nsnp = 0;
        cx.gtext.nsnp = 0;
        c = 0;
    }
    if (first_column) *first_column = c;
    // Leaves the channel at the top of the file, so a caller that skipped lines has to skip them
    // again before reading.
    io::rewind(channel);
}

// Pads with blanks to 50 characters and cuts anything longer.
std::string fmt50(std::string s) {
    s.resize(50, ' ');
    return s;
}

// The c - 1 columns before the first marker are skipped in F1 and F4, read as text in F2 and F5,
// and read alone in F3 and F6. The repeat count is maxsnp, not n: c = 11, width 4 and maxsnp 60000
// give F1 "(10x,60000i1)" and F4 "(10x,60000f4.2)".
void formats(i4 c, std::string& F1, std::string& F2, std::string& F3, i4 width, std::string* F4, std::string* F5,
             std::string* F6, i4 n, genomic_context& cx) {
    const std::string m = std::to_string(cx.opt.input.maxsnp), c1 = std::to_string(c - 1);
    const std::string w = std::to_string(width);
    F1 = fmt50("(" + c1 + "x," + m + "i1)");
    F2 = fmt50("(a" + c1 + "," + m + "i1)");
    F3 = fmt50("(a" + c1 + ")");
    if (F4) *F4 = fmt50("(" + c1 + "x," + m + "f" + w + ".2)");
    if (F5) *F5 = fmt50("(a" + c1 + "," + m + "f" + w + ".2)");
    if (F6) *F6 = fmt50("(a" + c1 + ")");
    // -1 is the scan's mark for a genotype string that found no closing blank within maxsnp
    // columns.
    if (n == -1)
        stop(fio::format("(A,I0,A)", "Number of SNPs greater than \"maxsnp\": ", cx.opt.input.maxsnp,
                         ", or error in reading SNP file"));
    // Built again rather than taken from F4, which may be null.
    const std::string shown = cx.gtext.real_genotypes ? fmt50("(" + c1 + "x," + m + "f" + w + ".2)") : F1;
    fio::write(io::STDOUT, "(A,I0)", "    Column position in file for the first marker: ", c);
    fio::write(io::STDOUT, "(A,A)", "    Format to read SNP file: ", shown);
    fio::write(io::STDOUT, "(A,I0)", "    Number of SNPs: ", n);
}

// Counts missing codes as valid too: 0, 2, 7 and one missing code give 3 valid and 1 missing.
template <class T>
i4 count_codes(std::span<const T> codes, i4* n_missing) {
    i4 valid = 0, miss = 0;
    for (T v : codes) {
        if (v == missing_genotype) ++miss;
        if (v == missing_genotype || (v >= 0 && v <= 2)) ++valid;
    }
    if (n_missing) *n_missing = miss;
    return valid;
}

// n_missing is filled before the comparison, and an empty span passes.
template <class T>
void check_codes(std::span<const T> codes, i4* n_missing) {
    if (count_codes(codes, n_missing) != static_cast<i4>(codes.size()))
        stop(fio::list_text("Genotypes should only contain 0, 1, 2 and 5"));
}

// Codes 3 and 4 lie outside the range 0 to 2 that count_codes accepts, so a recoding has to run
// before the check.
template <class T>
void recode(std::span<T> codes, T to) {
    for (T& v : codes)
        if (v == 3 || v == 4) v = to;
}

}  // namespace

void detect_snp_layout(i4 channel, i4& nsnp, i4* first_column, i4* width, const i4* skip_lines,
                       const bool* tolerate, genomic_context& cx) {
    scan_layout(channel, nsnp, first_column, width, skip_lines, tolerate, true, cx);
}
void detect_snp_layout(i4 channel, i4& nsnp, i4* first_column, i4* width, const i4* skip_lines,
                       const bool* tolerate) {
    detect_snp_layout(channel, nsnp, first_column, width, skip_lines, tolerate, default_context());
}
// Differs from the checked form in that field errors such as a lacking ID are not reported and a
// format mismatch stops without the examples.
void detect_snp_layout_unchecked(i4 channel, i4& nsnp, i4* first_column, i4* width, const i4* skip_lines,
                                 const bool* tolerate, genomic_context& cx) {
    scan_layout(channel, nsnp, first_column, width, skip_lines, tolerate, false, cx);
}
void detect_snp_layout_unchecked(i4 channel, i4& nsnp, i4* first_column, i4* width, const i4* skip_lines,
                                 const bool* tolerate) {
    detect_snp_layout_unchecked(channel, nsnp, first_column, width, skip_lines, tolerate, default_context());
}

// The SNP count comes from the last scan on this context, so a detect call must come first.
void build_snp_formats(i4 first_column, std::string& F1, std::string& F2, std::string& F3, i4 width,
                       std::string* F4, std::string* F5, std::string* F6, genomic_context& cx) {
    formats(first_column, F1, F2, F3, width, F4, F5, F6, cx.gtext.nsnp, cx);
}
void build_snp_formats(i4 first_column, std::string& F1, std::string& F2, std::string& F3, i4 width,
                       std::string* F4, std::string* F5, std::string* F6) {
    build_snp_formats(first_column, F1, F2, F3, width, F4, F5, F6, default_context());
}
// A null count falls back to that scanned number; a given one changes only the printed number and
// the -1 test.
void build_snp_formats_n(i4 first_column, std::string& F1, std::string& F2, std::string& F3, i4 width,
                         std::string* F4, std::string* F5, std::string* F6, const i4* count, genomic_context& cx) {
    formats(first_column, F1, F2, F3, width, F4, F5, F6, count ? *count : cx.gtext.nsnp, cx);
}
void build_snp_formats_n(i4 first_column, std::string& F1, std::string& F2, std::string& F3, i4 width,
                         std::string* F4, std::string* F5, std::string* F6, const i4* count) {
    build_snp_formats_n(first_column, F1, F2, F3, width, F4, F5, F6, count, default_context());
}

void check_genotype_codes(std::span<const i4> codes) { check_codes(codes, nullptr); }
// Returns the count without stopping, leaving the caller to compare it with the size.
i4 count_valid_genotype_codes(std::span<const i4> codes) { return count_codes(codes, nullptr); }
void check_genotype_codes_count(std::span<const i4> codes, i4* n_missing) { check_codes(codes, n_missing); }
void check_genotype_codes_i1(std::span<const std::int8_t> codes, i4* n_missing) { check_codes(codes, n_missing); }
void recode_missing_aipl(std::span<i4> codes) { recode<i4>(codes, missing_genotype); }
void recode_missing_aipl_i1(std::span<std::int8_t> codes) { recode<std::int8_t>(codes, missing_genotype); }
// Both codes become 1 here, so they stay usable genotypes instead of turning into missing ones.
void recode_qmsim(std::span<i4> codes) { recode<i4>(codes, 1); }

}  // namespace kx::grm
