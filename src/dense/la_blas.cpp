// Timed BLAS/LAPACK wrappers: frame, product wrappers, LAPACK inverses and eigen/SVD.
#include "dense/la_blas.hpp"
#include "dense/la_fixed.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "util/array.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::dense {

// Wraps BLAS and LAPACK calls on column-major arrays, many of them with a thread-count query and a
// printed timing line. A timed wrapper gets its counts, reads the clock, runs the library call or
// fixed-block kernel, and reports through timing_line(). Counters and print switches live in an
// la_state, so the matrix-vector wrappers and Cholesky inverses fall silent after some calls; this
// function returns the shared one, built on first use. Factorizations overwrite their input and
// feed the next step, so GETCHOL has to run before chol_solve().
la_state& la_default_state() {
    static la_state s;
    return s;
}

// ---------------------------------------------------------------- frame

ThreadCounts thread_count_query() {
    ThreadCounts c;
    c.omp = threads_for(0, {.serial_below = 0});  // the default team
    c.mkl = mkl_threads_stub();
    return c;
}

void timing_line(std::string_view label, const ThreadCounts& c, double seconds) {
    fio::write(io::STDOUT, "(A,2I5,A,F10.4)", label, c.mkl, c.omp, " Elapsed omp_get_time: ", seconds);
}

// ---------------------------------------------------------------- service routines

int mkl_threads_stub() { return 1; }
void mkl_threads_store_stub(int& n) { n = 1; }
int mkl_max_threads_stub() { return mkl_threads_stub(); }
bool mkl_present_stub() { return true; }
void mkl_version_stub(std::string& text) { std::fill(text.begin(), text.end(), ' '); }
void mkl_version_text(std::string& text) {
    std::fill(text.begin(), text.end(), ' ');
    mkl_version_stub(text);
}

namespace {

constexpr const char* kDgemmLabel = "    Dgemm MKL #threads= ";

/// The "every call" frame: query, time the call, print.
template <class F>
void every_call(std::string_view label, F&& call) {
    // The counts are taken before the first clock reading, so the query is not part of the
    // reported seconds.
    const ThreadCounts c = thread_count_query();
    const double t0 = clk::wall_seconds();
    call();
    const double t1 = clk::wall_seconds();
    timing_line(label, c, t1 - t0);
}

/// The counted frame of the MYMULT family (at most 51 lines per routine and run).
template <class F>
void counted_call(counted_state& st, int verbosity, std::string_view label, F&& call) {
    // The counts are kept from the first call, so later lines repeat them even if the default team
    // size has changed since.
    if (st.calls == 1) st.counts = thread_count_query();
    // The switch is cleared before the call, so the call that passes 0 prints nothing either, and
    // no statement here turns it on again.
    if (verbosity == 0) st.print = false;
    double t0 = 0.0;
    if (st.print) t0 = clk::wall_seconds();
    call();
    const double t1 = clk::wall_seconds();
    if (st.print) timing_line(label, st.counts, t1 - t0);
    // The test sits after the print and before the increment: with calls at 51 the line still goes
    // out, then printing ends. The counter itself keeps running.
    if (st.calls > 50) st.print = false;
    ++st.calls;
}

// Tests the half-open ranges [x, x+n) and [y, y+n) for a common element. With n = 3, y = x + 2
// shares one element and gives true, while y = x + 3 only touches the end and gives false.
bool overlaps(const double* x, const double* y, int n) { return n > 0 && x < y + n && y < x + n; }

}  // namespace

// ---------------------------------------------------------------- products

void MMP(double* C, const double* M, int n, int m) {
    // The last factor 1.0 is beta, so the product is added to C, and C has to hold valid numbers
    // on entry. M is n x m, hence n as the leading dimension of both operands.
    every_call(kDgemmLabel, [&] { la::dgemm('n', 't', n, n, m, 1.0, M, n, M, n, 1.0, C, n); });
}

// Here M is m x n, so its leading dimension is m and the transpose goes on the first operand. No
// query, clock or printing is involved.
void MMP_MP(double* C, const double* M, int n, int m) { la::dgemm('t', 'n', n, n, m, 1.0, M, m, M, m, 1.0, C, n); }

void dgemm_nn(int m, int n, int k, const double* A, const double* B, double* C) {
    // With beta 0.0 BLAS does not read the old C, so it may be uninitialized.
    la::dgemm('n', 'n', m, n, k, 1.0, A, m, B, k, 0.0, C, m);
}

