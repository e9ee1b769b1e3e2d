// Layout of the marker text file: the scan (column, marker count, real contents), the read
// formats, the code check and the recodings of codes 3 and 4, with their twins.
//
// A line is seen through a buffer of maxsnp characters: a longer line is cut there, a
// shorter one is blank beyond its end.  Columns are 1-based as in the messages.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "genomic/genoqc/detail/geno_codes.hpp"
#include "genomic/genoqc/genoqc.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm {

namespace {

/// Columns of the line where the genotype string may start (blank before it, first dot).
constexpr i4 kLayoutColumns = 250;

/// One line seen through a buffer of m characters: the line cut at m, blanks after its end.
struct LineBuffer {
    std::string_view text;
    i4 m = 0;
    char at(i4 col) const {  // 1-based; blanks past the line's end
        return col >= 1 && col <= static_cast<i4>(text.size()) ? text[static_cast<std::size_t>(col - 1)] : ' ';
    }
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

/// The first index k in [from, to] with at(k) == ch (step +1 or -1), 0 when none.
i4 find_col(const LineBuffer& b, char ch, i4 from, i4 to) {
    const i4 step = from <= to ? 1 : -1;
    for (i4 k = from;; k += step) {
        if (b.at(k) == ch) return k;
        if (k == to) return 0;
    }
}

/// The scan; checked = false is the twin without the field checks.  Returns the lines read.
i4 scan_layout(int channel, i4& nsnp, i4& first_column, i4& width, std::optional<i4> skip_lines,
               std::optional<bool> tolerate, bool checked, const input_options& in, qc_options& qc,
               genotype_state& g) {
    const i4 m = std::max<i4>(in.maxsnp, 0);
    if (checked) g.real_genotypes = false;
    bool pending = true;
    i4 ref_col = 0, ref_n = 0, c = 0, count = 0, line_no = 0;
    io::rewind(channel);
    std::string_view raw;
    for (i4 k = 0; k < skip_lines.value_or(0); ++k)
        if (io::read_line_view(channel, raw) != io::ReadStatus::Ok) break;
    while (io::read_line_view(channel, raw) == io::ReadStatus::Ok) {
        ++line_no;
        raw = text::chop_cr(raw);
        const LineBuffer b{raw.substr(0, static_cast<std::size_t>(m)), m};
        const i4 u = b.len_trim();
        i4 f = 1;  // start of field 2
        if (checked) {
            i4 s = 1;
            while (s <= u && b.at(s) == ' ') ++s;
            if (s >= u)
                stop_at_line("Error: no animal ID found at line", line_no,
                             {"The file may contain an empty line. Chack the file and remove it."});
            const i4 k = find_col(b, ' ', s + 1, u);
            if (k == 0)
                stop_at_line("Error: no delimiter spaces found at line", line_no,
                             {"The file must contain 2 fields and they are separated with at least one space.",
                              "Tab character is not allowed as a separator. Replace it with a space."});
            f = k + 1;
            while (f < u && b.at(f) == ' ') ++f;
            if (f >= u) stop_at_line("Error: no genotypes found at line", line_no);
        }
        const i4 d = m < 1 ? 0 : find_col(b, '.', std::min(f, m), checked ? u : m);
        if (d == 0) {
            // Integer form: the string starts after the last blank of the first 250 columns and
            // runs to the next blank, which must lie within the buffer.
            if (checked && f - 1 > kLayoutColumns)
                stop_at_line("Error: the genotypes must follow a blank within the first 250 columns at line", line_no);
            const i4 blank = u < 1 ? 0 : find_col(b, ' ', std::min(u, kLayoutColumns), 1);
            c = blank + 1;
            const i4 next = c > m ? 0 : find_col(b, ' ', c, m);
            count = next == 0 ? -1 : next - c;
        } else {
            // Real form: w from the first two dots; values of w characters with their dot at
            // the same place, the string starting at c.
            const i4 d2 = d >= m ? 0 : find_col(b, '.', d + 1, m);
            if (d2 == 0) stop_at_line("Error reading SNP file. \".\" was found but not real SNPs at line", line_no);
            const i4 w = d2 - d;
            if (pending) {
                std::string block = "\n";
                block += fio::list_text("*--------------------------------------------------------------------*") + "\n";
                block += fio::list_text("* CAUTION Real values for SNP content were found - Under Testing !!! *") + "\n";
                block += fio::list_text("*--------------------------------------------------------------------*") + "\n";
                block += fio::list_text(" Default assumption len of decimal part: 2  (Fx.2)") + "\n";
                block += fio::list_text(" First \"dot\" and total len", d, w) + "\n\n";
                block += fio::list_text("   QC turn off for Parent-Progeny conflicts and HWE !!!");
                io::write_text(io::STDOUT, block);
                qc.verify_parentage = 0;
                qc.use_hwe = false;
            }
            g.real_genotypes = true;
            width = w;
            const i4 e = find_col(b, '.', 1, std::max(1, std::min(u, kLayoutColumns)));
            if (e == 0) stop_at_line("Error: the first \".\" must lie within the first 250 columns at line", line_no);
            // Values with two decimals start w - 3 columns before their dot.  A checked line
            // starts at its genotype field, so a dot in the ID and values written with
            // another number of decimals keep their column.
            c = checked ? f : e - w + 3;
            const i4 decimals = w - (d - c) - 1;
            if (c < 1 || decimals < 0)
                stop_at_line("Error: real genotypes do not fit the fixed-width layout at line", line_no);
            if (checked) g.real_decimals = decimals;
            const i4 end = std::min(m, static_cast<i4>(b.text.size()));
            const i4 last = end < c ? 0 : find_col(b, '.', end, c);
            const i4 x = last == 0 ? 0 : last - c + 1;
            count = (x + decimals) / w;
            // Values past the buffer would be lost: such a line is refused, not cut.
            std::size_t full = raw.size();
            while (full > 0 && raw[full - 1] == ' ') --full;
            if (full > static_cast<std::size_t>(m))
                stop_at_line("Error: real genotypes go past column \"maxsnp\" at line", line_no);
        }
        nsnp = count;
        if (pending) {
            ref_col = c;
            ref_n = count;
            pending = false;
        }
        if ((c != ref_col || count != ref_n) && !tolerate)
            stop_wrong_format(ref_col, ref_n, line_no, c, count, checked);
    }
    if (line_no == 0) {
        nsnp = 0;
        c = 0;
    }
    first_column = c;
    g.nsnp = nsnp;
    if (g.real_genotypes) {
        qc.verify_parentage = 0;
        qc.use_hwe = false;
    }
    io::rewind(channel);
    return line_no;
}

std::string fmt50(std::string s) {
    s.resize(50, ' ');
    return s;
}

/// The six formats (unpadded): integer without and with the ID, the ID; the same for reals.
std::array<std::string, 6> format_texts(i4 c, i4 width, const input_options& in) {
    const std::string ms = std::to_string(in.maxsnp), c1 = std::to_string(c - 1);
    const std::string w = std::to_string(width);
    return {"(" + c1 + "x," + ms + "i1)", "(a" + c1 + "," + ms + "i1)", "(a" + c1 + ")",
            "(" + c1 + "x," + ms + "f" + w + ".2)", "(a" + c1 + "," + ms + "f" + w + ".2)", "(a" + c1 + ")"};
}

/// The marker-limit check and the report lines (the format as it is held: 50 characters in
/// the one-by-one form).
void report_formats(i4 c, i4 n, const std::array<std::string, 6>& f, const input_options& in,
                    const genotype_state& g) {
    if (n == -1)
        stop(fio::format("(A,I0,A)", "Number of SNPs greater than \"maxsnp\": ", in.maxsnp,
                         ", or error in reading SNP file"));
    fio::write(io::STDOUT, "(A,I0)", "    Column position in file for the first marker: ", c);
    fio::write(io::STDOUT, "(A,A)", "    Format to read SNP file: ", g.real_genotypes ? f[3] : f[0]);
    fio::write(io::STDOUT, "(A,I0)", "    Number of SNPs: ", n);
}

void formats_one_by_one(i4 c, std::string& F1, std::string& F2, std::string& F3, i4 width, std::string* F4,
                        std::string* F5, std::string* F6, i4 n, const input_options& in, const genotype_state& g) {
    std::array<std::string, 6> f = format_texts(c, width, in);
    for (std::string& t : f) t = fmt50(std::move(t));
    F1 = f[0];
    F2 = f[1];
    F3 = f[2];
    if (F4) *F4 = f[3];
    if (F5) *F5 = f[4];
    if (F6) *F6 = f[5];
    report_formats(c, n, f, in, g);
}

}  // namespace

i4 detect_snp_layout(int channel, i4& nsnp, i4& first_col, i4& real_width, std::optional<i4> skip,
                     std::optional<bool> tolerate, const input_options& in, qc_options& qc, genotype_state& g) {
    return scan_layout(channel, nsnp, first_col, real_width, skip, tolerate, true, in, qc, g);
}
i4 detect_snp_layout_unchecked(int channel, i4& nsnp, i4& first_col, i4& real_width, std::optional<i4> skip,
                               std::optional<bool> tolerate, const input_options& in, qc_options& qc,
                               genotype_state& g) {
    return scan_layout(channel, nsnp, first_col, real_width, skip, tolerate, false, in, qc, g);
}

void print_snp_formats(i4 first_col, std::array<std::string, 6>& formats, i4 real_width, i4 nsnp,
                       const input_options& in, const genotype_state& g) {
    formats = format_texts(first_col, real_width, in);
    report_formats(first_col, nsnp, formats, in, g);
}
void build_snp_formats(i4 first_col, std::string& F1, std::string& F2, std::string& F3, i4 real_width,
                       std::string* F4, std::string* F5, std::string* F6, const input_options& in,
                       const genotype_state& g) {
    formats_one_by_one(first_col, F1, F2, F3, real_width, F4, F5, F6, g.nsnp, in, g);
}
void build_snp_formats_n(i4 first_col, std::string& F1, std::string& F2, std::string& F3, i4 real_width,
                         std::string* F4, std::string* F5, std::string* F6, std::optional<i4> count,
                         const input_options& in, const genotype_state& g) {
    formats_one_by_one(first_col, F1, F2, F3, real_width, F4, F5, F6, count.value_or(g.nsnp), in, g);
}

void check_genotype_codes(VecView<const i4> row, const genotype_state& g) {
    detail::check_genotype_codes_of<i4>(row, g.missing_code);
}
i4 count_valid_genotype_codes(VecView<const i4> row, const genotype_state& g) {
    return detail::count_genotype_codes<i4>(row, g.missing_code);
}
void check_genotype_codes_count(VecView<const i4> row, i4* n_missing, const genotype_state& g) {
    detail::check_genotype_codes_of<i4>(row, g.missing_code, n_missing);
}
void check_genotype_codes_i1(VecView<const std::int8_t> row, i4* n_missing, const genotype_state& g) {
    detail::check_genotype_codes_of<std::int8_t>(row, g.missing_code, n_missing);
}
void recode_missing_aipl(VecView<i4> row) { detail::recode_3_4<i4>(row, 5); }
void recode_missing_aipl_i1(VecView<std::int8_t> row) { detail::recode_3_4<std::int8_t>(row, 5); }
void recode_qmsim(VecView<i4> row) { detail::recode_3_4<i4>(row, 1); }

}  // namespace kx::grm
