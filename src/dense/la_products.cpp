// Own dense product kernels: blocked products, scaling, UAR terms, distances, BLAS-style loops.
#include "dense/la_products.hpp"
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

namespace kx::dense {

namespace {

using sz = std::size_t;
using la_detail::ldof;
using MV = MatView<double>;
using CMV = MatView<const double>;

// Tile sizes affect speed and the order of rounding, not which terms are summed. With 300 markers
// the blocks are 1-125, 126-250 and 251-300.
constexpr int kTile = 125;   // columns of C and markers per tile
constexpr int kStrip = 128;  // rows (or markers) per strip

}  // namespace

// ---------------------------------------------------------------- blocked products

namespace {

/// C := Z diag(w) Z' (Z n x m), w null for unit weights.  Markers in blocks of 125, columns
/// of C in blocks of 125, rows in strips of 128; inner loops run down contiguous columns.
void blocked_nm(double* C, const double* Zp, const double* w, int n, int m) {
    // The tiles below only add to C, so it must start from zero. The sizes are widened before
    // multiplying because n*n leaves the int range for large n. With no markers the zero matrix is
    // the result.
    if (n >= 1) std::fill(C, C + static_cast<sz>(n) * static_cast<sz>(n), 0.0);
    if (n < 1 || m < 1) return;
    const CMV Z(Zp, n, m, ldof(n));
    const MV c(C, n, n, ldof(n));
    for (int k0 = 1; k0 <= m; k0 += kTile) {
        const int k1 = std::min(m, k0 + kTile - 1);
        for (int j0 = 1; j0 <= n; j0 += kTile) {
            const int j1 = std::min(n, j0 + kTile - 1);
            for (int i0 = 1; i0 <= n; i0 += kStrip) {
                const int i1 = std::min(n, i0 + kStrip - 1);
                for (int j = j0; j <= j1; ++j) {
                    double* cj = &c(1, j);
                    for (int k = k0; k <= k1; ++k) {
                        // Folding the weight into the multiplier leaves the inner loop as a plain
                        // column update. C(i,j) thus collects Z(i,k) w(k) Z(j,k) over the marker
                        // blocks, and both triangles are computed in full.
                        const double t = (w ? w[k - 1] : 1.0) * Z(j, k);
                        const double* zk = &Z(1, k);
                        for (int i = i0; i <= i1; ++i) cj[i - 1] += zk[i - 1] * t;
                    }
                }
            }
        }
    }
}

}  // namespace

// This differs from mmp_optmlp only in the line it prints; both run the unweighted kernel.
void mmp_optml(double* C, const double* M, int n, int m) {
    fio::print("MMP - OPTML");
    blocked_nm(C, M, nullptr, n, m);
}

void mmp_optmlp(double* C, const double* M, int n, int m) {
    fio::print("MMP - OPTMLP");
    blocked_nm(C, M, nullptr, n, m);
}

// A null w is accepted here and means unit weights.
void blocked_product(double* C, const double* Z, const double* w, int n, int m) { blocked_nm(C, Z, w, n, m); }

// C := Z' diag(w) Z with Z' stored m x n: tiles of 125 x 125 of C, markers in strips of 128,
// each C(i,j) a weighted dot product of two contiguous columns.
void blocked_product_arr(double* C, const double* Zt, const double* w, int n, int m) {
    // w is read for each marker without a null test, so unlike blocked_product this form needs a
    // real weight array.
    if (n >= 1) std::fill(C, C + static_cast<sz>(n) * static_cast<sz>(n), 0.0);
    if (n < 1 || m < 1) return;
    const MV c(C, n, n, ldof(n));
    const CMV zt(Zt, m, n, ldof(m));
    for (int j0 = 1; j0 <= n; j0 += kTile) {
        const int j1 = std::min(n, j0 + kTile - 1);
        for (int i0 = 1; i0 <= n; i0 += kTile) {
            const int i1 = std::min(n, i0 + kTile - 1);
            for (int k0 = 1; k0 <= m; k0 += kStrip) {
                const int k1 = std::min(m, k0 + kStrip - 1);
                for (int j = j0; j <= j1; ++j) {
                    const double* zj = &zt(1, j);
                    for (int i = i0; i <= i1; ++i) {
                        const double* zi = &zt(1, i);
                        double s = 0.0;
                        for (int k = k0; k <= k1; ++k) s += zi[k - 1] * w[k - 1] * zj[k - 1];
                        // Each marker strip contributes a partial dot product, so the element is
                        // complete only after the last strip.
                        c(i, j) += s;
                    }
                }
            }
        }
    }
}

void scale_to_correlation(double* G, int n, const double* k) {
    // When k holds G's own diagonal, the result has ones there. An element of 3 with k values 4
    // and 9 becomes 3 / 6 = 0.5. The k values must be positive, or the division yields infinities
    // or NaN.
    const MV g(G, n, n, ldof(n));
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) g(i, j) = g(i, j) / std::sqrt(k[i - 1] * k[j - 1]);
}

