// Marker text-file layout: the first-line rules, the measured layout and line counts.
#include <cstring>
#include <string_view>

#include "genomic/gfile/detail/gfile_io.hpp"
#include "genomic/gfile/detail/gfile_lines.hpp"
#include "genomic/gfile/gfile.hpp"
#include "util/io.hpp"

namespace kx::gfile {

namespace {

// The characters of a genotype string: "0123456789.+-", that is '+' to '9' but for ',' and '/'.
// The whole-file check tests every character of every line, so the test is a loop without
// branches.
bool genotype_chars(std::string_view str) {
    // Subtracting '+' and comparing as unsigned checks both ends of the range at once: a blank, 32
    // - 43, wraps to 245 and fails the > 14 test just as a letter does. An empty string passes.
    const auto* c = reinterpret_cast<const unsigned char*>(str.data());
    unsigned char bad = 0;
    for (std::size_t k = 0; k < str.size(); ++k) {
        const unsigned char u = c[k];
        bad |= static_cast<unsigned char>(static_cast<unsigned char>(u - '+') > '9' - '+') | static_cast<unsigned char>(u == ',') |
               static_cast<unsigned char>(u == '/');
    }
    return bad == 0;
}

// Outcome of the first-line rules on one line (positions 1-based).
struct Rules {
    // code is 0 when the line is accepted, 1 blank line, 2 no blank after the ID, 3 nothing after
    // the ID, 4 a foreign character in the last word, 5 dots that do not fit fields of equal
    // width.
    i4 code = 0, id_end = 0, offset = 0, line_length = 0, length = 0;
    i4 nreal = 0, width = 0, decimals = 0;
};

// Takes the first word as the ID and the last as the genotype string, and ignores words in
// between: "A1 x 0120" gives id_end 2, offset 5, length 4.
Rules apply_rules(std::string_view s) {
    Rules r;
    const i4 n = static_cast<i4>(s.size());
    auto ch = [&](i4 i) { return s[static_cast<std::size_t>(i - 1)]; };
    i4 a = 1;
    while (a <= n && ch(a) == ' ') ++a;
    if (a > n) return r.code = 1, r;
    i4 b = a;
    while (b <= n && ch(b) != ' ') ++b;
    if (b > n) return r.code = 2, r;
    r.id_end = b - 1;
    i4 start = b;
    while (start <= n && ch(start) == ' ') ++start;
    if (start > n) return r.code = 3, r;
    // The backward loop needs no lower bound, since start has already found a nonblank character.
    i4 last = n;
    while (ch(last) == ' ') --last;
    // The blank before the last field (0 when none).
    const void* blank = memrchr(s.data(), ' ', static_cast<std::size_t>(last));
    // Adding 1 makes p the blank's 1-based position and also the 0-based index of the first
    // genotype character, so substr can take p as it is.
    const i4 p = blank ? static_cast<i4>(static_cast<const char*>(blank) - s.data()) + 1 : 0;
    r.line_length = last;
    r.offset = p;
    r.length = last - p;
    std::string_view str = s.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(r.length));
    if (!genotype_chars(str)) return r.code = 4, r;
    // When the genotype string is the second word, the blanks before it are counted with the ID:
    // "A1 0120" gets id_end 3, and classify_record then finds a gap of 0.
    if (p == start - 1) r.id_end = p;
    std::size_t d1 = str.find('.');
    if (d1 == std::string_view::npos) return r;  // digit string
    const i4 D1 = static_cast<i4>(d1) + 1;
    const i4 D2 = static_cast<i4>(str.rfind('.')) + 1;
    const i4 t = r.length;
    const i4 dec = t - D2;
    // The field width follows from the first and last dot. "0.121.05" has D1 2, D2 6 and t 8,
    // hence dec 2, w 4 and k 2. D1 is at least 1, so w is never 0.
    const i4 w = D1 + dec;
    const i4 k = (D2 - D1 + w) / w;
    for (i4 j = 0; j < k; ++j)
        if (str[static_cast<std::size_t>(D1 + j * w - 1)] != '.') return r.code = 5, r;
    // Once t is a multiple of w, so is D2 - D1, and t / w equals k.
    if (t % w != 0 || !detail::fixed_fields_ok(str, t / w, D1 - 1, dec)) return r.code = 5, r;
    r.nreal = k;
    r.width = w;
    r.decimals = dec;
    return r;
}

// The first record of a text channel, as the layout tests see it: a control character
// anywhere makes it an empty line.
std::string first_record(int unit) {
    // The answer does not depend on how far the channel was read before, but the caller's position
    // is lost.
    io::rewind(unit);
    std::string_view line;
    if (!detail::next_line(unit, line)) return {};
    for (char c : line)
        if (static_cast<unsigned char>(c) < 32) return {};
    return std::string(line);
}

bool accepted(const LineClass& lc) {
    return lc.line_length > 0 && lc.lead < lc.line_length && lc.lead + lc.id_end < lc.line_length && lc.length > 0;
}

// Any failing code gives back a default LineClass, so callers cannot tell the reasons apart;
// classify_genotype_text keeps the code.
LineClass classify_record(const std::string& line) {
    LineClass lc;
    Rules r = apply_rules(line);
    if (r.code != 0) return lc;
    lc.id_end = r.id_end;
    // id_end counts from the start of the line, leading blanks included, so id_end + gap is the
    // offset of the genotype string; lead is not set here.
    lc.gap = r.offset - r.id_end;
    lc.length = r.length;
    lc.nreal = r.nreal;
    lc.line_length = r.line_length;
    return lc;
}

}  // namespace

