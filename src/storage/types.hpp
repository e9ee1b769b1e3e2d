// Matrix storage types of the library and the settings block of their module.
//
// Vocabulary
//   densem      dense square matrix of doubles, x(n,n) column-major.
//   dense_symm  symmetric matrix as its upper triangle packed row by row:
//               element (i,j), i <= j, at (i-1)*n - i*(i-1)/2 + j (64-bit arithmetic).
//   sparse_hashm  hash-addressed sparse matrix: slots x(3,nel) of (row, column, value),
//               a slot is empty when row and column are 0.  kind 'u' keeps only j >= i,
//               'f' keeps every element.  status 0 = not initialised, 1 = ready,
//               2 = compacted and sorted by the iterative solver (hash access refused).
//   ija_matrix<P> compressed rows: row i holds positions ia(i)..ia(i+1)-1 of ja and a;
//               P is the width of the row pointers and of the element count.
//               sparse_ija  = ija_matrix<i4> (tag "IJA4"),
//               sparse_ija8 = ija_matrix<i8> (tag "IJA8").
//               Conversions from a whole hash matrix put each row's diagonal first.
//   sparse_ll   linked-list matrix; only its initialisation exists.
//
// All indices are 1-based.  An array that has no elements counts as unallocated.
// Logical fields are 32-bit words with true = -1.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/array.hpp"

namespace kx::sparsem {

inline constexpr i4 kTrue = -1;
inline constexpr i4 kFalse = 0;

/// Dense square matrix.
struct densem {
    i4 n = 0;
    Mat<r8> x;       ///< x(i,j), both extents n when allocated
    i4 spare1 = 0;   ///< zeroed on (re)allocation, copied by assignment, otherwise unused
    i4 spare2 = 0;
};

/// Symmetric matrix stored as its packed upper triangle, row by row.
struct dense_symm {
    i4 n = 0;
    Vec<r8> x;  ///< n(n+1)/2 elements
};

/// Hash-addressed sparse matrix.
struct sparse_hashm {
    i4 n = 0;
    i8 nel = 0;      ///< number of slots (columns of x)
    i8 filled = 0;   ///< occupied slots
    i4 status = 0;   ///< 0 not initialised, 1 ready, 2 compacted and sorted
    char kind = 'u'; ///< 'u' upper storage, 'f' full storage
    Mat<r8> x;       ///< x(1,s) row, x(2,s) column, x(3,s) value
};

/// Compressed-row matrix with row pointers (and element count) of type P.
template <class P>
struct ija_matrix {
    static_assert(std::is_same_v<P, i4> || std::is_same_v<P, i8>, "row pointers are 32- or 64-bit signed");
    using index_type = P;
    static constexpr std::array<char, 4> kind_tag = sizeof(P) == 4 ? std::array<char, 4>{'I', 'J', 'A', '4'}
                                                                    : std::array<char, 4>{'I', 'J', 'A', '8'};

    i4 n = 0;        ///< rows
    i4 m = 0;        ///< columns of an off-diagonal block; 0 for square matrices
    P nel = 0;       ///< stored elements
    i4 sorted = 0;   ///< true (-1) once every row is in ascending column order
    i4 spare = 0;    ///< carried by copies, otherwise unused
    Vec<P> ia;       ///< row pointers (n+1); ia(1) = 1, ia(n+1) = nel+1
    Vec<i4> ja;      ///< column indices (nel)
    Vec<r8> a;       ///< values (nel)
    std::array<char, 4> tag = kind_tag;

    bool allocated() const { return !ia.empty(); }
    std::string_view tag_text() const { return std::string_view(tag.data(), tag.size()); }
};

using sparse_ija = ija_matrix<i4>;
using sparse_ija8 = ija_matrix<i8>;

/// Node of a linked-list row.  Copies are deep.
struct ll_node {
    i4 col = 0;
    i4 val = 0;
    std::unique_ptr<ll_node> next;

    ll_node() = default;
    ll_node(const ll_node& o) : col(o.col), val(o.val), next(o.next ? std::make_unique<ll_node>(*o.next) : nullptr) {}
    ll_node& operator=(const ll_node& o) {
        if (this != &o) {
            col = o.col;
            val = o.val;
            next = o.next ? std::make_unique<ll_node>(*o.next) : nullptr;
        }
        return *this;
    }
    ll_node(ll_node&&) noexcept = default;
    ll_node& operator=(ll_node&&) noexcept = default;
};

/// Linked-list sparse matrix.
struct sparse_ll {
    i4 n = 0;
    std::vector<ll_node> heads;  ///< first node of each row
};

/// Process-wide settings of the storage module (one block, defaults as initial values).
struct storage_settings {
    i4 quadr_omp_threshold = 100000000;  ///< QUADR_IJA threads from this many stored elements
    i4 trace_omp_threshold = 100000000;  ///< compressed-row block traces thread from this many
    i4 zero_start = kTrue;               ///< iterative solvers start from x = 0
    r4 hash_growth = 1.5f;               ///< slot-count factor of a growth (2.0 after any init_hashm)
    r4 hash_fill_limit = 0.9f;           ///< growth when filled/nel exceeds it (0.8 after any init_hashm)
    r4 sor_relax = 1.0f;                 ///< relaxation factor of the SOR solvers
    r4 conv_crit = 1e-10f;               ///< convergence criterion of the iterative solvers
    i4 hash_mode = 2;                    ///< 2: power-of-two tables with the row/column probe
    i4 max_rounds = 1000;                ///< round limit of the iterative solvers
    i4 resid_every = 100;                ///< explicit residual period of the library's PCG solvers
    i4 hash_size_default = 5000;         ///< slots requested by init_hashm without a capacity
    i4 solver_verbose = 2;               ///< SOR summary when > 1
    i4 hash_pow2 = kFalse;               ///< round requested slot counts up to powers of two
};

/// The process default settings block, passed by the forms of the routines that take no
/// storage_settings&.  Not locked: change it only between computations.
storage_settings& settings();

}  // namespace kx::sparsem
