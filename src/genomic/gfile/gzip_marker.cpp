// Marker files through the gzip layer: layout, line checks, field and whole-file readers.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "genomic/gfile/detail/gfile_io.hpp"
#include "genomic/gfile/detail/gfile_lines.hpp"
#include "genomic/gpack/gpack.hpp"
#include "genomic/gfile/gzip_marker.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::gfile {

namespace {

// The handle holds the gzFile pointer as an integer, widened to pointer size before the cast.
// Direct zlib calls such as gzgetc thus act on the same stream, at the same position, as the zlib_
// wrappers that take the handle.
gzFile as_file(GzStream s) { return reinterpret_cast<gzFile>(static_cast<std::intptr_t>(s)); }
// Next byte (0..255), or -1 when the read delivers nothing.
inline int next(GzStream s) { return gzgetc(as_file(s)); }
// n bytes in one read; the count delivered (0 or less: nothing).
inline i4 take(GzStream s, void* p, i4 n) { return zlib_gzread(s, p, n); }

// Reads to after the line feed (or the end of the data); counts non-blank bytes (CR excluded).
i4 rest_of_line(GzStream s) {
    // A tab or other control byte counts as non-blank here. At the end of the data the loop stops
    // at once, so a call there returns 0.
    i4 nb = 0;
    for (int c = next(s); c >= 0 && c != '\n'; c = next(s))
        if (c != ' ' && c != '\r') ++nb;
    return nb;
}

// The measuring states of the first data line.
struct Measure {
    // lead, id and words describe the line from its start. token, trailing and dots describe the
    // last word after the first one, and are reset when a further word begins.
    i4 chars = 0, lead = 0, id = 0, words = 0, token = 0, trailing = 0, dots = 0;
    bool control = false;
};

// One pass with five states: 1 leading blanks, 2 first word, 3 blanks after it, 4 a later word, 5
// blanks after a later word. The line "  AB  0120 " gives chars 11, lead 2, id 2, words 2, token 4
// and trailing 1.
Measure measure(GzStream s) {
    Measure m;
    int state = 1;
    for (;;) {
        const int c = next(s);
        if (c < 0 || c == '\n' || c == '\r') break;
        // A control byte, a tab included, ends the measuring before it is counted; the flag makes
        // fits() refuse the line whatever was measured so far.
        if (c < 32) {
            m.control = true;
            break;
        }
        ++m.chars;
        const bool blank = c == ' ';
        switch (state) {
            case 1:
                if (blank) {
                    ++m.lead;
                } else {
                    ++m.id;
                    ++m.words;
                    state = 2;
                }
                break;
            case 2:
                if (blank)
                    state = 3;
                else
                    ++m.id;
                break;
            // Blanks between the first and second word get no count of their own; they show up in
            // the difference between chars and the other counts.
            case 3:
                if (!blank) {
                    ++m.words;
                    m.token = 1;
                    state = 4;
                }
                break;
            case 4:
                if (blank) {
                    m.trailing = 1;
                    state = 5;
                } else {
                    ++m.token;
                    if (c == '.') ++m.dots;
                }
                break;
            // A new word after blanks shows that the previous one was not the last, so token,
            // trailing and dots restart. "A 12 0101" ends with words 3 and token 4, the length of
            // "0101".
            default:
                if (blank) {
                    ++m.trailing;
                } else {
                    ++m.words;
                    m.token = 1;
                    m.trailing = 0;
                    m.dots = 0;
                    state = 4;
                }
        }
    }
    return m;
}

// A blank line fails because lead equals chars, and a line with an ID alone because nothing
// follows it. "A1 " passes the length tests (0 + 2 < 3) but has token 0, so it fails as well.
bool fits(const Measure& m) {
    return !m.control && m.chars > 0 && m.lead < m.chars && m.lead + m.id < m.chars && m.token > 0;
}
// Bytes before the last word, which is also its position counted from 0: for "  AB  0120 " this is
// 11 - 1 - 4 = 6. The layouts report it as the offset.
i4 offset_of(const Measure& m) { return m.chars - m.trailing - m.token; }
// With exactly two words the ID field is taken to run up to the genotype string, blanks included:
// 6 for "  AB  0120". With more words it ends with the first word: 2 for "AB x 0120".
i4 id_end_of(const Measure& m) { return m.words == 2 ? offset_of(m) : m.lead + m.id; }

// Opens for reading and skips k lines; false when the open failed.
bool open_skip(std::string_view file, GzStream& s, i4 skip) {
    i4 st;
    gz_open(s, file, st);
    if (st != 0) return false;
    // Skipping beyond the end of the data is no failure here; the open still counts as done and
    // the next read finds the end.
    gz_skip_lines(s, skip);
    return true;
}

// Opens, skips k lines and measures the next line.  True when that line fits (the stream is
// then left open); false when the open failed or the line does not fit (stream closed).
bool measure_first_line(std::string_view file, i4 skip, GzStream& s, Measure& m) {
    if (!open_skip(file, s, skip)) return false;
    m = measure(s);
    if (fits(m)) return true;
    // The caller gets false both for a failed open and for a misfit, so the stream must be closed
    // here: nobody else would know that it is open.
    i4 st;
    gz_close(s, st);
    return false;
}

// Fixed-decimal conversion without character checks (k integer characters).
r8 fixed_value(const char* p, i4 k, i4 dec) {
    // With k = 2 and dec = 2, "-1.25" sets the sign, adds 1 * 1, passes over p[2] unread, then
    // adds 2/10 and 5/100, giving -1.25. The integer part is weighted in i4, so its digits must
    // stay within that range.
    r8 sign = 1, v = 0;
    i4 place = 1;
    // place starts at 10^(k-1) and is divided by 10 per character. A sign uses up a place as a
    // digit does, so the digits after it keep their right weights.
    for (i4 i = 1; i < k; ++i) place *= 10;
    for (i4 i = 1; i <= k; ++i, place /= 10) {
        const char c = p[i - 1];
        if (i == 1 && c == '-')
            sign = -1;
        else if (i == 1 && c == '+')
            sign = 1;
        else
            v += static_cast<r8>((c - '0') * place);
    }
    r8 scale = 1;
    for (i4 i = 1; i <= dec; ++i) {
        scale *= 10;
        v += (p[k + i] - '0') / scale;
    }
    return sign * v;
}

// True when n bytes read as one genotype string hold the end of their line: the string was
// short, and taking it as read would shift every later line by one.
bool holds_line_end(const void* buf, i4 n) {
    // The test of n comes first so that a negative count is never turned into a huge size for
    // memchr.
    return n > 0 && (std::memchr(buf, '\n', static_cast<std::size_t>(n)) != nullptr ||
                     std::memchr(buf, '\r', static_cast<std::size_t>(n)) != nullptr);
}

// ID part of a line (w bytes, one at a time) then nbytes in one read: 0, -1, -2 or -3 (the
// string cannot be read, is cut by the end of the data, or is cut by the end of its line).
i4 line_bytes(GzStream s, i4 w, i4 nbytes, char* buf) {
    // The ID is read byte by byte so that a line feed inside it is noticed. With w = 0 the loop
    // does not run, and the end of the data then shows as -3 instead of -1.
    for (i4 b = 1; b <= w; ++b) {
        const int c = next(s);
        if (c < 0) return b == 1 ? -1 : -2;
        // An empty line also ends here: its line feed is the first byte, yet the result is -2, as
        // -1 is kept for the end of the data.
        if (c == '\n') return -2;
    }
    const i4 got = take(s, buf, nbytes);
    // A count of zero bytes fails too, through got <= 0. After -3 the read may already have run
    // into the next line, so the stream no longer stands at a known line start.
    if (got < nbytes || got <= 0 || holds_line_end(buf, nbytes)) return -3;
    return 0;
}

// Reads one line and packs its genotypes two bits each, the first one in the lowest bits of
// out[0]. out needs room for (n - 1) / k + 1 words and is not written when the line cannot be
// read.
template <gpack::Word W>
void line_pack(GzStream s, i4 w, i4 n, W* out, i4& status) {
    std::vector<char> buf(static_cast<std::size_t>(n));
    status = line_bytes(s, w, n, buf.data());
    if (status != 0) return;
    constexpr i4 k = gpack::codes_per_word<W>;
    // Rounds n / k up for n of at least 1: were k 16, then n = 16 would give 15 / 16 + 1 = 1 word
    // and n = 17 would give 2.
    const i4 nw = (n - 1) / k + 1;
    for (i4 j = 0; j < nw; ++j) {
        W word = 0;
        for (i4 q = 0; q < k && j * k + q < n; ++q) {
            const int code = detail::genotype_code(buf[static_cast<std::size_t>(j * k + q)]);
            // A character without a code is stored as 0 and does not fail the line. The cast to W
            // comes before the shift, so that the upper bits of a 64-bit word can be reached.
            word |= static_cast<W>(code < 0 ? 0 : code) << (2 * q);
        }
        // Positions beyond n in the last word stay 0, because each word is built from zero and
        // stored whole.
        out[j] = word;
    }
    // Whatever follows the n genotypes is dropped, which leaves the stream at the start of the
    // next line.
    rest_of_line(s);
}

// A zlib error met on the stream so far: the reader's status -8, reported with the file
// named (a corrupt stream must not pass for the end of the data, nor for a bad line).
bool zlib_failed(GzStream s, std::string_view file) {
    std::string text;
    if (zlib_gzerror(s, &text) == 0) return false;
    io::write_text(io::STDOUT, "ERROR: zlib error in file \"" + std::string(file) + "\": " + text);
    return true;
}

// Shared frame of the whole-file readers.  line(i, s) reads line i and returns 0 or nonzero.
template <class Line>
void read_file(std::string_view file, std::string_view orient, std::string_view mode, bool packed, i4 shape, i4 m,
               i4 skip, i4 close_fail, i4& status, bool& rows, bool& numeric, Line&& line) {
    // status is set to the code of the next possible failure before each test, so a plain return
    // reports it. The order decides which fault is named when there are several: orientation,
    // mode, open, then matrix shape.
    const char o = detail::letter(orient), md = detail::letter(mode);
    // This test stands before the general orientation test so that a packed "N" gets its own
    // status -5 and not -1.
    if (packed && o == 'N') {
        status = -5;
        return;
    }
    status = -1;
    if (o != 'T' && (packed || o != 'N')) return;
    // With "N" a file line becomes a matrix row, with "T" a column; store() follows this flag.
    rows = o == 'N';
    status = -2;
    if (md != 'N' && md != 'C') return;
    // The line readers consult this flag: numeric mode turns odd characters into missing, while
    // mode "C" fails the line on them.
    numeric = md == 'N';
    status = -4;
    GzStream s = 0;
    if (!open_skip(file, s, skip)) return;
    // The shape was worked out by the caller but counts from here on, so a file that cannot be
    // opened gives -4 even with a matrix that is too small. A bad shape reads no lines.
    status = shape;
    // What a line returns serves just as zero or nonzero; the status becomes the number of the
    // line, counted from 1 after the skipped lines.
    if (status == 0) status = detail::first_failing_line(m, [&](i4 i) { return line(i, s); });
    // Corrupt data first shows as a line that fails, so the error replaces the line number found
    // above. It must be asked for before the close, which frees the stream.
    if (zlib_failed(s, file)) status = -8;
    i4 cst;
    gz_close(s, cst);
    // With close_fail -1 an earlier status is kept and the close failure shows only after a clean
    // read. With -5, as the gene content reader passes, it replaces the earlier status.
    if (cst != 0 && (status == 0 || close_fail == -5)) status = close_fail;
}

// A larger matrix is accepted; the surplus is left unwritten. Any letter but "N" is measured as
// columns, which does no harm as read_file refuses a wrong orientation before it looks at the
// shape.
template <class T>
i4 matrix_shape(const Mat<T>& x, char o, i4 n, i4 m) {
    const bool rows = (o == 'N' || o == 'n');
    return (rows ? (x.rows() >= m && x.cols() >= n) : (x.rows() >= n && x.cols() >= m)) ? 0 : -6;
}

// Shared by the packed readers; sel is null when line i goes to column i. A line that cannot be
// read whole, or has a wrong character in mode "C", leaves its column as it was.
template <gpack::Word W>
void read_packed(std::string_view file, std::string_view orient, std::string_view mode, i4 w, i4 n, i4 m,
                 const Vec<i4>* sel, Mat<W>& x, i4& status, i4 skip) {
    constexpr i4 k = gpack::codes_per_word<W>;
    const i4 nw = n >= 1 ? (n - 1) / k + 1 : 1;
    // With a selection the number of columns cannot be judged from m, so each entry is tested when
    // its line comes up.
    const i4 shape = x.rows() < nw ? -6 : (!sel && x.cols() < m) ? -7 : 0;
    bool rows = false, numeric = true;
    std::vector<gpack::g1> values(static_cast<std::size_t>(std::max(n, 0)));
    std::vector<char> chars(static_cast<std::size_t>(std::max(n, 0)));
    read_file(file, orient, mode, true, shape, m, skip, -1, status, rows, numeric, [&](i4 i, GzStream s) {
        i4 col = i;
        if (sel) {
            // Tested before anything of the line is read. A selection of 3 entries with m = 4 thus
            // stores three lines and ends with status 4.
            if (sel->size() < i || (*sel)(i) < 1 || (*sel)(i) > x.cols()) return 1;
            col = (*sel)(i);
        }
        i4 st;
        if (numeric) {
            line_pack(s, w, n, x.col(col), st);
            return st;
        }
        gz_line_chars(s, w, n, chars.data(), st);
        if (st != 0) return st;
        for (i4 j = 0; j < n; ++j) {
            // As unsigned, a character below "0" wraps to a huge number ("/" gives -1, hence the
            // largest unsigned), so the single test d > 5 catches both sides of the range.
            const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(chars[static_cast<std::size_t>(j)]) - '0');
            if (d > 5) return 1;
            values[static_cast<std::size_t>(j)] = static_cast<gpack::g1>(d);
        }
        gpack::pack_genotypes<W>(n, values, nw, as_view(x).col(col), gpack::value_to_code<W>);
        return 0;
    });
}