LineClass classify_genotype_line(int channel) { return classify_record(first_record(channel)); }

TextClass classify_genotype_text(std::string_view text, i4 length) {
    // A length beyond the text has no effect, and a negative one leaves an empty text, which ends
    // as code 1.
    if (length < static_cast<i4>(text.size())) text = text.substr(0, static_cast<std::size_t>(std::max(length, 0)));
    Rules r = apply_rules(text);
    TextClass tc;
    tc.code = r.code;
    if (r.code != 0) return tc;
    tc.id_end = r.id_end;
    tc.offset = r.offset;
    tc.real = r.nreal > 0;
    // In a digit string each character is a marker; in a real one each fixed-width field is.
    tc.markers = tc.real ? r.nreal : r.length;
    tc.width = tc.real ? r.width : 1;
    tc.decimals = tc.real ? r.decimals : 1;
    return tc;
}

FirstLine first_line_layout(std::string_view file, bool count_lines) {
    FirstLine f;
    detail::OwnedChannel ch;
    if (!ch.open_text(file)) return f;
    LineClass lc = classify_genotype_line(ch.unit());
    // The channel is released here because count_file_lines opens the file again by its own
    // channel.
    ch.close();
    if (!accepted(lc)) return f;
    f.offset = lc.lead + lc.id_end + lc.gap;
    f.length = lc.length;
    f.nreal = lc.nreal;
    if (count_lines) f.lines = count_file_lines(file);
    return f;
}

TextLayout gene_content_layout(std::string_view file, bool count_lines) {
    TextLayout t;
    detail::OwnedChannel ch;
    if (!ch.open_text(file)) return t;
    std::string line = first_record(ch.unit());
    ch.close();
    LineClass lc = classify_record(line);
    if (!accepted(lc)) return t;
    const i4 p = lc.lead + lc.id_end + lc.gap;
    std::string_view str = std::string_view(line).substr(static_cast<std::size_t>(p),
                                                         static_cast<std::size_t>(lc.length));
    const detail::FixedLayout f = detail::fixed_layout(str);  // one value: a real layout needs two
    // Zero width is tested first because the next test divides by it. The measured width must also
    // give the field count that apply_rules found.
    if (f.width == 0 || lc.length / f.width != lc.nreal) return t;
    if (!detail::fixed_fields_ok(str, lc.nreal, f.integer, f.decimals)) return t;
    t.offset = p;
    t.width = f.width;
    t.decimals = f.decimals;
    t.markers = lc.nreal;
    if (count_lines) t.lines = count_file_lines(file);
    return t;
}