namespace {

/// UAR diagonal; zrow(i, work) fills work(1..m) with animal i's entries.
template <class Row>
void uar_impl(double* G, int n, int m, const double* d, const double* p, const double* k, Row&& zrow) {
    fio::print("UAR");
    const MV g(G, n, n, ldof(n));
    // One buffer is refilled for each animal, so the sum below runs over contiguous values
    // whichever way Z is stored.
    std::vector<double> z(static_cast<sz>(std::max(m, 0)));
    for (int i = 1; i <= n; ++i) {
        double s = 0.0;
        if (m >= 1) {
            zrow(i, z.data());
            for (int j = 1; j <= m; ++j) {
                const double zj = z[j - 1];
                // This skip is part of the result and not just a shortcut: at zj = 0 the
                // expression below equals -2q(1-q), which is not added.
                if (zj == 0.0) continue;  // a NaN is not zero
                const double q = p[j - 1];
                const double x = zj + 2.0 * q;
                // Adding 2q undoes the centring, so x is the uncentred value. With q = 0.5, zj = 1
                // and d = 0.5, x is 2 and the term is (2*(2-2) + 0.5) / 0.5 = 1.
                s += (x * (x - (1.0 + 2.0 * q)) + 2.0 * q * q) / d[j - 1];
            }
        }
        // Only the diagonal of G is written. With no markers s is 0 and the element becomes 1 for
        // any non-zero k.
        g(i, i) = s / k[i - 1] + 1.0;
    }
}

}  // namespace

void uar_diagonal(double* G, const double* Z, int n, int m, const double* d, const double* p, const double* k) {
    const CMV z(Z, n, m, ldof(n));
    uar_impl(G, n, m, d, p, k, [&](int i, double* out) {
        for (int j = 1; j <= m; ++j) out[j - 1] = z(i, j);
    });
}

void uar_diagonal2(double* G, const double* Zt, int n, int m, const double* d, const double* p, const double* k) {
    const CMV zt(Zt, m, n, ldof(m));
    uar_impl(G, n, m, d, p, k, [&](int i, double* out) {
        const double* col = &zt(1, i);
        std::copy(col, col + m, out);
    });
}

// ---------------------------------------------------------------- distance kernels

