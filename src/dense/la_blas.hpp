// Timed BLAS/LAPACK wrappers of the dense linear-algebra layer.
//
// Vocabulary.  Every matrix argument is a plain column-major array of doubles with
// 1-based element (i,j) at offset (i-1) + (j-1)*ld; ld is the row count unless the
// routine takes it.  Orders are 32-bit.  Letters keep their BLAS/LAPACK meaning.
//
// The printing wrappers share one frame: a thread-count query (a parallel region whose
// master stores its team size, plus the math-library count, always 1), a wall-clock
// reading around the library call, and one timing line "(A,2I5,A,F10.4)":
//   label | math-library count | OpenMP count | " Elapsed omp_get_time: " | seconds.
// The counted wrappers (MYMULT family) print at most 51 lines per run and are silenced
// for good by one call with verbosity 0.  GETINVERSE and BLASINVERSESYM share one
// counter and print on the first three calls of the run.
//
// LAPACK failures never come back as success: each routine either stops with a message
// naming the failing routine, or, where it takes an optional status pointer, stores the
// status there (after its message) and lets the caller decide.
//
// State.  The routines that keep something between calls (the counted wrappers, the
// Cholesky inverses, the LU family) take an la_state& as their LAST argument; the forms
// without it are forwarders passing the process default la_default_state().
// Thread safety: one la_state serves one thread at a time; the default one is unguarded.
#pragma once

#include <string>
#include <string_view>

