// The APY G and G-inverse factors made in place, and the products, solves and reorderings
// with them; the dense factors and the file-order forms.
//
// The factors are applied block by block, never as a matrix of order nCore + nNoncore:
// one triangular BLAS call with the core block and one general product with Gpy, plus the
// scaling of the non-core rows by gyy.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "hinverse/factors.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::hinverse {

namespace {

// BLAS and LAPACK demand a leading dimension of at least 1, even for an empty block, so a count of
// 0 becomes 1.
blas_int ld_of(i8 n) { return static_cast<blas_int>(std::max<i8>(n, 1)); }

/// Stops when the record's blocks do not have the sizes of its counts.
void check_blocks(const apy::apy& a, const char* routine) {
    const i4 nc = a.nCore, ny = a.nNoncore;
    // Gpy may have any shape when there are no non-core animals, as it is not used then. gyy may
    // be longer than ny; the surplus is ignored.
    const bool ok = nc >= 0 && ny >= 0 && a.Gpp.rows() == nc && a.Gpp.cols() == nc &&
                    (ny == 0 || (a.Gpy.rows() == nc && a.Gpy.cols() == ny)) && a.gyy.size() >= ny;
    if (!ok) stop(std::string(routine) + ": the blocks of the APY record do not have its sizes");
}

/// Stops when the vectors of the storage hold fewer rows than the record's animals.
void check_rows(const apy::apy& a, i8 rows, const char* routine) {
    // The sum is taken in i8, since the two i4 counts together could overflow. More rows than
    // animals are accepted; the surplus rows are left untouched.
    if (rows < static_cast<i8>(a.nCore) + a.nNoncore)
        stop(std::string(routine) + ": the vector or block has fewer rows than the animals of the APY record");
}
void check_file_order(const apy::apy& a, i8 rows, const char* routine) {
    // iperm must have exactly one entry per animal, because its size sets how many rows the
    // reorderings below move.
    if (a.iperm.size() != static_cast<i8>(a.nCore) + a.nNoncore || rows < a.iperm.size())
        stop(std::string(routine) + ": the vector or block does not hold one row per animal of the APY record");
}

/// Row j of the non-core part (rows first..first+ny-1 of every column) times s(j) or / s(j).
void scale_rows(const apy::apy& a, r8* x, i8 ld, i4 ncol, i8 first, bool divide) {
    // `first` says where the non-core rows start: nCore in core-first storage, 0 in noncore-first
    // storage. gyy is indexed from 1, the raw column from 0.
    const i4 ny = a.nNoncore;
    for (i4 c = 0; c < ncol; ++c) {
        r8* col = x + c * ld + first;
        for (i4 j = 0; j < ny; ++j) col[j] = divide ? col[j] / a.gyy(j + 1) : col[j] * a.gyy(j + 1);
    }
}

void reorder_columns(r8* x, i8 ld, i4 ncol, i8 n, const auto& source_of) {
    // A permutation cannot be written over its own source, so each column is copied to t first and
    // source_of fills it again from there. One buffer serves the columns in turn.
    std::vector<r8> t(static_cast<std::size_t>(n));
    for (i4 c = 0; c < ncol; ++c) {
        r8* col = x + c * ld;
        std::copy(col, col + n, t.begin());
        source_of(col, t);
    }
}

void file_to_core_first(const apy::apy& a, r8* x, i8 ld, i4 ncol) {
    const i8 n = a.iperm.size();
    reorder_columns(x, ld, ncol, n, [&](r8* col, const std::vector<r8>& t) {
        // iperm(k) is the file row of the k-th animal in core-first order: with iperm = (3, 1, 2)
        // the column (10, 20, 30) becomes (30, 10, 20).
        for (i8 k = 1; k <= n; ++k) col[k - 1] = t[static_cast<std::size_t>(a.iperm(k) - 1)];
    });
}
void core_first_to_file(const apy::apy& a, r8* x, i8 ld, i4 ncol) {
    const i8 n = a.iperm.size();
    reorder_columns(x, ld, ncol, n, [&](r8* col, const std::vector<r8>& t) {
        // The inverse of file_to_core_first: reading and writing positions are swapped, so (30,
        // 10, 20) with iperm = (3, 1, 2) goes back to (10, 20, 30).
        for (i8 k = 1; k <= n; ++k) col[a.iperm(k) - 1] = t[static_cast<std::size_t>(k - 1)];
    });
}
/// Core-first <-> noncore-first: the first `lead` rows go after the other `rest`.
void rotate_rows(r8* x, i8 ld, i4 ncol, i4 lead, i4 rest) {
    for (i4 c = 0; c < ncol; ++c) {
        r8* col = x + c * ld;
        // With lead = 2 and rest = 3, (a, b, c, d, e) becomes (c, d, e, a, b). Calling it again
        // with the two counts exchanged undoes it.
        std::rotate(col, col + lead, col + lead + rest);
    }
}

}  // namespace

