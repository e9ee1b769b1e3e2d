// Products, and the Cholesky factor and inverse, in fixed blocks: the same sums on any
// thread count.
//
// A threaded BLAS splits one product by its team size, so the order of the partial sums,
// and with it the last bits of the result, change with the thread count.  The routines here
// cut a product into blocks of `block` rows of the result, a number that does not depend on
// the team; each block is one BLAS call run on one thread, and the shares of the blocks are
// added in block order.  The team (kx::threads_for on the product's size) only decides which
// thread runs which block, so a result is bit for bit the same on one thread and on any
// other count (for the same BLAS build and the same arrays).
//
// The threaded LAPACK of the OpenMP build changes its algorithm as well as its split with
// the team (its Cholesky inverse takes another path as soon as two threads are allowed, even
// at order 9), so the factor and the inverse below are made of tiles of `block` rows and
// columns: each tile step is one LAPACK or BLAS call on one thread, in an order fixed by the
// order and the tile size alone.  An order up to `block` is one LAPACK call on one thread.
//
// Vocabulary as in la_blas.hpp: column-major arrays, element (i,j) at (i-1)+(j-1)*ld, letters
// with their BLAS meaning.  With n = 1 the matrix-vector routines are used.  Like the BLAS,
// beta = 0 never reads C, and k = 0 gives C := beta C.
#pragma once

namespace kx::dense {

/// Rows of the result per block (and rows per tile of the symmetric product's strips).
inline constexpr int fixed_block_rows = 256;

/// C := alpha op(A) B + beta C.  C is m x n, op(A) m x k (transa 'N': A m x k; 'T': A k x m),
/// B k x n.  Block b computes its rows of C from its rows (columns for 'T') of A alone.
void gemm_fixed(char transa, int m, int n, int k, double alpha, const double* A, int lda, const double* B, int ldb,
                double beta, double* C, int ldc, int block = fixed_block_rows);

/// C := alpha A B + beta C with A m x m symmetric, read from its triangle uplo ('U' or 'L'),
/// and B, C m x n.  Block b takes the columns of its rows of A: the diagonal block, and the
/// strip off the diagonal in the stored triangle, read once tile by tile.  The strip gives
/// the block's own rows one share and the rows it faces another, which those rows add in
/// block order.  Work space: about m m n / (2 block) doubles besides an m x n sum.
void symm_fixed(char uplo, int m, int n, double alpha, const double* A, int lda, const double* B, int ldb,
                double beta, double* C, int ldc, int block = fixed_block_rows);

/// Lower Cholesky factor A = L L' in place: the lower triangle of A (n x n) is read and
/// overwritten by L, the strict upper triangle is not touched.  Returns 0, or (like DPOTRF)
/// the order of the first leading minor that is not positive definite; A is then partly
/// overwritten.
int potrf_fixed(int n, double* A, int lda, int block = fixed_block_rows);

/// Inverse of L L' from the lower factor L in the lower triangle of A (as potrf_fixed leaves
/// it), written to both triangles of A.  Returns 0, or (like DPOTRI) the index of the first
/// zero diagonal element of L, A unchanged.  Work space: about 2 n block doubles.
int potri_fixed(int n, double* A, int lda, int block = fixed_block_rows);

}  // namespace kx::dense
