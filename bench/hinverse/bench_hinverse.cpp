// The APY factors: the factorization of the APY G (CHOLESKY_APYG) and of the APY G-inverse
// blocks (cholesky_ApyGi), and 100 solves with the G-inverse factor (each: W^-1 then
// W'^-1 on one vector, which applies the APY G), for 50,000 genotyped animals; next to them,
// at a size where a dense matrix of all animals fits, the dense LAPACK counterpart of the
// same steps (DPOTRF of the dense G-inverse, then DTRSV with the factor and its transpose
// per vector), in interleaved pairs.
//
// Sizes (environment): KX_HINV_GEN genotyped animals (default 50,000), KX_HINV_CORE core
// animals (default 5,000); the pairs: KX_HINV_PAIR_GEN (default 8,000), KX_HINV_PAIR_CORE
// (default 2,000), KX_HINV_PAIRS pairs (default 3).  Blocks are random and well
// conditioned: Gpp = I + an exponential kernel over the core positions, Gpy uniform in
// +-0.01, gyy chosen so that every conditional variance exceeds 1; the G-inverse blocks
// have Gpp = Gpy diag(1/gyy) Gpy' + that kernel, so their Schur complement is known to be
// positive definite.  Block generation is outside the timed parts.
// Counters (wall seconds): factor_s, solves_s (100 vectors one at a time), block_s (the same
// 100 vectors as one block of right-hand sides); in the pairs also dense_factor_s,
// dense_solves_s, and the medians of the pair ratios factor_ratio and solves_ratio
// (ours / dense) with the load average of the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "../common/bench_main.hpp"
#include "bench_common.hpp"
#include "hinverse/factors.hpp"
#include "util/lapack.hpp"

using namespace kx;
using namespace kx::hinverse;
using namespace kx::bench_hinv;

