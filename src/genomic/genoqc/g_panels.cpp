// G from the packed genotypes in panels of markers (see g_panels.hpp).
#include "genomic/genoqc/g_panels.hpp"

#include <omp.h>

#include <algorithm>
#include <vector>

#include "genomic/gpack/gpack.hpp"
#include "genomic/grm/options.hpp"
#include "util/lapack.hpp"
#include "util/threads.hpp"

namespace kx::grm::detail {

bool g_from_panels(const genotype_state& g, i4 whichG) {
    return g.matrix_pending && g.centre_pending && g_rule(whichG, &g_method_rules::panels);
}

std::vector<r8> panel_code_values(const genotype_state& g, const std::vector<r8>* root) {
    const i8 m = g.nsnp;
    std::vector<r8> value(static_cast<std::size_t>(4 * m), 0.0);
    for (i8 j = 1; j <= m; ++j) {
        r8* t = value.data() + 4 * (j - 1);
        for (unsigned c = 1; c <= 3; ++c) {
            r8 v = gpack::code_to_value[c] - g.centre_twop(j);
            if (!g.centre_scale.empty()) v = v * g.centre_scale(j);
            if (!g.centre_weight.empty()) v = v * g.centre_weight(j);
            if (root) v = v * (*root)[static_cast<std::size_t>(j - 1)];
            t[c] = v;
        }
    }
    return value;
}

namespace {

constexpr i8 per_word = gpack::codes_per_word<gpack::w32>;

/// P(:, i) := the values of markers j0 .. j0+b-1 of animal i (b per column), i = i0 .. i1-1.
void decode_panel(r8* P, const gpack::w32* words, i8 nw, const r8* value, i8 j0, i8 b, i8 i0, i8 i1) {
    const i8 w0 = j0 / per_word, w1 = (j0 + b - 1) / per_word;
    const r8* tab = value + 4 * j0;
    for (i8 i = i0; i < i1; ++i) {
        const gpack::w32* col = words + i * nw;
        r8* out = P + i * b;
        i8 jj = 0;
        for (i8 w = w0; w <= w1; ++w) {
            gpack::w32 x = col[w];
            const i8 last = std::min(per_word, b - jj);
            for (i8 f = 0; f < last; ++f, ++jj, x >>= 2) out[jj] = tab[4 * jj + (x & 3u)];
        }
    }
}

/// A block of the lower triangle of G: rows r0 .. r0+rows-1 by columns c0 .. c0+cols-1, on or
/// below the diagonal (r0 == c0: a diagonal block, rows == cols).
struct g_tile {
    i4 r0, rows, c0, cols;
    bool diagonal() const { return r0 == c0; }
    /// Multiply-adds of the block per marker (the diagonal block its lower triangle).
    i8 cost() const {
        return diagonal() ? static_cast<i8>(rows) * (rows + 1) / 2 : static_cast<i8>(rows) * cols;
    }
};

/// The lower triangle of n x n cut into blocks of `tile` rows by `tile` columns (the last row of
/// blocks shorter), each diagonal block cut once more at its middle: the two diagonal halves
/// and the block between them.  The longest first: the small pieces fill the threads' ends.
/// The cut depends on n and tile only.
std::vector<g_tile> lower_tiles(i4 n, i4 tile) {
    std::vector<g_tile> t;
    for (i4 r0 = 0; r0 < n; r0 += tile) {
        const i4 h = std::min(tile, n - r0), h1 = (h + 1) / 2, h2 = h - h1;
        for (i4 c0 = 0; c0 < r0; c0 += tile) t.push_back({r0, h, c0, tile});
        t.push_back({r0, h1, r0, h1});
        if (h2 > 0) {
            t.push_back({r0 + h1, h2, r0 + h1, h2});
            t.push_back({r0 + h1, h2, r0, h1});
        }
    }
    std::stable_sort(t.begin(), t.end(), [](const g_tile& x, const g_tile& y) { return x.cost() > y.cost(); });
    return t;
}

/// The block t of G += P' P (lower triangle): a product left of the diagonal, a rank-k update
/// on it.  P holds b values per animal.
void add_tile(r8* G, i4 n, const r8* P, i4 b, const g_tile& t) {
    const r8* rows = P + static_cast<i8>(t.r0) * b;
    r8* out = G + t.r0 + static_cast<i8>(t.c0) * n;
    if (t.diagonal()) la::dsyrk('L', 'T', t.rows, b, 1.0, rows, b, 1.0, out, n);
    else la::dgemm('T', 'N', t.rows, t.cols, b, 1.0, rows, b, P + static_cast<i8>(t.c0) * b, b, 1.0, out, n);
}

/// The BLAS on one thread for the lifetime of the object: its own count (which an OpenMP build
/// of it passes on to the OpenMP count) set to 1; both counts restored after, the OpenMP one
/// last.
class BlasOnOneThread {
public:
    BlasOnOneThread() : omp_(omp_get_max_threads()), blas_(la::raw::openblas_get_num_threads()) {
        la::raw::openblas_set_num_threads(1);
    }
    ~BlasOnOneThread() {
        la::raw::openblas_set_num_threads(blas_);
        omp_set_num_threads(omp_);
    }
    BlasOnOneThread(const BlasOnOneThread&) = delete;
    BlasOnOneThread& operator=(const BlasOnOneThread&) = delete;

private:
    int omp_, blas_;
};

}  // namespace

void panel_product(r8* G, const Mat<gpack::w32>& packed, i4 n, i4 m, const std::vector<r8>& value, i4 panel,
                   i4 tile) {
    if (n <= 0) return;
    const i8 nw = packed.rows();
    const gpack::w32* words = packed.data();
    panel = std::max<i4>(per_word, panel - panel % per_word);
    tile = std::max<i4>(1, tile);
    const i4 bmax = std::min(panel, std::max(m, 1));
    std::vector<r8> P(static_cast<std::size_t>(n) * static_cast<std::size_t>(bmax));
    const std::vector<g_tile> tiles = lower_tiles(n, tile);
    const i4 ntiles = static_cast<i4>(tiles.size());
    const int team = std::min(threads_for(static_cast<i8>(n) * n * std::max(m, 1) / 2), ntiles);
    // Each block is one BLAS call on the thread that takes it, whatever the BLAS's own
    // threading (an OpenMP build follows the OpenMP count, a threaded one its own count).
    const BlasOnOneThread blas_one;
#pragma omp parallel num_threads(team)
    {
        for (i4 j0 = 0; j0 < m; j0 += panel) {
            const i4 b = std::min(panel, m - j0);
#pragma omp for schedule(static)
            for (i4 i = 0; i < n; i += 64) decode_panel(P.data(), words, nw, value.data(), j0, b, i, std::min(n, i + 64));
#pragma omp for schedule(dynamic, 1)
            for (i4 k = 0; k < ntiles; ++k) add_tile(G, n, P.data(), b, tiles[static_cast<std::size_t>(k)]);
        }
        // The upper triangle from the lower, in blocks of 64 x 64.
#pragma omp for schedule(dynamic, 1)
        for (i4 j0 = 0; j0 < n; j0 += 64)
            for (i4 i0 = j0; i0 < n; i0 += 64)
                for (i8 j = j0; j < std::min(n, j0 + 64); ++j)
                    for (i8 i = std::max<i8>(i0, j + 1); i < std::min(n, i0 + 64); ++i) G[j + i * n] = G[i + j * n];
    }
}

r8 panel_square_sum(const Mat<gpack::w32>& packed, i4 n, i4 m, const std::vector<r8>& value) {
    const i8 nw = packed.rows();
    std::vector<i8> count(static_cast<std::size_t>(4 * m), 0);
    const gpack::w32* words = packed.data();
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(static_cast<i8>(n) * m))
    for (i8 w = 0; w < nw; ++w) {
        const i8 j0 = w * per_word, last = std::min<i8>(per_word, m - j0);
        i8* c = count.data() + 4 * j0;
        for (i8 i = 0; i < n; ++i) {
            gpack::w32 x = words[i * nw + w];
            for (i8 f = 0; f < last; ++f, x >>= 2) ++c[4 * f + (x & 3u)];
        }
    }
    r8 s = 0.0;
    for (std::size_t k = 0; k < count.size(); ++k) s += static_cast<r8>(count[k]) * value[k] * value[k];
    return s;
}

}  // namespace kx::grm::detail
