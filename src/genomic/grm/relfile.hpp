// Relationship-matrix files of the genomic module: the file forms, the writers, the
// readers and the file-existence checks.
//
// File forms (positions i, j = 1..n are genotyped animals in genotype-file order; integers
// 32-bit, reals doubles, little-endian; "sequential" = records framed by 4-byte length
// words, "stream" = bare bytes; relfile_dense.hpp has the record layouts):
//   1   dense, headed: record 1 (74 bytes) tag(10) n extra_r(5) extra_i(5); record 2 the
//       n x n values by columns.  Sequential or stream (then 74 + 8 n^2 bytes in all); a
//       file whose first word is 74 is sequential.
//   1T  the same for the rectangular T factor: tag(10) rows cols extra_r(5) extra_i(5)
//       (78 bytes), then rows x cols values; sequential.
//   2   triplets i j value, pairs i <= j by columns (binary, sequential; zeros optionally
//       left out), or text lines "(2(i0,x),f0.12)" (also by renumbered code).
//   3   old five-field records i j li lj value, all n^2 pairs by columns (li, lj the
//       renumbered codes), binary or text "(4i10,f20.12)".
//   4   original IDs: binary records id(25) id(25) value for i <= j; text lines
//       "(2(A,1X),F0.8)" with trimmed IDs, or "(2(A,1X),G0.10)" with 25-character IDs
//       (old writer), all pairs.
//   5   text rows "(10000f12.4)", no header; not read back.
//
// Writers validate every argument combination before the file is touched, write under a
// temporary name, check every write and the close, then rename: a refused or failed save
// leaves an existing file as it was.  File names are used whole.
// Readers decide everything per call (no flag outlives a call), check sizes against the
// bytes of the file before they allocate (form 1: header + 8 n^2 bytes plus the framing),
// check every index against the matrix, and treat a record or line that cannot be read
// whole as an error.  Every failure writes its message and stops the run (kx::stop).
//
// State read from the genomic_context (last argument; the forms without one use
// default_context()): the file-form flags of cx.opt.files, the message level cx.msg, timer
// A (cx.stopwatch), the genotyped animals (cx.ped.ngen, cx.ped.genid), the module
// pedigree's genotyped positions (column 4 of cx.ped.ped) and the original IDs
// (cx.ped.origid, cx.ped.origid_db).
// Thread safety: one thread per context.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/grm/context.hpp"
#include "storage/types.hpp"