// The matrix-vector wrappers run in fixed blocks (la_fixed.hpp): the same result on any
// thread count.  y is cleared before the product; when x shares storage with y the product reads a copy.
template <bool Symm>
static void matvec_cleared(const double* A, const double* x, int n, double* y) {
    // Stays empty, without an allocation, unless x and y overlap. The copy has to be made before y
    // is cleared; otherwise a shared x would be zeroed before the product reads it.
    std::vector<double> xcopy;
    if (overlaps(x, y, n)) {
        xcopy.assign(x, x + n);
        x = xcopy.data();
    }
    if (n > 0) std::fill(y, y + n, 0.0);
    // Beta is 1.0, which is why y had to be cleared first. The vector is passed as an n x 1
    // matrix, and std::max(n, 1) keeps the leading dimensions at least 1 when n is 0.
    if constexpr (Symm) symm_fixed('U', n, 1, 1.0, A, std::max(n, 1), x, std::max(n, 1), 1.0, y, std::max(n, 1));
    else gemm_fixed('N', n, 1, n, 1.0, A, std::max(n, 1), x, std::max(n, 1), 1.0, y, std::max(n, 1));
}

// The overlap copy and the clearing of y run inside the timed callable, so their cost is part of
// the printed seconds.
void MYMULT(const double* A, const double* x, int n, double* y, int verbosity, la_state& st) {
    counted_call(st.mymult, verbosity, " Dgemv MKL #threads=", [&] { matvec_cleared<false>(A, x, n, y); });
}

// Has its own counter in st: silencing this routine leaves MYMULT printing, and the other way
// round.
void MYMULTSYMM(const double* A, const double* x, int n, double* y, int verbosity, la_state& st) {
    counted_call(st.mymultsymm, verbosity, " Dsymv MKL #threads=", [&] { matvec_cleared<true>(A, x, n, y); });
}

// x is copied into a work column X first, so y may be x.
template <bool Symm>
static void matvec_columns(counted_state& st, std::string_view label, const double* A, const double* x, int n,
                           double* y, int verbosity) {
    // The work columns are built outside the timed callable, so only the product is measured. A
    // negative n gives empty columns.
    std::vector<double> X(x, x + std::max(n, 0)), Y(std::max(n, 0), 0.0);
    const int ld = std::max(n, 1);
    counted_call(st, verbosity, label, [&] {
        if constexpr (Symm) symm_fixed('U', n, 1, 1.0, A, ld, X.data(), ld, 1.0, Y.data(), ld);
        else gemm_fixed('N', n, 1, n, 1.0, A, ld, X.data(), ld, 1.0, Y.data(), ld);
    });
    // y is first written here, after the product is complete and the clock has stopped.
    std::copy(Y.begin(), Y.end(), y);
}

void MYMULT_MV(const double* A, const double* x, int n, double* y, int verbosity, la_state& st) {
    matvec_columns<false>(st.mymult_mv, " Dgemm MKL #threads=", A, x, n, y, verbosity);
}

void MYMULTSYMM_MV(const double* A, const double* x, int n, double* y, int verbosity, la_state& st) {
    matvec_columns<true>(st.mymultsymm_mv, " Dsymm MKL #threads=", A, x, n, y, verbosity);
}

// The first 'L' puts A on the left, the second selects its lower triangle. Beta is 0.0, so C is
// pure output. A line is printed on every call, with no limit as in the counted wrappers.
void MYDSYMMLL(const double* A, const double* B, double* C, int m, int n) {
    every_call(" Multiplication DSYMM LAPACK MKL #threads=",
               [&] { la::dsymm('L', 'L', m, n, 1.0, A, std::max(m, 1), B, std::max(m, 1), 0.0, C, std::max(m, 1)); });
}
void MULTDSYMMATBLAS(const double* A, const double* B, double* C, int m, int n) { MYDSYMMLL(A, B, C, m, n); }

// Beta is 1.0, so C accumulates across calls and must be set beforehand. The strict upper triangle
// of C is neither read nor written.
void MYDSYRKLN(const double* A, double* C, int n, int k) {
    every_call(" Rank-k Update DSYRK LAPACK MKL #threads=",
               [&] { la::dsyrk('L', 'N', n, k, 1.0, A, std::max(n, 1), 1.0, C, std::max(n, 1)); });
}
void MULTDSYRKBLAS(const double* A, double* C, int n, int k) { MYDSYRKLN(A, C, n, k); }

