// APY: G blocks from packed genotypes and the APY inverse, in memory and with block files,
// each next to the bare BLAS/LAPACK calls of its dense steps on the same sizes.
//
// Sizes (environment): KX_APY_GEN genotyped animals (default 12,000), KX_APY_CORE core
// animals (default 3,000), KX_APY_SNP markers (default 10,000); random codes, no missing.
// Block files go to KX_APY_DIR (default /tmp).  The kernels print their step lines on
// standard output; redirect it and read the table on standard error (or --benchmark_out).
// Every benchmark runs on wall time.  GFLOPs counts the dense steps of the algorithm:
//   G blocks   nSNP nCore (nCore + 1) (DSYRK) + 2 nSNP nCore nNoncore (DGEMM)
//   inverse    nCore^3 (Cholesky and inverse) + 2 nCore^2 nNoncore (DSYMM) + nCore^2 nNoncore (DSYRK)
// (the kernels also spend nCore^2 nNoncore on the check of every M before writing).
// The peers "bare_*" run exactly those BLAS/LAPACK calls without decoding, checks or I/O.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "../../common/bench_env.hpp"
#include "../../common/bench_main.hpp"
#include "genomic/apy/apy.hpp"
#include "util/io.hpp"
#include "util/lapack.hpp"

using namespace kx;