namespace kx::grm {

using sparsem::dense_symm;
using sparsem::densem;
using sparsem::sparse_hashm;

// ---- file-existence checks ----------------------------------------------------------------------
/// Returns when the file (trailing blanks not counted) exists; otherwise stops with
/// Error in open "<name>" file not exist
void file_exists_or_stop(std::string_view name);
/// The same check.  A missing file writes that line; then, with exists given, *exists is
/// false and the call returns, without it the run stops.  An existing file sets *exists true.
void check_file_exists(std::string_view name, bool* exists = nullptr);

// ---- writers ------------------------------------------------------------------------------------
/// How a matrix is saved.  mode: only its first letters count, "int" the triplet forms,
/// "full" the dense forms; absent: the text matrix (a stop in binary).
struct matrix_save_args {
    std::optional<std::string> mode;
    bool binary = false;
    bool with_original_ids = false;
    bool by_renumbered_id = false;  ///< text triplets by renumbered code
    bool zeros_left_out = false;    ///< binary triplets without the zero elements
    std::optional<std::string> tag; ///< absent: "DUMMY"
    std::vector<r8> extra_r;        ///< at most 5, over the defaults 1.0
    std::vector<i4> extra_i;        ///< at most 5, over the defaults 0
};

/// Saves m in the form the arguments name (dense forms as a stream when lsave_stream).
/// Stops: no file name ("error in printGmA22_densem"), more than five extra values,
/// "internal format and stream not valid!!", "wrong option lbin and matrix not allowed
/// undefined mode".  Writes "       elapsed time=" with timer A at the end.
void printGmA22_densem(const densem& m, std::optional<std::string_view> file, const matrix_save_args& a,
                       genomic_context& cx);
inline void printGmA22_densem(const densem& m, std::optional<std::string_view> file,
                              const matrix_save_args& a = {}) {
    printGmA22_densem(m, file, a, default_context());
}
/// The old forms: five-field records or lines, old original-ID text, text matrix.
void printGmA22_densem_old(const densem& m, std::optional<std::string_view> file, std::optional<std::string_view> mode,
                           bool binary, bool with_original_ids, genomic_context& cx);
inline void printGmA22_densem_old(const densem& m, std::optional<std::string_view> file,
                                  std::optional<std::string_view> mode = std::nullopt, bool binary = false,
                                  bool with_original_ids = false) {
    printGmA22_densem_old(m, file, mode, binary, with_original_ids, default_context());
}
/// The rectangular T factor: form 1T, or triplets of every element row by row.
void printGmA22_t(const Mat<r8>& t, std::optional<std::string_view> file, const matrix_save_args& a,
                  genomic_context& cx);
inline void printGmA22_t(const Mat<r8>& t, std::optional<std::string_view> file, const matrix_save_args& a = {}) {
    printGmA22_t(t, file, a, default_context());
}

// ---- readers ------------------------------------------------------------------------------------
/// Reads the matrix of descriptor d by the file-form flags and what the file holds.
void read_relationship_matrix(densem& m, const matrix_descriptor& d, i4 expected_order, genomic_context& cx);
inline void read_relationship_matrix(densem& m, const matrix_descriptor& d, i4 expected_order) {
    read_relationship_matrix(m, d, expected_order, default_context());
}
/// True unless the file begins with the 4-byte word 74 (a sequential headed file).
bool is_grm_stream(std::string_view file, genomic_context& cx);
inline bool is_grm_stream(std::string_view file) { return is_grm_stream(file, default_context()); }
/// Form 2 (one triangle; duplicates add up) into a matrix of the genotyped order.
void read_matrix_ijv(densem& m, std::string_view file, bool binary, genomic_context& cx);
inline void read_matrix_ijv(densem& m, std::string_view file, bool binary) {
    read_matrix_ijv(m, file, binary, default_context());
}
/// Form 3; li and lj must be the renumbered codes of positions i and j.
void READGmA22_DENSEM(densem& m, std::string_view file, bool binary, genomic_context& cx);
inline void READGmA22_DENSEM(densem& m, std::string_view file, bool binary) {
    READGmA22_DENSEM(m, file, binary, default_context());
}
/// Form 4 binary (with_ids) or form 2 (binary without IDs, or text).
void read_matrix_ijv_origid_bin(densem& m, std::string_view file, bool binary, bool with_ids, genomic_context& cx);
inline void read_matrix_ijv_origid_bin(densem& m, std::string_view file, bool binary, bool with_ids) {
    read_matrix_ijv_origid_bin(m, file, binary, with_ids, default_context());
}
/// Form 4 text (either writer).
void read_matrix_ijv_origid_txt(densem& m, std::string_view file, genomic_context& cx);
inline void read_matrix_ijv_origid_txt(densem& m, std::string_view file) {
    read_matrix_ijv_origid_txt(m, file, default_context());
}
/// Form 1, stream and sequential; the tag (trailing blanks not counted) and the order must
/// be the expected ones.
void read_dense_matrix_stream(densem& m, std::string_view file, i4 expected_order, std::string_view expected_tag,
                              genomic_context& cx);
inline void read_dense_matrix_stream(densem& m, std::string_view file, i4 expected_order,
                                     std::string_view expected_tag) {
    read_dense_matrix_stream(m, file, expected_order, expected_tag, default_context());
}
void read_dense_matrix_seq(densem& m, std::string_view file, i4 expected_order, std::string_view expected_tag,
                           genomic_context& cx);
inline void read_dense_matrix_seq(densem& m, std::string_view file, i4 expected_order, std::string_view expected_tag) {
    read_dense_matrix_seq(m, file, expected_order, expected_tag, default_context());
}
/// Form 1T with the expected number of columns and tag.
void read_t_matrix_bin(Mat<r8>& T, std::string_view file, i4 expected_columns, std::string_view expected_tag,
                       genomic_context& cx);
inline void read_t_matrix_bin(Mat<r8>& T, std::string_view file, i4 expected_columns, std::string_view expected_tag) {
    read_t_matrix_bin(T, file, expected_columns, expected_tag, default_context());
}
/// Triplets of T: rows = the largest row index, columns = the genotyped animals; a later
/// element replaces an earlier one.
void read_t_matrix_ijv(Mat<r8>& T, std::string_view file, bool binary, genomic_context& cx);
inline void read_t_matrix_ijv(Mat<r8>& T, std::string_view file, bool binary) {
    read_t_matrix_ijv(T, file, binary, default_context());
}

// ---- packed and hashed twins ---------------------------------------------------------------------
// A packed matrix (dense_symm) is indexed by positions among the genotyped animals; a hash
// (sparse_hashm) by their pedigree codes, in the writer, the converter and the reader
// alike (column 4 of cx.ped.ped maps a code to its position; hash_order gives its order).

/// Form 5 with "(10000(f12.4,x))" (mode absent; binary stops "wrong option lbin and matrix
/// not allowed"), or form 3 for the upper triangle row by row, each pair once (mode "int").
/// Any other mode writes nothing.
void printGmA22_dense_symm(const dense_symm& m, std::optional<std::string_view> file,
                           std::optional<std::string_view> mode, bool binary, genomic_context& cx);
inline void printGmA22_dense_symm(const dense_symm& m, std::optional<std::string_view> file,
                                  std::optional<std::string_view> mode = std::nullopt, bool binary = false) {
    printGmA22_dense_symm(m, file, mode, binary, default_context());
}
/// The hash as form 5 through GmA22_hashm_to_densem with "(n(f12.4,x))", or form 3 with one
/// record per filled slot in slot order (positions, then codes).  A code that is not a
/// genotyped animal's stops before the file is touched.
void printGmA22_sparse_hashm(const sparse_hashm& m, std::optional<std::string_view> file,
                             std::optional<std::string_view> mode, bool binary, genomic_context& cx);
inline void printGmA22_sparse_hashm(const sparse_hashm& m, std::optional<std::string_view> file,
                                    std::optional<std::string_view> mode = std::nullopt, bool binary = false) {
    printGmA22_sparse_hashm(m, file, mode, binary, default_context());
}
/// The dense matrix of the ngen genotyped animals from a hash indexed by pedigree codes
/// (an upper hash mirrored).
void GmA22_hashm_to_densem(const sparse_hashm& h, densem& out, genomic_context& cx);
inline void GmA22_hashm_to_densem(const sparse_hashm& h, densem& out) {
    GmA22_hashm_to_densem(h, out, default_context());
}
/// Form 3 into a packed matrix of the genotyped order (only j >= i is stored; every record
/// counts), or into an upper hash under the codes li, lj.  No element read is no stop.
void READGmA22_DENSE_SYMM(dense_symm& m, std::string_view file, bool binary, genomic_context& cx);
inline void READGmA22_DENSE_SYMM(dense_symm& m, std::string_view file, bool binary = false) {
    READGmA22_DENSE_SYMM(m, file, binary, default_context());
}
void READGmA22_SPARSE_HASHM(sparse_hashm& m, std::string_view file, bool binary, genomic_context& cx);
inline void READGmA22_SPARSE_HASHM(sparse_hashm& m, std::string_view file, bool binary = false) {
    READGmA22_SPARSE_HASHM(m, file, binary, default_context());
}
/// read_t_matrix_ijv; with orig on a binary file nothing is read ("Orig ID in T matrix not
/// implemented yet") and the no-elements stop follows.
void read_t_matrix_ijv_orig(Mat<r8>& T, std::string_view file, bool binary, bool orig, genomic_context& cx);
inline void read_t_matrix_ijv_orig(Mat<r8>& T, std::string_view file, bool binary = false, bool orig = false) {
    read_t_matrix_ijv_orig(T, file, binary, orig, default_context());
}
/// The header of form 1 (stream or sequential by is_grm_stream) into the outputs given, with
/// verbosity > 0 the information lines.  false, the outputs unchanged, when it cannot be read.
bool read_dense_matrix_header(std::string_view file, i4* order, std::string* tag, std::array<r8, 5>* extra_r,
                              std::array<i4, 5>* extra_i, std::string* access, i4 verbosity, genomic_context& cx);
inline bool read_dense_matrix_header(std::string_view file, i4* order = nullptr, std::string* tag = nullptr,
                                     std::array<r8, 5>* extra_r = nullptr, std::array<i4, 5>* extra_i = nullptr,
                                     std::string* access = nullptr, i4 verbosity = 0) {
    return read_dense_matrix_header(file, order, tag, extra_r, extra_i, access, verbosity, default_context());
}
/// Starts cx.ped.origid_db: fields "OrigID" (25 characters, the index) and "ren" (integer).
void origid_hash_init(genomic_context& cx);
inline void origid_hash_init() { origid_hash_init(default_context()); }

}  // namespace kx::grm
