// Products with the A22-inverse from its sparse components, the record's reset and
// scaling, the xorshift-128 sign generator and the Monte-Carlo diagonal.
#include <algorithm>
#include <cmath>
#include <omp.h>
#include <vector>

#include "genomic/a22/a22.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::a22 {

void a22ic_reset(a22ic& r) { r = a22ic{}; }

void a22ic_scale(r8 f, a22ic& r) {
    if (!(f > 0.0)) kx::stop(fio::list_text("ERROR: a22ic_scale: the factor must be positive:", f));
    for (r8& v : r.Ai22.a) v *= f;
    const r8 sf = std::sqrt(f);
    for (r8& v : r.Ai21.a) v *= sf;
    r.omega *= f;
}

namespace {

/// Most columns of one block: the rows of the block's work arrays stay within four cache
/// lines and its arrays within (order of Ai11) x 32 values.  Wider blocks read the factor
/// fewer times but were slower: one thread took 38 s for 64 columns in one block of 64 at
/// 1M animals, 20 s in two blocks of 32 (16 gave the same).
constexpr i4 kMaxBlock = 32;
// The rows of u a factor row reaches are scattered over far more than the caches hold: the
// passes ask for the row kAhead entries on while they work on this one.
constexpr i4 kAhead = 8;

/// Factor entries per step of the threads' common walk through the factor (about 12 MB of
/// values and column numbers): the threads read the same part of the factor at about the
/// same time, so it comes from memory once for all of them.
constexpr i8 kStepEntries = i8{1} << 20;

/// Work arrays of a block of w columns, one row of w values per variable: x and t over
/// the genotyped animals, u over Ai11 in elimination order.
struct Work {
    i4 w = 0;
    std::vector<r8> x, t, u, s;
    std::vector<r8> row;  ///< w values of the row being eliminated
};

/// Forward pass with the factor of Ai11 over the factor rows p0..p1 of the w columns of u
/// (row p of u holds the w values of factor position p).  Every column sees the same
/// operations in the same order as a one-column solve: a row whose value is zero in every
/// column is skipped, and a zero value spreads only zeros.  Built for the wider vector
/// units too (chosen at run time; separate multiplies and subtractions, so the values are
/// the same).
__attribute__((target_clones("avx512f", "avx2", "default"))) void forward_rows(const sparse_ija& F, i4 p0, i4 p1, i4 w,
                                                                              r8* __restrict u, r8* __restrict row) {
    const i4* ia = F.ia.data();
    const i4* ja = F.ja.data();
    const r8* a = F.a.data();
    if (w == 1) {  // one column: the same steps on scalars
        for (i4 p = p0; p <= p1; ++p) {
            const r8 t = u[p - 1];
            if (t == 0.0) continue;
            const i4 d0 = ia[p - 1], e = ia[p];
            const r8 d = a[d0 - 1];
            if (d != 0.0) u[p - 1] = t / d;
            for (i4 k = d0 + 1; k < e; ++k) u[ja[k - 1] - 1] -= a[k - 1] * t;
        }
        return;
    }
    for (i4 p = p0; p <= p1; ++p) {
        r8* up = u + static_cast<i8>(p - 1) * w;
        bool any = false;
        for (i4 l = 0; l < w; ++l) any |= up[l] != 0.0;
        if (!any) continue;
        const i4 d0 = ia[p - 1], e = ia[p];
        const r8 d = a[d0 - 1];
        for (i4 l = 0; l < w; ++l) {
            const r8 t = up[l];
            row[l] = t;
            if (d != 0.0 && t != 0.0) up[l] = t / d;
        }
        for (i4 k = d0 + 1; k < e; ++k) {
            if (k + kAhead < e) __builtin_prefetch(u + static_cast<i8>(ja[k - 1 + kAhead] - 1) * w, 1);
            r8* uq = u + static_cast<i8>(ja[k - 1] - 1) * w;
            const r8 v = a[k - 1];
            for (i4 l = 0; l < w; ++l) uq[l] -= v * row[l];
        }
    }
}

/// Backward pass over the factor rows p1 down to p0 (rows after p1 done).
__attribute__((target_clones("avx512f", "avx2", "default"))) void backward_rows(const sparse_ija& F, i4 p0, i4 p1,
                                                                               i4 w, r8* __restrict u, r8* __restrict row) {
    const i4* ia = F.ia.data();
    const i4* ja = F.ja.data();
    const r8* a = F.a.data();
    if (w == 1) {
        for (i4 p = p1; p >= p0; --p) {
            r8 s = 0.0;
            for (i4 k = ia[p - 1] + 1; k < ia[p]; ++k) s += a[k - 1] * u[ja[k - 1] - 1];
            u[p - 1] -= s;
        }
        return;
    }
    for (i4 p = p1; p >= p0; --p) {
        r8* up = u + static_cast<i8>(p - 1) * w;
        for (i4 l = 0; l < w; ++l) row[l] = 0.0;
        for (i4 k = ia[p - 1] + 1, e = ia[p]; k < e; ++k) {
            if (k + kAhead < e) __builtin_prefetch(u + static_cast<i8>(ja[k - 1 + kAhead] - 1) * w);
            const r8* uq = u + static_cast<i8>(ja[k - 1] - 1) * w;
            const r8 v = a[k - 1];
            for (i4 l = 0; l < w; ++l) row[l] += v * uq[l];
        }
        for (i4 l = 0; l < w; ++l) up[l] -= row[l];
    }
}

/// Last factor row of each step of about kStepEntries entries.
std::vector<i4> factor_steps(const sparse_ija& F) {
    std::vector<i4> last;
    i8 from = 1;
    for (i4 p = 1; p <= F.n; ++p)
        if (F.ia(p + 1) - from >= kStepEntries || p == F.n) {
            last.push_back(p);
            from = F.ia(p + 1);
        }
    return last;
}

/// Loads w contiguous columns of X (column-major, leading dimension ldx) into the block:
/// t := Ai22 X and u := Ai21' X in elimination order.
void load_block(const sparse_ija& F, const sparse_ija& B21, const sparse_ija& B22, const Vec<i4>& iperm, i4 w,
                const r8* X, i8 ldx, Work& k) {
    const i4 g = B22.n, m = F.n;
    const std::size_t W = static_cast<std::size_t>(w);
    k.w = w;
    k.x.resize(W * g);
    k.t.assign(W * g, 0.0);
    k.row.resize(W);
    k.s.resize(W);
    for (i4 l = 0; l < w; ++l)
        for (i4 i = 0; i < g; ++i) k.x[i * W + l] = X[i + l * ldx];
    auto xr = [&](i4 i) { return k.x.data() + static_cast<std::size_t>(i - 1) * W; };
    auto tr = [&](i4 i) { return k.t.data() + static_cast<std::size_t>(i - 1) * W; };
    for (i4 i = 1; i <= g; ++i)
        for (i4 q = B22.ia(i); q < B22.ia(i + 1); ++q) {
            const i4 j = B22.ja(q);
            const r8 a = B22.a(q);
            if (j == i) {
                for (i4 l = 0; l < w; ++l) tr(i)[l] += a * xr(i)[l];
            } else if (j > i) {
                for (i4 l = 0; l < w; ++l) tr(i)[l] += a * xr(j)[l];
                for (i4 l = 0; l < w; ++l) tr(j)[l] += a * xr(i)[l];
            }
        }
    if (m < 1) return;
    k.u.assign(W * m, 0.0);
    for (i4 i = 1; i <= B21.n; ++i)
        for (i4 q = B21.ia(i); q < B21.ia(i + 1); ++q) {
            r8* u = k.u.data() + static_cast<std::size_t>(iperm(B21.ja(q)) - 1) * W;
            const r8 a = B21.a(q);
            for (i4 l = 0; l < w; ++l) u[l] += xr(i)[l] * a;
        }
}

/// Y := beta Y + alpha (t - Ai21 u) over the block's columns, u solved.
void store_block(r8 alpha, const sparse_ija& F, const sparse_ija& B21, const Vec<i4>& iperm, i4 g, r8 beta, r8* Y,
                 i8 ldy, Work& k) {
    const i4 m = F.n;
    const i4 w = k.w;
    const std::size_t W = static_cast<std::size_t>(w);
    if (m >= 1) {
        // A rejected pivot (D = 0) is a zero row and column of the generalized inverse.
        for (i4 p = 1; p <= m; ++p)
            if (F.a(F.ia(p)) == 0.0) std::fill_n(k.u.data() + static_cast<std::size_t>(p - 1) * W, W, 0.0);
        for (i4 i = 1; i <= B21.n; ++i) {
            r8* s = k.s.data();
            std::fill_n(s, W, 0.0);
            for (i4 q = B21.ia(i); q < B21.ia(i + 1); ++q) {
                const r8* u = k.u.data() + static_cast<std::size_t>(iperm(B21.ja(q)) - 1) * W;
                const r8 a = B21.a(q);
                for (i4 l = 0; l < w; ++l) s[l] += a * u[l];
            }
            r8* t = k.t.data() + static_cast<std::size_t>(i - 1) * W;
            for (i4 l = 0; l < w; ++l) t[l] -= s[l];
        }
    }
    // beta = 0 assigns, so whatever Y held (NaN included) does not leak in.
    for (i4 l = 0; l < w; ++l)
        for (i4 i = 0; i < g; ++i) {
            const r8 v = k.t[i * W + l] * alpha;
            r8& y = Y[i + l * ldy];
            y = beta == 0.0 ? v : y * beta + v;
        }
}

}  // namespace