// ---- factorizations ------------------------------------------------------------------------

void CHOLESKY_APYG(apy::apy& a, i4& info, i4 nthreads, hinverse_context& ctx) {
    check_blocks(a, "CHOLESKY_APYG");
    const i4 nc = a.nCore, ny = a.nNoncore;
    info = la::dpotrf('L', nc, a.Gpp.data(), ld_of(nc));
    // Gpy and gyy are still as given at this point, but Gpp has been partly overwritten.
    if (info != 0) return;
    // Needs the finished Lpp. The loop below in turn needs the solved Gpy, whose column sums of
    // squares are the part of each variance explained by the core.
    if (ny > 0) la::dtrsm('L', 'L', 'N', 'N', nc, ny, 1.0, a.Gpp.data(), ld_of(nc), a.Gpy.data(), ld_of(nc));
    // Conditional variances; the first animal whose variance is not positive is found
    // after the loop, so no thread ever stops the run.
    ThreadRule rule = ctx.variance_rule;
    rule.cap = nthreads;
    // The work is measured as nCore * nNoncore in i8, because the product soon leaves the range of
    // i4: 50000 * 100000 is 5000000000.
    const int team = nthreads < 2 ? 1 : threads_for(static_cast<i8>(nc) * ny, rule);
    // ny + 1 stands for "none found". The min reduction gives the lowest failing index whatever
    // the number of threads.
    i4 first_bad = ny + 1;
#pragma omp parallel for schedule(static) num_threads(team) reduction(min : first_bad)
    for (i4 j = 1; j <= ny; ++j) {
        const r8* g = a.Gpy.col(j);
        r8 s = 0.0;
        for (i4 i = 0; i < nc; ++i) s += g[i] * g[i];
        const r8 m = a.gyy(j) - s;
        a.gyy(j) = m;
        // Written as a negated comparison so that a NaN variance is caught too; m <= 0.0 would let
        // it pass.
        if (!(m > 0.0)) first_bad = std::min(first_bad, j);
    }
    if (first_bad <= ny) {
        fio::write(io::STDOUT, "(A,I10,ES12.4)", "zero or negative Mendelian samplig=", first_bad, a.gyy(first_bad));
        // Values above nc point to non-core animal info - nc, while dpotrf's own positive values
        // stay within 1..nc. On this return gyy holds variances, not their square roots.
        info = nc + first_bad;
        return;
    }
    for (i4 j = 1; j <= ny; ++j) a.gyy(j) = std::sqrt(a.gyy(j));
}

