// Products and scalings of the storage types.
#include <string>

#include "sparse/sparseop.hpp"
#include "util/stop.hpp"

namespace kx::sparseop {
namespace {

// The fixed tail of the message means what must be a noun: "vector" gives "SPARSEOP: vector too
// short for the matrix".
void need(bool ok, const char* what) {
    if (!ok) kx::stop(std::string("SPARSEOP: ") + what + " too short for the matrix");
}

// Largest column index in use, found by scanning entries 1..ia(n+1)-1. An order below 1 gives the
// loop the bound 1, so ia is not read and the result is 0.
template <class P>
i8 max_column(const sparsem::ija_matrix<P>& A) {
    i4 m = 0;
    for (i8 k = 1; k < (A.n >= 1 ? static_cast<i8>(A.ia(A.n + 1)) : 1); ++k) m = std::max(m, A.ja(k));
    return m;
}

}  // namespace

// Computes A x column by column: x(j) is fetched once and column j, scaled by it, is added to the
// result. Entries of x past n are ignored.
std::vector<r8> densem_times_vector(const densem& A, std::span<const r8> x) {
    const i4 n = A.n;
    need(static_cast<i8>(x.size()) >= n, "vector");
    std::vector<r8> t(static_cast<std::size_t>(std::max(n, 0)), 0.0);
    for (i4 j = 1; j <= n; ++j) {
        const r8 xj = x[static_cast<std::size_t>(j - 1)];
        for (i4 i = 1; i <= n; ++i) t[static_cast<std::size_t>(i - 1)] += A.x(i, j) * xj;
    }
    return t;
}

// Computes x'A as one dot product of x with each column, so every result entry is complete before
// it is stored.
std::vector<r8> vector_times_densem(std::span<const r8> x, const densem& A) {
    const i4 n = A.n;
    need(static_cast<i8>(x.size()) >= n, "vector");
    std::vector<r8> t(static_cast<std::size_t>(std::max(n, 0)), 0.0);
    for (i4 j = 1; j <= n; ++j) {
        r8 s = 0.0;
        for (i4 i = 1; i <= n; ++i) s += x[static_cast<std::size_t>(i - 1)] * A.x(i, j);
        t[static_cast<std::size_t>(j - 1)] = s;
    }
    return t;
}

// Computes A x in one pass over the slots 1..nel; their order affects only rounding. Kind 'u' is
// read as a symmetric matrix held by its upper triangle, and the other kinds use each slot exactly
// as stored.
std::vector<r8> hashm_times_vector(const sparse_hashm& A, std::span<const r8> x) {
    const i4 n = A.n;
    need(static_cast<i8>(x.size()) >= n, "vector");
    std::vector<r8> y(static_cast<std::size_t>(std::max(n, 0)), 0.0);
    const bool upper = A.kind == 'u';
    for (i8 s = 1; s <= A.nel; ++s) {
        // Row and column are kept as reals beside the value, so both are cast back to integers
        // before use.
        const i8 r = static_cast<i8>(A.x(1, s)), c = static_cast<i8>(A.x(2, s));
        // Row 0 marks an empty slot. It has to be skipped before the range test, which would
        // otherwise stop on it.
        if (r == 0) continue;
        if (r < 1 || r > n || c < 1 || c > n) kx::stop("SPARSEOP: hash matrix slot outside the matrix");
        const r8 v = A.x(3, s);
        auto X = [&](i8 k) { return x[static_cast<std::size_t>(k - 1)]; };
        if (!upper) {
            y[static_cast<std::size_t>(r - 1)] += v * X(c);
        } else if (r == c) {
            y[static_cast<std::size_t>(r - 1)] += v * X(c);
        } else if (r < c) {
            y[static_cast<std::size_t>(r - 1)] += v * X(c);
            // One stored off-diagonal entry serves both triangles: slot (2, 5, v) adds v x(5) to
            // y(2) and v x(2) to y(5). Slots of kind 'u' below the diagonal match no branch and
            // add nothing.
            y[static_cast<std::size_t>(c - 1)] += v * X(r);
        }
    }
    return y;
}

// Uses x'A = (A x)', which holds for a symmetric A such as the one kind 'u' describes.
std::vector<r8> vector_times_hashm(std::span<const r8> x, const sparse_hashm& A) { return hashm_times_vector(A, x); }

// Symmetric product from the upper triangle held by rows. Entries with j < i are skipped, so a
// matrix that stores both triangles is not counted twice.
template <class P>
std::vector<r8> ija_times_vector_t(const sparsem::ija_matrix<P>& A, std::span<const r8> x) {
    const i4 n = A.n;
    need(static_cast<i8>(x.size()) >= n, "vector");
    std::vector<r8> y(static_cast<std::size_t>(std::max(n, 0)), 0.0);
    for (i4 i = 1; i <= n; ++i)
        for (P p = A.ia(i); p < A.ia(i + 1); ++p) {
            const i4 j = A.ja(p);
            const r8 v = A.a(p);
            if (j == i) {
                y[static_cast<std::size_t>(i - 1)] += v * x[static_cast<std::size_t>(i - 1)];
            } else if (j > i) {
                // Checked before x(j) and y(j) are touched; the diagonal case needs no test
                // because i is already within 1..n.
                need(j <= n, "column index");
                y[static_cast<std::size_t>(i - 1)] += v * x[static_cast<std::size_t>(j - 1)];
                y[static_cast<std::size_t>(j - 1)] += v * x[static_cast<std::size_t>(i - 1)];
            }
        }
    return y;
}

// Computes X A for symmetric A, with the vectors as the k rows of X. The result is k by n with k
// taken from X, and has no columns when n is 0.
template <class P>
Mat<r8> ija_times_matrix_t(const sparsem::ija_matrix<P>& A, const Mat<r8>& X) {
    const i4 n = A.n;
    const i8 k = X.rows();
    need(n == 0 || X.cols() >= n, "block");
    Mat<r8> R(k, std::max(n, 0));
    R.fill(0.0);
    for (i4 i = 1; i <= n; ++i)
        for (P p = A.ia(i); p < A.ia(i + 1); ++p) {
            const i4 j = A.ja(p);
            const r8 v = A.a(p);
            if (j < i) continue;
            need(j <= n, "column index");
            for (i8 r = 1; r <= k; ++r) {
                // X may start at any lower bounds, so its indices are shifted by lb1 and lb2,
                // while R is addressed from 1.
                R(r, i) += v * X(X.lb1() + r - 1, X.lb2() + j - 1);
                if (j != i) R(r, j) += v * X(X.lb1() + r - 1, X.lb2() + i - 1);
            }
        }
    return R;
}

// Adds alpha A x, or alpha A'x when transpose is set, to y. Unlike the symmetric products above,
// entries are taken as stored with no mirroring, so A may be rectangular: n rows and as many
// columns as its largest index.
template <class P>
void ija_mult_add_t(bool transpose, r8 alpha, const sparsem::ija_matrix<P>& A, std::span<const r8> x, std::span<r8> y) {
    const i4 n = A.n;
    if (n <= 0) return;
    const i8 m = max_column(A);
    need(static_cast<i8>(transpose ? x.size() : y.size()) >= n, "vector");
    // The side indexed by columns needs the largest column in use: with n = 2 and a largest column
    // of 5, the plain product needs 5 entries in x and 2 in y.
    need(static_cast<i8>(transpose ? y.size() : x.size()) >= m, "vector");
    for (i4 i = 1; i <= n; ++i) {
        if (!transpose) {
            r8 s = 0.0;
            for (P p = A.ia(i); p < A.ia(i + 1); ++p) s += A.a(p) * x[static_cast<std::size_t>(A.ja(p) - 1)];
            y[static_cast<std::size_t>(i - 1)] += alpha * s;
        } else {
            const r8 xi = x[static_cast<std::size_t>(i - 1)];
            for (P p = A.ia(i); p < A.ia(i + 1); ++p) y[static_cast<std::size_t>(A.ja(p) - 1)] += alpha * A.a(p) * xi;
        }
    }
}

// Block form of the same update, with vectors as rows: column "to" of Y gains v times column
// "from" of X. Rows of Y beyond those of X stay unchanged.
template <class P>
void ija_mult_add_matrix_t(bool transpose, r8 alpha, const sparsem::ija_matrix<P>& A, const Mat<r8>& X, Mat<r8>& Y) {
    const i4 n = A.n;
    const i8 k = X.rows();
    if (n <= 0 || k == 0) return;
    const i8 m = max_column(A);
    need(Y.rows() >= k, "block");
    need((transpose ? X.cols() : Y.cols()) >= n, "block");
    need((transpose ? Y.cols() : X.cols()) >= m, "block");
    for (i4 i = 1; i <= n; ++i)
        for (P p = A.ia(i); p < A.ia(i + 1); ++p) {
            const i4 j = A.ja(p);
            const r8 v = alpha * A.a(p);
            const i8 to = transpose ? j : i, from = transpose ? i : j;
            for (i8 r = 1; r <= k; ++r) Y(Y.lb1() + r - 1, Y.lb2() + to - 1) += v * X(X.lb1() + r - 1, X.lb2() + from - 1);
        }
}

void densem_scale(densem& A, r8 alpha) {
    for (r8& v : A.x.vec()) v *= alpha;
}

// Scales the value row alone. Empty slots are scaled too, but their row index stays 0, so the
// products still skip them.
void hashm_scale(sparse_hashm& A, r8 alpha) {
    for (i8 s = 1; s <= A.nel; ++s) A.x(3, s) *= alpha;
}

template <class P>
void ija_scale_t(sparsem::ija_matrix<P>& A, r8 alpha) {
    for (r8& v : A.a) v *= alpha;
}

// Instantiates the templates for both pointer widths, so their bodies can stay in this source
// file. A new template here needs its line in the macro.
#define KX_SPARSEOP_PRODUCTS(P)                                                                               \
    template std::vector<r8> ija_times_vector_t<P>(const sparsem::ija_matrix<P>&, std::span<const r8>);      \
    template Mat<r8> ija_times_matrix_t<P>(const sparsem::ija_matrix<P>&, const Mat<r8>&);                   \
    template void ija_mult_add_t<P>(bool, r8, const sparsem::ija_matrix<P>&, std::span<const r8>, std::span<r8>); \
    template void ija_mult_add_matrix_t<P>(bool, r8, const sparsem::ija_matrix<P>&, const Mat<r8>&, Mat<r8>&);   \
    template void ija_scale_t<P>(sparsem::ija_matrix<P>&, r8);
KX_SPARSEOP_PRODUCTS(i4)
KX_SPARSEOP_PRODUCTS(i8)
#undef KX_SPARSEOP_PRODUCTS

}  // namespace kx::sparseop
