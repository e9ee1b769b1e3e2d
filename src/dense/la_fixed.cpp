// Products, and the Cholesky factor and inverse, in fixed blocks (see la_fixed.hpp).
#include "dense/la_fixed.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>
#include <vector>

#include "util/array.hpp"
#include "util/lapack.hpp"
#include "util/threads.hpp"

namespace kx::dense {

namespace {

char upper_letter(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

/// Runs body(b) for the blocks 0 .. nb-1, each on one thread of a team sized by the work.
/// Inside the team the BLAS runs on the calling thread; a team of one caps the BLAS at one
/// thread for the span of the loop.
template <class F>
void each_block(i8 nb, i8 work, F&& body) {
    const int team = static_cast<int>(std::min<i8>(threads_for(work), nb));
    if (team <= 1) {
        const ThreadCap one(1);
        for (i8 b = 0; b < nb; ++b) body(b);
        return;
    }
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (i8 b = 0; b < nb; ++b) body(b);
}

/// C(1:m, 1:n) := beta C (beta = 0 writes zeros).
void scale(int m, int n, double beta, double* C, int ldc) {
    for (int j = 0; j < n; ++j) {
        double* c = C + static_cast<i8>(j) * ldc;
        for (int i = 0; i < m; ++i) c[i] = beta == 0.0 ? 0.0 : beta * c[i];
    }
}

/// C := alpha op(A) B + beta C on the calling thread, by the matrix-vector routine when n = 1.
void gemm_one(char ta, int m, int n, int k, double alpha, const double* A, int lda, const double* B, int ldb,
              double beta, double* C, int ldc) {
    if (n == 1 && ta == 'N') la::dgemv('N', m, k, alpha, A, lda, B, 1, beta, C, 1);
    else if (n == 1) la::dgemv('T', k, m, alpha, A, lda, B, 1, beta, C, 1);
    else la::dgemm(ta, 'N', m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
}

/// The tiles of an order n: tile t holds the rows (columns) first(t) .. first(t) + size(t) - 1.
struct tiling {
    int n, block;
    i8 count() const { return (static_cast<i8>(n) + block - 1) / block; }
    int first(i8 t) const { return static_cast<int>(t * block); }
    int size(i8 t) const { return std::min(block, n - first(t)); }
    /// Tile (i, j) of the column-major array A.
    double* at(double* A, int lda, i8 i, i8 j) const { return A + first(i) + static_cast<i8>(first(j)) * lda; }
};

/// B(r, c) := A(c, r) for the m x n array B (A n x m).
void copy_transposed(int m, int n, const double* A, int lda, double* B, int ldb) {
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < m; ++r) B[r + static_cast<i8>(c) * ldb] = A[c + static_cast<i8>(r) * lda];
}

/// The tile pairs (i, j), i >= j, of rows first .. count-1 and columns from `first` on, row by row.
std::vector<std::pair<i8, i8>> lower_tiles(i8 first, i8 count) {
    std::vector<std::pair<i8, i8>> v;
    v.reserve(static_cast<std::size_t>((count - first) * (count - first + 1) / 2));
    for (i8 i = first; i < count; ++i)
        for (i8 j = first; j <= i; ++j) v.emplace_back(i, j);
    return v;
}

}  // namespace

void gemm_fixed(char transa, int m, int n, int k, double alpha, const double* A, int lda, const double* B, int ldb,
                double beta, double* C, int ldc, int block) {
    if (m <= 0 || n <= 0) return;
    if (k <= 0) return scale(m, n, beta, C, ldc);
    const char ta = upper_letter(transa) == 'N' ? 'N' : 'T';
    block = std::max(block, 1);
    const i8 nb = (static_cast<i8>(m) + block - 1) / block;
    each_block(nb, static_cast<i8>(m) * k * n, [&](i8 b) {
        const int i0 = static_cast<int>(b * block), mb = std::min(block, m - i0);
        const double* Ab = ta == 'N' ? A + i0 : A + static_cast<i8>(i0) * lda;
        gemm_one(ta, mb, n, k, alpha, Ab, lda, B, ldb, beta, C + i0, ldc);
    });
}

void symm_fixed(char uplo, int m, int n, double alpha, const double* A, int lda, const double* B, int ldb,
                double beta, double* C, int ldc, int block) {
    if (m <= 0 || n <= 0) return;
    const bool up = upper_letter(uplo) == 'U';
    block = std::max(block, 1);
    const i8 nb = (static_cast<i8>(m) + block - 1) / block;
    auto first = [&](i8 b) { return static_cast<int>(b * block); };
    auto rows = [&](i8 b) { return std::min(block, m - first(b)); };
    // rows of the strip of block b: above its diagonal block (upper), below it (lower)
    auto strip_first = [&](i8 b) { return up ? 0 : first(b) + rows(b); };
    auto strip_end = [&](i8 b) { return up ? first(b) : m; };
    std::vector<i8> at(static_cast<std::size_t>(nb) + 1, 0);
    for (i8 b = 0; b < nb; ++b)
        at[static_cast<std::size_t>(b) + 1] =
            at[static_cast<std::size_t>(b)] + static_cast<i8>(strip_end(b) - strip_first(b)) * n;
    // S: the sums A B (ld m); P: each block's share for the rows of its strip (ld the strip's rows)
    const auto S = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(m) * n);
    const auto P = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(std::max<i8>(at.back(), 1)));
    each_block(nb, static_cast<i8>(m) * m * n / 2, [&](i8 b) {
        const int i0 = first(b), mb = rows(b), r0 = strip_first(b), r1 = strip_end(b);
        double* Sb = S.get() + i0;
        const double* D = A + i0 + static_cast<i8>(i0) * lda;
        if (n == 1) la::dsymv(up ? 'U' : 'L', mb, 1.0, D, lda, B + i0, 1, 0.0, Sb, 1);
        else la::dsymm('L', up ? 'U' : 'L', mb, n, 1.0, D, lda, B + i0, ldb, 0.0, Sb, m);
        double* Pb = P.get() + at[static_cast<std::size_t>(b)];
        for (int t0 = r0; t0 < r1; t0 += block) {  // each tile is read once for both shares
            const int th = std::min(block, r1 - t0);
            const double* T = A + t0 + static_cast<i8>(i0) * lda;
            gemm_one('T', mb, n, th, 1.0, T, lda, B + t0, ldb, 1.0, Sb, m);
            gemm_one('N', th, n, mb, 1.0, T, lda, B + i0, ldb, 0.0, Pb + (t0 - r0), r1 - r0);
        }
    });
    // row block c adds the shares of the blocks facing it in block order; C := alpha S + beta C
    each_block(nb, static_cast<i8>(m) * n * nb, [&](i8 c) {
        const int i0 = first(c), mb = rows(c);
        for (i8 b = up ? c + 1 : 0; b < (up ? nb : c); ++b) {
            const int r0 = strip_first(b), ld = strip_end(b) - r0;
            for (int j = 0; j < n; ++j) {
                const double* p = P.get() + at[static_cast<std::size_t>(b)] + static_cast<i8>(j) * ld + (i0 - r0);
                double* s = S.get() + static_cast<i8>(j) * m + i0;
                for (int i = 0; i < mb; ++i) s[i] += p[i];
            }
        }
        for (int j = 0; j < n; ++j) {
            const double* s = S.get() + static_cast<i8>(j) * m + i0;
            double* cc = C + static_cast<i8>(j) * ldc + i0;
            for (int i = 0; i < mb; ++i) cc[i] = beta == 0.0 ? alpha * s[i] : alpha * s[i] + beta * cc[i];
        }
    });
}