namespace kx::dense {

/// Thread counts reported on a timing line.
struct ThreadCounts {
    int mkl = 1;  ///< math-library count (always 1 in this system)
    int omp = 1;  ///< team size of a parallel region with the runtime's default
};

/// Saved state of a counted wrapper (MYMULT, MYMULTSYMM, MYMULT_MV, MYMULTSYMM_MV).
struct counted_state {
    int calls = 1;        ///< call counter, starts at 1, never reset
    bool print = true;    ///< print switch; off for good after verbosity 0 or call 51
    ThreadCounts counts;  ///< found by the first call
};

/// Module state of the dense wrapper layer: everything that outlives a call.
struct la_state {
    counted_state mymult, mymultsymm, mymult_mv, mymultsymm_mv;
    // Shared by GETINVERSE and BLASINVERSESYM.
    int inverse_call_count = 1;
    bool inverse_timing_on = true;
    ThreadCounts inverse_counts;
    // Settings of the LU family.
    int lu_threads = 4;    ///< team size the LU family's tag line reports
    int lu_verbosity = 0;  ///< > 0 enables the LU family's prints
};
/// The process default state.
la_state& la_default_state();

// ---- frame pieces
ThreadCounts thread_count_query();
void timing_line(std::string_view label, const ThreadCounts& c, double seconds);

// ---- math-library service routines (fixed answers)
int mkl_threads_stub();
void mkl_threads_store_stub(int& n);
int mkl_max_threads_stub();
bool mkl_present_stub();
void mkl_version_stub(std::string& text);  ///< blanks over the whole length
void mkl_version_text(std::string& text);  ///< blanks, then mkl_version_stub

// ---- product wrappers
void MMP(double* C, const double* M, int n, int m);       ///< C := M M' + C, M n x m
void MMP_MP(double* C, const double* M, int n, int m);    ///< C := M' M + C, M m x n
void dgemm_nn(int m, int n, int k, const double* A, const double* B, double* C);  ///< C := A B
/// The four matrix-vector wrappers run in fixed blocks (la_fixed.hpp), so y is bit for bit
/// the same on any thread count; the _MV forms work on copies of x and y.
/// y := A x (A n x n).  x and y may be the same array.
void MYMULT(const double* A, const double* x, int n, double* y, int verbosity, la_state& st);
/// y := A x from the upper triangle of A.  x and y may be the same array.
void MYMULTSYMM(const double* A, const double* x, int n, double* y, int verbosity, la_state& st);
void MYMULT_MV(const double* A, const double* x, int n, double* y, int verbosity, la_state& st);
void MYMULTSYMM_MV(const double* A, const double* x, int n, double* y, int verbosity, la_state& st);
inline void MYMULT(const double* A, const double* x, int n, double* y, int verbosity) {
    MYMULT(A, x, n, y, verbosity, la_default_state());
}
inline void MYMULTSYMM(const double* A, const double* x, int n, double* y, int verbosity) {
    MYMULTSYMM(A, x, n, y, verbosity, la_default_state());
}
inline void MYMULT_MV(const double* A, const double* x, int n, double* y, int verbosity) {
    MYMULT_MV(A, x, n, y, verbosity, la_default_state());
}
inline void MYMULTSYMM_MV(const double* A, const double* x, int n, double* y, int verbosity) {
    MYMULTSYMM_MV(A, x, n, y, verbosity, la_default_state());
}
/// C := A B from the lower triangle of A (A m x m, B and C m x n).
void MYDSYMMLL(const double* A, const double* B, double* C, int m, int n);
void MULTDSYMMATBLAS(const double* A, const double* B, double* C, int m, int n);
/// lower triangle of C := A A' + C (A n x k).
void MYDSYRKLN(const double* A, double* C, int n, int k);
void MULTDSYRKBLAS(const double* A, double* C, int n, int k);

void INTERFACE_BLAS_DGEMM(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
                          const double* B, int ldb, double beta, double* C, int ldc);
void INTERFACE_BLAS_DSYRK(char uplo, char trans, int n, int k, double alpha, const double* A, int lda, double beta,
                          double* C, int ldc);
void INTERFACE_BLAS_DSYMM(char side, char uplo, int m, int n, double alpha, const double* A, int lda, const double* B,
                          int ldb, double beta, double* C, int ldc);
void INTERFACE_BLAS_DTRMM(char side, char uplo, char transa, char diag, int m, int n, double alpha, const double* A,
                          int lda, double* B, int ldb);

/// Own loops: C := A B from the lower triangle of A; the old C is not read.
void dsymm_ll_direct(const double* A, const double* B, double* C, int m, int n);
/// Own loops: lower triangle of C := A A' + C; exactly zero multipliers are skipped.
void dsyrk_ln_direct(const double* A, double* C, int n, int k);

// ---- LAPACK wrappers
/// Cholesky inverse (lower triangle read), both triangles written; logdet = ln det A.
/// The factor and the inverse are made in fixed tiles (potrf_fixed, potri_fixed of
/// la_fixed.hpp), so the inverse is bit for bit the same on any thread count.
/// tol is not read; info is 0 on return (a failure stops).
void GETINVERSE(double* A, int n, double tol, int& info, double* logdet, la_state& st);
void BLASINVERSESYM(double* A, int n, double* logdet, la_state& st);
inline void GETINVERSE(double* A, int n, double tol, int& info, double* logdet = nullptr) {
    GETINVERSE(A, n, tol, info, logdet, la_default_state());
}
inline void BLASINVERSESYM(double* A, int n, double* logdet = nullptr) {
    BLASINVERSESYM(A, n, logdet, la_default_state());
}
/// Inverse of a packed lower triangle (column by column).
void BLASINVERSESYMP(double* AP, int n);
/// General inverse by LU.  A singular matrix stops the run.
void BLASINVERSE(double* A, int n);
/// Upper Cholesky factor A = U'U.  On failure the message is printed; with info given the
/// status is stored there and the caller decides, otherwise the run stops.
void GETCHOL(double* A, int n, int* info = nullptr);
/// Solves with the factor of GETCHOL; a failing solve stops unless info is given.
void chol_solve(const double* U, int n, const double* b, double* x, int* info = nullptr);
void INTERFACE_LAPACK_DPOTRS(char uplo, int n, int nrhs, const double* A, int lda, double* B, int ldb, int& info);
void INTERFACE_BLAS_DPOTRF(char uplo, int n, double* A, int lda, int& info);
void INTERFACE_BLAS_DTRTRI(char uplo, char diag, int n, double* A, int lda, int& info);
void INTERFACE_BLAS_DLAUUM(char uplo, int n, double* A, int lda, int& info);
/// Eigen decomposition (upper triangle read): A := eigenvectors, w ascending.  A failing
/// DSYEV stops unless info is given.
void MYEIGEN(double* A, double* w, int n, int* info = nullptr);
void INTERFACE_LAPACK_DSYEV(char jobz, char uplo, int n, double* A, int lda, double* w, int& info);
void INTERFACE_LAPACK_DGESVD(char jobu, char jobvt, int m, int n, double* A, int lda, double* s, double* U, int ldu,
                             double* VT, int ldvt, int& info);

}  // namespace kx::dense
