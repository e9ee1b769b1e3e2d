// Packed genotype kernels at production size.
//
// Workload: 50,000 markers x 10,000 animals in 32- and 64-bit words (random codes, a quarter
// missing), generated once outside the timed loops.
//   counts   per-marker allele and heterozygote counts, per-animal called counts, masking
//            (one thread: each pass streams the 125 MB matrix once)
//   rows     kernels that read the packed rows through vector views: weighted called sums of
//            every animal, unpacking 2,000 animals to values, centred decoding of 1,000
//            markers of every animal (one thread)
//   mendel   8,000 animals with two parents among the first 2,000, pair and trio modes
//   rawg     the raw relationship matrix of 5,000 animals x 50,000 markers (p = 0.5, w = 1,
//            s = 1), next to the peers on the same data: OpenBLAS DSYRK on the decoded
//            centred matrix (decoded in blocks of 2,000 markers, decoding included) and the
//            peer tool's relationship matrix run as a separate process (KX_PEER_REL=1).
// Threads for rawg: KX_BENCH_THREADS (default 4), also given to the peers.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "../../common/bench_main.hpp"
#include "genomic/gpack/gpack_kernels.hpp"
#include "util/lapack.hpp"

using namespace kx;
using namespace kx::gpack;

namespace {

constexpr i4 kMarkers = 50000, kAnimals = 10000, kGAnimals = 5000;

int bench_threads() {
    const char* e = std::getenv("KX_BENCH_THREADS");
    return e ? std::atoi(e) : 4;
}

template <class W>
const Mat<W>& matrix(i4 n = kAnimals) {
    static Mat<W> g;
    if (g.cols() != n) {
        const i4 nw = words_per_animal(kMarkers, sizeof(W));
        g = Mat<W>(nw, n);
        std::mt19937_64 rng(42);
        for (i4 a = 1; a <= n; ++a) {
            W* x = g.col(a);
            for (i4 w = 0; w < nw; ++w) x[w] = static_cast<W>(rng());
            const i4 tail = kMarkers - codes_per_word<W> * (nw - 1);
            if (tail < codes_per_word<W>) x[nw - 1] &= static_cast<W>((W{1} << (2 * tail)) - 1);
        }
    }
    return g;
}

template <class W>
void BM_allele_counts(benchmark::State& st) {
    const Mat<W>& g = matrix<W>();
    Vec<i4> c(kMarkers), a(kMarkers);
    for (auto _ : st) benchmark::DoNotOptimize(allele_counts<W>(g, "T", c, a, 1));
    st.SetBytesProcessed(st.iterations() * g.size() * static_cast<i8>(sizeof(W)));
}
template <class W>
void BM_het_counts(benchmark::State& st) {
    const Mat<W>& g = matrix<W>();
    Vec<i4> h(kMarkers);
    for (auto _ : st) benchmark::DoNotOptimize(heterozygosity_counts<W>(g, "T", h, 1));
    st.SetBytesProcessed(st.iterations() * g.size() * static_cast<i8>(sizeof(W)));
}
template <class W>
void BM_called_counts(benchmark::State& st) {
    const Mat<W>& g = matrix<W>();
    Vec<i4> c(kAnimals);
    for (auto _ : st) benchmark::DoNotOptimize(called_counts<W>(g, "T", c));
    st.SetBytesProcessed(st.iterations() * g.size() * static_cast<i8>(sizeof(W)));
}
template <class W>
void BM_mask_markers(benchmark::State& st) {
    Mat<W> g = matrix<W>();
    Vec<i4> flags(kMarkers, 0);
    for (i4 k = 1; k <= kMarkers; k += 7) flags(k) = 1;
    Vec<W> keep(g.rows());
    marker_keep_mask<W>(kMarkers, flags, static_cast<i4>(g.rows()), keep);
    for (auto _ : st) benchmark::DoNotOptimize(mask_markers<W>(g, "T", keep));
    st.SetBytesProcessed(st.iterations() * g.size() * static_cast<i8>(sizeof(W)));
}
template <class W>
void BM_rows_weight_sums(benchmark::State& st) {
    const Mat<W>& g = matrix<W>();
    Vec<r8> v(kMarkers, 0.25), sums(kAnimals);
    for (auto _ : st) benchmark::DoNotOptimize(called_weight_sums<W>(g, "T", v, sums));
    st.SetBytesProcessed(st.iterations() * g.size() * static_cast<i8>(sizeof(W)));
}
template <class W>
void BM_rows_unpack(benchmark::State& st) {
    const Mat<W>& g = matrix<W>();
    const i4 nw = static_cast<i4>(g.rows());
    Vec<g1> values(kMarkers);
    for (auto _ : st)
        for (i4 a = 1; a <= 2000; ++a) {
            unpack_genotypes<W>(kMarkers, values, nw, as_view(g).col(a));
            benchmark::DoNotOptimize(values.data());
        }
}
template <class W>
void BM_rows_decode(benchmark::State& st) {
    const Mat<W>& g = matrix<W>();
    Vec<r8> p(1000, 0.3), s(kAnimals, 1.1);
    Mat<r8> z(1000, kAnimals);
    for (auto _ : st) benchmark::DoNotOptimize(decode_centered_scaled<W>(g, "T", p, s, z));
}
template <class W>
void BM_mendel(benchmark::State& st) {
    const Mat<W>& g = matrix<W>();
    Mat<i4> par(2, kAnimals, 0);
    std::mt19937 rng(1);
    for (i4 a = 2001; a <= kAnimals; ++a) {
        par(1, a) = static_cast<i4>(rng() % 1000) + 1;
        par(2, a) = static_cast<i4>(rng() % 1000) + 1001;
    }
    Vec<W> mask(g.rows(), static_cast<W>(~W{0}));
    Mat<i4> ac(2, kAnimals, 0);
    Vec<i4> mc(kMarkers);
    i4 nc = 0;
    const char* mode = st.range(0) ? "T" : "D";
    for (auto _ : st) benchmark::DoNotOptimize(check_mendel<W>(g, "T", mode, par, mask, ac, mc, nc, 1));
}

void BM_rawg_tables(benchmark::State& st) {
    const Mat<w32>& g = matrix<w32>(kGAnimals);
    Vec<r8> p(kMarkers, 0.5), w(kMarkers, 1.0), s(kGAnimals, 1.0);
    Mat<r8> G(kGAnimals, kGAnimals);
    for (auto _ : st) benchmark::DoNotOptimize(COMPUTE_RAW_GMATRIX_32(g, "T", p, w, s, G, bench_threads()));
    st.counters["threads"] = bench_threads();
}

// Peer: decode blocks of markers to the centred matrix and accumulate Z'Z with DSYRK.
void BM_rawg_dsyrk(benchmark::State& st) {
    const Mat<w32>& g = matrix<w32>(kGAnimals);
    constexpr i4 block = 2000;
    Mat<r8> z(block, kGAnimals), G(kGAnimals, kGAnimals);
    omp_set_num_threads(bench_threads());
    for (auto _ : st) {
        for (i4 k0 = 1; k0 <= kMarkers; k0 += block) {
            const i4 nb = std::min(block, kMarkers - k0 + 1);
#pragma omp parallel for schedule(static)
            for (i4 a = 1; a <= kGAnimals; ++a)
                for (i4 k = 0; k < nb; ++k) {
                    const unsigned c = code_at<w32>(as_view(g).col(a), k0 + k);
                    z(k + 1, a) = c == 0 ? 0.0 : code_to_value[c] - 1.0;
                }
            la::dsyrk('L', 'T', kGAnimals, nb, 1.0, z.data(), block, k0 == 1 ? 0.0 : 1.0, G.data(), kGAnimals);
        }
        benchmark::DoNotOptimize(G.data());
    }
    st.counters["threads"] = bench_threads();
}

// Peer: the relationship matrix of the peer tool on the same genotypes, one process run.
void BM_rawg_peer_tool(benchmark::State& st) {
    if (!std::getenv("KX_PEER_REL")) {
        st.SkipWithError("set KX_PEER_REL=1 to run the peer tool");
        return;
    }
    const Mat<w32>& g = matrix<w32>(kGAnimals);
    const std::string base = (std::filesystem::temp_directory_path() / "kx_bench_gpack_peer").string();
    {
        // Binary genotype table of the peer: marker-major, 4 animals per byte, its own codes.
        std::ofstream b(base + ".bed", std::ios::binary);
        const unsigned char magic[3] = {0x6c, 0x1b, 0x01};
        b.write(reinterpret_cast<const char*>(magic), 3);
        const unsigned char peer_code[4] = {1, 3, 0, 2};  // missing, 2 copies, 0 copies, het
        std::string row((kGAnimals + 3) / 4, '\0');
        for (i4 k = 1; k <= kMarkers; ++k) {
            std::fill(row.begin(), row.end(), '\0');
            for (i4 a = 0; a < kGAnimals; ++a)
                row[a / 4] = static_cast<char>(row[a / 4] | peer_code[code_at<w32>(as_view(g).col(a + 1), k)] << (2 * (a % 4)));
            b.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
        std::ofstream m(base + ".bim"), f(base + ".fam");
        for (i4 k = 1; k <= kMarkers; ++k) m << "1 m" << k << " 0 " << k << " A C\n";
        for (i4 a = 1; a <= kGAnimals; ++a) f << "a" << a << " a" << a << " 0 0 1 -9\n";
    }
    const std::string cmd = "plink2 --bfile " + base + " --make-rel square --threads " + std::to_string(bench_threads()) +
                            " --out " + base + " > /dev/null 2>&1";
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = std::system(cmd.c_str());
        st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (rc != 0) st.SkipWithError("peer tool failed");
    }
    st.counters["threads"] = bench_threads();
}

}  // namespace

BENCHMARK_TEMPLATE(BM_allele_counts, w32)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_allele_counts, w64)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_het_counts, w32)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_het_counts, w64)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_called_counts, w32)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_called_counts, w64)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_mask_markers, w32)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_mask_markers, w64)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_rows_weight_sums, w32)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_rows_weight_sums, w64)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_rows_unpack, w32)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_rows_unpack, w64)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_rows_decode, w32)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_rows_decode, w64)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_mendel, w32)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_mendel, w64)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rawg_tables)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_rawg_dsyrk)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_rawg_peer_tool)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
KX_BENCHMARK_MAIN();
