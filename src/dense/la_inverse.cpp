// Own generalized inverses and the LU / symmetric indefinite families.
#include "dense/la_inverse.hpp"
#include "dense/detail/la_access.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dense/la_blas.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::dense {

namespace {

using sz = std::size_t;
using la_detail::ldof;
using MV = MatView<double>;
using CMV = MatView<const double>;

}  // namespace

// ---------------------------------------------------------------- ginv2
//
// Glossary: a holds L (lower, left-looking Cholesky), then X = L^-1, then X'X.
// w is the running sum -sum_c L(i,c) X(c,j) of the forward substitution.

void ginv2(double* A, int n, double tol, int& rank) {
    // The comparison is negated so that a NaN tolerance is refused along with zero and negative
    // ones.
    if (!(tol > 0.0)) stop(fio::list_text("ginv2: tolerance must be positive, tol=", tol));
    const double t0 = clk::cpu_seconds();
    const MV a(A, n, n, ldof(n));
    rank = n;
    // 1. Cholesky with dropped pivots: a(j:n,j) -= a(j:n,k) a(j,k), k < j.
    for (int j = 1; j <= n; ++j) {
        double* aj = &a(1, j);
        // Column j is brought up to date with the earlier columns only when its turn comes, so the
        // columns to its right still hold input values. Only rows j and below are written; the
        // strict upper triangle keeps its input until the final mirroring.
        for (int k = 1; k < j; ++k) {
            const double ajk = a(j, k);
            if (ajk == 0.0) continue;  // a zeroed (dropped) column adds nothing
            const double* ak = &a(1, k);
            for (int i = j; i <= n; ++i) aj[i - 1] -= ak[i - 1] * ajk;
        }
        const double d = aj[j - 1];
        // A pivot this close to zero marks a column that depends on the earlier ones. For A = [4
        // 2; 2 1] the first column becomes (2, 1), the second pivot is 1 - 1*1 = 0, and its column
        // is cleared, leaving rank 1. A pivot at -tol or below stops the run instead, because a
        // semi-definite matrix yields negative pivots only through rounding.
        if (std::fabs(d) < tol) {
            for (int i = j; i <= n; ++i) aj[i - 1] = 0.0;
            --rank;
        } else if (d < 0.0) {
            stop(fio::list_text("ginv2: Negative pivot:", j, d));
        } else {
            const double r = std::sqrt(d);
            aj[j - 1] = r;
            for (int i = j + 1; i <= n; ++i) aj[i - 1] /= r;
        }
    }
    // 2. X = L^-1 column by column; dropped columns stay zero.
    std::vector<double> w(static_cast<sz>(std::max(n, 0)) + 1);
    // X overwrites L in place. This works because columns go left to right: the solve for column j
    // reads L in columns j and later, and none of those past j has been replaced yet.
    for (int j = 1; j <= n; ++j) {
        double* xj = &a(1, j);
        if (xj[j - 1] == 0.0) {
            for (int i = j + 1; i <= n; ++i) xj[i - 1] = 0.0;
            continue;
        }
        xj[j - 1] = 1.0 / xj[j - 1];
        for (int i = j + 1; i <= n; ++i) w[i] = 0.0;
        // Pass c folds the finished X(c,j) into w and then solves row c+1. In the first pass, c =
        // j, lc and xj are the same column, so all of L below the diagonal must be read into w
        // before the first new entry is stored.
        for (int c = j; c <= n - 1; ++c) {
            const double x = xj[c - 1];
            if (x != 0.0) {
                const double* lc = &a(1, c);
                for (int i = c + 1; i <= n; ++i) w[i] -= lc[i - 1] * x;
            }
            const double lcc = a(c + 1, c + 1);
            // A zero diagonal marks a dropped row. Its X entry becomes zero instead of a division
            // by zero, and the next pass then skips it.
            xj[c] = lcc != 0.0 ? w[c + 1] / lcc : 0.0;
        }
    }
    // 3. X'X in the lower triangle: a(i,j) = sum_{k=i..n} a(k,j) a(k,i), rows ascending.
    for (int j = 1; j <= n; ++j) {
        // This is in place too: a(i,j) needs only rows i and below of columns j and i, so with i
        // ascending no later sum reads an overwritten entry. For [4 2; 2 1], X has the single
        // entry 1/2 and the result is [1/4 0; 0 0].
        double* xj = &a(1, j);
        for (int i = j; i <= n; ++i) {
            const double* xi = &a(1, i);
            double s = 0.0;
            for (int k = i; k <= n; ++k) s += xj[k - 1] * xi[k - 1];
            xj[i - 1] = s;
        }
    }
    for (int j = 1; j <= n; ++j)
        for (int i = j + 1; i <= n; ++i) a(j, i) = a(i, j);
    const double t1 = clk::cpu_seconds();
    fio::write(io::STDOUT, "(A,F0.3)", "    Inverse by ginv2 elapsed time: ", t1 - t0);
}

