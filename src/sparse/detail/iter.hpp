// Private parts of the iterative solvers: matrix adapters, the preconditioner and the
// vector helpers shared by PCG, CGS and BiCGSTAB.
#pragma once

#include <cmath>
#include <optional>
#include <vector>

#include "sparse/iter.hpp"

namespace kx::iter::detail {

/// Dense matrix: elements as stored, product with every element.
struct DenseOp {
    const densem& A;
    i4 n() const { return A.n; }
    r8 get(i4 i, i4 j) const;
    void times(const Vec<r8>& v, Vec<r8>& y) const;
};

/// Hash-stored matrix: kind 'u' stands for the symmetric matrix of its upper triangle,
/// kind 'f' is used as stored.  Not-ready matrices stop the run (element read).
struct HashOp {
    const sparse_hashm& A;
    i4 n() const { return A.n; }
    r8 get(i4 i, i4 j) const;
    void times(const Vec<r8>& v, Vec<r8>& y) const;
};

/// M^-1 of one solve: the inverse diagonal, or the inverses of the diagonal blocks.
class Preconditioner {
public:
    template <class Op>
    Preconditioner(const Op& A, std::optional<i4> block_size, bool print);
    /// z := M^-1 v.
    void apply(const Vec<r8>& v, Vec<r8>& z) const;

private:
    void build_blocks(i4 n);
    void print_diagonal() const;
    void print_blocks(i4 n) const;

    i4 bs_ = 1;
    Vec<r8> d_;                      ///< diagonal case: 1/a(i,i), 0 when a(i,i) = 0
    std::vector<std::vector<r8>> blocks_;  ///< block case: symmetric block inverses, column-major
};

r8 dot(const Vec<r8>& a, const Vec<r8>& b);
void copy_in(In b, Vec<r8>& v);
void copy_out(const Vec<r8>& v, Out x);
inline bool finite(r8 v) { return std::isfinite(v); }

/// The generalized inverse of a symmetric block from its upper triangle (m x m, column
/// major, only i <= j read): L D L' without pivoting; a pivot that is not clearly positive
/// (original diagonal below 1e-8 or a pivot below 1e-8 of it) is rejected and its row and
/// column of the inverse are 0.
std::vector<r8> symmetric_block_inverse(std::vector<r8> a, i4 m);

}  // namespace kx::iter::detail