// This and the next three wrappers pass their arguments through unchanged and untimed, so the
// caller answers for valid leading dimensions, also for empty matrices.
void INTERFACE_BLAS_DGEMM(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
                          const double* B, int ldb, double beta, double* C, int ldc) {
    la::dgemm(transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
}
void INTERFACE_BLAS_DSYRK(char uplo, char trans, int n, int k, double alpha, const double* A, int lda, double beta,
                          double* C, int ldc) {
    la::dsyrk(uplo, trans, n, k, alpha, A, lda, beta, C, ldc);
}
void INTERFACE_BLAS_DSYMM(char side, char uplo, int m, int n, double alpha, const double* A, int lda, const double* B,
                          int ldb, double beta, double* C, int ldc) {
    la::dsymm(side, uplo, m, n, alpha, A, lda, B, ldb, beta, C, ldc);
}
// B is both operand and result; the caller has to keep a copy if the old B is still needed.
void INTERFACE_BLAS_DTRMM(char side, char uplo, char transa, char diag, int m, int n, double alpha, const double* A,
                          int lda, double* B, int ldb) {
    la::dtrmm(side, uplo, transa, diag, m, n, alpha, A, lda, B, ldb);
}

// C(1:m,j) = A B(1:m,j) with A(i,k), i >= k, the stored triangle.  Walking k from m down,
// C(k,j) is assigned (t1 A(k,k) + t2) before any row above it is touched, and rows below k
// were assigned at an earlier k, so the old C is never read.
void dsymm_ll_direct(const double* A, const double* B, double* C, int m, int n) {
    const i8 ld = std::max(m, 1);
    const MatView<const double> a(A, m, m, ld), bm(B, m, n, ld);
    const MatView<double> cm(C, m, n, ld);
    for (int j = 1; j <= n; ++j) {
        const double* b = bm.col_ptr(j);
        double* c = cm.col_ptr(j);
        for (int k = m; k >= 1; --k) {
            // Column k of the triangle serves twice: times B(k,j) it adds to the rows below, and
            // as the mirrored row k it is summed into t2. With A = [2 1; 1 3] and b = (1, 1), k =
            // 2 sets c2 = 3, then k = 1 raises c2 to 4 and sets c1 = 2 + 1 = 3. C must not overlap
            // B, since b is read again after c has been written.
            const double t1 = b[k - 1];
            double t2 = 0.0;
            for (int i = k + 1; i <= m; ++i) {
                c[i - 1] += t1 * a(i, k);
                t2 += b[i - 1] * a(i, k);
            }
            c[k - 1] = t1 * a(k, k) + t2;
        }
    }
}

void dsyrk_ln_direct(const double* A, double* C, int n, int k) {
    const i8 ld = std::max(n, 1);
    const MatView<const double> am(A, n, k, ld);
    const MatView<double> cm(C, n, n, ld);
    for (int j = 1; j <= n; ++j) {
        double* c = cm.col_ptr(j);
        for (int l = 1; l <= k; ++l) {
            const double* al = am.col_ptr(l);
            const double a = al[j - 1];
            // Skipping also means that an infinity or NaN elsewhere in column l does not reach C
            // through a zero multiplier.
            if (a == 0.0) continue;  // a NaN is not zero and is applied
            for (int i = j; i <= n; ++i) c[i - 1] += al[i - 1] * a;
        }
    }
}

// ---------------------------------------------------------------- LAPACK wrappers

namespace {

[[noreturn]] void stop_with_status(std::string_view text, int info) {
    stop(fio::list_text(text, info));
}

/// Cholesky inverse shared by GETINVERSE and BLASINVERSESYM.
void chol_inverse(double* A, int n, double* logdet, bool always_logdet, la_state& st) {
    // The counter is shared, so whichever of the two inverse routines runs first supplies the
    // counts for both.
    if (st.inverse_call_count == 1) st.inverse_counts = thread_count_query();
    double t0 = 0.0;
    if (st.inverse_timing_on) t0 = clk::wall_seconds();
    const int ld = std::max(n, 1);
    // The factor and the inverse in fixed tiles: the same bits on any thread count.
    int info = potrf_fixed(n, A, ld);
    if (info != 0) stop_with_status("Matrix not positive-definte - info", info);
    const MatView<double> a(A, n, n, ld);
    double ld_sum = 0.0;
    // The sum has to be taken between the two steps, while the diagonal still holds the factor;
    // potri_fixed overwrites it with the inverse. As det A is the squared product of the l(i,i), a
    // matrix diag(4, 9) has the factor diagonal 2, 3 and gives ln 4 + ln 9 = ln 36.
    if (always_logdet || logdet != nullptr) {
        for (int i = 1; i <= n; ++i) {
            const double lii = a(i, i);
            ld_sum += std::log(lii * lii);
        }
    }
    info = potri_fixed(n, A, ld);  // both triangles
    if (info != 0) stop_with_status("Matrix not positive-definte - info", info);
    const double t1 = clk::wall_seconds();
    if (st.inverse_timing_on) timing_line("    Inverse LAPACK MKL dpotrf/i  #threads=", st.inverse_counts, t1 - t0);
    // Tested before the increment, so the third call prints and then switches the timing off.
    if (st.inverse_call_count > 2) st.inverse_timing_on = false;
    ++st.inverse_call_count;
    // Stored only after both steps succeeded; for n = 0 the value is 0.
    if (logdet != nullptr) *logdet = ld_sum;
}

/// LAPACK workspace length from a query result: trunc(work(1)), at least 0 (1 allocated).
int query_length(double w) { return std::max(static_cast<int>(w), 0); }

}  // namespace

void GETINVERSE(double* A, int n, double /*tol*/, int& info, double* logdet, la_state& st) {
    chol_inverse(A, n, logdet, true, st);
    // Reached only on success, because chol_inverse() stops the run on a nonzero status.
    info = 0;
}

void BLASINVERSESYM(double* A, int n, double* logdet, la_state& st) { chol_inverse(A, n, logdet, false, st); }

void BLASINVERSESYMP(double* AP, int n) {
    const ThreadCounts c = thread_count_query();
    fio::print("Inverse LAPACK MKL #threads=", c.omp, c.mkl);
    // Factor and inverse share AP, which holds n(n+1)/2 elements, 6 for n = 3. The second call
    // needs the factor left by the first.
    if (la::dpptrf('L', n, AP) != 0) stop(" error in inverse");
    if (la::dpptri('L', n, AP) != 0) stop(" error in inverse");
}

void BLASINVERSE(double* A, int n) {
    const ThreadCounts c = thread_count_query();
    fio::print("   Inverse LAPACK MKL #threads=", c.mkl, c.omp);
    const int ld = std::max(n, 1);
    // Carries the row interchanges from dgetrf to dgetri, so it must stay unchanged between the
    // two calls.
    std::vector<blas_int> ipiv(static_cast<std::size_t>(std::max(n, 1)));
    std::vector<double> work(static_cast<std::size_t>(std::max(n, 1)));
    if (la::dgetrf(n, n, A, ld, ipiv.data()) != 0) stop(" wrong inverse from blas");
    // A length of -1 only asks for the best workspace size, returned in work[0]; the factor in A
    // is left alone. That is why work has at least one element even for n = 0.
    if (la::dgetri(n, A, ld, ipiv.data(), work.data(), -1) != 0) stop(" wrong inverse from blas");
    const int lwork = std::max(query_length(work[0]), 1);
    work.assign(static_cast<std::size_t>(lwork), 0.0);
    // DGETRF has already caught an exact zero pivot; the status is still checked so that a
    // failure can never come back as an inverse.
    if (la::dgetri(n, A, ld, ipiv.data(), work.data(), lwork) != 0) stop(" wrong inverse from blas");
}

void GETCHOL(double* A, int n, int* info) {
    // Only the upper triangle is replaced by the factor; the strict lower part keeps the entries
    // of the old A, so the result is not a clean triangular matrix.
    const int st = la::dpotrf('U', n, A, std::max(n, 1));
    if (st == 0) {
        if (info) *info = 0;
        return;
    }
    // Without a status pointer the caller could not learn of the failure, so the run ends here.
    if (info == nullptr) stop(" DPOTRF matrix non-positive definite");
    fio::print("DPOTRF matrix non-positive definite");
    *info = st;
}

void chol_solve(const double* U, int n, const double* b, double* x, int* info) {
    // dpotrs overwrites its right-hand side with the solution, so b is copied and the solve works
    // in x.
    if (n > 0) std::copy(b, b + n, x);
    // U must come from a factorization that reported 0. DPOTRS reports only illegal arguments, not
    // a bad factor.
    const int st = la::dpotrs('U', n, 1, U, std::max(n, 1), x, std::max(n, 1));
    if (info) *info = st;
    else if (st != 0) stop_with_status("chol_solve: DPOTRS failed, info=", st);
}

// Like the three wrappers below, this returns the status without a message or a stop, so the
// caller has to look at info.
void INTERFACE_LAPACK_DPOTRS(char uplo, int n, int nrhs, const double* A, int lda, double* B, int ldb, int& info) {
    info = la::dpotrs(uplo, n, nrhs, A, lda, B, ldb);
}
// DPOTRF, DTRTRI and DLAUUM called in this order on one triangle give a Cholesky inverse: factor,
// invert the factor, multiply it by its transpose.
void INTERFACE_BLAS_DPOTRF(char uplo, int n, double* A, int lda, int& info) { info = la::dpotrf(uplo, n, A, lda); }
void INTERFACE_BLAS_DTRTRI(char uplo, char diag, int n, double* A, int lda, int& info) { info = la::dtrtri(uplo, diag, n, A, lda); }
void INTERFACE_BLAS_DLAUUM(char uplo, int n, double* A, int lda, int& info) { info = la::dlauum(uplo, n, A, lda); }

void MYEIGEN(double* A, double* w, int n, int* info) {
    const ThreadCounts c = thread_count_query();
    const double t0 = clk::wall_seconds();
    const int ld = std::max(n, 1);
    // Eigenvectors by divide and conquer (the same results as DSYEV, in a fraction of its
    // time for large orders).
    double q = 0.0;
    blas_int iq = 0;
    // DSYEVD needs a real and an integer workspace, and both lengths are asked for in this one
    // query; A is still intact afterwards.
    int st = la::dsyevd('V', 'U', n, A, ld, w, &q, -1, &iq, -1);
    if (st == 0) {
        std::vector<double> work(static_cast<std::size_t>(std::max(query_length(q), 1)));
        std::vector<blas_int> iwork(static_cast<std::size_t>(std::max<blas_int>(iq, 1)));
        st = la::dsyevd('V', 'U', n, A, ld, w, work.data(), static_cast<int>(work.size()), iwork.data(),
                        static_cast<blas_int>(iwork.size()));
    }
    const double t1 = clk::wall_seconds();
    // The time covers the workspace query and allocation as well as the solve, and the line is
    // printed on failure too, before the status is handled.
    timing_line(" Eigenvalue Decomposition DSYEV LAPACK MKL #threads=", c, t1 - t0);
    if (info) *info = st;
    else if (st != 0) stop_with_status("MYEIGEN: DSYEV failed, info=", st);
}

void INTERFACE_LAPACK_DSYEV(char jobz, char uplo, int n, double* A, int lda, double* w, int& info) {
    const ThreadCounts c = thread_count_query();
    const double t0 = clk::wall_seconds();
    double q = 0.0;
    info = la::dsyev(jobz, uplo, n, A, lda, w, &q, -1);
    // A failed query skips the solve and its status goes on to the message below. This wrapper
    // never stops the run itself.
    if (info == 0) {
        std::vector<double> work(static_cast<std::size_t>(std::max(query_length(q), 1)));
        info = la::dsyev(jobz, uplo, n, A, lda, w, work.data(), static_cast<int>(work.size()));
    }
    if (info != 0) fio::print("   Eigenvalues were not calculated; DSYEV finished with an error=", info);
    const double t1 = clk::wall_seconds();
    timing_line(" Eigenvalue Decomposition DSYEV LAPACK MKL #threads=", c, t1 - t0);
}

void INTERFACE_LAPACK_DGESVD(char jobu, char jobvt, int m, int n, double* A, int lda, double* s, double* U, int ldu,
                             double* VT, int ldvt, int& info) {
    const ThreadCounts c = thread_count_query();
    const double t0 = clk::wall_seconds();
    double q = 0.0;
    // The query leaves A alone; the second call destroys its contents, so a caller who needs A
    // afterwards must copy it.
    info = la::dgesvd(jobu, jobvt, m, n, A, lda, s, U, ldu, VT, ldvt, &q, -1);
    const int lwork = query_length(q);
    // Printed on every call, before the query status is tested.
    fio::print("   DGESVD: memory needed=", lwork);
    if (info == 0) {
        std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
        info = la::dgesvd(jobu, jobvt, m, n, A, lda, s, U, ldu, VT, ldvt, work.data(), std::max(lwork, 1));
    }
    if (info != 0) fio::print("   Singular values were not calculated; DGESV finished with an error=", info);
    const double t1 = clk::wall_seconds();
    timing_line("    Singular Value Decomposition DGESV LAPACK MKL #threads=", c, t1 - t0);
}

}  // namespace kx::dense
