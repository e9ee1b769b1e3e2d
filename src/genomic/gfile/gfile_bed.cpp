// PLINK .bed reading and writing, numbered companion files, individual-major transposition.
//
// The conversion between rows (one SNP, every animal) and words (one animal, 4, 16 or 32
// SNPs) works on groups of four rows: the four row bytes of four animals form a 4 x 4
// matrix of 2-bit fields in one 32-bit word, and two masked swaps transpose it, so each
// animal's byte of four SNPs comes out whole.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "genomic/gfile/detail/gfile_io.hpp"
#include "genomic/gfile/gfile_plink.hpp"
#include "util/whole_file.hpp"
#include "util/io.hpp"

namespace kx::gfile {

namespace {

// Reads PLINK .bed files into genotype matrices, as packed words or one value per byte, and writes
// packed words back as .bed, with numbered companion files for data that has no names. The
// whole-file reader checks the header and file size first, opens the file again, skips the three
// header bytes, and then hands the channel to the block reader or the row reader. Those two read
// on from the current position, so a caller that uses them directly must have passed the header
// already. Reading and writing share the same 4 x 4 transposition, and failures come back as
// status numbers.
constexpr u1 kMagic1 = 0x6C, kMagic2 = 0x1B;

// Transposes the 4 x 4 matrix of 2-bit fields held in x (byte i = row i, field j = column j).
inline u4 transpose_fields(u4 x) {
    // Each step collects in t the bits where two fields differ and XORs them into both places,
    // which swaps them without a second word. This one exchanges fields 2-3 of rows 0 and 1 with
    // fields 0-1 of rows 2 and 3.
    u4 t = ((x >> 12) ^ x) & 0x0000F0F0u;
    x ^= t ^ (t << 12);
    // The same exchange inside each 2 x 2 block, between neighbouring rows. For example, row 0
    // field 3 starts in bits 6-7, the first swap moves it to bits 18-19, and this one to bits
    // 24-25, which is row 3 field 0.
    t = ((x >> 6) ^ x) & 0x00CC00CCu;
    x ^= t ^ (t << 6);
    return x;
}

// For a group of up to four rows (absent rows are null and read as zero pairs), calls
// put(k, byte) for animals k = 0..nanim-1 with the animal's pairs of rows 1..4 in bits 0-7.
template <class Put>
inline void group_bytes(const u1* const rows[4], i4 nanim, Put&& put) {
    const i4 full = nanim / 4, rest = nanim % 4;
    auto word_at = [&](i4 b) {
        u4 x = 0;
        for (int i = 0; i < 4; ++i)
            if (rows[i]) x |= static_cast<u4>(rows[i][b]) << (8 * i);
        return transpose_fields(x);
    };
    for (i4 b = 0; b < full; ++b) {
        const u4 x = word_at(b);
        put(4 * b, static_cast<u1>(x));
        put(4 * b + 1, static_cast<u1>(x >> 8));
        put(4 * b + 2, static_cast<u1>(x >> 16));
        put(4 * b + 3, static_cast<u1>(x >> 24));
    }
    // The row has a byte at index full only when animals are left over, so the guard keeps word_at
    // from reading past the row. Only rest animals are passed on, and the filler pairs are
    // dropped.
    if (rest > 0) {
        const u4 x = word_at(full);
        for (i4 q = 0; q < rest; ++q) put(4 * full + q, static_cast<u1>(x >> (8 * q)));
    }
}

// Block reader: exactly nsnp rows, B = 4 x bytes-per-word rows per block.  The rows come in
// chunks of whole blocks (a few megabytes), and each animal's words of a chunk are written
// one after the other (a column of m per animal) rather than one block at a time across
// every animal's column.
template <gpack::Word W>
void read_blocks(int ch, i4 nanim, i4 nsnp, Mat<W>& m, const Vec<i4>* sel, i4& status) {
    // Stays -2 when a count is below 1. The test must precede the size formulas: (0 - 1) / 4 + 1
    // gives 1, not 0, in integer division.
    status = -2;
    if (nanim < 1 || nsnp < 1) return;
    constexpr i4 B = gpack::codes_per_word<W>;
    const i8 R = (static_cast<i8>(nanim) - 1) / 4 + 1;
    const i4 nblocks = (nsnp - 1) / B + 1;
    // Number of blocks whose rows fit in 4 MiB, but at least one, so very long rows still make
    // progress. With 1000 animals and 32-bit words, R is 250 and a block takes 4000 bytes, so a
    // chunk holds up to 1048 blocks.
    const i4 per_chunk = static_cast<i4>(std::clamp<i8>((i8{4} << 20) / (B * R), 1, nblocks));
    std::vector<u1> buf(static_cast<std::size_t>(per_chunk) * B * static_cast<std::size_t>(R));
    status = 0;
    for (i4 first_block = 1; first_block <= nblocks; first_block += per_chunk) {
        const i4 last_block = std::min(nblocks, first_block + per_chunk - 1);
        // Only the last chunk can be short of whole blocks. With nsnp = 20 and B = 16 there are
        // two blocks, and if both fall in one chunk, rows is 20, not 32.
        const i8 rows = std::min<i8>(nsnp, static_cast<i8>(last_block) * B) - static_cast<i8>(first_block - 1) * B;
        const std::size_t nbytes = static_cast<std::size_t>(rows * R);
        if (io::stream_read(ch, buf.data(), nbytes) != io::ReadStatus::Ok) {
            // Words from earlier chunks are already stored in m at this point, so after -3 the
            // matrix may be partly filled.
            status = -3;
            return;
        }
        // Whole bytes from bed codes to packed codes, eight at a time.
        std::size_t i = 0;
        // The memcpy calls avoid unaligned access to the byte buffer. The tail loop below converts
        // the last nbytes % 8 bytes singly.
        for (; i + 8 <= nbytes; i += 8) {
            u8 w;
            std::memcpy(&w, buf.data() + i, 8);
            w = bed_to_packed_codes(w);
            std::memcpy(buf.data() + i, &w, 8);
        }
        for (; i < nbytes; ++i) buf[i] = bed_to_packed_codes(buf[i]);
        for (i8 b = 0; b < R; ++b) {
            // The last byte of a row may serve fewer than four animals: with 10 animals, b = 2
            // covers only animals 9 and 10. Without this limit the filler pairs would be stored in
            // columns beyond nanim.
            const i4 animals = static_cast<i4>(std::min<i8>(4, nanim - 4 * b));
            for (i4 u = first_block; u <= last_block; ++u) {
                const i8 first = static_cast<i8>(u - first_block) * B;
                // Below B only in the last block of the file. Rows past the end are left out of x,
                // so the unused high pairs of the final word are zero.
                const i8 in_block = std::min<i8>(B, rows - first);
                W acc[4] = {0, 0, 0, 0};
                for (i8 g = 0; 4 * g < in_block; ++g) {
                    u4 x = 0;
                    for (int q = 0; q < 4; ++q)
                        if (4 * g + q < in_block) x |= static_cast<u4>(buf[static_cast<std::size_t>((first + 4 * g + q) * R + b)]) << (8 * q);
                    x = transpose_fields(x);
                    for (int q = 0; q < 4; ++q) {
                        // After the transposition q counts animals, and the byte holds one
                        // animal's SNPs 4g to 4g + 3 of the block, counted from 0. Widening to W
                        // before the shift matters for 64-bit words, where the shift reaches 56.
                        // SNP 5 has g = 1 and field 1, so it lands in bits 10-11.
                        const W byte = static_cast<u1>(x >> (8 * q));
                        acc[q] = static_cast<W>(acc[q] | static_cast<W>(byte << (8 * g)));
                    }
                }
                for (i4 q = 0; q < animals; ++q) {
                    const i4 k = static_cast<i4>(4 * b + q + 1);
                    // With a selection, the k-th animal of the file goes to column sel(k). If two
                    // animals name the same column, the later one replaces the earlier.
                    m(u, sel ? (*sel)(k) : k) = acc[q];
                }
            }
        }
    }
}

// Checks letters, header, path, size, extents and selection, then reads.  packed(rows_needed)
// gives the words path; values paths exist only for the byte matrix.
template <gpack::Word W>
void read_matrix(std::string_view file, i4 nsnp, i4 nanim, std::string_view orient, std::string_view layout,
                 Mat<W>& m, i4& status, const Vec<i4>* sel) {
    // From here on, status is set to the code of the next check before that check runs, so a plain
    // return reports the right failure.
    status = 0;
    const char o = detail::letter(orient), l = detail::letter(layout);
    if ((o != 'N' && o != 'T') || (l != 'N' && l != 'P' && l != 'X')) {
        status = -1;
        return;
    }
    bool snp_major = true;
    i8 size = 0;
    bed_open_check(file, snp_major, size, status);
    if (status != 0) return;
    status = -1;
    detail::OwnedChannel ch;
    if (!ch.open_bytes(file)) return;
    bed_read_header(ch.unit());
    constexpr bool bytes = sizeof(W) == 1;
    // Packed words exist only with animals as columns ('T'), and 'X' asks for one value per byte,
    // which needs the byte matrix. Other combinations end with -2, as does an individual-major
    // file.
    const bool packed = o == 'T' && l != 'X';
    const bool values = bytes && l == 'X';
    status = -2;
    if (!snp_major || (!packed && !values)) return;
    status = 9;
    // The exact size must match the counts, but this cannot detect a wrong animal count with equal
    // row bytes: 1000 SNPs give 3003 bytes for 9 animals as well as for 12.
    if (nsnp >= 1 && nanim >= 1 && size != bed_file_size8(nsnp, nanim, true)) return;
    status = 6;
    if (packed && (m.rows() < (static_cast<i8>(nsnp) - 1) / gpack::codes_per_word<W> + 1 || m.cols() < nanim)) return;
    if (values && o == 'T' && (m.rows() < nsnp || m.cols() < nanim)) return;
    if (values && o == 'N' && (m.rows() < nanim || m.cols() < nsnp)) return;
    // Entries are checked against the columns of m before any row is read, because read_blocks
    // uses them as column numbers without a test of its own.
    if (sel) {
        status = 10;
        if (sel->size() < nanim) return;
        for (i4 k = 1; k <= nanim; ++k)
            if ((*sel)(k) < 1 || (*sel)(k) > m.cols()) return;
    }
    status = 0;
    if (packed) {
        i4 st = 0;
        read_blocks(ch.unit(), nanim, nsnp, m, sel, st);
        // Both failures of read_blocks, bad counts (-2) and a short read (-3), are reported as 8.
        if (st != 0) status = 8;
        return;
    }
    if constexpr (bytes) {
        if (nanim < 1) {
            status = 7;
            return;
        }
        std::vector<gpack::g1> row(static_cast<std::size_t>(nanim));
        for (i4 j = 1; j <= nsnp; ++j) {
            i4 st = 0;
            if (o == 'N') {
                // A SNP is one contiguous column of m in this orientation, so the row is decoded
                // straight into place.
                bed_read_row(ch.unit(), nanim, VecView<gpack::g1>(reinterpret_cast<gpack::g1*>(m.col(j)), m.rows()), st);
            } else {
                // Here a SNP is a row of m, spread over the columns, so it is decoded into a
                // buffer and then distributed.
                bed_read_row(ch.unit(), nanim, VecView<gpack::g1>(row), st);
                for (i4 k = 1; k <= nanim; ++k) m(j, k) = static_cast<u1>(row[static_cast<std::size_t>(k - 1)]);
            }
            if (st != 0) {
                status = 7;
                return;
            }
        }
    }
}

// The (n + 3) / 4 bytes of one row into buf: 0, -2 (n < 1) or -1 (a short read).
i4 read_row_bytes(int channel, i4 n, std::vector<u1>& buf) {
    // Tested before the size formula, which would give one byte for n = 0 and so consume a byte of
    // the next row.
    if (n <= 0) return -2;
    buf.resize(static_cast<std::size_t>((n - 1) / 4 + 1));
    return io::stream_read(channel, buf.data(), buf.size()) == io::ReadStatus::Ok ? 0 : -1;
}

}  // namespace

// ---- sizes, channel search ---------------------------------------------------------------------

i8 bed_row_bytes8(i8 nsnp, i8 nanim, bool snp_major) { return ((snp_major ? nanim : nsnp) - 1) / 4 + 1; }
i4 bed_row_bytes(i4 nsnp, i4 nanim, bool snp_major) { return static_cast<i4>(bed_row_bytes8(nsnp, nanim, snp_major)); }
// Row bytes times number of rows, plus the three header bytes. The product needs 64 bits:
// 1,000,000 SNPs of 10,000 animals take 2,500,000,003 bytes, more than a signed 32-bit integer
// holds.
i8 bed_file_size8(i8 nsnp, i8 nanim, bool snp_major) {
    return bed_row_bytes8(nsnp, nanim, snp_major) * (snp_major ? nsnp : nanim) + 3;
}
i4 bed_file_size(i4 nsnp, i4 nanim, bool snp_major) { return static_cast<i4>(bed_file_size8(nsnp, nanim, snp_major)); }

// A positive start takes precedence over first as the beginning of the search, and 1000 is the
// upper limit. The result is -1 when no channel is available.
i4 plink_free_channel(i4 first, i4 start) {
    const i4 from = start > 0 ? start : first;
    if (from > 1000) return -1;
    const int u = io::free_unit(from, 1000);
    return u == io::NO_UNIT ? -1 : u;
}

// ---- header and rows ---------------------------------------------------------------------------

void bed_open_check(std::string_view file, bool& snp_major, i8& size, i4& status) {
    // Status tells how far the check came: 2 for a file that is absent or under 4 bytes (header
    // plus one data byte), 3 not opened, 4 wrong first two bytes, 5 a third byte above 1. An
    // individual-major file passes with status 0, so callers must look at snp_major as well.
    snp_major = true;
    size = 0;
    status = 2;
    if (!io::exists(file)) return;
    size = io::file_size(file);
    if (size < 4) return;
    status = 3;
    detail::OwnedChannel ch;
    if (!ch.open_bytes(file)) return;
    u1 h[3];
    status = 4;
    if (io::stream_read(ch.unit(), h, 3) != io::ReadStatus::Ok || h[0] != kMagic1 || h[1] != kMagic2) return;
    status = h[2] <= 1 ? 0 : 5;
    if (h[2] == 0) snp_major = false;
}

// Reads the three header bytes and ignores them, only to move on to the first row. The content
// must have been checked before, as read_matrix does with bed_open_check.
void bed_read_header(int channel) {
    u1 h[3];
    (void)io::stream_read(channel, h, 3);
}

// Decodes one row to the values 0, 1, 2, with 5 for a missing genotype (.bed code 1). The first
// animal sits in the lowest two bits, so byte 0xE4 gives 0, 5, 1, 2. On a failed read the row is
// left as it was.
void bed_read_row(int channel, i4 n, VecView<gpack::g1> row_view, i4& status) {
    const VecView<gpack::g1> row = row_view.rebase(1);
    static constexpr gpack::g1 value[4] = {0, 5, 1, 2};
    std::vector<u1> buf;
    status = read_row_bytes(channel, n, buf);
    if (status != 0) return;
    for (i4 k = 1; k <= n; ++k) row(k) = value[(buf[static_cast<std::size_t>((k - 1) / 4)] >> (2 * ((k - 1) % 4))) & 3];
}

// Keeps four animals per byte and changes only the coding, so word_view needs (n - 1) / 4 + 1
// elements. The filler pairs after animal n are converted too and carry no genotype.
void bed_read_row_packed8(int channel, i4 n, VecView<u1> word_view, i4& status) {
    const VecView<u1> words = word_view.rebase(1);
    std::vector<u1> buf;
    status = read_row_bytes(channel, n, buf);
    if (status != 0) return;
    for (std::size_t i = 0; i < buf.size(); ++i) words(static_cast<i8>(i) + 1) = bed_to_packed_codes(buf[i]);
}

// ---- whole-file and block readers ----------------------------------------------------------------

void bed_read_matrix(std::string_view file, i4 nsnp, i4 nanim, std::string_view orient, std::string_view layout,
                     Mat<u4>& m, i4& status, const Vec<i4>* selection) {
    read_matrix(file, nsnp, nanim, orient, layout, m, status, selection);
}
void bed_read_matrix64(std::string_view file, i4 nsnp, i4 nanim, std::string_view orient, std::string_view layout,
                       Mat<u8>& m, i4& status, const Vec<i4>* selection) {
    read_matrix(file, nsnp, nanim, orient, layout, m, status, selection);
}
// Only this variant accepts layout 'X', one value per byte. It takes no selection, so animal k is
// stored under index k.
void bed_read_matrix8(std::string_view file, i4 nsnp, i4 nanim, std::string_view orient, std::string_view layout,
                      Mat<u1>& m, i4& status) {
    read_matrix(file, nsnp, nanim, orient, layout, m, status, nullptr);
}

// Reads from the channel's current position but fills m from row 1 on each call. The caller
// provides at least (nsnp - 1) / 4 + 1 rows and nanim columns; the 32-bit and 64-bit variants need
// one row per 16 or 32 SNPs.
void bed_read_words8(int channel, i4 nanim, i4 nsnp, Mat<u1>& m, i4& status) {
    read_blocks(channel, nanim, nsnp, m, nullptr, status);
}
void bed_read_words32(int channel, i4 nanim, i4 nsnp, Mat<u4>& m, i4& status) {
    read_blocks(channel, nanim, nsnp, m, nullptr, status);
}
void bed_read_words64(int channel, i4 nanim, i4 nsnp, Mat<u8>& m, i4& status) {
    read_blocks(channel, nanim, nsnp, m, nullptr, status);
}
// sel must hold at least nanim column numbers from 1 to m.cols(); this path does not test them.
void bed_read_words8_sel(int channel, i4 nanim, i4 nsnp, Mat<u1>& m, i4& status, const Vec<i4>& sel) {
    read_blocks(channel, nanim, nsnp, m, &sel, status);
}
void bed_read_words32_sel(int channel, i4 nanim, i4 nsnp, Mat<u4>& m, i4& status, const Vec<i4>& sel) {
    read_blocks(channel, nanim, nsnp, m, &sel, status);
}
void bed_read_words64_sel(int channel, i4 nanim, i4 nsnp, Mat<u8>& m, i4& status, const Vec<i4>& sel) {
    read_blocks(channel, nanim, nsnp, m, &sel, status);
}

// ---- writers --------------------------------------------------------------------------------

void bed_write_header(int channel, bool snp_major) {
    const u1 h[3] = {kMagic1, kMagic2, static_cast<u1>(snp_major ? 1 : 0)};
    io::stream_write(channel, h, 3, 1);
}

// Reverses the packing for up to 16 SNPs: words holds one word per animal, and rows receives one
// column of .bed bytes per SNP. It must have at least (nanim - 1) / 4 + 1 rows and n columns.
void packed32_to_bed_rows(i4 nanim, const u4* words, i4 n, Mat<u1>& rows) {
    if (n <= 0 || nanim < 1) return;
    const i4 r = (nanim - 1) / 4 + 1, rest = nanim % 4;
    // Pairs after the last animal stay zero: the XOR touches only the pairs in use.
    const u1 last_mask = rest == 0 ? u1{0x55} : static_cast<u1>(0x55 & ((1u << (2 * rest)) - 1));
    for (i4 s = 0; 4 * s < n; ++s) {
        for (i4 b = 0; b < r; ++b) {
            u4 x = 0;
            for (i4 q = 0; q < 4; ++q) {
                const i4 k = 4 * b + q;
                // Takes the animal's byte for SNP group s; s = 1 picks bits 8-15, the fifth to
                // eighth SNP. Animals past the end leave zero pairs.
                if (k < nanim) x |= ((words[k] >> (8 * s)) & 0xFFu) << (8 * q);
            }
            x = transpose_fields(x);
            // With 10 animals two pairs of the last byte are in use and its mask is 0x05.
            const u1 mask = b == r - 1 ? last_mask : u1{0x55};
            for (i4 q = 0; q < 4 && 4 * s + q < n; ++q)
                rows(b + 1, 4 * s + q + 1) = static_cast<u1>(swap_code_pairs(static_cast<u1>(x >> (8 * q))) ^ mask);
        }
    }
}

// Status is 1 when the file is already connected to a channel, 3 for individual-major output, 4
// when m is too small or there are no animals, and 2 when writing fails. With nsnp below 1 the
// file consists of the header alone.
void bed_write_packed32(i4 nsnp, i4 nanim, const Mat<u4>& m, bool snp_major, std::string_view file, i4& status) {
    status = 1;
    if (io::unit_of(file) != io::NO_UNIT) return;
    status = 3;
    if (!snp_major) return;
    status = 4;
    const i4 nrows = nsnp >= 1 ? (nsnp - 1) / 16 + 1 : 0;
    if (m.rows() < nrows || m.cols() < nanim || nanim < 1) return;
    const i4 r = (nanim - 1) / 4 + 1;
    Mat<u1> rows(r, 16);
    std::vector<u4> words(static_cast<std::size_t>(nanim));
    const bool ok = io::try_write_file_whole(std::string(file), detail::bytes_out(), [&](int u) {
        bed_write_header(u, true);
        for (i4 w = 1; w <= nrows; ++w) {
            const i4 n = std::min(16, nsnp - 16 * (w - 1));
            // Gathers one matrix row into contiguous memory, since packed32_to_bed_rows indexes
            // the animals' words directly.
            for (i4 k = 1; k <= nanim; ++k) words[static_cast<std::size_t>(k - 1)] = m(w, k);
            packed32_to_bed_rows(nanim, words.data(), n, rows);
            // The columns of rows lie one after the other, so the first n of them go out in one
            // write. For 20 SNPs that is 16 columns, then 4.
            io::stream_write(u, rows.data(), static_cast<std::size_t>(r) * static_cast<std::size_t>(n));
        }
    });
    status = ok ? 0 : 2;
}

namespace {

// Writes one line per number from 1 to n, with the text made by the callable. Returns 0, or 2 when
// the file could not be written.
template <class Line>
i4 write_numbered(i4 n, std::string_view file, Line&& line) {
    const bool ok = io::try_write_file_whole(std::string(file), detail::text_out(), [&](int u) {
        for (i4 j = 1; j <= n; ++j) io::write_text(u, line(std::to_string(j)));
    });
    return ok ? 0 : 2;
}

}  // namespace

// Family 1, individual j, then zeros for father, mother, sex and phenotype.
i4 write_numbered_fam(i4 n, std::string_view file) {
    return write_numbered(n, file, [](const std::string& j) { return "1 " + j + " 0 0 0 0 "; });
}
// Chromosome 0, name, genetic distance 0, position j and two placeholder alleles; the third line
// is "0 snp3 0 3 C A".
i4 write_numbered_bim(i4 n, std::string_view file) {
    return write_numbered(n, file, [](const std::string& j) { return "0 snp" + j + " 0 " + j + " C A"; });
}
i4 write_numbered_map(i4 n, std::string_view file) {
    return write_numbered(n, file, [](const std::string& j) { return "0 snp" + j + " 0 " + j; });
}

// Rearranges the pairs without recoding them, so out holds .bed codes. Columns of rows beyond m
// count as zero pairs, and 4 * nbytes caps the animals so that no byte past the given row length
// is read.
void bed_transpose_group(const Mat<u1>& rows, i4 nbytes, i4 m, i4 nanim, u1* out) {
    const u1* r[4] = {nullptr, nullptr, nullptr, nullptr};
    for (i4 j = 0; j < std::min(m, 4); ++j) r[j] = rows.col(j + 1);
    group_bytes(r, std::min(nanim, 4 * nbytes), [&](i4 k, u1 byte) { out[k] = byte; });
}

void bed_to_individual_major(int channel, i4 nsnp, i4 nanim, bool snp_major, Mat<u1>& out, i4& status) {
    status = 0;
    // The header bytes are read but not examined; the orientation comes from the snp_major
    // argument. For individual-major data, or a count below 1, the routine ends with status 0 and
    // out unchanged.
    u1 h[3];
    (void)io::stream_read(channel, h, 3, 1);
    if (!snp_major || nsnp < 1 || nanim < 1) return;
    const i4 r = (nanim - 1) / 4 + 1;
    Mat<u1> rows(r, 4);
    for (i4 g = 1; g <= (nsnp - 1) / 4 + 1; ++g) {
        const i4 m = std::min(4, nsnp - 4 * (g - 1));
        if (io::stream_read(channel, rows.data(), static_cast<std::size_t>(r) * static_cast<std::size_t>(m)) !=
            io::ReadStatus::Ok) {
            status = 1;
            return;
        }
        const u1* rp[4] = {nullptr, nullptr, nullptr, nullptr};
        // Only the m columns just read are linked. In a short last group the others still hold the
        // previous group's rows, and null pointers keep those out of the result.
        for (i4 j = 0; j < m; ++j) rp[j] = rows.col(j + 1);
        // Animal k + 1 gets one byte per group, so out needs nanim rows and (nsnp - 1) / 4 + 1
        // columns.
        group_bytes(rp, nanim, [&](i4 k, u1 byte) { out(k + 1, g) = byte; });
    }
}

}  // namespace kx::gfile
