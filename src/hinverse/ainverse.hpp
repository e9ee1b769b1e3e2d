// The inverse of the numerator relationship matrix (A-inverse) read straight from a
// renumbered pedigree file, by Henderson's rules, and the small text routines beside it: a
// matrix printer, a field splitter and the module's keyed timer.  Namespace kx::hinverse.
//
// Pedigree file: records of an animal code, a first-parent and a second-parent code (and,
// for types 4, 5 and 12, a factor item), read in free format (blanks or commas; a record
// with too few items goes on on the next line, items after the ones read are ignored).
// 0 is a missing parent; codes above the largest animal code are groups (UPGs) or
// metafounders.
//
// Types (random-type codes of the parameter file), weights W of animal, first and second
// parent, and the record's factor dinv:
//    3 add_animal       1, -1/2, -1/2   2 / 4/3 / 1 for 2 / 1 / 0 known parents
//    4 add_an_upg       1, -1/2, -1/2   entry k (1..4) of (2, 4/3, 1, 0), k the factor item
//    5 add_an_upgi      1, -1/2, -1/2   k / 1000
//    6 add_sire         1, -1/2, -1/4   16/11 both, 4/3 first only, 16/15 second only, 1 none
//   11 add_an_bees      1, -P, -1/2     1/(3/4 - P^2), 1/(1 - P^2), 4/3, 1 (P = bees_P)
//   12 add_an_bees_inb  1, -P, -1/2     k / 1000; k = 0: by the type-6 cases (2, 4/3, 1, 0)
//   14 add_an_meta      1, -1/2, -1/2   1 / D(animal) with both parents known, else 0
// The constants 4/3, 16/11, 16/15, P and the divisions by 1000 are single precision,
// widened.  Every ordered pair of non-zero codes of a record receives W(x) W(y) dinv; the
// upper storage keeps each unordered pair once.
//
// Statuses of ainverse_from_pedigree:
//   0 done; 1 no such file; 2 the file was found but the matrix was not built (it cannot be
//   opened, the pre-read found a faulty line, type 14 without metafounders_info or with
//   metafounder codes outside the pedigree); 3 the type is not supported; 4 sigmainv has the
//   wrong shape; 5 a record cannot be read or holds a code, factor item or animal outside
//   its range.  For 2 (faulty line) and 5 the line is in ctx.error_line and, with verbose
//   >= 1, in the message.  A file opened by the call is closed on every path; Ainv is
//   written only on success.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hinverse/context.hpp"
#include "storage/types.hpp"
#include "util/array.hpp"

namespace kx::hinverse {

/// The metafounders of type 14: codes mf_offset + 1 .. mf_offset + nmf, the inverse of their
/// relationship matrix, and the Mendelian-sampling variance D of each animal by code.
struct metafounders_info {
    i4 nmf = 0;
    i4 mf_offset = 0;
    Mat<r8> Gammainv;  ///< nmf x nmf
    Vec<r8> D;         ///< by animal code
};

enum AinverseStatus : i4 {
    ainv_done = 0,
    ainv_no_file = 1,
    ainv_not_built = 2,
    ainv_unknown_type = 3,
    ainv_sigma_shape = 4,
    ainv_bad_record = 5,
};

/// Ainv := A-inverse of the pedigree file (upper storage, rows sorted, diagonal first).
/// sigmainv (u x u, u the possible number of groups) is added to the group block when given.
void ainverse_from_pedigree(const std::string& pedfile, i4 effect_type, sparsem::sparse_ija& Ainv, i4& status,
                            const metafounders_info* mf = nullptr, const Mat<r8>* sigmainv = nullptr,
                            i4 verbose = 1, hinverse_context& ctx = default_context());
/// The reading pass on an open channel (rewound first) into a 'u' hash matrix of order at
/// least the largest code: returns 0, or the line at which a record cannot be read or is out
/// of range.  A type that is not supported stops the run ("not supported yet").  The hash
/// matrices of both grow under the storage settings of ctx (ctx.storage).
i4 ainverse_contributions(int channel, i4 effect_type, i4& largest_animal, i4& largest_code, sparsem::sparse_hashm& H,
                          const metafounders_info* mf = nullptr, hinverse_context& ctx = default_context());

/// Prints the n x n matrix A, one record per row, each value as G12.4 or with fmt (an edit
/// descriptor such as "F8.3"), after the title when given.
void print_matrix_text(i4 n, const Mat<r8>& A, std::optional<std::string_view> title = std::nullopt,
                       std::optional<std::string_view> fmt = std::nullopt);
void print_matrix_plain(i4 m, i4 n, const Mat<r8>& A);
void print_matrix_title(i4 m, i4 n, const Mat<r8>& A, std::string_view title);
void print_matrix_fmt(i4 m, i4 n, const Mat<r8>& A, std::string_view fmt);
void print_matrix_title_fmt(i4 m, i4 n, const Mat<r8>& A, std::string_view title, std::string_view fmt);

/// Blank-separated fields of text into fields (as many as it holds; the rest of the text is
/// ignored); the separator character, when given, counts as a blank.
void hinv_split_fields(std::string_view text, i4& count, std::vector<std::string>& fields,
                       std::optional<char> separator = std::nullopt);
/// Keyed timer: "sta"/"beg" restart it (seconds 0); other keys give the seconds since the
/// restart.  The first call ever stores a start.
r8 hinv_timer(std::string_view key, r8* seconds = nullptr, hinverse_context& ctx = default_context());

}  // namespace kx::hinverse