// Indices are 1-based here, for the matrix as well as for value(j); the callers subtract 1 to
// reach their 0-based vectors.
template <class T, class Store>
void store(Mat<T>& x, bool rows, i4 i, i4 n, Store&& value) {
    for (i4 j = 1; j <= n; ++j) {
        if (rows)
            x(i, j) = value(j);
        else
            x(j, i) = value(j);
    }
}

}  // namespace

// ---- open, close, layout ------------------------------------------------------------------------------

void gz_open(GzStream& s, std::string_view file, i4& status, i4 buffer_size, std::string_view mode) {
    // The name without trailing blanks, as every open takes it; each failure is this thread's
    // last failed open (io::last_open_failure), with its reason.
    file = text::trim(file);
    // Only the first character decides. Any other mode, "a" included, opens for reading as "r".
    const bool writing = !mode.empty() && (mode[0] == 'w' || mode[0] == 'W');
    // Cleared before the first test, so that each failing exit leaves handle 0, which gz_close
    // answers with -1.
    s = 0;
    if (!writing) {
        status = -1;
        if (!io::exists(file)) return io::note_open_failure(file, ENOENT);
        status = -2;
        // zlib would open an empty file and merely report the end of the data; testing the size
        // first gives that case a status of its own.
        if (io::file_size(file) <= 0) return io::note_open_failure(file, ENODATA, "it is empty");
    }
    status = -3;
    // At most two characters are used, and blanks at their end dropped: "w6" stays as it is, "w "
    // becomes "w".
    std::string md = writing ? std::string(mode.substr(0, 2)) : std::string("r");
    while (!md.empty() && md.back() == ' ') md.pop_back();
    s = zlib_gzopen(file, md);
    if (s == 0) return;  // its reason noted
    status = -4;
    // zlib accepts a buffer size only before the first read or write on a stream, so this must
    // stay directly after the open.
    if (zlib_gzbuffer(s, buffer_size) != 0) {
        (void)zlib_gzclose(s);
        s = 0;  // no handle to a closed stream is left behind
        return io::note_open_failure(file, ENOMEM);
    }
    status = 0;
}