int potrf_fixed(int n, double* A, int lda, int block) {
    if (n <= 0) return 0;
    const tiling g{n, std::max(block, 1)};
    const i8 T = g.count();
    // Right-looking by tile columns: the diagonal tile, the tiles below it, then the trailing
    // tiles, each of which takes its updates in the order of k.
    for (i8 k = 0; k < T; ++k) {
        const int sk = g.size(k);
        double* Akk = g.at(A, lda, k, k);
        int info = 0;
        {
            const ThreadCap one(1);
            info = la::dpotrf('L', sk, Akk, lda);
        }
        if (info != 0) return g.first(k) + info;
        if (k + 1 == T) break;
        const i8 rest = n - g.first(k + 1);
        each_block(T - k - 1, rest * sk * sk, [&](i8 b) {
            const i8 i = k + 1 + b;
            la::dtrsm('R', 'L', 'T', 'N', g.size(i), sk, 1.0, Akk, lda, g.at(A, lda, i, k), lda);
        });
        const auto pairs = lower_tiles(k + 1, T);
        each_block(static_cast<i8>(pairs.size()), rest * rest * sk, [&](i8 p) {
            const auto [i, j] = pairs[static_cast<std::size_t>(p)];
            const double* Aik = g.at(A, lda, i, k);
            if (i == j)
                la::dsyrk('L', 'N', g.size(i), sk, -1.0, Aik, lda, 1.0, g.at(A, lda, i, i), lda);
            else
                la::dgemm('N', 'T', g.size(i), g.size(j), sk, -1.0, Aik, lda, g.at(A, lda, j, k), lda, 1.0,
                          g.at(A, lda, i, j), lda);
        });
    }
    return 0;
}