// ---------------------------------------------------------------- invrt

void invrt(double* A, int ld, int n, int* info) {
    if (n > ld) stop(" MATRIX DIMENSION IN INVRT LARGER THAN DECLARED");
    if (info) *info = 0;
    const MV a(A, n, n, ldof(ld));
    // Step i exchanges row i and column i in place, so after n steps the block holds the inverse
    // without a second matrix. For [2 1; 1 1] the first step leaves [0.5 -0.5; 0.5 0.5] and the
    // second [1 -1; -1 2].
    for (int i = 1; i <= n; ++i) {
        const double c = a(i, i);
        // Pivots are taken from the diagonal in order with no row exchange, so even an invertible
        // matrix such as [0 1; 1 0] is turned away at i = 1. The sign does not matter, only the
        // magnitude.
        if (std::fabs(c) < 1e-12) {
            // Carrying on with a replaced pivot would return something that is no inverse.
            if (info == nullptr) stop(" Matrix not positive definite (diagonal=0) in subr invrt");
            fio::print("Matrix not positive definite (diagonal=0) in subr invrt");
            *info = i;
            return;
        }
        const double s = 1.0 / c;
        double* ai = &a(1, i);
        for (int r = 1; r <= n; ++r) ai[r - 1] *= s;
        ai[i - 1] = s;
        for (int k = 1; k <= n; ++k) {
            if (k == i) continue;
            double* ak = &a(1, k);
            // The multiplier is saved first because the column update overwrites it. Row i then
            // needs its own assignment: ai[i-1] already holds s, so the loop leaves e - e*s there,
            // where the exchange step requires -e*s.
            const double e = ak[i - 1];
            if (e == 0.0) continue;
            for (int r = 1; r <= n; ++r) ak[r - 1] -= e * ai[r - 1];
            ak[i - 1] = -(e * s);
        }
    }
}

// ---------------------------------------------------------------- packed sweep
//
// Glossary: mark(k) = stage at which row k was swept (0: not yet); diag = current diagonal
// kept apart from the packed triangle; w = pivot row k; q = 1/p.

std::int64_t index_packed(int i, int j, int n) {
    // Row lo starts after the lo-1 shorter rows above it. For n = 4, (2,3) gives 3 + 1*4 - 1 = 6:
    // row 1 takes positions 1 to 4 and (2,2) takes 5. Ordering i and j first makes (3,2) land on
    // the same element.
    const std::int64_t lo = std::min(i, j), hi = std::max(i, j);
    return hi + (lo - 1) * static_cast<std::int64_t>(n) - lo * (lo - 1) / 2;
}

