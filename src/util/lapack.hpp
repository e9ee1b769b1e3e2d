// The one binding to BLAS and LAPACK (OpenBLAS, OpenMP build, LP64: 32-bit integers).
//
// Raw Fortran entry points are declared in kx::la::raw (extern "C", so the linkage
// names stay the library's) with gfortran's hidden character-length arguments at the
// end.  The inline wrappers in kx::la take arguments by value and hide those lengths;
// use them everywhere else.  Integers passed to the library are kx::blas_int.
#pragma once

#include <cstddef>

namespace kx {
using blas_int = int;
using fchar_len = std::size_t;
}  // namespace kx

namespace kx::la::raw {
extern "C" {
// ---- BLAS level 1
double ddot_(const blas_int* n, const double* x, const blas_int* incx, const double* y, const blas_int* incy);
// Single precision both in and out: the sum comes back as a float, so long vectors lose more
// digits than with ddot_.
float sdot_(const blas_int* n, const float* x, const blas_int* incx, const float* y, const blas_int* incy);
void daxpy_(const blas_int* n, const double* a, const double* x, const blas_int* incx, double* y, const blas_int* incy);
// Adds a times x to y in place; x is left unchanged.
void saxpy_(const blas_int* n, const float* a, const float* x, const blas_int* incx, float* y, const blas_int* incy);
void dcopy_(const blas_int* n, const double* x, const blas_int* incx, double* y, const blas_int* incy);
void scopy_(const blas_int* n, const float* x, const blas_int* incx, float* y, const blas_int* incy);
void dscal_(const blas_int* n, const double* a, double* x, const blas_int* incx);
void sscal_(const blas_int* n, const float* a, float* x, const blas_int* incx);
// Exchanges the contents of both vectors, so neither pointer is const. With increments equal to
// the leading dimension it swaps two matrix rows.
void dswap_(const blas_int* n, double* x, const blas_int* incx, double* y, const blas_int* incy);
// Euclidean length, computed so that squaring large elements doesn't overflow: two elements of
// 1e200 give about 1.41e200, where a plain sum of squares would be infinite.
double dnrm2_(const blas_int* n, const double* x, const blas_int* incx);
// Sum of absolute values, not the absolute value of the sum: 3 and -4 give 7.
double dasum_(const blas_int* n, const double* x, const blas_int* incx);
// The result counts from 1 in Fortran fashion, so subtract 1 before indexing a C array: for 2, -9,
// 5 it is 2, meaning x[1]. It is 0 when n is below 1.
blas_int idamax_(const blas_int* n, const double* x, const blas_int* incx);
// ---- BLAS level 2
void dgemv_(const char* t, const blas_int* m, const blas_int* n, const double* alpha, const double* a, const blas_int* lda,
            const double* x, const blas_int* incx, const double* beta, double* y, const blas_int* incy, fchar_len);
// The trailing fchar_len belongs to t. The raw routines take one such length for each character
// argument, after all the ordinary ones; leaving one out breaks the calling convention.
void sgemv_(const char* t, const blas_int* m, const blas_int* n, const float* alpha, const float* a, const blas_int* lda,
            const float* x, const blas_int* incx, const float* beta, float* y, const blas_int* incy, fchar_len);
void dsymv_(const char* uplo, const blas_int* n, const double* alpha, const double* a, const blas_int* lda, const double* x,
            const blas_int* incx, const double* beta, double* y, const blas_int* incy, fchar_len);
// Symmetric product with a packed matrix: ap holds one triangle column by column without gaps,
// n(n+1)/2 elements, so there is no leading dimension.
void dspmv_(const char* uplo, const blas_int* n, const double* alpha, const double* ap, const double* x, const blas_int* incx,
            const double* beta, double* y, const blas_int* incy, fchar_len);
void dger_(const blas_int* m, const blas_int* n, const double* alpha, const double* x, const blas_int* incx, const double* y,
           const blas_int* incy, double* a, const blas_int* lda);
void dspr_(const char* uplo, const blas_int* n, const double* alpha, const double* x, const blas_int* incx, double* ap, fchar_len);
// Adds alpha times x times its own transpose to the uplo triangle of a full-storage matrix; the
// opposite triangle isn't touched.
void dsyr_(const char* uplo, const blas_int* n, const double* alpha, const double* x, const blas_int* incx, double* a,
           const blas_int* lda, fchar_len);
// Three character arguments, so three lengths follow, in the order uplo, t, diag.
void dtrmv_(const char* uplo, const char* t, const char* diag, const blas_int* n, const double* a, const blas_int* lda, double* x,
            const blas_int* incx, fchar_len, fchar_len, fchar_len);
void dtrsv_(const char* uplo, const char* t, const char* diag, const blas_int* n, const double* a, const blas_int* lda, double* x,
            const blas_int* incx, fchar_len, fchar_len, fchar_len);
// ---- BLAS level 3
void dgemm_(const char* ta, const char* tb, const blas_int* m, const blas_int* n, const blas_int* k, const double* alpha,
            const double* a, const blas_int* lda, const double* b, const blas_int* ldb, const double* beta, double* c,
            const blas_int* ldc, fchar_len, fchar_len);
void sgemm_(const char* ta, const char* tb, const blas_int* m, const blas_int* n, const blas_int* k, const float* alpha,
            const float* a, const blas_int* lda, const float* b, const blas_int* ldb, const float* beta, float* c,
            const blas_int* ldc, fchar_len, fchar_len);
void dsymm_(const char* side, const char* uplo, const blas_int* m, const blas_int* n, const double* alpha, const double* a,
            const blas_int* lda, const double* b, const blas_int* ldb, const double* beta, double* c, const blas_int* ldc,
            fchar_len, fchar_len);
void dsyrk_(const char* uplo, const char* t, const blas_int* n, const blas_int* k, const double* alpha, const double* a,
            const blas_int* lda, const double* beta, double* c, const blas_int* ldc, fchar_len, fchar_len);
// Float form of the rank-k update; like the double one it fills a single triangle of c.
void ssyrk_(const char* uplo, const char* t, const blas_int* n, const blas_int* k, const float* alpha, const float* a,
            const blas_int* lda, const float* beta, float* c, const blas_int* ldc, fchar_len, fchar_len);
void dtrmm_(const char* side, const char* uplo, const char* ta, const char* diag, const blas_int* m, const blas_int* n,
            const double* alpha, const double* a, const blas_int* lda, double* b, const blas_int* ldb, fchar_len, fchar_len,
            fchar_len, fchar_len);
void dtrsm_(const char* side, const char* uplo, const char* ta, const char* diag, const blas_int* m, const blas_int* n,
            const double* alpha, const double* a, const blas_int* lda, double* b, const blas_int* ldb, fchar_len, fchar_len,
            fchar_len, fchar_len);
// ---- LAPACK
void dpotrf_(const char* uplo, const blas_int* n, double* a, const blas_int* lda, blas_int* info, fchar_len);
// Replaces the uplo triangle of a by its Cholesky factor. In single precision a nearly singular
// matrix can fail here although the double form succeeds.
void spotrf_(const char* uplo, const blas_int* n, float* a, const blas_int* lda, blas_int* info, fchar_len);
void dpotri_(const char* uplo, const blas_int* n, double* a, const blas_int* lda, blas_int* info, fchar_len);
// Expects the factor left by spotrf_ with the same uplo, not the original matrix.
void spotri_(const char* uplo, const blas_int* n, float* a, const blas_int* lda, blas_int* info, fchar_len);
void dpotrs_(const char* uplo, const blas_int* n, const blas_int* nrhs, const double* a, const blas_int* lda, double* b,
             const blas_int* ldb, blas_int* info, fchar_len);
void dpptrf_(const char* uplo, const blas_int* n, double* ap, blas_int* info, fchar_len);
void dpptri_(const char* uplo, const blas_int* n, double* ap, blas_int* info, fchar_len);
// Solves from the packed factor made by dpptrf_, so uplo must match that call. ap is only read; b
// receives the solution.
void dpptrs_(const char* uplo, const blas_int* n, const blas_int* nrhs, const double* ap, double* b, const blas_int* ldb,
             blas_int* info, fchar_len);
void dtrtri_(const char* uplo, const char* diag, const blas_int* n, double* a, const blas_int* lda, blas_int* info, fchar_len,
             fchar_len);
void dlauum_(const char* uplo, const blas_int* n, double* a, const blas_int* lda, blas_int* info, fchar_len);
void dgetrf_(const blas_int* m, const blas_int* n, double* a, const blas_int* lda, blas_int* ipiv, blas_int* info);
void sgetrf_(const blas_int* m, const blas_int* n, float* a, const blas_int* lda, blas_int* ipiv, blas_int* info);
void dgetri_(const blas_int* n, double* a, const blas_int* lda, const blas_int* ipiv, double* work, const blas_int* lwork,
             blas_int* info);
// Needs both the factors and the pivots from sgetrf_. work is scratch of at least n floats, and
// lwork tells its length.
void sgetri_(const blas_int* n, float* a, const blas_int* lda, const blas_int* ipiv, float* work, const blas_int* lwork,
             blas_int* info);
void dgetrs_(const char* t, const blas_int* n, const blas_int* nrhs, const double* a, const blas_int* lda, const blas_int* ipiv,
             double* b, const blas_int* ldb, blas_int* info, fchar_len);
void dgesv_(const blas_int* n, const blas_int* nrhs, double* a, const blas_int* lda, blas_int* ipiv, double* b,
            const blas_int* ldb, blas_int* info);
void sgesv_(const blas_int* n, const blas_int* nrhs, float* a, const blas_int* lda, blas_int* ipiv, float* b,
            const blas_int* ldb, blas_int* info);
void dsytrf_(const char* uplo, const blas_int* n, double* a, const blas_int* lda, blas_int* ipiv, double* work,
             const blas_int* lwork, blas_int* info, fchar_len);
void dsytri_(const char* uplo, const blas_int* n, double* a, const blas_int* lda, const blas_int* ipiv, double* work,
             blas_int* info, fchar_len);
void dsytrs_(const char* uplo, const blas_int* n, const blas_int* nrhs, const double* a, const blas_int* lda,
             const blas_int* ipiv, double* b, const blas_int* ldb, blas_int* info, fchar_len);
void dsyev_(const char* jobz, const char* uplo, const blas_int* n, double* a, const blas_int* lda, double* w, double* work,
            const blas_int* lwork, blas_int* info, fchar_len, fchar_len);
// Float counterpart of dsyev_: w returns the eigenvalues, and a is overwritten whether or not
// vectors are wanted.
void ssyev_(const char* jobz, const char* uplo, const blas_int* n, float* a, const blas_int* lda, float* w, float* work,
            const blas_int* lwork, blas_int* info, fchar_len, fchar_len);
void dsyevd_(const char* jobz, const char* uplo, const blas_int* n, double* a, const blas_int* lda, double* w, double* work,
             const blas_int* lwork, blas_int* iwork, const blas_int* liwork, blas_int* info, fchar_len, fchar_len);
void dgesvd_(const char* jobu, const char* jobvt, const blas_int* m, const blas_int* n, double* a, const blas_int* lda,
             double* s, double* u, const blas_int* ldu, double* vt, const blas_int* ldvt, double* work, const blas_int* lwork,
             blas_int* info, fchar_len, fchar_len);
double dlamch_(const char* cmach, fchar_len);

// ---- OpenBLAS thread control
void openblas_set_num_threads(int);
// Reports the library's current limit, which is shared by the process rather than set per matrix
// or per call.
int openblas_get_num_threads(void);
/// The threading the library was built with: 0 sequential, 1 its own thread pool, 2 OpenMP.
int openblas_get_parallel(void);
}
}  // namespace kx::la::raw