// Makes a lower factor W in noncore-first order, with gyy as its leading diagonal, Gpy below it
// and Lp in the lower triangle of Gpp. The non-core block is diagonal, so eliminating it first
// keeps it diagonal. With gyy = 4, Gpy = 2, Gpp = 5 the result is 2, 1 and sqrt(5 - 1) = 2, and W
// W' returns 4, 2, 5.
void cholesky_ApyGi(apy::apy& a, i4& info) {
    check_blocks(a, "cholesky_ApyGi");
    const i4 nc = a.nCore, ny = a.nNoncore;
    // Tested for the whole vector before anything is changed; the negated comparison stops on NaN
    // as well.
    for (i4 j = 1; j <= ny; ++j)
        if (!(a.gyy(j) > 0.0)) stop("cholesky_ApyGi: too small Gyy - stop.");
    for (i4 j = 1; j <= ny; ++j) a.gyy(j) = std::sqrt(a.gyy(j));
    for (i4 j = 1; j <= ny; ++j) {
        // gyy already holds the square root here, so the loop over the square roots has to come
        // first.
        const r8 r = 1.0 / a.gyy(j);
        r8* g = a.Gpy.col(j);
        for (i4 i = 0; i < nc; ++i) g[i] *= r;
    }
    // Subtracts Gpy Gpy' from the lower triangle alone, which is the part dpotrf with 'L' reads.
    if (ny > 0 && nc > 0) la::dsyrk('L', 'N', nc, ny, -1.0, a.Gpy.data(), ld_of(nc), 1.0, a.Gpp.data(), ld_of(nc));
    // A nonzero info leaves the record unusable, since gyy, Gpy and Gpp have been overwritten by
    // then.
    info = la::dpotrf('L', nc, a.Gpp.data(), ld_of(nc));
}

// ---- products and solves -----------------------------------------------------------------------

namespace {
// One right-hand side goes through the level-2 forms (the same products, without the
// overhead of a matrix call on a single column).
void gemm(char t, i4 m, i4 ncol, i4 k, r8 alpha, const apy::apy& a, const r8* x, blas_int l, r8* y) {
    if (m <= 0 || k <= 0) return;
    if (ncol == 1)
        la::dgemv(t, t == 'T' ? k : m, t == 'T' ? m : k, alpha, a.Gpy.data(), ld_of(a.nCore), x, 1, 1.0, y, 1);
    else
        la::dgemm(t, 'N', m, ncol, k, alpha, a.Gpy.data(), ld_of(a.nCore), x, l, 1.0, y, l);
}
// Works on the first nCore rows from x. Only the lower triangle of Gpp is read, so whatever the
// factorization left above the diagonal does no harm; the same holds for trsm.
void trmm(char t, const apy::apy& a, r8* x, blas_int l, i4 ncol) {
    if (ncol == 1)
        la::dtrmv('L', t, 'N', a.nCore, a.Gpp.data(), ld_of(a.nCore), x, 1);
    else
        la::dtrmm('L', 'L', t, 'N', a.nCore, ncol, 1.0, a.Gpp.data(), ld_of(a.nCore), x, l);
}
void trsm(char t, const apy::apy& a, r8* x, blas_int l, i4 ncol) {
    if (ncol == 1)
        la::dtrsv('L', t, 'N', a.nCore, a.Gpp.data(), ld_of(a.nCore), x, 1);
    else
        la::dtrsm('L', 'L', t, 'N', a.nCore, ncol, 1.0, a.Gpp.data(), ld_of(a.nCore), x, l);
}
}  // namespace

void apyg_factor_times(const apy::apy& a, r8* x, i8 ld, i4 ncol, bool transposed) {
    check_blocks(a, "apyg_factor_times");
    check_rows(a, ld, "apyg_factor_times");
    const i4 nc = a.nCore, ny = a.nNoncore;
    if (ncol <= 0) return;
    r8* xp = x;
    r8* xy = x + nc;
    const blas_int l = ld_of(ld);
    if (!transposed) {  // x := L x
        // The order matters: xy needs the old xp, so trmm, which overwrites xp, comes last. With
        // Lpp = 2, Gpy = 1, gyy = 3 and x = (1, 1), xy becomes 3 and then 4, xp becomes 2.
        scale_rows(a, x, ld, ncol, nc, false);
        gemm('T', ny, ncol, nc, 1.0, a, xp, l, xy);  // xy += Gpy' xp
        trmm('N', a, xp, l, ncol);                   // xp := Lpp xp
    } else {  // x := L' x
        // Here xp needs the old xy, so the scaling comes last. The same numbers give xp = 2 + 1 =
        // 3 and xy = 3.
        trmm('T', a, xp, l, ncol);                   // xp := Lpp' xp
        gemm('N', nc, ncol, ny, 1.0, a, xy, l, xp);  // xp += Gpy xy
        scale_rows(a, x, ld, ncol, nc, false);
    }
}