namespace {

/// Squared distances; Transposed selects the m x n storage; Timed adds the timing frame.
template <bool Transposed, bool Timed>
void squared_distances(double* D, const double* Z, int n, int m) {
    // Clamping to 1 keeps the leading dimension legal for dgemm when a size is zero.
    const int ldz = Transposed ? std::max(m, 1) : std::max(n, 1);
    // beta is 1, so the cross products are added to what D already holds. D must therefore be all
    // zeros on entry for the distances to come out right.
    auto product = [&] {
        if constexpr (Transposed) la::dgemm('t', 'n', n, n, m, 1.0, Z, ldz, Z, ldz, 1.0, D, std::max(n, 1));
        else la::dgemm('n', 't', n, n, m, 1.0, Z, ldz, Z, ldz, 1.0, D, std::max(n, 1));
    };
    // The clock covers the matrix product alone; the norms and the final combination are outside
    // it.
    if constexpr (Timed) {
        const ThreadCounts c = thread_count_query();
        const double t0 = clk::wall_seconds();
        product();
        const double t1 = clk::wall_seconds();
        timing_line("    Dgemm MKL #threads= ", c, t1 - t0);
    } else {
        product();
    }
    if (n < 1) return;
    std::vector<double> s(static_cast<sz>(n), 0.0);
    const CMV z(Z, Transposed ? m : n, Transposed ? n : m, ldz);
    for (int i = 1; i <= n; ++i) {
        double v = 0.0;
        for (int k = 1; k <= m; ++k) {
            const double e = Transposed ? z(k, i) : z(i, k);
            v += e * e;
        }
        s[i - 1] = v;
    }
    const MV d(D, n, n, ldof(n));
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
            // A squared distance cannot be negative; rounding can leave a tiny negative
            // value (typically on the diagonal), which would make its square root NaN.
            const double v = -2.0 * d(i, j) + s[j - 1] + s[i - 1];
            d(i, j) = v < 0.0 ? 0.0 : v;
        }
}

template <bool Transposed, bool Timed>
void edm_impl(double* D, const double* Z, int n, int m, double theta, int which) {
    // The selector is tested before D is touched, so a bad value does not cost a full matrix
    // product first.
    if (which != 1 && which != 2) stop(fio::list_text("Error. EDM which not valid", which));
    squared_distances<Transposed, Timed>(D, Z, n, m);
    if (n < 1) return;
    const sz nn = static_cast<sz>(n) * static_cast<sz>(n);
    if (which == 1) {
        // The kernel is exp(-D / (4 m theta^2)): D = 16, m = 4 and theta = 1 give t = 0.5*4/2 = 1
        // and exp(-1). The marker count passes through single precision, so values above 16777216
        // may be rounded. m and theta must be non-zero.
        const double sm = std::sqrt(static_cast<double>(static_cast<float>(m)));
        for (sz e = 0; e < nn; ++e) {
            const double t = 0.5 * std::sqrt(D[e]) / sm / theta;
            D[e] = std::exp(-(t * t));
        }
    } else {
        // The mean runs over all n*n entries, the zero diagonal included. Two animals at squared
        // distance 8 have mean 16/4 = 4, so their kernel value is exp(-2/theta).
        double sum = 0.0;
        for (sz e = 0; e < nn; ++e) sum += D[e];
        const double mean = sum / (static_cast<double>(n) * static_cast<double>(n));
        // A zero mean means every distance is zero (all animals identical): the kernel is 1.
        for (sz e = 0; e < nn; ++e) D[e] = mean == 0.0 ? 1.0 : std::exp(-(D[e] / mean) / theta);
    }
}

}  // namespace

void EDM(double* D, const double* Z, int n, int m, double theta, int which) { edm_impl<false, true>(D, Z, n, m, theta, which); }
void EDM_MP(double* D, const double* Zt, int n, int m, double theta, int which) {
    edm_impl<true, false>(D, Zt, n, m, theta, which);
}
// The result stays squared here, unlike distance_matrix_direct, which returns square roots.
void OPTDIST(double* D, const double* Z, int n, int m) { squared_distances<false, true>(D, Z, n, m); }
void OPTDIST_MP(double* D, const double* Zt, int n, int m) { squared_distances<true, false>(D, Zt, n, m); }

double row_distance(const double* X, int ld, int m, int i, int j) {
    // Rows i and j are read across the columns, so ld must be the row count X is stored with, even
    // when fewer rows are of interest.
    const CMV x(X, ldof(ld), m, ldof(ld));
    double s = 0.0;
    for (int k = 1; k <= m; ++k) {
        const double e = x(i, k) - x(j, k);
        s += e * e;
    }
    return std::sqrt(s);
}