void A22I_TIMES_MATRIX(r8 alpha, const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                       const Vec<i4>& iperm, const Mat<r8>& X, r8 beta, Mat<r8>& Y, i4 nthreads) {
    const i4 c = static_cast<i4>(X.cols());
    if (c < 1 || Ai22.n < 1) return;
    // Blocks of contiguous columns, at most kMaxBlock wide and enough for every thread.  The
    // threads take one block each per round and walk the factor together, step by step, so
    // one read of the factor from memory serves every block of the round.  The arithmetic
    // of a column does not depend on its block, so neither does the result on the threads.
    const i4 team = threads_for(c, {.serial_below = 0, .per_thread = 1, .cap = std::max(nthreads, 1)});
    const i4 width = std::min(kMaxBlock, (c + team - 1) / team);
    const i4 nblk = (c + width - 1) / width;
    const std::vector<i4> steps = factor_steps(Ai11f);
#pragma omp parallel num_threads(team)
    {
        Work k;
        const i4 nt = omp_get_num_threads(), me = omp_get_thread_num();
        for (i4 round = 0; round * nt < nblk; ++round) {
            const i4 b = round * nt + me;
            const bool mine = b < nblk;
            const i4 j0 = b * width + 1, w = mine ? std::min(width, c - b * width) : 0;
            if (mine) load_block(Ai11f, Ai21, Ai22, iperm, w, X.col(j0), X.ld(), k);
            for (std::size_t s = 0; s < steps.size(); ++s) {
                if (mine) forward_rows(Ai11f, s == 0 ? 1 : steps[s - 1] + 1, steps[s], w, k.u.data(), k.row.data());
#pragma omp barrier
            }
            for (std::size_t s = steps.size(); s-- > 0;) {
                if (mine) backward_rows(Ai11f, s == 0 ? 1 : steps[s - 1] + 1, steps[s], w, k.u.data(), k.row.data());
#pragma omp barrier
            }
            if (mine) store_block(alpha, Ai11f, Ai21, iperm, Ai22.n, beta, Y.col(j0), Y.ld(), k);
        }
    }
}

