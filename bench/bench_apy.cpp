// APY: G blocks from packed genotypes, the core inverse and the whole APY inverse (in
// memory and by column blocks), next to OpenBLAS DGEMM and DPOTRF on the same sizes.
//
// Sizes (environment): KX_APY_GEN genotyped animals (default 12,000), KX_APY_CORE core
// animals (default 3,000), KX_APY_SNP markers (default 10,000); random codes, no missing.
// The G blocks are built once outside the inverse loops.  The kernels print their progress
// lines on standard output; redirect it and read the table on standard error (--benchmark_out).  Counters: GFLOP/s of the dense
// steps (G blocks: nSNP nCore (nCore + 2 nNoncore); inverse: nCore^3 (Cholesky inverse)
// + 2 nCore^2 nNoncore (DSYMM) + nCore^2 nNoncore (DSYRK)).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "genomic/apy.hpp"
#include "util/lapack.hpp"

using namespace kx;

namespace {

i4 env(const char* name, i4 def) {
    const char* e = std::getenv(name);
    return e ? std::atoi(e) : def;
}

struct Case {
    i4 ngen = env("KX_APY_GEN", 12000), ncore = env("KX_APY_CORE", 3000), nsnp = env("KX_APY_SNP", 10000);
    apy::record a;
    Case() {
        a.nGen = ngen;
        a.nCore = ncore;
        a.nNoncore = ngen - ncore;
        a.nMarkers = nsnp;
        a.nWords = apy::apy_words_per_animal32(nsnp);
        a.Mp = Mat<gpack::w32>(a.nWords, ngen);
        std::mt19937_64 rng(3);
        std::vector<gpack::g1> g(static_cast<std::size_t>(nsnp));
        for (i4 k = 1; k <= ngen; ++k) {
            for (auto& v : g) v = static_cast<gpack::g1>(rng() % 3);
            apy::apy_pack_genotypes32_bytes(a.Mp.col(k), a.nWords, g.data(), nsnp);
        }
        a.freq = Vec<r8>(nsnp);
        apy::COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(ngen, nsnp, a.nWords, a.Mp, a.freq);
        a.denomY = Vec<r8>(ngen);
        i8 missing = 0;
        apy::COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(ngen, nsnp, a.nWords, 5, a.Mp, a.freq, a.denomY, 0, missing, 1);
        for (i4 j = 1; j <= nsnp; ++j) a.sum2pq += 2 * a.freq(j) * (1 - a.freq(j));
        a.weight = 1.0 / a.sum2pq;
        a.wjj = Vec<r8>(ngen);
        for (i4 k = 1; k <= ngen; ++k) a.wjj(k) = std::sqrt(a.sum2pq / a.denomY(k));
        fresh_blocks();
    }
    void fresh_blocks() {
        a.Gpp = Mat<r8>(ncore, ncore, 0.0);
        a.Gpy = Mat<r8>(ncore, ngen - ncore, 0.0);
        a.gyy = Vec<r8>(ngen - ncore, 0.0);
    }
};

Case& the_case() {
    static Case c;
    return c;
}

void BM_apy_gblocks(benchmark::State& st) {
    Case& c = the_case();
    for (auto _ : st) {
        st.PauseTiming();
        c.fresh_blocks();
        st.ResumeTiming();
        apy::apy_compute_gblocks(c.a);
    }
    const double flops = double(c.nsnp) * c.ncore * (c.ncore + 2.0 * (c.ngen - c.ncore));
    st.counters["GFLOPs"] = benchmark::Counter(flops * 1e-9 * st.iterations(), benchmark::Counter::kIsRate);
}

void inverse(benchmark::State& st, i4 block) {
    Case& c = the_case();
    c.fresh_blocks();
    apy::apy_compute_gblocks(c.a);
    for (i4 j = 1; j <= c.ncore; ++j) c.a.Gpp(j, j) += 0.01;
    for (auto _ : st) {
        st.PauseTiming();
        Mat<r8> gpp = c.a.Gpp, gpy = c.a.Gpy;
        Vec<r8> gyy = c.a.gyy;
        for (i4 j = 1; j <= gyy.size(); ++j) gyy(j) += 0.01;
        st.ResumeTiming();
        if (block > 0) apy::apy_inverse_kernel_blocked(c.ncore, c.ngen - c.ncore, gpp, gpy, gyy, block);
        else apy::apy_inverse_kernel(c.ncore, c.ngen - c.ncore, gpp, gpy, gyy);
    }
    const double nc = c.ncore, nn = c.ngen - c.ncore;
    st.counters["GFLOPs"] = benchmark::Counter((nc * nc * nc + 3 * nc * nc * nn) * 1e-9 * st.iterations(),
                                               benchmark::Counter::kIsRate);
}
void BM_apy_inverse_memory(benchmark::State& st) { inverse(st, 0); }
void BM_apy_inverse_blocked(benchmark::State& st) { inverse(st, 4096); }

// Peers: DGEMM of the G-block shapes and DPOTRF of the core order.
void BM_peer_dgemm(benchmark::State& st) {
    Case& c = the_case();
    Mat<r8> a(c.nsnp, c.ncore, 0.5), b(c.nsnp, 2048, 0.25), out(c.ncore, 2048);
    for (auto _ : st) la::dgemm('T', 'N', c.ncore, 2048, c.nsnp, 1.0, a.data(), c.nsnp, b.data(), c.nsnp, 0.0, out.data(), c.ncore);
    st.counters["GFLOPs"] = benchmark::Counter(2.0 * c.ncore * 2048.0 * c.nsnp * 1e-9 * st.iterations(),
                                               benchmark::Counter::kIsRate);
}
void BM_peer_dpotrf(benchmark::State& st) {
    Case& c = the_case();
    Mat<r8> g(c.ncore, c.ncore);
    for (i4 j = 1; j <= c.ncore; ++j)
        for (i4 i = 1; i <= c.ncore; ++i) g(i, j) = i == j ? c.ncore : 0.5;
    for (auto _ : st) {
        st.PauseTiming();
        Mat<r8> w = g;
        st.ResumeTiming();
        benchmark::DoNotOptimize(la::dpotrf('L', c.ncore, w.data(), c.ncore));
    }
    st.counters["GFLOPs"] = benchmark::Counter(double(c.ncore) * c.ncore * c.ncore / 3.0 * 1e-9 * st.iterations(),
                                               benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_apy_gblocks)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_apy_inverse_memory)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_apy_inverse_blocked)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_peer_dgemm)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_peer_dpotrf)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