void distance_matrix_direct(double* D, const double* X, int n, int m) {
    // D is overwritten outright, so its contents on entry do not matter here. Each pair is
    // computed once in the upper triangle and then mirrored.
    const MV d(D, n, n, ldof(n));
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= j; ++i) d(i, j) = row_distance(X, n, m, i, j);
    for (int j = 1; j <= n; ++j)
        for (int i = j + 1; i <= n; ++i) d(i, j) = d(j, i);
}

// ---------------------------------------------------------------- BLAS-style kernels

namespace {

// Every other character is taken as a request for the transpose, with no error for an unknown one.
bool is_n(char c) { return c == 'N' || c == 'n'; }

/// alpha = 0: clear (beta = 0) or scale the referenced part of C; lower_only for dsyrk.
void scale_c(double beta, double* C, int ldc, int m, int n, bool lower_only) {
    const MV c(C, m, n, ldc);
    // A zero beta assigns zero rather than multiplying, so NaN or unset values in C do not
    // survive.
    for (int j = 1; j <= n; ++j)
        for (int i = lower_only ? j : 1; i <= m; ++i) c(i, j) = beta == 0.0 ? 0.0 : beta * c(i, j);
}

}  // namespace

void dsyrk_lower(char uplo, char trans, int n, int k, double alpha, const double* A, int lda, double beta, double* C,
                 int ldc) {
    // Only an upper request is refused; any other character is treated as lower. The strict upper
    // triangle of C is not written on any path.
    if (uplo == 'U' || uplo == 'u') stop("This routine does not support \"U\" operations.");
    if (n <= 0) return;
    if (beta == 1.0 && (alpha == 0.0 || k == 0)) return;
    if (alpha == 0.0) {
        scale_c(beta, C, ldc, n, n, true);
        return;
    }
    const bool nota = is_n(trans);
    const CMV a(A, nota ? n : k, nota ? k : n, lda);
    const MV c(C, n, n, ldc);
    if (nota) {
        for (int j = 1; j <= n; ++j) {
            // beta must be applied to the column before the updates start, or it would scale the
            // new terms as well. This also makes k = 0 with beta other than 1 work, since the
            // update loop is then empty.
            if (beta == 0.0) for (int i = j; i <= n; ++i) c(i, j) = 0.0;
            else if (beta != 1.0) for (int i = j; i <= n; ++i) c(i, j) = beta * c(i, j);
            for (int l = 1; l <= k; ++l) {
                if (a(j, l) == 0.0) continue;
                const double t = alpha * a(j, l);
                for (int i = j; i <= n; ++i) c(i, j) += t * a(i, l);
            }
        }
    } else {
        for (int j = 1; j <= n; ++j)
            for (int i = j; i <= n; ++i) {
                double s = 0.0;
                for (int l = 1; l <= k; ++l) s += a(l, i) * a(l, j);
                // With beta zero the old C(i,j) is not read at all, so C may be uninitialised.
                c(i, j) = beta == 0.0 ? alpha * s : alpha * s + beta * c(i, j);
            }
    }
}