void apygi_factor_solve(const apy::apy& a, r8* x, i8 ld, i4 ncol, bool transposed) {
    check_blocks(a, "apygi_factor_solve");
    check_rows(a, ld, "apygi_factor_solve");
    const i4 nc = a.nCore, ny = a.nNoncore;
    if (ncol <= 0) return;
    // Rows are noncore-first here, the order of the factor from cholesky_ApyGi, unlike the
    // core-first rows of apyg_factor_times.
    r8* xy = x;
    r8* xp = x + ny;
    const blas_int l = ld_of(ld);
    if (!transposed) {  // x := inv(W) x
        // Forward substitution: the solved xy is needed to correct xp. With gyy = 2, Gpy = 1, Lp =
        // 2 and x = (4, 6), xy = 2 and xp = (6 - 2) / 2 = 2.
        scale_rows(a, x, ld, ncol, 0, true);
        gemm('N', nc, ncol, ny, -1.0, a, xy, l, xp);  // xp -= Gpy xy
        trsm('N', a, xp, l, ncol);                    // xp := inv(Lp) xp
    } else {  // x := inv(W') x
        // Back substitution runs the other way, core part first: x = (4, 6) gives xp = 3, then xy
        // = (4 - 3) / 2 = 0.5.
        trsm('T', a, xp, l, ncol);                    // xp := inv(Lp') xp
        gemm('T', ny, ncol, nc, -1.0, a, xp, l, xy);  // xy -= Gpy' xp
        scale_rows(a, x, ld, ncol, 0, true);
    }
}

void apyg_factor_times_vector(const apy::apy& a, Vec<r8>& x) { apyg_factor_times(a, x.data(), x.size(), 1, false); }
void apyg_factor_times_matrix(const apy::apy& a, Mat<r8>& X) {
    apyg_factor_times(a, X.data(), X.rows(), static_cast<i4>(X.cols()), false);
}
void apyg_factor_ttimes_vector(const apy::apy& a, Vec<r8>& x) { apyg_factor_times(a, x.data(), x.size(), 1, true); }
void apyg_factor_ttimes_matrix(const apy::apy& a, Mat<r8>& X) {
    apyg_factor_times(a, X.data(), X.rows(), static_cast<i4>(X.cols()), true);
}
void apygi_factor_solve_vector(const apy::apy& a, Vec<r8>& x) { apygi_factor_solve(a, x.data(), x.size(), 1, false); }
void apygi_factor_solve_matrix(const apy::apy& a, Mat<r8>& X) {
    apygi_factor_solve(a, X.data(), X.rows(), static_cast<i4>(X.cols()), false);
}
void apygi_factor_solve_matrix2(const apy::apy& a, Mat<r8>& X) { apygi_factor_solve_matrix(a, X); }
void apygi_factor_tsolve_vector(const apy::apy& a, Vec<r8>& x) { apygi_factor_solve(a, x.data(), x.size(), 1, true); }
void apygi_factor_tsolve_matrix(const apy::apy& a, Mat<r8>& X) {
    apygi_factor_solve(a, X.data(), X.rows(), static_cast<i4>(X.cols()), true);
}

// ---- reorderings ------------------------------------------------------------------------------

