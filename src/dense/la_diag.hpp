// Small dense symmetric kernels: cyclic Jacobi eigen solver, removal of negative
// eigen-components, joint diagonalization of up to five matrices by weighted plane
// rotations, and the multiple diagonalization of a residual and several random-effect
// (co)variance matrices built on them.
//
// Vocabulary.  Column-major doubles, element (i,j) at (i-1)+(j-1)*ld.  The joint
// diagonalization works on fixed storage: a stack of m matrices 20 x 20 (ld 20, matrix k
// at (k-1)*400) and V 20 x 20; only the leading n x n blocks are used (2 <= n <= 20,
// 1 <= m <= 5).  It never allocates: the weight search calls it up to 20,000 times.
#pragma once

#include <string_view>

namespace kx::dense {

inline constexpr int kJointLd = 20;     ///< leading dimension of the joint-diagonalization storage
inline constexpr int kJointMaxM = 5;    ///< most matrices diagonalized jointly
inline constexpr double kEigenFloor = static_cast<double>(1e-10f);

/// Cyclic threshold Jacobi: d = eigenvalues (no order), column j of v = unit eigenvector of
/// d(j), nrot = rotations.  The strict upper triangle of a is left zero; any order n >= 0.
void jacobi_eigen(double* a, int n, int ld, double* d, double* v, int& nrot);
/// Restores a from its lower triangle, removes the components of negative eigenvalues and
/// sets each negative d(j) to the eigenvalue floor; count = number removed.
void bend_negative_eigenvalues(double* a, int n, int ld, double* d, const double* v, int& count);
/// V orthogonal with V' A(k) V as nearly diagonal as possible for all k at once.
/// status: 0 converged, 1 bad m, 2 bad n, 3 weight <= 0, -k matrix k not symmetric,
/// 4 no convergence in 15 sweeps.
void joint_diagonalization(double* A, const double* w, double* V, int n, int m, int& status, int& sweeps);
void joint_diagonalization_sweeps(double* A, const double* w, double* V, int n, int m, int& status, int& sweeps);

void symmetrize_from_lower(double* a, int n, int ld);
void eigen_rotation_2x2(const double* a, double* r);
/// a(1:q,1:q) := b(1:p,1:q)' a(1:p,1:p) b(1:p,1:q), both with leading dimension 20.
void congruence_transform(double* a, const double* b, int p, int q);
void joint_pair_rotation(const double* blocks, double* r, const double* w, int m);
/// Modified Gram-Schmidt a = q r on the columns (a is overwritten).  A zero column gives a
/// zero column of q and r(b,b) = 0 instead of a division by zero.
void gram_schmidt_qr(double* a, double* q, double* r, int n, int ld);
void print_matrix_rows(const double* a, int ld, int n, int unit, std::string_view fmt);

/// Relative off-diagonal measure sqrt(sum_{i<j} |a_ij^2/(a_ii a_jj)| + eps) / (n(n-1)/2).
double relative_offdiagonal(const double* a, int n, int ld, double eps);

/// Multiple diagonalization, weight search (see the header note).  G: ne matrices lda x lda
/// (G(k) at (k-1)*lda^2); R, Q, Qinv lda x lda; D(j,k) at (j-1)+(k-1)*lda.
void multiple_diagonalization(int lda, int n, int ne, const double* G, const double* R, double* Q, double* Qinv,
                              double* D, double* best_weights = nullptr, double* best_offdiag = nullptr);
/// Multiple diagonalization with unit weights; prints the remaining off-diagonal measures.
void multiple_diagonalization2(int lda, int n, int ne, const double* G, const double* R, double* Q, double* Qinv,
                               double* D);

}  // namespace kx::dense