// The handle comes by value, so the caller's copy still names the closed stream afterwards and
// must not be used again.
void gz_close(GzStream s, i4& status) { status = (s == 0 || zlib_gzclose(s) != 0) ? -1 : 0; }

// A line ends at its line feed alone, so a lone CR is passed over. A k of 0 or less reads nothing,
// and too few lines end the skip silently.
void gz_skip_lines(GzStream s, i4 k) {
    for (i4 i = 0; i < k; ++i) {
        int c;
        do c = next(s);
        while (c >= 0 && c != '\n');
        if (c < 0) return;
    }
}

// When the line does not fit, everything stays 0, lines too, even when the count was asked for.
// The stream is closed before the count, which works from the file name.
GzFirstLine gz_first_line_layout(std::string_view file, bool count_lines, i4 skip) {
    GzFirstLine r;
    GzStream s = 0;
    Measure m;
    if (!measure_first_line(file, skip, s, m)) return r;
    i4 st;
    gz_close(s, st);
    r.offset = offset_of(m);
    r.id_end = id_end_of(m);
    r.length = m.token;
    r.dots = m.dots;
    if (count_lines) r.lines = count_stream_lines(file);
    return r;
}

// Two passes over the same line: the first finds where the last word lies, the second reads its
// text to find the form of the values. Fields are filled in after the last test, so a failure
// gives all zeros.
GzLayout gz_gene_content_layout(std::string_view file, bool count_lines, i4 skip) {
    GzLayout r;
    GzStream s = 0;
    Measure m;
    if (!measure_first_line(file, skip, s, m)) return r;
    i4 st;
    auto done = [&] { gz_close(s, st); };
    const i4 p = offset_of(m), t = m.token;
    // The rewind goes back to the very start of the file, hence the lines are skipped a second
    // time; p further bytes then lead to the first byte of the last word.
    zlib_gzrewind(s);
    gz_skip_lines(s, skip);
    std::string text(static_cast<std::size_t>(t), ' ');
    for (i4 i = 0; i < p; ++i) next(s);
    if (take(s, text.data(), t) != t) return done(), r;
    done();
    const detail::FixedLayout f = detail::fixed_layout(text);
    const i4 dots = static_cast<i4>(std::count(text.begin(), text.end(), '.'));
    // Each value has one dot, so the dots count the values and must account for the whole word:
    // "0.981.02" has 8 characters, 2 dots and width 4, and 2 * 4 = 8.
    if (f.width == 0 || t != dots * f.width) return r;
    if (!detail::fixed_fields_ok(text, dots, f.integer, f.decimals)) return r;
    r.id_end = id_end_of(m);
    r.offset = p;
    r.markers = dots;
    r.width = f.width;
    r.decimals = f.decimals;
    if (count_lines) r.lines = count_stream_lines(file);
    return r;
}

