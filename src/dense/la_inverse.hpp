// Dense inverses of the linear-algebra layer: own generalized inverses (left-looking
// Cholesky with dropped pivots, Gauss-Jordan, pivoted symmetric sweep on a packed
// triangle), and the LU and symmetric indefinite families that keep state flags.
//
// Vocabulary.  Full matrices are column-major n x n doubles, element (i,j) at
// (i-1)+(j-1)*ld.  A packed symmetric matrix holds its upper triangle row by row:
// (i,j), i <= j, at position (i-1)*n - i(i-1)/2 + j (1-based; computed in 64 bits).
// The rank of a generalized inverse is the number of pivots kept; the result G of a
// semi-definite A satisfies A G A = A when the dropped pivots are the deficient ones.
#pragma once

#include <cstdint>

#include "dense/la_blas.hpp"

namespace kx::dense {

/// Generalized inverse of a symmetric positive semi-definite matrix (lower triangle read,
/// both written).  Pivots with |d| < tol are dropped (row and column zero).  tol must be
/// positive.  Writes "    Inverse by ginv2 elapsed time: " with the processor seconds.
void ginv2(double* a, int n, double tol, int& rank);

/// In-place Gauss-Jordan inverse without pivoting of the leading n x n block (leading
/// dimension ld).  A pivot below 1e-12 in magnitude is reported; with info given the
/// routine stores the pivot's position there and returns (the block is then no inverse),
/// otherwise the run stops.  info = 0 on success.
void invrt(double* a, int ld, int n, int* info = nullptr);

/// Position of (i,j) in the packed upper triangle of order n (symmetric in i and j).
std::int64_t index_packed(int i, int j, int n);
/// Pivoted sweep of a packed symmetric matrix into its generalized inverse; the reports
/// are always written (report is accepted and not consulted).
void dkmxhf(double* a, double& logdet, double tol, int& rank, int n, bool report);
/// As dkmxhf, writing its reports only when report is true.
void dkmxhf_switched(double* a, double& logdet, double tol, int& rank, int n, bool report);
/// Full-matrix front end of dkmxhf (upper triangle read, both written).
void ginv_dkmxhf(double* a, int n, int& rank, double& logdet, double tol);

// ---- LU family (settings in la_state: lu_threads, lu_verbosity; last argument, the forms
// without it read la_default_state())
/// Factors A = P L U unless factorized.  rank counts the pivots with |u_ii| > 1e-8 and
/// logdet sums their ln|u_ii|.  A rank below n is reported; the factors are not altered, and
/// SOLVELU and INVERTLU then refuse them.
void GETLU(double* A, int* ipiv, int n, bool& factorized, double* logdet, int* rank, const la_state& st);
/// x solves A x = b with the factors of GETLU; singular factors stop the run.
void SOLVELU(const double* A, const int* ipiv, int n, const double* b, double* x, const la_state& st);
/// A := inverse from the factors, unless inverted.  Clears factorized: A no longer holds them.
void INVERTLU(double* A, const int* ipiv, int n, bool& factorized, bool& inverted, const la_state& st);
inline void GETLU(double* A, int* ipiv, int n, bool& factorized, double* logdet = nullptr, int* rank = nullptr) {
    GETLU(A, ipiv, n, factorized, logdet, rank, la_default_state());
}
inline void SOLVELU(const double* A, const int* ipiv, int n, const double* b, double* x) {
    SOLVELU(A, ipiv, n, b, x, la_default_state());
}
inline void INVERTLU(double* A, const int* ipiv, int n, bool& factorized, bool& inverted) {
    INVERTLU(A, ipiv, n, factorized, inverted, la_default_state());
}

// ---- symmetric indefinite family (lower triangle, Bunch-Kaufman)
/// Factors A = L D L' unless factorized.  From D (1x1 pivots and 2x2 blocks): count = number
/// of eigenvalues of D above 1e-8 in magnitude, logdet = ln|det D| over those, negative =
/// number of negative ones (the inertia of A).
void sym_indef_factor(double* A, int* ipiv, int n, bool& factorized, double* logdet = nullptr, int* count = nullptr,
                      int* negative = nullptr);
void sym_indef_solve(const double* A, const int* ipiv, int n, const double* b, double* x);
/// Lower triangle of A := inverse; factors first when needed.  Leaves inverted true and
/// factorized false.
void sym_indef_inverse(double* A, int* ipiv, int n, bool& factorized, bool& inverted);

}  // namespace kx::dense
