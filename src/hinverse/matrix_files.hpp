// Matrix files by name: what form a binary or text matrix file has, the dimensions it
// holds, and the headed dense form read and written.  Namespace kx::hinverse.
//
// Binary kinds (12 characters, blank-padded), first test that passes:
//   "newdense"     sequential; record 1 reads as 10 characters, one 32-bit integer, one
//                  double and five 32-bit integers (at least 42 bytes)
//   "dense"        sequential; record 1 reads as two 32-bit integers and one double (the
//                  triplet form of the dense binary matrix file)
//   "blockapygi"   sequential; record 1 is "APYGI ", record 2 reads as three integers
//   "a22invc"      sequential; record 1 is "A22ISP", record 2 reads as one double
//   "blockapygi2"  stream; bytes 1-6 "APYGI2" and at least 12 more
//   and "nonexistent" or "unknown".  A record longer than the items read passes.
// Text kinds: "nonexistent", "opened" (the file is open), "unknown", "texttriplet" (lines
// of row, column, value) and "textfull" (rows of w values, w the words of the first line).
//
// A file already open stays open and is used on its own channel (a binary file open for
// formatted access is "unknown"); a file opened here is closed here.  Nothing here prints
// or stops; the results say what happened.  The headed dense form is written under a
// temporary name: an existing file of that name is replaced only by a complete one.
#pragma once

#include <array>
#include <string>

#include "util/array.hpp"

namespace kx::hinverse {

/// Kind of a binary matrix file (12 characters).
std::string matrix_file_kind(const std::string& file);
/// nrow = ncol = n of a headed dense file (header and the first Extra_r_info value on
/// request), or the largest row and column of a triplet file; 0 for other kinds.  zero is 0.
void read_binary_matrix_file(const std::string& file, i4& nrow, i4& ncol, i4& zero, std::string* header = nullptr,
                             r8* extra1 = nullptr);
/// x(i,j) := value for every record (and x(j,i) when symmetric); x is not cleared first.
/// status: 0 read to the end; 1 no such file or it cannot be opened; 2 an index outside x
/// (the records before it stay stored).
void read_triplet_matrix_file(const std::string& file, bool symmetric, Mat<r8>& x, i4& status);
/// x (n x n, sized by the caller) := the matrix of a headed dense file.  status: 0; 1 no
/// such file or it cannot be opened; 2 record 1 unreadable; 3 the order differs from x;
/// 4 record 2 unreadable.  The optional outputs are set only on success.
void read_newdense_matrix_file(const std::string& file, Mat<r8>& x, i4& status, std::string* header = nullptr,
                               std::array<r8, 5>* extra_r = nullptr, std::array<i4, 5>* extra_i = nullptr);
/// Writes x in the headed dense form (header "HEADER", Extra_r_info all 1, Extra_i_info all
/// 0 unless given).  status: 0; 1 the file is open or cannot be created; 3 x not square;
/// 2 or 4 record 1 or 2 could not be written (no file is left then).
void write_newdense_matrix_file(const std::string& file, const Mat<r8>& x, i4& status,
                                const std::string* header = nullptr, const std::array<r8, 5>* extra_r = nullptr,
                                const std::array<i4, 5>* extra_i = nullptr);
/// Kind of a text matrix file with its dimensions; flag is always -1, the second argument
/// is not read.
void text_matrix_file_kind(const std::string& file, i4 unused, std::string& kind, i4& nrow, i4& ncol, i4& flag);

}  // namespace kx::hinverse