// One digit is one marker, so without dots the token length is the number of markers and width
// stays 0.
GzLayout gz_text_layout(std::string_view file, bool count_lines, i4 skip) {
    GzLayout r;
    const GzFirstLine f = gz_first_line_layout(file, count_lines, skip);
    r.id_end = f.id_end;
    r.offset = f.offset;
    r.markers = f.length;
    r.lines = f.lines;
    if (r.offset > 0 && r.markers > 0 && f.dots > 0) {
        // The second result replaces all but lines. A dotted word that is no valid gene content
        // therefore ends with offset and markers 0, as a line that does not fit. The count is not
        // asked for twice.
        const GzLayout g = gz_gene_content_layout(file, false, skip);
        r.id_end = g.id_end;
        r.offset = g.offset;
        r.markers = g.markers;
        r.width = g.width;
        r.decimals = g.decimals;
    }
    return r;
}

// After a control byte all fields are 0, though the stream has moved up to that byte.
GzMarkerLine gz_measure_marker_line(GzStream s) {
    GzMarkerLine r;
    const Measure m = measure(s);
    if (m.control) return r;
    r.lead = m.lead;
    r.id = m.id;
    // Everything between the first word and the last, further words included: for "  AB  0120 " it
    // is 11 - 1 - 4 - 2 - 2 = 2.
    r.between = m.chars - m.trailing - m.token - m.id - m.lead;
    r.token = m.token;
    r.dots = m.dots;
    r.chars = m.chars;
    r.words = m.words;
    return r;
}

void gz_count_words_in_columns(GzStream s, i4 n, i4& words, bool& last_blank, i4& status) {
    words = 0;
    last_blank = false;
    status = 0;
    // Starting as if after a blank makes a word in the first column count. " AB C " over 6 columns
    // gives 2 words and last_blank true.
    int prev = ' ';
    for (i4 i = 1; i <= n; ++i) {
        const int c = next(s);
        if (c < 0) {
            status = i == 1 ? -1 : -2;
            return;
        }
        // The line feed is consumed, so the stream then stands at the next line; words keeps the
        // count reached so far.
        if (c == '\n') {
            status = -2;
            return;
        }
        if (c != ' ' && prev == ' ') ++words;
        last_blank = c == ' ';
        prev = c;
    }
}

void gz_skip_columns(GzStream s, i4 n, i4& status) {
    i4 words;
    bool last;
    gz_count_words_in_columns(s, n, words, last, status);
}

void gz_skip_to_line_end(GzStream s) {
    int c;
    do c = next(s);
    while (c >= 0 && c != '\n');
}

void gz_count_nonblank_to_line_end(GzStream s, i4& count) { count = rest_of_line(s); }

// ---- line checks --------------------------------------------------------------------------------------

