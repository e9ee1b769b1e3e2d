// Relationship-matrix files: the file forms, the writers, the readers and the
// file-existence checks, on the file form, the map of the genotyped animals and a message
// level alone (namespace kx::relfile).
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
// What a call reads besides its arguments is one `codec` (last argument): the file form,
// the genotyped animals (their pedigree codes, the module pedigree's genotyped positions
// in column 4, the original IDs and their index), the message level and the timer of the
// "elapsed time" lines.  Thread safety: one thread per codec.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sparsem.hpp"
#include "storage/types.hpp"
#include "util/array.hpp"
#include "util/clock.hpp"
#include "util/db_hash.hpp"

namespace kx::relfile {

using sparsem::dense_symm;
using sparsem::densem;
using sparsem::sparse_hashm;

/// How the files are written and read.
struct file_form {
    bool lbin = true;           ///< binary files
    bool ldense_bin = true;     ///< dense full-storage binary form
    bool lnewfmt = true;        ///< current forms rather than the old five-field form
    bool lsave_stream = false;  ///< dense binary files as stream files
    bool lorigID = false;       ///< original-ID records carry the IDs
    bool lorigid_db = false;    ///< matrices with original IDs are read
    i4 maxsnp = 0;              ///< the largest row of a T factor (T has a row per marker)
};

/// The genotyped animals: position k = 1..ngen has pedigree code genid(k); column 4 of ped
/// gives the position of a code (0 none); origid(code) its original ID, indexed in
/// origid_db ("OrigID" -> "ren").
struct id_map {
    i4 ngen;
    const Vec<i4>& genid;
    const Mat<i4>& ped;
    const Vec<std::string>& origid;
    db_hash& origid_db;
};

/// Everything a call reads besides its arguments.
struct codec {
    file_form form;
    id_map ids;
    i4 msg;                ///< message level: above 0 the information lines
    clk::Stopwatch& timer; ///< key "start" restarted by a call, "stop" read for its elapsed line
};

/// The three names of a stored matrix: its file, its header tag, its original-ID file.
struct matrix_files {
    std::string_view file, tag, orig;
};

// ---- file-existence checks ----------------------------------------------------------------------
/// Returns when the file (trailing blanks not counted) exists; otherwise stops with
/// Error in open "<name>" file not exist
void file_exists_or_stop(std::string_view name);
/// The same check.  A missing file writes that line; then, with exists given, *exists is
/// false and the call returns, without it the run stops.  An existing file sets *exists true.
void check_file_exists(std::string_view name, bool* exists = nullptr);

/// The order of a hash under the pedigree codes of the n genotyped animals: the largest
/// code (n when larger).  A position without a code of 1 or above stops, naming who.
i4 hash_order(std::string_view who, i4 n, const Vec<i4>& genid);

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
/// undefined mode".  Writes "       elapsed time=" with the timer at the end.
void printGmA22_densem(const densem& m, std::optional<std::string_view> file, const matrix_save_args& a,
                       const codec& rc);
/// The old forms: five-field records or lines, old original-ID text, text matrix.
void printGmA22_densem_old(const densem& m, std::optional<std::string_view> file, std::optional<std::string_view> mode,
                           bool binary, bool with_original_ids, const codec& rc);
/// The rectangular T factor: form 1T, or triplets of every element row by row.
void printGmA22_t(const Mat<r8>& t, std::optional<std::string_view> file, const matrix_save_args& a,
                  const codec& rc);

// ---- readers ------------------------------------------------------------------------------------
/// Reads the matrix of the names d by the file form and what the file holds.
void read_relationship_matrix(densem& m, const matrix_files& d, i4 expected_order, const codec& rc);
/// True unless the file begins with the 4-byte word 74 (a sequential headed file).
bool is_grm_stream(std::string_view file, const codec& rc);
/// Form 2 (one triangle; duplicates add up) into a matrix of the genotyped order.
void read_matrix_ijv(densem& m, std::string_view file, bool binary, const codec& rc);
/// Form 3; li and lj must be the renumbered codes of positions i and j.
void READGmA22_DENSEM(densem& m, std::string_view file, bool binary, const codec& rc);
/// Form 4 binary (with_ids) or form 2 (binary without IDs, or text).
void read_matrix_ijv_origid_bin(densem& m, std::string_view file, bool binary, bool with_ids, const codec& rc);
/// Form 4 text (either writer).
void read_matrix_ijv_origid_txt(densem& m, std::string_view file, const codec& rc);
/// Form 1, stream and sequential; the tag (trailing blanks not counted) and the order must
/// be the expected ones.
void read_dense_matrix_stream(densem& m, std::string_view file, i4 expected_order, std::string_view expected_tag,
                              const codec& rc);
void read_dense_matrix_seq(densem& m, std::string_view file, i4 expected_order, std::string_view expected_tag,
                           const codec& rc);
/// Form 1T with the expected number of columns and tag.
void read_t_matrix_bin(Mat<r8>& T, std::string_view file, i4 expected_columns, std::string_view expected_tag,
                       const codec& rc);
/// Triplets of T: rows = the largest row index, columns = the genotyped animals; a later
/// element replaces an earlier one.
void read_t_matrix_ijv(Mat<r8>& T, std::string_view file, bool binary, const codec& rc);

// ---- packed and hashed twins ---------------------------------------------------------------------
// A packed matrix (dense_symm) is indexed by positions among the genotyped animals; a hash
// (sparse_hashm) by their pedigree codes, in the writer, the converter and the reader
// alike (column 4 of ids.ped maps a code to its position; hash_order gives its order).

/// Form 5 with "(10000(f12.4,x))" (mode absent; binary stops "wrong option lbin and matrix
/// not allowed"), or form 3 for the upper triangle row by row, each pair once (mode "int").
/// Any other mode writes nothing.
void printGmA22_dense_symm(const dense_symm& m, std::optional<std::string_view> file,
                           std::optional<std::string_view> mode, bool binary, const codec& rc);
/// The hash as form 5 through GmA22_hashm_to_densem with "(n(f12.4,x))", or form 3 with one
/// record per filled slot in slot order (positions, then codes).  A code that is not a
/// genotyped animal's stops before the file is touched.
void printGmA22_sparse_hashm(const sparse_hashm& m, std::optional<std::string_view> file,
                             std::optional<std::string_view> mode, bool binary, const codec& rc);
/// The dense matrix of the ngen genotyped animals from a hash indexed by pedigree codes
/// (an upper hash mirrored).
void GmA22_hashm_to_densem(const sparse_hashm& h, densem& out, const codec& rc);
/// Form 3 into a packed matrix of the genotyped order (only j >= i is stored; every record
/// counts), or into an upper hash under the codes li, lj, made and filled under the settings
/// block storage alone.  No element read is no stop.
void READGmA22_DENSE_SYMM(dense_symm& m, std::string_view file, bool binary, const codec& rc);
void READGmA22_SPARSE_HASHM(sparse_hashm& m, std::string_view file, bool binary, sparsem::storage_settings& storage,
                            const codec& rc);
/// read_t_matrix_ijv; with orig on a binary file nothing is read ("Orig ID in T matrix not
/// implemented yet") and the no-elements stop follows.
void read_t_matrix_ijv_orig(Mat<r8>& T, std::string_view file, bool binary, bool orig, const codec& rc);
/// The header of form 1 (stream or sequential by is_grm_stream) into the outputs given, with
/// verbosity > 0 the information lines.  false, the outputs unchanged, when it cannot be read.
bool read_dense_matrix_header(std::string_view file, i4* order, std::string* tag, std::array<r8, 5>* extra_r,
                              std::array<i4, 5>* extra_i, std::string* access, i4 verbosity, const codec& rc);
/// Starts the index of original IDs: fields "OrigID" (25 characters, the index) and "ren"
/// (integer).
void origid_hash_init(db_hash& t);

}  // namespace kx::relfile