void A22IC_TIMES_MATRIX(r8 alpha, const a22ic& r, const Mat<r8>& X, r8 beta, Mat<r8>& Y, i4 nthreads) {
    A22I_TIMES_MATRIX(alpha, r.Ai11f, r.Ai21, r.Ai22, r.iperm, X, beta, Y, nthreads);
}

void A22I_TIMES_VECTOR(r8 alpha, const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                       const Vec<i4>& iperm, const r8* x, r8 beta, r8* y, i4 nthreads) {
    (void)nthreads;
    if (Ai22.n < 1) return;
    Work k;
    load_block(Ai11f, Ai21, Ai22, iperm, 1, x, Ai22.n, k);
    if (Ai11f.n >= 1) {
        forward_rows(Ai11f, 1, Ai11f.n, 1, k.u.data(), k.row.data());
        backward_rows(Ai11f, 1, Ai11f.n, 1, k.u.data(), k.row.data());
    }
    store_block(alpha, Ai11f, Ai21, iperm, Ai22.n, beta, y, Ai22.n, k);
}

void A22IC_TIMES_VECTOR(r8 alpha, const a22ic& r, const r8* x, r8 beta, r8* y) {
    A22I_TIMES_VECTOR(alpha, r.Ai11f, r.Ai21, r.Ai22, r.iperm, x, beta, y);
}

