// Packed genotype files and the direct stream readers of marker files into packed words.
#include <cstring>
#include <type_traits>
#include <vector>

#include "genomic/gfile/detail/gfile_io.hpp"
#include "genomic/gfile/detail/gfile_lines.hpp"
#include "genomic/gfile/gfile.hpp"
#include "genomic/gpack/gpack.hpp"
#include "util/whole_file.hpp"
#include "util/io.hpp"

namespace kx::gfile {

namespace {

template <class W>
constexpr i4 per_word = static_cast<i4>(sizeof(W) * 4);  // 2-bit codes per word

// Letters and the layout of the packing readers: 0 or the failing status.
i4 packing_letters(std::string_view orient, std::string_view mode, i4 c, i4 e) {
    // Only the first test that fails is reported, so a wrong orientation hides a wrong mode. "N"
    // is a known orientation without a reader here, hence its own status.
    const char o = detail::letter(orient), md = detail::letter(mode);
    if (o != 'T') return o == 'N' ? -5 : -1;
    if (md != 'C' && md != 'N') return -2;
    // The word counts computed later from (e - 1) rely on e being at least 1; c, the characters
    // skipped before the genotypes, may be 0.
    if (c < 0 || e < 1) return -3;
    return 0;
}

// One column per line and one row per word: e = 17 needs 2 rows of 32-bit words but 1 row of
// 64-bit words.
template <class W>
i4 shape_status(const Mat<W>& m, i4 e, i4 n) {
    if (m.rows() < (e - 1) / per_word<W> + 1) return -6;
    return m.cols() < n ? -7 : 0;
}

// The start of every packing reader: the letters, then open() (false: -4), then the matrix.
// 0 when reading may start, or the failing status.
template <class W, class Open>
i4 start_packing_read(std::string_view orient, std::string_view mode, i4 c, i4 e, i4 n, const Mat<W>& m,
                      Open&& open) {
    // The order decides which status wins: bad letters are reported without touching the file, and
    // a file that fails to open is reported even when the matrix is too small as well.
    if (const i4 st = packing_letters(orient, mode, c, e); st != 0) return st;
    if (!open()) return -4;
    return shape_status(m, e, n);
}

// Opens a marker file for the stream readers, with a buffer fit for lines of about e characters.
bool open_marker_stream(StreamReader& r, std::string_view file, i4 e) {
    i4 st = 0;
    // The product is formed in 64 bits and capped at 2^30 before the cast, so a large e, say
    // 200000000, cannot overflow i4.
    stream_reader_open(r, file, static_cast<i4>(std::min<i8>(20LL * e, 1LL << 30)), st);
    return st == 0;
}

// ---- packed genotype files --------------------------------------------------------------

template <class W>
void read_packed_file(std::string_view file, i4 n, Mat<W>& m, i4& status) {
    // In this function status is set ahead of each test to the value that its early return should
    // leave behind.
    status = 2;
    if (detail::is_directory(file)) return;
    status = -1;
    const i8 size = io::exists(file) ? io::file_size(file) : -1;
    const i8 b = (static_cast<i8>(n) - 1) / 4 + 1;
    // n < 1 must be tested first: n = -3 makes b 0, and the remainder would divide by it. The
    // number of animals is not passed in but follows from the file size.
    if (n < 1 || size % b != 0) return;
    const i8 animals = size / b;
    const i8 words = (static_cast<i8>(n) - 1) / per_word<W> + 1;
    // A column is words - 1 whole words plus tail bytes. With n = 37, b is 10: 32-bit words take 2
    // x 4 + 2 bytes and 64-bit words 8 + 2, so one file serves both widths.
    const i8 tail = ((static_cast<i8>(n) - 1) % per_word<W>) / 4 + 1;
    status = -2;
    if (m.rows() < words || m.cols() < animals) return;
    status = 2;
    detail::OwnedChannel ch;
    if (!ch.open_bytes(file)) return;
    status = 0;
    for (i8 i = 1; i <= animals; ++i) {
        W* col = m.col(i);
        if (words > 1 &&
            io::stream_read(ch.unit(), col, static_cast<std::size_t>(words - 1) * sizeof(W)) != io::ReadStatus::Ok) {
            status = 3;
            return;
        }
        // Starting from zero clears the bytes that the file does not hold, and reading into a
        // local keeps the column's last word unchanged when the read fails.
        W last = 0;
        if (io::stream_read(ch.unit(), &last, static_cast<std::size_t>(tail)) != io::ReadStatus::Ok) {
            status = 3;
            return;
        }
        col[words - 1] = last;
    }
}

// Writes the layout that read_packed_file expects, without a header, so the reader must be given
// the same n.
template <class W>
void write_packed_file(std::string_view file, i4 n, const Mat<W>& m, i4& status) {
    status = -2;
    const i8 words = (static_cast<i8>(n) - 1) / per_word<W> + 1;
    const i8 tail = ((static_cast<i8>(n) - 1) % per_word<W>) / 4 + 1;
    if (n < 1 || m.rows() < words) return;
    const bool ok = io::try_write_file_whole(std::string(file), detail::bytes_out(), [&](int u) {
        // Every column of the matrix is written; a matrix with spare columns therefore yields a
        // file with that many more animals.
        for (i8 i = 1; i <= m.cols(); ++i) {
            const W* col = m.col(i);
            if (words > 1) io::stream_write(u, col, static_cast<std::size_t>(words - 1) * sizeof(W));
            // Codes beyond n that share the last byte go out as they stand in the matrix.
            io::stream_write(u, &col[words - 1], static_cast<std::size_t>(tail));
        }
    });
    status = ok ? 0 : 2;
}

// ---- direct stream readers ----------------------------------------------------------------

// Code of the next character: 0..3, or -1 (no byte, CR or LF) / -2 (another character).
inline int next_code(StreamReader& r) {
    i4 st;
    const i1 b = stream_reader_next_byte(r, st);
    // The byte is consumed even when it ends the line, which matters to a caller that wants to go
    // on reading after a failure.
    if (st != 0 || b == '\n' || b == '\r') return -1;
    const int code = detail::genotype_code(b);
    return code < 0 ? -2 : code;
}

// Expects the reader at the start of a line. Status 1 means the line or file ended early, 2 a
// character that is no genotype, and a failed skip passes its own status on.
template <class W>
void read_line_direct(StreamReader& r, i4 c, i4 e, W* col, i4& status) {
    status = 0;
    stream_reader_skip_bytes(r, c, status);
    if (status != 0) return;
    constexpr i4 k = per_word<W>;
    // Rounding down from e - 1 leaves 1 to k codes for the last loop, even when e is a multiple of
    // k: with 32-bit words e = 32 gives 1 full word and 16 codes, e = 33 gives 2 and 1.
    const i4 full = (e - 1) / k;
    for (i4 j = 0; j < full; ++j) {
        W w = 0;
        // Fast path: the word's characters are all in the buffer.
        if (const u1* p = detail::take_span(r, k)) {
            // Negative table entries mark bad characters. OR keeps the sign bit, so a single test
            // after the loop covers the whole word.
            int bad = 0;
            for (i4 q = 0; q < k; ++q) {
                const int code = detail::kCodes.v[p[q]];
                bad |= code;
                w |= static_cast<W>(code & 3) << (2 * q);
            }
            if (bad >= 0) {
                col[j] = w;
                continue;
            }
            detail::give_back(r, k);  // decode again byte by byte to stop at the bad one
            w = 0;
        }
        for (i4 q = 0; q < k; ++q) {
            const int code = next_code(r);
            if (code < 0) {
                status = code == -1 ? 1 : 2;
                return;
            }
            w |= static_cast<W>(code) << (2 * q);
        }
        col[j] = w;
    }
    W w = 0;
    for (i4 q = 0; q < e - full * k; ++q) {
        const int code = next_code(r);
        if (code < 0) {
            // The codes read so far are stored before failing, whereas a failure in a full word
            // leaves that word of the column unwritten.
            col[full] = w;
            status = code == -1 ? 1 : 2;
            return;
        }
        w |= static_cast<W>(code) << (2 * q);
    }
    col[full] = w;
    // Characters after the e-th genotype are ignored, and the next call starts on a new line.
    stream_reader_skip_line(r);
}

template <class W>
void read_file_direct(std::string_view file, std::string_view orient, std::string_view mode, i4 c, i4 e, i4 n,
                      Mat<W>& m, i4& status) {
    StreamReader r;
    status = start_packing_read(orient, mode, c, e, n, m, [&] { return open_marker_stream(r, file, e); });
    if (status != 0) return;
    status = detail::first_failing_line(n, [&](i4 i) {
        i4 st = 0;
        read_line_direct(r, c, e, m.col(i), st);
        return st;
    });
}

// ---- packing readers -----------------------------------------------------------------------

template <class W>
void read_file_packed(std::string_view file, std::string_view orient, std::string_view mode, i4 c, i4 e, i4 n,
                      Mat<W>& m, i4& status) {
    detail::OwnedChannel ch;
    status = start_packing_read(orient, mode, c, e, n, m, [&] { return ch.open_text(file); });
    if (status != 0) return;
    const i4 nw = (e - 1) / per_word<W> + 1;
    // One buffer serves all lines; it is allocated after the checks, when e is known to be
    // positive.
    std::vector<gpack::g1> values(static_cast<std::size_t>(e));
    // Digits 0..5 only: a short line, a blank or a digit 6..9 makes the line fail.
    status = detail::read_digit_lines(ch.unit(), c, e, n, 5, values.data(), [&](i4 i) {
        gpack::pack_genotypes<W>(e, values, nw, as_view(m).col(i), gpack::value_to_code<W>);
    });
}

}  // namespace

// The word type is deduced from m, so this and the 64-bit reader differ in the rows they need:
// (e-1)/16+1 here, (e-1)/32+1 there.
void read_genotypes_pack32(std::string_view file, std::string_view orient, std::string_view mode, i4 c, i4 e, i4 n,
                           Mat<u4>& m, i4& status) {
    read_file_packed(file, orient, mode, c, e, n, m, status);
}
void read_genotypes_pack64(std::string_view file, std::string_view orient, std::string_view mode, i4 c, i4 e, i4 n,
                           Mat<u8>& m, i4& status) {
    read_file_packed(file, orient, mode, c, e, n, m, status);
}

void stream_read_genotypes_pack32(std::string_view file, std::string_view orient, std::string_view mode, i4 c, i4 e,
                                  i4 n, Mat<u4>& m, i4& status, i4 method) {
    StreamReader r;
    status = start_packing_read(orient, mode, c, e, n, m, [&] { return open_marker_stream(r, file, e); });
    if (status != 0) return;
    const i4 nw = (e - 1) / 16 + 1;
    // Both modes take the E characters as digits "0".."5" (3 and 4 read as missing); any
    // other character, a line end or the end of the file fails the line.
    Vec<i1> values(e);
    status = detail::first_failing_line(n, [&](i4 i) {
        i4 st = 0;
        stream_reader_read_field(r, c, e, values, st);
        // Leaving before the packing step keeps the column of a failed line unchanged.
        if (st != 0) return st;
        if (method == 1)
            gpack::recode_genotype_bytes(e, std::span<gpack::g1>(values.data(), static_cast<std::size_t>(e)), nw,
                                         as_view(m).col(i));
        else
            gpack::pack_genotypes_32(e, values, nw, as_view(m).col(i));
        return i4{0};
    });
}

void read_packed_genotype_file32(std::string_view file, i4 n, Mat<u4>& m, i4& status) {
    read_packed_file(file, n, m, status);
}
void read_packed_genotype_file64(std::string_view file, i4 n, Mat<u8>& m, i4& status) {
    read_packed_file(file, n, m, status);
}
void write_packed_genotype_file32(std::string_view file, i4 n, const Mat<u4>& m, i4& status) {
    write_packed_file(file, n, m, status);
}
void write_packed_genotype_file64(std::string_view file, i4 n, const Mat<u8>& m, i4& status) {
    write_packed_file(file, n, m, status);
}

// No argument is checked here, unlike in the whole-file readers: the caller provides e >= 1 and
// room for (e-1)/16+1 words at col.
void stream_read_genotype_line32(StreamReader& r, i4 c, i4 e, u4* col, i4& status) {
    read_line_direct(r, c, e, col, status);
}
void stream_read_genotype_line64(StreamReader& r, i4 c, i4 e, u8* col, i4& status) {
    read_line_direct(r, c, e, col, status);
}

// A failure returns 0, which is also a valid code, so status has to be looked at first.
i4 stream_read_genotype_code(StreamReader& r, i4& status) {
    const int code = next_code(r);
    status = code == -1 ? 1 : code == -2 ? 2 : 0;
    return code < 0 ? 0 : code;
}

// Packs straight from the stream buffer, without the array of digit values that
// stream_read_genotypes_pack32 fills for each line.
void stream_read_genotypes_direct32(std::string_view file, std::string_view orient, std::string_view mode, i4 c,
                                    i4 e, i4 n, Mat<u4>& m, i4& status) {
    read_file_direct(file, orient, mode, c, e, n, m, status);
}
void stream_read_genotypes_direct64(std::string_view file, std::string_view orient, std::string_view mode, i4 c,
                                    i4 e, i4 n, Mat<u8>& m, i4& status) {
    read_file_direct(file, orient, mode, c, e, n, m, status);
}

}  // namespace kx::gfile
