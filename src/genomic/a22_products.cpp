// Products with the A22-inverse from its sparse components, the record's reset and
// scaling, the xorshift-128 sign generator and the Monte-Carlo diagonal.
#include <algorithm>
#include <cmath>
#include <omp.h>
#include <vector>

#include "genomic/a22.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::a22 {

// Applies A22^-1 = Ai22 - Ai21 Ai11^-1 Ai21' to vectors without ever forming it. The products all
// end in column(), which treats one right-hand side using scratch space from Work. The matrix
// forms share columns among threads, while the vector forms stay on the calling thread. The
// Monte-Carlo diagonal feeds random sign vectors through the same kernel, and
// compute_a22inverse_diag runs it on a record and stops on NaN. Ai11f must already be factorized,
// with iperm matching it, before any product is taken.
void a22ic_reset(a22ic& r) { r = a22ic{}; }

// Scales the represented inverse by f without touching the factor. Ai21 enters the correction term
// twice, so it takes sqrt(f): with f = 4, Ai22 grows by 4 and Ai21 by 2, and the correction by 2 *
// 2 = 4.
void a22ic_scale(r8 f, a22ic& r) {
    // Written as a negated comparison so that a NaN factor stops here too.
    if (!(f > 0.0)) kx::stop(fio::list_text("ERROR: a22ic_scale: the factor must be positive:", f));
    for (r8& v : r.Ai22.a) v *= f;
    const r8 sf = std::sqrt(f);
    for (r8& v : r.Ai21.a) v *= sf;
    r.omega *= f;
}

namespace {

// Scratch for column(): u has the order of Ai11, t and s the order of Ai22. Its contents are
// overwritten by every call, so concurrent calls each need their own.
struct Work {
    std::vector<r8> u, t, s;
    Work(i4 m, i4 g) : u(static_cast<size_t>(std::max(m, 0))), t(static_cast<size_t>(g)), s(static_cast<size_t>(g)) {}
};

/// y := beta y + alpha (Ai22 - Ai21 Ai11^-1 Ai21') x for one contiguous column.
void column(r8 alpha, const sparse_ija& F, const sparse_ija& B21, const sparse_ija& B22, const Vec<i4>& iperm,
            const r8* x, r8 beta, r8* y, Work& w) {
    const i4 g = B22.n, m = F.n;
    // y is written only in the last loop, from t and s, so x is fully read before any result is
    // stored.
    std::fill(w.t.begin(), w.t.end(), 0.0);
    for (i4 i = 1; i <= g; ++i)
        for (i4 k = B22.ia(i); k < B22.ia(i + 1); ++k) {
            const i4 j = B22.ja(k);
            const r8 a = B22.a(k);
            // Only the diagonal and upper entries count; anything stored below the diagonal is
            // skipped. An off-diagonal entry serves both halves: a = 3 at (1,2) adds 3 x(2) to
            // t(1) and 3 x(1) to t(2).
            if (j == i) {
                w.t[i - 1] += a * x[i - 1];
            } else if (j > i) {
                w.t[i - 1] += a * x[j - 1];
                w.t[j - 1] += a * x[i - 1];
            }
        }
    if (m >= 1) {
        std::fill(w.u.begin(), w.u.end(), 0.0);
        // Ai21 is stored by rows, so its transpose is applied by scattering x(i) along row i into
        // u.
        for (i4 i = 1; i <= B21.n; ++i)
            for (i4 k = B21.ia(i); k < B21.ia(i + 1); ++k) w.u[B21.ja(k) - 1] += x[i - 1] * B21.a(k);
        // The solve overwrites u, which stays in the original Ai11 order. The pivot check that
        // follows therefore goes through iperm(i) to reach the factor row, whose first stored
        // entry is the pivot.
        sparsem::solve_ija_factor(F, w.u.data(), nullptr, iperm.data());
        // A rejected pivot (D = 0) is a zero row and column of the generalized inverse.
        for (i4 i = 1; i <= m; ++i)
            if (F.a(F.ia(iperm(i))) == 0.0) w.u[i - 1] = 0.0;
        for (i4 i = 1; i <= B21.n; ++i) {
            r8 s = 0;
            for (i4 k = B21.ia(i); k < B21.ia(i + 1); ++k) s += B21.a(k) * w.u[B21.ja(k) - 1];
            w.s[i - 1] = s;
        }
    } else {
        // Without an Ai11 block there is no correction, and the result reduces to Ai22 x.
        std::fill(w.s.begin(), w.s.end(), 0.0);
    }
    // beta = 0 assigns, so whatever y held (NaN included) does not leak in.
    for (i4 i = 0; i < g; ++i) {
        const r8 v = (w.t[i] - w.s[i]) * alpha;
        y[i] = beta == 0.0 ? v : y[i] * beta + v;
    }
}

}  // namespace