namespace {

// Switched is false for dkmxhf, which fixes say at true whatever report holds, and true for
// dkmxhf_switched, which obeys report. The arithmetic is the same for both.
template <bool Switched>
void sweep_packed(double* a1, double& L, double tol, int& r, int n, bool report) {
    const bool say = !Switched || report;
    auto A = [&](int i, int j) -> double& { return a1[index_packed(i, j, n) - 1]; };
    if (n <= 0) {
        r = 0;
        L = 0.0;
        return;
    }
    if (n == 1) {
        const double d = a1[0];
        if (d > tol) {
            L = std::log(d);
            a1[0] = 1.0 / d;
            r = 1;
        } else {
            a1[0] = 0.0;
            r = 0;
            L = 0.0;
        }
        return;
    }
    L = 0.0;
    std::vector<int> mark(static_cast<sz>(n) + 1, 0);
    std::vector<double> diag(static_cast<sz>(n) + 1), w(static_cast<sz>(n) + 1);
    // From here diag is the authority for the diagonal. The packed diagonal entries go stale
    // during the sweeps and are rewritten only at the end.
    for (int i = 1; i <= n; ++i) diag[i] = A(i, i);
    int negatives = 0;
    bool full = true;
    for (int s = 1; s <= n; ++s) {
        int k = 0;
        double m = 0.0;
        // The largest remaining diagonal magnitude is chosen, ties going to the lowest index
        // because the comparison is strict. A NaN diagonal fails the comparison and is never
        // picked.
        for (int i = 1; i <= n; ++i)
            if (mark[i] == 0 && std::fabs(diag[i]) > m) {
                m = std::fabs(diag[i]);
                k = i;
            }
        // With tol at zero or above, this also catches the case where no candidate was found and k
        // is still 0, so the code below can rely on a valid k. The stages completed so far are the
        // rank.
        if (m <= tol) {
            r = s - 1;
            full = false;
            break;
        }
        const double p = diag[k];
        if (std::fabs(p) < 1e-5 && say) fio::print("small pivot ", s, p);
        mark[k] = s;
        L += std::log(std::fabs(p));
        if (p < 0.0) {
            ++negatives;
            if (say) fio::print("negative pivot, ignore sign for log det", s, k, p);
        }
        const double q = 1.0 / p;
        // The pivot column is copied because its packed entries are replaced further down. The
        // zero at k keeps the pivot out of the update.
        for (int j = 1; j <= n; ++j) w[j] = j == k ? 0.0 : A(j, k);
        // Swept and unswept rows get the same update, a(j,l) -= w(j) w(l) / p, because swept
        // diagonals are stored negated. For [4 2; 2 3] stage 1 pivots on 4 and leaves diagonal
        // (-0.25, 2) with off-diagonal 0.5; stage 2 pivots on 2 and leaves (-0.375, -0.5) with
        // 0.25. Negated, that is the inverse, and L = ln 4 + ln 2 = ln 8.
        for (int j = 1; j <= n; ++j) {
            if (j == k || w[j] == 0.0) continue;
            const double t = w[j] * q;
            diag[j] -= w[j] * t;
            // row j of the packed triangle, columns l > j, is contiguous
            double* row = &A(j, j);
            for (int l = j + 1; l <= n; ++l) {
                if (l == k) continue;
                row[l - j] -= w[l] * t;
            }
        }
        for (int j = 1; j <= n; ++j)
            if (j != k) A(j, k) = w[j] * q;
        diag[k] = -q;
    }
    // The sweeps build minus the inverse, so both branches flip the sign while putting diag back
    // into the triangle.
    if (full) {
        r = n;
        for (int i = 1; i <= n; ++i) {
            double* row = &A(i, i);
            row[0] = -diag[i];
            for (int l = i + 1; l <= n; ++l) row[l - i] = -row[l - i];
        }
    } else {
        // After an early stop only the swept rows and columns hold an inverse, that of their own
        // principal block. Any entry whose row or column was not swept is still a Schur remainder
        // and is set to zero.
        for (int i = 1; i <= n; ++i) {
            double* row = &A(i, i);
            if (mark[i] == 0) {
                for (int l = i; l <= n; ++l) row[l - i] = 0.0;
            } else {
                row[0] = -diag[i];
                for (int l = i + 1; l <= n; ++l) row[l - i] = mark[l] == 0 ? 0.0 : -row[l - i];
            }
        }
        if (say) fio::write(io::STDOUT, "(A,I5,A,I5)", "Generalised inverse of matrix with order =", n, "   and rank =", r);
    }
    if (negatives > 0 && say) {
        fio::print("no. of negative pivots =", negatives);
        // The sum holds ln|det|. Pivots -2 and -3 still give the right ln 6, but an odd number of
        // negative pivots means a negative determinant, which has no real logarithm.
        if (negatives % 2 == 1) fio::print("dkmxhf : uneven no. of negative pivots", " - log determinant not correct !");
    }
}

}  // namespace

void dkmxhf(double* a, double& logdet, double tol, int& rank, int n, bool report) {
    sweep_packed<false>(a, logdet, tol, rank, n, report);
}

void dkmxhf_switched(double* a, double& logdet, double tol, int& rank, int n, bool report) {
    sweep_packed<true>(a, logdet, tol, rank, n, report);
}

void ginv_dkmxhf(double* A, int n, int& rank, double& logdet, double tol) {
    const MV a(A, n, n, ldof(n));
    // The product is formed in 64 bits: n(n+1) exceeds a 32-bit int from n = 46341 on, although
    // its half would still fit there.
    const std::int64_t np = n > 0 ? static_cast<std::int64_t>(n) * (n + 1) / 2 : 0;
    std::vector<double> packed(static_cast<sz>(np));
    for (int i = 1; i <= n; ++i)
        for (int j = i; j <= n; ++j) packed[index_packed(i, j, n) - 1] = a(i, j);
    fio::print(np, "elements in matrix");
    dkmxhf(packed.data(), logdet, tol, rank, n, true);
    std::int64_t nonzero = 0;
    for (double v : packed)
        if (v != 0.0) ++nonzero;  // NaN counts as non-zero
    fio::print("Inversion done");
    fio::print("Rank of matrix                  =", rank);
    fio::print("Log determinant                 =", logdet);
    fio::print("No. of non-zero elements        =", nonzero);
    for (int i = 1; i <= n; ++i)
        for (int j = i; j <= n; ++j) a(i, j) = a(j, i) = packed[index_packed(i, j, n) - 1];
}