namespace {

/// Blocks of the APY G (inverse = false) or of its inverse (inverse = true).
apy::apy blocks(i4 ngen, i4 ncore, bool inverse) {
    apy::apy a;
    a.nGen = ngen;
    a.nCore = ncore;
    a.nNoncore = ngen - ncore;
    const i4 ny = a.nNoncore;
    a.iperm = Vec<i4>(ngen);
    for (i4 k = 1; k <= ngen; ++k) a.iperm(k) = k;
    a.Gpp = Mat<r8>(ncore, ncore);
    for (i4 j = 1; j <= ncore; ++j)
        for (i4 i = 1; i <= ncore; ++i) a.Gpp(i, j) = 0.5 * std::exp(-std::abs(i - j) / 50.0) + (i == j ? 1.0 : 0.0);
    a.Gpy = Mat<r8>(ncore, ny);
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<r8> u(-0.01, 0.01);
    for (r8& v : a.Gpy.vec()) v = u(rng);
    a.gyy = Vec<r8>(ny);
    for (i4 j = 1; j <= ny; ++j) {
        r8 s = 0;
        const r8* g = a.Gpy.col(j);
        for (i4 i = 0; i < ncore; ++i) s += g[i] * g[i];
        a.gyy(j) = 1.0 + s + 0.5 * (j % 3);
    }
    if (inverse && ny > 0) {
        // Gpp += Gpy diag(1/gyy) Gpy' (lower triangle).
        Mat<r8> scaled = a.Gpy;
        for (i4 j = 1; j <= ny; ++j) {
            const r8 s = 1.0 / std::sqrt(a.gyy(j));
            r8* c = scaled.col(j);
            for (i4 i = 0; i < ncore; ++i) c[i] *= s;
        }
        la::dsyrk('L', 'N', ncore, ny, 1.0, scaled.data(), ncore, 1.0, a.Gpp.data(), ncore);
    }
    return a;
}

Mat<r8> vectors(i4 n, i4 k) {
    Mat<r8> X(n, k);
    std::mt19937_64 rng(5);
    std::normal_distribution<r8> z;
    for (r8& v : X.vec()) v = z(rng);
    return X;
}

r8 apy_solves(const apy::apy& w, const Mat<r8>& X) {
    const r8 t0 = now();
    Vec<r8> x(X.rows());
    for (i8 c = 1; c <= X.cols(); ++c) {
        std::copy(X.col(c), X.col(c) + X.rows(), x.data());
        apygi_factor_solve_vector(w, x);
        apygi_factor_tsolve_vector(w, x);
        benchmark::DoNotOptimize(x.data());
    }
    return now() - t0;
}

void BM_cholesky_apyg(benchmark::State& st) {
    const i4 ngen = env("KX_HINV_GEN", 50000), ncore = env("KX_HINV_CORE", 5000);
    for (auto _ : st) {
        st.PauseTiming();
        apy::apy a = blocks(ngen, ncore, false);
        st.ResumeTiming();
        i4 info = -1;
        const r8 t0 = now();
        CHOLESKY_APYG(a, info, 4);
        st.counters["factor_s"] = now() - t0;
        if (info != 0) st.SkipWithError("factorization failed");
    }
    st.counters["load"] = load_average();
}

void BM_cholesky_apygi_and_100_solves(benchmark::State& st) {
    const i4 ngen = env("KX_HINV_GEN", 50000), ncore = env("KX_HINV_CORE", 5000);
    for (auto _ : st) {
        st.PauseTiming();
        apy::apy w = blocks(ngen, ncore, true);
        const Mat<r8> X = vectors(ngen, 100);
        st.ResumeTiming();
        i4 info = -1;
        r8 t0 = now();
        cholesky_ApyGi(w, info);
        st.counters["factor_s"] = now() - t0;
        if (info != 0) st.SkipWithError("factorization failed");
        st.counters["solves_s"] = apy_solves(w, X);
        Mat<r8> B = X;
        t0 = now();
        apygi_factor_solve_matrix(w, B);
        apygi_factor_tsolve_matrix(w, B);
        st.counters["block_s"] = now() - t0;
    }
    st.counters["load"] = load_average();
}

/// The dense G-inverse of the blocks (all animals, noncore-first order).
Mat<r8> dense_inverse(const apy::apy& g) {
    const i4 nc = g.nCore, ny = g.nNoncore, n = nc + ny;
    Mat<r8> D(n, n, 0.0);
    for (i4 j = 1; j <= ny; ++j) D(j, j) = g.gyy(j);
    for (i4 j = 1; j <= ny; ++j)
        for (i4 i = 1; i <= nc; ++i) D(ny + i, j) = g.Gpy(i, j);
    for (i4 j = 1; j <= nc; ++j)
        for (i4 i = j; i <= nc; ++i) D(ny + i, ny + j) = g.Gpp(i, j);
    return D;
}

void BM_pairs_with_dense_lapack(benchmark::State& st) {
    const i4 ngen = env("KX_HINV_PAIR_GEN", 8000), ncore = env("KX_HINV_PAIR_CORE", 2000);
    const i4 pairs = env("KX_HINV_PAIRS", 3);
    const apy::apy given = blocks(ngen, ncore, true);
    const Mat<r8> X = vectors(ngen, 100);
    std::vector<r8> fr, sr, ours_f, ours_s, dense_f, dense_s;
    const r8 load0 = load_average();
    for (auto _ : st) {
        for (i4 p = 0; p < pairs; ++p) {
            apy::apy w = given;
            i4 info = -1;
            r8 t0 = now();
            cholesky_ApyGi(w, info);
            const r8 f1 = now() - t0;
            const r8 s1 = apy_solves(w, X);
            Mat<r8> D = dense_inverse(given);
            t0 = now();
            const i4 dinfo = la::dpotrf('L', ngen, D.data(), ngen);
            const r8 f2 = now() - t0;
            if (info != 0 || dinfo != 0) st.SkipWithError("factorization failed");
            t0 = now();
            std::vector<r8> x(static_cast<std::size_t>(ngen));
            for (i8 c = 1; c <= X.cols(); ++c) {
                std::copy(X.col(c), X.col(c) + ngen, x.begin());
                la::dtrsv('L', 'N', 'N', ngen, D.data(), ngen, x.data(), 1);
                la::dtrsv('L', 'T', 'N', ngen, D.data(), ngen, x.data(), 1);
                benchmark::DoNotOptimize(x.data());
            }
            const r8 s2 = now() - t0;
            ours_f.push_back(f1);
            ours_s.push_back(s1);
            dense_f.push_back(f2);
            dense_s.push_back(s2);
            fr.push_back(f1 / f2);
            sr.push_back(s1 / s2);
        }
    }
    st.counters["factor_s"] = median(ours_f);
    st.counters["solves_s"] = median(ours_s);
    st.counters["dense_factor_s"] = median(dense_f);
    st.counters["dense_solves_s"] = median(dense_s);
    st.counters["factor_ratio"] = median(fr);
    st.counters["solves_ratio"] = median(sr);
    st.counters["load"] = 0.5 * (load0 + load_average());
}

}  // namespace

BENCHMARK(BM_cholesky_apyg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_cholesky_apygi_and_100_solves)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_pairs_with_dense_lapack)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
KX_BENCHMARK_MAIN();
