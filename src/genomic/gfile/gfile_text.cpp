// Whole marker files into matrices through fixed columns, and the real-matrix writer.
//
// The columns of a line are read directly: columns 1..c are skipped, columns c+1..c+E hold
// one digit each (or E fields of width w).  A line that ends before its last column, a blank
// column or a character that is not a digit makes the line fail: a missing genotype is
// never read as a 0.
#include <string>
#include <vector>

#include "genomic/gfile/detail/gfile_io.hpp"
#include "genomic/gfile/detail/gfile_lines.hpp"
#include "genomic/gfile/gfile.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::gfile {

namespace detail {

// Loads the first n lines of a text file into a matrix the caller has already sized, and writes a
// real matrix out as formatted lines. Orientation N makes each line a matrix row, and T makes it a
// column. The readers check their letters and ranges first, then open the file, then check the
// matrix size, so the status names the first test that failed. Each line is decoded into a buffer
// of e values and copied to the matrix from there.
bool decode_digit_columns(std::string_view line, i4 c, i4 e, int max_digit, i1* out) {
    // The sum is formed in 64 bits so that large column numbers cannot overflow. With c = 10 and e
    // = 5 the line needs at least 15 characters; longer lines pass.
    if (c < 0 || static_cast<i8>(line.size()) < static_cast<i8>(c) + e) return false;
    const char* p = line.data() + c;
    for (i4 i = 0; i < e; ++i) {
        const int d = p[i] - '0';
        // Characters below '0' give a negative d, a blank for instance -16, so this one range test
        // also rejects blanks and signs. Digits before the bad one are already in out.
        if (d < 0 || d > max_digit) return false;
        out[i] = static_cast<i1>(d);
    }
    return true;
}

}  // namespace detail

namespace {

// Line number k and the matrix indices count from 1, the buffer v from 0. In the column case the
// values go straight through the column pointer.
template <class T>
void store_line(Mat<T>& m, bool rows, i4 k, const i1* v, i4 e) {
    if (rows) {
        for (i4 j = 1; j <= e; ++j) m(k, j) = static_cast<T>(v[j - 1]);
    } else {
        T* col = m.col(k);
        for (i4 j = 0; j < e; ++j) col[j] = static_cast<T>(v[j]);
    }
}

// Orientation and mode letters of the formatted readers: 0 or the failing status.
i4 check_letters(std::string_view orient, std::string_view mode, bool& rows, bool& check) {
    // The orientation is tested first, so -1 is returned even when the mode is wrong too.
    const char o = detail::letter(orient), md = detail::letter(mode);
    if (o != 'N' && o != 'T') return -1;
    rows = o == 'N';
    if (md != 'C' && md != 'N') return -2;
    check = md == 'C';
    return 0;
}

template <class T>
bool fits(const Mat<T>& m, bool rows, i4 n, i4 e) {
    // A larger matrix is accepted and its surplus elements stay untouched. For 100 lines of 50
    // values, N needs at least 100 by 50 and T at least 50 by 100.
    return rows ? (m.rows() >= n && m.cols() >= e) : (m.rows() >= e && m.cols() >= n);
}

// Opens the file and checks the matrix: -4 or -6 on failure, 0 when reading may start.
template <class T>
i4 open_checked(detail::OwnedChannel& ch, std::string_view file, const Mat<T>& m, bool rows, i4 n, i4 e) {
    if (!ch.open_text(file)) return -4;
    return fits(m, rows, n, e) ? 0 : -6;
}

template <class T>
void read_digits(std::string_view file, std::string_view orient, std::string_view mode, i4 c, i4 e, i4 n, Mat<T>& m,
                 i4& status) {
    bool rows = true, check = true;
    status = check_letters(orient, mode, rows, check);
    if (status != 0) return;
    status = -3;
    // A negative e must be refused before it becomes the unsigned size of the buffer.
    if (c < 0 || e < 0) return;
    detail::OwnedChannel ch;
    status = open_checked(ch, file, m, rows, n, e);
    if (status != 0) return;
    std::vector<i1> buf(static_cast<std::size_t>(e));
    // Digits up to 9 are accepted. The callback reads the same buffer the decoder fills, so a line
    // has to be stored before the next one is decoded.
    status = detail::read_digit_lines(ch.unit(), c, e, n, 9, buf.data(),
                                      [&](i4 k) { store_line(m, rows, k, buf.data(), e); });
}

}  // namespace

