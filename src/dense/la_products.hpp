// Own dense product kernels: cache-blocked weighted cross-products, correlation scaling,
// UAR diagonal terms, Euclidean distance kernels, and BLAS-style product loops.
//
// Vocabulary.  Plain column-major arrays of doubles, element (i,j) at (i-1)+(j-1)*ld.
// Genotype matrices come in two orientations: Z (n animals x m markers) or Z' (m x n,
// one column per animal); the routines for Z' end in 2, _arr or _MP.
// The BLAS-style kernels take a level-3 BLAS argument list, validate nothing, and read
// their letters loosely: only the exact letters named select a case.
#pragma once

#include <cstddef>

namespace kx::dense {

// ---- cache-blocked products (tiles of 125 x 125, strips of 128)
void mmp_optml(double* C, const double* M, int n, int m);   ///< tag line "MMP - OPTML", C := M M'
void mmp_optmlp(double* C, const double* M, int n, int m);  ///< tag line "MMP - OPTMLP", C := M M'
void blocked_product(double* C, const double* Z, const double* w, int n, int m);       ///< C := Z diag(w) Z'
void blocked_product_arr(double* C, const double* Zt, const double* w, int n, int m);  ///< C := Z' diag(w) Z
/// G(i,j) := G(i,j) / sqrt(k_i k_j).
void scale_to_correlation(double* G, int n, const double* k);
/// Replaces G(i,i) by the UAR term sum_j t_ij / k_i + 1 (tag line "UAR").
void uar_diagonal(double* G, const double* Z, int n, int m, const double* d, const double* p, const double* k);
void uar_diagonal2(double* G, const double* Zt, int n, int m, const double* d, const double* p, const double* k);

// ---- distance kernels
/// Squared Euclidean distances added to D (entry value kept, -2 scaled) and then the kernel
/// `which` (1 Gaussian, 2 mean-scaled).  Any other which stops the run.  Negative squared
/// distances left by rounding are clamped to 0.
void EDM(double* D, const double* Z, int n, int m, double theta, int which);
void EDM_MP(double* D, const double* Zt, int n, int m, double theta, int which);
void OPTDIST(double* D, const double* Z, int n, int m);
void OPTDIST_MP(double* D, const double* Zt, int n, int m);
/// Distance between rows i and j of X over its first m columns.
double row_distance(const double* X, int ld, int m, int i, int j);
/// Distances (not squared) by direct loops.
void distance_matrix_direct(double* D, const double* X, int n, int m);

// ---- BLAS-style kernels with reference loop structure
void dsyrk_lower(char uplo, char trans, int n, int k, double alpha, const double* A, int lda, double beta, double* C,
                 int ldc);
void dgemm_unchecked(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
                     const double* B, int ldb, double beta, double* C, int ldc);
void dsymm_unchecked(char side, char uplo, int m, int n, double alpha, const double* A, int lda, const double* B,
                     int ldb, double beta, double* C, int ldc);

}  // namespace kx::dense