void A22IC_ADD_TIMES_MATRIX(Mat<r8>& Y, r8 alpha, const a22ic& r, const Mat<r8>& X, i4 nthreads) {
    A22I_TIMES_MATRIX(alpha, r.Ai11f, r.Ai21, r.Ai22, r.iperm, X, 1.0, Y, nthreads);
}

void A22IC_ADD_TIMES_VECTOR(r8* y, r8 alpha, const a22ic& r, const r8* x, i4 nthreads) {
    A22I_TIMES_VECTOR(alpha, r.Ai11f, r.Ai21, r.Ai22, r.iperm, x, 1.0, y, nthreads);
}

void A22I_ADD_TIMES_MATRIX(Mat<r8>& Y, r8 alpha, const sparse_ija& Ai11f, const sparse_ija& Ai21,
                           const sparse_ija& Ai22, const Vec<i4>& iperm, const Mat<r8>& X, i4 nthreads) {
    A22I_TIMES_MATRIX(alpha, Ai11f, Ai21, Ai22, iperm, X, 1.0, Y, nthreads);
}

void A22I_ADD_TIMES_VECTOR(r8* y, r8 alpha, const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                           const Vec<i4>& iperm, const r8* x, i4 nthreads) {
    A22I_TIMES_VECTOR(alpha, Ai11f, Ai21, Ai22, iperm, x, 1.0, y, nthreads);
}

// ---- xorshift-128 ---------------------------------------------------------------------------

std::uint32_t xorshift128_step(std::uint32_t& x, std::uint32_t& y, std::uint32_t& z, std::uint32_t& w) {
    const std::uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    return w;
}

namespace {

void fill_signs(i4 n, r8* v, std::uint32_t& x, std::uint32_t& y, std::uint32_t& z, std::uint32_t& w) {
    const i4 C = (n - 1) / 31 + 1;
    for (i4 k = 0; k < C; ++k) {
        const std::uint32_t r = xorshift128_step(x, y, z, w);
        for (i4 j = 0; j <= 30; ++j) {
            const i4 i = 31 * k + j + 1;
            if (i > n) break;
            v[i - 1] = ((r >> j) & 1u) ? -1.0 : 1.0;
        }
    }
}

/// State of sample s: the seeds and s mixed by splitmix64 (never all zero).
void sample_state(const std::uint32_t s0[4], i4 s, std::uint32_t& x, std::uint32_t& y, std::uint32_t& z,
                  std::uint32_t& w) {
    std::uint64_t k = (static_cast<std::uint64_t>(s0[0]) << 32 | s0[1]) ^
                      ((static_cast<std::uint64_t>(s0[2]) << 32 | s0[3]) * 0x9E3779B97F4A7C15ull) ^
                      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(s)) * 0xD1B54A32D192ED03ull);
    auto next = [&k] {
        std::uint64_t r = (k += 0x9E3779B97F4A7C15ull);
        r = (r ^ (r >> 30)) * 0xBF58476D1CE4E5B9ull;
        r = (r ^ (r >> 27)) * 0x94D049BB133111EBull;
        return r ^ (r >> 31);
    };
    const std::uint64_t a = next(), b = next();
    x = static_cast<std::uint32_t>(a >> 32);
    y = static_cast<std::uint32_t>(a);
    z = static_cast<std::uint32_t>(b >> 32);
    w = static_cast<std::uint32_t>(b) | 1u;
}

}  // namespace

void xorshift_rademacher(i4 n, r8* v, std::uint32_t& x, std::uint32_t& y, std::uint32_t& z, std::uint32_t& w) {
    xorshift128_step(x, y, z, w);  // discarded
    fill_signs(n, v, x, y, z, w);
}

void xorshift_rademacher_matrix(i4 n, Mat<r8>& V, std::uint32_t& x, std::uint32_t& y, std::uint32_t& z,
                                std::uint32_t& w) {
    xorshift128_step(x, y, z, w);
    for (i8 c = 1; c <= V.cols(); ++c) fill_signs(n, V.col(c), x, y, z, w);
}