void dgemm_unchecked(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
                     const double* B, int ldb, double beta, double* C, int ldc) {
    if (m <= 0 || n <= 0) return;
    // C already holds the answer in these cases, so it is left untouched and A and B are not read.
    if (beta == 1.0 && (alpha == 0.0 || k == 0)) return;
    if (alpha == 0.0) {
        scale_c(beta, C, ldc, m, n, false);
        return;
    }
    const bool nota = is_n(transa), notb = is_n(transb);
    const CMV a(A, nota ? m : k, nota ? k : m, lda), b(B, notb ? k : n, notb ? n : k, ldb);
    const MV c(C, m, n, ldc);
    if (nota) {
        // C(:,j) = beta C(:,j) + sum_l alpha op(B)(l,j) A(:,l), zero multipliers skipped
        for (int j = 1; j <= n; ++j) {
            if (beta == 0.0) for (int i = 1; i <= m; ++i) c(i, j) = 0.0;
            else if (beta != 1.0) for (int i = 1; i <= m; ++i) c(i, j) = beta * c(i, j);
            for (int l = 1; l <= k; ++l) {
                const double blj = notb ? b(l, j) : b(j, l);
                // Skipping a zero multiplier also means that a NaN or infinity in A's column l
                // does not reach C through it. The dot-product branch below has no such skip.
                if (blj == 0.0) continue;
                const double t = alpha * blj;
                for (int i = 1; i <= m; ++i) c(i, j) += t * a(i, l);
            }
        }
    } else {
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= m; ++i) {
                double s = 0.0;
                for (int l = 1; l <= k; ++l) s += a(l, i) * (notb ? b(l, j) : b(j, l));
                c(i, j) = beta == 0.0 ? alpha * s : alpha * s + beta * c(i, j);
            }
    }
}

void dsymm_unchecked(char side, char uplo, int m, int n, double alpha, const double* A, int lda, const double* B,
                     int ldb, double beta, double* C, int ldc) {
    if (m <= 0 || n <= 0) return;
    if (beta == 1.0 && alpha == 0.0) return;
    if (alpha == 0.0) {
        scale_c(beta, C, ldc, m, n, false);
        return;
    }
    const bool left = side == 'L' || side == 'l';
    const bool upper = uplo == 'U' || uplo == 'u';
    const int na = left ? m : n;
    const CMV a(A, na, na, lda), b(B, m, n, ldb);
    const MV c(C, m, n, ldc);
    if (left) {
        for (int j = 1; j <= n; ++j) {
            // Each stored off-diagonal a(k,i) is used twice: through t1 it updates row k, and
            // through t2 it gathers row i's share from the mirrored element. The other triangle of
            // A is never read.
            auto step = [&](int i, int klo, int khi) {
                const double t1 = alpha * b(i, j);
                double t2 = 0.0;
                for (int k = klo; k <= khi; ++k) {
                    const double aki = a(k, i);  // upper: k < i; lower: k > i
                    c(k, j) += t1 * aki;
                    t2 += b(k, j) * aki;
                }
                const double v = t1 * a(i, i) + alpha * t2;
                c(i, j) = beta == 0.0 ? v : v + beta * c(i, j);
            };
            // The order matters because step i applies beta to row i and also adds to the rows
            // already finished. Going the other way, those additions would be scaled by beta, or
            // lost when it is zero. For A = [2 1; 1 3], b = (1,1), alpha = 1 and beta = 0, step 1
            // sets c1 = 2, then step 2 raises it to 3 and sets c2 = 4.
            if (upper) for (int i = 1; i <= m; ++i) step(i, 1, i - 1);
            else for (int i = m; i >= 1; --i) step(i, i + 1, m);
        }
    } else {
        for (int j = 1; j <= n; ++j) {
            const double t = alpha * a(j, j);
            // The diagonal term comes first so that beta is applied exactly once, before the other
            // columns of B are added.
            for (int i = 1; i <= m; ++i) c(i, j) = beta == 0.0 ? t * b(i, j) : t * b(i, j) + beta * c(i, j);
            for (int k = 1; k <= n; ++k) {
                if (k == j) continue;
                // This picks the stored one of the two mirrored elements. With upper storage, k =
                // 1 and j = 3 read a(1,3), and k = 3 and j = 1 read a(1,3) as well; with lower
                // storage both read a(3,1).
                const double akj = (k < j) == upper ? a(k, j) : a(j, k);
                const double tk = alpha * akj;
                for (int i = 1; i <= m; ++i) c(i, j) += tk * b(i, k);
            }
        }
    }
}

}  // namespace kx::dense
