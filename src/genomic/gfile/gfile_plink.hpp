// PLINK files: .bed reading and writing, .ped lines, numbered .fam/.bim/.map files.
//
// Vocabulary
//   .bed         bytes 0x6C 0x1B, a mode byte (1 SNP-major: one row per SNP holding every
//                animal; 0 individual-major), then rows of R = (n-1)/4+1 bytes; genotype k of a
//                row in bits 2((k-1) mod 4) of byte (k-1)/4+1.  A file must be exactly
//                3 + rows x R bytes long; pairs after the last genotype of a row are ignored
//                when read and written as zero.
//   bed code     pair value (high,low): 0 -> genotype 0, 1 -> missing, 2 -> 1, 3 -> 2.
//                As packed codes (gpack.hpp): 0 -> 2, 1 -> 0, 2 -> 3, 3 -> 1.
//   conversion   on whole words: swap the bits of every pair, then XOR 0xAA.. (bed to packed)
//                or 0x55.. (packed to bed).
//   letters      orientation "N" (animals first) / "T" (SNPs or words of SNPs first, one
//                column per animal); layout "N"/"P" packed words, "X" one value per byte.
//   selection    optional: file animal k goes to matrix column selection(k).
//
// Channels are run-time picked (kx::io::open_new); the row readers read the caller's open
// byte-stream channel.  No shared state; a channel is read by one thread at a time.
#pragma once

#include <array>
#include <string_view>

#include "genomic/gfile/gfile.hpp"
#include "genomic/gpack/gpack.hpp"