void xorshift_default_seeds(std::uint32_t& x, std::uint32_t& y, std::uint32_t& z, std::uint32_t& w) {
    x = 123456789u;
    y = 362436069u;
    z = 521288629u;
    w = 88675123u;
}

void COMPUTE_A22INVERSE_DIAG_SAMPLING_1A(const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                                         const Vec<i4>& iperm, i4 N, Vec<r8>& diag, const i4* seeds, i4 nthreads,
                                         i4 verbosity) {
    const i4 g = Ai22.n;
    if (Ai11f.n == 0) {
        if (verbosity > 0) fio::print("No non-genotyped animals: just return diag(Ai22)");
        for (i4 i = 1; i <= g; ++i) diag(i) = sparsem::get_ija(i, i, Ai22);
        return;
    }
    if (N < 1) kx::stop(fio::list_text("ERROR: the number of Monte-Carlo samples must be at least 1:", N));
    for (i4 i = 1; i <= g; ++i) diag(i) = 0.0;
    std::uint32_t s0[4];
    xorshift_default_seeds(s0[0], s0[1], s0[2], s0[3]);
    if (seeds)
        for (int k = 0; k < 4; ++k) s0[k] = static_cast<std::uint32_t>(seeds[k]);
    if (verbosity > 0) {
        fio::write(io::STDOUT, "(A,I10)", "     Number of samples=", N);
        fio::write(io::STDOUT, "(A,4I10)", "    Seeds for RNG=", static_cast<i4>(s0[0]), static_cast<i4>(s0[1]),
                   static_cast<i4>(s0[2]), static_cast<i4>(s0[3]));
    }
    // Blocks of consecutive samples, each through one threaded product; every sample's
    // terms are added in sample order, so the sum does not depend on the thread count.
    const i4 team = threads_for(N, {.serial_below = 0, .cap = std::max(nthreads, 1)});
    if (verbosity > 0)
        fio::write(io::STDOUT, "(A,2I4)", "    MonteCarlo method using OpenMP; proc num threads=", omp_get_num_procs(),
                   team);
    const i4 nb = std::min(N, 2 * kMaxBlock);
    Mat<r8> Z(g, nb), V(g, nb);
    for (i4 s0b = 1; s0b <= N; s0b += nb) {
        const i4 b = std::min(nb, N - s0b + 1);
        if (b < nb) {
            Z = Mat<r8>(g, b);
            V = Mat<r8>(g, b);
        }
#pragma omp parallel for schedule(static) num_threads(team)
        for (i4 j = 1; j <= b; ++j) {
            // Sample s has its own stream: the four seeds and s scrambled into a state.
            std::uint32_t x, y, z, ww;
            sample_state(s0, s0b + j - 1, x, y, z, ww);
            xorshift_rademacher(g, Z.col(j), x, y, z, ww);
        }
        A22I_TIMES_MATRIX(1.0, Ai11f, Ai21, Ai22, iperm, Z, 0.0, V, team);
        for (i4 j = 1; j <= b; ++j) {
            const r8* zj = Z.col(j);
            const r8* vj = V.col(j);
            for (i4 i = 1; i <= g; ++i) diag(i) += zj[i - 1] * vj[i - 1];
        }
    }
    for (i4 i = 1; i <= g; ++i) diag(i) /= static_cast<r8>(N);
}

void compute_a22inverse_diag(a22ic& r, i4 N, const i4* seeds, i4 nthreads, i4 verbosity) {
    const i4 g = r.Ai22.n;
    if (g <= 0) kx::stop("ERROR: a22ic is not allocated.");
    r.A22iD = Vec<r8>(g, 0.0);
    COMPUTE_A22INVERSE_DIAG_SAMPLING_1A(r.Ai11f, r.Ai21, r.Ai22, r.iperm, N, r.A22iD, seeds, nthreads, verbosity);
    i4 nan = 0;
    for (r8 v : r.A22iD) nan += std::isnan(v) ? 1 : 0;
    if (nan == 0) return;
    // The estimate does not depend on the thread count: no retry.
    if (verbosity > 0) kx::stop_lines({fio::format("(A,I10)", "number of NaN found= ", nan), "ERROR: NaN is found."});
    kx::stop("ERROR: NaN is found.");
}

}  // namespace kx::a22