namespace {

// ID part of a checked line: the status so far (0 to go on).
i4 check_id_part(GzStream s, i4 w, i4& words, bool& eof) {
    // Returns before reading anything, which check_line relies on when it handles w < 1.
    if (w < 1) return 1;
    int prev = ' ';
    bool last_blank = false;
    for (i4 b = 1; b <= w; ++b) {
        const int c = next(s);
        if (c < 0) {
            if (b == 1) {
                eof = true;
                return -255;
            }
            return -1;
        }
        // A negative status means that nothing of this line is left to read; check_line must not
        // read on after it.
        if (c == '\n') return -1;
        if (c != ' ' && prev == ' ') ++words;
        last_blank = c == ' ';
        prev = c;
    }
    // A wholly blank ID part gives 1; the last column is judged just when there is a word. That
    // column must be blank to part the ID from the genotype string.
    if (words == 0) return 1;
    return last_blank ? 0 : 2;
}

// The genotype string of a checked line: nbytes bytes into buf, taken up to the line's end
// (a line feed, or a CR before a line feed or the end of the data).  0 when all came; 3 when
// the line or the data ends right after the ID part, 6 when it ends within the string (the
// line end is then read).
i4 read_string(GzStream s, std::vector<char>& buf, i4 nbytes) {
    buf.resize(static_cast<std::size_t>(std::max(nbytes, 0)));
    for (i4 i = 0; i < nbytes; ++i) {
        int c = next(s);
        // A CR is a line end only if a line feed or the end of the data follows. Otherwise the
        // byte read ahead is put back and the CR is kept as a character of the string for the
        // later test to judge.
        if (c == '\r') {
            const int after = next(s);
            if (after < 0 || after == '\n')
                c = '\n';
            else
                (void)gzungetc(after, as_file(s));
        }
        // The line end is already consumed here, so check_line returns without reading on; doing
        // so would swallow the next line.
        if (c < 0 || c == '\n') return i == 0 ? 3 : 6;
        buf[static_cast<std::size_t>(i)] = static_cast<char>(c);
    }
    return 0;
}

// The frame of the line checks: the ID part, the genotype string of nbytes and the test of
// its characters (test(buf): 0 or the line's status).  A line that fails is read on to its
// line feed, so that the next check starts at the next line, as a line check of a plain file
// does.  nonblank: the non-blank bytes after a whole string.
template <class Test>
void check_line(GzStream s, i4 w, i4 nbytes, i4& words, i4& nonblank, bool& eof, i4& status, Test&& test) {
    words = nonblank = 0;
    eof = false;
    status = check_id_part(s, w, words, eof);
    if (status < 0) return;  // the end of the data, or the line's end read in the ID part
    if (status > 0) {
        // With w < 1 no byte has been read, so eof could never become true and the loop in
        // scan_file would not end. One byte is read here to notice the end of the data.
        if (w < 1) {  // nothing of the line read yet
            const int c = next(s);
            if (c < 0) {
                eof = true;
                status = -255;
                return;
            }
            // That byte was the whole of an empty line; reading on would lose the next one.
            if (c == '\n') return;
        }
        rest_of_line(s);
        return;
    }
    std::vector<char> buf;
    status = read_string(s, buf, nbytes);
    if (status != 0) return;
    status = test(buf);
    // Runs even when the test failed, to reach the next line. Non-blank bytes after the string are
    // counted for the caller and do not change the status.
    nonblank = rest_of_line(s);
}

// last keeps the latest nonzero status, and good lines after it do not clear it. The round that
// meets the end of the data is not counted as a line.
template <class CheckLine>
void scan_file(std::string_view file, i4 skip, i4& lines, i4& second, i4& last, CheckLine&& check) {
    lines = second = 0;
    last = -1;
    GzStream s = 0;
    if (!open_skip(file, s, skip)) return;
    last = 0;
    for (;;) {
        bool eof = false;
        const i4 st = check(s, eof);
        if (eof) break;
        ++lines;
        if (st != 0) last = st;
    }
    // zlib delivers a broken stream as if the data had ended, so the loop above stops normally and
    // the error has to be asked for afterwards.
    if (zlib_failed(s, file)) last = -8;
    i4 cst;
    gz_close(s, cst);
}

}  // namespace

void gz_read_marker_line(GzStream s, i4 w, i4 n, i4& words, i4& nonblank, bool& eof, i4& status) {
    check_line(s, w, n, words, nonblank, eof, status, [](const std::vector<char>& buf) {
        for (char c : buf)
            if (c < '0' || c > '5') return 4;
        return 0;
    });
}

void gz_read_gene_content_line(GzStream s, i4 w, i4 width, i4 dec, i4 n, i4& words, i4& nonblank, bool& eof,
                               i4& status) {
    check_line(s, w, width * n, words, nonblank, eof, status, [&](const std::vector<char>& buf) {
        // One character of the width is the dot: width 4 with 2 decimals leaves k = 1. A width
        // without room for an integer character fails the line with status 5.
        const i4 k = width - dec - 1;
        for (i4 j = 0; j < n; ++j)
            if (k < 1 || !detail::fixed_field_ok(buf.data() + j * width, k, dec)) return 5;
        return 0;
    });
}