namespace kx::gfile {

// ---- sizes and word converters --------------------------------------------------------------

/// Bytes per row: (m-1)/4+1 with m = nanim (SNP-major) or nsnp.
i4 bed_row_bytes(i4 nsnp, i4 nanim, bool snp_major);
i8 bed_row_bytes8(i8 nsnp, i8 nanim, bool snp_major);
/// 3 + row bytes x rows.
i4 bed_file_size(i4 nsnp, i4 nanim, bool snp_major);
i8 bed_file_size8(i8 nsnp, i8 nanim, bool snp_major);

/// 0x55.. and 0xAA.. over the word.
template <gpack::Word W>
inline constexpr W pair_low_bits = gpack::low_bits<W>;
template <gpack::Word W>
inline constexpr W pair_high_bits = gpack::high_bits<W>;

template <gpack::Word W>
constexpr W swap_code_pairs(W w) {
    return static_cast<W>(((w >> 1) & pair_low_bits<W>) | ((w & pair_low_bits<W>) << 1));
}
template <gpack::Word W>
constexpr W bed_to_packed_codes(W w) {
    return static_cast<W>(swap_code_pairs(w) ^ pair_high_bits<W>);
}
template <gpack::Word W>
constexpr W packed_to_bed_codes(W w) {
    return static_cast<W>(swap_code_pairs(w) ^ pair_low_bits<W>);
}
inline void swap_code_pairs_8(u1& w) { w = swap_code_pairs(w); }
inline void swap_code_pairs_16(std::uint16_t& w) {
    w = static_cast<std::uint16_t>(((w >> 1) & 0x5555u) | ((w & 0x5555u) << 1));
}
inline void swap_code_pairs_32(u4& w) { w = swap_code_pairs(w); }
inline void swap_code_pairs_64(u8& w) { w = swap_code_pairs(w); }
inline void bed_to_packed_codes_8(u1& w) { w = bed_to_packed_codes(w); }
inline void bed_to_packed_codes_16(std::uint16_t& w) { swap_code_pairs_16(w); w ^= 0xAAAAu; }
inline void bed_to_packed_codes_32(u4& w) { w = bed_to_packed_codes(w); }
inline void bed_to_packed_codes_64(u8& w) { w = bed_to_packed_codes(w); }
inline void packed_to_bed_codes_8(u1& w) { w = packed_to_bed_codes(w); }
inline void packed_to_bed_codes_16(std::uint16_t& w) { swap_code_pairs_16(w); w ^= 0x5555u; }
inline void packed_to_bed_codes_32(u4& w) { w = packed_to_bed_codes(w); }
inline void packed_to_bed_codes_64(u8& w) { w = packed_to_bed_codes(w); }

/// First channel from start (else first, else 7) up to 1000 with no file, -1 when none.
i4 plink_free_channel(i4 first = 7, i4 start = 0);

// ---- reading ------------------------------------------------------------------------------

/// Header test.  status: 0 valid (snp_major from the mode byte); 2 missing or shorter than
/// 4 bytes; 3 cannot be opened; 4 wrong magic bytes; 5 mode byte neither 0 nor 1.
void bed_open_check(std::string_view file, bool& snp_major, i8& size, i4& status);
/// Reads and discards the three header bytes of a .bed open on a byte-stream channel.
void bed_read_header(int channel);
/// Next row of n genotypes as values 0, 1, 2, 5.  status 0; -1 the read failed (row
/// unchanged); -2 n <= 0.
void bed_read_row(int channel, i4 n, VecView<gpack::g1> row, i4& status);
/// Next row as 8-bit packed words ((n-1)/4+1 of them).  status as bed_read_row.
void bed_read_row_packed8(int channel, i4 n, VecView<u1> words, i4& status);

/// Whole-file readers.  status: 0; -1 a letter outside the table or the open failed; 2..5 from
/// the header test; -2 unsupported combination (individual-major file, or orientation and
/// layout outside the paths); 6 matrix too small; 7 a row read failed or nanim < 1 (value
/// paths); 8 nanim < 1, nsnp < 1 or a short read (packed paths); 9 the file size is not
/// 3 + nsnp x row bytes; 10 a selection entry outside the matrix columns (or too few).
void bed_read_matrix(std::string_view file, i4 nsnp, i4 nanim, std::string_view orient, std::string_view layout,
                     Mat<u4>& m, i4& status, const Vec<i4>* selection = nullptr);
void bed_read_matrix64(std::string_view file, i4 nsnp, i4 nanim, std::string_view orient, std::string_view layout,
                       Mat<u8>& m, i4& status, const Vec<i4>* selection = nullptr);
void bed_read_matrix8(std::string_view file, i4 nsnp, i4 nanim, std::string_view orient, std::string_view layout,
                      Mat<u1>& m, i4& status);

/// Block readers on an open channel after the header: exactly nsnp rows into packed words,
/// word (u, animal) holding SNPs of block u.  status 0; -2 nanim or nsnp < 1; -3 short read.
void bed_read_words8(int channel, i4 nanim, i4 nsnp, Mat<u1>& m, i4& status);
void bed_read_words32(int channel, i4 nanim, i4 nsnp, Mat<u4>& m, i4& status);
void bed_read_words64(int channel, i4 nanim, i4 nsnp, Mat<u8>& m, i4& status);
void bed_read_words8_sel(int channel, i4 nanim, i4 nsnp, Mat<u1>& m, i4& status, const Vec<i4>& sel);
void bed_read_words32_sel(int channel, i4 nanim, i4 nsnp, Mat<u4>& m, i4& status, const Vec<i4>& sel);
void bed_read_words64_sel(int channel, i4 nanim, i4 nsnp, Mat<u8>& m, i4& status, const Vec<i4>& sel);

// ---- .ped lines -----------------------------------------------------------------------------

/// Allele table of a .ped file: per marker the first and second allele seen (blank = none).
using AlleleTable = Vec<std::array<char, 2>>;
/// Next line: six leading words, then 2n allele words (first character counts; "0" missing;
/// blanks, tabs and commas separate; no length limit).  Genotype = number of second alleles.
/// status 0; -1 no line; 1 too few words; 4 a third allele at a marker.
void read_ped_line_alleles(int channel, i4 n, AlleleTable& table, VecView<gpack::g1> genotypes, i4& status);
/// Next line, counting the rarer of the line's two alleles.  status 0; -1; 1; 2 unused here
/// (a blank allele cannot arise from split words); 3 more than two alleles.
void read_ped_line_biallelic(int channel, i4 n, VecView<gpack::g1> genotypes, i4& status);

// ---- writing ------------------------------------------------------------------------------

/// Header bytes at the start of a byte-stream channel.
void bed_write_header(int channel, bool snp_major);
/// SNP-major .bed from a 32-bit packed matrix.  status: 0; 1 the file is open already;
/// 2 it cannot be created or written whole (as the packed writers); 3 snp_major false (rows would not match the mode byte);
/// 4 the matrix has fewer than (nsnp-1)/16+1 rows or nanim columns.
void bed_write_packed32(i4 nsnp, i4 nanim, const Mat<u4>& m, bool snp_major, std::string_view file, i4& status);
/// SNPs 1..n (n <= 16) of one word row (one word per animal) as .bed rows: column j of rows
/// (at least R x n) receives row j.
void packed32_to_bed_rows(i4 nanim, const u4* words, i4 n, Mat<u1>& rows);
/// Numbered placeholder files; return 0, or 2 when the file cannot be created or written whole
/// (nothing left of it, an existing file kept).
i4 write_numbered_fam(i4 n, std::string_view file);
i4 write_numbered_bim(i4 n, std::string_view file);
i4 write_numbered_map(i4 n, std::string_view file);
/// Individual-major bytes out(animal, group of 4 SNPs) from a SNP-major .bed open on channel.
/// status 0 (also for an individual-major file: out untouched); 1 a row read failed.
void bed_to_individual_major(int channel, i4 nsnp, i4 nanim, bool snp_major, Mat<u1>& out, i4& status);
/// One group: m rows (columns of rows, nbytes each) into one byte per animal.
void bed_transpose_group(const Mat<u1>& rows, i4 nbytes, i4 m, i4 nanim, u1* out);

}  // namespace kx::gfile