namespace {

using bench::env_or;
using bench::scratch_dir;

struct Case {
    i4 ngen = env_or("KX_APY_GEN", 12000), ncore = env_or("KX_APY_CORE", 3000), nsnp = env_or("KX_APY_SNP", 10000);
    i4 nnon = ngen - ncore;
    std::string dir = scratch_dir("KX_APY_DIR", "");
    apy::record a;
    Mat<r8> gpp, gpy;  // G blocks (with a small ridge) for the inverses
    Vec<r8> gyy;
    Case() {
        a.nGen = ngen;
        a.nCore = ncore;
        a.nNoncore = nnon;
        a.nMarkers = nsnp;
        a.nWords = apy::apy_words_per_animal32(nsnp);
        a.Mp = Mat<gpack::w32>(a.nWords, ngen);
        std::mt19937_64 rng(3);
        std::vector<gpack::g1> g(static_cast<std::size_t>(nsnp));
        for (i4 k = 1; k <= ngen; ++k) {
            for (auto& v : g) v = static_cast<gpack::g1>(rng() % 3);
            apy::apy_pack_genotypes32_bytes(as_view(a.Mp).col(k), a.nWords, g, nsnp);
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
    }
    void fresh_blocks() {
        a.Gpp = Mat<r8>(ncore, ncore, 0.0);
        a.Gpy = Mat<r8>(ncore, nnon, 0.0);
        a.gyy = Vec<r8>(nnon, 0.0);
    }
    void release_blocks() {
        a.Gpp = Mat<r8>();
        a.Gpy = Mat<r8>();
        a.gyy = Vec<r8>();
    }
    // Blocks for the inverses, made once (ridge 0.01 keeps them positive definite).
    void inverse_blocks() {
        if (!gpp.empty()) return;
        gpp = Mat<r8>(ncore, ncore, 0.0);
        gpy = Mat<r8>(ncore, nnon, 0.0);
        gyy = Vec<r8>(nnon, 0.0);
        apy::COMPUTE_DENSE_APYG(ncore, nnon, nsnp, a.nWords, a.Mp, a.freq, a.weight, a.wjj, 0, gpp, gpy, gyy, nullptr,
                                nullptr, 0, 64);
        for (i4 j = 1; j <= ncore; ++j) gpp(j, j) += 0.01;
        for (i4 j = 1; j <= nnon; ++j) gyy(j) += 0.01;
    }
    r8 gblock_flops() const { return double(nsnp) * ncore * (ncore + 1.0) + 2.0 * nsnp * double(ncore) * nnon; }
    r8 inverse_flops() const { return double(ncore) * ncore * ncore + 3.0 * double(ncore) * ncore * nnon; }
};

Case& the_case() {
    static Case c;
    return c;
}

void flops(benchmark::State& st, r8 f) {
    st.counters["GFLOPs"] = benchmark::Counter(f * 1e-9 * static_cast<r8>(st.iterations()), benchmark::Counter::kIsRate);
}

// Three block files in the case's directory.
struct Files {
    std::string base;
    int gpp, gpy, gyy;
    explicit Files(const Case& c) : base(c.dir + "/kx_apy_bench_" + std::to_string(::getpid())) {
        io::OpenOpts o;
        o.status = io::Status::Replace;
        o.form = io::Form::Unformatted;
        o.access = io::Access::Stream;
        gpp = io::open_new(base + ".gpp", o);
        gpy = io::open_new(base + ".gpy", o);
        gyy = io::open_new(base + ".gyy", o);
    }
    ~Files() {
        io::close(gpp, true);
        io::close(gpy, true);
        io::close(gyy, true);
    }
};

void BM_apy_gblocks_record(benchmark::State& st) {
    Case& c = the_case();
    for (auto _ : st) {
        st.PauseTiming();
        c.fresh_blocks();
        st.ResumeTiming();
        apy::apy_compute_gblocks(c.a);
    }
    c.release_blocks();
    flops(st, c.gblock_flops());
}

void BM_apy_gblocks_memory(benchmark::State& st) {
    Case& c = the_case();
    for (auto _ : st) {
        st.PauseTiming();
        c.fresh_blocks();
        st.ResumeTiming();
        apy::COMPUTE_DENSE_APYG(c.ncore, c.nnon, c.nsnp, c.a.nWords, c.a.Mp, c.a.freq, c.a.weight, c.a.wjj, 0, c.a.Gpp,
                                c.a.Gpy, c.a.gyy, nullptr, nullptr, 1, 64);
    }
    c.release_blocks();
    flops(st, c.gblock_flops());
}

void BM_apy_gblocks_files(benchmark::State& st) {
    Case& c = the_case();
    Files f(c);
    for (auto _ : st) {
        apy::COMPUTE_NEWFILE_APYG(c.ncore, c.nnon, c.nsnp, c.a.nWords, c.a.Mp, c.a.freq, c.a.weight, c.a.wjj, 0, f.gpp,
                                  f.gpy, f.gyy, nullptr, nullptr, 1, 64);
        io::flush(f.gpy);
    }
    flops(st, c.gblock_flops());
}

// DSYRK of Zp and DGEMM Zp' Zy by chunks of `chunk`, on random doubles.
void bare_gblocks(benchmark::State& st, i4 chunk) {
    Case& c = the_case();
    Mat<r8> zp(c.nsnp, c.ncore, 0.5), zy(c.nsnp, chunk, 0.25), gpp(c.ncore, c.ncore, 0.0), out(c.ncore, chunk);
    for (auto _ : st) {
        la::dsyrk('L', 'T', c.ncore, c.nsnp, 1.0, zp.data(), c.nsnp, 0.0, gpp.data(), c.ncore);
        for (i4 j0 = 1; j0 <= c.nnon; j0 += chunk) {
            const i4 nb = std::min(chunk, c.nnon - j0 + 1);
            la::dgemm('T', 'N', c.ncore, nb, c.nsnp, 1.0, zp.data(), c.nsnp, zy.data(), c.nsnp, 0.0, out.data(), c.ncore);
        }
    }
    flops(st, c.gblock_flops());
}
void BM_bare_gblocks_1024(benchmark::State& st) { bare_gblocks(st, 1024); }
void BM_bare_gblocks_2048(benchmark::State& st) { bare_gblocks(st, 2048); }

void BM_apy_inverse_memory(benchmark::State& st) {
    Case& c = the_case();
    c.inverse_blocks();
    // KX_APY_MOVE=1: the case's blocks go into the kernel (no copy; one run, as the last
    // benchmark of the process), for sizes where two copies of Gpy do not fit.
    const bool move = env_or("KX_APY_MOVE", 0) == 1;
    for (auto _ : st) {
        st.PauseTiming();
        Mat<r8> gpp = move ? std::move(c.gpp) : c.gpp, gpy = move ? std::move(c.gpy) : c.gpy;
        Vec<r8> gyy = move ? std::move(c.gyy) : c.gyy;
        st.ResumeTiming();
        apy::apy_inverse_kernel_blocked(c.ncore, c.nnon, gpp, gpy, gyy, 4096);
    }
    flops(st, c.inverse_flops());
}

void BM_apy_inverse_files(benchmark::State& st) {
    Case& c = the_case();
    c.inverse_blocks();
    Files f(c);
    for (auto _ : st) {
        st.PauseTiming();
        for (int u : {f.gpp, f.gpy, f.gyy}) io::rewind(u);
        std::vector<r8> lower(c.gpp.vec().begin(), c.gpp.vec().end());
        for (i4 j = 1; j <= c.ncore; ++j)
            for (i4 i = 1; i < j; ++i) lower[static_cast<std::size_t>(j - 1) * c.ncore + (i - 1)] = 0.0;
        io::stream_write(f.gpp, lower.data(), lower.size() * 8);
        io::stream_write(f.gpy, c.gpy.data(), c.gpy.vec().size() * 8);
        io::stream_write(f.gyy, c.gyy.data(), c.gyy.vec().size() * 8);
        st.ResumeTiming();
        apy::apy_inverse_kernel_files(c.ncore, c.nnon, f.gpp, f.gpy, f.gyy, 4096);
    }
    flops(st, c.inverse_flops());
}

// DPOTRF + DPOTRI of Gpp, DSYMM and DSYRK by blocks of 4096 columns.
void BM_bare_inverse(benchmark::State& st) {
    Case& c = the_case();
    c.inverse_blocks();
    const i4 bw = std::min(4096, c.nnon);
    Mat<r8> pb(c.ncore, bw);
    for (auto _ : st) {
        st.PauseTiming();
        Mat<r8> gpp = c.gpp;
        st.ResumeTiming();
        la::dpotrf('L', c.ncore, gpp.data(), c.ncore);
        la::dpotri('L', c.ncore, gpp.data(), c.ncore);
        for (i4 off = 0; off < c.nnon; off += bw) {
            const i4 w = std::min(bw, c.nnon - off);
            la::dsymm('L', 'L', c.ncore, w, 1.0, gpp.data(), c.ncore, c.gpy.col(off + 1), c.ncore, 0.0, pb.data(), c.ncore);
        }
        la::dsyrk('L', 'N', c.ncore, c.nnon, 1.0, c.gpy.data(), c.ncore, 1.0, gpp.data(), c.ncore);
    }
    flops(st, c.inverse_flops());
}

void BM_bare_dgemm(benchmark::State& st) {
    Case& c = the_case();
    Mat<r8> a(c.nsnp, c.ncore, 0.5), b(c.nsnp, 2048, 0.25), out(c.ncore, 2048);
    for (auto _ : st) la::dgemm('T', 'N', c.ncore, 2048, c.nsnp, 1.0, a.data(), c.nsnp, b.data(), c.nsnp, 0.0, out.data(), c.ncore);
    flops(st, 2.0 * c.ncore * 2048.0 * c.nsnp);
}

void BM_bare_dpotrf(benchmark::State& st) {
    Case& c = the_case();
    c.inverse_blocks();
    for (auto _ : st) {
        st.PauseTiming();
        Mat<r8> w = c.gpp;
        st.ResumeTiming();
        benchmark::DoNotOptimize(la::dpotrf('L', c.ncore, w.data(), c.ncore));
    }
    flops(st, double(c.ncore) * c.ncore * c.ncore / 3.0);
}

}  // namespace

BENCHMARK(BM_apy_gblocks_record)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_apy_gblocks_memory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_apy_gblocks_files)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_bare_gblocks_1024)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_bare_gblocks_2048)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_apy_inverse_files)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_bare_inverse)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_bare_dgemm)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_bare_dpotrf)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_apy_inverse_memory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
KX_BENCHMARK_MAIN();