// Y must come in with at least as many columns as X, since nothing is resized here.
void A22I_TIMES_MATRIX(r8 alpha, const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                       const Vec<i4>& iperm, const Mat<r8>& X, r8 beta, Mat<r8>& Y, i4 nthreads) {
    const i4 c = static_cast<i4>(X.cols());
#pragma omp parallel num_threads(std::max(nthreads, 1))
    {
        // Declared inside the parallel region so that each thread owns its scratch.
        Work w(Ai11f.n, Ai22.n);
#pragma omp for schedule(static)
        for (i4 j = 1; j <= c; ++j) column(alpha, Ai11f, Ai21, Ai22, iperm, X.col(j), beta, Y.col(j), w);
    }
}

void A22IC_TIMES_MATRIX(r8 alpha, const a22ic& r, const Mat<r8>& X, r8 beta, Mat<r8>& Y, i4 nthreads) {
    A22I_TIMES_MATRIX(alpha, r.Ai11f, r.Ai21, r.Ai22, r.iperm, X, beta, Y, nthreads);
}

void A22I_TIMES_VECTOR(r8 alpha, const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                       const Vec<i4>& iperm, const r8* x, r8 beta, r8* y, i4 nthreads) {
    (void)nthreads;
    Work w(Ai11f.n, Ai22.n);
    column(alpha, Ai11f, Ai21, Ai22, iperm, x, beta, y, w);
}

void A22IC_TIMES_VECTOR(r8 alpha, const a22ic& r, const r8* x, r8 beta, r8* y) {
    A22I_TIMES_VECTOR(alpha, r.Ai11f, r.Ai21, r.Ai22, r.iperm, x, beta, y);
}

// Passing beta = 1 keeps what Y holds, so Y must be initialised before the call.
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
    // Taken from the old x before the words shift down. An all-zero state would stay zero forever,
    // so the caller must seed at least one nonzero word.
    const std::uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    return w;
}

namespace {

void fill_signs(i4 n, r8* v, std::uint32_t& x, std::uint32_t& y, std::uint32_t& z, std::uint32_t& w) {
    // Each output supplies 31 signs, so C is n / 31 rounded up: n = 62 gives 2 and n = 63 gives 3.
    // With n = 0 one output is still drawn, but nothing is written.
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
    // The draws are sequenced, a before b, and each advances k, so the state is reproducible from
    // the seeds and s.
    const std::uint64_t a = next(), b = next();
    x = static_cast<std::uint32_t>(a >> 32);
    y = static_cast<std::uint32_t>(a);
    z = static_cast<std::uint32_t>(b >> 32);
    // Forcing the low bit keeps w nonzero, which rules out the all-zero state.
    w = static_cast<std::uint32_t>(b) | 1u;
}

}  // namespace

// The state is advanced in place, so a further call continues the stream. For n = 62 a call uses
// three outputs, one discarded and two for signs.
void xorshift_rademacher(i4 n, r8* v, std::uint32_t& x, std::uint32_t& y, std::uint32_t& z, std::uint32_t& w) {
    xorshift128_step(x, y, z, w);  // discarded
    fill_signs(n, v, x, y, z, w);
}

void xorshift_rademacher_matrix(i4 n, Mat<r8>& V, std::uint32_t& x, std::uint32_t& y, std::uint32_t& z,
                                std::uint32_t& w) {
    // One output is discarded for the whole matrix, not per column, so the signs differ from those
    // of repeated vector calls. Every column starts on a fresh output.
    xorshift128_step(x, y, z, w);
    for (i8 c = 1; c <= V.cols(); ++c) fill_signs(n, V.col(c), x, y, z, w);
}