TextLayout genotype_text_layout(std::string_view file, bool count_lines) {
    TextLayout t;
    FirstLine f = first_line_layout(file, count_lines);
    if (f.offset <= 0 && f.length <= 0) return t;
    t.offset = f.offset;
    t.markers = f.length;
    t.lines = f.lines;
    if (t.offset > 0 && t.markers > 0 && f.nreal > 0) {
        // For real contents f.length counts characters, not markers: "0.121.05" has length 8 but 2
        // markers of width 4. Lines were counted above, hence false. If the layout is refused, its
        // default values replace the offset and markers set before.
        TextLayout g = gene_content_layout(file, false);
        t.offset = g.offset;
        t.width = g.width;
        t.decimals = g.decimals;
        t.markers = g.markers;
    }
    return t;
}

// Measures the second word whatever it contains, with no genotype test. "A1  0120 x" gives before
// 4 and length 4.
SecondToken second_token_layout(std::string_view file, bool count_lines) {
    SecondToken r;
    detail::OwnedChannel ch;
    if (!ch.open_text(file)) return r;
    std::string_view line;
    if (!detail::next_line(ch.unit(), line)) return r;
    std::size_t cut = line.find_first_of("\r\n");
    if (cut != std::string_view::npos) line = line.substr(0, cut);
    if (line.empty()) return r;
    const std::size_t n = line.size();
    std::size_t a = line.find_first_not_of(' ');
    if (a == std::string_view::npos) return r;
    std::size_t b = line.find(' ', a);
    if (b == std::string_view::npos) return r;
    std::size_t s = line.find_first_not_of(' ', b);
    if (s == std::string_view::npos) return r;
    std::size_t e = line.find(' ', s);
    if (e == std::string_view::npos) e = n;
    r.before = static_cast<i4>(s);
    r.length = static_cast<i4>(e - s);
    ch.close();
    if (count_lines) r.lines = count_file_lines(file);
    return r;
}

// Reads the next line from the channel's current position, without a rewind, and walks it through
// states 1 leading blanks, 2 ID, 3 gap, 4 genotype.
MarkerLine measure_marker_line(int channel) {
    MarkerLine m;
    std::string_view line;
    if (!detail::next_line(channel, line)) return m;
    int state = 1;
    for (char c : line) {
        if (static_cast<unsigned char>(c) < 32) {
            // A control character zeroes read, while the other counters keep what they had
            // reached.
            m.read = 0;
            return m;
        }
        ++m.read;
        const bool blank = c == ' ';
        switch (state) {
            case 1:
                if (blank) {
                    ++m.lead;
                } else {
                    ++m.id;
                    state = 2;
                }
                break;
            case 2:
                if (blank) {
                    ++m.gap;
                    state = 3;
                } else {
                    ++m.id;
                }
                break;
            case 3:
                if (blank) {
                    ++m.gap;
                } else {
                    ++m.genotype;
                    state = 4;
                }
                break;
            // The first other character ends the scan but is already in read: "A1 0120 x" adds 4
            // to genotype and 8 to read.
            default:
                if (detail::is_sign_or_digit_char(c)) {
                    ++m.genotype;
                } else if (c == '.') {
                    ++m.genotype;
                    ++m.dots;
                } else {
                    return m;
                }
        }
    }
    return m;
}

// A file that cannot be opened counts as 0 lines, the same as an empty one, and any status but Ok
// ends the count.
i4 count_file_lines(std::string_view file) {
    detail::OwnedChannel ch;
    if (!ch.open_text(file)) return 0;
    i4 n = 0;
    std::string_view line;
    while (io::read_line_view(ch.unit(), line) == io::ReadStatus::Ok) ++n;
    return n;
}

i4 count_words_in_record(int channel, i4* chars) {
    i4 words = 0, read = 0;
    std::string_view line;
    if (detail::next_line(channel, line)) {
        // Starting from a blank makes a word in the first column count: "ab  c" has 2 words and 5
        // characters.
        char prev = ' ';
        for (char c : line) {
            if (static_cast<unsigned char>(c) < 32) {
                // Words found before the control character still count; a character count of 0
                // tells the caller that the record was cut short.
                read = 0;
                break;
            }
            ++read;
            if (c != ' ' && prev == ' ') ++words;
            prev = c;
        }
    }
    if (chars) *chars = read;
    return words;
}

}  // namespace kx::gfile
