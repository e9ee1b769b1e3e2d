// Relationship-matrix files of the genomic module: the forms of the codec
// (genomic/relfile/codec.hpp, namespace kx::relfile) on the module's state.
//
// State read from the genomic_context (last argument; the forms without one use
// default_context()): the file-form flags of cx.opt.files and OPTION maxsnp, the message
// level cx.msg, timer A (cx.stopwatch), the genotyped animals (cx.ped.ngen, cx.ped.genid),
// the module pedigree's genotyped positions (column 4 of cx.ped.ped) and the original IDs
// (cx.ped.origid, cx.ped.origid_db); codec_of gathers them.
// Thread safety: one thread per context.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/grm/context.hpp"
#include "genomic/relfile/codec.hpp"
#include "storage/types.hpp"

namespace kx::grm {

using sparsem::dense_symm;
using sparsem::densem;
using sparsem::sparse_hashm;

/// The codec of the module's state: cx.opt.files, OPTION maxsnp, the genotyped animals of
/// cx.ped, cx.msg and timer A.
relfile::codec codec_of(genomic_context& cx);

using relfile::check_file_exists;
using relfile::file_exists_or_stop;
using relfile::matrix_save_args;

// ---- writers ------------------------------------------------------------------------------------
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