int potri_fixed(int n, double* A, int lda, int block) {
    if (n <= 0) return 0;
    for (int i = 0; i < n; ++i)
        if (A[i + static_cast<i8>(i) * lda] == 0.0) return i + 1;
    const tiling g{n, std::max(block, 1)};
    const i8 T = g.count();
    auto mirror_lower = [&](int m, double* D, int ld) {
        for (int c = 1; c < m; ++c)
            for (int r = 0; r < c; ++r) D[r + static_cast<i8>(c) * ld] = D[c + static_cast<i8>(r) * ld];
    };
    if (T == 1) {
        const ThreadCap one(1);
        const int info = la::dpotri('L', n, A, lda);
        if (info == 0) mirror_lower(n, A, lda);
        return info;
    }
    // W = inv(L) in the lower triangle, by tile columns from the last: below the diagonal
    //     W(i,j) = -(W(i,i) L(i,j) + sum over j < k < i of W(i,k) L(k,j)) inv(L(j,j)),
    // from a copy P of the tile column's L, since the tiles of the column are overwritten.
    std::vector<double> P(static_cast<std::size_t>(n - g.size(0)) * static_cast<std::size_t>(g.block));
    for (i8 j = T - 1; j >= 0; --j) {
        const int sj = g.size(j);
        double* Ljj = g.at(A, lda, j, j);
        if (j + 1 < T) {
            const int r0 = g.first(j + 1), rows = n - r0;
            each_block(sj, static_cast<i8>(rows) * sj, [&](i8 c) {
                std::copy_n(A + r0 + static_cast<i8>(g.first(j) + c) * lda, rows, P.data() + c * rows);
            });
            each_block(T - j - 1, static_cast<i8>(rows) * rows * sj, [&](i8 b) {
                const i8 i = T - 1 - b;  // the tiles with the most terms first
                const int si = g.size(i);
                double* X = g.at(A, lda, i, j);
                la::dtrmm('L', 'L', 'N', 'N', si, sj, 1.0, g.at(A, lda, i, i), lda, X, lda);
                for (i8 k = j + 1; k < i; ++k)
                    la::dgemm('N', 'N', si, sj, g.size(k), 1.0, g.at(A, lda, i, k), lda, P.data() + (g.first(k) - r0),
                              rows, 1.0, X, lda);
                la::dtrsm('R', 'L', 'N', 'N', si, sj, -1.0, Ljj, lda, X, lda);
            });
        }
        const ThreadCap one(1);
        la::dtrtri('L', 'N', sj, Ljj, lda);  // cannot fail: no zero on the diagonal
    }
    // inv(A) = W' W.  Tile (i,j), i >= j, is sum over k >= i of W(k,i)' W(k,j): each one reads
    // the lower triangle alone; an off-diagonal tile goes transposed to the upper triangle,
    // a diagonal one to D, and both come back to their places once all are made.
    const int b = g.block;
    std::vector<double> D(static_cast<std::size_t>(T) * static_cast<std::size_t>(b) * static_cast<std::size_t>(b));
    const auto pairs = lower_tiles(0, T);
    each_block(static_cast<i8>(pairs.size()), static_cast<i8>(n) * n * n / 3, [&](i8 p) {
        const auto [i, j] = pairs[static_cast<std::size_t>(p)];
        const int si = g.size(i), sj = g.size(j);
        const double* Wii = g.at(A, lda, i, i);
        if (i == j) {
            double* Di = D.data() + i * b * b;
            for (int c = 0; c < si; ++c)
                for (int r = 0; r < si; ++r) Di[r + c * b] = r >= c ? Wii[r + static_cast<i8>(c) * lda] : 0.0;
            la::dlauum('L', si, Di, b);
            for (i8 k = i + 1; k < T; ++k) la::dsyrk('L', 'T', si, g.size(k), 1.0, g.at(A, lda, k, i), lda, 1.0, Di, b);
        } else {
            double* U = g.at(A, lda, j, i);  // sj x si
            copy_transposed(sj, si, g.at(A, lda, i, j), lda, U, lda);
            la::dtrmm('R', 'L', 'N', 'N', sj, si, 1.0, Wii, lda, U, lda);
            for (i8 k = i + 1; k < T; ++k)
                la::dgemm('T', 'N', sj, si, g.size(k), 1.0, g.at(A, lda, k, j), lda, g.at(A, lda, k, i), lda, 1.0, U,
                          lda);
        }
    });
    each_block(T, static_cast<i8>(n) * n, [&](i8 j) {
        const int sj = g.size(j);
        for (i8 i = j + 1; i < T; ++i) copy_transposed(g.size(i), sj, g.at(A, lda, j, i), lda, g.at(A, lda, i, j), lda);
        double* Ajj = g.at(A, lda, j, j);
        const double* Dj = D.data() + j * b * b;
        for (int c = 0; c < sj; ++c)
            for (int r = c; r < sj; ++r) Ajj[r + static_cast<i8>(c) * lda] = Dj[r + c * b];
        mirror_lower(sj, Ajj, lda);
    });
    return 0;
}

}  // namespace kx::dense