namespace kx::la {

// Passing the addresses of its own by-value parameters lets callers give literals and expressions.
// The increments step through memory: with incx equal to the leading dimension of a column-major
// matrix, x runs along a row.
inline double ddot(blas_int n, const double* x, blas_int incx, const double* y, blas_int incy) { return raw::ddot_(&n, x, &incx, y, &incy); }
inline void daxpy(blas_int n, double a, const double* x, blas_int incx, double* y, blas_int incy) { raw::daxpy_(&n, &a, x, &incx, y, &incy); }
// A negative increment walks from the far end while the pointer still names the lowest address: n
// = 3, incx = -1 and incy = 1 copy x[2], x[1], x[0] into y[0], y[1], y[2].
inline void dcopy(blas_int n, const double* x, blas_int incx, double* y, blas_int incy) { raw::dcopy_(&n, x, &incx, y, &incy); }
inline void dscal(blas_int n, double a, double* x, blas_int incx) { raw::dscal_(&n, &a, x, &incx); }
// m and n describe a as stored, whatever t says. For m = 2 and n = 3, 'N' reads 3 elements of x
// and updates 2 of y; 'T' reads 2 and updates 3. With beta = 0, y needs no initial values.
inline void dgemv(char t, blas_int m, blas_int n, double alpha, const double* a, blas_int lda, const double* x, blas_int incx,
                  double beta, double* y, blas_int incy) {
    raw::dgemv_(&t, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy, 1);
}
// Reads only the triangle named by uplo, so the other half of a may hold unrelated data.
inline void dsymv(char uplo, blas_int n, double alpha, const double* a, blas_int lda, const double* x, blas_int incx, double beta,
                  double* y, blas_int incy) {
    raw::dsymv_(&uplo, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy, 1);
}
// x is both input and result. With diag 'U' the diagonal is taken as ones and not read, so
// something else may be stored there.
inline void dtrmv(char uplo, char t, char diag, blas_int n, const double* a, blas_int lda, double* x, blas_int incx) {
    raw::dtrmv_(&uplo, &t, &diag, &n, a, &lda, x, &incx, 1, 1, 1);
}
// Solves in place: x enters as the right-hand side and leaves as the solution. There is no test
// for singularity, so a zero on the diagonal must be ruled out beforehand.
inline void dtrsv(char uplo, char t, char diag, blas_int n, const double* a, blas_int lda, double* x, blas_int incx) {
    raw::dtrsv_(&uplo, &t, &diag, &n, a, &lda, x, &incx, 1, 1, 1);
}
// Rank-one update of the full matrix: a[i + j*lda] gains alpha * x[i] * y[j]. x has m elements and
// y has n.
inline void dger(blas_int m, blas_int n, double alpha, const double* x, blas_int incx, const double* y, blas_int incy, double* a,
                 blas_int lda) {
    raw::dger_(&m, &n, &alpha, x, &incx, y, &incy, a, &lda);
}
// Packed symmetric rank-one update. With uplo 'U', element (i, j), i <= j, counted from 0, sits at
// ap[i + j(j+1)/2]: for (1, 2) that is 1 + 3 = 4. Using the other uplo addresses different
// elements.
inline void dspr(char uplo, blas_int n, double alpha, const double* x, blas_int incx, double* ap) {
    raw::dspr_(&uplo, &n, &alpha, x, &incx, ap, 1);
}
// m, n and k are the sizes after transposition: c is m by n and k is the summed dimension. With ta
// 'T', a is therefore stored as k by m and lda must be at least k. c must not overlap a or b.
inline void dgemm(char ta, char tb, blas_int m, blas_int n, blas_int k, double alpha, const double* a, blas_int lda,
                  const double* b, blas_int ldb, double beta, double* c, blas_int ldc) {
    raw::dgemm_(&ta, &tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}
// Same shape rules as dgemm. Both matrices and both scalars are float, so double data has to be
// converted first.
inline void sgemm(char ta, char tb, blas_int m, blas_int n, blas_int k, float alpha, const float* a, blas_int lda,
                  const float* b, blas_int ldb, float beta, float* c, blas_int ldc) {
    raw::sgemm_(&ta, &tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}
// side tells where the symmetric matrix stands: 'L' makes a m by m and multiplies from the left,
// 'R' makes it n by n on the right. b is m by n in both cases.
inline void dsymm(char side, char uplo, blas_int m, blas_int n, double alpha, const double* a, blas_int lda, const double* b,
                  blas_int ldb, double beta, double* c, blas_int ldc) {
    raw::dsymm_(&side, &uplo, &m, &n, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}
// With t 'N', a is n by k and its product with its transpose is added; with 'T', a is k by n and
// the transpose comes first. Only the uplo triangle of c is written, so it must be mirrored before
// a routine that reads the full matrix uses it.
inline void dsyrk(char uplo, char t, blas_int n, blas_int k, double alpha, const double* a, blas_int lda, double beta, double* c,
                  blas_int ldc) {
    raw::dsyrk_(&uplo, &t, &n, &k, &alpha, a, &lda, &beta, c, &ldc, 1, 1);
}
// The product replaces b, so keep a copy if the old b is still needed. As in dsymm, side decides
// whether a is of order m or n.
inline void dtrmm(char side, char uplo, char ta, char diag, blas_int m, blas_int n, double alpha, const double* a, blas_int lda,
                  double* b, blas_int ldb) {
    raw::dtrmm_(&side, &uplo, &ta, &diag, &m, &n, &alpha, a, &lda, b, &ldb, 1, 1, 1, 1);
}
// Finds X with op(a) X = alpha b for side 'L', or X op(a) = alpha b for 'R', and stores it over b.
// It avoids forming an inverse; a zero diagonal isn't detected.
inline void dtrsm(char side, char uplo, char ta, char diag, blas_int m, blas_int n, double alpha, const double* a, blas_int lda,
                  double* b, blas_int ldb) {
    raw::dtrsm_(&side, &uplo, &ta, &diag, &m, &n, &alpha, a, &lda, b, &ldb, 1, 1, 1, 1);
}
// Returns 0 on success; a positive value k means that the leading block of order k isn't positive
// definite and the factorization stopped. The triangle opposite uplo keeps its old contents, so it
// isn't zero unless the caller clears it.
inline blas_int dpotrf(char uplo, blas_int n, double* a, blas_int lda) { blas_int info = 0; raw::dpotrf_(&uplo, &n, a, &lda, &info, 1); return info; }
// Takes the factor from dpotrf and overwrites it with the inverse, again in one triangle only. The
// factor is lost, so any dpotrs calls belong before this one.
inline blas_int dpotri(char uplo, blas_int n, double* a, blas_int lda) { blas_int info = 0; raw::dpotri_(&uplo, &n, a, &lda, &info, 1); return info; }
// The factor is const here, so one dpotrf can serve many calls with different right-hand sides.
// Each column of b is replaced by its solution.
inline blas_int dpotrs(char uplo, blas_int n, blas_int nrhs, const double* a, blas_int lda, double* b, blas_int ldb) {
    blas_int info = 0; raw::dpotrs_(&uplo, &n, &nrhs, a, &lda, b, &ldb, &info, 1); return info;
}
// Cholesky on packed storage, with the return value read as for dpotrf. A matrix of order 100
// takes 5050 elements instead of 10000.
inline blas_int dpptrf(char uplo, blas_int n, double* ap) { blas_int info = 0; raw::dpptrf_(&uplo, &n, ap, &info, 1); return info; }
inline blas_int dpptri(char uplo, blas_int n, double* ap) { blas_int info = 0; raw::dpptri_(&uplo, &n, ap, &info, 1); return info; }
// Inverts a triangular matrix in place. A positive return value k means that diagonal element k,
// counted from 1, is exactly zero.
inline blas_int dtrtri(char uplo, char diag, blas_int n, double* a, blas_int lda) {
    blas_int info = 0; raw::dtrtri_(&uplo, &diag, &n, a, &lda, &info, 1, 1); return info;
}
// Forms U U^T or L^T L over the triangle itself. Run on the result of dtrtri for a Cholesky
// factor, it completes the inverse that dpotri gives in one call.
inline blas_int dlauum(char uplo, blas_int n, double* a, blas_int lda) { blas_int info = 0; raw::dlauum_(&uplo, &n, a, &lda, &info, 1); return info; }
// ipiv needs min(m, n) entries and records successive row swaps counted from 1, not a permutation:
// 3, 3, 3 means swap rows 1 and 3, then rows 2 and 3. A positive return value marks an exactly
// zero pivot.
inline blas_int dgetrf(blas_int m, blas_int n, double* a, blas_int lda, blas_int* ipiv) {
    blas_int info = 0; raw::dgetrf_(&m, &n, a, &lda, ipiv, &info); return info;
}
// a and ipiv must come unchanged from the same dgetrf call. t 'T' solves the transposed system
// from the same factors.
inline blas_int dgetrs(char t, blas_int n, blas_int nrhs, const double* a, blas_int lda, const blas_int* ipiv, double* b, blas_int ldb) {
    blas_int info = 0; raw::dgetrs_(&t, &n, &nrhs, a, &lda, ipiv, b, &ldb, &info, 1); return info;
}
// Factors and solves in one step, leaving the LU factors in a and the solution in b. When the
// return value is positive, no solution has been computed.
inline blas_int dgesv(blas_int n, blas_int nrhs, double* a, blas_int lda, blas_int* ipiv, double* b, blas_int ldb) {
    blas_int info = 0; raw::dgesv_(&n, &nrhs, a, &lda, ipiv, b, &ldb, &info); return info;
}
inline blas_int sgesv(blas_int n, blas_int nrhs, float* a, blas_int lda, blas_int* ipiv, float* b, blas_int ldb) {
    blas_int info = 0; raw::sgesv_(&n, &nrhs, a, &lda, ipiv, b, &ldb, &info); return info;
}
// Call once with lwork = -1 to get the preferred size in work[0], then again with that much space;
// the first call leaves a alone. The minimum is n.
inline blas_int dgetri(blas_int n, double* a, blas_int lda, const blas_int* ipiv, double* work, blas_int lwork) {
    blas_int info = 0; raw::dgetri_(&n, a, &lda, ipiv, work, &lwork, &info); return info;
}
// For symmetric matrices that needn't be positive definite. Negative entries in ipiv mark 2 by 2
// pivot blocks, so ipiv can't be read as a plain swap list or given to dgetrs.
inline blas_int dsytrf(char uplo, blas_int n, double* a, blas_int lda, blas_int* ipiv, double* work, blas_int lwork) {
    blas_int info = 0; raw::dsytrf_(&uplo, &n, a, &lda, ipiv, work, &lwork, &info, 1); return info;
}
inline blas_int dsytrs(char uplo, blas_int n, blas_int nrhs, const double* a, blas_int lda, const blas_int* ipiv, double* b,
                       blas_int ldb) {
    blas_int info = 0; raw::dsytrs_(&uplo, &n, &nrhs, a, &lda, ipiv, b, &ldb, &info, 1); return info;
}
// work needs n elements and has no length argument, so nothing can check it. uplo must be the one
// used in dsytrf.
inline blas_int dsytri(char uplo, blas_int n, double* a, blas_int lda, const blas_int* ipiv, double* work) {
    blas_int info = 0; raw::dsytri_(&uplo, &n, a, &lda, ipiv, work, &info, 1); return info;
}
// Eigenvalues arrive in w in ascending order. With jobz 'V' the columns of a become the matching
// eigenvectors; with 'N' the used triangle is destroyed. lwork must be at least 3n - 1, which is
// 29 for n = 10.
inline blas_int dsyev(char jobz, char uplo, blas_int n, double* a, blas_int lda, double* w, double* work, blas_int lwork) {
    blas_int info = 0; raw::dsyev_(&jobz, &uplo, &n, a, &lda, w, work, &lwork, &info, 1, 1); return info;
}
// Divide and conquer buys speed with memory: for vectors and n = 10, work needs 1 + 60 + 200 = 261
// doubles and iwork 3 + 50 = 53 integers. A size query reports the two lengths in work[0] and
// iwork[0].
inline blas_int dsyevd(char jobz, char uplo, blas_int n, double* a, blas_int lda, double* w, double* work, blas_int lwork,
                       blas_int* iwork, blas_int liwork) {
    blas_int info = 0; raw::dsyevd_(&jobz, &uplo, &n, a, &lda, w, work, &lwork, iwork, &liwork, &info, 1, 1); return info;
}
// s holds min(m, n) singular values in descending order. vt is already transposed, so right
// singular vectors are its rows. The contents of a are destroyed unless jobu or jobvt asks for
// vectors there.
inline blas_int dgesvd(char jobu, char jobvt, blas_int m, blas_int n, double* a, blas_int lda, double* s, double* u,
                       blas_int ldu, double* vt, blas_int ldvt, double* work, blas_int lwork) {
    blas_int info = 0; raw::dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work, &lwork, &info, 1, 1); return info;
}
// Machine constants chosen by letter: 'E' gives the relative rounding unit, 'P' that value times
// the base, 'S' the smallest number whose reciprocal doesn't overflow.
inline double dlamch(char c) { return raw::dlamch_(&c, 1); }

}  // namespace kx::la
