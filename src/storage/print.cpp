// Printing of the storage types on standard output: row tables of the dense expansion
// with a format text given at run time, or lists of (row, column, value) triples.
#include <vector>

#include "storage/detail/common.hpp"
#include "storage/sparsem.hpp"

namespace kx::sparsem {

namespace {

constexpr std::string_view kRowFormat = "(20F12.4)";

// Gathers one row at a time into a buffer, because the elements of a row are not adjacent in the
// column-wise storage. An empty format text selects kRowFormat; an order of zero or less prints
// nothing.
void print_rows(const densem& D, std::string_view fmt) {
    const std::string_view f = fmt.empty() ? kRowFormat : fmt;
    std::vector<r8> row(static_cast<std::size_t>(std::max(D.n, 0)));
    for (i4 i = 1; i <= D.n; ++i) {
        for (i4 j = 1; j <= D.n; ++j) row[j - 1] = D.x(i, j);
        fio::write(io::STDOUT, f, row);
    }
}

// Compares the first three characters, so longer words beginning with "int" count too, and shorter
// texts do not match.
bool triples(std::string_view option) { return option.substr(0, 3) == "int"; }

}  // namespace

// A dense matrix is printed as rows whatever option says.
void print_densem(const densem& A, std::string_view /*option*/, std::string_view fmt) { print_rows(A, fmt); }

// Expands into a temporary full matrix, which needs n*n elements of memory besides the packed
// triangle.
void print_dense_symm(const dense_symm& A, std::string_view /*option*/, std::string_view fmt) {
    densem D;
    dense_symm_to_densem(D, A);
    print_rows(D, fmt);
}

// Triples come out in slot order, so the sequence follows the hash until a solve has sorted the
// table. The row form expands to a dense matrix first.
void print_hashm(const sparse_hashm& A, std::string_view option, std::string_view fmt) {
    if (triples(option)) {
        for (i8 s = 1; s <= A.nel; ++s) {
            if (A.x(1, s) == 0.0) continue;
            fio::write(io::STDOUT, "(2I8,F30.18)", static_cast<i4>(A.x(1, s)), static_cast<i4>(A.x(2, s)),
                       A.x(3, s));
        }
        return;
    }
    densem D;
    hashm_to_densem(D, A);
    print_rows(D, fmt);
}

// Triples follow the row order and, within a row, the stored order. Elements not held in A do not
// appear, whereas the row form shows the full square.
template <class P>
void print_ija(const ija_matrix<P>& A, std::string_view option, std::string_view fmt) {
    if (triples(option)) {
        for (i4 i = 1; i <= A.n; ++i)
            for (P k = A.ia(i); k < A.ia(i + 1); ++k) fio::write(io::STDOUT, "(2I8,F12.4)", i, A.ja(k), A.a(k));
        return;
    }
    densem D;
    ija_to_densem(D, A);
    print_rows(D, fmt);
}

template void print_ija<i4>(const ija_matrix<i4>&, std::string_view, std::string_view);
template void print_ija<i8>(const ija_matrix<i8>&, std::string_view, std::string_view);

// One output record holds one stored column, so the matrix appears transposed. The loop uses the
// array's own column bounds, which need not start at 1.
void print_real4_matrix(const Mat<r4>& A) {
    for (i8 j = A.lb2(); j <= A.ub2(); ++j) {
        const std::vector<r4> col(A.col(j), A.col(j) + A.rows());
        fio::write(io::STDOUT, "(20F8.2)", col);
    }
}

}  // namespace kx::sparsem