void read_genotypes_int8(std::string_view file, std::string_view orient, std::string_view mode, i4 c, i4 e, i4 n,
                         Mat<i1>& m, i4& status) {
    read_digits(file, orient, mode, c, e, n, m, status);
}

void read_genotypes_real64(std::string_view file, std::string_view orient, std::string_view mode, i4 c, i4 e, i4 n,
                           Mat<r8>& m, i4& status) {
    read_digits(file, orient, mode, c, e, n, m, status);
}

// Reads e real fields of width w from each line, with d passed on to the field reader. Mode C
// gives -5, and a letter other than C or N gives -2.
void read_gene_content_real64(std::string_view file, std::string_view orient, std::string_view mode, i4 c, i4 w,
                              i4 d, i4 e, i4 n, Mat<r8>& m, i4& status) {
    const char o = detail::letter(orient), md = detail::letter(mode);
    status = -1;
    if (o != 'N' && o != 'T') return;
    const bool rows = o == 'N';
    status = md == 'C' ? -5 : -2;
    if (md != 'N') return;
    status = -3;
    if (c < 0 || w < 1 || d < 0 || e < 0) return;
    detail::OwnedChannel ch;
    status = open_checked(ch, file, m, rows, n, e);
    if (status != 0) return;
    std::vector<r8> buf(static_cast<std::size_t>(e));
    std::string_view line;
    for (i4 k = 1; k <= n; ++k) {
        // With c = 10, w = 5 and e = 3 a line needs 25 characters, and its fields start at offsets
        // 10, 15 and 20. A file with fewer than n lines fails here as well.
        bool ok = detail::next_line(ch.unit(), line) && static_cast<i8>(line.size()) >= c + static_cast<i8>(w) * e;
        for (i4 j = 0; ok && j < e; ++j) {
            std::string_view field = line.substr(static_cast<std::size_t>(c + j * w), static_cast<std::size_t>(w));
            r8 v = 0;
            ok = field.find_first_not_of(' ') != std::string_view::npos &&
                 fio::read_real_field(field, d, v) == io::ReadStatus::Ok;
            // Going through r4 rounds each value to single precision, so 0.1 is stored as about
            // 0.1000000015.
            buf[static_cast<std::size_t>(j)] = static_cast<r8>(static_cast<r4>(v));
        }
        if (!ok) {
            // The positive status is the number of the failing line, counted from 1. Lines before
            // it are already in the matrix, and nothing of line k is.
            status = k;
            return;
        }
        for (i4 j = 1; j <= e; ++j) {
            if (rows)
                m(k, j) = buf[static_cast<std::size_t>(j - 1)];
            else
                m(j, k) = buf[static_cast<std::size_t>(j - 1)];
        }
    }
}

// Orientation N writes rows as lines; any other letter writes columns, with no error status as in
// the readers.
void write_real_matrix(const Mat<r8>& m, std::optional<std::string_view> header, int channel, std::string_view item,
                       std::string_view orient) {
    std::string it(item);
    const auto a = it.find_first_not_of(' ');
    // An item of blanks only has no first character, and substr would throw on npos, so it becomes
    // empty and then the default F5.2.
    it = a == std::string::npos ? std::string() : it.substr(a, it.find_last_not_of(' ') - a + 1);
    if (it.size() > 32) it.resize(32);
    if (it.empty()) it = "F5.2";
    if (header) io::write_text(channel, *header);
    const bool rows = detail::letter(orient) == 'N';
    const i8 count = rows ? m.cols() : m.rows();
    std::string fmt = "(";
    // The count is the repeat factor of the item: three values with F5.2 give the format (3F5.2),
    // one line per write.
    fmt.append(std::to_string(count)).append(it).append(")");
    std::vector<r8> line(static_cast<std::size_t>(count));
    const i8 nlines = rows ? m.rows() : m.cols();
    for (i8 k = 1; k <= nlines; ++k) {
        for (i8 j = 1; j <= count; ++j) line[static_cast<std::size_t>(j - 1)] = rows ? m(k, j) : m(j, k);
        fio::write(channel, fmt, line);
    }
}

}  // namespace kx::gfile