void xorshift_default_seeds(std::uint32_t& x, std::uint32_t& y, std::uint32_t& z, std::uint32_t& w) {
    x = 123456789u;
    y = 362436069u;
    z = 521288629u;
    w = 88675123u;
}

// Averages z(i) (A22^-1 z)(i) over random sign vectors z. Since z(i)^2 = 1 and the cross terms
// have mean zero, the expectation is the diagonal element. diag must already hold g elements.
void COMPUTE_A22INVERSE_DIAG_SAMPLING_1A(const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                                         const Vec<i4>& iperm, i4 N, Vec<r8>& diag, const i4* seeds, i4 nthreads,
                                         i4 verbosity) {
    const i4 g = Ai22.n;
    // The diagonal is exact in this case, so N and the seeds are not looked at.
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
    // Fixed groups of consecutive samples, each summed in sample order, then merged in group
    // order: the same arithmetic for every thread count.
    const i4 groups = std::min(N, 64);
    // Rounded up, so trailing groups may be empty: N = 100 gives 64 groups of 2, where groups 0 to
    // 49 cover all samples and the rest do nothing.
    const i4 per = (N + groups - 1) / groups;
    // One accumulator per group rather than per thread, at a cost of up to 64 vectors of length g.
    std::vector<std::vector<r8>> part(static_cast<size_t>(groups), std::vector<r8>(static_cast<size_t>(g), 0.0));
    const i4 team = std::max(nthreads, 1);
    if (verbosity > 0)
        fio::write(io::STDOUT, "(A,2I4)", "    MonteCarlo method using OpenMP; proc num threads=", omp_get_num_procs(),
                   team);
#pragma omp parallel num_threads(team) if (team >= 2)
    {
        std::vector<r8> zv(static_cast<size_t>(g)), v(static_cast<size_t>(g));
        Work w(Ai11f.n, g);
#pragma omp for schedule(dynamic, 1)
        // Dynamic scheduling cannot change the result, because a group writes only its own
        // accumulator and its samples do not depend on which thread runs them.
        for (i4 grp = 0; grp < groups; ++grp) {
            auto& acc = part[grp];
            for (i4 s = grp * per + 1; s <= std::min(N, (grp + 1) * per); ++s) {
                // Sample s has its own stream: the four seeds and s scrambled into a state.
                std::uint32_t x, y, z, ww;
                sample_state(s0, s, x, y, z, ww);
                xorshift_rademacher(g, zv.data(), x, y, z, ww);
                column(1.0, Ai11f, Ai21, Ai22, iperm, zv.data(), 0.0, v.data(), w);
                for (i4 i = 0; i < g; ++i) acc[i] += zv[i] * v[i];
            }
        }
    }
    // Merged serially because floating-point addition depends on order.
    for (i4 grp = 0; grp < groups; ++grp)
        for (i4 i = 1; i <= g; ++i) diag(i) += part[grp][i - 1];
    for (i4 i = 1; i <= g; ++i) diag(i) /= static_cast<r8>(N);
}

void compute_a22inverse_diag(a22ic& r, i4 N, const i4* seeds, i4 nthreads, i4 verbosity) {
    const i4 g = r.Ai22.n;
    if (g <= 0) kx::stop("ERROR: a22ic is not allocated.");
    // Sized before the call because the sampling routine writes elements 1 to g without
    // allocating. Any earlier diagonal is lost, even if the run then stops.
    r.A22iD = Vec<r8>(g, 0.0);
    COMPUTE_A22INVERSE_DIAG_SAMPLING_1A(r.Ai11f, r.Ai21, r.Ai22, r.iperm, N, r.A22iD, seeds, nthreads, verbosity);
    i4 nan = 0;
    for (r8 v : r.A22iD) nan += std::isnan(v) ? 1 : 0;
    if (nan == 0) return;
    if (verbosity > 0) fio::write(io::STDOUT, "(A,I10)", "number of NaN found= ", nan);
    kx::stop("ERROR: NaN is found.");  // the estimate does not depend on the thread count: no retry
}

}  // namespace kx::a22