// ---------------------------------------------------------------- LU family

namespace {

// This is an absolute floor, not scaled to the matrix, and it serves both the LU and the symmetric
// indefinite counts. Rescaling A can therefore change the reported rank.
constexpr double kPivotFloor = 1e-8;

/// The LU family's tag line: the team lu_threads asks for, and the runtime's default thread
/// count (which is never changed).
void lu_tag(const char* tag, const la_state& st) {
    if (st.lu_verbosity <= 0) return;
    fio::print(tag, threads_for(0, {.serial_below = 0, .cap = std::max(st.lu_threads, 1)}),
               threads_for(0, {.serial_below = 0}));
}

void matrix_block(const char* title, const double* A, const int* ipiv, int n, const la_state& st) {
    if (st.lu_verbosity <= 0 || n > 30) return;
    fio::write(io::STDOUT, "(A)", "");
    fio::print(title);
    std::vector<int> piv(ipiv, ipiv + n);
    if (n == 0) {
        fio::write(io::STDOUT, "(3X,A)", "Permutation vector: ");
    } else {
        fio::write(io::STDOUT, "(3X,A,I3,*(2X,I3))", "Permutation vector: ", piv);
        const CMV a(A, n, n);
        std::vector<double> row(static_cast<sz>(n));
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j) row[j - 1] = a(i, j);
            fio::write(io::STDOUT, "(F18.6,*(2X,F18.6))", row);
        }
    }
    fio::write(io::STDOUT, "(A)", "");
}

/// Rank and log-determinant from U's diagonal.
void lu_diagonal(const double* A, int n, double& logdet, int& rank) {
    // L has a unit diagonal and the row exchanges only affect the sign, so |det A| is the product
    // of the |u_ii|. A diagonal of 2, -3, 1e-9 gives rank 2 and logdet = ln 6, the last pivot
    // being left out of both.
    const CMV a(A, n, n, ldof(n));
    logdet = 0.0;
    rank = 0;
    for (int i = 1; i <= n; ++i) {
        const double d = a(i, i);
        if (std::fabs(d) > kPivotFloor) {
            ++rank;
            logdet += std::log(std::fabs(d));
        }
    }
}

// The diagonal is examined anew on each call because the solve and inverse routines receive no
// rank from GETLU.
void refuse_singular(const char* routine, const double* A, int n) {
    double ld = 0.0;
    int rank = 0;
    lu_diagonal(A, n, ld, rank);
    if (rank < n)
        stop(fio::list_text(routine, ": factors are singular, rank", rank, " of order", n));
}

}  // namespace

void GETLU(double* A, int* ipiv, int n, bool& factorized, double* logdet, int* rank, const la_state& st) {
    lu_tag("GetLU ", st);
    const bool verbose = st.lu_verbosity > 0;
    double ld = 0.0;
    int r = 0;
    // With the flag set, A must already hold factors, since its diagonal is read as U's. ipiv is
    // not used on this path.
    if (factorized) {
        if (verbose) fio::print("GetLU: matrix already factorized. Only calculate rank and logdet");
        lu_diagonal(A, n, ld, r);
    } else {
        matrix_block("Matrix before LU factorization", A, ipiv, n, st);
        const int info = la::dgetrf(n, n, A, ldof(n), ipiv);
        // A positive info means an exactly zero pivot in a completed factorization. It is let
        // through because it shows up as a rank below n; a negative one means a bad argument.
        if (info < 0) stop(fio::list_text("Error in DGETRF", info));
        matrix_block("Matrix after LU factorization", A, ipiv, n, st);
        factorized = true;
        lu_diagonal(A, n, ld, r);
        // The factors are kept as they are: a singular U is reported, not patched.
        if (r < n) fio::print("GetLU: matrix is singular, rank", r, "of order", n);
    }
    if (logdet) *logdet = ld;
    if (rank) *rank = r;
}

void SOLVELU(const double* A, const int* ipiv, int n, const double* b, double* x, const la_state& st) {
    // dgetrs overwrites its right-hand side with the solution, so it works on the copy in x and b
    // keeps its values.
    if (n > 0) std::copy(b, b + n, x);
    lu_tag("SolveLU ", st);
    refuse_singular("SOLVELU", A, n);
    const int info = la::dgetrs('N', n, 1, A, ldof(n), ipiv, x, ldof(n));
    if (info != 0) stop(fio::list_text("Error in DGETRS", info));
}