// words and nonblank are dropped, so several words in the ID part or text after the genotypes do
// not fail a scan.
void gz_scan_marker_file(std::string_view file, i4 w, i4 n, i4& lines, i4& second, i4& last, i4 skip) {
    scan_file(file, skip, lines, second, last, [&](GzStream s, bool& eof) {
        i4 words, nb, st;
        gz_read_marker_line(s, w, n, words, nb, eof, st);
        return st;
    });
}
bool gz_check_marker_file(std::string_view file, i4 w, i4 n, i4 skip) {
    i4 lines, second, last;
    gz_scan_marker_file(file, w, n, lines, second, last, skip);
    // A file with no lines after the skipped ones also passes, as last is then still 0.
    return last == 0;
}
void gz_scan_gene_content_file(std::string_view file, i4 w, i4 width, i4 dec, i4 n, i4& lines, i4& second, i4& last,
                               i4 skip) {
    scan_file(file, skip, lines, second, last, [&](GzStream s, bool& eof) {
        i4 words, nb, st;
        gz_read_gene_content_line(s, w, width, dec, n, words, nb, eof, st);
        return st;
    });
}
bool gz_check_gene_content_file(std::string_view file, i4 w, i4 width, i4 dec, i4 n, i4 skip) {
    i4 lines, second, last;
    gz_scan_gene_content_file(file, w, width, dec, n, lines, second, last, skip);
    return last == 0;
}

// ---- field readers -------------------------------------------------------------------------------------

namespace {

// ID part in one read into id (kept at its length when it has one): 0, -1 or -2.
i4 read_id_part(GzStream s, i4 w, std::string& id) {
    // The w bytes are taken without looking for a line feed among them. id is changed only when
    // all of them came.
    std::string part(static_cast<std::size_t>(std::max(w, 0)), ' ');
    if (w <= 0) return 0;
    const i4 got = take(s, part.data(), w);
    if (got <= 0) return -1;
    if (got < w) return -2;
    id = part;
    return 0;
}

// The ID part of a string reader: false when the caller returns (status set or kept).
bool string_prelude(GzStream s, i4 w, std::string& id, i4& status) {
    std::string part;
    const i4 st = read_id_part(s, w, part);
    if (st != 0) {
        status = st;
        return false;
    }
    // A nonzero status on entry is kept, but the ID bytes have been read by then and the stream
    // has moved.
    if (status != 0) return false;
    const std::size_t len = id.size();
    id = part;
    // A given id keeps its length: with length 8, an ID of 12 bytes is cut and one of 5 is filled
    // up with blanks. An empty id takes all w bytes.
    if (len > 0) id.resize(len, ' ');
    // Set in advance, so that the reader's early return on a short string reports -3 without
    // further code.
    status = -3;
    return true;
}

}  // namespace

// The characters are read straight into values and converted in place; after -3 values may hold
// raw characters. With n of 0 or less no string is read and the status becomes 0.
void gz_read_genotype_string(GzStream s, i4 w, i4 n, std::string& id, i1* values, i4& status) {
    if (!string_prelude(s, w, id, status)) return;
    if (n > 0 && (take(s, values, n) != n || holds_line_end(values, n))) return;  // a short string: -3
    genotype_chars_to_values(n, values);
    rest_of_line(s);
    status = 0;
}

void gz_read_gene_content_string(GzStream s, i4 w, i4 width, i4 dec, i4 n, std::string& id, r8* values,
                                 i4& status) {
    if (!string_prelude(s, w, id, status)) return;
    std::vector<char> buf(static_cast<std::size_t>(std::max(width * n, 0)));
    if (width * n > 0 && (take(s, buf.data(), width * n) != width * n || holds_line_end(buf.data(), width * n)))
        return;
    // The characters are not tested, so a field out of its form gives a meaningless number and no
    // status.
    for (i4 j = 0; j < n; ++j) values[j] = fixed_value(buf.data() + j * width, width - dec - 1, dec);
    rest_of_line(s);
    status = 0;
}

void gz_read_id_field(GzStream s, i4 w, std::string& id, i4& status) {
    status = -1;
    std::string part(static_cast<std::size_t>(std::max(w, 0)), ' ');
    if (w > 0 && take(s, part.data(), w) < w) return;
    // The length of id limits the bytes of the field looked at, leading blanks included: with
    // length 4, the field "  AB12" gives "AB".
    const std::size_t cap = id.size();
    std::string got;
    status = 1;
    for (std::size_t i = 0; i < std::min(part.size(), cap); ++i) {
        const unsigned char c = static_cast<unsigned char>(part[i]);
        if (c < 32) {
            status = 2;
            break;
        }
        if (c == ' ') {
            if (got.empty()) continue;
            status = 1;
            break;
        }
        got.push_back(static_cast<char>(c));
    }
    std::fill(id.begin(), id.end(), ' ');
    std::copy(got.begin(), got.end(), id.begin());
    rest_of_line(s);
    // Characters before a blank or control byte make an ID, so status 2 remains only when a
    // control byte comes before any of them.
    if (!got.empty()) status = 0;
}

void genotype_chars_to_values(i4 n, i1* bytes) {
    for (i4 j = 0; j < n; ++j) bytes[j] = (bytes[j] >= '0' && bytes[j] <= '4') ? static_cast<i1>(bytes[j] - '0') : 5;
}

// Does the work of fixed_value with the weights looked up: k = 2 needs int_place {10, 1}, dec = 2
// needs dec_place {0.1, 0.01}. The tables must hold k and dec entries, and chars n * (k + 1 + dec)
// characters.
void gene_content_chars_to_real64(std::string_view chars, const std::vector<i4>& int_place,
                                  const std::vector<r8>& dec_place, i4 dec, i4 k, i4 n, r8* values) {
    const i4 width = k + 1 + dec;
    for (i4 j = 0; j < n; ++j) {
        const char* p = chars.data() + j * width;
        r8 sign = 1, v = 0;
        for (i4 i = 1; i <= k; ++i) {
            if (i == 1 && p[0] == '-')
                sign = -1;
            else if (i == 1 && p[0] == '+')
                sign = 1;
            else
                v += static_cast<r8>((p[i - 1] - '0') * int_place[static_cast<std::size_t>(i - 1)]);
        }
        for (i4 i = 1; i <= dec; ++i) v += (p[k + i] - '0') * dec_place[static_cast<std::size_t>(i - 1)];
        values[j] = sign * v;
    }
}