void apy_core_first_to_noncore_first(const apy::apy& a, Vec<r8>& x) {
    check_rows(a, x.size(), "apy_core_first_to_noncore_first");
    rotate_rows(x.data(), x.size(), 1, a.nCore, a.nNoncore);
}
void apy_noncore_first_to_core_first(const apy::apy& a, Vec<r8>& x) {
    check_rows(a, x.size(), "apy_noncore_first_to_core_first");
    rotate_rows(x.data(), x.size(), 1, a.nNoncore, a.nCore);
}
void apy_file_order_to_core_first(const apy::apy& a, Vec<r8>& x) {
    check_file_order(a, x.size(), "apy_file_order_to_core_first");
    file_to_core_first(a, x.data(), x.size(), 1);
}
void apy_core_first_to_file_order(const apy::apy& a, Vec<r8>& x) {
    check_file_order(a, x.size(), "apy_core_first_to_file_order");
    core_first_to_file(a, x.data(), x.size(), 1);
}

// ---- dense factors and the file-order forms ---------------------------------------------------

void dense_factor_cholesky(densem& M, i4& info) {
    const i4 n = M.n;
    info = la::dpotrf('L', n, M.x.data(), ld_of(M.x.rows()));
    // dpotrf leaves the strict upper triangle as it was; clearing it makes M.x the factor itself
    // when read as a full matrix.
    for (i4 j = 2; j <= n; ++j)
        for (i4 i = 1; i < j; ++i) M.x(i, j) = 0.0;
}

namespace {
void check_dense(const densem& F, const Mat<r8>& B, const char* routine) {
    // F.x may be larger than n x n, which is why the callers pass its row count as leading
    // dimension and not n.
    if (F.n != B.rows() || F.x.rows() < F.n || F.x.cols() < F.n)
        stop(std::string(routine) + ": the order of the factor differs from the rows of the block");
}
}  // namespace

void dense_factor_times_matrix(const densem& F, Mat<r8>& B) {
    check_dense(F, B, "dense_factor_times_matrix");
    const i4 m = F.n, k = static_cast<i4>(B.cols());
    la::dtrmm('L', 'L', 'N', 'N', m, k, 1.0, F.x.data(), ld_of(F.x.rows()), B.data(), ld_of(m));
}

void dense_factor_tsolve_matrix(const densem& F, Mat<r8>& B) {
    check_dense(F, B, "dense_factor_tsolve_matrix");
    const i4 m = F.n, k = static_cast<i4>(B.cols());
    la::dtrsm('L', 'L', 'T', 'N', m, k, 1.0, F.x.data(), ld_of(F.x.rows()), B.data(), ld_of(m));
}

void dense_factor_times_matrix2(const densem& F, Mat<r8>& B) { dense_factor_times_matrix(F, B); }
void dense_factor_tsolve_matrix2(const densem& F, Mat<r8>& B) { dense_factor_tsolve_matrix(F, B); }

void apyg_factor_times_matrix_file_order(const apy::apy& a, Mat<r8>& B) {
    check_blocks(a, "apyg_factor_times_matrix_file_order");
    // The sizes must be tested before the first reordering, which reads iperm and B.
    check_file_order(a, B.rows(), "apyg_factor_times_matrix_file_order");
    const i4 c = static_cast<i4>(B.cols());
    file_to_core_first(a, B.data(), B.rows(), c);
    apyg_factor_times(a, B.data(), B.rows(), c, false);
    core_first_to_file(a, B.data(), B.rows(), c);
}

void apygi_factor_tsolve_matrix_file_order(const apy::apy& a, Mat<r8>& B) {
    check_blocks(a, "apygi_factor_tsolve_matrix_file_order");
    check_file_order(a, B.rows(), "apygi_factor_tsolve_matrix_file_order");
    const i4 c = static_cast<i4>(B.cols());
    const i8 r = B.rows();
    file_to_core_first(a, B.data(), r, c);
    // The solve expects noncore-first rows, so two reorderings lead in; afterwards they are undone
    // in reverse order, with the counts of the rotation exchanged.
    rotate_rows(B.data(), r, c, a.nCore, a.nNoncore);
    apygi_factor_solve(a, B.data(), r, c, true);
    rotate_rows(B.data(), r, c, a.nNoncore, a.nCore);
    core_first_to_file(a, B.data(), r, c);
}

}  // namespace kx::hinverse