void INVERTLU(double* A, const int* ipiv, int n, bool& factorized, bool& inverted, const la_state& st) {
    // The flag stays true afterwards, so a caller who loads a new matrix into A must clear it or
    // this returns at once. A must hold factors from GETLU; factorized is not consulted here.
    if (inverted) return;
    lu_tag("InvertLU ", st);
    refuse_singular("INVERTLU", A, n);
    double q = 0.0;
    // A length of -1 is a workspace query: only q is set, to the preferred size, and A is left
    // alone.
    la::dgetri(n, A, ldof(n), ipiv, &q, -1);
    std::vector<double> work(static_cast<sz>(std::max(static_cast<int>(q), 1)));
    matrix_block("Matrix before LU inverse", A, ipiv, n, st);
    const int info = la::dgetri(n, A, ldof(n), ipiv, work.data(), static_cast<int>(work.size()));
    if (info != 0) stop(fio::list_text("Error in dgetri", info));
    matrix_block("Matrix after LU inverse", A, ipiv, n, st);
    inverted = true;
    factorized = false;  // A holds the inverse now, no longer the factors
}

// ---------------------------------------------------------------- symmetric indefinite

void sym_indef_factor(double* A, int* ipiv, int n, bool& factorized, double* logdet, int* count, int* negative) {
    const i8 ld = ldof(n);
    if (!factorized) {
        double q = 0.0;
        la::dsytrf('L', n, A, static_cast<int>(ld), ipiv, &q, -1);
        std::vector<double> work(static_cast<sz>(std::max(static_cast<int>(q), 1)));
        const int info = la::dsytrf('L', n, A, static_cast<int>(ld), ipiv, work.data(), static_cast<int>(work.size()));
        // Any non-zero info stops the run here, including an exactly singular D, whereas GETLU
        // lets a zero pivot through.
        if (info != 0) stop(fio::list_text("Error in DSYTRF", info));
        factorized = true;
    }
    // D: 1x1 pivots where ipiv(i) > 0; a 2x2 block at rows i, i+1 where ipiv(i) = ipiv(i+1) < 0
    // (lower storage).  Its eigenvalues enter the count, the sign count and ln|det D|.
    const CMV a(A, n, n, ld);
    double ldsum = 0.0;
    int cnt = 0, neg = 0;
    auto take = [&](double lam) {
        if (std::fabs(lam) > kPivotFloor) {
            ++cnt;
            ldsum += std::log(std::fabs(lam));
            if (lam < 0.0) ++neg;
        }
    };
    for (int i = 1; i <= n; ++i) {
        // The eigenvalues of [p b; b r] are mid + rad and mid - rad. With p = r = 0 and b = 2 they
        // are 2 and -2, adding 2 to the count, 1 to the negatives and ln 4 to the sum. The extra
        // ++i skips the block's second row, which would otherwise be counted again.
        if (ipiv[i - 1] < 0 && i < n) {
            const double p = a(i, i), r = a(i + 1, i + 1), b = a(i + 1, i);
            const double mid = 0.5 * (p + r), rad = std::hypot(0.5 * (p - r), b);
            take(mid + rad);
            take(mid - rad);
            ++i;
        } else {
            take(a(i, i));
        }
    }
    if (logdet) *logdet = ldsum;
    if (count) *count = cnt;
    if (negative) *negative = neg;
}

void sym_indef_solve(const double* A, const int* ipiv, int n, const double* b, double* x) {
    if (n > 0) std::copy(b, b + n, x);
    const int info = la::dsytrs('L', n, 1, A, ldof(n), ipiv, x, ldof(n));
    if (info != 0) stop(fio::list_text("Error in DSYTRS", info));
}

void sym_indef_inverse(double* A, int* ipiv, int n, bool& factorized, bool& inverted) {
    if (inverted) return;
    // The optional outputs are left null, so only the factors and pivots are produced.
    if (!factorized) sym_indef_factor(A, ipiv, n, factorized);
    std::vector<double> work(2 * ldof(n));
    const int info = la::dsytri('L', n, A, ldof(n), ipiv, work.data());
    if (info != 0) stop(fio::list_text("Error in DSYTRI", info));
    inverted = true;
    // A now holds the inverse. If the flag stayed true, a later solve or count would read it as L
    // and D.
    factorized = false;
}

}  // namespace kx::dense