i4 gz_read_packed_code(GzStream s, i4& result) {
    // Preset so that a failed read gives code 0, the same as an unexpected character; result tells
    // the two apart.
    char c = 0;
    result = take(s, &c, 1);
    return c == '0' ? 2 : c == '1' ? 3 : c == '2' ? 1 : 0;
}
i4 gz_read_packed_code_ext(GzStream s, i4& result) {
    char c = 0;
    result = take(s, &c, 1);
    return c == '0' ? 2 : (c == '1' || c == '3' || c == '4') ? 3 : c == '2' ? 1 : 0;
}

// The length of text is the room for the word: with 4, "123456" is cut to "1234" and read as 1234.
// status ends as 0 even for a blank line or at the end of the data, where found stays -1.
void gz_read_integer_id(GzStream s, i4& value, std::string& text, i4& found, i4& status) {
    value = 0;
    found = -1;
    status = -1;
    const std::size_t cap = text.size();
    std::fill(text.begin(), text.end(), ' ');
    std::size_t len = 0;
    int c;
    for (;;) {
        c = next(s);
        if (c < 32) break;  // line feed, carriage return, end of data or control byte
        if (c == ' ') {
            if (found == 1) break;
            continue;
        }
        found = 1;
        if (len >= cap) break;
        text[len++] = static_cast<char>(c);
    }
    // When the line feed has been read already, reading on would swallow the next line.
    if (c != '\n') rest_of_line(s);
    long long v = 0;
    // A word that does not read as an integer gives 0 while found is 1; text still holds the word
    // itself.
    value = fio::read_list_str(std::string_view(text.data(), len), v) == io::ReadStatus::Ok ? static_cast<i4>(v) : 0;
    status = 0;
}

// The size of words is the most words taken and the length of each string the most characters
// kept. count stays -1 when the line has no word.
void gz_read_integer_words(GzStream s, Vec<i4>& values, std::vector<std::string>& words, i4& count, i4& status) {
    values.fill(0);
    for (auto& w : words) std::fill(w.begin(), w.end(), ' ');
    count = -1;
    status = -1;
    std::vector<std::size_t> len(words.size(), 0);
    bool in_word = false;
    int c;
    for (;;) {
        c = next(s);
        if (c == '\n') break;
        if (c < 32) {
            rest_of_line(s);
            break;
        }
        if (c == ' ') {
            in_word = false;
            continue;
        }
        if (!in_word) {
            // Tests the number the new word would get: from count -1 it is 1, from 2 it is 3. One
            // word too many ends the reading, and the words before it are kept.
            if (count + (count < 0 ? 2 : 1) > static_cast<i4>(words.size())) {
                rest_of_line(s);
                break;
            }
            count = count < 0 ? 1 : count + 1;
            in_word = true;
        }
        auto& w = words[static_cast<std::size_t>(count - 1)];
        auto& l = len[static_cast<std::size_t>(count - 1)];
        if (l < w.size()) w[l++] = static_cast<char>(c);
    }
    // Stops at the shorter of count and values, so words may hold more entries than get a number.
    for (i4 i = 1; i <= std::min<i4>(std::max(count, 0), static_cast<i4>(values.size())); ++i) {
        long long v = 0;
        const auto& w = words[static_cast<std::size_t>(i - 1)];
        values(i) = fio::read_list_str(std::string_view(w.data(), len[static_cast<std::size_t>(i - 1)]), v) ==
                            io::ReadStatus::Ok
                        ? static_cast<i4>(v)
                        : 0;
    }
    status = 0;
}

// ---- per-line readers -------------------------------------------------------------------------------------

void gz_line_chars(GzStream s, i4 w, i4 n, char* out, i4& status) {
    status = line_bytes(s, w, n, out);
    if (status == 0) rest_of_line(s);
}

void gz_line_to_real64(GzStream s, i4 w, i4 n, r8* out, i4& status) {
    std::vector<char> buf(static_cast<std::size_t>(std::max(n, 0)));
    gz_line_chars(s, w, n, buf.data(), status);
    if (status != 0) return;
    for (i4 j = 0; j < n; ++j) {
        const char c = buf[static_cast<std::size_t>(j)];
        // "3" and "4" become 5.0 here, whereas gz_line_to_int8 keeps them as 3 and 4.
        out[j] = (c >= '0' && c <= '2') ? static_cast<r8>(c - '0') : 5.0;  // anything else: missing
    }
}

// out serves as the character buffer and is converted in place, so after a failure it may hold raw
// characters.
void gz_line_to_int8(GzStream s, i4 w, i4 n, i1* out, i4& status) {
    gz_line_chars(s, w, n, reinterpret_cast<char*>(out), status);
    if (status == 0) genotype_chars_to_values(n, out);
}

// out is written after the whole string has come, so a failed line leaves it unchanged.
void gz_line_gene_content(GzStream s, i4 w, i4 width, i4 dec, i4 n, r8* out, i4& status) {
    std::vector<char> buf(static_cast<std::size_t>(std::max(width * n, 0)));
    gz_line_chars(s, w, width * n, buf.data(), status);
    if (status != 0) return;
    for (i4 j = 0; j < n; ++j) out[j] = fixed_value(buf.data() + j * width, width - dec - 1, dec);
}

