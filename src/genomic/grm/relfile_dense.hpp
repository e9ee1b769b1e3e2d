// The dense binary matrix file of the relationship-matrix files, record by record
// (namespace kx::grm).
//
// Headed dense form, unformatted sequential records:
//   record 1  header (10 characters), order n (32-bit), Extra_r_info (5 doubles),
//             Extra_i_info (5 32-bit integers): 74 bytes
//   record 2  the n x n values as doubles, column by column, one record (over 2 GiB for
//             n above 16383: the record layer splits it)
// Triplet form: any number of records of row (32-bit), column (32-bit), value (double).
//
// These are the record codecs only: opening, naming and replacing the files is the
// callers' business.  Reads return the record layer's status (Error for a record shorter
// than asked, End at the end of the file) and never allocate from what the file says;
// writes stop through the channel layer when the bytes cannot be written.
#pragma once

#include <array>
#include <string>

#include "util/array.hpp"
#include "util/io.hpp"

namespace kx::grm {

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

}  // namespace kx::grm
