// The dense binary matrix file of the relationship-matrix files, record by record
// (namespace kx::relfile).
//
// Headed dense form, unformatted sequential records:
//   record 1  header (10 characters), order n (32-bit), Extra_r_info (5 doubles),
//             Extra_i_info (5 32-bit integers): 74 bytes
//   record 2  the n x n values as doubles, column by column, one record (over 2 GiB for
//             n above 16383: the record layer splits it)
// Triplet form: any number of records of row (32-bit), column (32-bit), value (double).
// The stream form, the T factor and the other record forms of the files are at the end.
//
// These are the record codecs only: opening, naming and replacing the files is the
// callers' business.  Reads return the record layer's status (Error for a record shorter
// than asked, End at the end of the file) and never allocate from what the file says;
// writes stop through the channel layer when the bytes cannot be written.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "util/array.hpp"
#include "util/io.hpp"

namespace kx::relfile {

struct DenseHeader {
    std::string header = "HEADER    ";  ///< 10 characters
    i4 n = 0;
    std::array<r8, 5> extra_r{1.0, 1.0, 1.0, 1.0, 1.0};  ///< Extra_r_info
    std::array<i4, 5> extra_i{0, 0, 0, 0, 0};            ///< Extra_i_info
};

/// Record 1 of the headed form (a longer record passes, its rest skipped).
io::ReadStatus read_dense_header(int unit, DenseHeader& h);
/// Record 2: count doubles into x.
io::ReadStatus read_dense_values(int unit, i8 count, r8* x);
/// Record 1 (the header cut or blank-padded to 10 characters).
void write_dense_header(int unit, const DenseHeader& h);
/// Record 2 from count doubles of x.
void write_dense_values(int unit, i8 count, const r8* x);
/// One record of the triplet form.
io::ReadStatus read_dense_triplet(int unit, i4& row, i4& col, r8& value);

// ---- the other layouts of the relationship-matrix files ----------------------------------------
//   headed dense form as a stream: the 74 header bytes, then the n x n values, no framing
//   T factor, sequential: record 1 header (10 characters), rows, columns (32-bit each),
//             Extra_r_info, Extra_i_info: 78 bytes; record 2 the rows x columns values
//   triplet record written: row, column (32-bit), value: 16 bytes
//   five-field record: row, column, their two renumbered codes (32-bit), value: 24 bytes
//   original-ID record: two IDs of 25 characters, value: 58 bytes

inline constexpr i8 dense_header_bytes = 74;
inline constexpr i8 t_header_bytes = 78;
inline constexpr std::size_t origid_bytes = 25;

struct TDenseHeader {
    std::string header = "DUMMY     ";  ///< 10 characters
    i4 rows = 0, cols = 0;
    std::array<r8, 5> extra_r{1.0, 1.0, 1.0, 1.0, 1.0};
    std::array<i4, 5> extra_i{0, 0, 0, 0, 0};
};

/// The 74 header bytes at the current position of a stream channel.  A short file gives
/// End with the bytes that were there stored in h.header (the rest blank).
io::ReadStatus read_dense_header_stream(int unit, DenseHeader& h);
void write_dense_header_stream(int unit, const DenseHeader& h);
/// count doubles at the current position of a stream channel.
io::ReadStatus read_dense_values_stream(int unit, i8 count, r8* x);
void write_dense_values_stream(int unit, i8 count, const r8* x);
/// Record 2 of the sequential form, also giving the record's length in bytes (so that a
/// reader can require exactly 8 count bytes).
io::ReadStatus read_dense_values(int unit, i8 count, r8* x, i8& record_bytes);
/// Record 1 of the T factor (a longer record passes, its rest skipped).
io::ReadStatus read_t_header(int unit, TDenseHeader& h);
void write_t_header(int unit, const TDenseHeader& h);
void write_dense_triplet(int unit, i4 row, i4 col, r8 value);
io::ReadStatus read_five_field(int unit, i4& row, i4& col, i4& code_row, i4& code_col, r8& value);
void write_five_field(int unit, i4 row, i4 col, i4 code_row, i4 code_col, r8 value);
/// ids are cut or blank-padded to 25 characters.
io::ReadStatus read_origid_pair(int unit, std::string& id_row, std::string& id_col, r8& value);
void write_origid_pair(int unit, std::string_view id_row, std::string_view id_col, r8 value);

}  // namespace kx::relfile