void gz_line_pack32(GzStream s, i4 w, i4 n, u4* out, i4& status) { line_pack(s, w, n, out, status); }
void gz_line_pack64(GzStream s, i4 w, i4 n, u8* out, i4& status) { line_pack(s, w, n, out, status); }

// ---- whole-file readers --------------------------------------------------------------------------------

void gz_read_genotypes_real64(std::string_view file, std::string_view orient, std::string_view mode, i4 w, i4 n, i4 m,
                              Mat<r8>& x, i4& status, i4 skip) {
    bool rows = true, numeric = true;
    std::vector<r8> vals(static_cast<std::size_t>(std::max(n, 0)));
    std::vector<char> chars(vals.size());
    const i4 shape = matrix_shape(x, detail::letter(orient), n, m);
    read_file(file, orient, mode, false, shape, m, skip, -1, status, rows, numeric, [&](i4 i, GzStream s) {
        i4 st;
        // The modes differ for "3" and "4": numeric mode stores 5.0, mode "C" stores 3 and 4 and
        // fails the line outside 0..5.
        if (numeric) {
            gz_line_to_real64(s, w, n, vals.data(), st);
        } else {
            gz_line_chars(s, w, n, chars.data(), st);
            for (i4 j = 0; st == 0 && j < n; ++j) {
                const int d = chars[static_cast<std::size_t>(j)] - '0';
                if (d < 0 || d > 5) return 1;
                vals[static_cast<std::size_t>(j)] = d;
            }
        }
        if (st != 0) return st;
        // Reached only by a line that passed whole, so a failing line writes nothing to x; the
        // lines before it stay stored.
        store(x, rows, i, n, [&](i4 j) { return vals[static_cast<std::size_t>(j - 1)]; });
        return 0;
    });
}

void gz_read_genotypes_int8(std::string_view file, std::string_view orient, std::string_view mode, i4 w, i4 n, i4 m,
                            Mat<i1>& x, i4& status, i4 skip) {
    bool rows = true, numeric = true;
    std::vector<i1> vals(static_cast<std::size_t>(std::max(n, 0)));
    const i4 shape = matrix_shape(x, detail::letter(orient), n, m);
    read_file(file, orient, mode, false, shape, m, skip, -1, status, rows, numeric, [&](i4 i, GzStream s) {
        i4 st;
        if (numeric) {
            gz_line_to_int8(s, w, n, vals.data(), st);
        } else {
            // Reads the raw characters into vals and turns each into its value in place, which
            // spares a second buffer.
            gz_line_chars(s, w, n, reinterpret_cast<char*>(vals.data()), st);
            for (i4 j = 0; st == 0 && j < n; ++j) {
                const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(vals[static_cast<std::size_t>(j)]) - '0');
                if (d > 5) return 1;
                vals[static_cast<std::size_t>(j)] = static_cast<i1>(d);
            }
        }
        if (st != 0) return st;
        store(x, rows, i, n, [&](i4 j) { return vals[static_cast<std::size_t>(j - 1)]; });
        return 0;
    });
}

void gz_read_gene_content_real64(std::string_view file, std::string_view orient, std::string_view mode, i4 w,
                                 i4 width, i4 dec, i4 n, i4 m, Mat<r8>& x, i4& status, i4 skip) {
    bool rows = true, numeric = true;
    std::vector<r8> vals(static_cast<std::size_t>(std::max(n, 0)));
    const i4 shape = matrix_shape(x, detail::letter(orient), n, m);
    read_file(file, orient, mode, false, shape, m, skip, -5, status, rows, numeric, [&](i4 i, GzStream s) {
        i4 st;
        gz_line_gene_content(s, w, width, dec, n, vals.data(), st);
        if (st != 0) return st;
        // Numeric mode stores any value as converted; mode "C" fails the line on a value outside 0
        // to 5.
        if (!numeric)
            for (r8 v : vals)
                if (v < 0.0 || v > 5.0) return 1;
        store(x, rows, i, n, [&](i4 j) { return vals[static_cast<std::size_t>(j - 1)]; });
        return 0;
    });
}

void gz_read_genotypes_pack32(std::string_view file, std::string_view orient, std::string_view mode, i4 w, i4 n, i4 m,
                              Mat<u4>& x, i4& status, i4 skip) {
    read_packed(file, orient, mode, w, n, m, nullptr, x, status, skip);
}
void gz_read_genotypes_pack64(std::string_view file, std::string_view orient, std::string_view mode, i4 w, i4 n, i4 m,
                              Mat<u8>& x, i4& status, i4 skip) {
    read_packed(file, orient, mode, w, n, m, nullptr, x, status, skip);
}
// Columns that the selection does not name are left alone. A column named twice is written twice,
// and the later line remains.
void gz_read_genotypes_pack32_sel(std::string_view file, std::string_view orient, std::string_view mode, i4 w, i4 n,
                                  i4 m, const Vec<i4>& selection, Mat<u4>& x, i4& status, i4 skip) {
    read_packed(file, orient, mode, w, n, m, &selection, x, status, skip);
}
void gz_read_genotypes_pack64_sel(std::string_view file, std::string_view orient, std::string_view mode, i4 w, i4 n,
                                  i4 m, const Vec<i4>& selection, Mat<u8>& x, i4& status, i4 skip) {
    read_packed(file, orient, mode, w, n, m, &selection, x, status, skip);
}

}  // namespace kx::gfile
